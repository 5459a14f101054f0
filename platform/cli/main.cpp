// korvath-host: the Korvath-2 platform stand-in and its command line.
//
// Exit codes: 0 done, 1 the command failed (the reason on stderr), 2 the
// command line itself was wrong; arm and disarm also answer 1 when the
// driver refused and 2 when no host runs; status has codes of its own.
#include <CLI/CLI.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>

#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "platform/DriverHost.h"
#include "platform/ElfVersionInfo.h"
#include "platform/LineDiagnostics.h"
#include "platform/ObjectLists.h"
#include "platform/PlatformObjects.h"
#include "platform/PortMap.h"
#include "platform/cli/AssignCommand.h"
#include "platform/cli/HostOutput.h"
#include "platform/cli/HostStatus.h"
#include "platform/cli/ImportExport.h"
#include "platform/cli/RunDuration.h"
#include "platform/cli/WalkTestCommand.h"
#include "platform/cli/WebCommands.h"
#include "platform/store/Database.h"
#include "platform/store/MachineName.h"
#include "platform/store/PlatformStore.h"
#include "platform/store/SqlDialect.h"

namespace {

using namespace platform;

// Exit code 2 is also answered by port-map for a device path it refuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A failure worth a message and exit code 1.
class TCommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Set by the SIGINT and SIGTERM handler. It is read by the events follow loop, RunHost and serve,
// and only ever set to true.
std::atomic<bool> g_stop{false};
// Set by the SIGHUP handler and handed to RunHost as options.reload; no other command reads it.
std::atomic<bool> g_reload{false};

// A handler does nothing but store to an atomic flag; the work happens on the main thread.
void OnStopSignal(int) {
    g_stop = true;
}

void OnReloadSignal(int) {
    g_reload = true;
}

// The stop signals wait from the first line of main until the command is
// known: a supervisor's SIGTERM right after the start must stop a host the
// way every other stop does, not kill it before its handlers exist.
void HoldStopSignals(bool hold) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // A blocked signal stays pending. Unblocking delivers it at once, to the default action
    // (ending the process) when no handler has been installed yet.
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &signals, nullptr);
}

void InstallStopHandlers() {
    // sa_flags stays zero, so without SA_RESTART a blocking call interrupted by these signals
    // returns EINTR.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // As daemons do, a hang-up asks to read the configuration again; a
    // command other than run has nothing to re-read and goes on.
    struct sigaction reload {};
    reload.sa_handler = OnReloadSignal;
    sigemptyset(&reload.sa_mask);
    sigaction(SIGHUP, &reload, nullptr);
    // A reader that goes away (run | head) must not stop the host: its
    // writes fail instead and it goes on without printing.
    std::signal(SIGPIPE, SIG_IGN);
    // Unblocking comes last, so a signal held since the start reaches the new handler, not the
    // default action.
    HoldStopSignals(false);
}

// Commands that only read open the file read-only: they work on a file
// they may not write.
std::shared_ptr<TPlatformStore> OpenStore(const std::string& path, bool readOnly = false) {
    // Every command but init opens the database this way; only init uses CreateOrUpgrade.
    return std::make_shared<TPlatformStore>(TDatabase::Open(
        path, readOnly ? TDatabase::OpenMode::ReadOnly : TDatabase::OpenMode::Existing));
}

// A file SQLite finds damaged is no database to go on with.
void RequireSound(TDatabase& db) {
    // A check that throws counts as a finding. With three findings, the message shows the first
    // and "(and 2 more findings)".
    std::vector<std::string> findings;
    try {
        findings = db.QuickCheck();
    } catch (const TDatabaseError& e) {
        findings.push_back(e.what());
    }
    if (!findings.empty())
        throw TCommandError("The database '" + db.Path() + "' is damaged: " + findings.front() +
                            (findings.size() > 1 ? " (and " + std::to_string(findings.size() - 1) +
                                                       " more findings)"
                                                 : ""));
}

std::string ReadInput(const std::string& path) {
    std::ostringstream text;
    // "-" reads the whole of standard input to its end.
    if (path == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    std::error_code error;
    // The error_code overload makes a failed stat count as no directory, leaving the failure to
    // the open below. A directory is refused by name because an ifstream can open one and fail
    // only later, when reading.
    if (std::filesystem::is_directory(path, error))
        throw TCommandError("Cannot read '" + path + "': it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw TCommandError("Cannot read '" + path + "': " + std::strerror(errno));
    text << in.rdbuf();
    // Only a read error counts; an empty file gives empty text, not an error.
    if (in.bad())
        throw TCommandError("Cannot read '" + path + "'");
    return text.str();
}

void WriteOutput(const std::string& path, const std::string& text) {
    // An empty path also means standard output, so tree can pass {} to get the same write check.
    if (path.empty() || path == "-") {
        std::cout << text << std::flush;
        if (!std::cout)
            throw TCommandError("Cannot write to standard output");
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing first makes the final flush part of the check below.
    out.close();
    if (!out)
        throw TCommandError("Cannot write '" + path + "': " + std::strerror(errno));
}

// A path the loader will take as a file, not a name to search for.
std::string LibraryPath(const std::string& library) {
    std::error_code error;
    // A bare name that exists in the current directory becomes absolute: "libdrv.so" becomes
    // "/work/libdrv.so" when run in /work. A name with a slash stays as given, and a bare name
    // that is not there is left to the loader's own search.
    if (library.find('/') == std::string::npos && std::filesystem::exists(library, error))
        return std::filesystem::absolute(library, error).string();
    return library;
}

void RegisterLibrary(const std::string& library, bool doRegister) {
    const std::string path = LibraryPath(library);
    const HRESULT hr = com::RegisterServerLibrary(path, doRegister);
    if (SUCCEEDED(hr)) {
        std::cout << (doRegister ? "Registered " : "Unregistered ") << path << '\n';
        return;
    }
    // The error text is taken right after the failure, before any other runtime call can replace
    // it.
    std::string reason = com::TakeErrorText();
    // The library loaded but lacks the entry point the call needs.
    if (hr == CO_E_ERRORINDLL)
        throw TCommandError("'" + library + "' is not a component library: it has no " +
                            (doRegister ? "DllRegisterServer" : "DllUnregisterServer") +
                            " entry point");
    if (hr == CO_E_DLLNOTFOUND)
        throw TCommandError("Cannot load '" + library + "'" +
                            (reason.empty() ? "" : ": " + reason));
    // With no text from the runtime, the status code's own text is the reason.
    if (reason.empty())
        reason = com::StatusText(hr);
    throw TCommandError(std::string(doRegister ? "Registration" : "Unregistration") + " of '" +
                        library + "' failed: " + reason);
}

void PrintPortMap(TRegistryPortMap& portMap, std::optional<std::int32_t> port) {
    if (port) {
        // A port with no mapping is shown with the "/dev/ttyS" name one below its number, marked
        // as the default: port 1 prints "/dev/ttyS0 (default)".
        const auto device = portMap.Device(*port);
        std::cout << *port << ' '
                  << (device ? *device : "/dev/ttyS" + std::to_string(*port - 1) + " (default)")
                  << '\n';
        return;
    }
    for (const auto& [number, device] : portMap.All())
        std::cout << number << ' ' << device << '\n';
}

void ShowEvents(const std::string& dbPath, bool json, bool follow, std::int64_t since) {
    // Events is not run or serve, so main unblocked the signals with their default actions. Follow
    // installs the handlers, so Ctrl-C only sets g_stop and the loop ends through return.
    if (follow)
        InstallStopHandlers();
    // last holds the highest id printed; the next query asks only for rows above it.
    std::int64_t last = since;
    for (;;) {
        // Opened anew each round: a file no one used was read as it stood,
        // and a host may have started on it since.
        auto store = OpenStore(dbPath, true);
        // In batches, so that a long journal is never held in memory whole.
        for (;;) {
            // Rows come in batches of 1000, following last. 2500 new rows arrive as 1000, 1000 and
            // 500; the short batch means the journal has been read to its end.
            const auto rows = store->Events(last, 1000);
            for (const TEventRow& row : rows) {
                std::cout << (json ? EventJsonLine(row) : EventTextLine(row)) << '\n';
                last = row.id;
            }
            if (rows.size() < 1000)
                break;
        }
        std::cout.flush();
        // A reader that went away makes the write fail here, because SIGPIPE is ignored once
        // handlers are installed. The loop then ends with exit 1 instead of running on.
        if (!std::cout)
            throw TCommandError("Cannot write to standard output");
        if (!follow)
            return;
        // Five sleeps of 50 ms wait 250 ms between rounds, yet a stop is seen within about 50 ms.
        for (int i = 0; i < 5 && !g_stop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (g_stop)
            return;
    }
}

// The calling thread's membership in the component runtime, for the
// commands that create driver objects.
class TComponentThread {
public:
    // Joins the multithreaded apartment for the life of the object; run and configure create it on
    // the main thread before using driver objects.
    TComponentThread() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(hr))
            throw TCommandError("Cannot join the component runtime: " + com::StatusText(hr));
    }
    // A constructor that throws never reaches the destructor, so CoUninitialize pairs only with a
    // successful CoInitializeEx.
    ~TComponentThread() { CoUninitialize(); }
    TComponentThread(const TComponentThread&) = delete;
    TComponentThread& operator=(const TComponentThread&) = delete;
};

// The section is read from the file without loading the library. An ELF error becomes a command
// error, so it exits 1 with its text.
void ShowVersionInfo(const std::string& library) {
    std::optional<std::string> section;
    try {
        section = ReadElfSection(library, kVersionSection);
    } catch (const TElfError& e) {
        throw TCommandError(e.what());
    }
    // A missing section and a section with no version lines fail the same way.
    const auto lines = section ? VersionLines(*section) : std::vector<std::string>();
    if (lines.empty())
        throw TCommandError("'" + library + "' has no version data (no " +
                            std::string(kVersionSection) + " section)");
    for (const std::string& line : lines)
        std::cout << line << '\n';
}

// A CLI11 check of a number of seconds by one of the RunDuration.h rules.
CLI::Validator SecondsCheck(std::chrono::milliseconds (*rule)(double)) {
    // An empty returned string means valid in CLI11; any other string is the error shown. Text
    // that is not wholly a number becomes NaN, so the rule refuses it with its own message. "5s"
    // fails on its trailing "s".
    return CLI::Validator(
        [rule](std::string& text) -> std::string {
            // The parsed value is only checked; CLI11 converts the text again when it stores the
            // option.
            double seconds = 0;
            try {
                std::size_t used = 0;
                seconds = std::stod(text, &used);
                if (used != text.size())
                    throw std::invalid_argument("trailing text");
            } catch (const std::exception&) {
                seconds = std::nan("");
            }
            try {
                rule(seconds);
                return {};
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
        },
        "SECONDS");
}

// An event id: a whole number from 0 up; text that reads as anything else
// ("1e20", a number past the ids there can be) is refused, not taken for a
// huge id that matches nothing.
CLI::Validator EventIdCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::int64_t value = 0;
            // from_chars takes no leading space or plus sign. "1e20" stops at "e" and fails the
            // end check. A number past the int64 range gives result_out_of_range.
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
                value < 0)
                return "an event id is a whole number from 0 to " +
                       std::to_string(std::numeric_limits<std::int64_t>::max());
            return {};
        },
        "ID");
}

const char* const kRunHelp =
    "Load every driver of the driver category {43816960-021A-4891-A497-04FDC415F85E}:\n"
    "per catalogue its driver class with the platform core, a network driver per\n"
    "distinct key pair of its driver objects and an instance per driver object,\n"
    "restored. Then print every state, link state and event as it happens:\n"
    "  TIME  [ID] \"NAME\"  state CODE (NAME)\n"
    "  TIME  [ID] \"NAME\"  link CODE (NAME)\n"
    "  TIME  [ID] \"NAME\"  event CODE (NAME)  value \"TEXT\"\n"
    "and serve, every 100 ms, the arm and disarm requests of other korvath-host\n"
    "processes and saved configurations (the driver objects whose context key is\n"
    "the saved context are reloaded; all of them when none has it). Every second the\n"
    "driver objects are compared with the running lines: added ones start, deleted\n"
    "ones stop, renamed ones are reloaded; the other lines go on. On a PostgreSQL\n"
    "server the host hears each change as it is committed and reads it at once;\n"
    "it reads only every --safety-poll seconds otherwise. One host per machine\n"
    "serves a database; it runs the driver objects assigned to its machine (--machine)\n"
    "and to none, each under a lease that another machine's host takes over when this\n"
    "one stops. SIGHUP reads the configuration again: driver objects are\n"
    "started and stopped as above and every running one is reloaded. SIGINT or\n"
    "SIGTERM (or the end of --for) stops every line, finalizes the instances, shuts\n"
    "the driver classes down and exits with 0.";

const char* const kOperatorHelp =
    "Ask the running host (korvath-host run on the same database) to pass the\n"
    "operator's command to the driver instance serving OBJECT (an id, or a name that\n"
    "only one object has), and print its answer: \"accepted\" (exit 0) or \"refused\"\n"
    "(exit 1). Exit 2 when no host runs. Commands: 6 and 13 send the change to the\n"
    "panel with its next arming map and post the acknowledging event (34 arm, 35\n"
    "disarm); 27 only posts the event. arm sends parameter 1, disarm parameter 2.\n"
    "The driver accepts an arm for a sensor or zone whose state the panel has\n"
    "reported and which is not fully armed, a disarm for one at least partly armed.";

const char* const kStatusHelp =
    "A summary line, then one line per driver object of the running host: its serial\n"
    "port, the panels answering, the last completed pass. Exit codes, as monitoring\n"
    "plug-ins use them: 0 OK (every line polls, every panel answers), 1 WARNING (some\n"
    "panel is offline), 2 CRITICAL (a line's port is down, a line does not poll, the\n"
    "journal cannot be written, or no host runs), 3 UNKNOWN (the host has not reported,\n"
    "its report is dated in the future, or the database cannot be read). The report is\n"
    "looked for in $RUNTIME_DIRECTORY, in /run/korvath and beside the database.";

const char* const kDescription =
    "korvath-host: the Korvath-2 platform stand-in. It keeps the platform's configuration\n"
    "objects, states, event journal and configuration locks in one SQLite database, loads\n"
    "drivers through the component runtime, and lets operators and scripts configure it.\n"
    "\n"
    "Exit codes: 0 done, 1 the command failed (reason on stderr), 2 bad command line;\n"
    "arm and disarm: 0 accepted, 1 refused or failed, 2 no running host; status: see\n"
    "'korvath-host status --help'.";

const char* const kImportHelp =
    "Add the drivers described in a JSON file ('-' reads standard input) to the\n"
    "database, as one transaction: on any error nothing is added. The format:\n"
    "  {\"drivers\": [{\"name\", \"number\", \"net_key1\", \"net_key2\", \"context_key\",\n"
    "    \"machine\" (the machine whose host runs it; see 'korvath-host assign --help'),\n"
    "    \"ports\": [{\"number\", \"name\", \"device\", \"BaudRate\", \"DataBits\", "
    "\"ParityBits\",\n"
    "               \"StopBits\", \"ReadInterval\", \"ReadTotalMultiplier\", "
    "\"ReadTotalConstant\"}],\n"
    "    \"panels_name\", \"panels\": [{\"number\", \"name\", \"zones_name\",\n"
    "      \"lines\": [{\"number\": 1 or 2, \"name\", \"sensors\": [{\"number\", \"name\", "
    "\"distance\"}]}],\n"
    "      \"zones\": [{\"number\", \"name\", \"armed\", \"members\": [{\"line\", "
    "\"sensor\"}]}]}],\n"
    "    \"perimeters_name\", \"perimeters\": [{\"number\", \"name\", \"armed\",\n"
    "      \"sensors\": [{\"panel\", \"line\", \"sensor\"}]}]}]}\n"
    "Numbers are required, everything else is optional. A port's device goes into the\n"
    "serial component's port map in the registry.";

} // namespace

int main(int argc, char** argv) {
    // Held first, before anything that could take time, so an early SIGTERM waits instead of
    // ending the process.
    HoldStopSignals(true);
    CLI::App app{kDescription, "korvath-host"};
    app.require_subcommand(1);
    // fallthrough lets the top-level options follow the subcommand, as in "run --db other.db".
    app.fallthrough();

    // A relative default, so it names a file in the current directory.
    std::string dbPath = "korvath.db";
    std::string home;
    std::string registryDir;
    app.add_option("--db", dbPath,
                   "The database: a file (SQLite), or a postgresql:// URI of a server "
                   "(its password from ~/.pgpass, PGPASSFILE or PGPASSWORD)")
        ->capture_default_str();
    app.add_option("--home", home,
                   "Directory of the host's files for drivers (sets KORVATH_HOME; default: "
#ifdef KORVATH_DEFAULT_HOME
                   KORVATH_DEFAULT_HOME
#else
                   "the program's own directory"
#endif
                   ")");
    app.add_option("--registry", registryDir,
                   "Directory of the registry hives machine.ini and user.ini "
                   "(sets KORVATH_REGISTRY_DIR)");

    auto* init = app.add_subcommand(
        "init", "Create the database file, or bring an older one up to the current schema");

    std::string importFile;
    auto* import = app.add_subcommand("import", "Add drivers from a JSON description");
    import->footer(kImportHelp);
    import->add_option("FILE", importFile, "The JSON file ('-': standard input)")->required();
    bool importReplace = false;
    import->add_flag("--replace", importReplace,
                     "Replace a driver of the same name (with its objects) instead of refusing");

    std::string exportFile;
    auto* exportCommand = app.add_subcommand(
        "export", "Write every driver in the import format (to standard output by default)");
    exportCommand->add_option("-o,--output", exportFile, "Write to this file instead");

    std::optional<std::int32_t> treeRoot;
    bool treeProperties = false;
    auto* tree = app.add_subcommand(
        "tree", "Show the object tree: ids, types, numbers, names and links by kind");
    tree->add_option("ID", treeRoot, "Show only the subtree of this object");
    tree->add_flag("-p,--properties", treeProperties, "Show properties too");

    std::string library;
    auto* reg =
        app.add_subcommand("register", "Load a component library and call its DllRegisterServer");
    reg->add_option("LIB", library, "Path of the library")->required();
    auto* unreg = app.add_subcommand("unregister",
                                     "Load a component library and call its DllUnregisterServer");
    unreg->add_option("LIB", library, "Path of the library")->required();

    std::optional<std::int32_t> port;
    std::string device;
    auto* portMap = app.add_subcommand(
        "port-map", "Map a serial port number to a device path for the serial component;\n"
                    "with N only, show that port's device; without arguments, list the map");
    // Only positive port numbers are accepted, which keeps the default name in PrintPortMap at
    // /dev/ttyS0 or above.
    portMap->add_option("N", port, "Port number")
        ->check(CLI::Range(1, std::numeric_limits<std::int32_t>::max()));
    portMap->add_option("PATH", device, "Device path, e.g. /dev/ttyUSB0 or /dev/serial/by-id/...");

    bool eventsJson = false;
    bool follow = false;
    std::int64_t since = 0;
    auto* events = app.add_subcommand("events", "Show the event journal");
    events->add_flag("--json", eventsJson, "One JSON object per line");
    events->add_flag("-f,--follow", follow, "Keep showing new events until interrupted");
    events->add_option("--since", since, "Show only events with an id above this one")
        ->check(EventIdCheck());

    std::optional<double> runFor;
    auto* run =
        app.add_subcommand("run", "Run the registered drivers on the database's configuration");
    run->footer(kRunHelp);
    // The rule only checks the text here; a time past a hundred years passes and is clamped by
    // RunDuration when the host starts.
    run->add_option("--for", runFor, "Stop after this many seconds (at most a hundred years)")
        ->check(SecondsCheck(RunDuration));
    double safetyPoll = 10;
    // The default of 10 seconds is checked by the same rule as the timeouts, so it must lie above
    // 0 and at most a day.
    run->add_option("--safety-poll", safetyPoll,
                    "On a PostgreSQL server, whose change notices wake the host at once: how "
                    "often, in seconds, requests and the configuration are read all the same")
        ->check(SecondsCheck(WaitDuration))
        ->capture_default_str();
    std::string machine;
    run->add_option("--machine", machine,
                    "The machine this host runs as: it runs the driver objects assigned to it "
                    "and to none (default: the host name, " +
                        DefaultMachineName() + ")")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                try {
                    CheckMachineName(text);
                    return {};
                } catch (const std::invalid_argument& e) {
                    return e.what();
                }
            },
            "NAME"));

    std::string operatorObject;
    // Command 6 unless --command gives 13 or 27.
    std::int32_t operatorCommand = 6;
    double operatorTimeout = 10;
    auto* arm = app.add_subcommand("arm", "Arm a sensor or zone through the running host");
    auto* disarm = app.add_subcommand("disarm", "Disarm a sensor or zone through the running host");
    for (auto* command : {arm, disarm}) {
        command->footer(kOperatorHelp);
        command->add_option("OBJECT", operatorObject, "Id or name of the sensor or zone")
            ->required();
        command->add_option("--command", operatorCommand, "Platform command number: 6, 13 or 27")
            ->check(CLI::IsMember({6, 13, 27}))
            ->capture_default_str();
        command
            ->add_option("--timeout", operatorTimeout,
                         "Seconds to wait for the host to take the request (at most a day)")
            ->check(SecondsCheck(WaitDuration))
            ->capture_default_str();
    }

    std::string configureDriver;
    auto* configure = app.add_subcommand(
        "configure", "Open a driver's configurator (command 0 through its network driver)");
    configure->add_option("DRIVER", configureDriver,
                          "Id or name of the driver object; may be left out when there is one");

    std::string panelDriver;
    std::string panelFile;
    auto* addPanel = app.add_subcommand(
        "add-panel", "Add a panel to a driver object and tell a running host the configuration "
                     "was saved");
    addPanel->footer("FILE holds one element of a driver's \"panels\" in the import format\n"
                     "(see 'korvath-host import --help'), e.g. {\"number\": 5}. The running\n"
                     "host reloads the driver object, so the panel is polled without a restart.");
    addPanel->add_option("DRIVER", panelDriver, "Id or name of the driver object")->required();
    addPanel->add_option("FILE", panelFile, "The JSON file ('-': standard input)")->required();

    std::string infoLibrary;
    auto* info = app.add_subcommand(
        "info", "Print a component library's version data (read from the file, not loaded)");
    info->add_option("LIB", infoLibrary, "Path of the library")->required();

    bool diagJson = false;
    double diagTimeout = 10;
    auto* diag = app.add_subcommand(
        "diag", "Show the serial lines' figures of the running host: per line passes, pass "
                "times, bytes and port losses; per panel replies, silences, rejected replies "
                "and round-trip times");
    diag->add_flag("--json", diagJson, "One JSON object per line");
    diag->add_option("--timeout", diagTimeout,
                     "Seconds to wait for the host's answer (at most a day)")
        ->check(SecondsCheck(WaitDuration))
        ->capture_default_str();

    bool statusJson = false;
    auto* status = app.add_subcommand(
        "status", "Tell how the running host's lines are doing, for people and monitoring");
    status->footer(kStatusHelp);
    status->add_flag("--json", statusJson, "One JSON object");

    bool statesJson = false;
    auto* states = app.add_subcommand("states", "Show the states objects show and lost links");
    states->add_flag("--json", statesJson, "One JSON object per line");

    // Each object adds its own subcommand to app in its constructor, so it must be built before
    // app.parse.
    TWalkTestCommand walkTest(app);
    TAssignCommand assign(app);
    TServeCommand serve(app);
    TUserCommand user(app);

    try {
        // Every subcommand object and bound variable must exist before parsing, because CLI11
        // writes the values into them.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help reaches here as a ParseError with the success code; app.exit prints the help and
        // answers 0.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(e); // --help
        std::string message = e.what();
        const auto extra = app.remaining();
        // No subcommand matched and text is left over, as with "korvath-host frob". The message
        // then names "frob" instead of CLI11's generic complaint.
        if (app.get_subcommands().empty() && !extra.empty())
            message = "unknown command '" + extra.front() + "'";
        std::cerr << "korvath-host: " << message << "\nRun 'korvath-host --help' for usage.\n";
        return kExitUsage;
    }
    // The host's handlers now; every other command as before (a held
    // signal acts as soon as it is let through).
    if (*run || serve.Chosen())
        InstallStopHandlers();
    else
        HoldStopSignals(false);

    // --home always wins. Otherwise the built-in default is set only when KORVATH_HOME is unset,
    // because overwrite is 0.
    if (!home.empty())
        ::setenv("KORVATH_HOME", home.c_str(), 1);
#ifdef KORVATH_DEFAULT_HOME
    else
        ::setenv("KORVATH_HOME", KORVATH_DEFAULT_HOME, 0);
#endif
    if (!registryDir.empty())
        ::setenv("KORVATH_REGISTRY_DIR", registryDir.c_str(), 1);

    try {
        // Registered before any command, so every branch below, including import and tree, can
        // create platform objects.
        platform::RegisterPlatformClasses();

        if (*init) {
            // Creation or upgrade is followed by a quick check, so init reports a damaged file as
            // a failure instead of as ready.
            auto db = TDatabase::Open(dbPath, TDatabase::OpenMode::CreateOrUpgrade);
            RequireSound(*db);
            std::cout << "Database '" << dbPath << "' is ready (schema version "
                      << db->SchemaVersion() << ")\n";
        } else if (*import) {
            // The file is read before the database is opened, so an unreadable file fails without
            // opening the database.
            const std::string text = ReadInput(importFile);
            auto store = OpenStore(dbPath);
            TRegistryPortMap registryMap;
            // The registry port map is passed in so that port devices are written into it, inside
            // the import's single transaction.
            const TImportSummary summary =
                ImportConfiguration(*store, text, &registryMap, importReplace);
            std::cout << "Imported " << summary.drivers << " driver(s), " << summary.objects
                      << " objects\n";
        } else if (*exportCommand) {
            // Read-only, so export works on a file the user may not write.
            auto store = OpenStore(dbPath, true);
            TRegistryPortMap registryMap;
            std::vector<std::string> warnings;
            const auto description = ExportConfiguration(*store, &registryMap, &warnings);
            // Warnings go to stderr, so standard output holds only the JSON when no file is given.
            for (const std::string& warning : warnings)
                std::cerr << "korvath-host: warning: " << warning << '\n';
            WriteOutput(
                exportFile,
                description.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                    "\n");
        } else if (*tree) {
            auto store = OpenStore(dbPath, true);
            // The tree is built in memory first, so a failed write to standard output surfaces
            // through WriteOutput's check.
            std::ostringstream out;
            PrintTree(*store, out, treeRoot, treeProperties);
            WriteOutput({}, out.str());
        } else if (*reg || *unreg) {
            // Both subcommands share library; reg->parsed() decides between registering and
            // unregistering.
            RegisterLibrary(library, reg->parsed());
        } else if (*portMap) {
            TRegistryPortMap registryMap;
            // Positionals fill in order, so a PATH means N was given too and *port holds a value.
            if (portMap->count("PATH") > 0) {
                try {
                    CheckDevicePath(device);
                } catch (const std::invalid_argument& e) {
                    std::cerr << "korvath-host: port-map: " << e.what() << '\n';
                    // A device path CheckDevicePath refuses is treated as a bad command line: exit
                    // 2, nothing written.
                    return kExitUsage;
                }
                registryMap.SetDevice(*port, device);
                std::cout << "Port " << *port << " -> " << device << '\n';
            } else {
                PrintPortMap(registryMap, port);
            }
        } else if (*events) {
            ShowEvents(dbPath, eventsJson, follow, since);
        } else if (*run) {
            InstallStopHandlers();
            // Without --machine the host runs as the default machine name, the one shown in
            // --machine's help.
            const std::string runAs = machine.empty() ? DefaultMachineName() : machine;
            // Hosts of several machines may share one database on one
            // computer: each keeps its report, spool and copy apart.
            const std::string suffix = runAs == DefaultMachineName() ? "" : "." + runAs;
            THostRunOptions options;
            // A database file is on this machine already: only a server's
            // configuration is copied.
            if (IsPostgresUri(dbPath))
                options.configurationCopy = ConfigurationCopyPathFor(dbPath) + suffix;
            const auto opened =
                OpenHostStore(dbPath, runAs, options.configurationCopy, g_stop, std::cerr);
            // When OpenHostStore yields nothing, run ends with exit 0 and no host started.
            if (!opened)
                return 0;
            const auto& store = opened->store;
            options.startCopy = opened->startCopy;
            // Joined only once the store is open, and held until RunHost returns, since the
            // component thread's destructor runs at the end of this branch.
            TComponentThread componentThread;
            if (runFor)
                options.runFor = RunDuration(*runFor);
            options.safetyPeriod = WaitDuration(safetyPoll);
            // The machine is set on the store only when given on the command line.
            if (!machine.empty())
                store->SetMachine(machine);
            options.healthPath = HealthPathFor(dbPath) + suffix;
            options.journalSpool = SpoolPathFor(dbPath) + suffix;
            options.reload = &g_reload;
            // RunHost's result is the process's exit code; g_stop and g_reload connect it to the
            // signal handlers.
            return RunHost(store, options, g_stop, std::cout, std::cerr);
        } else if (*arm || *disarm) {
            auto store = OpenStore(dbPath);
            TOperatorCommand command;
            // Both subcommands share operatorObject and the options; which one was parsed decides
            // arm or disarm.
            command.arm = arm->parsed();
            command.command = operatorCommand;
            command.timeout = WaitDuration(operatorTimeout);
            // The object is resolved by id or name before the request is sent, so an unknown name
            // fails with exit 1 before the host is asked.
            const std::int32_t objectId = ResolveObject(*store, operatorObject);
            // SendOperatorCommand answers arm's and disarm's own exit codes: 0 accepted, 1
            // refused, 2 no host.
            return SendOperatorCommand(*store, objectId, command, std::cout, std::cerr);
        } else if (*configure) {
            auto store = OpenStore(dbPath);
            TComponentThread componentThread;
            std::optional<std::int32_t> driver;
            // An empty DRIVER leaves the choice to ConfigureDriver.
            if (!configureDriver.empty())
                driver = ResolveObject(*store, configureDriver);
            return ConfigureDriver(store, driver, std::cout, std::cerr);
        } else if (*addPanel) {
            // The file is read before the database is opened, as for import.
            const std::string text = ReadInput(panelFile);
            auto store = OpenStore(dbPath);
            const std::int32_t driver = ResolveObject(*store, panelDriver);
            const TImportSummary summary = ImportPanel(*store, driver, text);
            std::cout << "Added a panel with " << summary.objects << " objects to driver object ["
                      << driver << "]; configuration saved\n";
        } else if (*status) {
            // Status opens the database itself from the path and answers the monitoring exit codes
            // directly.
            return ShowStatus(dbPath, statusJson, std::cout);
        } else if (*info) {
            ShowVersionInfo(infoLibrary);
        } else if (*diag) {
            auto store = OpenStore(dbPath);
            // The timeout was checked at parse time, so WaitDuration cannot throw here.
            return ShowLineDiagnostics(*store, diagJson, WaitDuration(diagTimeout), std::cout,
                                       std::cerr);
        } else if (*states) {
            // Read-only: states only lists rows.
            auto store = OpenStore(dbPath, true);
            for (const TStateRow& row : store->States())
                std::cout << (statesJson ? StateJsonLine(row) : StateTextLine(row)) << '\n';
        } else if (assign.Chosen()) {
            // Each of these commands gets a closure and opens the writable store inside its own
            // Run.
            return assign.Run([&] { return OpenStore(dbPath); }, std::cout, std::cerr);
        } else if (walkTest.Chosen()) {
            return walkTest.Run([&] { return OpenStore(dbPath); }, std::cout);
        } else if (serve.Chosen()) {
            return serve.Run(dbPath, g_stop, std::cout);
        } else if (user.Chosen()) {
            return user.Run([&] { return OpenStore(dbPath); }, std::cin, std::cout);
        }
    } catch (const std::exception& e) {
        // Every exception from a command, including import, store and component errors, ends here:
        // its text goes to stderr and the process exits 1.
        std::cerr << "korvath-host: " << e.what() << '\n';
        return kExitFailure;
    }
    // Commands that did not return their own code exit 0.
    return kExitOk;
}
