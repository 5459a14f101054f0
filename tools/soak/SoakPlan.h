// The soak's actions, drawn from a seed before the run starts, so that the
// same seed gives the same actions in the same order whatever the machine
// does meanwhile. Each action becomes one or more timed steps (a fault and
// its end, a code and its restore).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace soak {

enum class ActionKind {
    SensorCode,
    PanelSilent,
    CorruptReply,
    ForeignAddress,
    DelayedReplies,
    PortDropped,
    OperatorCommand,
    DatabaseLock,
    ConfigurationChange,
    HostTerminated,
    HostKilled,
    DiskFull,
};
const char* ActionName(ActionKind kind);

enum class StepOp {
    Sim,         // a command line to the line's simulator
    Arm,         // korvath-host arm OBJECT
    Disarm,      // korvath-host disarm OBJECT
    LockDb,      // hold the database's write lock for `seconds`
    AddPanel,    // korvath-host add-panel on the line
    DeletePanel, // the line's driver re-imported without the added panel
    TermHost,    // SIGTERM, restart after `seconds`
    KillHost,    // SIGKILL, restart after `seconds`
    DiskFull,    // the journal's disk full
    DiskFree,    // and free again
};

struct Step {
    double at = 0; // seconds after the start
    StepOp op = StepOp::Sim;
    int line = 0;       // index into the soak's lines
    std::string text;   // simulator command, or the object's name
    double seconds = 0; // LockDb, TermHost, KillHost
};

// What the plan may touch: per line its panels (first the configured ones)
// and the sensors and zones an operator may command, by name.
struct PlanSite {
    struct Line {
        std::vector<int> panels;
        std::vector<std::pair<int, int>> sensors; // (sensor line, sensor) on every panel
        // Sensor and zone names an operator may command, each with the
        // sensors it arms; and the sensors armed at the start.
        std::map<std::string, std::vector<std::string>> commandable;
        std::set<std::string> armedAtStart;
        bool changeable = false; // takes configuration changes
    };
    std::vector<Line> lines;
    double replyTimeout = 0.2;
};

struct Plan {
    std::vector<Step> steps; // by time
    std::map<ActionKind, int> counts;
};

Plan MakePlan(std::uint64_t seed, double seconds, const PlanSite& site);

} // namespace soak
