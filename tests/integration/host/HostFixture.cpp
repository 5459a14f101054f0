/*
 * Implements the host test fixture and the running-host wrapper declared with it. SetUp creates a
 * store under the scratch folder and points the registry, home and state variables into that
 * folder. It then runs init and registers the two libraries, so every later Host call, started
 * host and journal query works on that prepared database through m_db. TRunningHost wraps a
 * TRunningProcess and appends every line it reads to m_output, so WaitFor, Drain and Stop all feed
 * one transcript.
 */
#include "HostFixture.h"

#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/store/Database.h"
#include "platform/store/PlatformStore.h"

namespace hosttest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Extra arguments follow the subcommand: db "x" with {"--machine", "north"} gives {"--db", "x",
// "run", "--machine", "north"}.
std::vector<std::string> RunArguments(const std::string& db, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--db", db, "run"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

} // namespace

TRunningHost::TRunningHost(const std::vector<std::string>& args)
    : m_process(KORVATH_HOST_PATH, args) {}

bool TRunningHost::WaitFor(const std::function<bool(const std::string&)>& match,
                           std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string line;
    while (Clock::now() < deadline) {
        // Each read waits only for what is left before the deadline, so the whole wait stays
        // within the timeout however many lines arrive.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A failed read ends the wait at once rather than retrying until the deadline.
        if (!m_process.ReadLine(line, left))
            return false;
        // Every line read is kept, matched or not, so Output also shows what came before the
        // match.
        m_output += line + "\n";
        if (match(line))
            return true;
    }
    return false;
}

bool TRunningHost::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitFor(
        [&text](const std::string& line) { return line.find(text) != std::string::npos; }, timeout);
}

void TRunningHost::Drain(std::chrono::milliseconds quiet) {
    std::string line;
    // Ends at the first gap longer than `quiet` between lines, or at the end of the output.
    while (m_process.ReadLine(line, quiet))
        m_output += line + "\n";
}

int TRunningHost::Stop(int signal, std::chrono::milliseconds timeout) {
    const int code = m_process.Stop(signal, timeout);
    // Ended, the host's output is whole: reading it stops at its end.
    if (code != -1)
        Drain(1s);
    return code;
}

void HostFixture::SetUp() {
    ASSERT_TRUE(m_dir.isValid());
    m_store.emplace(Path("korvath.db"));
    // m_db must be set here, before the Host calls below, because each of them passes it as --db.
    m_db = m_store->Name();
    // setenv changes this process's environment, which the child processes inherit; TearDown
    // unsets the same three variables.
    setenv("KORVATH_REGISTRY_DIR", Path("registry").c_str(), 1);
    setenv("KORVATH_HOME", m_dir.path().toStdString().c_str(), 1);
    // A host of a database on a server keeps its spool and report here.
    setenv("XDG_STATE_HOME", Path("state").c_str(), 1);
    const TRunResult made = Host({"init"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    for (const char* library : {TREMLO_DRIVER_PATH, KCOMM_PATH}) {
        const TRunResult registered = Host({"register", library});
        ASSERT_EQ(registered.exitCode, 0) << registered.err;
    }
}

void HostFixture::TearDown() {
    unsetenv("KORVATH_REGISTRY_DIR");
    unsetenv("KORVATH_HOME");
    unsetenv("XDG_STATE_HOME");
}

std::string HostFixture::Path(const std::string& name) const {
    return m_dir.filePath(QString::fromStdString(name)).toStdString();
}

TRunResult HostFixture::Host(std::vector<std::string> args, const std::string& input) {
    std::vector<std::string> all = {"--db", m_db};
    all.insert(all.end(), args.begin(), args.end());
    return hosttest::Run(KORVATH_HOST_PATH, all, input);
}

std::unique_ptr<TRunningHost> HostFixture::StartHost(const std::vector<std::string>& args) {
    return std::make_unique<TRunningHost>(RunArguments(m_db, args));
}

std::int32_t HostFixture::IdOf(const std::string& name) {
    // Reads the database directly rather than through a host process.
    platform::TPlatformStore store(
        platform::TDatabase::Open(m_db, platform::TDatabase::OpenMode::Existing));
    const auto ids = store.ObjectsNamed(name);
    // No match and several matches both give 0.
    return ids.size() == 1 ? ids.front() : 0;
}

nlohmann::json HostFixture::WaitForEvent(std::int32_t objectId, int event,
                                         std::chrono::milliseconds timeout, std::int64_t after) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // Reruns `events --json` every 100 ms and scans its output from the start each time. The
        // first row in output order that matches and has an id above `after` is returned. Passing
        // LastEventId() as `after` ignores entries that already existed.
        std::istringstream lines(Host({"events", "--json"}).out);
        std::string line;
        while (std::getline(lines, line)) {
            auto row = nlohmann::json::parse(line);
            if (row["object"] == objectId && row["event"] == event && row["id"] > after)
                return row;
        }
        std::this_thread::sleep_for(100ms);
    }
    // Converts to a JSON null, which callers can test with is_null.
    return nullptr;
}

std::int64_t HostFixture::LastEventId() {
    std::int64_t last = 0;
    std::istringstream lines(Host({"events", "--json"}).out);
    std::string line;
    while (std::getline(lines, line))
        last = nlohmann::json::parse(line)["id"];
    return last;
}

} // namespace hosttest
