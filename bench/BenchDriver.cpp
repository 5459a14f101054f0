/*
 * Builds the JSON configurations the timing programs import, and TDriverBench, which stands the
 * platform up. The setup runs in order: an optional per-process schema on a PostgreSQL server,
 * registering the serial library, joining the component runtime, registering the platform classes,
 * then the store, the core and the driver class. Import, Start and Stop then drive one TTremloInt
 * on that setup. Watch hooks the store's change observer to a mutex-guarded row list that the
 * other thread reads. TSimulatedLine chains the scratch directory, the simulator, the bench, the
 * import and the start, and stops at the first failure. The destructor undoes the setup in
 * reverse, skipping steps that never happened.
 */
#include "BenchDriver.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "com/ComObject.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "host/TremloDrvClass.h"
#include "platform/ObjectLists.h"
#include "platform/PlatformCore.h"
#include "platform/PortMap.h"
#include "platform/cli/ImportExport.h"
#include "platform/store/Database.h"
#include "platform/store/PgConnection.h"

namespace bench {

namespace {

// Handed to the driver class as its configuration context.
constexpr std::int32_t kConfigContext = 4711;
// The object type Import searches for the driver object the JSON created.
constexpr std::int32_t kDriverType = 261;

} // namespace

namespace {

// Zone members: sensors from..from+49 of a line.
std::string ZoneMembersJson(int line, int from) {
    std::string list;
    for (int s = from; s < from + 50; ++s)
        list += (s > from ? ", " : "") + std::string(R"({"line": )") + std::to_string(line) +
                R"(, "sensor": )" + std::to_string(s) + "}";
    return list;
}

// Zone z of four: 1 and 2 halve line 1, 3 and 4 line 2.
int ZoneLine(int z) {
    return z <= 2 ? 1 : 2;
}
int ZoneFirstSensor(int z) {
    return z % 2 ? 0 : 50;
}

} // namespace

std::string LineConfigJson(int panels, const std::string& device, long baud) {
    // BaudCodes().at throws std::out_of_range for a rate missing from the table. The JSON carries
    // the table's code, not the rate: 9600 is written as 5.
    std::string json =
        R"({"drivers": [{"name": "Bench line", "ports": [{"number": 1, "device": ")" + device +
        R"(", "BaudRate": )" + std::to_string(BaudCodes().at(baud)) + R"(}], "panels": [)";
    std::string sensors;
    // The sensor list is built once and reused for both lines of every panel.
    for (int s = 0; s < 100; ++s)
        sensors += (s ? ", " : "") + std::string(R"({"number": )") + std::to_string(s) + "}";
    std::string zones;
    for (int z = 1; z <= 4; ++z)
        zones += (z > 1 ? ", " : "") + std::string(R"({"number": )") + std::to_string(z) +
                 R"(, "members": [)" + ZoneMembersJson(ZoneLine(z), ZoneFirstSensor(z)) + "]}";
    // With zero panels the panels array is empty.
    for (int p = 0; p < panels; ++p) {
        json += (p ? ", " : "") + std::string(R"({"number": )") + std::to_string(p) +
                R"(, "lines": [{"number": 1, "sensors": [)" + sensors +
                R"(]}, {"number": 2, "sensors": [)" + sensors + R"(]}], "zones": [)" + zones + "]}";
    }
    // Closes the panels array, the driver object, the drivers array and the root object.
    return json + "]}]}";
}

std::string NamedLineJson(int panels, double distance) {
    // One 64-byte buffer is reused for the distance, each panel number and each sensor name. "%g"
    // gives "1.5" for 1.5 and "2" for 2.0.
    char name[64];
    std::snprintf(name, sizeof name, "%g", distance);
    const std::string distanceText = name;
    std::string json =
        R"({"drivers": [{"name": "Bench line", "panels_name": "Приборы", "panels": [)";
    for (int p = 0; p < panels; ++p) {
        // Pads to three digits, so 7 becomes "007"; 1000 or more prints wider.
        std::snprintf(name, sizeof name, "%03d", p);
        const std::string panel = name;
        json += (p ? ", " : "") + std::string(R"({"number": )") + std::to_string(p) +
                R"(, "name": "Прибор )" + panel + R"(", "zones_name": "Список зон", "lines": [)";
        for (int line = 1; line <= 2; ++line) {
            json += (line > 1 ? ", " : "") + std::string(R"({"number": )") + std::to_string(line) +
                    R"(, "name": "Линия )" + std::to_string(line) + R"(", "sensors": [)";
            for (int s = 0; s < 100; ++s) {
                std::snprintf(name, sizeof name, "%s.%d.%03d", panel.c_str(), line, s);
                json += (s ? ", " : "") + std::string(R"({"number": )") + std::to_string(s) +
                        R"(, "name": "Датчик )" + name + R"(", "distance": )" + distanceText + "}";
            }
            json += "]}";
        }
        json += R"(], "zones": [)";
        for (int z = 1; z <= 4; ++z)
            json += (z > 1 ? ", " : "") + std::string(R"({"number": )") + std::to_string(z) +
                    R"(, "name": "Зона )" + panel + "." + std::to_string(z) +
                    R"(", "members": [)" + ZoneMembersJson(ZoneLine(z), ZoneFirstSensor(z)) +
                    "]}";
        json += "]}";
    }
    return json + "]}]}";
}

namespace {

// The platform's core as a platform without batches offers it.
class TCoreWithoutBatches final : public ComObject<IKCore> {
public:
    // Each call forwards to the wrapped core, which this object holds a reference to for its own
    // lifetime.
    explicit TCoreWithoutBatches(ComPtr<IKCore> core) : m_core(std::move(core)) {}
    HRESULT GetDatabaseLink(IKDatabaseLink** link) override {
        return m_core->GetDatabaseLink(link);
    }
    HRESULT GetObjectDirectory(IKObjectDirectory** directory) override {
        return m_core->GetObjectDirectory(directory);
    }
    HRESULT GetShell(IKShell** shell) override { return m_core->GetShell(shell); }
    HRESULT GetEventJournal(IKEventJournal** journal) override {
        return m_core->GetEventJournal(journal);
    }

private:
    ComPtr<IKCore> m_core;
};

} // namespace

namespace {

// Runs one statement of this program's own text on the server.
bool ServerCommand(const std::string& server, const std::string& sql) {
    // PQconnectdb returns a connection object even when connecting failed, so the status is
    // checked before PQexec.
    PGconn* connection = PQconnectdb(server.c_str());
    // DROP SCHEMA ... CASCADE names every table it drops.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    const bool connected = PQstatus(connection) == CONNECTION_OK;
    // PQclear accepts a null result, so the cleanup below needs no branch.
    PGresult* result = connected ? PQexec(connection, sql.c_str()) : nullptr;
    // Only PGRES_COMMAND_OK counts as success, which fits statements that return no rows, such as
    // CREATE and DROP SCHEMA.
    const bool ok = result && PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok)
        std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(connection));
    PQclear(result);
    PQfinish(connection);
    return ok;
}

} // namespace

std::string TDriverBench::Where() const {
    // A server takes precedence over the memory flag, as it does in the constructor.
    return !m_server.empty() ? "PostgreSQL" : m_memory ? "database in memory" : "database file";
}

TDriverBench::TDriverBench(const std::string& dir, bool memoryDatabase, bool batches,
                           const std::string& server)
    : m_memory(memoryDatabase), m_server(server) {
    // Each failure returns with m_ready still false. The destructor still undoes whatever was
    // done, guided by m_joined, m_classesRegistered and m_schema.
    try {
        std::string database = dir + "/platform.db";
        if (!server.empty()) {
            // Refused as the platform refuses it, before it reaches the server.
            platform::RequireNoPassword(server);
            // Digits and letters only: the name goes into the SQL text.
            const std::string schema = "bench_" + std::to_string(::getpid());
            if (!ServerCommand(server, "CREATE SCHEMA " + schema))
                return;
            // Set only once CREATE succeeded, so the destructor drops a schema only if this object
            // made it.
            m_schema = schema;
            database = server + (server.find('?') == std::string::npos ? "?" : "&") +
                       "options=-csearch_path%3D" + schema;
        }
        // The library is taken from the directory of the running program.
        if (com::RegisterServerLibrary((BinDir() / "libkcomm.so").string()) != S_OK) {
            std::fprintf(stderr, "cannot register libkcomm.so\n");
            return;
        }
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            std::fprintf(stderr, "cannot join the component runtime\n");
            return;
        }
        m_joined = true;
        platform::RegisterPlatformClasses();
        m_classesRegistered = true;
        // Memory is used only without a server. Otherwise database is either the file path or the
        // server URI with search_path attached.
        m_store = std::make_shared<platform::TPlatformStore>(
            memoryDatabase && server.empty()
                ? platform::TDatabase::OpenMemory()
                : platform::TDatabase::Open(database,
                                            platform::TDatabase::OpenMode::CreateOrUpgrade));
        m_core = MakeComObject<platform::TKCore, IKCore>(m_store);
        if (!batches)
            m_core = MakeComObject<TCoreWithoutBatches, IKCore>(m_core);
        // The driver class an instance reaches the platform through.
        m_deviceClass = MakeComObject<TTremloDriverClass, IKCustomDeviceClass>();
        if (m_deviceClass->SetCore(m_core.Get()) != S_OK ||
            m_deviceClass->SetConfigContext(kConfigContext) != S_OK) {
            std::fprintf(stderr, "cannot set up the driver class\n");
            return;
        }
        m_ready = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot set up the platform: %s\n", e.what());
    }
}

TDriverBench::~TDriverBench() {
    // The instance goes first. The observer is then cleared so no callback reaches this object's
    // rows during teardown. The component references go before the classes are revoked and the
    // runtime is left. The schema is dropped last, once the store has been released.
    Stop();
    if (m_store)
        m_store->SetChangeObserver(nullptr);
    if (m_deviceClass)
        m_deviceClass->Shutdown();
    m_deviceClass = nullptr;
    m_core = nullptr;
    m_store.reset();
    if (m_classesRegistered)
        platform::RevokePlatformClasses();
    if (m_joined)
        CoUninitialize();
    if (!m_schema.empty())
        ServerCommand(m_server, "DROP SCHEMA " + m_schema + " CASCADE");
}

std::int32_t TDriverBench::Import(const std::string& json) {
    try {
        platform::TRegistryPortMap portMap;
        // The port map is local and is discarded after the import.
        platform::ImportConfiguration(*m_store, json, &portMap);
        const auto drivers = m_store->ObjectsOfType(kDriverType);
        // Answers the last id ObjectsOfType lists, or 0 when the import made no driver object.
        return drivers.empty() ? 0 : drivers.back();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "import failed: %s\n", e.what());
        return 0;
    }
}

TTremloInt* TDriverBench::Start(std::int32_t driverId) {
    Stop();
    m_instance = MakeComObject<TTremloInt>();
    // On failure the error text is reported, the half-made instance is finalised, and null is
    // returned.
    if (m_instance->Initialize(driverId, 7, m_deviceClass.Get()) != S_OK) {
        std::fprintf(stderr, "Initialize failed: %s\n", com::TakeErrorText().c_str());
        m_instance->Finalize();
        m_instance = nullptr;
    }
    return m_instance.Get();
}

void TDriverBench::Stop() {
    if (m_instance) {
        m_instance->Finalize();
        m_instance = nullptr;
    }
}

void TDriverBench::Watch(bool on) {
    if (!on) {
        // Rows already recorded stay readable through Rows().
        m_store->SetChangeObserver(nullptr);
        return;
    }
    {
        // The rows are cleared under the lock; reserving space spares reallocation while the
        // analysis thread pushes. m_lastRowAt is not reset here.
        std::lock_guard<std::mutex> guard(m_rowsLock);
        m_rows.clear();
        m_rows.reserve(400000);
    }
    // The callback captures this, so it must be cleared before the bench goes, which the
    // destructor does.
    m_store->SetChangeObserver([this](const platform::TStoreChange& change) {
        // The clock is read before taking the lock, so waiting for the lock does not shift the
        // recorded moment.
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> guard(m_rowsLock);
        m_rows.push_back({now, change.kind, change.objectId, change.code});
        m_lastRowAt = now;
    });
}

std::vector<TWatchedRow> TDriverBench::Rows() {
    std::lock_guard<std::mutex> guard(m_rowsLock);
    // Returns a copy taken under the lock.
    return m_rows;
}

std::size_t TDriverBench::RowCount() {
    std::lock_guard<std::mutex> guard(m_rowsLock);
    return m_rows.size();
}

Clock::time_point TDriverBench::LastRowAt() {
    std::lock_guard<std::mutex> guard(m_rowsLock);
    return m_lastRowAt;
}

void TDriverBench::WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + timeout;
    while (Clock::now() < end) {
        // Taking the later of the last row and the call's start means rows older than the call do
        // not count. Example: with quiet 200 ms and timeout 5 s, it returns after 200 ms with no
        // new row, or after 5 s in any case, checking every 20 ms.
        const Clock::time_point last = std::max(LastRowAt(), start);
        if (Clock::now() - last >= quiet)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TSimulatedLine::TSimulatedLine(const char* scratchPrefix, int panels, long baud,
                               bool memoryDatabase, bool batches, const std::string& server)
    : m_scratch(scratchPrefix) {
    // Each early return leaves m_instance null.
    if (!m_scratch.Valid())
        return;
    const std::string line = LineText(panels, baud);
    // Example: 4 panels gives "--panels 0-3". The control socket lives in the scratch directory.
    if (!m_sim.Start(
            {"--panels", "0-" + std::to_string(panels - 1), "--baud", std::to_string(baud)},
            m_scratch.Path() + "/sim.sock")) {
        std::fprintf(stderr, "cannot start tremlo-sim with %s\n", line.c_str());
        return;
    }
    std::string answer;
    if (!m_sim.Command("set-sensor all all all armed", &answer)) {
        std::fprintf(stderr, "tremlo-sim did not arm every sensor: %s\n",
                     answer.empty() ? "no answer" : answer.c_str());
        return;
    }
    m_driver.emplace(m_scratch.Path(), memoryDatabase, batches, server);
    if (!m_driver->Ready())
        return;
    // The device is the path the simulator printed when it started.
    const std::int32_t driverId = m_driver->Import(LineConfigJson(panels, m_sim.Path(), baud));
    if (driverId == 0) {
        std::fprintf(stderr, "the import of %s made no driver object\n", line.c_str());
        return;
    }
    // Start itself may return null, which also leaves Instance() null.
    m_instance = m_driver->Start(driverId);
}

} // namespace bench
