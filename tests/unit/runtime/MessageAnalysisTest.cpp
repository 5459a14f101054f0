// Device messages into states and events: status replies and link-state
// messages handed to the instance as the analysis thread hands them.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <map>

#include "RuntimeFixture.h"
#include "runtime/SensorAlarmRule.h"

namespace {

// Value texts are formatted with the user's regional settings; these tests
// read them under Russian ones. Set before anything formats a number.
const bool kRussianNumbers = (setenv("LC_ALL", "ru_RU.UTF-8", 1), true);

// Panel 1: line 1 sensors 0 (no zone), 1, 2, 3 (zone 2: 10, 20 and 30 m),
// 4, 5 (zone 1: 1000 and 234.5 m); line 2 sensor 0 (no zone). Zones are
// armed by default.
constexpr const char* kConfig = R"({"drivers": [{"name": "Line1",
  "ports": [{"number": 1}],
  "panels": [{"number": 1,
    "lines": [{"number": 1, "sensors": [{"number": 0}, {"number": 1, "distance": 10},
                                        {"number": 2, "distance": 20},
                                        {"number": 3, "distance": 30},
                                        {"number": 4, "distance": 1000},
                                        {"number": 5, "distance": 234.5}]},
              {"number": 2, "sensors": [{"number": 0}]}],
    "zones": [{"number": 2, "members": [{"line": 1, "sensor": 1}, {"line": 1, "sensor": 2},
                                        {"line": 1, "sensor": 3}]},
              {"number": 1, "members": [{"line": 1, "sensor": 4}, {"line": 1, "sensor": 5}]}]}]}]})";

constexpr std::uint8_t kArmed = 0x8, kAlarm = 0x2, kAlarm2 = 0x1, kFault = 0x4;

// Sensor codes by (line, sensor); every other sensor reports 0.
using Codes = std::map<std::pair<int, int>, std::uint8_t>;

TTremloCmd StatusReply(const Codes& codes, std::uint8_t status = 0x20, std::uint8_t address = 1) {
    TTremloCmd msg{};
    msg.Address = address;
    msg.Code = 0x13;
    msg.Length = 107;
    msg.Time = 45363.5;
    for (const auto& [where, code] : codes) {
        const auto [line, s] = where;
        std::uint8_t& byte = msg.Data[(line == 1 ? 0 : 50) + s / 2];
        byte |= static_cast<std::uint8_t>(s % 2 == 0 ? code : code << 4);
    }
    msg.Data[100] = status;
    return msg;
}

TTremloCmd LinkStateMessage(std::uint8_t state, std::uint8_t address = 1) {
    TTremloCmd msg{};
    msg.Address = address;
    msg.LinkState = state;
    msg.Time = 45363.75;
    return msg;
}

// A "1 234,5"-style text with the narrow no-break space glibc's Russian
// locale groups digits with.
std::string Ru(const std::string& text) {
    std::string result;
    for (char c : text)
        result += c == ' ' ? std::string("\u202F") : std::string(1, c);
    return result;
}

class MessageAnalysisTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_TRUE(kRussianNumbers);
        m_driver = Import(kConfig);
        Start(m_driver);
        ASSERT_TRUE(m_instance->Index().PanelExists(1));
    }

    void Send(const TTremloCmd& msg) { m_instance->OnNewDeviceMsg(msg); }
    // The first reply with every sensor disarmed and quiet; its events dropped.
    void Baseline() {
        Send(StatusReply({}));
        NewEvents();
    }
    // A reply in which the given sensors are armed (and quiet).
    static Codes Armed(std::initializer_list<std::pair<int, int>> sensors) {
        Codes codes;
        for (const auto& s : sensors)
            codes[s] = kArmed;
        return codes;
    }

    std::int32_t m_driver = 0;

    std::int32_t Id(std::int32_t kind, std::int32_t item) {
        return m_instance->Index().ObjectIdOf(1, kind, item);
    }
    std::int32_t Panel() { return Id(okPanel, 1); }
    std::int32_t Sensor(std::int32_t line, std::int32_t s) { return Id(line, s); }
    std::int32_t Zone(std::int32_t z) { return Id(okZone, z); }
    std::uint32_t Word(std::int32_t kind, std::int32_t item) {
        return static_cast<std::uint32_t>(m_instance->Index().StateOf(1, kind, item));
    }

    // (event, state of its context, value text or "-") of one object's rows.
    struct Posted {
        std::int32_t event;
        std::optional<std::int32_t> state;
        std::string value;
        bool operator==(const Posted&) const = default;
        friend std::ostream& operator<<(std::ostream& os, const Posted& p) {
            return os << "{event " << p.event << ", state "
                      << (p.state ? std::to_string(*p.state) : "none") << ", value " << p.value
                      << "}";
        }
    };
    static std::vector<Posted> Of(const std::vector<platform::TEventRow>& rows, std::int32_t id) {
        std::vector<Posted> posted;
        for (const auto& row : rows)
            if (row.record.objectId == id)
                posted.push_back(
                    {row.record.event, row.record.state, row.record.value.value_or("-")});
        return posted;
    }
    static std::vector<Posted> P(std::int32_t event, std::int32_t state, std::string value = "-") {
        return {{event, state, std::move(value)}};
    }
};

TEST_F(MessageAnalysisTest, TheFirstReplyMakesEveryObjectKnown) {
    Send(StatusReply({}, 0x20));
    const auto events = NewEvents();

    // A sensor outside any zone shows 3, then posts 16 showing 3.
    for (const auto& [line, s] : {std::pair{1, 0}, std::pair{2, 0}}) {
        EXPECT_EQ(ShownHistory(Sensor(line, s)), (std::vector<std::int32_t>{3, 3}));
        EXPECT_EQ(Of(events, Sensor(line, s)), P(16, 3));
        EXPECT_EQ(Word(line, s), sfKnown);
    }
    // Zone members show 3; their zone posts for them.
    for (int s : {1, 2, 3, 4, 5}) {
        EXPECT_EQ(ShownHistory(Sensor(1, s)), (std::vector<std::int32_t>{3})) << s;
        EXPECT_TRUE(Of(events, Sensor(1, s)).empty()) << s;
        EXPECT_EQ(Word(1, s), sfKnown) << s;
    }
    for (int z : {1, 2})
        EXPECT_EQ(Of(events, Zone(z)), P(16, 3)) << z;
    // The panel was not yet online: 5 with 34; status bit 5 set: 47.
    EXPECT_EQ(Of(events, Panel()), (std::vector<Posted>{{5, 34, "-"}, {47, 34, "-"}}));
    EXPECT_EQ(Word(okPanel, 1), pfOnline | pfCondition6);
    EXPECT_EQ(events.size(), 6u);
}

TEST_F(MessageAnalysisTest, AFirstReplyWithStatusBit5ClearPostsOnlyTheAnswer) {
    Send(StatusReply({}, 0x00));
    EXPECT_EQ(Of(NewEvents(), Panel()), P(5, 34));
}

TEST_F(MessageAnalysisTest, AZoneArmedInOneReplyPostsForItsMembers) {
    Baseline();
    Send(StatusReply(Armed({{1, 1}, {1, 2}, {1, 3}})));
    const auto events = NewEvents();
    EXPECT_EQ(Of(events, Zone(2)), P(5, 34));
    for (int s : {1, 2, 3}) {
        EXPECT_TRUE(Of(events, Sensor(1, s)).empty()) << s;
        EXPECT_EQ(Shown(Sensor(1, s)), 34) << s;
        EXPECT_EQ(Word(1, s), sfKnown | sfArmed) << s; // change marks cleared
    }
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(MessageAnalysisTest, APartlyArmedZonePosts36) {
    Baseline();
    Send(StatusReply(Armed({{1, 4}})));
    const auto events = NewEvents();
    EXPECT_EQ(Of(events, Zone(1)), P(36, 48));
    EXPECT_TRUE(Of(events, Sensor(1, 4)).empty());
    EXPECT_EQ(Shown(Sensor(1, 4)), 34);
}

TEST_F(MessageAnalysisTest, ALoneSensorArmedThenDisarmed) {
    Baseline();
    Send(StatusReply(Armed({{1, 0}})));
    EXPECT_EQ(Of(NewEvents(), Sensor(1, 0)), P(5, 34));
    EXPECT_EQ(Shown(Sensor(1, 0)), 34);
    Send(StatusReply({}));
    EXPECT_EQ(Of(NewEvents(), Sensor(1, 0)), P(16, 3));
    EXPECT_EQ(Shown(Sensor(1, 0)), 3);
}

TEST_F(MessageAnalysisTest, AnAlarmInAZoneReportsWhereAlongTheZoneItIs) {
    Baseline();
    Codes codes = Armed({{1, 1}, {1, 2}, {1, 3}});
    Send(StatusReply(codes));
    NewEvents();

    codes[{1, 2}] = kArmed | kAlarm;
    Send(StatusReply(codes));
    const auto events = NewEvents();
    EXPECT_EQ(Of(events, Sensor(1, 2)), P(7, 4));
    // 10 + 20 m of 60 m up to and including the second sensor.
    const auto zone = Of(events, Zone(2));
    EXPECT_EQ(zone, P(7, 4, "30,0"));
    EXPECT_EQ(events.size(), 2u);
    for (const auto& row : events) {
        if (row.record.objectId == Zone(2)) {
            EXPECT_EQ(nlohmann::json::parse(ChangeContext(*row.record.stateChangeId)),
                      nlohmann::json({{"distance", 0.5}}));
        }
    }
    EXPECT_EQ(Word(1, 2), sfKnown | sfArmed | sfAlarm | sensor_alarm::kReportedAlarm);
    EXPECT_EQ(Word(okZone, 2), sfKnown | sfArmed | sfAlarm);
}

TEST_F(MessageAnalysisTest, AZoneIsRestoredWhenItsLastAlarmEnds) {
    Baseline();
    Codes codes = Armed({{1, 1}, {1, 2}, {1, 3}});
    Send(StatusReply(codes));
    codes[{1, 1}] = codes[{1, 2}] = kArmed | kAlarm;
    Send(StatusReply(codes));
    NewEvents();

    // Another member is still in alarm: the zone shows that alarm and posts
    // nothing.
    codes[{1, 2}] = kArmed;
    Send(StatusReply(codes));
    auto events = NewEvents();
    EXPECT_EQ(Of(events, Sensor(1, 2)), P(5, 34));
    EXPECT_TRUE(Of(events, Zone(2)).empty());
    EXPECT_EQ(Shown(Zone(2)), 4);

    // The last alarm ends: the zone's state is reset, it shows 34 and posts
    // 5 with the distance up to that sensor.
    const std::size_t before = ShownHistory(Zone(2)).size();
    codes[{1, 1}] = kArmed;
    Send(StatusReply(codes));
    events = NewEvents();
    EXPECT_EQ(Of(events, Sensor(1, 1)), P(5, 34));
    EXPECT_EQ(Of(events, Zone(2)), P(5, 34, "10,0"));
    const auto history = ShownHistory(Zone(2));
    EXPECT_EQ(std::vector<std::int32_t>(history.begin() + std::ptrdiff_t(before), history.end()),
              (std::vector<std::int32_t>{34, 0, 34}));
}

TEST_F(MessageAnalysisTest, AZoneIsNotRestoredWhenOneMemberEndsAnAlarmAsAnotherRaisesOne) {
    Baseline();
    Codes codes = Armed({{1, 1}, {1, 2}, {1, 3}});
    Send(StatusReply(codes));
    codes[{1, 1}] = kArmed | kAlarm;
    Send(StatusReply(codes));
    NewEvents();

    // In one reply: sensor 1 is quiet again, sensor 3 (later in the reply)
    // raises an alarm, so the zone never stops being in alarm.
    codes[{1, 1}] = kArmed;
    codes[{1, 3}] = kArmed | kAlarm;
    Send(StatusReply(codes));
    const auto events = NewEvents();
    EXPECT_EQ(Of(events, Sensor(1, 1)), P(5, 34));
    EXPECT_EQ(Of(events, Sensor(1, 3)), P(7, 4));
    EXPECT_EQ(Of(events, Zone(2)), P(7, 4, "60,0"));

    // Both quiet in one reply: the zone is restored once.
    codes[{1, 3}] = kArmed;
    Send(StatusReply(codes));
    EXPECT_EQ(Of(NewEvents(), Zone(2)), P(5, 34, "60,0"));
}

TEST_F(MessageAnalysisTest, APartlyArmedZoneIsRestoredTo48WithEvent36) {
    Baseline();
    Codes codes = Armed({{1, 4}});
    Send(StatusReply(codes));
    NewEvents();
    codes[{1, 4}] = kArmed | kAlarm;
    Send(StatusReply(codes));
    auto events = NewEvents();
    // Digits are grouped: the first sensor of zone 1 lies 1000 m in.
    EXPECT_EQ(Of(events, Zone(1)), P(7, 4, Ru("1 000,0")));

    codes[{1, 4}] = kArmed;
    Send(StatusReply(codes));
    events = NewEvents();
    EXPECT_EQ(Of(events, Sensor(1, 4)), P(5, 34));
    EXPECT_EQ(Of(events, Zone(1)), P(36, 48, Ru("1 000,0")));
}

TEST_F(MessageAnalysisTest, AnAlarmFarAlongAZoneIsGroupedWithDecimals) {
    Baseline();
    Codes codes = Armed({{1, 4}, {1, 5}});
    Send(StatusReply(codes));
    NewEvents();
    codes[{1, 5}] = kArmed | kAlarm;
    Send(StatusReply(codes));
    EXPECT_EQ(Of(NewEvents(), Zone(1)), P(7, 4, Ru("1 234,5")));
}

TEST_F(MessageAnalysisTest, ADisarmedSensorsAlarmIsIgnored) {
    Baseline();
    for (std::uint8_t code : {kAlarm, kAlarm2, kFault, std::uint8_t(kAlarm | kFault)}) {
        Send(StatusReply({{{1, 0}, code}, {{1, 1}, code}}));
        EXPECT_TRUE(NewEvents().empty()) << int(code);
        EXPECT_EQ(Word(1, 0), sfKnown) << int(code);
        EXPECT_EQ(Word(1, 1), sfKnown) << int(code);
    }
}

TEST_F(MessageAnalysisTest, RisingConditionsOfAnArmedSensor) {
    constexpr std::uint32_t kBothReported = sensor_alarm::kReportedMask;
    struct Case {
        const char* what;
        std::uint8_t code;
        std::uint8_t status;
        std::vector<std::int32_t> events;
        std::uint32_t word;
    };
    const Case cases[] = {
        {"alarm and second alarm together give 7 only",
         kAlarm | kAlarm2,
         0x20,
         {7},
         sfKnown | sfArmed | sfAlarm | kBothReported},
        {"second alarm",
         kAlarm2,
         0x20,
         {6},
         sfKnown | sfArmed | sfAlarm2 | sensor_alarm::kReportedAlarm2},
        {"fault", kFault, 0x20, {18}, sfKnown | sfArmed | sfFault},
        {"alarm and fault",
         kAlarm | kFault,
         0x20,
         {7, 18},
         sfKnown | sfArmed | sfAlarm | sfFault | sensor_alarm::kReportedAlarm},
        {"line 1 fault from the status byte", 0, 0x22, {18}, sfKnown | sfArmed | sfFault},
        {"a line 2 fault leaves line 1 alone", 0, 0x28, {}, sfKnown | sfArmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Send(StatusReply(Armed({{1, 0}})));
        NewEvents();
        Send(StatusReply({{{1, 0}, std::uint8_t(kArmed | c.code)}}, c.status));
        std::vector<std::int32_t> posted;
        for (const Posted& p : Of(NewEvents(), Sensor(1, 0)))
            posted.push_back(p.event);
        EXPECT_EQ(posted, c.events);
        EXPECT_EQ(Word(1, 0), c.word);
        // Back to quiet: the sensor is restored (5) if it raised anything.
        Send(StatusReply(Armed({{1, 0}})));
        const auto restored = Of(NewEvents(), Sensor(1, 0));
        if (c.events.empty()) {
            EXPECT_TRUE(restored.empty());
        } else {
            EXPECT_EQ(restored, P(5, 34));
        }
    }
}

// A sensor that reports both alarm bits shows one of them; whether a bit
// rises is judged against the previous reply, so an escalation or a returning
// alarm is never lost and both held never flap.
TEST_F(MessageAnalysisTest, AlarmBitsRiseAgainstThePreviousReply) {
    struct Step {
        std::uint8_t code;
        std::vector<std::int32_t> events;
    };
    struct Sequence {
        const char* what;
        std::vector<Step> steps;
        std::int32_t shownAtEnd;
    };
    const std::uint8_t both = kAlarm | kAlarm2;
    const Sequence sequences[] = {
        {"escalation after the second alarm fell",
         {{both, {7}}, {kAlarm, {}}, {both, {6}}, {0, {5}}},
         34},
        {"the main alarm returns", {{kAlarm, {7}}, {both, {6}}, {kAlarm2, {}}, {both, {7}}}, 4},
        {"both held",
         {{kAlarm, {7}}, {both, {6}}, {both, {}}, {both, {}}, {kAlarm, {}}, {both, {6}}},
         49},
        {"both from quiet, then held", {{both, {7}}, {both, {}}, {both, {}}}, 4},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.what);
        Send(StatusReply(Armed({{1, 0}})));
        NewEvents();
        for (const Step& step : sequence.steps) {
            SCOPED_TRACE(int(step.code));
            Send(StatusReply({{{1, 0}, std::uint8_t(kArmed | step.code)}}));
            std::vector<std::int32_t> posted;
            for (const Posted& p : Of(NewEvents(), Sensor(1, 0)))
                posted.push_back(p.event);
            EXPECT_EQ(posted, step.events);
        }
        EXPECT_EQ(ShownHistory(Sensor(1, 0)).back(), sequence.shownAtEnd);
    }
}

// A reply's states and events, and Wait's lost marks, reach the platform
// inside one batch each: a reader sees all of them or none.
TEST_F(MessageAnalysisTest, OneReplyAndTheStopAreOneBatchEach) {
    Baseline();
    std::vector<int> depths;
    m_store->SetChangeObserver(
        [&](const platform::TStoreChange&) { depths.push_back(m_store->Batches().Depth()); });
    Send(StatusReply({{{1, 2}, std::uint8_t(kArmed | kAlarm)}}));
    ASSERT_FALSE(depths.empty());
    EXPECT_THAT(depths, ::testing::Each(1));
    EXPECT_EQ(m_store->Batches().Depth(), 0);

    depths.clear();
    ASSERT_EQ(m_instance->Wait(), S_OK);
    ASSERT_FALSE(depths.empty());
    EXPECT_THAT(depths, ::testing::Each(1));
    EXPECT_EQ(m_store->Batches().Depth(), 0);
    m_store->SetChangeObserver({});
}

TEST_F(MessageAnalysisTest, PanelConditionsFollowTheStatusByte) {
    struct Case {
        std::uint8_t from, to;
        std::vector<Posted> events;
    };
    const Case cases[] = {
        {0x20, 0x21, {{37, 5, "-"}}},
        {0x21, 0x20, {{38, 34, "-"}}},
        {0x20, 0x00, {{48, 5, "-"}}},
        {0x00, 0x20, {{47, 34, "-"}}},
        {0x20, 0x30, {{45, 5, "-"}}},
        {0x23, 0x21, {{40, 5, "-"}}}, // condition 1 still active
        {0x01, 0x20, {{38, 34, "-"}, {47, 34, "-"}}},
        {0x20, 0xE0, {}}, // bits 6 and 7 mean nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        Send(StatusReply({}, c.from));
        NewEvents();
        Send(StatusReply({}, c.to));
        EXPECT_EQ(Of(NewEvents(), Panel()), c.events);
    }
}

TEST_F(MessageAnalysisTest, APanelGoingOfflineLosesEverySensorAndZone) {
    Baseline();
    Send(LinkStateMessage(2));
    const auto events = NewEvents();
    EXPECT_EQ(Of(events, Panel()), P(4, 5));
    EXPECT_EQ(events.size(), 1u);
    for (int s : {0, 1, 2, 3, 4, 5})
        EXPECT_EQ(LinkState(Sensor(1, s)), 2) << s;
    EXPECT_EQ(LinkState(Sensor(2, 0)), 2);
    for (int z : {1, 2})
        EXPECT_EQ(LinkState(Zone(z)), 2) << z;
    EXPECT_EQ(Word(1, 0), 0x20000u | sfLost); // no longer known
    EXPECT_EQ(Word(okPanel, 1) & pfOnline, 0u);

    // The next reply brings the panel back: 5 with 34 again. The sensors
    // did not change meanwhile: they show what they show, and post nothing.
    Send(StatusReply({}));
    const auto back = NewEvents();
    EXPECT_EQ(Of(back, Panel()), P(5, 34));
    EXPECT_EQ(back.size(), 1u);
    EXPECT_EQ(Shown(Sensor(1, 0)), 3);
    EXPECT_EQ(LinkState(Sensor(1, 0)), 0);
    EXPECT_EQ(Word(1, 0), sfKnown);
}

TEST_F(MessageAnalysisTest, AfterALinkBlipObjectsShowWhatTheReplySaysAndPostOnlyChanges) {
    struct Case {
        const char* what;
        Codes before, after; // sensors 1..3 of zone 2 are armed
        std::uint8_t statusBefore = 0x20, statusAfter = 0x20;
        std::int32_t sensor, zone, panel; // states shown after the blip
        std::vector<Posted> sensorEvents, zoneEvents, panelEvents;
    };
    const Codes quiet = Armed({{1, 1}, {1, 2}, {1, 3}});
    Codes alarm = quiet, alarm2 = quiet, fault = quiet;
    alarm[{1, 2}] = kArmed | kAlarm;
    alarm2[{1, 2}] = kArmed | kAlarm2;
    fault[{1, 2}] = kArmed | kFault;
    const Case cases[] = {
        {"an alarm held", alarm, alarm, 0x20, 0x20, 4, 4, 34, {}, {}, P(5, 34)},
        {"a second alarm held", alarm2, alarm2, 0x20, 0x20, 49, 49, 34, {}, {}, P(5, 34)},
        {"a fault held", fault, fault, 0x20, 0x20, 5, 5, 34, {}, {}, P(5, 34)},
        {"a panel condition held", quiet, quiet, 0x30, 0x30, 34, 34, 5, {}, {}, P(5, 5)},
        // What did change while the panel was silent is posted.
        {"an alarm ended", alarm, quiet, 0x20, 0x20, 34, 34, 34, P(5, 34), P(5, 34, "30,0"),
         P(5, 34)},
        {"an alarm began", quiet, alarm, 0x20, 0x20, 4, 4, 34, P(7, 4), P(7, 4, "30,0"), P(5, 34)},
    };
    Baseline();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Send(StatusReply(quiet, c.statusBefore));
        Send(StatusReply(c.before, c.statusBefore));
        NewEvents();
        Send(LinkStateMessage(2));
        NewEvents();

        Send(StatusReply(c.after, c.statusAfter));
        const auto events = NewEvents();
        EXPECT_EQ(Of(events, Sensor(1, 2)), c.sensorEvents);
        EXPECT_EQ(Of(events, Zone(2)), c.zoneEvents);
        EXPECT_EQ(Of(events, Panel()), c.panelEvents);
        EXPECT_EQ(events.size(), c.sensorEvents.size() + c.zoneEvents.size() + 1);
        EXPECT_EQ(Shown(Sensor(1, 2)), c.sensor);
        EXPECT_EQ(Shown(Zone(2)), c.zone);
        EXPECT_EQ(Shown(Panel()), c.panel);
        for (const std::int32_t id : {Sensor(1, 1), Sensor(1, 2), Sensor(1, 3), Zone(2)})
            EXPECT_EQ(LinkState(id), 0) << id;
        EXPECT_EQ(Shown(Sensor(1, 1)), 34);

        // The next reply of the same changes nothing.
        Send(StatusReply(c.after, c.statusAfter));
        EXPECT_TRUE(NewEvents().empty());
    }
}

TEST_F(MessageAnalysisTest, ADisarmedMembersFaultSeenAfterALinkBlipChangesNoZone) {
    // Zone 2: sensors 1 and 2 armed, 3 disarmed. The panel is silent; it
    // answers again with sensor 2 in alarm and the disarmed sensor 3 in
    // fault (a disarmed sensor's fault is no news), and then with the same.
    Baseline();
    Codes codes = Armed({{1, 1}, {1, 2}});
    Send(StatusReply(codes));
    NewEvents();
    Send(LinkStateMessage(2));
    NewEvents();

    codes[{1, 2}] = kArmed | kAlarm;
    codes[{1, 3}] = kFault;
    Send(StatusReply(codes));
    EXPECT_EQ(Of(NewEvents(), Zone(2)), P(7, 4, "30,0"));
    Send(StatusReply(codes));
    EXPECT_TRUE(NewEvents().empty());
    EXPECT_EQ(Shown(Zone(2)), 4);
    EXPECT_EQ(Shown(Sensor(1, 3)), 3);
}

TEST_F(MessageAnalysisTest, MessagesThatCarryNoStatusChangeNothing) {
    Baseline();
    const auto words = [&] {
        std::vector<std::uint32_t> all{Word(okPanel, 1), Word(okZone, 1), Word(okZone, 2)};
        for (int s = 0; s < 6; ++s)
            all.push_back(Word(1, s));
        return all;
    };
    const auto before = words();
    TTremloCmd ack{};
    ack.Address = 1;
    ack.Code = 0x0A;
    Send(ack);
    // A status reply of another length has no sensor codes to read.
    TTremloCmd shortStatus = StatusReply(Armed({{1, 0}}));
    shortStatus.Length = 36;
    Send(shortStatus);
    Send(LinkStateMessage(3));                   // already answering
    Send(StatusReply(Armed({{1, 0}}), 0x20, 9)); // no panel 9
    Send(LinkStateMessage(2, 9));
    EXPECT_TRUE(NewEvents().empty());
    EXPECT_EQ(words(), before);
}

} // namespace
