// What a soak run leaves for its oracle: the truth the simulators logged, the
// host's journal and states read back from the database, and what the soak
// itself did (host starts and stops, operator commands, configuration
// changes). Plain data, so that the oracle's judgement can be tested on small
// hand-made records.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace soak {

// Times are wall-clock seconds since the epoch throughout.

constexpr int kSensorsPerLine = 100;

// Sensor code bits as a panel reports them.
constexpr int kCodeAlarm2 = 0x1;
constexpr int kCodeAlarm = 0x2;
constexpr int kCodeFault = 0x4;
constexpr int kCodeArmed = 0x8;

// The platform's event and state codes the oracle reasons about.
constexpr int kEvRestored = 5;
constexpr int kEvAlarm2 = 6;
constexpr int kEvAlarm = 7;
constexpr int kEvDisarmed = 16;
constexpr int kEvFault = 18;
constexpr int kEvPartlyArmed = 36;
constexpr int kEvArmAccepted = 34;
constexpr int kEvDisarmAccepted = 35;

constexpr int kStateDisarmed = 3;
constexpr int kStateAlarm = 4;
constexpr int kStateFault = 5;
constexpr int kStateArmed = 34;
constexpr int kStatePartlyArmed = 48;
constexpr int kStateAlarm2 = 49;

// A status request a panel received.
struct Request {
    double time = 0;
    int panel = 0;
};

// A status reply as it left the simulator. Clean: its sums are right and it
// carries the panel's own address, so the master can take it.
struct Reply {
    double sent = 0;
    double requested = 0; // the request it answers
    int panel = 0;
    bool clean = false;
    std::array<std::uint8_t, 2 * kSensorsPerLine> codes{}; // line 1, then line 2
    int Code(int sensorLine, int sensor) const {
        return codes[std::size_t((sensorLine - 1) * kSensorsPerLine + sensor)];
    }
};

// An arming map a panel received: the armed bit wanted for every sensor.
struct ArmingMap {
    double time = 0;
    int panel = 0;
    std::array<bool, 2 * kSensorsPerLine> armed{};
    bool Armed(int sensorLine, int sensor) const {
        return armed[std::size_t((sensorLine - 1) * kSensorsPerLine + sensor)];
    }
};

// A sensor code changed in the panel (an operator's command or an arming map).
struct CodeChange {
    double time = 0;
    int panel = 0;
    int sensorLine = 0;
    int sensor = 0;
    int code = 0;
};

// One simulator, one serial line, one driver object.
struct LineTruth {
    std::string name;
    std::vector<Request> requests;
    std::vector<Reply> replies;
    std::vector<ArmingMap> maps;
    std::vector<CodeChange> changes;
    // When this line's driver instance started (host start, reload,
    // replacement): an onset held then may be journaled once more.
    std::vector<double> starts;
    double replyTimeout = 0.2; // the driver's read time-out for a status reply
};

enum class ObjectKind { Sensor, Zone, Panel };

// A platform object the soak configured, by what it stands for.
struct ObjectInfo {
    ObjectKind kind = ObjectKind::Sensor;
    std::string line;
    int panel = 0;
    int sensorLine = 0; // sensors
    int number = 0;     // sensor or zone number
    std::string Label() const;
};

struct ZoneMember {
    int sensorLine = 0;
    int sensor = 0;
};

struct JournalEvent {
    std::int64_t id = 0;
    int object = 0;
    int code = 0;
    double time = 0;
};

struct ShownState {
    std::optional<int> state;
    int link = 0;
};

enum class CommandOutcome { Accepted, Refused, Unanswered };

// An operator's arm or disarm through korvath-host.
struct OperatorCommand {
    double start = 0;
    double end = 0;
    int object = 0;
    bool arm = true;
    CommandOutcome outcome = CommandOutcome::Unanswered;
};

// A span when the host was not serving: from the stop signal to the start
// of the next host.
struct HostDown {
    double from = 0;
    double to = 0;
};

struct SoakRecord {
    std::map<std::string, LineTruth> lines;
    std::map<int, ObjectInfo> objects; // every id the run ever had
    // Zone members by (line, panel, zone).
    std::map<std::tuple<std::string, int, int>, std::vector<ZoneMember>> zones;
    std::vector<JournalEvent> events; // in journal order
    std::map<int, ShownState> finalStates;
    // The objects configured at the end, whose final states are judged.
    std::vector<int> finalObjects;
    std::vector<OperatorCommand> commands; // in the order they were given
    std::vector<HostDown> hostDowns;
    std::int64_t backlogWaiting = 0;
    double end = 0;
};

struct Discrepancy {
    double time = 0;
    std::string object;
    std::string expected;
    std::string journaled;
};

} // namespace soak
