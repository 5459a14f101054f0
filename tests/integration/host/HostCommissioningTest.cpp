// Commissioning and field support with the real pieces: korvath-host run
// with the driver on a line of tremlo-sim panels. A walk test with some
// sensors tapped, a silent panel and a sensor in fault, over a restart of
// the host; and a session recorded with the exchange log on, replayed by
// tremlo-sim --replay against a fresh database.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "HostProcess.h"
#include "SimProcess.h"

namespace {

using namespace std::chrono_literals;
using hosttest::TRunningProcess;
using hosttest::TRunResult;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Three panels as the demo has them: five sensors on each line (panel 3:
// line 1 only), 10.5 m apart and more, a zone per line.
std::string SiteJson(const std::string& device) {
    json panels = json::array();
    for (int p = 1; p <= 3; ++p) {
        json lines = json::array();
        json zones = json::array();
        for (int line = 1; line <= (p == 3 ? 1 : 2); ++line) {
            json sensors = json::array();
            json members = json::array();
            for (int s = 0; s < 5; ++s) {
                sensors.push_back({{"number", s},
                                   {"name", "S" + std::to_string(p) + "." + std::to_string(line) +
                                                "." + std::to_string(s)},
                                   {"distance", s * 10 + 5.5}});
                members.push_back({{"line", line}, {"sensor", s}});
            }
            lines.push_back({{"number", line}, {"sensors", sensors}});
            zones.push_back({{"number", line},
                             {"name", "Z" + std::to_string(p) + "." + std::to_string(line)},
                             {"armed", true},
                             {"members", members}});
        }
        panels.push_back(
            {{"number", p}, {"name", "P" + std::to_string(p)}, {"lines", lines}, {"zones", zones}});
    }
    json port = {{"number", 1},        {"device", device},         {"BaudRate", 5},
                 {"DataBits", 4},      {"ParityBits", 4},          {"StopBits", 0},
                 {"ReadInterval", 50}, {"ReadTotalMultiplier", 0}, {"ReadTotalConstant", 400}};
    return json({{"drivers", {{{"name", "Line1"}, {"ports", {port}}, {"panels", panels}}}}}).dump();
}

const char* const kPanels = R"({"panels": [
  {"address": 1, "status": 32, "line1": {"0-4": "armed"}, "line2": {"0-4": "armed"}},
  {"address": 2, "status": 32, "line1": {"0-4": "armed"}, "line2": {"0-4": "armed"}},
  {"address": 3, "status": 32, "line1": {"0-4": "armed"}}]})";

class HostCommissioningTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        setenv("KORVATH_REGISTRY_DIR", Path("registry").c_str(), 1);
        setenv("KORVATH_HOME", m_dir.path().toStdString().c_str(), 1);
        std::ofstream(Path("panels.json")) << kPanels;
    }

    void TearDown() override {
        unsetenv("KORVATH_REGISTRY_DIR");
        unsetenv("KORVATH_HOME");
    }

    std::string Path(const std::string& name) const {
        return m_dir.filePath(QString::fromStdString(name)).toStdString();
    }

    // A new database with the drivers registered and the site imported on
    // the simulator's line.
    void MakeDatabase(const std::string& name, const std::string& device) {
        m_db = Path(name);
        ASSERT_EQ(Host({"init"}).exitCode, 0);
        for (const char* library : {TREMLO_DRIVER_PATH, KCOMM_PATH})
            ASSERT_EQ(Host({"register", library}).exitCode, 0);
        const TRunResult imported = Host({"import", "-"}, SiteJson(device));
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
    }

    TRunResult Host(std::vector<std::string> args, const std::string& input = {}) {
        std::vector<std::string> all = {"--db", m_db};
        all.insert(all.end(), args.begin(), args.end());
        return hosttest::Run(KORVATH_HOST_PATH, all, input);
    }

    std::unique_ptr<TRunningProcess> StartHost() {
        auto run = std::make_unique<TRunningProcess>(KORVATH_HOST_PATH,
                                                     std::vector<std::string>{"--db", m_db, "run"});
        std::string line;
        while (run->ReadLine(line, 10s))
            if (line.find("running as process") != std::string::npos)
                return run;
        ADD_FAILURE() << "the host did not start";
        return run;
    }

    void Sim(simtest::SimProcess& sim, const std::string& command) {
        ASSERT_EQ(sim.Ask(command), "ok") << command;
    }

    json Report() {
        const TRunResult report = Host({"walktest", "report", "--json"});
        EXPECT_EQ(report.exitCode, 0) << report.err;
        return report.exitCode == 0 ? json::parse(report.out) : json();
    }

    // Waits until the walk test's report satisfies the predicate.
    bool WaitForReport(const std::function<bool(const json&)>& match,
                       std::chrono::milliseconds timeout = 15s) {
        for (const auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
            if (match(Report()))
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    bool WaitForTriggered(int count) {
        return WaitForReport([count](const json& r) { return r["summary"]["triggered"] == count; });
    }

    // An alarm on an armed sensor, and quiet again once the journal has it.
    void Tap(simtest::SimProcess& sim, const std::string& place, int triggeredAfter) {
        Sim(sim, "set-sensor " + place + " alarm");
        EXPECT_TRUE(WaitForTriggered(triggeredAfter)) << place;
        Sim(sim, "set-sensor " + place + " quiet");
    }

    // The journal as (object, event) pairs.
    std::vector<std::pair<int, int>> Journal() {
        const TRunResult events = Host({"events", "--json"});
        EXPECT_EQ(events.exitCode, 0) << events.err;
        std::vector<std::pair<int, int>> rows;
        std::istringstream lines(events.out);
        for (std::string line; std::getline(lines, line);) {
            const json row = json::parse(line);
            rows.emplace_back(row["object"].get<int>(), row["event"].get<int>());
        }
        return rows;
    }

    QTemporaryDir m_dir;
    std::string m_db;
};

TEST_F(HostCommissioningTest, WalkTestNamesEverySensorAndOutlivesAHostRestart) {
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--config", Path("panels.json"), "--baud", "115200"}));
    MakeDatabase("site.db", sim.LinePath());
    Sim(sim, "silence 3");
    Sim(sim, "set-sensor 2 2 4 fault");

    const TRunResult started =
        Host({"walktest", "start", "Line1", "--panels", "1-3", "--note", "north fence"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    EXPECT_NE(started.out.find("Walk test 1 started"), std::string::npos) << started.out;
    EXPECT_EQ(Host({"walktest", "start", "Line1"}).exitCode, 1) << "one at a time";

    auto run = StartHost();
    EXPECT_TRUE(WaitForReport([](const json& r) { return r["panels"][2]["offline_events"] == 1; }))
        << "the silent panel was never reported offline";
    Tap(sim, "1 1 0", 1);
    Tap(sim, "1 2 3", 2);

    // The host goes away and comes back: the walk test goes on.
    EXPECT_EQ(run->Stop(SIGTERM), 0);
    const TRunResult between = Host({"walktest", "status", "--lang", "en"});
    EXPECT_EQ(between.exitCode, 0) << between.err;
    EXPECT_NE(between.out.find("2 of 25 sensors triggered"), std::string::npos) << between.out;
    run = StartHost();
    Tap(sim, "2 1 2", 3);

    const TRunResult status = Host({"walktest", "status", "Line1", "--lang", "en"});
    EXPECT_NE(status.out.find("3 of 25 sensors triggered"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("Sensor 2 \"S2.1.2\", Zone \"Z2.1\", 46.5 m"), std::string::npos)
        << status.out;
    ASSERT_EQ(Host({"walktest", "stop"}).exitCode, 0);
    EXPECT_EQ(run->Stop(SIGTERM), 0);

    const json report = Report();
    EXPECT_EQ(report["note"], "north fence");
    EXPECT_EQ(report["running"], false);
    std::map<std::string, std::string> outcomes;
    for (const json& line : report["lines"])
        for (const json& sensor : line["sensors"])
            outcomes[sensor["name"]] = sensor["outcome"];
    ASSERT_EQ(outcomes.size(), 25u);
    for (const auto& [name, outcome] : outcomes) {
        std::string expected = "never_triggered";
        if (name == "S1.1.0" || name == "S1.2.3" || name == "S2.1.2")
            expected = "triggered";
        else if (name == "S2.2.4")
            expected = "fault";
        else if (name.rfind("S3.", 0) == 0)
            expected = "panel_offline";
        EXPECT_EQ(outcome, expected) << name;
    }
    const TRunResult html = Host({"walktest", "report", "1", "--html", Path("report.html")});
    EXPECT_EQ(html.exitCode, 0) << html.err;
    EXPECT_TRUE(std::filesystem::file_size(Path("report.html")) > 0);

    // The journal kept its rows; the scope's rows of the test are marked.
    const TRunResult events = Host({"events", "--json"});
    EXPECT_NE(events.out.find("\"walktest\":1"), std::string::npos);
}

// The demo's scenario, shortened: an alarm on panel 1, a double alarm on
// panel 2, a fault, panel 3 silent for a while. Replayed from the exchange
// log on a fresh database, the driver posts the same events in the same
// order.
TEST_F(HostCommissioningTest, ReplayedExchangeLogGivesTheSameJournal) {
    // It starts with the simulator; the host polls a few seconds later.
    std::ofstream(Path("scenario.sim")) << "@5 set-sensor 1 1 2 alarm\n"
                                           "@6 set-sensor 1 1 2 quiet\n"
                                           "@7 set-sensor 2 1 4 alarm alarm2\n"
                                           "@8 set-sensor 2 1 4 quiet\n"
                                           "@9 set-sensor 2 2 3 fault\n"
                                           "@10 set-sensor 2 2 3 quiet\n"
                                           "@10.5 silence 3\n"
                                           "@16.5 revive 3\n";
    std::ofstream(Path("Line1.ini"), std::ios::binary) << "[Common Settings]\r\nEnableLog=1\r\n";
    std::vector<std::pair<int, int>> original;
    {
        simtest::SimProcess sim;
        ASSERT_TRUE(sim.Start({"--config", Path("panels.json"), "--baud", "115200", "--script",
                               Path("scenario.sim")}));
        MakeDatabase("original.db", sim.LinePath());
        // Russian dates in the log, where the locale is installed.
        setenv("LC_TIME", "ru_RU.UTF-8", 1);
        const TRunResult ran = Host({"run", "--for", "20"});
        unsetenv("LC_TIME");
        ASSERT_EQ(ran.exitCode, 0) << ran.err;
        original = Journal();
    }
    const std::set<int> events = [&] {
        std::set<int> codes;
        for (const auto& row : original)
            codes.insert(row.second);
        return codes;
    }();
    // (An alarm and a second alarm together post the alarm only.)
    ASSERT_TRUE(events.count(7) && events.count(18) && events.count(4))
        << "the scenario did not play out: " << ::testing::PrintToString(events);

    std::filesystem::rename(Path("Line1.log"), Path("site-Line1.log"));
    simtest::SimProcess replay;
    // Faster than recorded, and a fast line with a generous read time-out:
    // a reply the loaded machine delays past the driver's time-out would be
    // a silence the site never had.
    ASSERT_TRUE(
        replay.Start({"--replay", Path("site-Line1.log"), "--baud", "115200", "--speed", "5"}))
        << replay.Stderr();
    MakeDatabase("replay.db", replay.LinePath());
    auto run = StartHost();
    std::string line;
    bool usedUp = false;
    while (!usedUp && replay.ReadOutputLine(line, 60s))
        usedUp = line.find("the log is used up") != std::string::npos;
    ASSERT_TRUE(usedUp) << replay.Stderr();
    EXPECT_EQ(run->Stop(SIGTERM), 0);
    EXPECT_EQ(replay.Stop(SIGTERM), 0);
    std::string summary;
    while (replay.ReadOutputLine(line, 2s))
        summary += line + "\n";
    EXPECT_EQ(Journal(), original) << summary;
    EXPECT_EQ(replay.Stderr().find("skipped"), std::string::npos) << replay.Stderr();
}

} // namespace
