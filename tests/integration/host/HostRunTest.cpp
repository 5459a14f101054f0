// korvath-host run as the platform: the driver library and the serial
// component registered in a scratch registry, a line of panels answered by
// tremlo-sim, and other korvath-host processes asking the running host for
// operator commands and telling it about a saved configuration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "HostFixture.h"
#include "SimProcess.h"

namespace {

using namespace std::chrono_literals;
using hosttest::TRunningProcess;
using hosttest::TRunResult;
using Clock = std::chrono::steady_clock;

class HostRunTest : public hosttest::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_sim.Start({"--panels", "1-3", "--baud", "115200"}));
        // Panels 1 and 2 are configured; the simulator answers as 3 too,
        // for the panel added while the host runs.
        const std::string config = R"({"drivers": [{"name": "Line1",
          "ports": [{"number": 1, "device": ")" +
                                   m_sim.LinePath() +
                                   R"("}],
          "panels": [
            {"number": 1, "name": "P1", "lines": [{"number": 1, "sensors": [
              {"number": 0, "name": "S1-0"}, {"number": 1, "name": "S1-1"},
              {"number": 2, "name": "S1-2"}]}]},
            {"number": 2, "name": "P2", "lines": [{"number": 1, "sensors": [
              {"number": 0, "name": "S2-0"}]}]}]}]})";
        const TRunResult imported = Host({"import", "-"}, config);
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
    }

    // Whether the simulator received a frame for the address since the
    // last "frames clear".
    bool FramesReachedAddress(int address) {
        for (const std::string& line : m_sim.Command("frames")) {
            std::istringstream in(line);
            std::string stamp, direction;
            in >> stamp >> direction;
            if (direction != "rx")
                continue;
            std::vector<int> bytes;
            std::string hex;
            while (in >> hex)
                bytes.push_back(std::stoi(hex, nullptr, 16));
            if (bytes.size() > 3 && bytes[3] == address)
                return true;
        }
        return false;
    }

    simtest::SimProcess m_sim;
};

TEST_F(HostRunTest, ServesTheLineOperatorCommandsAndSavedConfiguration) {
    const std::int32_t s10 = IdOf("S1-0"), s11 = IdOf("S1-1"), s12 = IdOf("S1-2");
    ASSERT_TRUE(s10 && s11 && s12);
    auto run = StartHost();
    ASSERT_TRUE(run->WaitFor("running as process")) << run->Output();

    // The panel reported the sensor: known and disarmed.
    ASSERT_FALSE(WaitForEvent(s10, 16).is_null()) << "the panel was never polled";

    // An alarm on an armed sensor reaches the journal, and the run shows it.
    ASSERT_EQ(m_sim.Ask("set-sensor 1 1 1 armed alarm"), "ok");
    ASSERT_FALSE(WaitForEvent(s11, 7).is_null());
    EXPECT_TRUE(run->WaitFor("[" + std::to_string(s11) + "] \"S1-1\"  event 7 (Alarm)"))
        << run->Output();

    // The operator arms a disarmed sensor by name: accepted, acknowledged,
    // and the panel's next reply shows it armed.
    TRunResult arm = Host({"arm", "S1-0"});
    EXPECT_EQ(arm.exitCode, 0) << arm.err;
    EXPECT_EQ(arm.out, "accepted\n");
    EXPECT_FALSE(WaitForEvent(s10, 34).is_null());
    const auto armed = WaitForEvent(s10, 5);
    ASSERT_FALSE(armed.is_null());
    EXPECT_EQ(armed["state"], 34);

    // A disarm for a sensor that is not armed, by id, is refused.
    TRunResult disarm = Host({"disarm", std::to_string(s12)});
    EXPECT_EQ(disarm.exitCode, 1) << disarm.err;
    EXPECT_EQ(disarm.out, "refused\n");

    // One host per database.
    TRunResult second = Host({"run", "--for", "1"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("another korvath-host"), std::string::npos) << second.err;

    // A panel added and saved through the platform is polled by the running
    // host without a restart.
    ASSERT_EQ(m_sim.Ask("frames clear"), "ok");
    ASSERT_FALSE(FramesReachedAddress(3));
    TRunResult added = Host({"add-panel", "Line1", "-"}, R"({"number": 3, "name": "P3"})");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    bool polled = false;
    for (const auto deadline = Clock::now() + 10s; !polled && Clock::now() < deadline;) {
        polled = FramesReachedAddress(3);
        if (!polled)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(polled) << "the new panel was never polled";
    EXPECT_TRUE(run->WaitFor("reloaded driver object")) << run->Output();

    EXPECT_EQ(run->Stop(SIGTERM), 0);
    EXPECT_NE(run->Output().find("  stopped\n"), std::string::npos) << run->Output();
}

TEST_F(HostRunTest, ASavedChangeReloadsOnlyTheDriverObjectItTouched) {
    // A second line, on a port that does not open; both carry context 0.
    const TRunResult imported = Host({"import", "-"}, R"({"drivers": [{"name": "Line2",
      "ports": [{"number": 2, "device": "/nonexistent/tty"}],
      "panels": [{"number": 5, "name": "P5"}]}]})");
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    const std::int32_t line1 = IdOf("Line1"), line2 = IdOf("Line2");
    ASSERT_TRUE(line1 && line2);
    auto run = StartHost();
    ASSERT_TRUE(run->WaitFor("running as process")) << run->Output();

    for (int panel : {6, 7}) {
        const TRunResult added =
            Host({"add-panel", "Line2", "-"}, R"({"number": )" + std::to_string(panel) + "}");
        ASSERT_EQ(added.exitCode, 0) << added.err;
        EXPECT_TRUE(run->WaitFor("reloaded driver object [" + std::to_string(line2) + "]"))
            << run->Output();
    }
    // Both saves were served whole: Line1 was not reloaded by either.
    EXPECT_EQ(run->Output().find("reloaded driver object [" + std::to_string(line1) + "]"),
              std::string::npos)
        << run->Output();
    EXPECT_EQ(run->Stop(SIGTERM), 0);
}

// With the slow poll far off, only a notice can bring a change in time on
// the server; SQLite's host polls as often as ever.
TEST_F(HostRunTest, ChangesSavedByOtherProcessesReachTheHostAtOnce) {
    const std::int32_t line1 = IdOf("Line1");
    auto run = StartHost({"--safety-poll", "600"});
    ASSERT_TRUE(run->WaitFor("running as process")) << run->Output();
    if (TestStore::OnServer()) {
        ASSERT_TRUE(run->WaitFor("hears the database's change notices")) << run->Output();
    }

    // On the server the limit is the site's promise; SQLite's host polls,
    // and under a sanitizer a slower pass must not fail the test.
    const auto limit = TestStore::OnServer() ? 2s : 5s;

    // The host's answer, whichever the panel not yet polled makes it.
    auto sent = Clock::now();
    const TRunResult armed = Host({"arm", "S1-0", "--command", "27", "--timeout", "5"});
    EXPECT_TRUE(armed.out == "accepted\n" || armed.out == "refused\n") << armed.err;
    EXPECT_LT(Clock::now() - sent, limit);

    sent = Clock::now();
    const TRunResult added = Host({"add-panel", "Line1", "-"}, R"({"number": 3})");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_TRUE(run->WaitFor("reloaded driver object [" + std::to_string(line1) + "]", 5s))
        << run->Output();
    EXPECT_LT(Clock::now() - sent, limit);

    sent = Clock::now();
    const TRunResult imported = Host({"import", "-"}, R"({"drivers": [{"name": "Line2",
      "ports": [{"number": 2, "device": "/nonexistent/tty"}]}]})");
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_TRUE(run->WaitFor("\"Line2\" was added", 5s)) << run->Output();
    EXPECT_LT(Clock::now() - sent, limit);
    EXPECT_EQ(run->Stop(SIGTERM), 0);
}

TEST_F(HostRunTest, SighupReadsTheConfigurationAgainAndTheHostRunsOn) {
    const std::int32_t line1 = IdOf("Line1");
    ASSERT_NE(line1, 0);
    auto run = StartHost();
    ASSERT_TRUE(run->WaitFor("running as process")) << run->Output();
    ASSERT_EQ(::kill(run->Pid(), SIGHUP), 0);
    EXPECT_TRUE(run->WaitFor("reloaded driver object [" + std::to_string(line1) + "]"))
        << run->Output();
    // Still serving: it answers the panels and stops cleanly.
    const std::int32_t s10 = IdOf("S1-0");
    ASSERT_EQ(m_sim.Ask("set-sensor 1 1 0 armed"), "ok");
    EXPECT_FALSE(WaitForEvent(s10, 5).is_null());
    EXPECT_EQ(run->Stop(SIGTERM), 0);
}

TEST_F(HostRunTest, ASecondHostThroughAHardLinkIsRefused) {
    const std::string link = Path("other-name.db");
    ASSERT_EQ(::link(m_db.c_str(), link.c_str()), 0);
    auto run = StartHost();
    ASSERT_TRUE(run->WaitFor("running as process")) << run->Output();
    const TRunResult second = hosttest::Run(KORVATH_HOST_PATH, {"--db", link, "run", "--for", "3"});
    EXPECT_EQ(second.exitCode, 1) << second.out;
    EXPECT_NE(second.err.find("another korvath-host serves this database file"), std::string::npos)
        << second.err;
    EXPECT_EQ(run->Stop(SIGTERM), 0);
}

TEST_F(HostRunTest, OperatorCommandsWithoutARunningHostExitWith2) {
    TRunResult arm = Host({"arm", "S1-0"});
    EXPECT_EQ(arm.exitCode, 2);
    EXPECT_NE(arm.err.find("no running host"), std::string::npos) << arm.err;

    // A host that ran and stopped leaves no host behind.
    TRunResult ran = Host({"run", "--for", "0.5"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_NE(ran.out.find("  stopped\n"), std::string::npos) << ran.out;
    TRunResult disarm = Host({"disarm", "--command", "27", "S1-0"});
    EXPECT_EQ(disarm.exitCode, 2) << disarm.err;

    // Nor does one that was killed.
    auto run = StartHost();
    run->WaitFor("running as process");
    EXPECT_EQ(run->Stop(SIGKILL), 128 + SIGKILL);
    EXPECT_EQ(Host({"arm", "S1-0"}).exitCode, 2);
}

// `diag` asks the running host for its lines' figures: a table for people,
// JSON Lines for scripts; a panel silenced in the simulator gathers silences.
TEST_F(HostRunTest, DiagShowsTheLinesFiguresOfTheRunningHost) {
    EXPECT_EQ(Host({"diag"}).exitCode, 2);
    auto run = StartHost();
    ASSERT_TRUE(run->WaitFor("running as process")) << run->Output();
    ASSERT_FALSE(WaitForEvent(IdOf("S2-0"), 16).is_null()) << "the panel was never polled";

    const auto panelsOf = [&] {
        const TRunResult diag = Host({"diag", "--json"});
        EXPECT_EQ(diag.exitCode, 0) << diag.err;
        std::map<int, nlohmann::json> panels;
        std::istringstream lines(diag.out);
        for (std::string line; std::getline(lines, line);) {
            auto row = nlohmann::json::parse(line);
            if (row["type"] == "panel")
                panels[row["address"].get<int>()] = row;
            else
                EXPECT_EQ(row["port_state"], "open") << line;
        }
        return panels;
    };
    auto panels = panelsOf();
    ASSERT_EQ(panels.size(), 2u);
    for (int address : {1, 2}) {
        EXPECT_EQ(panels[address]["link"], "answering");
        EXPECT_GT(panels[address]["replies"].get<int>(), 0);
        EXPECT_GT(panels[address]["last_round_trip_ms"].get<double>(), 0.0);
    }

    ASSERT_EQ(m_sim.Ask("silence 2"), "ok");
    const int silences = panels[2]["silences"].get<int>();
    bool grew = false;
    for (const auto deadline = Clock::now() + 10s; !grew && Clock::now() < deadline;) {
        panels = panelsOf();
        grew = panels[2]["silences"].get<int>() >= silences + 3 && panels[2]["link"] == "offline";
        if (!grew)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(grew) << panels[2].dump();

    const TRunResult table = Host({"diag"});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_NE(table.out.find("Driver object [1] \"Line1\": port 1 open"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("      2 offline"), std::string::npos) << table.out;
    EXPECT_EQ(run->Stop(SIGTERM), 0);
}

TEST_F(HostRunTest, ConfigureNeedsADisplayAndADriverObject) {
    // The configurator is a window; without a display the host says so
    // instead of letting the driver fail.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        qunsetenv(name);
    TRunResult configure = Host({"configure"});
    const auto restore = [](const char* name, const QByteArray& value) {
        if (!value.isEmpty())
            qputenv(name, value);
    };
    restore("QT_QPA_PLATFORM", platform);
    restore("DISPLAY", display);
    restore("WAYLAND_DISPLAY", wayland);
    EXPECT_EQ(configure.exitCode, 1);
    EXPECT_NE(configure.err.find("configure needs a display"), std::string::npos) << configure.err;

    TRunResult notDriver = Host({"configure", "S1-0"});
    EXPECT_EQ(notDriver.exitCode, 1);
    EXPECT_NE(notDriver.err.find("is no driver object"), std::string::npos) << notDriver.err;
}

// What a process has mapped: the lines of /proc/PID/maps naming a file
// that contains the text.
std::string MappedFiles(pid_t pid, const std::string& text) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    std::string found;
    while (std::getline(maps, line))
        if (line.find(text) != std::string::npos)
            found += line + "\n";
    return found;
}

// A site's service polls panels without a screen: neither the host nor the
// driver library it loaded brings Qt into the process.
TEST_F(HostRunTest, TheRunningServiceMapsNoQt) {
    auto run = StartHost();
    ASSERT_TRUE(run->WaitFor([](const std::string& line) {
        return line.find("driver object") != std::string::npos &&
               line.find("runs") != std::string::npos;
    })) << run->Output();
    EXPECT_NE(MappedFiles(run->Pid(), "libtremlodrv.so"), "") << "the driver is loaded";
    EXPECT_EQ(MappedFiles(run->Pid(), "libQt"), "");
    EXPECT_EQ(MappedFiles(run->Pid(), "libtremlocfg.so"), "");
}

// Without the configurator library beside the driver (its package not
// installed), configure names the package to install.
TEST_F(HostRunTest, ConfigureWithoutTheConfiguratorNamesItsPackage) {
    const std::string alone = Path("alone");
    std::filesystem::create_directories(alone);
    std::filesystem::copy_file(TREMLO_DRIVER_PATH, alone + "/libtremlodrv.so");
    const TRunResult registered = Host({"register", alone + "/libtremlodrv.so"});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;

    qputenv("QT_QPA_PLATFORM", "offscreen");
    const TRunResult configure = Host({"configure", "Line1"});
    EXPECT_EQ(configure.exitCode, 1);
    EXPECT_NE(configure.err.find("install the package korvath-tremlo-configurator"),
              std::string::npos)
        << configure.err;
}

} // namespace

TEST_F(HostRunTest, AClosedOutputStopsThePrintingNotTheJournal) {
    // The reader goes away after the first few bytes, before the line is
    // polled at all.
    const auto started = Clock::now();
    const TRunResult run = hosttest::Run(
        "/bin/bash",
        {"-c", "\"$0\" --db \"$1\" run --for 3 | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}",
         KORVATH_HOST_PATH, m_db});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_GE(Clock::now() - started, 2900ms);
    EXPECT_NE(run.err.find("standard output was closed"), std::string::npos) << run.err;
    // The first reply made the sensor known, and that was journaled.
    EXPECT_FALSE(WaitForEvent(IdOf("S1-0"), 16, 1s).is_null());
}

// Another process holds the database's write lock (a long import) while the
// host is told to stop: what waits is written when the lock goes, not lost.
TEST_F(HostRunTest, AHostStartedWhileAnotherProcessHoldsTheWriteLockWaitsAndThenRuns) {
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(m_db.c_str(), &locker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto run = StartHost();
    // Held past the host's busy time-out (5 s): a start that gives up on the
    // lock has ended by then.
    std::this_thread::sleep_for(7s);
    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(locker);

    EXPECT_TRUE(run->WaitFor("runs", 20s)) << run->Output();
    EXPECT_FALSE(WaitForEvent(IdOf("S1-0"), 16).is_null()) << "the line was not served";
    EXPECT_EQ(run->Stop(SIGTERM, 30s), 0);
}

TEST_F(HostRunTest, RowsWaitingForAnotherProcessesLockAreWrittenWhenTheHostStops) {
    auto run = StartHost();
    ASSERT_FALSE(WaitForEvent(IdOf("S1-0"), 16).is_null());
    const std::int32_t sensor = IdOf("S1-0");

    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(m_db.c_str(), &locker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    m_sim.Command("set-sensor 1 1 0 armed");
    // The change waits in the host's backlog.
    bool waiting = false;
    for (const auto deadline = Clock::now() + 30s; !waiting && Clock::now() < deadline;) {
        const auto status = nlohmann::json::parse(Host({"status", "--json"}).out, nullptr, false);
        waiting = !status.is_discarded() && status.contains("journal") &&
                  status["journal"].value("waiting", 0) > 0;
        if (!waiting)
            std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(waiting);

    std::thread release([&] {
        std::this_thread::sleep_for(2s);
        sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(locker);
    });
    const int code = run->Stop(SIGTERM, 60s);
    release.join();
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(WaitForEvent(sensor, 5, 1s).is_null()) << "the arming was lost";
}

TEST_F(HostRunTest, AnAlarmRaisedWhileAnotherProcessHoldsTheLockSurvivesTheHostBeingKilled) {
    auto run = StartHost();
    const std::int32_t sensor = IdOf("S1-0");
    m_sim.Command("set-sensor 1 1 0 armed");
    ASSERT_FALSE(WaitForEvent(sensor, 5).is_null());

    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(m_db.c_str(), &locker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // An alarm over a few passes, over before the host is killed: the next
    // host's first reply no longer shows it, only what the first one kept
    // can tell.
    m_sim.Command("set-sensor 1 1 0 alarm");
    std::this_thread::sleep_for(1500ms);
    m_sim.Command("set-sensor 1 1 0 quiet");
    std::this_thread::sleep_for(500ms);
    run->Stop(SIGKILL);
    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(locker);

    auto next = StartHost();
    EXPECT_FALSE(WaitForEvent(sensor, 7, 15s).is_null()) << "the alarm was lost";
    EXPECT_EQ(next->Stop(SIGTERM, 30s), 0);
}

// While the disk is full the host cannot take an operator's request (that is
// a write); it says so once, not at every turn, and once more when it can
// again, and then serves the request.
TEST_F(HostRunTest, ARequestThatCannotBeTakenWhileTheDiskIsFullIsReportedOnceAndServedAfter) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the full disk is a preloaded library, and a sanitizer's runtime must come "
                    "first among the preloaded ones";
#endif
    const std::string flag = Path("disk-full");
    const std::string errors = Path("host-errors.txt");
    setenv("LD_PRELOAD", FULL_DISK_PRELOAD_PATH, 1);
    setenv("SOAK_FULL_DISK_FLAG", flag.c_str(), 1);
    setenv("KORVATH_TEST_ERRORS", errors.c_str(), 1);
    // The shell only sends the host's warnings to a file the test can read.
    TRunningProcess run("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>\"$KORVATH_TEST_ERRORS\"",
                                    KORVATH_HOST_PATH, "--db", m_db, "run"});
    unsetenv("LD_PRELOAD");
    unsetenv("SOAK_FULL_DISK_FLAG");
    unsetenv("KORVATH_TEST_ERRORS");
    ASSERT_FALSE(WaitForEvent(IdOf("S1-0"), 16).is_null()) << "the line was not served";

    std::ofstream(flag).put('\n');
    // A few of the host's turns (ten a second) with the request waiting.
    std::thread freeTheDisk([&] {
        std::this_thread::sleep_for(2s);
        std::filesystem::remove(flag);
    });
    const TRunResult arm = Host({"arm", std::to_string(IdOf("S1-0")), "--timeout", "20"});
    freeTheDisk.join();
    EXPECT_EQ(arm.exitCode, 0) << arm.out << arm.err;
    EXPECT_FALSE(WaitForEvent(IdOf("S1-0"), 5, 15s).is_null()) << "the request was not served";
    EXPECT_EQ(run.Stop(SIGTERM, 30s), 0);

    std::ifstream file(errors);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("cannot read the requests"), 1u) << text;
    EXPECT_EQ(count("the requests can be read again"), 1u) << text;
}
