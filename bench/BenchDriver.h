// A driver instance on the SQLite platform for the timing programs, set up
// the way korvath-host sets one up: the configuration imported from the
// host's JSON, the platform's core, the driver class holding the core and a
// configuration context as the platform hands it to an instance, and a
// watch on the journal (every row the
// store writes, with the moment it was committed).
//
// Threads: built, driven and torn down on the program's main thread, which
// joins the component runtime here. The journal watch is fed on the line's
// analysis thread; read it through Rows().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "com/ComPtr.h"
#include "host/korvath/Korvath.h"
#include "platform/store/PlatformStore.h"
#include "runtime/TremloInt.h"

namespace bench {

// A line as the host's import describes it: panels 0..panels-1, each with
// sensors 0..99 on both lines and four zones of fifty sensors (zone 1: line
// 1, sensors 0..49; 2: line 1, 50..99; 3 and 4 the same on line 2), the port
// on device at the baud rate.
std::string LineConfigJson(int panels, const std::string& device, long baud);

// The same panels, zones and sensors as a configurator save leaves them:
// every object named ("Прибор 007", "Линия 1", "Датчик 007.1.015",
// "Список зон", "Зона 007.3"; an unnamed object's children are not read by
// the configurator), every sensor's distance stored, no port.
std::string NamedLineJson(int panels, double distance);

// One row the store committed (an event, a shown state or a link state).
struct TWatchedRow {
    Clock::time_point at;
    platform::TStoreChange::Kind kind;
    std::int32_t objectId;
    std::int32_t code;
};

class TDriverBench {
public:
    // The platform over a database file in dir (or in memory), the serial
    // component registered. Check Ready() before use. Without batches the
    // core does not offer IKBatch: every state, event and read is its own
    // transaction, as on a platform without it.
    // server: a PostgreSQL URI instead; the platform then works in a schema
    // of its own on that database, dropped at the end, so that the database
    // named is left as it was.
    TDriverBench(const std::string& dir, bool memoryDatabase, bool batches = true,
                 const std::string& server = {});
    ~TDriverBench();
    TDriverBench(const TDriverBench&) = delete;
    TDriverBench& operator=(const TDriverBench&) = delete;

    bool Ready() const { return m_ready; }
    // "database file", "database in memory" or "PostgreSQL" for the figures.
    std::string Where() const;
    platform::TPlatformStore& Store() { return *m_store; }

    // Imports the JSON; answers the id of its driver object (0 on failure).
    std::int32_t Import(const std::string& json);
    // A new driver instance on the driver object, initialised (which loads
    // the configuration) as the driver class does it; the old one, if any,
    // is finalised first. Null when Initialize failed.
    TTremloInt* Start(std::int32_t driverId);
    TTremloInt* Instance() { return m_instance.Get(); }
    // Finalises and drops the instance.
    void Stop();

    // Rows committed since Watch(true); the watch costs the analysis thread a
    // clock read and a push under a lock per row.
    void Watch(bool on);
    std::vector<TWatchedRow> Rows();
    std::size_t RowCount();
    // The moment of the newest row, or none yet.
    Clock::time_point LastRowAt();
    // Waits until no row has come for quiet (or until timeout in all).
    void WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

private:
    bool m_ready = false;
    bool m_memory = false;
    std::string m_server;
    std::string m_schema; // made on the server; dropped at the end
    bool m_joined = false;
    bool m_classesRegistered = false;
    std::shared_ptr<platform::TPlatformStore> m_store;
    ComPtr<IKCore> m_core;
    ComPtr<IKCustomDeviceClass> m_deviceClass;
    ComPtr<TTremloInt> m_instance;

    std::mutex m_rowsLock;
    std::vector<TWatchedRow> m_rows;
    Clock::time_point m_lastRowAt{};
};

// tremlo-sim serving panels 0..panels-1 at the baud rate with every sensor
// armed, and a driver instance on that line, imported as LineConfigJson
// describes it, initialised but not yet restored: what the programs that
// watch a running line start from. Owns the scratch home, the simulator
// (its control socket open for further commands) and the driver bench; the
// instance is finalised before the simulator ends.
class TSimulatedLine {
public:
    // Sets it all up; on failure Instance() is null and stderr says why.
    TSimulatedLine(const char* scratchPrefix, int panels, long baud, bool memoryDatabase,
                   bool batches = true, const std::string& server = {});
    TSimulatedLine(const TSimulatedLine&) = delete;
    TSimulatedLine& operator=(const TSimulatedLine&) = delete;

    TTremloInt* Instance() { return m_instance; }
    // Both only once Instance() is not null.
    Simulator& Sim() { return m_sim; }
    TDriverBench& Driver() { return *m_driver; }

private:
    ScratchDir m_scratch;
    Simulator m_sim;
    // Made once the simulator runs, so a simulator that does not start
    // costs no platform.
    std::optional<TDriverBench> m_driver;
    TTremloInt* m_instance = nullptr;
};

} // namespace bench
