// The driver instance under load: line control repeated while the line
// polls, and an alarm storm on a full line whose every event must reach the
// journal exactly once.
#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "FaultFixture.h"

namespace {

using namespace faults;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<Ms>(Clock::now() - start).count();
}

// (object, event) -> number of journal rows.
using EventCounts = std::map<std::pair<std::int32_t, std::int32_t>, std::size_t>;

class LineStressTest : public FaultTest {
protected:
    // Waits until the journal holds as many rows after `after` as expected,
    // then lets two more passes be analysed (so that a doubled or late event
    // would show), and compares the rows with the expectation object by
    // object. Answers the id of the last row.
    std::int64_t ExpectJournal(const char* phase, const EventCounts& expected,
                               const std::map<std::int32_t, std::int32_t>& stateOfEvent,
                               std::int64_t after, std::chrono::seconds timeout) {
        std::size_t total = 0;
        for (const auto& [key, count] : expected)
            total += count;
        const auto started = Clock::now();
        const bool reached = Eventually(
            [&] {
                std::this_thread::sleep_for(Ms(50));
                return RowsAfter(after) >= std::int64_t(total);
            },
            std::chrono::duration_cast<Ms>(timeout));
        EXPECT_TRUE(reached) << phase << ": " << RowsAfter(after) << " of " << total << " rows";
        TTremloThread& poll = m_instance->PortObj()->PollThread();
        TTremloAnalyseThread& analyse = m_instance->PortObj()->AnalyseThread();
        const std::uint64_t passes = poll.PassTimes().Count;
        EXPECT_TRUE(Eventually(
            [&] { return poll.PassTimes().Count >= passes + 2 && analyse.Messages().Count() == 0; },
            60s))
            << phase;
        std::cout << phase << ": " << total << " rows, " << MsSince(started) << " ms (pass "
                  << poll.PassTimes().Last.count() / 1000000 << " ms)" << std::endl;

        const auto rows = m_store->Events(after);
        EventCounts actual;
        std::size_t wrongStates = 0;
        for (const auto& row : rows) {
            ++actual[{row.record.objectId, row.record.event}];
            const auto state = stateOfEvent.find(row.record.event);
            if (state != stateOfEvent.end() && row.record.state != state->second)
                ++wrongStates;
        }
        EXPECT_EQ(rows.size(), total) << phase;
        EXPECT_EQ(wrongStates, 0u) << phase;
        // The first differences only: a fault here tends to hit thousands.
        int shown = 0;
        for (const auto& [key, count] : expected) {
            const auto it = actual.find(key);
            const std::size_t got = it == actual.end() ? 0 : it->second;
            if (got != count && shown++ < 10)
                ADD_FAILURE() << phase << ": object " << key.first << " event " << key.second
                              << ": " << got << " rows, expected " << count;
        }
        for (const auto& [key, count] : actual)
            if (!expected.count(key) && shown++ < 20)
                ADD_FAILURE() << phase << ": object " << key.first << " event " << key.second
                              << ": " << count << " unexpected rows";
        return rows.empty() ? after : rows.back().id;
    }
};

// Entries of a /proc/self directory: threads or open descriptors.
std::size_t CountEntries(const char* path) {
    std::size_t count = 0;
    if (DIR* dir = opendir(path)) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

// A deadlock would hang the program with no word: this ends it with one when
// the counter it watches stops moving for too long.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, const std::atomic<int>& progress)
        : m_thread([this, limit, &progress] {
              int seen = progress.load();
              auto deadline = Clock::now() + limit;
              while (!m_done.load()) {
                  if (progress.load() != seen) {
                      seen = progress.load();
                      deadline = Clock::now() + limit;
                  } else if (Clock::now() > deadline) {
                      std::fprintf(stderr, "cycle %d has not ended after %lld s: deadlock\n", seen,
                                   static_cast<long long>(limit.count()));
                      std::_Exit(3);
                  }
                  std::this_thread::sleep_for(Ms(100));
              }
          }) {}
    ~Watchdog() {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// 1000 cycles of Wait, Restore and Reload on a line that polls in between.
// The cycles take turns: Wait while the driver reads a reply (mid-pass),
// Wait between passes, and the three at once before any pass (a new polling
// thread, resumed and stopped before its first wait is over). Each cycle
// with a pass costs the 100 ms wait before it.
TEST_F(LineStressTest, RestoreWaitReloadRepeatedWhilePollingLeaveNoThreadOrDescriptor) {
    StartSim({"--panels", "1", "--baud", "0"});
    TTremloInt& instance = Serve({m_link, 10, 10, {{1, Range(0, 3), {}, {}}}});
    ASSERT_TRUE(WaitForEvent(PanelId(1), 5));

    std::atomic<int> cycle{0};
    Watchdog watchdog(std::chrono::seconds(30), cycle);
    const std::size_t threads = CountEntries("/proc/self/task");
    const std::size_t descriptors = CountEntries("/proc/self/fd");

    const auto started = Clock::now();
    constexpr int kCycles = 1000;
    for (; cycle < kCycles; ++cycle) {
        switch (cycle % 3) {
        case 0:
            Sim("frames clear");
            ASSERT_TRUE(WaitForRequest(1)) << "cycle " << cycle;
            break;
        case 1:
            ASSERT_TRUE(Eventually([&] {
                return instance.PortObj()->PollThread().PassTimes().Count > 0;
            })) << "cycle "
                << cycle;
            break;
        default:
            break;
        }
        ASSERT_EQ(instance.Wait(), S_OK);
        ASSERT_EQ(instance.Restore(), S_OK);
        ASSERT_EQ(instance.Reload(), S_OK);
    }
    std::cout << kCycles << " cycles in " << MsSince(started) << " ms" << std::endl;

    // Still serving: the panel answers the new polling thread.
    ASSERT_TRUE(Eventually([&] {
        const auto& panels = instance.PortObj()->PanelList();
        return panels.size() == 1 && panels[0]->LinkState == 3;
    }));
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
    // The port always opened again, the panel never went silent, and
    // nothing failed on the way.
    EXPECT_EQ(CountOf(DriverId(), 15), 0u);
    EXPECT_EQ(CountOf(PanelId(1), 4), 0u);
    EXPECT_EQ(DriverLog(), "");
}

// Every sensor of both lines of every panel armed, then all in alarm at once,
// then all quiet again. Four zones of ten sensors per panel; the other 160
// sensors of a panel belong to no zone.
TEST_F(LineStressTest, AlarmStormOnAFullLineReachesTheJournalExactlyOnce) {
    StartSim({"--panels", "0-254", "--baud", "0"});
    Sim("set-sensor all all all armed");

    // A fast line keeps a pass of 255 answering panels to a few seconds; the
    // simulator writes each reply at once, so 10 ms between bytes is ample.
    LineSpec line{m_link, 10, 10, {}};
    const std::map<int, std::vector<std::pair<int, int>>> zones = [] {
        std::map<int, std::vector<std::pair<int, int>>> z;
        for (int s = 0; s < 10; ++s) {
            z[1].push_back({1, s});
            z[2].push_back({1, 10 + s});
            z[3].push_back({2, s});
            z[4].push_back({2, 10 + s});
        }
        return z;
    }();
    for (int address = 0; address < 255; ++address)
        line.panels.push_back({address, Range(0, 99), Range(0, 99), zones});

    auto started = Clock::now();
    const std::int32_t driver = Import(ConfigJson(line));
    const long long importMs = MsSince(started);
    started = Clock::now();
    TTremloInt& instance = Start(driver);
    ASSERT_EQ(instance.PortObj()->PanelList().size(), 255u);
    std::cout << "import " << importMs << " ms, load " << MsSince(started) << " ms" << std::endl;
    ASSERT_EQ(instance.Restore(), S_OK);

    const auto inZone = [](int sensor) { return sensor < 20; };
    constexpr std::int32_t kArmedOrRestored = 5, kAlarm = 7, kCondition6Normal = 47;

    // First replies: each panel answers (5) with its normal condition (47);
    // each zone, all of whose members became armed together, posts 5 for
    // them; every sensor outside a zone posts 5 of its own.
    EventCounts expected;
    for (int a = 0; a < 255; ++a) {
        expected[{PanelId(a), kArmedOrRestored}] = 1;
        expected[{PanelId(a), kCondition6Normal}] = 1;
        for (int z = 1; z <= 4; ++z)
            expected[{Id(a, okZone, z), kArmedOrRestored}] = 1;
        for (int l = 1; l <= 2; ++l)
            for (int s = 0; s < 100; ++s)
                if (!inZone(s))
                    expected[{Id(a, l, s), kArmedOrRestored}] = 1;
    }
    const std::map<std::int32_t, std::int32_t> states{
        {kArmedOrRestored, 34}, {kAlarm, 4}, {kCondition6Normal, 34}};
    std::int64_t last = ExpectJournal("armed", expected, states, 0, 120s);

    // Every sensor in alarm: 7 from each sensor, and from each zone once per
    // member that went into alarm.
    Sim("set-sensor all all all alarm");
    expected.clear();
    for (int a = 0; a < 255; ++a) {
        for (int z = 1; z <= 4; ++z)
            expected[{Id(a, okZone, z), kAlarm}] = 10;
        for (int l = 1; l <= 2; ++l)
            for (int s = 0; s < 100; ++s)
                expected[{Id(a, l, s), kAlarm}] = 1;
    }
    last = ExpectJournal("alarm", expected, states, last, 120s);

    // All quiet: 5 from each sensor; a zone posts 5 once, when its last
    // member's alarm is over.
    Sim("set-sensor all all all quiet");
    expected.clear();
    for (int a = 0; a < 255; ++a) {
        for (int z = 1; z <= 4; ++z)
            expected[{Id(a, okZone, z), kArmedOrRestored}] = 1;
        for (int l = 1; l <= 2; ++l)
            for (int s = 0; s < 100; ++s)
                expected[{Id(a, l, s), kArmedOrRestored}] = 1;
    }
    ExpectJournal("quiet", expected, states, last, 120s);

    started = Clock::now();
    EXPECT_EQ(instance.Wait(), S_OK);
    std::cout << "wait " << MsSince(started) << " ms" << std::endl;
    EXPECT_EQ(DriverLog(), "");
}

} // namespace
