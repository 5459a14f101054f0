/*
 * Builds panel reply frames and decides which requests an emulated panel answers. Answer looks up
 * the panel named in byte 3 of a request; for a status request it builds StatusReplyFrame, and for
 * a well-formed arming map it applies ApplyArmingMap and builds AckFrame; a one-shot corruption
 * queued on the panel is then applied and cleared. The frame byte at index 2 is the payload length
 * n and the CRC-8 is the last byte. Seal fills in the CRCs once the payload is in place, and
 * ApplyCorruption reseals the CRC-8 where needed so that only the intended defect shows.
 */
#include "tools/sim/SimPanels.h"

#include "protocol/TremloFrame.h"

namespace tremlo_sim {
namespace tf = tremlo_frame;

namespace {
// Seals a frame whose header and payload are in place: the CRC-16 where the
// code carries one, then the CRC-8 appended.
void Seal(std::vector<std::uint8_t>& frame, bool withCrc16) {
    const std::size_t n = frame[2];
    if (withCrc16 && n >= 2) {
        // The CRC-16 covers the first n + 2 bytes and is stored low byte first at indexes n + 2
        // and n + 3; with n = 4 it covers bytes 0..5 and goes into bytes 6 and 7.
        const std::uint16_t c = Crc16(frame.data(), n + 2);
        frame[n + 2] = static_cast<std::uint8_t>(c & 0xFF);
        frame[n + 3] = static_cast<std::uint8_t>(c >> 8);
    }
    // The frame is sized to the header plus n payload bytes before the CRC-8 is appended, so the
    // CRC-8 covers every byte before it.
    frame.resize(n + tf::kHeaderSize);
    frame.push_back(Crc8(frame.data(), frame.size()));
}

void ResealCrc8(std::vector<std::uint8_t>& frame) {
    if (frame.size() >= tf::kFrameOverhead)
        frame.back() = Crc8(frame.data(), frame.size() - 1);
}
} // namespace

std::optional<Corruption> CorruptionFromName(const std::string& name) {
    // Names must already be lowercase; ParseCommand lowercases the word before calling.
    if (name == "crc8")
        return Corruption::Crc8;
    if (name == "crc16")
        return Corruption::Crc16;
    if (name == "length")
        return Corruption::Length;
    if (name == "start")
        return Corruption::Start;
    return std::nullopt;
}

const char* CorruptionName(Corruption c) {
    switch (c) {
    case Corruption::Crc8:
        return "crc8";
    case Corruption::Crc16:
        return "crc16";
    case Corruption::Length:
        return "length";
    case Corruption::Start:
        return "start";
    }
    // Reached only for a value outside the four named cases.
    return "?";
}

std::vector<std::uint8_t> StatusReplyFrame(const SimPanel& panel, std::uint8_t address) {
    std::vector<std::uint8_t> frame{tf::kStart, tf::kReplyStatus,
                                    static_cast<std::uint8_t>(tf::kStatusLength), address};
    frame.resize(tf::kHeaderSize + tf::kStatusLength, 0);
    for (int line = 0; line < 2; ++line) {
        std::uint8_t* codes = frame.data() + tf::kHeaderSize + line * tf::kStatusLineBytes;
        for (int s = 0; s < tf::kSensorsPerLine; ++s) {
            const std::uint8_t code = panel.codes[line][s] & 0x0F;
            // Two sensors share a byte, the even-numbered one in the low nibble: codes 8 and 2 for
            // sensors 0 and 1 give 0x28. The |= depends on the payload having been zeroed by the
            // resize above.
            codes[s / 2] |= (s % 2) ? static_cast<std::uint8_t>(code << 4) : code;
        }
    }
    // The status byte is written after the sensor loop, at its own offset within the payload.
    frame[tf::kHeaderSize + tf::kStatusByteOffset] = panel.status;
    Seal(frame, true);
    return frame;
}

std::vector<std::uint8_t> AckFrame(std::uint8_t address) {
    // An acknowledgement has an empty payload, so Seal adds only the CRC-8.
    std::vector<std::uint8_t> frame{tf::kStart, tf::kReplyArmingAck, 0, address};
    Seal(frame, false);
    return frame;
}

void ApplyCorruption(std::vector<std::uint8_t>& frame, Corruption c) {
    if (frame.size() < tf::kFrameOverhead)
        return;
    const std::size_t n = frame[2];
    switch (c) {
    case Corruption::Crc8:
        // Flipping every bit of the last byte guarantees that the CRC-8 no longer matches.
        frame.back() ^= 0xFF;
        break;
    case Corruption::Crc16:
        // A reply without two payload bytes has no CRC-16 to spoil.
        if (n >= 2) {
            frame[n + 2] ^= 0x5A;
            frame[n + 3] ^= 0xA5;
            ResealCrc8(frame);
        }
        break;
    case Corruption::Length:
        // A length of 4 becomes 5 and any other length becomes 4, so the value always changes; the
        // CRC-8 is then recomputed so that only the length is wrong.
        frame[2] = n == 4 ? 5 : 4;
        ResealCrc8(frame);
        break;
    case Corruption::Start:
        frame[0] = 0x11;
        break;
    }
}

void ApplyArmingMap(SimPanel& panel, std::span<const std::uint8_t> payload) {
    // A payload too short for both lines' bits is ignored and leaves the codes unchanged.
    if (payload.size() < 2 * tf::kArmingLineBytes)
        return;
    for (int line = 0; line < 2; ++line) {
        const std::uint8_t* bits = payload.data() + line * tf::kArmingLineBytes;
        for (int s = 0; s < tf::kSensorsPerLine; ++s) {
            std::uint8_t& code = panel.codes[line][s];
            // One bit per sensor, least significant bit first; only the armed bit of each code is
            // set or cleared, and the condition bits stay as they are.
            if (bits[s / 8] & (1u << (s % 8)))
                code |= tf::kSensorArmed;
            else
                code &= static_cast<std::uint8_t>(~tf::kSensorArmed);
        }
    }
}

bool SimPanels::Add(const SimPanel& panel) {
    // emplace does not overwrite, so a duplicate address returns false and keeps the panel that
    // was already there.
    return panels_.emplace(panel.address, panel).second;
}

SimPanel* SimPanels::Find(std::uint8_t address) {
    const auto it = panels_.find(address);
    return it == panels_.end() ? nullptr : &it->second;
}

std::optional<SimReply> SimPanels::Answer(std::span<const std::uint8_t> frame) {
    if (frame.size() < tf::kFrameOverhead)
        return std::nullopt;
    SimPanel* panel = Find(frame[3]);
    // A silent panel is as good as unplugged: it neither answers nor arms.
    if (panel == nullptr || panel->silent)
        return std::nullopt;
    const std::uint8_t code = frame[1];
    const std::size_t n = frame[2];
    // A reply-address override changes only the address written into the reply; the lookup and
    // reply.panel still use the panel's own address.
    const std::uint8_t address = panel->replyAddress.value_or(panel->address);

    SimReply reply;
    reply.panel = panel->address;
    reply.delay = panel->delay;
    if (code == tf::kCmdStatusRequest) {
        reply.bytes = StatusReplyFrame(*panel, address);
    } else if (code == tf::kCmdArmingMap && n == tf::kArmingMapLength &&
               frame.size() >= n + tf::kFrameOverhead) {
        ApplyArmingMap(*panel, frame.subspan(tf::kHeaderSize, n));
        reply.bytes = AckFrame(address);
    } else {
        return std::nullopt;
    }
    // The corruption is used up only when a reply is actually built, so it waits for the next
    // request that gets an answer.
    if (panel->corruptNext) {
        ApplyCorruption(reply.bytes, *panel->corruptNext);
        panel->corruptNext.reset();
    }
    return reply;
}

} // namespace tremlo_sim
