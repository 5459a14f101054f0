// The scratch site a soak run serves: two driver objects, each on its own
// simulated line, with several panels, zones across both sensor lines,
// sensors outside any zone and a perimeter. One panel of the second line is
// emulated but configured only while a configuration change has added it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/soak/SoakPlan.h"
#include "tools/soak/SoakRecord.h"

namespace soak {

struct SiteLine {
    std::string driver; // driver object name
    std::string prefix; // of its objects' names
    int port = 0;       // serial port number
    std::vector<int> panels;
    int extraPanel = 0; // emulated, configured only after add-panel; 0: none
};

class Site {
public:
    Site();

    const std::vector<SiteLine>& Lines() const { return m_lines; }
    // The import document of one line (with or without its extra panel).
    std::string DriverJson(std::size_t line, const std::string& device, bool withExtra) const;
    // The whole site's import document.
    std::string ImportJson(const std::vector<std::string>& devices) const;
    // One panel in the import format, for add-panel.
    std::string PanelJson(std::size_t line, int panel) const;
    // The simulator's panels with their starting codes.
    std::string SimConfigJson(std::size_t line) const;
    // What an object of the site stands for, by its name.
    const std::map<std::string, ObjectInfo>& Names() const { return m_names; }
    const std::map<std::tuple<std::string, int, int>, std::vector<ZoneMember>>& Zones() const {
        return m_zones;
    }
    PlanSite ForPlan(double replyTimeout) const;

    static constexpr int kReadTotalConstantMs = 200;

private:
    std::vector<SiteLine> m_lines;
    std::map<std::string, ObjectInfo> m_names;
    std::map<std::tuple<std::string, int, int>, std::vector<ZoneMember>> m_zones;
};

} // namespace soak
