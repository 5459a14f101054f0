// Which replies the polling thread takes, case by case.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "protocol/TremloFrame.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

// A reply frame with correct sums for its code: CRC-16 where the code
// carries one, then the CRC-8.
Bytes Reply(std::uint8_t code, std::uint8_t address, std::uint8_t length) {
    // The header plus length zero bytes, with 0x08 as the first payload byte when there is one.
    // The CRC-16 over the first length + 2 bytes overwrites the last two payload bytes, low byte
    // first; for length 107 it lands at 109 and 110, and the CRC-8 is appended at 111.
    Bytes frame{0x10, code, length, address};
    frame.resize(4 + length, 0x00);
    if (length > 0)
        frame[4] = 0x08;
    if (tremlo_frame::ReplyHasCrc16(code) && length >= 2) {
        const std::uint16_t c = Crc16(frame.data(), length + 2u);
        frame[length + 2u] = static_cast<std::uint8_t>(c);
        frame[length + 3u] = static_cast<std::uint8_t>(c >> 8);
    }
    frame.push_back(Crc8(frame.data(), frame.size()));
    return frame;
}

// Recomputes the CRC-8 at index length + 4 (111 for a status reply) after a test has edited
// earlier bytes, so only the intended corruption remains.
void Reseal(Bytes& frame) {
    const std::size_t at = frame[2] + 4u;
    frame[at] = Crc8(frame.data(), at);
}

TTremloCmd Pending(std::uint8_t code) {
    TTremloCmd cmd{};
    cmd.Address = 1;
    cmd.Code = code;
    return cmd;
}

struct Case {
    std::string name;
    Bytes reply;
    std::uint8_t pendingCode; // 0: nothing pending
    bool valid;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const Bytes status = Reply(0x13, 1, 107);
    const Bytes ack = Reply(0x0A, 1, 0);
    cases.push_back({"status_reply", status, 0x93, true});
    cases.push_back({"ack_of_arming_map", ack, 0x8A, true});
    // Header only, with no CRC-8 byte.
    cases.push_back({"four_bytes", Bytes(ack.begin(), ack.begin() + 4), 0x8A, false});
    // The CRC-8 byte is dropped.
    cases.push_back({"status_cut_short", Bytes(status.begin(), status.end() - 1), 0x93, false});

    Bytes start11 = status;
    start11[0] = 0x11;
    cases.push_back({"start_0x11", start11, 0x93, false});

    // Wrong CRC-16, right CRC-8: fatal where the code carries a CRC-16 only.
    Bytes badCrc16 = status;
    // Index 109 is the CRC-16's low byte.
    badCrc16[109] ^= 0x01;
    Reseal(badCrc16);
    cases.push_back({"status_wrong_crc16", badCrc16, 0x93, false});
    // Indices 30 and 31 are the last two payload bytes of a length-28 ack. Corrupting them passes,
    // so no CRC-16 is checked for code 0x0A.
    Bytes ackWithPayload = Reply(0x0A, 1, 28);
    ackWithPayload[30] ^= 0x01;
    ackWithPayload[31] ^= 0xFF;
    Reseal(ackWithPayload);
    cases.push_back({"ack_same_corruption", ackWithPayload, 0x8A, true});

    Bytes badCrc8 = status;
    // Left unresealed, so only the CRC-8 is wrong.
    badCrc8[111] ^= 0x80;
    cases.push_back({"status_wrong_crc8", badCrc8, 0x93, false});

    // Both lengths are refused despite correct sums, while 0 and 28 pass for the same code.
    cases.push_back({"length_4_right_sums", Reply(0x0A, 1, 4), 0x8A, false});
    cases.push_back({"length_above_0x6f", Reply(0x0A, 1, 0x70), 0x8A, false});
    // Code 0x27 is refused and 0x26 accepted, each with its own pending code.
    cases.push_back({"code_0x27", Reply(0x27, 1, 0), 0xA7, false});
    cases.push_back({"code_0x26", Reply(0x26, 1, 0), 0xA6, true});
    // A well-formed reply still fails when it does not match the pending code, or when nothing is
    // pending.
    cases.push_back({"status_while_arming_pending", status, 0x8A, false});
    cases.push_back({"ack_while_status_pending", ack, 0x93, false});
    cases.push_back({"nothing_pending", status, 0, false});
    // Address 0xFF is refused while 254 passes.
    cases.push_back({"address_0xff", Reply(0x13, 0xFF, 107), 0x93, false});
    cases.push_back({"other_valid_address", Reply(0x13, 254, 107), 0x93, true});

    Bytes trailing = status;
    // Bytes after the frame, even another header, do not affect the verdict.
    trailing.insert(trailing.end(), {0x10, 0x13, 0xFF, 0x00});
    cases.push_back({"trailing_bytes", trailing, 0x93, true});
    return cases;
}

TEST(ValidateReply, Table) {
    for (const Case& c : Cases()) {
        const TTremloCmd pending = Pending(c.pendingCode);
        // A pending code of 0 passes nullptr rather than a command.
        EXPECT_EQ(ValidateReply(c.reply, c.pendingCode ? &pending : nullptr), c.valid) << c.name;
    }
}

// The same bytes as the panel-1 status reply in the frame tests, checked here through the full
// validation.
TEST(ValidateReply, TheKnownStatusReplyOfPanel1) {
    Bytes frame{0x10, 0x13, 0x6B, 0x01, 0x08};
    frame.resize(5 + 99, 0x00);
    frame.push_back(0x20);
    frame.insert(frame.end(), {0, 0, 0, 0, 0x36, 0xBE, 0x5D});
    const TTremloCmd pending = Pending(0x93);
    EXPECT_TRUE(ValidateReply(frame, &pending));
}

// Every prefix from 0 to 111 bytes must fail, including the one that lacks only the CRC-8.
TEST(ValidateReply, NoPrefixOfAValidReplyPasses) {
    const TTremloCmd pending = Pending(0x93);
    const Bytes status = Reply(0x13, 7, 107);
    for (std::size_t n = 0; n < status.size(); ++n)
        ASSERT_FALSE(ValidateReply(std::span(status).first(n), &pending)) << n;
    EXPECT_TRUE(ValidateReply(status, &pending));
}

// Random bytes must never be read past their end (the sanitizer builds catch
// that) and must almost never pass: both sums and the header lists stand in
// the way.
TEST(ValidateReply, RandomBytesAreRejected) {
    // A fixed seed makes any accepted input reproducible.
    std::mt19937 rng(12345);
    const TTremloCmd pending = Pending(0x93);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 119, spanning empty, header-only and full-size inputs.
        Bytes bytes(rng() % 120);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng());
        // Odd rounds force the start byte. Rounds where round % 4 == 1 also force code 0x13 and a
        // length of either 107 or 0 to 3, so more inputs get past the header checks and are
        // stopped only by the sums.
        if (!bytes.empty() && round % 2)
            bytes[0] = 0x10;
        if (bytes.size() > 2 && round % 4 == 1) {
            bytes[1] = 0x13;
            bytes[2] = static_cast<std::uint8_t>(rng() % 2 ? 107 : rng() % 4);
        }
        accepted += ValidateReply(bytes, &pending);
    }
    // At most 2 of 20000 inputs may pass.
    EXPECT_LE(accepted, 2);
}
} // namespace
