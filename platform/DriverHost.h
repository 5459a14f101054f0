// What the platform does with driver libraries, for korvath-host's run,
// arm / disarm and configure commands:
// - finding the drivers: the catalogue classes registered in the driver
//   category, each asked for its type code and driver class;
// - running them (THostRun): per driver type one driver class with the
//   platform core, one network driver per distinct key pair of its driver
//   objects, one instance per driver object, restored; states and events
//   printed as they happen; operator requests and saved-configuration
//   notices left in the database by other korvath-host processes served
//   every 100 ms; driver objects added, deleted or renamed by anyone
//   started, stopped or reloaded within a second or so (on a PostgreSQL
//   server, whose notices the host hears, both at once on the notice and
//   otherwise only every few seconds); every second a
//   report on the lines written for status (HostHealth.h) and, under
//   systemd, readiness, a status line and the watchdog (ServiceNotifier.h);
//   everything stopped, finalised and shut down at the end;
// - the other side of the requests (SendOperatorCommand): queue one for the
//   running host and wait for its answer;
// - opening a driver's configurator (ConfigureDriver): command 0 through the
//   driver's network driver, in this process.
//
// Threads: THostRun lives on the thread that calls Run, which must have
// joined the component runtime; every driver call is made from it. Lines'
// analysis threads change states and post events through the platform
// objects meanwhile; the store hands those changes to THostRun, which prints
// them on its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "com/ComPtr.h"
#include "host/korvath/Korvath.h"
#include "platform/store/ConfigurationCopy.h"
#include "platform/store/PlatformStore.h"

namespace platform {

// One driver found through the driver category.
struct TDriverType {
    CLSID catalogueClassId{};
    std::int32_t typeCode = 0;
    CLSID driverClassId{};
    std::string version;
};

// The catalogue classes of the driver category, each created and asked for
// its type code, driver class and version. A class that cannot be created or
// answered is left out, with the reason passed to warn. Raises when the
// category cannot be enumerated at all. The calling thread must have joined
// the component runtime.
std::vector<TDriverType> FindDriverTypes(const std::function<void(const std::string&)>& warn);

// The object a command line names: a number is an object id when such an
// object exists, anything else (or a number no object has as id) a name,
// which must belong to exactly one object. Raises TInvalidRequest naming what
// went wrong.
std::int32_t ResolveObject(TPlatformStore& store, const std::string& text);

// The configuration object a change is printed with: the object's name when
// it still exists.
std::string ChangeLine(TPlatformStore& store, const TStoreChange& change);

struct THostRunOptions {
    // Stop after this long; none: until stop is set.
    std::optional<std::chrono::milliseconds> runFor;
    // How often requests and configuration notices are looked for.
    std::chrono::milliseconds servePeriod{100};
    // How often the driver objects are compared with the running lines.
    std::chrono::milliseconds followPeriod{1000};
    // On a server whose change notices the host hears (HostNotices.h): how
    // often both are still read, in case a notice went missing. A lease
    // that lapses sends no notice: a host waiting to take one over follows
    // the driver objects every followPeriod still.
    std::chrono::milliseconds safetyPeriod{10000};
    // How often the report for status is written (to healthPath, when set)
    // and the systemd watchdog considered.
    std::chrono::milliseconds reportPeriod{1000};
    std::string healthPath;
    // Where journal rows that wait for the database are kept as well, so
    // that a stop or a crash meanwhile loses none (SpoolPathFor); empty:
    // in memory only.
    std::string journalSpool;
    // Where the host keeps its local copy of the configuration of the
    // driver objects it runs (ConfigurationCopy.h), beside the spool; empty:
    // none.
    std::string configurationCopy;
    // Set when the server could not be reached at the start: the host loads
    // the driver objects of its own machine from this copy (which the store
    // answers from) and polls, and goes on from the database once the
    // server answers (OpenHostStore).
    std::shared_ptr<const TConfigurationCopy> startCopy;
    // Set (from a SIGHUP handler) to have the configuration read again: the
    // driver objects are followed and every running one is reloaded. The
    // host clears it when it has done so. Null: never.
    std::atomic<bool>* reload = nullptr;
};

// The store a host runs on. A server that cannot be reached is waited for,
// unless the configuration copy at copyPath holds driver objects assigned
// to the machine: then the store is one over the server not yet reached,
// answering from the copy, which startCopy holds. Warnings and what it
// waits for go to err; none when stop was set while it waited.
struct THostStore {
    std::shared_ptr<TPlatformStore> store;
    std::shared_ptr<const TConfigurationCopy> startCopy;
};
std::optional<THostStore> OpenHostStore(const std::string& databasePath, const std::string& machine,
                                        const std::string& copyPath, const std::atomic<bool>& stop,
                                        std::ostream& err);

// Runs the drivers until stop is set (from a signal handler) or the time is
// up. out gets what happens, err warnings. Answers the exit code: 0 after a
// clean stop, 1 when the host could not start (another host serves the
// database, the category cannot be read).
int RunHost(const std::shared_ptr<TPlatformStore>& store, const THostRunOptions& options,
            const std::atomic<bool>& stop, std::ostream& out, std::ostream& err);

// The operator commands arm and disarm for the running host.
struct TOperatorCommand {
    bool arm = true;          // parameter 1 (arm) or 2 (disarm)
    std::int32_t command = 6; // 6 or 13 (sent to the panel), 27 (acknowledged only)
    std::chrono::milliseconds timeout{10000};
};

// Exit codes of SendOperatorCommand.
inline constexpr int kOperatorAccepted = 0;
inline constexpr int kOperatorRefused = 1; // refused, or it failed (the reason on err)
inline constexpr int kOperatorNoHost = 2;  // no host runs (or it stopped before answering)

// Queues the command for the object on the running host and waits for the
// answer: prints "accepted" or "refused" on out.
int SendOperatorCommand(TPlatformStore& store, std::int32_t objectId,
                        const TOperatorCommand& command, std::ostream& out, std::ostream& err);

// Opens the configurator of a driver object (none: the only driver object
// there is) through its network driver: command 0, parameter 0. Answers the
// exit code: 0 when the configurator was shown, 1 otherwise (the reason on
// err). The calling thread must have joined the component runtime.
int ConfigureDriver(const std::shared_ptr<TPlatformStore>& store,
                    std::optional<std::int32_t> driverObject, std::ostream& out, std::ostream& err);

} // namespace platform
