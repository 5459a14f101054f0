/*
 * Tests the poll thread by calling GetCmd directly on the port that SetUp builds, without starting
 * the line. When nothing is queued for a panel, GetCmd returns a status request with code 0x93.
 * Otherwise it returns a 28-byte arming map with code 0x8A. The map starts from the sensors the
 * owner reports as armed and then applies that panel's queued commands in order. Other tests cover
 * the sensor-bit layout, link-state posting to the analysis queue, the panel list and failures
 * raised at armed fault points.
 */
#include <gtest/gtest.h>

#include "protocol/LineDateTime.h"
#include "support/FaultPoint.h"
#include "tests/unit/line/LineFixture.h"

namespace {

TKorvathCmd Command(std::int32_t panel, std::uint8_t kind, std::int32_t item, std::int32_t action) {
    TKorvathCmd c;
    c.PanelAddress = panel;
    c.Kind = kind;
    c.Item = item;
    c.Action = action;
    return c;
}

// Only the first 26 bytes carry sensor bits, 13 per line; bytes 26 and 27 count toward Length 28
// but are not bits.
std::vector<std::uint8_t> MapBits(const TTremloCmd& map) {
    return {map.Data, map.Data + 26};
}

class PollThreadTest : public LineFixture {
protected:
    // The port is built after the base SetUp, because construction needs a thread that has joined
    // the runtime.
    void SetUp() override {
        LineFixture::SetUp();
        port = std::make_unique<TTremloPortObj>(DefaultSerialSettings, owner);
    }
    // Fault points are disarmed first so an untriggered one cannot fire in a later test. The port
    // goes before CoUninitialize, the reverse of the order it was built in.
    void TearDown() override {
        support::fault_point::DisarmAll();
        port.reset();
        LineFixture::TearDown();
    }
    TTremloThread& thread() { return port->PollThread(); }
    void Queue(const TKorvathCmd& c) { thread().Commands().AddMsg(&c); }

    std::unique_ptr<TTremloPortObj> port;
};

} // namespace

// A sensor n of line L maps to byte (L-1)*13 + n/8 and bit 1<<(n%8); for example, sensor 99 maps
// to byte 12 and bit 0x08. Action 1 sets the bit and action 2 clears it. The call returns true
// only when the bit actually flips.
TEST(SetSensorBitTest, ActionsOnTheBitsOfBothLines) {
    struct Case {
        std::int32_t sensor, action;
        int line;
        std::uint8_t before;
        std::size_t byte;
        std::uint8_t after;
        bool changed;
    } cases[] = {
        {1, 1, 1, 0x00, 0, 0x02, true},   // arm
        {1, 1, 1, 0x02, 0, 0x02, false},  // already armed
        {1, 2, 1, 0x03, 0, 0x01, true},   // disarm
        {1, 3, 1, 0x00, 0, 0x00, false},  // no such action
        {9, 1, 2, 0x00, 14, 0x02, true},  // line 2 starts at byte 13
        {99, 1, 1, 0x00, 12, 0x08, true}, // last sensor
        {99, 1, 2, 0x00, 25, 0x08, true},
    };
    for (const Case& c : cases) {
        TTremloCmd map{};
        map.Data[c.byte] = c.before;
        EXPECT_EQ(TTremloThread::SetSensorBit(map, c.sensor, c.action, c.line), c.changed)
            << c.sensor << "/" << c.line;
        EXPECT_EQ(map.Data[c.byte], c.after) << c.sensor << "/" << c.line;
    }
}

TEST(SetSensorBitTest, NumbersOutsideTheLineChangeNothing) {
    for (auto [sensor, line] : {std::pair{100, 1}, {103, 1}, {-1, 1}, {200, 2}, {5, 0}, {5, 3}}) {
        TTremloCmd map{};
        EXPECT_FALSE(TTremloThread::SetSensorBit(map, sensor, 1, line));
        EXPECT_EQ(MapBits(map), std::vector<std::uint8_t>(26, 0)) << sensor << "/" << line;
        EXPECT_EQ(map.Data[26] | map.Data[27], 0);
    }
}

// With an empty queue the status request carries no data, so Length is 0.
TEST_F(PollThreadTest, StatusRequestWhenNothingIsQueued) {
    const TTremloCmd cmd = thread().GetCmd(7).value();
    EXPECT_EQ(cmd.Address, 7);
    EXPECT_EQ(cmd.Code, 0x93);
    EXPECT_EQ(cmd.Length, 0);
    EXPECT_EQ(cmd.LinkState, 0);
}

// The armed point fails only this first call, as the next GetCmd shows. The failure is logged to
// the driver log instead of being thrown.
TEST_F(PollThreadTest, AStatusRequestThatCannotBeBuiltIsLoggedAndTheNextPassAsksAgain) {
    support::fault_point::Arm("TTremloThread.GetCmd");
    EXPECT_FALSE(thread().GetCmd(7).has_value());
    EXPECT_EQ(DriverLog(), std::vector<std::string>{"TTremloThread.GetCmd: Exception"});
    EXPECT_EQ(thread().GetCmd(7).value().Code, 0x93);
}

TEST_F(PollThreadTest, ACommandTheQueueCannotHandOutIsDroppedAndTheOthersStillReachTheMap) {
    support::fault_point::Arm("TPOCmdList.GetCmd");
    Queue(Command(5, 1, 8, 1)); // lost: logged
    Queue(Command(5, 1, 9, 1));
    Queue(Command(7, 1, 1, 1));
    // The failed hand-out ends this round of taking commands; the next
    // round builds the map from what is left.
    EXPECT_EQ(thread().GetCmd(5).value().Code, 0x93);
    EXPECT_EQ(DriverLog(), std::vector<std::string>{"TPOCmdList.GetCmd: Exception"});
    // Sensor 9 is byte 1, bit 1 (9/8 = 1, 9%8 = 1), so the map holds 0x02. Sensor 8's command was
    // lost and sets nothing.
    const TTremloCmd map = thread().GetCmd(5).value();
    EXPECT_EQ(map.Code, 0x8A);
    EXPECT_EQ(map.Data[0], 0x00); // not sensor 8
    EXPECT_EQ(map.Data[1], 0x02); // sensor 9
    EXPECT_EQ(thread().Commands().Count(), 1u);
}

TEST_F(PollThreadTest, ArmingMapStartsFromTheArmedSensorsAndAppliesEveryQueuedCommand) {
    // States are looked up by (address, kind, number). The entry for panel 6 must not leak into
    // panel 5's map.
    owner.states[{5, 1, 0}] = ITremloLineOwner::sfArmed;
    owner.states[{5, 1, 4}] = ITremloLineOwner::sfArmed | 0x20 | (4 << 16);
    owner.states[{5, 1, 6}] = 0x08 | 0x02; // alarm, known, not armed
    owner.states[{5, 2, 0}] = ITremloLineOwner::sfArmed;
    owner.states[{6, 1, 1}] = ITremloLineOwner::sfArmed; // another panel
    // Zone 2: sensors 10, 11 of line 1 and 3 of line 2; zone 1: sensor 12.
    owner.zones[{5, 1, 10}] = 2;
    owner.zones[{5, 1, 11}] = 2;
    owner.zones[{5, 2, 3}] = 2;
    owner.zones[{5, 1, 12}] = 1;

    Queue(Command(5, 1, 8, 1)); // arm sensor 8 of line 1
    Queue(Command(7, 1, 1, 1)); // for panel 7: stays queued
    Queue(Command(5, 2, 0, 2)); // disarm sensor 0 of line 2
    Queue(Command(5, 3, 2, 1)); // arm zone 2
    Queue(Command(5, 1, 4, 2)); // disarm sensor 4 of line 1
    Queue(Command(5, 4, 1, 1)); // a perimeter: nothing on the wire
    Queue(Command(5, 1, 8, 2)); // disarm sensor 8 again: the later command wins

    // The map is stamped with the time it was built, so its Time is no earlier than this.
    const double before = tremlo_line::NowDateTime();
    const TTremloCmd map = thread().GetCmd(5).value();
    EXPECT_EQ(map.Address, 5);
    EXPECT_EQ(map.Code, 0x8A);
    EXPECT_EQ(map.Length, 28);
    EXPECT_GE(map.Time, before);
    std::vector<std::uint8_t> expected(26, 0);
    expected[0] = 0x01;      // sensor 0 armed, 4 disarmed, 8 armed then disarmed
    expected[1] = 0x0C;      // sensors 10, 11 by their zone
    expected[13 + 0] = 0x08; // line 2: sensor 0 disarmed, sensor 3 by its zone
    EXPECT_EQ(MapBits(map), expected);

    // Panel 5's commands were all taken by the build, so the next pass is a status request again.
    // Only panel 7's command is left queued.
    EXPECT_EQ(thread().GetCmd(5).value().Code, 0x93);
    EXPECT_EQ(thread().Commands().Count(), 1u);
    EXPECT_EQ(thread().Commands().GetCmd(7)->Item, 1);
}

TEST_F(PollThreadTest, ApplyCommandReportsWhetherTheMapChanged) {
    owner.zones[{3, 2, 50}] = 4;
    TTremloCmd map{};
    map.Address = 3;
    EXPECT_TRUE(thread().ApplyCommand(map, 4, 1, 3));
    EXPECT_EQ(map.Data[13 + 6], 0x04);
    EXPECT_FALSE(thread().ApplyCommand(map, 4, 1, 3));  // already armed
    EXPECT_FALSE(thread().ApplyCommand(map, 3, 1, 3));  // a zone without sensors
    EXPECT_FALSE(thread().ApplyCommand(map, 50, 1, 0)); // kind 0: the panel
    EXPECT_TRUE(thread().ApplyCommand(map, 50, 2, 2));
    EXPECT_EQ(map.Data[13 + 6], 0x00);
}

// A new panel starts at LinkState 1 with AnswerCounter 3. Setting the same state twice posts only
// once. Entering state 3 resets the counter to 3 and state 2 resets it to 0, which is why the
// counter is set to -1 before each step.
TEST_F(PollThreadTest, LinkStateChangesArePostedOnceToTheAnalysisQueue) {
    TTremloProtPanel& panel = port->AddPanel(9);
    EXPECT_EQ(panel.LinkState, 1);
    EXPECT_EQ(panel.AnswerCounter, 3);
    TPOMsgList& queue = port->AnalyseThread().Messages();

    struct Step {
        std::uint8_t state;
        std::int32_t counterAfter;
        bool posted;
    } steps[] = {{3, 3, true}, {3, 3, false}, {2, 0, true}, {2, 0, false}, {3, 3, true}};
    for (const Step& s : steps) {
        panel.AnswerCounter = -1;
        panel.SetLinkState(s.state);
        EXPECT_EQ(panel.LinkState, s.state);
        EXPECT_EQ(panel.AnswerCounter, s.counterAfter);
        const auto message = queue.PopMsg();
        ASSERT_EQ(message.has_value(), s.posted) << int(s.state);
        if (message) {
            EXPECT_EQ(message->Address, 9);
            EXPECT_EQ(message->LinkState, s.state);
            EXPECT_EQ(message->Code, 0);
            EXPECT_GT(message->Time, 0.0);
        }
    }
}

// Addresses 0 to 254 are accepted and kept in the order they were added; 255 and negative
// addresses throw out_of_range.
TEST_F(PollThreadTest, PanelsKeepTheirOrderAndAddressesOutsideTheLineAreRefused) {
    for (int address : {7, 0, 254, 3})
        port->AddPanel(address);
    EXPECT_THROW(port->AddPanel(255), std::out_of_range);
    EXPECT_THROW(port->AddPanel(-1), std::out_of_range);
    std::vector<int> order;
    for (const auto& p : port->PanelList())
        order.push_back(p->Address);
    EXPECT_EQ(order, (std::vector<int>{7, 0, 254, 3}));
}

// The new thread never calls CoInitializeEx, unlike the fixture's thread, so the constructor
// throws. The exception is carried out of the thread to be checked after join.
TEST_F(PollThreadTest, CreationNeedsAThreadThatJoinedTheRuntime) {
    std::exception_ptr failure;
    std::thread([&] {
        try {
            TTremloPortObj other(DefaultSerialSettings, owner);
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    EXPECT_TRUE(failure);
}

TEST(SerialSettingsTest, Defaults) {
    EXPECT_EQ(DefaultSerialSettings, (TSerialSettings{1, 5, 4, 4, 0, 50, 0, 200}));
}
