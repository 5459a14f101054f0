/*
 * Splits received bytes into frames and noise. Feed appends bytes to buffer_, and Scan emits every
 * complete frame with matching sums from its front, turns any byte that cannot start one into
 * noise, and leaves a partial frame waiting. Noise merges adjacent noise into one Piece. Deadline
 * tells the caller when to call Expire, which drops a stalled front byte by byte and rescans.
 */
#include "tools/sim/FrameAssembler.h"

#include <algorithm>

#include "protocol/TremloFrame.h"

namespace tremlo_sim {
namespace tf = tremlo_frame;

namespace {
// Whether bytes [0, n + 5) are a frame with correct sums.
bool SumsMatch(const std::vector<std::uint8_t>& b, std::size_t n) {
    const std::size_t crc8At = n + tf::kHeaderSize;
    if (Crc8(b.data(), crc8At) != b[crc8At])
        return false;
    // When the code byte b[1] calls for a CRC16, it is stored low byte first at b[n + 2] and b[n +
    // 3] and covers the bytes before them: for n = 4 it is b[6] | b[7] << 8, over bytes 0 to 5.
    if (tf::CommandHasCrc16(b[1]) || tf::ReplyHasCrc16(b[1])) {
        if (n < 2)
            return false;
        const std::uint16_t stored = static_cast<std::uint16_t>(b[n + 2] | (b[n + 3] << 8));
        return Crc16(b.data(), n + 2) == stored;
    }
    return true;
}
} // namespace

void FrameAssembler::Noise(std::vector<Piece>& out, std::size_t count) {
    // Extends the last piece when it is already noise, so a run of dropped bytes comes out as one
    // piece.
    if (out.empty() || out.back().frame)
        out.push_back(Piece{false, {}});
    auto& noise = out.back().bytes;
    noise.insert(noise.end(), buffer_.begin(),
                 buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
}

void FrameAssembler::Scan(std::vector<Piece>& out) {
    while (!buffer_.empty()) {
        const auto start = std::find(buffer_.begin(), buffer_.end(), tf::kStart);
        if (start != buffer_.begin()) {
            Noise(out, static_cast<std::size_t>(start - buffer_.begin()));
            continue;
        }
        if (buffer_.size() < tf::kHeaderSize)
            return;
        // An impossible length drops only the start byte, so a real frame further on is still
        // found.
        const std::size_t n = buffer_[2];
        if (n > tf::kMaxPayload) {
            Noise(out, 1);
            continue;
        }
        const std::size_t total = n + tf::kFrameOverhead;
        // An incomplete frame stays buffered until more bytes arrive or Expire gives it up.
        if (buffer_.size() < total)
            return;
        if (!SumsMatch(buffer_, n)) {
            Noise(out, 1);
            continue;
        }
        out.push_back(
            Piece{true, std::vector<std::uint8_t>(buffer_.begin(), buffer_.begin() + total)});
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
    }
}

std::vector<FrameAssembler::Piece> FrameAssembler::Feed(std::span<const std::uint8_t> bytes,
                                                        Clock::time_point now) {
    std::vector<Piece> out;
    // An empty read returns before lastByte_ is set, so it does not restart the gap.
    if (bytes.empty())
        return out;
    lastByte_ = now;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    Scan(out);
    return out;
}

std::vector<FrameAssembler::Piece> FrameAssembler::Expire(Clock::time_point now) {
    std::vector<Piece> out;
    // Whatever is left after a rescan is again an unfinished frame that the
    // gap has already run out on, so keep dropping until nothing is left.
    while (!buffer_.empty() && now - lastByte_ >= gap_) {
        Noise(out, 1);
        Scan(out);
    }
    return out;
}

std::optional<FrameAssembler::Clock::time_point> FrameAssembler::Deadline() const {
    if (buffer_.empty())
        return std::nullopt;
    return lastByte_ + gap_;
}

} // namespace tremlo_sim
