// Check sums, frame building and message decoding against the frames the
// panels are known to send and accept.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "protocol/TremloFrame.h"

namespace {
using Bytes = std::vector<std::uint8_t>;
using Buffer = std::array<std::uint8_t, tremlo_frame::kBufferSize>;

// Hands the string's bytes to the sum functions without a terminator, so the length passed beside
// it decides how many bytes are summed.
const std::uint8_t* Raw(std::string_view s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// The 0xEE fill makes any byte BuildFrame leaves untouched stand out, and only the first n bytes
// are kept, so a rejected command (n of 0) yields an empty vector.
Bytes Built(const TTremloCmd& cmd) {
    Buffer buffer;
    buffer.fill(0xEE);
    const std::size_t n = BuildFrame(cmd, buffer);
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
}

// The 28 becomes the frame's length byte 0x1C, and Data stays all zero from the
// value-initialisation.
TTremloCmd ArmingMap(std::uint8_t address) {
    TTremloCmd cmd{};
    cmd.Address = address;
    cmd.Code = 0x8A;
    cmd.Length = 28;
    return cmd;
}

// Fixed inputs with known results, so any change to either sum's register, table or final step
// fails here first.
TEST(Crc, CheckValues) {
    EXPECT_EQ(Crc8(Raw("abc"), 3), 0xCD);
    EXPECT_EQ(Crc8(Raw("123456789"), 9), 0xC1);
    EXPECT_EQ(Crc16(Raw("abc"), 3), 0xE957);
    EXPECT_EQ(Crc16(Raw("123456789"), 9), 0xEA82);
    // Nothing summed is still the final XOR of an empty register.
    EXPECT_EQ(Crc8(nullptr, 0), 0xFF);
    EXPECT_EQ(Crc16(nullptr, 0), 0xFFFF);
}

// A zero-length frame is five bytes: start byte 0x10, code, length 0, address, CRC-8. Only the
// last byte differs between the two addresses, so the address is summed.
TEST(BuildFrame, StatusRequests) {
    TTremloCmd cmd{};
    cmd.Code = 0x93;
    cmd.Address = 1;
    EXPECT_EQ(Built(cmd), (Bytes{0x10, 0x93, 0x00, 0x01, 0x99}));
    cmd.Address = 0;
    EXPECT_EQ(Built(cmd), (Bytes{0x10, 0x93, 0x00, 0x00, 0x53}));
}

TEST(BuildFrame, ArmingMaps) {
    Bytes expected{0x10, 0x8A, 0x1C, 0x01};
    // Of the 28 payload bytes, the last two hold the CRC-16, so only 26 data bytes come before it.
    // The frame is 4 + 28 + 1 = 33 bytes.
    expected.resize(4 + 26, 0x00);
    expected.insert(expected.end(), {0x1A, 0x75, 0x39});
    EXPECT_EQ(Built(ArmingMap(1)), expected);

    TTremloCmd armed = ArmingMap(1);
    armed.Data[0] = 0x02; // sensor 1 of line 1
    // One changed data byte (frame index 4) moves both sums: the CRC-16 at indices 30 and 31 and
    // the CRC-8 at 32.
    expected[4] = 0x02;
    expected[30] = 0x78;
    expected[31] = 0x2A;
    expected[32] = 0x37;
    EXPECT_EQ(Built(armed), expected);

    // Whatever the record held where the CRC-16 goes, the frame carries the sum.
    armed.Data[26] = 0x55;
    armed.Data[27] = 0xAA;
    EXPECT_EQ(Built(armed), expected);
}

// After a 5-byte frame, every byte from index 5 to the end of the buffer must be zero, despite the
// 0xEE fill.
TEST(BuildFrame, ZeroesBufferBeyondFrame) {
    Buffer buffer;
    buffer.fill(0xEE);
    TTremloCmd cmd{};
    cmd.Code = 0x93;
    ASSERT_EQ(BuildFrame(cmd, buffer), 5u);
    for (std::size_t i = 5; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0) << i;
}

// A length of 112 builds and 113 or more returns 0, so no partial frame is written.
TEST(BuildFrame, RejectsCommandsWithoutAFrame) {
    Buffer buffer;
    TTremloCmd tooLong{};
    tooLong.Code = 0x93;
    tooLong.Length = 113;
    EXPECT_EQ(BuildFrame(tooLong, buffer), 0u);
    tooLong.Length = 255;
    EXPECT_EQ(BuildFrame(tooLong, buffer), 0u);

    // A CRC-16 needs two payload bytes of its own.
    for (std::uint8_t code : {0x87, 0x8A, 0xA1}) {
        TTremloCmd cmd{};
        cmd.Code = code;
        cmd.Address = 3;
        // For these codes, length 1 leaves no room for the two CRC-16 bytes and is refused. Length
        // 2 builds 4 + 2 + 1 = 7 bytes, with the whole payload taken by the CRC-16.
        cmd.Length = 1;
        EXPECT_EQ(BuildFrame(cmd, buffer), 0u) << int(code);
        cmd.Length = 2;
        EXPECT_EQ(BuildFrame(cmd, buffer), 7u) << int(code);
        EXPECT_EQ(buffer[3], 3);
    }

    // The largest frame: 4 + 112 + 1 = 117 bytes. The last data byte sits at index 115 and the
    // CRC-8 at 116 sums all 116 bytes before it.
    TTremloCmd full{};
    full.Code = 0x93;
    full.Length = 112;
    std::memset(full.Data, 0x5A, sizeof full.Data);
    EXPECT_EQ(BuildFrame(full, buffer), 117u);
    EXPECT_EQ(buffer[115], 0x5A);
    EXPECT_EQ(buffer[116], Crc8(buffer.data(), 116));
}

// The status reply of panel 1 with sensor 0 of line 1 armed, status 0x20.
Bytes StatusReplyOfPanel1() {
    // The length byte 0x6B is 107. Data[0] is at index 4, the resize places 0x20 at index 104
    // (Data[100]), and four zeros follow. The CRC-16 sits at 109 and 110 (low byte first) and the
    // CRC-8 at 111, for 4 + 107 + 1 = 112 bytes.
    Bytes frame{0x10, 0x13, 0x6B, 0x01, 0x08};
    frame.resize(5 + 99, 0x00);
    frame.push_back(0x20);
    frame.insert(frame.end(), {0, 0, 0, 0, 0x36, 0xBE, 0x5D});
    return frame;
}

// The CRC-16 covers the 109 bytes before it. The CRC-8 covers all 111 bytes before it, including
// the CRC-16.
TEST(Frames, StatusReplyExampleCarriesBothSums) {
    const Bytes frame = StatusReplyOfPanel1();
    ASSERT_EQ(frame.size(), 112u);
    EXPECT_EQ(Crc16(frame.data(), 109), 0xBE36);
    EXPECT_EQ(Crc8(frame.data(), 111), 0x5D);
}

TEST(MessageFromFrame, CopiesHeaderAndPayload) {
    Bytes frame = StatusReplyOfPanel1();
    frame.push_back(0x77); // trailing byte of the same read
    // The header's length decides how much is copied, so the extra byte is ignored. The time
    // argument is only stored in Time.
    const auto msg = MessageFromFrame(frame, 45000.25);
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->Address, 1);
    EXPECT_EQ(msg->Code, 0x13);
    EXPECT_EQ(msg->Length, 107);
    EXPECT_EQ(msg->Data[0], 0x08);
    EXPECT_EQ(msg->Data[100], 0x20);
    EXPECT_EQ(msg->Data[105], 0x36); // the CRC-16 stays in the payload
    EXPECT_EQ(msg->Data[106], 0xBE);
    // Past Length the payload record stays zero, whatever followed in the buffer.
    for (std::size_t i = 107; i < sizeof msg->Data; ++i)
        EXPECT_EQ(msg->Data[i], 0) << i;
    EXPECT_EQ(msg->Time, 45000.25);
    EXPECT_EQ(msg->LinkState, 0);
}

TEST(MessageFromFrame, RefusesFramesShorterThanTheirHeaderSays) {
    const Bytes frame = StatusReplyOfPanel1();
    // 110 bytes fall short of the 4 + 107 that header and payload need. 111 passes even without
    // its CRC-8, so no sum is checked here.
    EXPECT_FALSE(MessageFromFrame(std::span(frame).first(110), 0).has_value());
    EXPECT_TRUE(MessageFromFrame(std::span(frame).first(111), 0).has_value());
    EXPECT_FALSE(MessageFromFrame(std::span(frame).first(3), 0).has_value());
    const Bytes oversized{0x10, 0x13, 113, 0x01};
    // Also refused; with only four bytes present, this frame is shorter than its header claims as
    // well.
    EXPECT_FALSE(MessageFromFrame(oversized, 0).has_value());
}

} // namespace
