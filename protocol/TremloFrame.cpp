/*
 * Implements the frame layout and checks: the CRC tables are built at compile time, BuildFrame
 * lays out a command with its check sums, and CheckReply runs a fixed series of tests on the bytes
 * read after a command. ValidateReply only turns CheckReply's result into yes or no, and
 * MessageFromFrame copies a received frame's header and payload into a message record.
 */
#include "protocol/TremloFrame.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {
// Entry i is the register after shifting byte i through all eight bits, so Crc8 handles a whole
// byte with one lookup.
constexpr std::array<std::uint8_t, 256> MakeCrc8Table() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? ((crc << 1) ^ 0xCA) : (crc << 1);
        table[i] = static_cast<std::uint8_t>(crc);
    }
    return table;
}

// Built the reflected way, shifting right and testing bit 0, to match Crc16's lookup by the
// register's low byte.
constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? ((crc >> 1) ^ 0xA6BC) : (crc >> 1);
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr auto kCrc8Table = MakeCrc8Table();
constexpr auto kCrc16Table = MakeCrc16Table();
// Pins a few entries so that a change to the generator stops the build.
static_assert(kCrc8Table[1] == 0xCA && kCrc8Table[2] == 0x5E && kCrc8Table[3] == 0x94);
} // namespace

namespace tremlo_frame {
bool CommandHasCrc16(std::uint8_t code) {
    return code == 0x87 || code == kCmdArmingMap || code == 0xA1;
}

bool ReplyHasCrc16(std::uint8_t code) {
    return code == kReplyStatus || code == 0x20;
}

// A code outside this set makes CheckReply answer BadCode before length, address or check sums are
// looked at.
bool IsAcceptedReplyCode(std::uint8_t code) {
    switch (code) {
    case 0x03:
    case 0x05:
    case 0x07:
    case 0x0A:
    case 0x0D:
    case 0x10:
    case 0x13:
    case 0x15:
    case 0x20:
    case 0x21:
    case 0x26:
        return true;
    default:
        return false;
    }
}

// The 107 of a status reply and the 28 of an arming map are among the lengths let through.
bool IsAcceptedReplyLength(std::uint8_t length) {
    switch (length) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 7:
    case 15:
    case 28:
    case 36:
    case 107:
        return true;
    default:
        return false;
    }
}
} // namespace tremlo_frame

std::uint8_t Crc8(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i)
        crc = kCrc8Table[crc ^ bytes[i]];
    // With count 0 the result is 0xFF.
    return static_cast<std::uint8_t>(crc ^ 0xFF);
}

std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>(kCrc16Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8));
    return static_cast<std::uint16_t>(~crc);
}

std::size_t BuildFrame(const TTremloCmd& cmd,
                       std::span<std::uint8_t, tremlo_frame::kBufferSize> buffer) {
    using namespace tremlo_frame;
    // Zeroing first means a refused command leaves no stale bytes in the buffer.
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    const bool withCrc16 = CommandHasCrc16(cmd.Code);
    // Past 112 bytes the payload would come from outside the record; a CRC-16
    // in fewer than two payload bytes would overwrite the header.
    if (cmd.Length > kMaxPayload || (withCrc16 && cmd.Length < 2))
        return 0;

    buffer[0] = kStart;
    buffer[1] = cmd.Code;
    buffer[2] = cmd.Length;
    buffer[3] = cmd.Address;
    // Example: Length 28 gives last 32: the CRC-16 over bytes 0..29 goes to 30 and 31, the CRC-8
    // over 0..31 to 32, and the frame is 33 bytes.
    const std::size_t last = cmd.Length + kHeaderSize; // index of the CRC-8 byte
    std::memcpy(buffer.data() + kHeaderSize, cmd.Data, cmd.Length);
    if (withCrc16) {
        // The CRC-16 overwrites the last two bytes copied from cmd.Data and must be written before
        // the CRC-8, which covers it.
        const std::uint16_t c = Crc16(buffer.data(), last - 2);
        buffer[last - 2] = static_cast<std::uint8_t>(c & 0xFF);
        buffer[last - 1] = static_cast<std::uint8_t>(c >> 8);
    }
    buffer[last] = Crc8(buffer.data(), last);
    return last + 1;
}

ReplyCheck CheckReply(std::span<const std::uint8_t> bytes, const TTremloCmd* pending) {
    using namespace tremlo_frame;
    // The tests run in the order of ReplyCheck, and the first that fails names the result, so a
    // frame with both a bad code and a bad check sum is BadCode.
    if (bytes.size() < kFrameOverhead || bytes[0] != kStart)
        return ReplyCheck::NoFrame;
    const std::uint8_t code = bytes[1];
    const std::uint8_t length = bytes[2];
    if (!IsAcceptedReplyCode(code))
        return ReplyCheck::BadCode;
    if (!IsAcceptedReplyLength(length))
        return ReplyCheck::BadLength;
    if (bytes[3] == 0xFF)
        return ReplyCheck::BadAddress;
    // A reply cut short is not a reply, whatever the buffer held beyond it.
    const std::size_t crc8At = length + kHeaderSize;
    // Example: length 107 puts the CRC-8 at 111, so at least 112 bytes must have been read.
    if (bytes.size() <= crc8At)
        return ReplyCheck::NoFrame;
    if (Crc8(bytes.data(), crc8At) != bytes[crc8At])
        return ReplyCheck::BadCheckSum;
    if (ReplyHasCrc16(code)) {
        // For lengths below 2 these positions fall into the header; the check
        // is still made there, as the line has always done.
        const std::size_t lowAt = length + 2u;
        const std::uint16_t stored =
            static_cast<std::uint16_t>(bytes[lowAt] | (bytes[lowAt + 1] << 8));
        if (Crc16(bytes.data(), lowAt) != stored)
            return ReplyCheck::BadCheckSum;
    }
    // A reply carries the command's code with bit 7 cleared: command 0x93 is answered by 0x13.
    if (pending == nullptr || static_cast<std::uint8_t>(pending->Code & 0x7F) != code)
        return ReplyCheck::NotTheAnswer;
    return ReplyCheck::Valid;
}

bool ValidateReply(std::span<const std::uint8_t> bytes, const TTremloCmd* pending) {
    return CheckReply(bytes, pending) == ReplyCheck::Valid;
}

std::optional<TTremloCmd> MessageFromFrame(std::span<const std::uint8_t> frame, double time) {
    using namespace tremlo_frame;
    // No check sum is examined here; only the header's length is trusted and bounded.
    if (frame.size() < kHeaderSize)
        return std::nullopt;
    const std::uint8_t length = frame[2];
    // A length above kMaxPayload would overrun Data in the copy below.
    if (length > kMaxPayload || frame.size() < kHeaderSize + length)
        return std::nullopt;
    TTremloCmd msg{};
    msg.Address = frame[3];
    msg.Code = frame[1];
    msg.Length = length;
    std::memcpy(msg.Data, frame.data() + kHeaderSize, length);
    msg.Time = time;
    // 0 marks the record as a received frame rather than a link-state message.
    msg.LinkState = 0;
    return msg;
}
