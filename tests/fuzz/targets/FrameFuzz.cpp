// Fuzz target: bytes as the polling thread reads them from the line, through
// ValidateReply and MessageFromFrame, with each command that may be in
// flight (none, a status request, an arming map).
//
// Invariant: a reply is taken only when both of its check sums hold. They
// are recomputed here bit by bit, independently of the table-driven sums of
// the frame code, so a fault in either shows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "protocol/TremloFrame.h"

namespace {

namespace tf = tremlo_frame;

// CRC-8, polynomial 0xCA, MSB first, initial 0, final XOR 0xFF.
std::uint8_t ReferenceCrc8(const std::uint8_t* bytes, std::size_t count) {
    unsigned crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? ((crc << 1) ^ 0xCA) & 0xFF : (crc << 1) & 0xFF;
    }
    return static_cast<std::uint8_t>(crc ^ 0xFF);
}

// CRC-16/DNP: reflected polynomial 0xA6BC, initial 0, final XOR 0xFFFF.
std::uint16_t ReferenceCrc16(const std::uint8_t* bytes, std::size_t count) {
    unsigned crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA6BC : crc >> 1;
    }
    return static_cast<std::uint16_t>(~crc);
}

[[noreturn]] void Fail(const char* what, std::uint8_t pendingCode) {
    std::fprintf(stderr, "frame invariant broken (pending 0x%02X): %s\n", pendingCode, what);
    std::abort();
}

// What the line would make of the bytes with this command pending.
void Check(std::span<const std::uint8_t> bytes, const TTremloCmd* pending) {
    const std::uint8_t pendingCode = pending ? pending->Code : 0;
    const bool valid = ValidateReply(bytes, pending);
    if (!valid)
        return;

    // Taken: every part of the frame must be there and both sums must hold.
    if (bytes.size() < tf::kFrameOverhead || bytes[0] != tf::kStart)
        Fail("taken without a frame header", pendingCode);
    const std::uint8_t code = bytes[1];
    const std::size_t length = bytes[2];
    const std::size_t crc8At = length + tf::kHeaderSize;
    if (bytes.size() <= crc8At)
        Fail("taken although shorter than its announced length", pendingCode);
    if (ReferenceCrc8(bytes.data(), crc8At) != bytes[crc8At])
        Fail("taken with a wrong CRC-8", pendingCode);
    if (tf::ReplyHasCrc16(code)) {
        const std::size_t lowAt = length + 2;
        const unsigned stored = bytes[lowAt] | (bytes[lowAt + 1] << 8);
        if (ReferenceCrc16(bytes.data(), lowAt) != stored)
            Fail("taken with a wrong CRC-16", pendingCode);
    }
    if (!pending || (pending->Code & 0x7F) != code)
        Fail("taken as the reply to another command", pendingCode);
    if (!tf::IsAcceptedReplyCode(code) || !tf::IsAcceptedReplyLength(bytes[2]))
        Fail("taken with a code or length the line does not accept", pendingCode);

    // A taken reply always becomes a message, and the message is the frame.
    const auto msg = MessageFromFrame(bytes, 45363.5);
    if (!msg)
        Fail("a taken reply made no message", pendingCode);
    if (msg->Address != bytes[3] || msg->Code != code || msg->Length != length ||
        msg->LinkState != 0 || msg->Time != 45363.5)
        Fail("message header differs from the frame", pendingCode);
    if (std::memcmp(msg->Data, bytes.data() + tf::kHeaderSize, length) != 0)
        Fail("message payload differs from the frame", pendingCode);
    for (std::size_t i = length; i < tf::kMaxPayload; ++i)
        if (msg->Data[i] != 0)
            Fail("message carries bytes beyond its length", pendingCode);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The polling thread never hands on more than one read.
    const std::span<const std::uint8_t> bytes(data, size < tf::kMaxRead ? size : tf::kMaxRead);

    if (Crc8(bytes.data(), bytes.size()) != ReferenceCrc8(bytes.data(), bytes.size()))
        Fail("Crc8 differs from the bitwise reference", 0);
    if (Crc16(bytes.data(), bytes.size()) != ReferenceCrc16(bytes.data(), bytes.size()))
        Fail("Crc16 differs from the bitwise reference", 0);

    Check(bytes, nullptr);
    for (const std::uint8_t code : {tf::kCmdStatusRequest, tf::kCmdArmingMap}) {
        TTremloCmd pending{};
        pending.Address = bytes.size() > 3 ? bytes[3] : 1;
        pending.Code = code;
        Check(bytes, &pending);
    }

    // Any bytes at all: a message only when the announced payload is there
    // and fits the record.
    if (const auto msg = MessageFromFrame(bytes, 1.0)) {
        if (bytes.size() < tf::kHeaderSize || bytes[2] > tf::kMaxPayload ||
            bytes.size() < tf::kHeaderSize + bytes[2])
            Fail("message from bytes shorter than the frame they announce", 0);
        if (std::memcmp(msg->Data, bytes.data() + tf::kHeaderSize, msg->Length) != 0)
            Fail("message payload differs from the bytes", 0);
    }
    return 0;
}
