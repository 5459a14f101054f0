/*
 * Drives one whole soak run. RunSoak builds a Runner whose Run draws the plan from the seed first,
 * so the plan never depends on timing. Setup then builds the database and working directory and
 * starts one simulator per line plus the host. Play executes each step at its offset on a steady
 * clock. Settle undoes every fault and waits until each panel is served again. Judgement reads
 * back states and the journal, stops everything, builds a SoakRecord for Judge and prints its
 * discrepancies together with the run's own findings. Operator commands and write locks run on
 * their own threads and share ids, commands and findings with the main thread under m_mutex.
 * PrintPlan only lists the plan for a seed.
 */
#include "tools/soak/SoakRun.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/soak/Processes.h"
#include "tools/soak/SoakOracle.h"
#include "tools/soak/SoakPlan.h"
#include "tools/soak/SoakSite.h"
#include "tools/soak/TruthFile.h"

namespace soak {

namespace {

using namespace std::chrono_literals;

// Formats as UTC with milliseconds truncated, not rounded: 1.9996 s past a second prints ".999Z".
std::string IsoTime(double t) {
    const std::time_t seconds = std::time_t(t);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03dZ", int((t - double(seconds)) * 1000));
    return std::string(text) + ms;
}

// "2026-12-13T20:44:02.123+01:00" as seconds since the epoch.
std::optional<double> ParseIso(const std::string& text) {
    int y, mo, d, h, mi, s, ms, oh, om;
    char sign;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d", &y, &mo, &d, &h, &mi, &s, &ms,
                    &sign, &oh, &om) != 10)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    const double offset = (sign == '-' ? -1 : 1) * (oh * 3600.0 + om * 60.0);
    return double(::timegm(&tm)) + ms / 1000.0 - offset;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

const char* StepName(StepOp op) {
    switch (op) {
    case StepOp::Sim:
        return "sim";
    case StepOp::Arm:
        return "arm";
    case StepOp::Disarm:
        return "disarm";
    case StepOp::LockDb:
        return "lock-db";
    case StepOp::AddPanel:
        return "add-panel";
    case StepOp::DeletePanel:
        return "delete-panel";
    case StepOp::TermHost:
        return "sigterm-host";
    case StepOp::KillHost:
        return "sigkill-host";
    case StepOp::DiskFull:
        return "disk-full";
    case StepOp::DiskFree:
        return "disk-free";
    }
    return "?";
}

class Runner {
public:
    // Device and truth-file paths are built per line in the site's order, so index i means the
    // same line in m_devices, m_truthFiles, m_sims and m_controls. TZ is set to UTC for every host
    // command.
    explicit Runner(const RunOptions& options)
        : m_options(options), m_db(options.work + "/korvath.db") {
        m_env = {{"KORVATH_HOME", options.work + "/home"},
                 {"KORVATH_REGISTRY_DIR", options.work + "/registry"},
                 {"TZ", "UTC"}};
        for (std::size_t i = 0; i < m_site.Lines().size(); ++i) {
            const std::string tag = m_site.Lines()[i].prefix;
            m_devices.push_back(options.work + "/tty" + tag);
            m_truthFiles.push_back(options.work + "/truth" + tag + ".log");
        }
        m_diskFlag = options.work + "/disk-full";
    }

    // Returns 2 when setup fails, otherwise Judgement's code: 0 with no discrepancy, 1 with some,
    // 2 if a truth file cannot be read. The reply time-out comes from the site's constant, given
    // in milliseconds.
    int Run() {
        const double replyTimeout = Site::kReadTotalConstantMs / 1000.0;
        const Plan plan = MakePlan(m_options.seed, m_options.seconds, m_site.ForPlan(replyTimeout));
        if (!Setup())
            return 2;
        const double begin = WallNow();
        Play(plan, begin);
        if (!Settle())
            return 2;
        return Judgement(plan, begin, replyTimeout);
    }

private:
    std::string Bin(const std::string& name) const { return m_options.bin + "/" + name; }
    // Every host command runs against this run's own database.
    std::vector<std::string> Host(std::vector<std::string> args) const {
        args.insert(args.begin(), {Bin("korvath-host"), "--db", m_db});
        return args;
    }
    Finished HostCommand(std::vector<std::string> args, double timeout = 60) {
        return RunToEnd(Host(std::move(args)), m_env, timeout);
    }
    // Taken under m_mutex together with the other records the operator and lock threads share.
    void Finding(double time, const std::string& object, const std::string& expected,
                 const std::string& found) {
        std::lock_guard lock(m_mutex);
        m_findings.push_back({time, object, expected, found});
    }
    void Fail(const std::string& what) { std::cerr << "soak: " << what << std::endl; }

    // The order matters. The database is initialised first, then the three libraries are
    // registered, then the site is imported. Each simulator must accept its control socket within
    // 30 s, and only then does the host start. mkdir results are ignored, so an existing directory
    // is fine.
    bool Setup() {
        ::mkdir(m_options.work.c_str(), 0755);
        ::mkdir((m_options.work + "/home").c_str(), 0755);
        ::mkdir((m_options.work + "/registry").c_str(), 0755);
        for (const auto& step :
             std::vector<std::vector<std::string>>{{"init"},
                                                   {"register", Bin("libtremlodrv.so")},
                                                   {"register", Bin("libkcomm.so")},
                                                   {"register", Bin("libkdebug.so")}}) {
            const Finished f = HostCommand(step);
            if (f.exit != 0) {
                Fail("korvath-host " + step[0] + " failed: " + f.err);
                return false;
            }
        }
        const std::string config = m_options.work + "/site.json";
        WriteFile(config, m_site.ImportJson(m_devices));
        if (const Finished f = HostCommand({"import", config}); f.exit != 0) {
            Fail("import failed: " + f.err);
            return false;
        }
        for (std::size_t i = 0; i < m_site.Lines().size(); ++i) {
            const std::string tag = m_site.Lines()[i].prefix;
            const std::string simConfig = m_options.work + "/panels" + tag + ".json";
            WriteFile(simConfig, m_site.SimConfigJson(i));
            const std::string control = m_options.work + "/sim" + tag + ".sock";
            const pid_t pid = Spawn(
                {Bin("tremlo-sim"), "--config", simConfig, "--link", m_devices[i], "--baud",
                 "115200", "--control", control, "--no-stdin", "--truth", m_truthFiles[i]},
                {}, m_options.work + "/sim" + tag + ".out", m_options.work + "/sim" + tag + ".err");
            m_sims.push_back(pid);
            m_controls.push_back(std::make_unique<SimControl>());
            if (pid < 0 || !m_controls.back()->Connect(control, 30)) {
                Fail("tremlo-sim of " + m_site.Lines()[i].driver + " did not start");
                return false;
            }
        }
        // Sized before StartHost, which appends the start time to every line's list.
        m_lineStarts.resize(m_site.Lines().size());
        StartHost();
        return ReadIds();
    }

    // The preloaded library and the flag path go to the served host only; DiskFull and DiskFree
    // steps create and remove that flag file. Every line records this start, because a host start
    // starts every line's driver instance, and any open down span is closed here.
    void StartHost() {
        Environment env = m_env;
        env["LD_PRELOAD"] = Bin("libsoakfulldisk.so");
        env["SOAK_FULL_DISK_FLAG"] = m_diskFlag;
        const double now = WallNow();
        for (auto& starts : m_lineStarts)
            starts.push_back(now);
        if (m_downSince)
            m_hostDowns.push_back({*m_downSince, now});
        m_downSince.reset();
        m_host =
            Spawn(Host({"run"}), env, m_options.work + "/host.out", m_options.work + "/host.err");
        m_lastStart = now;
        ++m_hostStarts;
    }

    // Whether a process has its SIGTERM handler yet (/proc/PID/status):
    // before that the signal may end it by the default action, having done
    // nothing, which is no finding. (A signal the host's main holds back can
    // still be taken by a thread a preloaded library started before main.)
    static bool HandlesTerm(pid_t pid) {
        // SigCgt is a hex mask with bit n-1 for signal n, so SIGTERM (15) is bit 14, 0x4000. An
        // unreadable status file, such as one for a process that is gone, gives false.
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        const std::uint64_t term = std::uint64_t(1) << (SIGTERM - 1);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) & term) != 0;
        return false;
    }

    // Stops the host; its exit status.
    int StopHost(int signal) {
        // The down span starts before the wait. For SIGTERM the wait lasts at most 500 × 20 ms =
        // 10 s, and the signal is sent even if no handler has appeared by then.
        m_downSince = WallNow();
        if (signal == SIGTERM)
            for (int i = 0; i < 500 && !HandlesTerm(m_host); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(m_host, signal);
        const int status = WaitExit(m_host, 60);
        m_host = -1;
        return status;
    }

    // The last non-empty line of the host's error output, added to the finding about a host that
    // ended by itself.
    std::string LastHostError() const {
        std::ifstream in(m_options.work + "/host.err");
        std::string line, last;
        while (std::getline(in, line))
            if (!line.empty())
                last = line;
        return last;
    }

    // When the host started the line's instance again after a change saved
    // at `at`, as it says itself: the reload follows the save by up to its
    // serve period. No such line: `at`.
    double InstanceStart(const std::string& driver, double at) const {
        // Looks in host.out for a line that names the quoted driver and says either "reloaded
        // driver object" or "<driver> runs". Its first 23 characters are taken as a UTC time, with
        // the separator at index 10 turned into 'T'. The first such time no earlier than 1 ms
        // before the save is returned.
        std::ifstream in(m_options.work + "/host.out");
        const std::string quoted = "\"" + driver + "\"";
        for (std::string line; std::getline(in, line);) {
            if (line.find(quoted) == std::string::npos ||
                (line.find("reloaded driver object") == std::string::npos &&
                 line.find(quoted + " runs") == std::string::npos))
                continue;
            std::string iso = line.substr(0, 23);
            if (iso.size() < 23)
                continue;
            iso[10] = 'T';
            const auto t = ParseIso(iso + "+00:00");
            if (t && *t >= at - 0.001)
                return *t;
        }
        return at;
    }

    // The ids of the site's objects as the database has them now.
    bool ReadIds() {
        // Tried again: the oracle must know every object the host journals
        // for, and a read may meet a passing trouble of its own.
        Finished f = HostCommand({"tree"});
        // Up to five attempts, one second apart.
        for (int attempt = 1; f.exit != 0 && attempt < 5; ++attempt) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            f = HostCommand({"tree"});
        }
        if (f.exit != 0) {
            Fail("korvath-host tree failed (status " + std::to_string(f.exit) + "): " + f.err);
            return false;
        }
        // Picks the id in brackets and the quoted name at the end of each tree line. Names the
        // site does not know are ignored.
        static const std::regex kLine(R"re(^\s*\[(\d+)\] .* no\. -?\d+ "(.*)"$)re");
        std::map<int, ObjectInfo> now;
        std::istringstream in(f.out);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_match(line, m, kLine))
                continue;
            const auto named = m_site.Names().find(m[2]);
            if (named != m_site.Names().end())
                now[std::stoi(m[1])] = named->second;
        }
        std::lock_guard lock(m_mutex);
        // m_current is replaced with what is configured now. m_objects keeps every id ever seen,
        // so journal events of objects removed later can still be labelled.
        m_current = now;
        m_objects.insert(now.begin(), now.end());
        return true;
    }

    // Matches by Label and kind against the objects configured now. It returns 0 when none
    // matches, and throws if the name is unknown to the site.
    int IdOf(const std::string& name) {
        const ObjectInfo& info = m_site.Names().at(name);
        std::lock_guard lock(m_mutex);
        for (const auto& [id, o] : m_current)
            if (o.Label() == info.Label() && o.kind == info.kind)
                return id;
        return 0;
    }

    // The schedule is on a steady clock, so wall-clock jumps do not shift steps. A step that
    // blocks, such as a host stop waiting up to 60 s, delays the later ones, which then run back
    // to back because sleep_until returns at once for a past time.
    void Play(const Plan& plan, double begin) {
        const auto start = std::chrono::steady_clock::now();
        for (const Step& step : plan.steps) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(step.at));
            CheckHostAlive();
            Execute(step);
        }
        std::this_thread::sleep_until(start + std::chrono::duration<double>(m_options.seconds));
        (void)begin;
    }

    // A host that ended by itself is a finding; the soak starts another.
    void CheckHostAlive() {
        // Returns at once while no host is tracked, for example during a planned stop's restart
        // gap.
        if (m_host < 0)
            return;
        int status = 0;
        if (::waitpid(m_host, &status, WNOHANG) != m_host)
            return;
        // A death by signal is reported as 128 plus the signal number, for example 137 for
        // SIGKILL.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // A host that cannot start counts once until one runs again.
        if (!m_failingToRun)
            Finding(WallNow(), "host", "running until stopped",
                    "ended by itself, status " + std::to_string(code) + ": " + LastHostError());
        // Set when this host died within 2 s of its start. The next death is then not reported,
        // until a host outlives 2 s and its death is reported again.
        m_failingToRun = WallNow() - m_lastStart < 2;
        m_host = -1;
        m_downSince = WallNow();
        StartHost();
    }

    // The run's own account, next to the host's and the simulators' files.
    void Log(const std::string& text) {
        // A separate mutex, since the operator thread logs too and m_mutex may already be held by
        // the caller.
        std::lock_guard lock(m_logMutex);
        std::ofstream(m_options.work + "/actions.log", std::ios::app)
            << IsoTime(WallNow()) << "  " << text << '\n';
    }

    // A simulator that does not answer "ok" is only reported on stderr and is not a finding.
    void Execute(const Step& step) {
        const std::size_t line = std::size_t(step.line);
        Log(std::string(StepName(step.op)) + " " + m_site.Lines()[line].driver + " " + step.text +
            (step.seconds > 0 ? " " + std::to_string(step.seconds) + " s" : ""));
        switch (step.op) {
        case StepOp::Sim: {
            const std::string answer = m_controls[line]->Command(step.text);
            if (answer.rfind("ok", 0) != 0)
                Fail("simulator " + m_site.Lines()[line].driver + ": " + step.text + ": " + answer);
            // Lines whose port is down are remembered so that Settle can bring them back up.
            if (step.text == "drop")
                m_dropped.insert(line);
            if (step.text == "up")
                m_dropped.erase(line);
            break;
        }
        case StepOp::Arm:
        case StepOp::Disarm: {
            // At most one operator thread exists. Play blocks here if the previous command has not
            // ended, which can take up to the command's 60 s time-out.
            if (m_operator.joinable())
                m_operator.join();
            m_operator = std::thread([this, step] { Operator(step); });
            break;
        }
        case StepOp::LockDb:
            // Locker threads pile up and are joined only in Settle.
            m_lockers.emplace_back([this, seconds = step.seconds] { HoldWriteLock(seconds); });
            break;
        case StepOp::AddPanel:
        case StepOp::DeletePanel:
            ChangeConfiguration(line, step.op == StepOp::AddPanel);
            break;
        case StepOp::TermHost:
        case StepOp::KillHost: {
            const bool term = step.op == StepOp::TermHost;
            const double at = WallNow();
            // Only a SIGTERM is judged on its exit status; the status after a SIGKILL is ignored.
            const int status = StopHost(term ? SIGTERM : SIGKILL);
            if (term && status != 0)
                Finding(at, "host", "exit 0 on SIGTERM", "exit " + std::to_string(status));
            std::this_thread::sleep_for(std::chrono::duration<double>(step.seconds));
            StartHost();
            break;
        }
        case StepOp::DiskFull:
            WriteFile(m_diskFlag, "full\n");
            break;
        case StepOp::DiskFree:
            ::unlink(m_diskFlag.c_str());
            break;
        }
    }

    void Operator(const Step& step) {
        OperatorCommand c;
        c.arm = step.op == StepOp::Arm;
        // The id is resolved before the command, because an accepted arm or disarm must be matched
        // to the object configured at that moment.
        c.object = IdOf(step.text);
        c.start = WallNow();
        const Finished f = HostCommand({c.arm ? "arm" : "disarm", step.text, "--timeout", "5"}, 60);
        c.end = WallNow();
        Log((c.arm ? "arm " : "disarm ") + step.text + ": exit " + std::to_string(f.exit) + " " +
            f.out + f.err);
        // Exit 1 also means the request failed on its way: only the host's
        // own answer counts.
        const auto said = [&](const char* word) { return f.out.find(word) != std::string::npos; };
        // Exit 0 with "accepted" counts as accepted, exit 1 with "refused" counts as refused, and
        // anything else counts as unanswered, which the oracle allows to have reached the panel
        // once or not at all.
        c.outcome = f.exit == 0 && said("accepted")  ? CommandOutcome::Accepted
                    : f.exit == 1 && said("refused") ? CommandOutcome::Refused
                                                     : CommandOutcome::Unanswered;
        std::lock_guard lock(m_mutex);
        m_commands.push_back(c);
    }

    // Another process holding the write lock, as a long import does.
    void HoldWriteLock(double seconds) {
        sqlite3* db = nullptr;
        // If the database cannot be opened, nothing is held and the step does nothing.
        if (sqlite3_open_v2(m_db.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return;
        }
        sqlite3_busy_timeout(db, 30000);
        // BEGIN IMMEDIATE takes the write lock, waiting up to 30 s for it. It is held for
        // `seconds` and then released by rolling back. If the begin fails, no lock is held and the
        // thread ends at once.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
    }

    void ChangeConfiguration(std::size_t line, bool add) {
        const SiteLine& l = m_site.Lines()[line];
        const double at = WallNow();
        Finished f;
        // An addition adds the line's extra panel through add-panel. A deletion re-imports the
        // whole line's driver with --replace, built without that panel.
        if (add) {
            const std::string file = m_options.work + "/panel.json";
            WriteFile(file, m_site.PanelJson(line, l.extraPanel));
            f = HostCommand({"add-panel", l.driver, file});
        } else {
            const std::string file = m_options.work + "/line.json";
            WriteFile(file,
                      R"({"drivers": [)" + m_site.DriverJson(line, m_devices[line], false) + "]}");
            f = HostCommand({"import", "--replace", file});
        }
        // A failed change is not recorded as a restart of the line's instance.
        if (f.exit != 0) {
            Fail(std::string(add ? "add-panel" : "import --replace") + " failed: " + f.err);
            return;
        }
        // The changed line's driver instance starts again.
        m_changes[line].push_back(at);
        // Reads ids again, so the added panel's objects are known and the deleted ones drop out of
        // m_current.
        ReadIds();
    }

    // Ends every fault, lets every line make passes on a host that runs, and
    // waits for the journal's backlog to empty.
    bool Settle() {
        // Threads are joined first, so no write lock or pending command outlasts this point. The
        // disk and every simulator fault are then cleared, and a dead or stopped host is restarted
        // before anything is counted.
        if (m_operator.joinable())
            m_operator.join();
        for (std::thread& t : m_lockers)
            t.join();
        m_lockers.clear();
        ::unlink(m_diskFlag.c_str());
        for (std::size_t i = 0; i < m_controls.size(); ++i) {
            if (m_dropped.count(i))
                m_controls[i]->Command("up");
            for (const char* c :
                 {"revive all", "reply-address all own", "delay all 0", "corrupt all none"})
                m_controls[i]->Command(c);
        }
        CheckHostAlive();
        if (m_host < 0)
            StartHost();
        // Three passes of every configured panel after the calm point.
        const double calm = WallNow() + 1.0;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
            // BacklogWaiting gives -1 when the host does not answer, so a host that cannot answer
            // never counts as empty.
            if (PassesSince(calm) >= 3 && BacklogWaiting() == 0)
                return true;
        }
        Finding(WallNow(), "site", "every panel polled and the backlog empty within 120 s",
                "not reached");
        // True even after the deadline: the failure becomes a finding and the run still goes on to
        // Judgement.
        return true;
    }

    // Reads every truth file again on each call and returns the fewest requests of any currently
    // configured panel since `since`. A panel with no request gives 0. If no panel is configured,
    // the result is 1 << 30. Read errors are ignored.
    int PassesSince(double since) {
        int fewest = 1 << 30;
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_truthFiles.size(); ++i) {
            LineTruth truth;
            std::string error;
            ReadTruthFile(m_truthFiles[i], truth, error);
            std::map<int, int> counts;
            for (const Request& r : truth.requests)
                if (r.time >= since)
                    ++counts[r.panel];
            for (const auto& [id, o] : m_current)
                if (o.kind == ObjectKind::Panel && o.line == m_site.Lines()[i].driver)
                    fewest = std::min(fewest, counts[o.panel]);
        }
        return fewest;
    }

    // A reply without a "journal" object counts as nothing waiting, while output that is not JSON
    // gives -1.
    std::int64_t BacklogWaiting() {
        const Finished f = HostCommand({"status", "--json"}, 30);
        try {
            const auto doc = nlohmann::json::parse(f.out);
            if (doc.contains("journal") && doc["journal"].is_object())
                return doc["journal"].value("waiting", std::int64_t(0));
            return 0;
        } catch (const std::exception&) {
            return -1; // no answer yet
        }
    }

    int Judgement(const Plan& plan, double begin, double replyTimeout) {
        SoakRecord record;
        record.end = WallNow();
        // A host that does not answer gives -1 here, which is recorded as 0.
        record.backlogWaiting = std::max<std::int64_t>(0, BacklogWaiting());
        // States are read while the host still runs. The host is then stopped before the journal
        // is read, so that events still being written are included.
        const Finished states = HostCommand({"states", "--json"});
        std::istringstream in(states.out);
        for (std::string line; std::getline(in, line);) {
            const auto row = nlohmann::json::parse(line, nullptr, false);
            if (row.is_discarded())
                continue;
            ShownState s;
            if (row["state"].is_number())
                s.state = row["state"].get<int>();
            s.link = row.value("link", 0);
            // Each line of the output is one JSON object; lines that do not parse are skipped, and
            // a state that is not a number stays empty.
            record.finalStates[row["object"].get<int>()] = s;
        }
        const double stopAt = WallNow();
        const int status = StopHost(SIGTERM);
        if (status != 0)
            Finding(stopAt, "host", "exit 0 on SIGTERM", "exit " + std::to_string(status));
        const Finished events = HostCommand({"events", "--json"}, 120);
        std::istringstream ein(events.out);
        std::size_t alarms = 0;
        for (std::string line; std::getline(ein, line);) {
            const auto row = nlohmann::json::parse(line, nullptr, false);
            if (row.is_discarded())
                continue;
            JournalEvent e;
            e.id = row["id"].get<std::int64_t>();
            e.object = row["object"].get<int>();
            e.code = row["event"].get<int>();
            // A time that does not parse becomes 0.
            e.time = ParseIso(row["time"].get<std::string>()).value_or(0);
            // Counted only for the summary line; the judgement itself uses record.events.
            if (e.code == kEvAlarm || e.code == kEvAlarm2 || e.code == kEvFault)
                ++alarms;
            record.events.push_back(e);
        }
        // Each simulator is stopped before its truth file is read, so the file is complete.
        for (std::size_t i = 0; i < m_sims.size(); ++i) {
            ::kill(m_sims[i], SIGTERM);
            WaitExit(m_sims[i], 30);
            LineTruth& truth = record.lines[m_site.Lines()[i].driver];
            truth.name = m_site.Lines()[i].driver;
            // The line's starts are every host start plus, for each configuration change, the time
            // the host reports reloading that line.
            truth.starts = m_lineStarts[i];
            for (double at : m_changes[i])
                truth.starts.push_back(InstanceStart(m_site.Lines()[i].driver, at));
            truth.replyTimeout = replyTimeout;
            std::string error;
            if (!ReadTruthFile(m_truthFiles[i], truth, error)) {
                Fail(error);
                return 2;
            }
        }
        record.objects = m_objects;
        // Only objects configured at the end have their final states judged.
        for (const auto& [id, o] : m_current)
            record.finalObjects.push_back(id);
        record.zones = m_site.Zones();
        record.commands = m_commands;
        record.hostDowns = m_hostDowns;

        // The oracle's discrepancies and the run's own findings are merged into one list ordered
        // by time, with ties keeping oracle entries first.
        std::vector<Discrepancy> found = Judge(record);
        found.insert(found.end(), m_findings.begin(), m_findings.end());
        std::stable_sort(
            found.begin(), found.end(),
            [](const Discrepancy& a, const Discrepancy& b) { return a.time < b.time; });

        // Totals over all lines for the summary: the truth's code changes and status replies.
        std::size_t onsets = 0, replies = 0;
        for (const auto& [name, line] : record.lines) {
            onsets += line.changes.size();
            replies += line.replies.size();
        }
        std::cout << "soak: seed " << m_options.seed << ", " << std::fixed << std::setprecision(0)
                  << m_options.seconds << " s of actions, " << std::setprecision(1)
                  << record.end - begin << " s in all\n";
        std::cout << "actions:";
        for (const auto& [kind, count] : plan.counts)
            std::cout << ' ' << ActionName(kind) << '=' << count << ';';
        std::cout << "\nhost starts " << m_hostStarts << ", operator commands " << m_commands.size()
                  << " (accepted "
                  << std::count_if(m_commands.begin(), m_commands.end(),
                                   [](const OperatorCommand& c) {
                                       return c.outcome == CommandOutcome::Accepted;
                                   })
                  << ")\nrows: " << record.events.size() << " events, " << alarms
                  << " alarm/second alarm/fault events; truth: " << onsets << " code changes, "
                  << replies << " status replies\n";
        std::cout << "discrepancies: " << found.size() << '\n';
        for (const Discrepancy& d : found)
            std::cout << "  " << IsoTime(d.time) << "  " << d.object << "  expected: " << d.expected
                      << "  journaled: " << d.journaled << '\n';
        // The replay line gives the run length in minutes and the seed, which together rebuild the
        // same plan.
        if (!found.empty())
            std::cout << "replay: scripts/soak.sh " << m_options.seconds / 60 << ' '
                      << m_options.seed << '\n';
        return found.empty() ? 0 : 1;
    }

    RunOptions m_options;
    Site m_site;
    std::string m_db;
    Environment m_env;
    std::vector<std::string> m_devices, m_truthFiles;
    std::string m_diskFlag;
    std::vector<pid_t> m_sims;
    std::vector<std::unique_ptr<SimControl>> m_controls;
    std::set<std::size_t> m_dropped;
    pid_t m_host = -1;
    int m_hostStarts = 0;
    double m_lastStart = 0;
    bool m_failingToRun = false;
    std::optional<double> m_downSince;
    std::vector<HostDown> m_hostDowns;
    // One list per line, by index, of host start times.
    std::vector<std::vector<double>> m_lineStarts;        // host starts
    // The wall-clock time each configuration change was saved, keyed by line index.
    std::map<std::size_t, std::vector<double>> m_changes; // configuration saves
    std::thread m_operator;
    std::vector<std::thread> m_lockers;

    std::mutex m_logMutex;
    // m_logMutex is separate, so Log never needs this one.
    std::mutex m_mutex; // guards what the operator and lock threads share
    std::map<int, ObjectInfo> m_objects, m_current;
    std::vector<OperatorCommand> m_commands;
    std::vector<Discrepancy> m_findings;
};

} // namespace

// Uses the same site and reply time-out that Run uses, so for a given seed and length it prints
// exactly the plan a run would execute.
void PrintPlan(const RunOptions& options) {
    const Site site;
    const Plan plan =
        MakePlan(options.seed, options.seconds, site.ForPlan(Site::kReadTotalConstantMs / 1000.0));
    for (const Step& step : plan.steps)
        std::cout << std::fixed << std::setprecision(3) << step.at << "  " << StepName(step.op)
                  << ' ' << site.Lines()[std::size_t(step.line)].driver << ' ' << step.text
                  << (step.seconds > 0 ? " " + std::to_string(step.seconds) + " s" : "") << '\n';
}

int RunSoak(const RunOptions& options) {
    return Runner(options).Run();
}

} // namespace soak
