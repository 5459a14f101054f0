// `korvath-host status` for a site of several machines: every host that
// serves the database keeps its report in the database (HostRegistry.h);
// each is judged as one host's report is (JudgeStatus), and the site's
// verdict is the worst of them. A host that has stopped reporting, or whose
// process is gone without letting go of its machine, is critical: the lines
// it ran are not looked after.
//
// Threads: called on the command's thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/cli/HostStatus.h"
#include "platform/store/HostRegistry.h"

namespace platform {

struct TSiteHost {
    THostRow row;
    bool alive = false;                 // THostRegistry::Alive
    std::optional<THostHealth> health;  // its report (the database's or a newer local one)
    std::string healthError;            // why its report could not be read
};

// One host judged alone when it is the only one (as before hosts of several
// machines), the site otherwise: the lines of every host, each marked with
// its machine, and a summary per machine.
TStatusVerdict JudgeSite(const std::vector<TSiteHost>& hosts, double now);

struct TDriverObjectInfo {
    std::int32_t id = 0;
    std::string name;
    std::optional<std::string> machine; // assigned to
};

// On a site whose driver objects are assigned to machines, a driver object
// that no reporting host runs (its machine's host is stopped) is a line no
// one looks after: critical, with its machine. Nothing changes for a site
// without assignments, or when no host reported any line.
void AddUnservedDriverObjects(TStatusVerdict& verdict,
                              const std::vector<TDriverObjectInfo>& drivers);

} // namespace platform
