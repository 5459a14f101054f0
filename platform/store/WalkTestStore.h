// Walk tests: an installer taps, climbs or walks every stretch of fence
// before hand-over, and the commissioning record must show that every sensor
// answered. A walk test belongs to one driver object (one running at a time
// per driver object), keeps its scope (the sensors of the chosen panels, as
// configured when it started) and what each sensor did while it ran, all in
// the database, so it survives a restart of the host.
//
// What happened is read from the journal's rows: the running host calls
// Record every little while, and so do the commands that stop or show a walk
// test (a host may not run). The rows of the scope's objects posted while
// the test ran are marked with its id; none is held back.
//
// Threads: any; every operation runs under the database's lock, the ones
// that change several rows in one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/store/PlatformStore.h"

namespace platform {

struct TWalkTestRow {
    std::int64_t id = 0;
    std::int32_t driverId = 0;
    std::string driverName;
    std::vector<std::int32_t> panels; // the panel numbers asked for; empty: all
    std::string note;
    std::string user;
    double startedAt = 0.0; // platform date-times
    std::optional<double> stoppedAt;
    std::int64_t firstEventId = 0;           // journal rows after this one belong to it...
    std::optional<std::int64_t> lastEventId; // ...up to this one, once stopped
    std::int64_t recordedEventId = 0;        // rows up to here have been read
    bool Running() const { return !stoppedAt.has_value(); }
};

struct TWalkTestPanel {
    std::int32_t panelId = 0;
    std::int32_t number = 0;
    std::string name;
    bool offlineAtStart = false;
    std::int32_t offlineCount = 0; // "panel offline" events during the test
    bool Offline() const { return offlineAtStart || offlineCount > 0; }
};

struct TWalkTestSensor {
    std::int32_t sensorId = 0;
    std::int32_t panelNumber = 0;
    std::int32_t line = 0;
    std::int32_t number = 0;
    std::string name;
    double position = 0.0; // metres from the start of its sensor line
    std::optional<std::int32_t> zoneId;
    std::string zoneName;
    std::optional<double> zoneDistance; // metres from the start of its zone
    bool faultAtStart = false;
    std::int32_t alarms = 0;
    std::int32_t secondAlarms = 0;
    std::int32_t faults = 0;
    std::optional<double> firstTime; // first and last alarm or second alarm
    std::optional<double> lastTime;
    bool Triggered() const { return alarms + secondAlarms > 0; }
};

// What the report is made of.
struct TWalkTestRecord {
    TWalkTestRow test;
    std::vector<TWalkTestPanel> panels;   // by number
    std::vector<TWalkTestSensor> sensors; // by panel, line, number
};

class TWalkTestStore {
public:
    explicit TWalkTestStore(TPlatformStore& store) : m_store(store) {}

    // Starts a walk test on a driver object over the given panel numbers
    // (empty: every panel). Raises TInvalidRequest for an object that is no
    // driver object, a panel number the driver has not, a scope without
    // sensors, and a walk test already running on the driver object.
    std::int64_t Start(std::int32_t driverId, const std::vector<std::int32_t>& panels,
                       const std::string& note, const std::string& user);
    // Stops the running walk test of the driver object (none: the only one
    // running) after recording what the journal holds up to now. Raises
    // TInvalidRequest when there is none, or several and none was named.
    TWalkTestRow Stop(std::optional<std::int32_t> driverId);

    std::optional<TWalkTestRow> Find(std::int64_t id);
    // The running walk test of the driver object (none: the only one
    // running); raises TInvalidRequest as Stop does.
    TWalkTestRow RunningOne(std::optional<std::int32_t> driverId);
    // Every walk test, oldest first.
    std::vector<TWalkTestRow> List();
    // Raises TInvalidRequest for an unknown id.
    TWalkTestRecord Load(std::int64_t id);

    // Reads the journal's rows that no walk test has read yet into every
    // walk test they belong to; answers how many rows were read.
    std::int64_t Record();

private:
    std::vector<TWalkTestRow> Rows(const char* where, std::optional<std::int64_t> id);
    std::int64_t RecordOne(const TWalkTestRow& test, std::int64_t upTo);

    TPlatformStore& m_store;
};

// The running host's side: records every serve period; a failure (the
// database busy or full) is said once and the rows are read next time.
class TWalkTestRecorder {
public:
    TWalkTestRecorder(TPlatformStore& store, std::ostream& err) : m_walkTests(store), m_err(err) {}
    void Record();

private:
    TWalkTestStore m_walkTests;
    std::ostream& m_err;
    std::string m_lastFailure;
};

// The person running this command: the user who called sudo, if it was
// sudo, else the process's real user.
std::string CurrentUserName();

} // namespace platform
