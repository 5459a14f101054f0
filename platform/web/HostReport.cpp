#include "platform/web/HostReport.h"

#include <sstream>

#include "platform/cli/HostStatus.h"

namespace platform::web {

using nlohmann::json;

namespace {

// A label value with backslash, quote and line feed escaped.
std::string Label(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

void Family(std::ostream& out, const char* name, const char* type, const char* help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}

} // namespace

std::optional<THostHealth> RunningHostReport(TPlatformStore& store) {
    try {
        const auto host = store.RunningHost();
        if (!host)
            return std::nullopt;
        return ReadRunningHostsReport(store.Database().Path(), host->pid);
    } catch (const std::exception&) {
        return std::nullopt; // unknown, as status takes it
    }
}

json HealthJson(const std::optional<THostHealth>& report) {
    json lines = json::array();
    if (report)
        for (const TLineReport& line : report->lines) {
            json panels = json::object();
            for (const TPanelReport& panel : line.panels)
                panels[std::to_string(panel.address)] = PanelHealthName(panel.health);
            lines.push_back({{"id", line.objectId},
                             {"running", line.running},
                             {"port", PortHealthName(line.portHealth)},
                             {"passes", line.passes},
                             {"panels", std::move(panels)}});
        }
    return {{"host", report.has_value()}, {"lines", std::move(lines)}};
}

std::string MetricsText(TPlatformStore& store, const std::optional<THostHealth>& report) {
    std::ostringstream out;
    Family(out, "korvath_host_up", "gauge", "Whether a host runs and reports on its lines.");
    out << "korvath_host_up " << (report ? 1 : 0) << '\n';
    if (report) {
        Family(out, "korvath_line_port_up", "gauge",
               "Whether the line's serial port is open (1) or not (0).");
        for (const TLineReport& line : report->lines)
            out << "korvath_line_port_up{line=\"" << Label(line.name) << "\",id=\""
                << line.objectId << "\"} " << (line.portHealth == TPortHealth::Open ? 1 : 0)
                << '\n';
        Family(out, "korvath_line_passes_total", "counter",
               "Polling passes the line has completed.");
        for (const TLineReport& line : report->lines)
            out << "korvath_line_passes_total{line=\"" << Label(line.name) << "\",id=\""
                << line.objectId << "\"} " << line.passes << '\n';
        Family(out, "korvath_line_panels", "gauge", "The line's panels by whether they answer.");
        for (const TLineReport& line : report->lines) {
            int answering = 0, offline = 0, unknown = 0;
            for (const TPanelReport& panel : line.panels)
                (panel.health == TPanelHealth::Answering  ? answering
                 : panel.health == TPanelHealth::Offline ? offline
                                                          : unknown)++;
            for (const auto& [state, count] :
                 {std::pair{"answering", answering}, {"offline", offline}, {"unknown", unknown}})
                out << "korvath_line_panels{line=\"" << Label(line.name) << "\",id=\""
                    << line.objectId << "\",state=\"" << state << "\"} " << count << '\n';
        }
        if (report->journal) {
            Family(out, "korvath_journal_backlog", "gauge",
                   "Journal writes waiting for the database.");
            out << "korvath_journal_backlog " << report->journal->waiting << '\n';
            Family(out, "korvath_journal_dropped_total", "counter",
                   "Journal writes lost past the backlog's limit.");
            out << "korvath_journal_dropped_total " << report->journal->dropped << '\n';
        }
    }
    auto newest = store.Database().Prepare("SELECT coalesce(max(id), 0) FROM events");
    Family(out, "korvath_journal_last_id", "counter",
           "The newest journal row's id (rows written so far).");
    out << "korvath_journal_last_id " << (newest.Step() ? newest.Int64(0) : 0) << '\n';
    return out.str();
}

} // namespace platform::web
