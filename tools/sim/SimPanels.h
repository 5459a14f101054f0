// The panels tremlo-sim answers as: their sensor codes, status byte and the
// faults an operator has asked for, and the replies they give to command
// frames. Used only by the simulator's single event-loop thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tremlo_sim {

// How the next reply of a panel is spoilt.
enum class Corruption {
    Crc8,   // last byte inverted
    Crc16,  // CRC-16 bytes changed, CRC-8 re-sealed so only the CRC-16 is wrong
    Length, // length byte says 4, a length no reply has; CRC-8 re-sealed
    Start,  // start byte 0x11
};

std::optional<Corruption> CorruptionFromName(const std::string& name);
const char* CorruptionName(Corruption c);

struct SimPanel {
    std::uint8_t address = 0;
    // Sensor codes (bits: 0x1 alarm 2, 0x2 alarm, 0x4 fault, 0x8 armed) of
    // line 1 and line 2, sensors 0..99.
    std::array<std::array<std::uint8_t, 100>, 2> codes{};
    // Bit 5 is the condition that is normal when set, so a healthy panel
    // reports 0x20.
    std::uint8_t status = 0x20;
    bool silent = false;
    std::chrono::milliseconds delay{0};
    std::optional<std::uint8_t> replyAddress; // answer under this address instead
    std::optional<Corruption> corruptNext;    // spoils one reply, then clears
};

struct SimReply {
    std::uint8_t panel = 0;
    std::vector<std::uint8_t> bytes;
    std::chrono::milliseconds delay{0};
};

class SimPanels {
public:
    // Adds a panel with default state; false when it already exists.
    bool Add(const SimPanel& panel);
    SimPanel* Find(std::uint8_t address);
    const std::map<std::uint8_t, SimPanel>& All() const { return panels_; }
    std::map<std::uint8_t, SimPanel>& All() { return panels_; }

    // The answer to one complete command frame whose sums were checked:
    // 0x93 gets the status reply, 0x8A (28 payload bytes) is applied to the
    // armed bits and acknowledged. Frames for panels not emulated, silent
    // panels and codes a panel does not answer give no reply.
    std::optional<SimReply> Answer(std::span<const std::uint8_t> frame);

private:
    std::map<std::uint8_t, SimPanel> panels_;
};

// The frames a panel sends, with their sums.
std::vector<std::uint8_t> StatusReplyFrame(const SimPanel& panel, std::uint8_t address);
std::vector<std::uint8_t> AckFrame(std::uint8_t address);
void ApplyCorruption(std::vector<std::uint8_t>& frame, Corruption c);
// Sets the armed bits of every sensor from a 28-byte arming map payload.
void ApplyArmingMap(SimPanel& panel, std::span<const std::uint8_t> payload);

} // namespace tremlo_sim
