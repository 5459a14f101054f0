/*
 * Tests the two line queues and the date conversion. The command queue hands out the oldest
 * command of the requested panel and leaves other panels' commands queued. The message queue keeps
 * a single arrival order for link-state objects and for raw frames it parses itself. A frame that
 * cannot be parsed is logged to the driver log and dropped. The date conversion counts days, with
 * fractions, from the end of 1899.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "protocol/LineDateTime.h"
#include "protocol/TremloQueues.h"
#include "tests/unit/line/LineFixture.h"

namespace {

// Only the panel and item vary; kind and action are both fixed at 1.
TKorvathCmd Command(std::int32_t panel, std::int32_t item) {
    TKorvathCmd c;
    c.PanelAddress = panel;
    c.Kind = 1;
    c.Item = item;
    c.Action = 1;
    return c;
}

// A bare link-state message with code 0, as the poll thread posts on a state change.
TTremloCmd LinkState(std::uint8_t address, std::uint8_t state) {
    TTremloCmd m{};
    m.Address = address;
    m.LinkState = state;
    return m;
}

// The status reply of panel 1 with sensor 0 of line 1 armed.
std::vector<std::uint8_t> StatusReplyOfPanel1() {
    TTremloCmd reply{};
    reply.Address = 1;
    reply.Code = tremlo_frame::kReplyStatus;
    reply.Length = tremlo_frame::kStatusLength;
    reply.Data[0] = 0x08;
    reply.Data[tremlo_frame::kStatusByteOffset] = 0x20;
    std::array<std::uint8_t, tremlo_frame::kBufferSize> buffer{};
    // BuildFrame returns the frame length n. The last three bytes are the CRC-16, low byte first,
    // over the first n-3 bytes, then a CRC-8 over the n-1 bytes before it, so the CRC-8 also
    // covers the CRC-16.
    const std::size_t n = BuildFrame(reply, buffer);
    // BuildFrame leaves a CRC-16 only on commands: add the reply's own.
    const std::uint16_t crc = Crc16(buffer.data(), n - 3);
    buffer[n - 3] = std::uint8_t(crc);
    buffer[n - 2] = std::uint8_t(crc >> 8);
    buffer[n - 1] = Crc8(buffer.data(), n - 1);
    // The cast to long gives a signed offset for the iterator arithmetic.
    return {buffer.begin(), buffer.begin() + long(n)};
}

} // namespace

// Taking panel 5's commands skips panel 7's command without removing it, so the count ends at 1.
TEST(TPOCmdListTest, GetCmdTakesTheOldestCommandOfThePanelOnly) {
    TPOCmdList commands;
    const TKorvathCmd first = Command(5, 1), other = Command(7, 2), third = Command(5, 3);
    commands.AddMsg(&first);
    commands.AddMsg(&other);
    commands.AddMsg(&third);

    EXPECT_EQ(commands.GetCmd(5)->Item, 1);
    EXPECT_EQ(commands.GetCmd(5)->Item, 3);
    EXPECT_FALSE(commands.GetCmd(5).has_value());
    ASSERT_EQ(commands.Count(), 1u);
    EXPECT_EQ(commands.GetCmd(7)->Item, 2);
}

// Null pointers are ignored rather than queued.
TEST(TPOCmdListTest, EmptyArgumentsLeaveTheQueuesUnchanged) {
    TPOCmdList commands;
    commands.AddMsg(nullptr);
    EXPECT_EQ(commands.Count(), 0u);
    TPOMsgList messages;
    messages.AddObject(nullptr);
    EXPECT_EQ(messages.Count(), 0u);
}

TEST(TKorvathCmdTest, NewCommandNamesNothing) {
    const TKorvathCmd c;
    EXPECT_EQ(c.PanelAddress, -1);
    EXPECT_EQ(c.Kind, 6);
    EXPECT_EQ(c.Item, -1);
    EXPECT_EQ(c.Action, -1);
}

// Objects and parsed frames share one queue. A parsed frame gets LinkState 0 and a time stamp
// taken on arrival, which is why before is read just ahead of AddMsg.
TEST(TPOMsgListTest, MessagesComeOutInArrivalOrder) {
    TPOMsgList messages;
    const TTremloCmd a = LinkState(3, 2), b = LinkState(4, 3);
    messages.AddObject(&a);
    messages.AddObject(&b);
    const double before = tremlo_line::NowDateTime();
    messages.AddMsg(StatusReplyOfPanel1());

    auto m = messages.PopMsg();
    EXPECT_EQ(std::make_pair(m->Address, m->LinkState),
              std::make_pair(std::uint8_t(3), std::uint8_t(2)));
    m = messages.PopMsg();
    EXPECT_EQ(std::make_pair(m->Address, m->LinkState),
              std::make_pair(std::uint8_t(4), std::uint8_t(3)));
    m = messages.PopMsg();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->Code, 0x13);
    EXPECT_EQ(m->Length, 107);
    EXPECT_EQ(m->Data[0], 0x08);
    EXPECT_EQ(m->LinkState, 0);
    EXPECT_GE(m->Time, before);
    EXPECT_FALSE(messages.PopMsg().has_value());
}

class TPOMsgListLogTest : public LineFixture {};

// This test uses the fixture for its scratch home, so that DriverLog reads a log that only this
// test wrote.
TEST_F(TPOMsgListLogTest, FrameThatGivesNoMessageIsDroppedAndLogged) {
    TPOMsgList messages;
    auto frame = StatusReplyOfPanel1();
    frame.resize(20); // announces 107 payload bytes, holds 16
    messages.AddMsg(frame);
    EXPECT_EQ(messages.Count(), 0u);
    EXPECT_EQ(DriverLog(), std::vector<std::string>{"TPOMsgList.AddMsg: Exception"});
}

// The wait is capped at 20 s but the test checks for under 10 s, so it passes only if the wait
// returned on arrival rather than on time-out.
TEST(TPOMsgListTest, WaitForMessageReturnsWhenAMessageArrives) {
    TPOMsgList messages;
    const auto started = std::chrono::steady_clock::now();
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const TTremloCmd m = LinkState(1, 3);
        messages.AddObject(&m);
    });
    messages.WaitForMessage(std::chrono::seconds(20));
    producer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(messages.Count(), 1u);
}

// Whole days count from 1899-12-30, and time of day is a fraction of a day. For example,
// 2000-02-29 18:00 is 36585 days plus 18/24 = 0.75. Earlier dates are negative, and 500 ms adds
// 0.5/86400.
TEST(LineDateTimeTest, DaysSinceTheEndOf1899) {
    struct Case {
        int year, month, day, hour, minute, second, ms;
        double expected;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {1899, 12, 29, 0, 0, 0, 0, -1.0},
        {1970, 1, 1, 0, 0, 0, 0, 25569.0},
        {2000, 2, 29, 18, 0, 0, 0, 36585.75},
        {2024, 3, 12, 12, 0, 0, 500, 45363.5 + 0.5 / 86400.0},
    };
    for (const Case& c : cases) {
        support::LocalInstant local;
        local.time.tm_year = c.year - 1900;
        local.time.tm_mon = c.month - 1;
        local.time.tm_mday = c.day;
        local.time.tm_hour = c.hour;
        local.time.tm_min = c.minute;
        local.time.tm_sec = c.second;
        local.milliseconds = c.ms;
        EXPECT_DOUBLE_EQ(tremlo_line::ToDateTime(local), c.expected) << c.year << "-" << c.month;
    }
}
