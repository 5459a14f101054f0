// Frames of the Tremlo panel line and their check sums.
//
// Everything here is a pure function of its arguments: no file descriptor,
// no thread, no clock. The polling thread, the message queue and the panel
// simulator all build and check frames through these functions, so what the
// driver sends and what the simulator answers cannot drift apart.
//
// Frame layout (both directions):
//   0      start 0x10
//   1      code (a reply carries the command code with bit 7 cleared)
//   2      payload length N
//   3      panel address
//   4..    N payload bytes; for some codes the last two are a CRC-16,
//          low byte first, over bytes 0 .. N+1
//   4+N    CRC-8 over bytes 0 .. N+3
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

namespace tremlo_frame {
inline constexpr std::uint8_t kStart = 0x10;
inline constexpr std::size_t kHeaderSize = 4;    // start, code, length, address
inline constexpr std::size_t kFrameOverhead = 5; // header + CRC-8
inline constexpr std::size_t kBufferSize = 251;  // the polling thread's frame buffer
inline constexpr std::size_t kMaxRead = 250;     // at most this much is read per reply
inline constexpr std::size_t kMaxPayload = 112;  // what a TTremloCmd can carry

// Command codes the driver builds, and the reply codes it analyses.
inline constexpr std::uint8_t kCmdStatusRequest = 0x93;
inline constexpr std::uint8_t kCmdArmingMap = 0x8A;
inline constexpr std::uint8_t kReplyStatus = 0x13;
inline constexpr std::uint8_t kReplyArmingAck = 0x0A;

// Arming map payload (0x8A): 13 bytes of bits per line, then the CRC-16.
inline constexpr std::size_t kArmingMapLength = 28;
inline constexpr std::size_t kArmingLineBytes = 13;

// Status reply payload (0x13): 50 bytes of sensor nibbles per line, the
// panel status byte, four bytes nobody reads, then the CRC-16.
inline constexpr std::size_t kStatusLength = 107;
inline constexpr std::size_t kStatusLineBytes = 50;
inline constexpr std::size_t kStatusByteOffset = 100;

inline constexpr int kSensorsPerLine = 100;

// Sensor code bits of a status reply.
inline constexpr std::uint8_t kSensorAlarm2 = 0x1;
inline constexpr std::uint8_t kSensorAlarm = 0x2;
inline constexpr std::uint8_t kSensorFault = 0x4;
inline constexpr std::uint8_t kSensorArmed = 0x8;

// True for the codes whose frames carry a CRC-16 in their last two payload
// bytes: commands 0x87, 0x8A and 0xA1, replies 0x13 and 0x20.
bool CommandHasCrc16(std::uint8_t code);
bool ReplyHasCrc16(std::uint8_t code);
bool IsAcceptedReplyCode(std::uint8_t code);
bool IsAcceptedReplyLength(std::uint8_t length);
} // namespace tremlo_frame

// One frame to send or one message received. The layout is fixed because the
// record is handed between the polling thread, the message queue and the
// driver instance as it stands; every field is 0 in a new one.
struct TTremloCmd {
    std::uint8_t Address = 0;
    std::uint8_t Code = 0;
    std::uint8_t Length = 0;
    std::uint8_t Data[tremlo_frame::kMaxPayload] = {};
    double Time = 0.0;          // days since 30.12.1899, local time
    std::uint8_t LinkState = 0; // 0 frame; 2 offline, 3 answering (link-state message)
};
static_assert(std::is_standard_layout_v<TTremloCmd> && std::is_trivially_copyable_v<TTremloCmd>);
static_assert(offsetof(TTremloCmd, Address) == 0 && offsetof(TTremloCmd, Code) == 1 &&
              offsetof(TTremloCmd, Length) == 2 && offsetof(TTremloCmd, Data) == 3);
static_assert(offsetof(TTremloCmd, Time) == 120 && offsetof(TTremloCmd, LinkState) == 128);
static_assert(sizeof(TTremloCmd) == 136 && alignof(TTremloCmd) == 8);

// CRC-8, polynomial 0xCA, MSB first, initial 0, final XOR 0xFF.
std::uint8_t Crc8(const std::uint8_t* bytes, std::size_t count);
// CRC-16/DNP: reflected polynomial 0xA6BC, initial 0, final XOR 0xFFFF.
std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t count);

// Writes the frame of cmd into buffer (zeroed first) and returns its length.
// A command whose Length exceeds the payload a TTremloCmd holds, or a code
// that carries a CRC-16 with fewer than two payload bytes, has no frame: the
// result is 0 and the buffer is left zeroed.
std::size_t BuildFrame(const TTremloCmd& cmd,
                       std::span<std::uint8_t, tremlo_frame::kBufferSize> buffer);

// What the bytes read after a command are, in the order the checks are made.
enum class ReplyCheck {
    Valid,        // a reply to the pending command (whatever address it carries)
    NoFrame,      // too short, no start byte, or cut short
    BadCode,      // a code no reply has
    BadLength,    // a length no reply has
    BadAddress,   // address 255
    BadCheckSum,  // CRC-8, or the CRC-16 of the codes that carry one
    NotTheAnswer, // a good frame, but not the answer to the pending command (or none pending)
};
ReplyCheck CheckReply(std::span<const std::uint8_t> bytes, const TTremloCmd* pending);

// Decides whether the bytes read after a command are a reply the driver
// takes (CheckReply gives Valid). pending is the command in flight for the polled panel (nullptr
// when none). Only bytes[0 .. bytes.size()) are ever read, so any input is safe.
bool ValidateReply(std::span<const std::uint8_t> bytes, const TTremloCmd* pending);

// The message of a reply frame, stamped with the given creation time. No
// message when the bytes are shorter than the frame their header announces
// or the announced payload does not fit a TTremloCmd.
std::optional<TTremloCmd> MessageFromFrame(std::span<const std::uint8_t> frame, double time);
