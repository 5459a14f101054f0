// A driver instance serving a line of simulated panels: the configuration
// imported into the SQLite platform, the line a pseudo-terminal answered by
// tremlo-sim, events read from the platform's journal.
#include <chrono>
#include <sstream>
#include <thread>

#include "RuntimeFixture.h"
#include "SimProcess.h"

namespace {

using namespace std::chrono_literals;

// Value texts are formatted with the user's regional settings; read them
// under Russian ones.
const bool kRussianNumbers = (setenv("LC_ALL", "ru_RU.UTF-8", 1), true);

class RuntimeEndToEndTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_TRUE(kRussianNumbers);
        ASSERT_TRUE(m_sim.Start({"--panels", "3", "--baud", "115200"}));
    }

    // Panel 3: line 1 sensors 0..3, zone 1 = sensors 1 (10 m) and 2 (20 m);
    // line 2 sensors 0..9.
    std::string Config() const {
        std::string json = R"({"drivers": [{"name": "Line1",
          "ports": [{"number": 1, "device": ")" +
                           m_sim.LinePath() + R"("}],
          "panels": [{"number": 3, "lines": [
            {"number": 1, "sensors": [{"number": 0}, {"number": 1, "distance": 10},
                                      {"number": 2, "distance": 20}, {"number": 3}]},
            {"number": 2, "sensors": [)";
        for (int s = 0; s < 10; ++s)
            json += (s ? ", " : "") + std::string(R"({"number": )") + std::to_string(s) + "}";
        return json + R"(]}],
          "zones": [{"number": 1, "members": [{"line": 1, "sensor": 1},
                                              {"line": 1, "sensor": 2}]}]}]}]})";
    }

    std::int32_t Id(std::int32_t kind, std::int32_t item) {
        return m_instance->Index().ObjectIdOf(3, kind, item);
    }

    // Waits until the journal holds an event of the object; answers it.
    std::optional<platform::TEventRow> WaitForEvent(std::int32_t objectId, std::int32_t event,
                                                    std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& row : m_store->Events(0))
                if (row.record.objectId == objectId && row.record.event == event &&
                    row.id > m_seen) {
                    m_seen = row.id;
                    return row;
                }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    void Sim(const std::string& command) { ASSERT_EQ(m_sim.Ask(command), "ok") << command; }

    // The frames the simulator received with a code, as bytes.
    std::vector<std::vector<std::uint8_t>> ReceivedFrames(std::uint8_t code) {
        std::vector<std::vector<std::uint8_t>> frames;
        for (const std::string& line : m_sim.Command("frames")) {
            std::istringstream in(line);
            std::string stamp, direction;
            in >> stamp >> direction;
            if (direction != "rx")
                continue;
            std::vector<std::uint8_t> bytes;
            std::string hex;
            while (in >> hex)
                bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
            if (bytes.size() > 1 && bytes[1] == code)
                frames.push_back(bytes);
        }
        return frames;
    }

    simtest::SimProcess m_sim;
    std::int64_t m_seen = 0;
};

TEST_F(RuntimeEndToEndTest, AlarmsAndOperatorCommandsTravelBetweenPanelAndJournal) {
    TTremloInt& instance = Start(Import(Config()));
    ASSERT_EQ(instance.PortObj()->PanelList().size(), 1u);
    ASSERT_EQ(instance.Restore(), S_OK);
    ASSERT_TRUE(WaitForEvent(Id(okPanel, 3), 5)) << "the panel never answered";
    for (const auto& row : m_store->Events(0))
        EXPECT_NE(row.record.event, 15);

    // Arm zone 1 and one more sensor at the panel.
    Sim("set-sensor 3 1 1,2 armed");
    Sim("set-sensor 3 2 3 armed");
    ASSERT_TRUE(WaitForEvent(Id(okZone, 1), 5));
    ASSERT_TRUE(WaitForEvent(Id(okLine2, 3), 5));

    // An alarm on the second member: 7 for the sensor and for the zone, 30 m in.
    Sim("set-sensor 3 1 2 alarm");
    ASSERT_TRUE(WaitForEvent(Id(okLine1, 2), 7));
    const auto zoneAlarm = WaitForEvent(Id(okZone, 1), 7);
    ASSERT_TRUE(zoneAlarm);
    EXPECT_EQ(zoneAlarm->record.value, "30,0");
    EXPECT_EQ(zoneAlarm->record.state, 4);

    // The operator arms sensor 7 of line 2: accepted and acknowledged at once.
    Sim("frames clear");
    const std::int32_t sensor = Id(okLine2, 7);
    std::int16_t result = 0;
    ASSERT_EQ(instance.ExecuteCommand(sensor, 6, 1, 0, 0, 0, &result), S_OK);
    EXPECT_EQ(result, -1);
    ASSERT_TRUE(WaitForEvent(sensor, 34, 1s));

    // The panel's next status reply shows it armed, and the journal says so.
    const auto armed = WaitForEvent(sensor, 5);
    ASSERT_TRUE(armed);
    EXPECT_EQ(armed->record.state, 34);
    EXPECT_EQ(Shown(sensor), 34);

    // One arming map went out: sensor 7 of line 2 asked for, every other bit
    // the sensor's armed state (line 1: 1 and 2; line 2: 3).
    const auto maps = ReceivedFrames(0x8A);
    ASSERT_EQ(maps.size(), 1u);
    const std::vector<std::uint8_t>& map = maps[0];
    ASSERT_EQ(map.size(), 33u);
    EXPECT_EQ(map[3], 3);
    std::vector<std::uint8_t> expected(26, 0);
    expected[0] = 0x06;
    expected[13] = 0x80 | 0x08;
    EXPECT_EQ(std::vector<std::uint8_t>(map.begin() + 4, map.begin() + 30), expected);

    EXPECT_EQ(instance.Wait(), S_OK);
}

} // namespace
