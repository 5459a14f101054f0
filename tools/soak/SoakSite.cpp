/*
 * Describes the fixed scratch site, with two lines whose panels all share one layout of ten
 * sensors and two zones, and produces every document the run needs from it. The constructor
 * indexes each panel, sensor and zone name, the extra panel's included, into m_names, and each
 * zone's members into m_zones, so the oracle can resolve any name the host reports. DriverJson and
 * PanelJson build the host's import format; SimConfigJson builds the simulator's panels; ForPlan
 * gives the plan generator the configured panels, what each name commands and which sensors start
 * armed.
 */
#include "tools/soak/SoakSite.h"

#include <sstream>

namespace soak {

namespace {

// Sensors of every panel: six on line 1, four on line 2.
const std::vector<std::pair<int, int>> kSensors = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4},
                                                   {1, 5}, {2, 0}, {2, 1}, {2, 2}, {2, 3}};
// Zone 1 on line 1; zone 2 across both lines; sensors 2.2 and 2.3 in none.
const std::map<int, std::vector<ZoneMember>> kZones = {
    {1, {{1, 0}, {1, 1}, {1, 2}}}, {2, {{1, 3}, {1, 4}, {1, 5}, {2, 0}, {2, 1}}}};
// Sensor 2.3 starts disarmed, the others armed.
bool StartsArmed(int sensorLine, int sensor) {
    // Only sensor 2.3 starts disarmed, so SimConfigJson leaves it out of the simulator's armed
    // codes and ForPlan leaves it out of armedAtStart.
    return !(sensorLine == 2 && sensor == 3);
}

// Panel, sensor line and sensor are joined with dots after the line's prefix: line A, panel 2,
// sensor 1.4 gives "A2.1.4".
std::string SensorName(const SiteLine& l, int panel, int sensorLine, int sensor) {
    return l.prefix + std::to_string(panel) + "." + std::to_string(sensorLine) + "." +
           std::to_string(sensor);
}
// Panel 2 of line A, zone 1 gives "A2.z1".
std::string ZoneName(const SiteLine& l, int panel, int zone) {
    return l.prefix + std::to_string(panel) + ".z" + std::to_string(zone);
}
std::string PanelName(const SiteLine& l, int panel) {
    return l.prefix + std::to_string(panel);
}

} // namespace

// Line A has no extra panel; line B configures panels 1 and 2 and emulates 4 as its extra panel.
Site::Site() {
    m_lines = {{"LineA", "A", 1, {1, 2, 3}, 0}, {"LineB", "B", 2, {1, 2}, 4}};
    for (const SiteLine& l : m_lines) {
        std::vector<int> panels = l.panels;
        // The extra panel is indexed from the start, so its objects resolve once add-panel has
        // configured it.
        if (l.extraPanel)
            panels.push_back(l.extraPanel);
        for (int p : panels) {
            m_names[PanelName(l, p)] = {ObjectKind::Panel, l.driver, p, 0, p};
            for (const auto& [sensorLine, sensor] : kSensors)
                m_names[SensorName(l, p, sensorLine, sensor)] = {ObjectKind::Sensor, l.driver, p,
                                                                 sensorLine, sensor};
            for (const auto& [zone, members] : kZones) {
                m_names[ZoneName(l, p, zone)] = {ObjectKind::Zone, l.driver, p, 0, zone};
                // Keyed by driver, panel and zone number; every panel shares the same kZones
                // membership.
                m_zones[{l.driver, p, zone}] = members;
            }
        }
    }
}

std::string Site::PanelJson(std::size_t line, int panel) const {
    const SiteLine& l = m_lines[line];
    std::ostringstream json;
    json << R"({"number": )" << panel << R"(, "name": ")" << PanelName(l, panel)
         << R"(", "lines": [)";
    for (int sensorLine = 1; sensorLine <= 2; ++sensorLine) {
        json << (sensorLine > 1 ? ", " : "") << R"({"number": )" << sensorLine
             << R"(, "sensors": [)";
        bool first = true;
        for (const auto& [sl, s] : kSensors) {
            if (sl != sensorLine)
                continue;
            json << (first ? "" : ", ") << R"({"number": )" << s << R"(, "name": ")"
                 << SensorName(l, panel, sl, s) << R"(", "distance": )" << 10 + s << "}";
            first = false;
        }
        json << "]}";
    }
    json << R"(], "zones": [)";
    bool firstZone = true;
    for (const auto& [zone, members] : kZones) {
        // Every zone is imported armed, whatever its members' starting codes.
        json << (firstZone ? "" : ", ") << R"({"number": )" << zone << R"(, "name": ")"
             << ZoneName(l, panel, zone) << R"(", "armed": true, "members": [)";
        firstZone = false;
        for (std::size_t m = 0; m < members.size(); ++m)
            json << (m ? ", " : "") << R"({"line": )" << members[m].sensorLine << R"(, "sensor": )"
                 << members[m].sensor << "}";
        json << "]}";
    }
    json << "]}";
    return json.str();
}

std::string Site::DriverJson(std::size_t line, const std::string& device, bool withExtra) const {
    const SiteLine& l = m_lines[line];
    std::ostringstream json;
    json << R"({"name": ")" << l.driver << R"(", "ports": [{"number": )" << l.port
         << R"(, "device": ")" << device
         << R"(", "BaudRate": 9, "DataBits": 4, "ParityBits": 4, "StopBits": 0, )"
         << R"("ReadInterval": 50, "ReadTotalMultiplier": 0, "ReadTotalConstant": )"
         << kReadTotalConstantMs << R"(}], "panels": [)";
    std::vector<int> panels = l.panels;
    // The extra panel is added only on request, which leaves the import document without it until
    // a configuration change adds it.
    if (withExtra && l.extraPanel)
        panels.push_back(l.extraPanel);
    for (std::size_t i = 0; i < panels.size(); ++i)
        json << (i ? ", " : "") << PanelJson(line, panels[i]);
    json << "]";
    // The perimeter joins sensor 1.0 of the first two configured panels and is written only when
    // there are at least two; both lines qualify.
    if (l.panels.size() >= 2)
        json << R"(, "perimeters": [{"number": 1, "name": ")" << l.prefix
             << R"(.p1", "armed": true, "sensors": [{"panel": )" << l.panels[0]
             << R"(, "line": 1, "sensor": 0}, {"panel": )" << l.panels[1]
             << R"(, "line": 1, "sensor": 0}]}])";
    json << "}";
    return json.str();
}

// Expects a device for each line, in line order; the extra panels are left out.
std::string Site::ImportJson(const std::vector<std::string>& devices) const {
    std::string json = R"({"drivers": [)";
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        json += (i ? ", " : "") + DriverJson(i, devices[i], false);
    return json + "]}";
}

std::string Site::SimConfigJson(std::size_t line) const {
    const SiteLine& l = m_lines[line];
    std::vector<int> panels = l.panels;
    // The simulator always emulates the extra panel, so it answers the master even while
    // unconfigured.
    if (l.extraPanel)
        panels.push_back(l.extraPanel);
    std::ostringstream json;
    json << R"({"panels": [)";
    for (std::size_t i = 0; i < panels.size(); ++i) {
        json << (i ? ", " : "") << R"({"address": )" << panels[i] << R"(, "status": 32)";
        for (int sensorLine = 1; sensorLine <= 2; ++sensorLine) {
            json << R"(, "line)" << sensorLine << R"(": {)";
            bool first = true;
            for (const auto& [sl, s] : kSensors)
                if (sl == sensorLine && StartsArmed(sl, s)) {
                    json << (first ? "" : ", ") << '"' << s << R"(": "armed")";
                    first = false;
                }
            json << "}";
        }
        json << "}";
    }
    json << "]}";
    return json.str();
}

PlanSite Site::ForPlan(double replyTimeout) const {
    PlanSite plan;
    plan.replyTimeout = replyTimeout;
    for (const SiteLine& l : m_lines) {
        PlanSite::Line line;
        line.panels = l.panels;
        if (l.extraPanel)
            line.panels.push_back(l.extraPanel);
        line.sensors = kSensors;
        // Only a line with an extra panel, here line B, can take configuration changes in the
        // plan.
        line.changeable = l.extraPanel != 0;
        // The operator commands objects of the panels configured throughout.
        for (int p : l.panels) {
            for (const auto& [sl, s] : kSensors) {
                // A sensor commands only itself; a zone, below, commands each of its member
                // sensors, so zone 2 of a panel maps to five names.
                line.commandable[SensorName(l, p, sl, s)] = {SensorName(l, p, sl, s)};
                if (StartsArmed(sl, s))
                    line.armedAtStart.insert(SensorName(l, p, sl, s));
            }
            for (const auto& [zone, members] : kZones)
                for (const ZoneMember& m : members)
                    line.commandable[ZoneName(l, p, zone)].push_back(
                        SensorName(l, p, m.sensorLine, m.sensor));
        }
        plan.lines.push_back(std::move(line));
    }
    return plan;
}

} // namespace soak
