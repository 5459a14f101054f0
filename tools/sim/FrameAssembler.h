// Cuts the byte stream read from the line into command frames. Bytes arrive
// in arbitrary pieces and may carry noise: anything that does not start a
// frame with correct sums is reported as noise and skipped one byte at a
// time, so a real frame right behind garbage is still found. A partial frame
// left without a new byte for the gap time is given up, so a stray 0x10 with
// a large length cannot swallow the frames that follow.
// Used by the simulator's event-loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tremlo_sim {

class FrameAssembler {
public:
    using Clock = std::chrono::steady_clock;

    struct Piece {
        bool frame = false; // false: noise
        std::vector<std::uint8_t> bytes;
    };

    explicit FrameAssembler(Clock::duration gap = std::chrono::milliseconds(50)) : gap_(gap) {}

    // Adds bytes read at time now; returns the frames and noise completed.
    std::vector<Piece> Feed(std::span<const std::uint8_t> bytes, Clock::time_point now);
    // Gives up a partial frame once the gap has passed since its last byte.
    std::vector<Piece> Expire(Clock::time_point now);
    // When Expire has something to do, if ever.
    std::optional<Clock::time_point> Deadline() const;
    void Reset() { buffer_.clear(); }
    std::size_t Pending() const { return buffer_.size(); }

private:
    void Scan(std::vector<Piece>& out);
    void Noise(std::vector<Piece>& out, std::size_t count);

    Clock::duration gap_;
    Clock::time_point lastByte_{};
    std::vector<std::uint8_t> buffer_;
};

} // namespace tremlo_sim
