// korvath-host on a PostgreSQL server that goes away in the middle of an
// alarm storm: the host keeps polling, keeps every journal row (spooled to
// a local file), reconnects when the server is back and writes each row
// once, in order; a host started while the server is away polls its
// machine's line from its local copy of the configuration. The server is a
// private cluster of the test's own (scripts/pg-cluster.sh), so stopping it
// disturbs no other test.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <csignal>
#include <map>
#include <sstream>
#include <thread>

#include "HostProcess.h"
#include "SimProcess.h"
#include "platform/HostHealth.h"

namespace {

using namespace std::chrono_literals;
using hosttest::TRunningProcess;
using hosttest::TRunResult;
using Clock = std::chrono::steady_clock;

constexpr int kArmed = 5; // "Armed / restored"
constexpr int kAlarm = 7;
constexpr int kSensors = 12;

class HostOutageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The server runs as an unprivileged user when the tests run as
        // root: it must reach its folder through the scratch folder.
        ::chmod(m_dir.path().toStdString().c_str(), 0711);
        m_cluster = Path("pg");
        ASSERT_EQ(Cluster("start"), 0) << "the test's PostgreSQL cluster did not start";
        m_db = "postgresql:///postgres?host=" + m_cluster + "/socket&port=5432&user=korvath";
        setenv("KORVATH_REGISTRY_DIR", Path("registry").c_str(), 1);
        setenv("KORVATH_HOME", m_dir.path().toStdString().c_str(), 1);
        setenv("XDG_STATE_HOME", Path("state").c_str(), 1);
        ASSERT_EQ(Host({"init"}).exitCode, 0);
        for (const char* library : {TREMLO_DRIVER_PATH, KCOMM_PATH})
            ASSERT_EQ(Host({"register", library}).exitCode, 0);
        ASSERT_TRUE(m_sim.Start({"--panels", "1-2", "--baud", "115200"}));
        std::string sensors[2];
        for (int panel = 0; panel < 2; ++panel)
            for (int s = 0; s < kSensors / 2; ++s)
                sensors[panel] += std::string(s ? "," : "") + R"({"number": )" +
                                  std::to_string(s) + R"(, "name": "S)" +
                                  std::to_string(panel + 1) + "-" + std::to_string(s) + R"("})";
        const std::string config =
            R"({"drivers": [{"name": "Line1", "ports": [{"number": 1, "device": ")" +
            m_sim.LinePath() + R"("}], "panels": [
              {"number": 1, "name": "P1", "lines": [{"number": 1, "sensors": [)" +
            sensors[0] + R"(]}]},
              {"number": 2, "name": "P2", "lines": [{"number": 1, "sensors": [)" +
            sensors[1] + R"(]}]}]}]})";
        const TRunResult imported = Host({"import", "-"}, config);
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
    }

    void TearDown() override {
        Cluster("stop");
        unsetenv("KORVATH_REGISTRY_DIR");
        unsetenv("KORVATH_HOME");
        unsetenv("XDG_STATE_HOME");
    }

    std::string Path(const std::string& name) const {
        return m_dir.filePath(QString::fromStdString(name)).toStdString();
    }

    int Cluster(const char* action) {
        return hosttest::Run(PG_CLUSTER_SCRIPT, {action, m_cluster}, {}, 60s).exitCode;
    }

    TRunResult Host(std::vector<std::string> args, const std::string& input = {}) {
        std::vector<std::string> all = {"--db", m_db};
        all.insert(all.end(), args.begin(), args.end());
        return hosttest::Run(KORVATH_HOST_PATH, all, input);
    }

    std::unique_ptr<TRunningProcess> StartHost(const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"--db", m_db, "run"};
        args.insert(args.end(), options.begin(), options.end());
        return std::make_unique<TRunningProcess>(KORVATH_HOST_PATH, args);
    }

    // Reads the host's output until `count` lines held the text (and, when
    // given, the other text too); false when the time ran out.
    static bool ReadUntil(TRunningProcess& host, int count, const std::string& text,
                          const std::string& also = {}, std::chrono::seconds timeout = 30s) {
        std::string line;
        for (const auto deadline = Clock::now() + timeout; count > 0 && Clock::now() < deadline;) {
            if (!host.ReadLine(line, 1s))
                continue;
            if (line.find(text) != std::string::npos &&
                (also.empty() || line.find(also) != std::string::npos))
                --count;
        }
        return count == 0;
    }

    // The journal's alarm and restore events of each sensor, in journal
    // order (the names come with the rows).
    std::map<std::string, std::vector<int>> SensorEvents() {
        std::map<std::string, std::vector<int>> events;
        std::istringstream lines(Host({"events", "--json"}).out);
        std::string line;
        std::int64_t lastId = 0;
        while (std::getline(lines, line)) {
            const auto row = nlohmann::json::parse(line, nullptr, false);
            if (row.is_discarded() || !row.contains("name") || !row["name"].is_string())
                continue;
            EXPECT_GT(row.value("id", std::int64_t(0)), lastId) << "rows out of order";
            lastId = row.value("id", std::int64_t(0));
            const int event = row.value("event", 0);
            const std::string name = row["name"].get<std::string>();
            if (name.rfind("S", 0) == 0 && (event == kArmed || event == kAlarm))
                events[name].push_back(event);
        }
        return events;
    }

    // Waits until every sensor has at least `count` alarm and restore
    // events; answers what the journal holds then.
    std::map<std::string, std::vector<int>> WaitForEvents(std::size_t count,
                                                          std::chrono::seconds timeout) {
        std::map<std::string, std::vector<int>> events;
        for (const auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
            events = SensorEvents();
            std::size_t complete = 0;
            for (const auto& [name, codes] : events)
                complete += codes.size() >= count;
            if (complete == kSensors)
                break;
            std::this_thread::sleep_for(250ms);
        }
        return events;
    }

    // Every sensor in alarm, then quiet again, `cycles` times.
    void Storm(int cycles) {
        for (int i = 0; i < cycles; ++i) {
            ASSERT_EQ(m_sim.Ask("set-sensor all all all alarm").rfind("ok", 0), 0u);
            std::this_thread::sleep_for(700ms);
            ASSERT_EQ(m_sim.Ask("set-sensor all all all quiet").rfind("ok", 0), 0u);
            std::this_thread::sleep_for(700ms);
        }
    }

    static std::vector<int> Expected(int cycles) {
        std::vector<int> codes = {kArmed};
        for (int i = 0; i < cycles; ++i) {
            codes.push_back(kAlarm);
            codes.push_back(kArmed);
        }
        return codes;
    }

    void ArmAll() {
        ASSERT_EQ(m_sim.Ask("set-sensor all all all armed").rfind("ok", 0), 0u);
        const auto events = WaitForEvents(1, 20s);
        ASSERT_EQ(events.size(), std::size_t(kSensors)) << "the line was not served";
    }

    QTemporaryDir m_dir;
    std::string m_cluster;
    std::string m_db;
    simtest::SimProcess m_sim;
};

TEST_F(HostOutageTest, AStormWhileTheServerIsAwayIsJournaledOnceInOrderWhenItReturns) {
    auto run = StartHost();
    ArmAll();

    ASSERT_EQ(Cluster("down"), 0);
    const auto downAt = Clock::now();
    Storm(5);
    std::this_thread::sleep_until(downAt + 10s);
    ASSERT_EQ(Cluster("up"), 0);

    const auto events = WaitForEvents(Expected(5).size(), 30s);
    ASSERT_EQ(events.size(), std::size_t(kSensors));
    for (const auto& [name, codes] : events)
        EXPECT_EQ(codes, Expected(5)) << name;
    EXPECT_EQ(run->Stop(SIGTERM, 30s), 0);
}

TEST_F(HostOutageTest, RowsOfAHostKilledDuringTheOutageAreWrittenByTheNextHost) {
    auto run = StartHost();
    ArmAll();

    ASSERT_EQ(Cluster("down"), 0);
    const auto downAt = Clock::now();
    Storm(3);
    run->Stop(SIGKILL);
    // The next host waits for the server; the spool holds the first one's rows.
    auto next = StartHost();
    std::this_thread::sleep_until(downAt + 10s);
    ASSERT_EQ(Cluster("up"), 0);

    // The first host's rows, each once and in order; the next host then
    // journals the state it finds on its first pass (armed, restored).
    auto events = WaitForEvents(Expected(3).size() + 1, 30s);
    ASSERT_EQ(events.size(), std::size_t(kSensors));
    std::vector<int> restarted = Expected(3);
    restarted.push_back(kArmed);
    for (const auto& [name, codes] : events)
        EXPECT_EQ(codes, restarted) << name;
    // And the next host serves the line on.
    Storm(1);
    restarted.push_back(kAlarm);
    restarted.push_back(kArmed);
    events = WaitForEvents(restarted.size(), 30s);
    for (const auto& [name, codes] : events)
        EXPECT_EQ(codes, restarted) << name;
    EXPECT_EQ(next->Stop(SIGTERM, 30s), 0);
}

TEST_F(HostOutageTest, AHostStartedWhileTheServerIsAwayPollsItsMachinesLineFromItsLocalCopy) {
    ASSERT_EQ(Host({"assign", "Line1", "north"}).exitCode, 0);
    auto first = StartHost({"--machine", "north"});
    ArmAll();
    EXPECT_EQ(first->Stop(SIGTERM, 30s), 0);
    // A site's configuration: for the host's user only.
    struct stat copy {};
    ASSERT_EQ(::stat((platform::ConfigurationCopyPathFor(m_db) + ".north").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 0777, 0600u);

    ASSERT_EQ(Cluster("down"), 0);
    auto next = StartHost({"--machine", "north"});
    ASSERT_TRUE(ReadUntil(*next, 1, "started from the local copy of the configuration"));
    // Its first pass journals the armed sensors; then an alarm on the line.
    ASSERT_TRUE(ReadUntil(*next, kSensors, "\"S", "  event " + std::to_string(kArmed) + " "));
    ASSERT_EQ(m_sim.Ask("set-sensor all all all alarm").rfind("ok", 0), 0u);
    ASSERT_TRUE(ReadUntil(*next, kSensors, "\"S", "  event " + std::to_string(kAlarm) + " "));
    // Killed before the server is back: the next host, from the copy too,
    // takes its rows from the spool and journals the alarms it finds.
    next->Stop(SIGKILL);
    auto last = StartHost({"--machine", "north"});
    ASSERT_TRUE(ReadUntil(*last, 1, "started from the local copy of the configuration"));
    ASSERT_TRUE(ReadUntil(*last, kSensors, "\"S", "  event " + std::to_string(kAlarm) + " "));
    ASSERT_EQ(Cluster("up"), 0);

    ASSERT_TRUE(ReadUntil(*last, 1, "the database server answers"));
    const auto events = WaitForEvents(4, 30s);
    ASSERT_EQ(events.size(), std::size_t(kSensors));
    for (const auto& [name, codes] : events)
        EXPECT_EQ(codes, (std::vector<int>{kArmed, kArmed, kAlarm, kAlarm})) << name;
    EXPECT_EQ(last->Stop(SIGTERM, 30s), 0);
}

} // namespace
