#include "platform/DriverHost.h"

#include <cstdlib>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "com/Bstr.h"
#include "com/ComponentCategories.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "platform/CodeNames.h"
#include "platform/DateTime.h"
#include "platform/HostNotices.h"
#include "platform/JournalReport.h"
#include "platform/LineDiagnostics.h"
#include "platform/LineReports.h"
#include "platform/PlatformCore.h"
#include "platform/ServiceNotifier.h"
#include "platform/cli/HostOutput.h"
#include "platform/cli/HostStatus.h"
#include "platform/store/DatabaseFileLock.h"
#include "platform/store/HostRegistry.h"
#include "platform/store/Leases.h"
#include "platform/store/StartupWait.h"
#include "platform/store/WalkTestStore.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string Now() {
    return FormatLocalDateTime(NowDateTime());
}

// "[8] "Датчик 1"", or "[8]" for an object that is gone.
std::string ObjectLabel(TPlatformStore& store, std::int32_t id) {
    std::string label = "[" + std::to_string(id) + "]";
    try {
        if (const auto row = store.FindObject(id))
            label += " " + QuotedText(row->name);
    } catch (const std::exception&) {
        // A label is worth no failure of its own.
    }
    return label;
}

template <class I> ComPtr<I> Create(const CLSID& clsid) {
    ComPtr<I> object;
    OleCheck(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::iid, object.GetVoidAddressOf()));
    return object;
}

ComPtr<IKCore> MakeCore(const std::shared_ptr<TPlatformStore>& store) {
    return MakeComObject<TKCore, IKCore>(store);
}

std::string DriverName(IKCustomDeviceClass* driverClass) {
    BString name;
    OleCheck(driverClass->GetDriverName(0, 0, name.Out()));
    return name.utf8();
}

// Changes made on the lines' threads, waiting to be printed on the host's.
class TChangeQueue {
public:
    void Push(const TStoreChange& change) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_changes.push_back(change);
        }
        m_ready.notify_one();
    }

    // Ends the current (or next) wait in Take early: the host has more to
    // do than print.
    void Wake() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_woken = true;
        }
        m_ready.notify_one();
    }

    // What has arrived; waits until the deadline (or a Wake) when nothing
    // has.
    std::deque<TStoreChange> Take(Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait_until(lock, deadline, [&] { return !m_changes.empty() || m_woken; });
        m_woken = false;
        std::deque<TStoreChange> taken;
        taken.swap(m_changes);
        return taken;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<TStoreChange> m_changes;
    bool m_woken = false;
};

struct TRunningInstance {
    std::int32_t objectId = 0;
    std::string name; // the driver object's name when it was (re)loaded
    ComPtr<IKDriverInstance> instance;
    Clock::time_point started; // when it was last (re)loaded
    // Its configuration when it was last (re)loaded: a saved change that
    // leaves it alone does not reload it.
    std::uint64_t digest = 0;
};

struct TLoadedDriver {
    TDriverType type;
    std::string name;
    ComPtr<IKCustomDeviceClass> driverClass;
    std::vector<std::pair<std::int32_t, std::int32_t>> netKeys;
    std::vector<TRunningInstance> instances;
};

class THostRun {
public:
    THostRun(std::shared_ptr<TPlatformStore> store, std::ostream& out, std::ostream& err)
        : m_store(std::move(store)), m_out(out), m_err(err),
          m_leases(m_store->Database(), m_store->Machine(), m_store->Instance()) {}
    ~THostRun() { StopObserving(); }
    THostRun(const THostRun&) = delete;
    THostRun& operator=(const THostRun&) = delete;

    void Start();
    // Starts from the local copy while the server is away: only the driver
    // objects assigned to this machine, without leases.
    void StartFromCopy(std::shared_ptr<const TConfigurationCopy> copy);
    bool Away() const { return m_away != nullptr; }
    // Once the server answers: the journal's waiting rows written, the
    // host's role claimed, the leases of the running lines taken, lines
    // whose configuration changed meanwhile reloaded, and the driver
    // objects followed. False while the server is still away. Raises when
    // another host of this machine serves the database meanwhile.
    bool ComeBack();
    // Where the local copy of the configuration is kept; empty: none.
    void KeepCopyIn(std::string path) { m_copyPath = std::move(path); }
    // Writes the local copy when the running lines changed since it was
    // written.
    void RefreshCopy();
    void Serve();
    void Stop();
    // Prints the changes that arrive until the deadline (at least those that
    // are there already).
    void PrintChanges(Clock::time_point deadline);
    void Observe() {
        m_store->SetChangeObserver([this](const TStoreChange& c) { m_changes.Push(c); });
    }
    void StopObserving() { m_store->SetChangeObserver({}); }
    // Ends the wait in PrintChanges early; any thread.
    void Wake() { m_changes.Wake(); }
    // Driver objects run by another host that this one would take over
    // when their lease lapses, which no notice announces.
    bool WaitsForLeases() const { return !m_refusedObjects.empty(); }
    void SkipOlderConfigSaves() { m_lastConfigSave = m_store->LastConfigSaveId(); }
    // Starts the lines of driver objects added since, stops those of deleted
    // ones and reloads renamed ones; the other lines go on undisturbed.
    void FollowConfiguration();
    // What a SIGHUP asks for: the driver objects followed, every running
    // one reloaded.
    void ReadConfigurationAgain();
    // Renews this host's leases; a line whose lease another host took over
    // (this one stalled past the lapse) stops.
    void RenewLeases();
    // How every driver object's line is doing, for status and the watchdog.
    THostHealth Health();
    // A line of the host's own, after the changes that came before it.
    void Say(const std::string& text) {
        PrintChanges(Clock::now());
        Print(Now() + text + "\n");
    }

private:
    void Warn(const std::string& text) { m_err << "korvath-host: warning: " << text << std::endl; }
    // A read the host repeats every turn (requests, notices, the driver
    // objects) warns when it starts failing and says when it works again,
    // not at every turn of a full disk or a held lock.
    void ReadFailed(const std::string& what, const std::exception& e) {
        if (m_failingReads.insert(what).second)
            Warn("cannot read " + what + ": " + e.what() + " (said once until it can again)");
    }
    void ReadWorked(const std::string& what) {
        if (m_failingReads.erase(what))
            m_err << "korvath-host: " << what << " can be read again" << std::endl;
    }
    // A reader that went away (run | head) stops the printing, not the host.
    void Print(const std::string& text) {
        if (m_outputClosed)
            return;
        m_out << text << std::flush;
        if (!m_out) {
            m_outputClosed = true;
            m_err << "korvath-host: the standard output was closed; the host goes on running "
                     "and journaling without printing"
                  << std::endl;
        }
    }
    void Load(const TDriverType& type);
    // A network driver for the object's key pair, unless the driver has one.
    void EnsureNetDriver(TLoadedDriver& driver, std::int32_t objectId);
    void StartInstance(TLoadedDriver& driver, std::int32_t objectId);
    void StopInstance(const TRunningInstance& instance);
    // Stops the running lines whose driver object the test picks, each with
    // a line saying why; their leases stay as they are.
    void StopLinesWhere(const std::function<bool(std::int32_t)>& picked, const std::string& why);
    void FollowDrivers();
    void ServeRequest(const TRequestRow& request);
    // The lines' figures of every instance, as LineDiagnosticsJson gives them.
    void ServeDiagnostics(const TRequestRow& request);
    void ServeConfigSaves();
    // The instance serving the object: that of the driver object it lies
    // below (or is).
    std::pair<TLoadedDriver*, TRunningInstance*> InstanceFor(std::int32_t objectId);
    void ReloadInstance(TLoadedDriver& driver, TRunningInstance& instance);
    // Whether this machine's host may run the driver object: it is assigned
    // to this machine or to none.
    bool MayRun(std::int32_t objectId);
    // Takes the driver object's lease; a refusal is said once, and taking
    // it over later is said too.
    bool TakeLease(std::int32_t objectId);
    void ReleaseLease(std::int32_t objectId);
    // Starts the instance under its lease; without it running, the lease
    // goes back for another host to try.
    void StartLeased(TLoadedDriver& driver, std::int32_t objectId);
    // The driver object's configuration digest; 0 when it cannot be read,
    // so that the next save reloads it.
    std::uint64_t DigestOf(std::int32_t objectId) {
        try {
            return m_store->ConfigurationDigest(objectId);
        } catch (const std::exception&) {
            return 0;
        }
    }

    std::shared_ptr<TPlatformStore> m_store;
    std::ostream& m_out;
    std::ostream& m_err;
    ComPtr<IKCore> m_core;
    std::vector<TLoadedDriver> m_drivers;
    TChangeQueue m_changes;
    std::int64_t m_lastConfigSave = 0;
    // Driver objects whose instance could not be created: not tried again
    // on every look at the configuration, only after a change of name.
    std::map<std::int32_t, std::string> m_failedObjects;
    bool m_outputClosed = false;
    std::set<std::string> m_failingReads;
    TLeases m_leases;
    // Driver objects whose lease another host holds: said once each.
    std::set<std::int32_t> m_refusedObjects;
    // The copy the host started from, until the server answered.
    std::shared_ptr<const TConfigurationCopy> m_away;
    std::string m_copyPath;
    bool m_copyStale = true; // the running lines changed since the copy was written
};

void THostRun::Start() {
    m_core = MakeCore(m_store);
    const auto types = FindDriverTypes([&](const std::string& text) { Warn(text); });
    if (types.empty())
        Warn("no driver is registered in the driver category " +
             GuidToString(CATID_KorvathDriversInfo) +
             "; register a driver library with 'korvath-host register LIB'");
    m_drivers.reserve(types.size());
    for (const TDriverType& type : types)
        Load(type);
    if (m_away)
        Say("    journal rows wait for the server; driver objects assigned to no machine wait "
            "for it too (no lease can be taken without it)");
    Say("  running as process " + std::to_string(::getpid()) + " on machine " +
        QuotedText(m_store->Machine()) + "; SIGINT or SIGTERM stops");
}

void THostRun::Load(const TDriverType& type) {
    TLoadedDriver& driver = m_drivers.emplace_back();
    driver.type = type;
    try {
        driver.driverClass = Create<IKCustomDeviceClass>(type.driverClassId);
        OleCheck(driver.driverClass->SetCore(m_core.Get()));
        driver.name = DriverName(driver.driverClass.Get());
    } catch (const std::exception& e) {
        Warn("the driver class " + GuidToString(type.driverClassId) + " of driver type " +
             std::to_string(type.typeCode) + " cannot be started: " + e.what());
        if (driver.driverClass)
            driver.driverClass->Shutdown();
        m_drivers.pop_back();
        return;
    }
    Say("  driver " + QuotedText(driver.name) + " version " + type.version + ", type " +
        std::to_string(type.typeCode));

    const std::vector<std::int32_t> objects =
        m_away ? m_away->DriversOfType(type.typeCode) : m_store->ObjectsOfType(type.typeCode);
    std::vector<std::int32_t> ours;
    for (std::int32_t id : objects) {
        // Without the server no lease keeps another host off: only what
        // is assigned to this machine, which no other machine's host runs.
        if (m_away) {
            const TObjectRow* row = m_away->Row(id);
            if (row && row->machine == m_store->Machine())
                ours.push_back(id);
        } else if (MayRun(id) && TakeLease(id)) {
            ours.push_back(id);
        }
    }
    for (std::int32_t id : ours)
        EnsureNetDriver(driver, id);
    for (std::int32_t id : ours)
        StartLeased(driver, id);
    if (objects.empty())
        Say("    no driver objects of type " + std::to_string(type.typeCode));
}

void THostRun::EnsureNetDriver(TLoadedDriver& driver, std::int32_t objectId) {
    const auto keys = m_store->NetKeys(objectId);
    if (std::find(driver.netKeys.begin(), driver.netKeys.end(), keys) != driver.netKeys.end())
        return;
    try {
        ComPtr<IUnknown> netDriver;
        OleCheck(
            driver.driverClass->CreateNetDriver(keys.first, keys.second, netDriver.GetAddressOf()));
        driver.netKeys.push_back(keys);
        Say("    network driver for keys (" + std::to_string(keys.first) + ", " +
            std::to_string(keys.second) + ")");
    } catch (const std::exception& e) {
        Warn("no network driver for keys (" + std::to_string(keys.first) + ", " +
             std::to_string(keys.second) + "): " + e.what());
    }
}

void THostRun::StartInstance(TLoadedDriver& driver, std::int32_t objectId) {
    const auto row = m_store->FindObject(objectId);
    const std::string name = row ? row->name : std::string();
    try {
        // Taken before the instance reads it: a change made meanwhile shows.
        const std::uint64_t digest = DigestOf(objectId);
        ComPtr<IUnknown> created;
        OleCheck(driver.driverClass->CreateInstance(objectId, 0, created.GetAddressOf()));
        auto instance = created.As<IKDriverInstance>();
        if (!instance)
            throw std::runtime_error("the driver class made an object that is not a driver "
                                     "instance");
        driver.instances.push_back({objectId, name, instance, Clock::now(), digest});
        m_failedObjects.erase(objectId);
        m_copyStale = true;
        OleCheck(instance->Restore());
        Say("    driver object " + ObjectLabel(*m_store, objectId) + " runs");
    } catch (const std::exception& e) {
        if (std::none_of(driver.instances.begin(), driver.instances.end(),
                         [&](const TRunningInstance& i) { return i.objectId == objectId; }))
            m_failedObjects[objectId] = name;
        Warn("driver object " + ObjectLabel(*m_store, objectId) + ": " + e.what());
    }
}

void THostRun::StopInstance(const TRunningInstance& instance) {
    try {
        OleCheck(instance.instance->Wait());
        OleCheck(instance.instance->Finalize());
    } catch (const std::exception& e) {
        Warn("stopping driver object [" + std::to_string(instance.objectId) +
             "] failed: " + e.what());
    }
}

void THostRun::FollowConfiguration() {
    try {
        FollowDrivers();
        ReadWorked("the driver objects");
    } catch (const std::exception& e) {
        ReadFailed("the driver objects", e);
    }
}

void THostRun::ReadConfigurationAgain() {
    Say("  SIGHUP: reading the configuration again");
    FollowConfiguration();
    for (TLoadedDriver& driver : m_drivers)
        for (TRunningInstance& instance : driver.instances)
            ReloadInstance(driver, instance);
}

void THostRun::FollowDrivers() {
    for (auto it = m_failedObjects.begin(); it != m_failedObjects.end();)
        it = m_store->Exists(it->first) ? std::next(it) : m_failedObjects.erase(it);
    for (TLoadedDriver& driver : m_drivers) {
        const std::vector<std::int32_t> objects = m_store->ObjectsOfType(driver.type.typeCode);
        const auto configured = [&](std::int32_t id) {
            return std::find(objects.begin(), objects.end(), id) != objects.end();
        };
        for (auto it = driver.instances.begin(); it != driver.instances.end();) {
            const bool present = configured(it->objectId);
            if (present && MayRun(it->objectId)) {
                ++it;
                continue;
            }
            StopInstance(*it);
            ReleaseLease(it->objectId);
            Say("    driver object [" + std::to_string(it->objectId) + "] " + QuotedText(it->name) +
                (present ? " was assigned to another machine" : " was deleted") +
                "; its line stopped");
            it = driver.instances.erase(it);
            m_copyStale = true;
        }
        for (TRunningInstance& instance : driver.instances) {
            const auto row = m_store->FindObject(instance.objectId);
            if (!row || row->name == instance.name)
                continue;
            // The name picks the settings file and the exchange log.
            Say("    driver object " + ObjectLabel(*m_store, instance.objectId) + " was renamed");
            instance.name = row->name;
            ReloadInstance(driver, instance);
        }
        for (std::int32_t id : objects) {
            const bool running =
                std::any_of(driver.instances.begin(), driver.instances.end(),
                            [&](const TRunningInstance& i) { return i.objectId == id; });
            if (running || !MayRun(id))
                continue;
            if (const auto failed = m_failedObjects.find(id); failed != m_failedObjects.end()) {
                const auto row = m_store->FindObject(id);
                if (!row || row->name == failed->second)
                    continue;
            }
            const bool refusedBefore = m_refusedObjects.count(id) != 0;
            if (!TakeLease(id))
                continue;
            if (!refusedBefore)
                Say("    driver object " + ObjectLabel(*m_store, id) + " was added");
            EnsureNetDriver(driver, id);
            StartLeased(driver, id);
        }
    }
}

bool THostRun::MayRun(std::int32_t objectId) {
    const auto row = m_store->FindObject(objectId);
    return row && (!row->machine || *row->machine == m_store->Machine());
}

bool THostRun::TakeLease(std::int32_t objectId) {
    bool taken = false;
    try {
        taken = m_leases.Take(objectId);
        ReadWorked("the leases");
    } catch (const std::exception& e) {
        ReadFailed("the leases", e);
        return false;
    }
    const bool refusedBefore = m_refusedObjects.count(objectId) != 0;
    if (taken) {
        if (refusedBefore) {
            m_refusedObjects.erase(objectId);
            Say("    driver object " + ObjectLabel(*m_store, objectId) +
                ": its lease is free again; this host takes it over");
        }
        return true;
    }
    if (!refusedBefore) {
        m_refusedObjects.insert(objectId);
        std::string holder = "another host";
        try {
            if (const auto lease = m_leases.Holder(objectId))
                holder = "the host of machine " + QuotedText(lease->machine) + " (process " +
                         std::to_string(lease->pid) + ")";
        } catch (const std::exception&) {
            // The refusal stands without the holder's name.
        }
        Say("    driver object " + ObjectLabel(*m_store, objectId) + " is run by " + holder +
            "; this host takes it over if that host stops");
    }
    return false;
}

void THostRun::ReleaseLease(std::int32_t objectId) {
    try {
        m_leases.Release(objectId);
    } catch (const std::exception& e) {
        Warn("cannot release the lease of driver object " + ObjectLabel(*m_store, objectId) +
             " (it lapses by itself): " + e.what());
    }
}

void THostRun::StartLeased(TLoadedDriver& driver, std::int32_t objectId) {
    StartInstance(driver, objectId);
    const bool running =
        std::any_of(driver.instances.begin(), driver.instances.end(),
                    [&](const TRunningInstance& i) { return i.objectId == objectId; });
    if (!running)
        ReleaseLease(objectId);
}

void THostRun::RenewLeases() {
    std::vector<std::int32_t> held;
    try {
        held = m_leases.Renew();
        ReadWorked("the leases");
    } catch (const std::exception& e) {
        ReadFailed("the leases", e);
        return;
    }
    StopLinesWhere(
        [&](std::int32_t id) { return std::find(held.begin(), held.end(), id) == held.end(); },
        "another host took its lease over");
}

THostHealth THostRun::Health() {
    THostHealth health;
    health.pid = ::getpid();
    health.writtenAt =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (TLoadedDriver& driver : m_drivers)
        for (const TRunningInstance& instance : driver.instances)
            health.lines.push_back(ReportOnLine(instance.instance.Get(), instance.objectId,
                                                instance.name, instance.started));
    for (const auto& [id, name] : m_failedObjects) {
        TLineReport line;
        line.objectId = id;
        line.name = name;
        health.lines.push_back(line);
    }
    const TJournalHealth journal = m_store->JournalHealth();
    health.journal = TJournalReport{journal.failing, journal.waiting, journal.dropped,
                                    journal.reason, journal.waitingSince};
    const TJournalFigures figures = m_store->JournalFigures();
    health.journal->rows = figures.rows;
    health.journal->writeLatency = figures.writeLatency;
    health.journal->alarmLatency = figures.alarmLatency;
    return health;
}

void THostRun::PrintChanges(Clock::time_point deadline) {
    auto changes = m_changes.Take(deadline);
    if (changes.empty() || m_outputClosed)
        return;
    std::string text;
    for (const TStoreChange& change : changes)
        text += ChangeLine(*m_store, change) + '\n';
    Print(text);
}

void THostRun::Serve() {
    for (;;) {
        std::optional<TRequestRow> request;
        try {
            request = m_store->TakeRequest();
            ReadWorked("the requests");
        } catch (const std::exception& e) {
            ReadFailed("the requests", e);
            break;
        }
        if (!request)
            break;
        ServeRequest(*request);
    }
    try {
        ServeConfigSaves();
        ReadWorked("the saved-configuration notices");
    } catch (const std::exception& e) {
        ReadFailed("the saved-configuration notices", e);
    }
}

std::pair<TLoadedDriver*, TRunningInstance*> THostRun::InstanceFor(std::int32_t objectId) {
    std::optional<std::int32_t> current = objectId;
    // The bound only guards against a hand-edited file with a cycle.
    for (int depth = 0; current && depth < 10000; ++depth) {
        for (TLoadedDriver& driver : m_drivers)
            for (TRunningInstance& instance : driver.instances)
                if (instance.objectId == *current)
                    return {&driver, &instance};
        const auto row = m_store->FindObject(*current);
        if (!row)
            break;
        current = row->parentId;
    }
    return {nullptr, nullptr};
}

void THostRun::ServeRequest(const TRequestRow& request) {
    const std::int32_t objectId = request.objectId.value_or(0);
    const std::int32_t command = request.parameter.value_or(0);
    std::string what = "operator " + request.command + " " + ObjectLabel(*m_store, objectId) +
                       " (command " + std::to_string(command) + ")";
    auto fail = [&](const std::string& reason) {
        m_store->FailRequest(request.id, reason);
        Say("  " + what + ": failed: " + reason);
    };
    try {
        if (request.command == "diag")
            return ServeDiagnostics(request);
        std::int32_t parameter = 0;
        if (request.command == "arm")
            parameter = 1;
        else if (request.command == "disarm")
            parameter = 2;
        else
            return fail("unknown request '" + request.command + "'");
        if (command != 6 && command != 13 && command != 27)
            return fail("unknown operator command " + std::to_string(command));
        const auto [driver, instance] = InstanceFor(objectId);
        if (!instance)
            return fail("object " + std::to_string(objectId) + " is served by no running driver");
        std::int16_t result = 0;
        OleCheck(
            instance->instance->ExecuteCommand(objectId, command, parameter, 0, 0, 0, &result));
        m_store->CompleteRequest(request.id, result);
        Say("  " + what + ": " + (result == -1 ? "accepted" : "refused"));
    } catch (const std::exception& e) {
        try {
            fail(e.what());
        } catch (const std::exception& again) {
            Warn(std::string("cannot answer a request: ") + again.what());
        }
    }
}

void THostRun::ServeDiagnostics(const TRequestRow& request) {
    std::string text;
    for (const TLoadedDriver& driver : m_drivers)
        for (const TRunningInstance& instance : driver.instances) {
            const auto row = m_store->FindObject(instance.objectId);
            text += LineDiagnosticsJson(instance.objectId, row ? row->name : std::string(),
                                        instance.instance.Get());
        }
    m_store->CompleteRequest(request.id, 0, text);
}

void THostRun::ReloadInstance(TLoadedDriver& driver, TRunningInstance& instance) {
    instance.started = Clock::now();
    m_copyStale = true;
    try {
        instance.digest = DigestOf(instance.objectId);
        OleCheck(driver.driverClass->Reload(instance.objectId));
        Say("    reloaded driver object " + ObjectLabel(*m_store, instance.objectId));
    } catch (const std::exception& e) {
        Warn("reloading driver object " + ObjectLabel(*m_store, instance.objectId) +
             " failed: " + e.what());
    }
}

void THostRun::ServeConfigSaves() {
    const auto saves = m_store->ConfigSavesAfter(m_lastConfigSave);
    std::set<std::int32_t> contexts;
    std::set<std::int32_t> named;
    for (const TConfigSaveRow& save : saves) {
        m_lastConfigSave = save.id;
        if (!save.saved)
            continue;
        if (save.driverId)
            named.insert(*save.driverId);
        else
            contexts.insert(save.context);
    }
    using TTarget = std::pair<TLoadedDriver*, TRunningInstance*>;
    std::vector<TTarget> targets;
    auto add = [&](const TTarget& target) {
        if (std::find(targets.begin(), targets.end(), target) == targets.end())
            targets.push_back(target);
    };
    std::vector<TTarget> mine;
    for (TLoadedDriver& driver : m_drivers)
        for (TRunningInstance& instance : driver.instances)
            mine.emplace_back(&driver, &instance);
    // A notice that names its driver object reloads it where it runs; the
    // other hosts of the site leave their lines alone.
    for (std::int32_t driverId : named) {
        Say("  configuration of driver object " + ObjectLabel(*m_store, driverId) + " saved");
        for (const TTarget& target : mine)
            if (target.second->objectId == driverId)
                add(target);
    }
    // A driver's configurator gives only its context. The driver object
    // that alone carries it in the database is reloaded, by the host that
    // runs it. Several may carry it (every object carries 0 until one is
    // given), or none: of those this host runs that the save may have
    // touched, only the ones whose configuration changed are reloaded,
    // since a reload journals a line's ongoing alarms again and pauses its
    // polling; when none of them changed in the database (the save changed
    // something outside it) and no other host runs one of them, all of
    // them. Each is reloaded once however many notices came.
    for (std::int32_t context : contexts) {
        Say("  configuration saved (context " + std::to_string(context) + ")");
        std::vector<std::int32_t> carrierIds;
        for (std::int32_t id : m_store->ObjectsOfType(types::kDriver))
            if (const auto row = m_store->FindObject(id); row && row->contextKey == context)
                carrierIds.push_back(id);
        const auto carries = [&](const TTarget& target) {
            return std::find(carrierIds.begin(), carrierIds.end(), target.second->objectId) !=
                   carrierIds.end();
        };
        std::vector<TTarget> carriers;
        for (const TTarget& target : mine)
            if (carries(target))
                carriers.push_back(target);
        if (carrierIds.size() == 1) {
            for (const TTarget& target : carriers)
                add(target);
            continue;
        }
        const std::vector<TTarget>& candidates = carrierIds.empty() ? mine : carriers;
        std::vector<TTarget> changed;
        for (const TTarget& target : candidates)
            if (DigestOf(target.second->objectId) != target.second->digest)
                changed.push_back(target);
        const bool allCarriersMine = carriers.size() == carrierIds.size();
        if (changed.empty() && !allCarriersMine)
            continue;
        for (const TTarget& target : changed.empty() ? candidates : changed)
            add(target);
    }
    for (const auto& [driver, instance] : targets)
        ReloadInstance(*driver, *instance);
}

void THostRun::StopLinesWhere(const std::function<bool(std::int32_t)>& picked,
                              const std::string& why) {
    for (TLoadedDriver& driver : m_drivers)
        for (auto it = driver.instances.begin(); it != driver.instances.end();) {
            if (!picked(it->objectId)) {
                ++it;
                continue;
            }
            StopInstance(*it);
            Say("    driver object [" + std::to_string(it->objectId) + "] " + QuotedText(it->name) +
                ": " + why + "; its line stopped");
            it = driver.instances.erase(it);
            m_copyStale = true;
        }
}

void THostRun::StartFromCopy(std::shared_ptr<const TConfigurationCopy> copy) {
    m_away = std::move(copy);
    Say("  started from the local copy of the configuration of " +
        FormatLocalDateTime(m_away->Content().writtenAt) +
        ": the database server cannot be reached; runs the driver objects assigned to machine " +
        QuotedText(m_store->Machine()) + " and waits for the server");
    Start();
}

bool THostRun::ComeBack() {
    std::vector<std::int32_t> refused;
    try {
        m_store->Database().Verify(TDatabase::OpenMode::Existing);
        // The rows made meanwhile first, in order, before anything of this
        // run reaches the database.
        if (!m_store->FlushJournal())
            return false;
        const TLockResult role = m_store->ClaimRunningHost();
        if (!role.ok)
            throw std::runtime_error(role.message);
        m_store->FailPendingRequests("the request was made before this host reached the server");
        SkipOlderConfigSaves();
        for (const TLoadedDriver& driver : m_drivers)
            for (const TRunningInstance& instance : driver.instances)
                if (!m_leases.Take(instance.objectId))
                    refused.push_back(instance.objectId);
    } catch (const TDatabaseError& e) {
        // Away again: the next turn tries it all again.
        if (e.CannotWriteNow())
            return false;
        throw;
    }
    Say("  the database server answers: the journal rows that waited are written; the host "
        "goes on from the database");
    m_away = nullptr;
    m_store->AnswerFromCopy(nullptr);
    StopLinesWhere(
        [&](std::int32_t id) { return std::find(refused.begin(), refused.end(), id) != refused.end(); },
        "another host runs it");
    for (TLoadedDriver& driver : m_drivers)
        for (TRunningInstance& instance : driver.instances)
            if (DigestOf(instance.objectId) != instance.digest) {
                Say("    driver object " + ObjectLabel(*m_store, instance.objectId) +
                    " was changed after the local copy was written");
                ReloadInstance(driver, instance);
            }
    FollowConfiguration();
    return true;
}

void THostRun::RefreshCopy() {
    if (m_copyPath.empty() || m_away || !m_copyStale)
        return;
    std::vector<std::int32_t> running;
    for (const TLoadedDriver& driver : m_drivers)
        for (const TRunningInstance& instance : driver.instances)
            running.push_back(instance.objectId);
    try {
        SaveConfigurationCopy(m_copyPath, m_store->ReadConfigurationCopy(running).Content());
        m_copyStale = false;
        ReadWorked("the configuration for its local copy");
    } catch (const std::exception& e) {
        // Tried again at the next turn; the copy written before stays.
        ReadFailed("the configuration for its local copy", e);
    }
}

void THostRun::Stop() {
    // First every line stops (Wait marks its objects lost), then the
    // instances let go of everything, then the driver classes.
    for (TLoadedDriver& driver : m_drivers)
        for (const TRunningInstance& instance : driver.instances) {
            try {
                OleCheck(instance.instance->Wait());
            } catch (const std::exception& e) {
                Warn("stopping driver object " + ObjectLabel(*m_store, instance.objectId) +
                     " failed: " + e.what());
            }
        }
    for (TLoadedDriver& driver : m_drivers)
        for (const TRunningInstance& instance : driver.instances) {
            try {
                OleCheck(instance.instance->Finalize());
            } catch (const std::exception& e) {
                Warn("finalizing driver object " + ObjectLabel(*m_store, instance.objectId) +
                     " failed: " + e.what());
            }
        }
    for (TLoadedDriver& driver : m_drivers) {
        driver.instances.clear();
        for (const auto& [key1, key2] : driver.netKeys)
            driver.driverClass->DestroyNetDriver(key1, key2);
        if (FAILED(driver.driverClass->Shutdown()))
            Warn("driver " + QuotedText(driver.name) + ": " + com::TakeErrorText());
    }
    m_drivers.clear();
    m_core = nullptr;
    try {
        m_leases.ReleaseAll();
    } catch (const std::exception&) {
        // They lapse by themselves.
    }
}

} // namespace

std::vector<TDriverType> FindDriverTypes(const std::function<void(const std::string&)>& warn) {
    auto categories = Create<ICatInformation>(CLSID_StdComponentCategoriesMgr);
    CATID category = CATID_KorvathDriversInfo;
    ComPtr<IEnumGUID> classes;
    OleCheck(categories->EnumClassesOfCategories(1, &category, CATEGORY_COUNT_ANY, nullptr,
                                                 classes.GetAddressOf()));
    std::vector<TDriverType> types;
    GUID clsid{};
    while (classes->Next(1, &clsid, nullptr) == S_OK) {
        try {
            TDriverType type;
            type.catalogueClassId = clsid;
            auto catalogue = Create<IKDriverInfo>(clsid);
            OleCheck(catalogue->GetTypeCode(&type.typeCode));
            OleCheck(catalogue->GetDriverClassId(&type.driverClassId));
            BString version;
            OleCheck(catalogue->GetVersion(version.Out()));
            type.version = version.utf8();
            const auto same = std::find_if(types.begin(), types.end(), [&](const TDriverType& t) {
                return t.typeCode == type.typeCode;
            });
            if (same != types.end()) {
                warn("the catalogue class " + GuidToString(clsid) + " names type " +
                     std::to_string(type.typeCode) + ", which " +
                     GuidToString(same->catalogueClassId) + " serves already; it is left out");
                continue;
            }
            types.push_back(type);
        } catch (const std::exception& e) {
            warn("the catalogue class " + GuidToString(clsid) + " cannot be used: " + e.what());
        }
    }
    return types;
}

std::int32_t ResolveObject(TPlatformStore& store, const std::string& text) {
    const bool digits =
        !text.empty() && text.size() <= 10 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        const long long id = std::stoll(text);
        if (id <= std::numeric_limits<std::int32_t>::max() &&
            store.Exists(static_cast<std::int32_t>(id)))
            return static_cast<std::int32_t>(id);
    }
    const auto named = store.ObjectsNamed(text);
    if (named.size() == 1)
        return named.front();
    if (named.empty())
        throw TInvalidRequest("there is no object with the id or name " + QuotedText(text));
    std::string ids;
    for (std::int32_t id : named)
        ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    throw TInvalidRequest(std::to_string(named.size()) + " objects are named " + QuotedText(text) +
                          " (ids " + ids + "); give the id");
}

std::string ChangeLine(TPlatformStore& store, const TStoreChange& change) {
    std::string line = FormatLocalDateTime(change.time) + "  ";
    if (change.kind == TStoreChange::Kind::Event && change.objectName)
        line += "[" + std::to_string(change.objectId) + "] " + QuotedText(*change.objectName);
    else
        line += ObjectLabel(store, change.objectId);
    switch (change.kind) {
    case TStoreChange::Kind::State:
        line += "  state " + std::to_string(change.code) + " (" + StateName(change.code) + ")";
        break;
    case TStoreChange::Kind::Link:
        line += "  link " + std::to_string(change.code) + " (" + LinkStateName(change.code) + ")";
        break;
    case TStoreChange::Kind::Event:
        line += "  event " + std::to_string(change.code) + " (" + EventName(change.code) + ")";
        if (change.value)
            line += "  value " + QuotedText(*change.value);
        break;
    }
    return line;
}

namespace {

// Writes the host's report for status and tells systemd the summary and
// whether to feed the watchdog. A report that cannot be written is warned
// about once; the lines run on.
class THealthPublisher {
public:
    THealthPublisher(std::string path, TPlatformStore& store, std::ostream& err)
        : m_path(std::move(path)), m_store(store), m_err(err) {}

    // Answers the summary line.
    std::string Publish(const THostHealth& health, TServiceNotifier& notifier) {
        // The database's copy, for status on every machine; the local file
        // is kept too, since a database that cannot take writes must not
        // silence the report.
        try {
            THostRegistry(m_store.Database())
                .Report(m_store.Machine(), m_store.Instance(), HealthToJson(health));
            m_rowWarned = false;
        } catch (const std::exception& e) {
            if (!m_rowWarned)
                m_err << "korvath-host: warning: cannot store the report in the database: "
                      << e.what() << std::endl;
            m_rowWarned = true;
        }
        if (!m_path.empty()) {
            try {
                WriteHealthFile(m_path, health);
                m_warned = false;
            } catch (const std::exception& e) {
                if (!m_warned)
                    m_err << "korvath-host: warning: " << e.what() << std::endl;
                m_warned = true;
                // An old report would go on saying how things were.
                std::remove(m_path.c_str());
            }
        }
        TStatusInput input;
        input.host = TRunningHost{health.pid, 0.0, m_store.Machine()};
        input.health = health;
        input.now = health.writtenAt;
        const TStatusVerdict verdict = JudgeStatus(input);
        const std::string summary = std::string(StatusName(verdict.code)) + ": " + verdict.summary;
        if (summary != m_lastSummary)
            notifier.Status(summary);
        m_lastSummary = summary;
        notifier.LookAfterWatchdog(health.lines);
        return summary;
    }

    // A stopped host leaves no report that could be taken for a live one.
    void Withdraw() {
        if (!m_path.empty())
            std::remove(m_path.c_str());
    }

private:
    std::string m_path;
    TPlatformStore& m_store;
    std::ostream& m_err;
    std::string m_lastSummary;
    bool m_warned = false;
    bool m_rowWarned = false;
};

} // namespace

// Rows waiting for a lock another process holds, or for disk space, get a
// while to be written before the host gives them up: a long import or a
// short-lived full disk at a restart is no reason to lose an alarm.
constexpr std::chrono::seconds kStopFlushGrace{30};

// How long the running host's writes wait for another process's write lock
// before the journal keeps them: well under a second, the time the analysis
// may lag behind the line.
constexpr std::chrono::milliseconds kHostWriteWait{500};

static void FlushBeforeStopping(TPlatformStore& store, std::ostream& err) {
    if (store.FlushJournal())
        return;
    err << "korvath-host: stopping: " << store.JournalHealth().waiting
        << " journal rows wait to be written; trying for up to " << kStopFlushGrace.count() << " s"
        << std::endl;
    const auto giveUp = Clock::now() + kStopFlushGrace;
    while (Clock::now() < giveUp && !store.FlushJournal())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

int RunHost(const std::shared_ptr<TPlatformStore>& store, const THostRunOptions& options,
            const std::atomic<bool>& stop, std::ostream& out, std::ostream& err) {
    // The file first, before anything is written: through a second name of
    // the file, writes would go to a -wal file of their own.
    std::optional<TDatabaseFileLock> fileLock;
    if (store->Database().IsFile()) {
        fileLock.emplace(store->Database().Path());
        if (!fileLock->Held()) {
            err << "korvath-host: " << fileLock->Reason() << std::endl;
            return 1;
        }
    }
    // Rows an earlier host could not write go before anything this one
    // journals.
    if (!options.journalSpool.empty() && !store->Database().IsMemory()) {
        const TSpoolRecovery recovery = store->UseJournalSpool(options.journalSpool);
        if (!recovery.problem.empty())
            err << "korvath-host: " << recovery.problem << std::endl;
        if (recovery.restored != 0)
            err << "korvath-host: " << recovery.restored
                << " journal rows the previous host could not write are written first" << std::endl;
        // Rows that wait are spooled, so they need not wait for the lock in
        // the analysis: while a write waits for another process's lock, the
        // lines' replies wait unanalysed in memory, where a host killed
        // meanwhile loses them.
        store->Database().SetWriteWait(kHostWriteWait);
    }
    // From the local copy, the role is claimed once the server answers.
    const bool fromCopy = options.startCopy != nullptr;
    const auto claimed = fromCopy
                             ? std::optional<TLockResult>(TLockResult{true, 0, {}})
                             : RetryWhileTheDatabaseCannotWrite(
                                   "starting",
                                   [&] {
                                       TLockResult result = store->ClaimRunningHost();
                                       // Requests still pending were left by senders that have
                                       // given up.
                                       if (result.ok)
                                           store->FailPendingRequests(
                                               "the request was made before this host started");
                                       return result;
                                   },
                                   stop, err);
    if (!claimed)
        return 0;
    const TLockResult role = *claimed;
    if (!role.ok) {
        err << "korvath-host: " << role.message << std::endl;
        return 1;
    }

    THostRun host(store, out, err);
    // Listening before the first read: nothing committed after it is missed.
    std::optional<THostNoticeWatcher> notices;
    try {
        notices.emplace(store->Database().OpenNoticeListener(), [&host] { host.Wake(); });
    } catch (const std::exception& e) {
        err << "korvath-host: warning: " << e.what() << "; the host polls instead" << std::endl;
        notices.emplace(nullptr, [] {});
    }
    if (!fromCopy)
        host.SkipOlderConfigSaves();
    host.KeepCopyIn(options.configurationCopy);
    host.Observe();
    TServiceNotifier notifier;
    THealthPublisher publisher(options.healthPath, *store, err);
    TJournalReporter journal;
    TWalkTestRecorder walkTests(*store, err);
    int exitCode = 0;
    try {
        if (fromCopy)
            host.StartFromCopy(options.startCopy);
        else
            host.Start();
        host.RefreshCopy();
        notifier.Ready(publisher.Publish(host.Health(), notifier));
        const auto start = Clock::now();
        // While the notices come, the reads they announce are only repeated
        // slowly, in case one was missed; else as often as the periods say.
        auto lastServe = start - options.servePeriod;
        auto lastFollow = start;
        auto nextRecord = start;
        auto nextReport = start + options.reportPeriod;
        bool wasListening = false;
        for (;;) {
            const auto now = Clock::now();
            if (stop || (options.runFor && now >= start + *options.runFor))
                break;
            if (host.Away()) {
                // Nothing but the lines until the server answers: no
                // requests, notices or leases can reach this host.
                if (now >= nextReport) {
                    host.ComeBack();
                    publisher.Publish(host.Health(), notifier);
                    nextReport = now + options.reportPeriod;
                }
                store->RetryJournal();
                if (journal.Report(store->JournalHealth(), now, err)) {
                    exitCode = 1;
                    break;
                }
                auto until = nextReport;
                if (options.runFor)
                    until = std::min(until, start + *options.runFor);
                host.PrintChanges(until);
                continue;
            }
            const bool listening = notices->Listening();
            const THostNotices heard = notices->Take();
            if (listening != wasListening)
                host.Say(listening ? "  hears the database's change notices"
                                   : "  no longer hears the database's change notices; it "
                                     "polls until it does again");
            wasListening = listening;
            const auto nextServe = heard.requests ? now
                                                  : lastServe + (listening ? options.safetyPeriod
                                                                           : options.servePeriod);
            const auto nextFollow =
                heard.driverObjects
                    ? now
                    : lastFollow + (listening && !host.WaitsForLeases() ? options.safetyPeriod
                                                                        : options.followPeriod);
            if (now >= nextServe) {
                host.Serve();
                lastServe = now;
            }
            if (now >= nextRecord) {
                walkTests.Record();
                nextRecord = now + options.servePeriod;
            }
            if (options.reload && options.reload->exchange(false)) {
                host.ReadConfigurationAgain();
                lastFollow = now;
            } else if (now >= nextFollow) {
                host.FollowConfiguration();
                lastFollow = now;
            }
            if (now >= nextReport) {
                host.RenewLeases();
                try {
                    store->FreeLocksOfEndedProcesses();
                } catch (const std::exception&) {
                    // Tried again next time; meanwhile those locks only
                    // look held to other machines.
                }
                publisher.Publish(host.Health(), notifier);
                nextReport = now + options.reportPeriod;
            }
            host.RefreshCopy();
            store->RetryJournal();
            if (journal.Report(store->JournalHealth(), now, err)) {
                exitCode = 1;
                break;
            }
            auto until = std::min(nextRecord, nextReport);
            if (options.runFor)
                until = std::min(until, start + *options.runFor);
            host.PrintChanges(until);
        }
        host.Say("  stopping");
        notices.reset();
    } catch (const std::exception& e) {
        err << "korvath-host: " << e.what() << std::endl;
        exitCode = 1;
    }
    notifier.Stopping();
    publisher.Withdraw();
    host.Stop();
    host.PrintChanges(Clock::now());
    host.StopObserving();
    FlushBeforeStopping(*store, err);
    walkTests.Record();
    journal.Report(store->JournalHealth(), Clock::now(), err);
    if (TJournalReporter::ReportLeftOver(store->JournalHealth(), err))
        exitCode = 1;
    try {
        store->FailPendingRequests("the host stopped");
    } catch (const std::exception&) {
        // The server is away: the next host fails them when it starts.
    }
    try {
        store->ReleaseRunningHost();
    } catch (const std::exception&) {
        // Taken over anyway once this process has ended.
    }
    if (exitCode == 0)
        host.Say("  stopped");
    return exitCode;
}

int SendOperatorCommand(TPlatformStore& store, std::int32_t objectId,
                        const TOperatorCommand& command, std::ostream& out, std::ostream& err) {
    if (!store.RunningHost()) {
        err << "korvath-host: no running host serves this database (start one with "
               "'korvath-host run')"
            << std::endl;
        return kOperatorNoHost;
    }
    // The request goes to the host that runs the object's driver object now;
    // to any host when none does (it answers that none serves the object).
    std::optional<std::string> machine;
    if (const auto driver = store.DriverObjectOf(objectId))
        if (const auto lease =
                TLeases(store.Database(), store.Machine(), store.Instance()).LiveHolder(*driver))
            machine = lease->machine;
    const std::int64_t id =
        store.QueueRequest(command.arm ? "arm" : "disarm", objectId, command.command, machine);
    const auto deadline = Clock::now() + command.timeout;
    // A request the host has taken is answered at once; the grace only
    // covers a host busy with something else when the time ran out.
    const auto graceDeadline = deadline + std::chrono::seconds(5);
    auto nextLivenessCheck = Clock::now() + std::chrono::milliseconds(500);
    for (;;) {
        const auto request = store.FindRequest(id);
        if (!request) {
            err << "korvath-host: the request was removed before it was answered" << std::endl;
            return kOperatorRefused;
        }
        if (request->status == "done") {
            const bool accepted = request->result == -1;
            out << (accepted ? "accepted" : "refused") << std::endl;
            return accepted ? kOperatorAccepted : kOperatorRefused;
        }
        if (request->status == "failed") {
            err << "korvath-host: " << request->message.value_or("the request failed") << std::endl;
            return kOperatorRefused;
        }
        const auto now = Clock::now();
        const bool pending = request->status == "pending";
        if (now >= nextLivenessCheck) {
            nextLivenessCheck = now + std::chrono::milliseconds(500);
            if (!store.RunningHost()) {
                if (pending && store.WithdrawRequest(id, "the running host stopped")) {
                    err << "korvath-host: the running host stopped before it took the request"
                        << std::endl;
                    return kOperatorNoHost;
                }
                if (!pending) {
                    err << "korvath-host: the running host stopped while it served the request"
                        << std::endl;
                    return kOperatorRefused;
                }
                continue; // answered meanwhile: read it
            }
        }
        if (pending && now >= deadline && store.WithdrawRequest(id, "the sender stopped waiting")) {
            err << "korvath-host: the running host did not take the request within "
                << command.timeout.count() / 1000.0 << " s" << std::endl;
            return kOperatorRefused;
        }
        if (!pending && now >= graceDeadline) {
            err << "korvath-host: the running host did not answer the request" << std::endl;
            return kOperatorRefused;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int ConfigureDriver(const std::shared_ptr<TPlatformStore>& store,
                    std::optional<std::int32_t> driverObject, std::ostream& out,
                    std::ostream& err) {
    const auto types = FindDriverTypes(
        [&](const std::string& text) { err << "korvath-host: warning: " << text << std::endl; });
    std::int32_t objectId = 0;
    const TDriverType* type = nullptr;
    if (driverObject) {
        const TObjectRow row = store->GetObject(*driverObject);
        for (const TDriverType& t : types)
            if (t.typeCode == row.type)
                type = &t;
        if (!type) {
            err << "korvath-host: object " << ObjectLabel(*store, row.id)
                << " is no driver object of a registered driver (its type " << row.type
                << " is no registered driver's type)" << std::endl;
            return 1;
        }
        objectId = row.id;
    } else {
        std::vector<std::pair<std::int32_t, const TDriverType*>> candidates;
        for (const TDriverType& t : types)
            for (std::int32_t id : store->ObjectsOfType(t.typeCode))
                candidates.emplace_back(id, &t);
        if (candidates.size() != 1) {
            err << "korvath-host: ";
            if (candidates.empty()) {
                err << "there is no driver object of a registered driver";
            } else {
                err << "there are " << candidates.size() << " driver objects (";
                for (std::size_t i = 0; i < candidates.size(); ++i)
                    err << (i ? ", " : "") << ObjectLabel(*store, candidates[i].first);
                err << "); name the one to configure";
            }
            err << std::endl;
            return 1;
        }
        objectId = candidates.front().first;
        type = candidates.front().second;
    }

    // The configurator is a window: without a display the driver could only
    // fail inside.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        err << "korvath-host: configure needs a display: neither DISPLAY nor WAYLAND_DISPLAY "
               "is set"
            << std::endl;
        return 1;
    }

    const TObjectRow row = store->GetObject(objectId);
    auto driverClass = Create<IKCustomDeviceClass>(type->driverClassId);
    std::int16_t result = 0;
    const auto keys = store->NetKeys(objectId);
    try {
        OleCheck(driverClass->SetCore(MakeCore(store).Get()));
        // The configurator hands the context back with its saved notice: it
        // tells a running host which driver object to reload.
        OleCheck(driverClass->SetConfigContext(row.contextKey));
        ComPtr<IUnknown> netDriver;
        OleCheck(driverClass->CreateNetDriver(keys.first, keys.second, netDriver.GetAddressOf()));
        OleCheck(driverClass->ExecuteCommand(objectId, 0, 0, 0, 0, 0, &result));
    } catch (...) {
        driverClass->DestroyNetDriver(keys.first, keys.second);
        driverClass->Shutdown();
        throw;
    }
    driverClass->DestroyNetDriver(keys.first, keys.second);
    driverClass->Shutdown();
    if (result == -1) {
        out << "The configurator of driver object " << ObjectLabel(*store, objectId)
            << " was closed" << std::endl;
        return 0;
    }
    err << "korvath-host: the driver showed no configurator for driver object "
        << ObjectLabel(*store, objectId)
        << " (it was refused, or failed: see the driver's message and its log)" << std::endl;
    return 1;
}

} // namespace platform
