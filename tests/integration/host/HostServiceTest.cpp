// korvath-host run as a site's service: it follows driver objects added,
// deleted and renamed by other processes while it runs, answers status for
// monitoring, and reports readiness and feeds the systemd watchdog only
// while its lines complete their passes. Lines are tremlo-sim processes on
// pseudo-terminals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <thread>

#include "HostFixture.h"
#include "SimProcess.h"
#include "platform/store/Database.h"
#include "platform/store/PlatformStore.h"

namespace {

using namespace std::chrono_literals;
using hosttest::TRunResult;
using Clock = std::chrono::steady_clock;

// Sensor events as the driver posts them.
constexpr int kEventKnownDisarmed = 16;
constexpr int kEventAlarm = 7;

class HostServiceTest : public hosttest::HostFixture {
protected:
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        HostFixture::TearDown();
    }

    // Waits until the host is up.
    std::unique_ptr<hosttest::TRunningHost> StartServing() {
        auto run = StartHost();
        EXPECT_TRUE(run->WaitFor("running as process")) << run->Output();
        return run;
    }

    // A driver object NAME on serial port PORT wired to the simulator, with
    // panel 1 carrying sensor "NAME-S0" on line 1. extra goes into the port.
    void ImportLine(const std::string& name, int port, const simtest::SimProcess& sim,
                    const std::string& extra = {}) {
        ImportLine(name, port, sim.LinePath(), extra);
    }
    void ImportLine(const std::string& name, int port, const std::string& device,
                    const std::string& extra = {}) {
        const std::string config = R"({"drivers": [{"name": ")" + name +
                                   R"(", "ports": [{"number": )" + std::to_string(port) +
                                   R"(, "device": ")" + device + "\"" + extra +
                                   R"(}], "panels": [{"number": 1, "name": ")" + name +
                                   R"(-P1", "lines": [{"number": 1, "sensors": [
                                     {"number": 0, "name": ")" +
                                   name + R"(-S0"}]}]}]}]})";
        const TRunResult imported = Host({"import", "-"}, config);
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
    }

    // Frames the simulator received since its last "frames clear".
    static int FramesReceived(simtest::SimProcess& sim) {
        int count = 0;
        for (const std::string& line : sim.Command("frames"))
            count += line.find(" rx ") != std::string::npos;
        return count;
    }
};

TEST_F(HostServiceTest, FollowsDriverObjectsAddedRenamedAndDeletedWhileRunning) {
    simtest::SimProcess sim1, sim2;
    ASSERT_TRUE(sim1.Start({"--panels", "1", "--baud", "0"}));
    ASSERT_TRUE(sim2.Start({"--panels", "1", "--baud", "0"}));
    ImportLine("Line1", 1, sim1);
    auto run = StartServing();
    const std::int32_t line1Sensor = IdOf("Line1-S0");
    ASSERT_FALSE(WaitForEvent(line1Sensor, kEventKnownDisarmed).is_null()) << run->Output();

    // A second driver object imported by another process starts polling.
    ImportLine("Line2", 2, sim2);
    const std::int32_t line2 = IdOf("Line2");
    const std::int32_t line2Sensor = IdOf("Line2-S0");
    ASSERT_TRUE(run->WaitFor("[" + std::to_string(line2) + "] \"Line2\" runs")) << run->Output();
    ASSERT_FALSE(WaitForEvent(line2Sensor, kEventKnownDisarmed).is_null()) << run->Output();
    ASSERT_EQ(sim2.Ask("set-sensor 1 1 0 armed alarm"), "ok");
    EXPECT_FALSE(WaitForEvent(line2Sensor, kEventAlarm).is_null()) << run->Output();

    // Renamed: reloaded under its new name.
    {
        platform::TPlatformStore store(
            platform::TDatabase::Open(m_db, platform::TDatabase::OpenMode::Existing));
        store.SetName(line2, "Line2b");
    }
    EXPECT_TRUE(run->WaitFor("reloaded driver object [" + std::to_string(line2) + "] \"Line2b\""))
        << run->Output();

    // Deleted: its line stops and the simulator hears nothing more.
    {
        platform::TPlatformStore store(
            platform::TDatabase::Open(m_db, platform::TDatabase::OpenMode::Existing));
        store.DeleteObject(line2);
    }
    ASSERT_TRUE(run->WaitFor("\"Line2b\" was deleted; its line stopped")) << run->Output();
    ASSERT_EQ(sim2.Ask("frames clear"), "ok");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(FramesReceived(sim2), 0);

    // Line 1 went on all along: never reported lost, and still reporting.
    const std::int64_t before = LastEventId();
    ASSERT_EQ(sim1.Ask("set-sensor 1 1 0 armed alarm"), "ok");
    EXPECT_FALSE(WaitForEvent(line1Sensor, kEventAlarm, 15s, before).is_null()) << run->Output();
    EXPECT_EQ(run->Stop(SIGTERM), 0);
    const std::string line1Panel = "[" + std::to_string(IdOf("Line1-P1")) + "]";
    const auto stopping = run->Output().find("  stopping");
    ASSERT_NE(stopping, std::string::npos) << run->Output();
    std::istringstream before_stop(run->Output().substr(0, stopping));
    std::string line;
    while (std::getline(before_stop, line))
        EXPECT_FALSE(line.find(line1Panel) != std::string::npos &&
                     line.find("link 2") != std::string::npos)
            << "line 1 was interrupted: " << line;
}

TEST_F(HostServiceTest, StatusExitCodesFollowTheLine) {
    // The lines go by links the simulators remove when they drop: a dropped
    // pseudo-terminal's own name may pass to another test's simulator.
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--panels", "1", "--baud", "0", "--link", Path("line1")}));
    ImportLine("Line1", 1, Path("line1"));
    // Waits until status exits with the code and prints the text.
    auto status = [&](int expected, const std::string& text) {
        TRunResult result;
        for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
            result = Host({"status"});
            if (result.exitCode == expected && result.out.find(text) != std::string::npos)
                break;
            std::this_thread::sleep_for(200ms);
        }
        return result;
    };

    TRunResult result = Host({"status"});
    EXPECT_EQ(result.exitCode, 2) << result.out;
    EXPECT_EQ(result.out, "CRITICAL: no korvath-host runs on this database\n");

    auto run = StartServing();
    const std::string line1 = "[" + std::to_string(IdOf("Line1")) + "] \"Line1\"  port 1 open";
    result = status(0, line1 + "  panels 1/1 answering  last pass 20");
    EXPECT_EQ(result.exitCode, 0) << result.out << run->Output();
    EXPECT_NE(result.out.find(line1 + "  panels 1/1 answering  last pass 20"), std::string::npos)
        << result.out;

    ASSERT_EQ(sim.Ask("silence 1"), "ok");
    result = status(1, "panels offline: 1");
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_NE(result.out.find("panels offline: 1"), std::string::npos) << result.out;

    // The running line's adapter pulled: its port is down.
    ASSERT_EQ(sim.Ask("drop"), "ok");
    result = status(2, "\"Line1\"  port 1 down");
    EXPECT_EQ(result.exitCode, 2) << result.out;
    EXPECT_NE(result.out.find("\"Line1\"  port 1 down"), std::string::npos) << result.out;

    // A second line whose adapter was pulled before it started: its port
    // is down.
    simtest::SimProcess gone;
    ASSERT_TRUE(gone.Start({"--panels", "1", "--baud", "0", "--link", Path("line2")}));
    ASSERT_EQ(gone.Ask("drop"), "ok");
    ImportLine("Line2", 2, Path("line2"));
    result = status(2, "\"Line2\"  port 2 down");
    EXPECT_EQ(result.exitCode, 2) << result.out;
    EXPECT_NE(result.out.find("\"Line2\"  port 2 down"), std::string::npos) << result.out;
    const TRunResult json = Host({"status", "--json"});
    EXPECT_EQ(json.exitCode, 2);
    const auto parsed = nlohmann::json::parse(json.out);
    ASSERT_EQ(parsed["lines"].size(), 2u) << json.out;
    EXPECT_EQ(parsed["lines"][1]["port_state"], "down") << json.out;
    EXPECT_EQ(parsed["lines"][1]["status"], 2) << json.out;

    EXPECT_EQ(run->Stop(SIGTERM), 0);
    result = Host({"status"});
    EXPECT_EQ(result.exitCode, 2) << result.out;
}

// The systemd side of a notify service: a datagram socket the host writes
// READY=1, STATUS=... and WATCHDOG=1 to.
class TNotifySocket {
public:
    explicit TNotifySocket(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        m_bound =
            m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        timeval timeout{0, 100000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~TNotifySocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Bound() const { return m_bound; }

    // The next assignment (one line of a message) within the time-out.
    std::optional<std::string> Next(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (m_lines.empty() && Clock::now() < deadline) {
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                continue;
            std::istringstream message(std::string(buffer, std::size_t(n)));
            for (std::string line; std::getline(message, line);)
                m_lines.push_back(line);
        }
        if (m_lines.empty())
            return std::nullopt;
        std::string line = m_lines.front();
        m_lines.erase(m_lines.begin());
        return line;
    }

    // Waits for an assignment that starts with the text.
    bool WaitFor(const std::string& start, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline)
            if (auto line = Next(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
                line && line->rfind(start, 0) == 0)
                return true;
        return false;
    }

    // The longest time without WATCHDOG=1 seen while watching.
    std::chrono::milliseconds LongestStarvation(std::chrono::milliseconds watch) {
        const auto end = Clock::now() + watch;
        auto last = Clock::now();
        std::chrono::milliseconds longest{0};
        while (Clock::now() < end) {
            const auto line = Next(100ms);
            const auto now = Clock::now();
            longest = std::max(longest,
                               std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
            if (line && *line == "WATCHDOG=1")
                last = now;
        }
        return longest;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
    std::vector<std::string> m_lines;
};

TEST_F(HostServiceTest, WatchdogIsFedOnlyWhilePassesComplete) {
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--panels", "1", "--baud", "0"}));
    // A silenced panel then holds a pass for 9 s: far beyond the watchdog's 3 s.
    ImportLine("Line1", 1, sim, R"(, "ReadTotalConstant": 9000)");
    TNotifySocket notify(Path("notify"));
    ASSERT_TRUE(notify.Bound());
    setenv("NOTIFY_SOCKET", Path("notify").c_str(), 1);
    setenv("WATCHDOG_USEC", "3000000", 1);

    auto run = StartServing();
    EXPECT_TRUE(notify.WaitFor("READY=1", 10s));
    EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", 10s)) << run->Output();
    EXPECT_LT(notify.LongestStarvation(5s), 3000ms) << "fed while the passes run";

    ASSERT_EQ(sim.Ask("silence 1"), "ok");
    EXPECT_GT(notify.LongestStarvation(8s), 4500ms) << "fed while the line was held";

    ASSERT_EQ(sim.Ask("revive 1"), "ok");
    EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", 15s)) << "not fed again once passes complete";

    EXPECT_EQ(run->Stop(SIGTERM), 0);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", 5s));
}

} // namespace
