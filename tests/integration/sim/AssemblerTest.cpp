// The simulator's frame reassembly, fed by hand with a controlled clock.
#include <gtest/gtest.h>

#include <array>

#include "protocol/TremloFrame.h"
#include "tools/sim/FrameAssembler.h"

namespace {
using tremlo_sim::FrameAssembler;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A frame with code 0x93 and no payload, cut to the length BuildFrame reports.
Bytes Request(std::uint8_t address) {
    TTremloCmd cmd{};
    cmd.Address = address;
    cmd.Code = 0x93;
    std::array<std::uint8_t, tremlo_frame::kBufferSize> buffer{};
    const std::size_t n = BuildFrame(cmd, buffer);
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
}

// A 28-byte payload; the tests below treat the built frame as 33 bytes long, indexing byte 30 and
// the final byte 32.
Bytes ArmingMap(std::uint8_t address) {
    TTremloCmd cmd{};
    cmd.Address = address;
    cmd.Code = 0x8A;
    cmd.Length = 28;
    cmd.Data[3] = 0x10; // a start byte inside the payload must not confuse it
    std::array<std::uint8_t, tremlo_frame::kBufferSize> buffer{};
    const std::size_t n = BuildFrame(cmd, buffer);
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
}

// Frames found, in order; noise is counted apart.
struct Seen {
    std::vector<Bytes> frames;
    std::size_t noiseBytes = 0;
    // Pieces marked as frames are kept whole; the others only add their size to the noise count.
    void Add(const std::vector<FrameAssembler::Piece>& pieces) {
        for (const auto& p : pieces) {
            if (p.frame)
                frames.push_back(p.bytes);
            else
                noiseBytes += p.bytes.size();
        }
    }
};

// Every byte carries the same time stamp, so no gap expiry interferes; the stream is split at
// every possible point and nothing may stay pending.
TEST(FrameAssembler, FramesSplitAtEveryByte) {
    const Bytes stream = [] {
        Bytes s = Request(1);
        const Bytes map = ArmingMap(2);
        s.insert(s.end(), map.begin(), map.end());
        return s;
    }();
    FrameAssembler a;
    Seen seen;
    const auto t = FrameAssembler::Clock::now();
    for (std::uint8_t b : stream)
        seen.Add(a.Feed(std::span(&b, 1), t));
    ASSERT_EQ(seen.frames.size(), 2u);
    EXPECT_EQ(seen.frames[0], Request(1));
    EXPECT_EQ(seen.frames[1], ArmingMap(2));
    EXPECT_EQ(seen.noiseBytes, 0u);
    EXPECT_EQ(a.Pending(), 0u);
}

TEST(FrameAssembler, NoiseAndBrokenFramesAreSkipped) {
    Bytes stream{0x00, 0x10, 0xFF, 0x10}; // a start with a length no frame has
    Bytes broken = Request(3);
    // Flipping the low bit of byte 4 breaks the short request's CRC-8.
    broken[4] ^= 1; // wrong CRC-8
    stream.insert(stream.end(), broken.begin(), broken.end());
    Bytes map = ArmingMap(4);
    map[30] ^= 1; // wrong CRC-16, resealed CRC-8
    // Recomputing byte 32 over the first 32 bytes makes only the CRC-16 wrong, so that check is
    // tested on its own.
    map[32] = Crc8(map.data(), 32);
    stream.insert(stream.end(), map.begin(), map.end());
    const Bytes good = Request(5);
    stream.insert(stream.end(), good.begin(), good.end());

    FrameAssembler a;
    Seen seen;
    seen.Add(a.Feed(stream, FrameAssembler::Clock::now()));
    ASSERT_EQ(seen.frames.size(), 1u);
    EXPECT_EQ(seen.frames[0], good);
    // Every byte except the good frame counts as noise, so the assembler resynchronises after each
    // rejected candidate.
    EXPECT_EQ(seen.noiseBytes, stream.size() - good.size());
}

TEST(FrameAssembler, StalePartialFrameIsGivenUpAfterTheGap) {
    FrameAssembler a(50ms);
    Seen seen;
    const auto t0 = FrameAssembler::Clock::now();
    Bytes stream{0x10, 0x93, 0x50, 0x01}; // announces 80 bytes that never come
    const Bytes good = Request(6);
    stream.insert(stream.end(), good.begin(), good.end());
    // The good frame is swallowed as part of the 80 announced bytes, so nothing comes out yet and
    // the deadline is t0 plus the 50 ms gap.
    seen.Add(a.Feed(stream, t0));
    EXPECT_TRUE(seen.frames.empty());
    ASSERT_TRUE(a.Deadline().has_value());
    EXPECT_EQ(*a.Deadline(), t0 + 50ms);

    seen.Add(a.Expire(t0 + 49ms));
    EXPECT_TRUE(seen.frames.empty());
    // Expiry includes the deadline itself; dropping the stale start releases the buffered bytes,
    // in which the good frame is then found.
    seen.Add(a.Expire(t0 + 50ms));
    ASSERT_EQ(seen.frames.size(), 1u);
    EXPECT_EQ(seen.frames[0], good);
    EXPECT_EQ(a.Pending(), 0u);
    EXPECT_FALSE(a.Deadline().has_value());

    // A frame whose rest comes within the gap is kept.
    seen.Add(a.Feed(std::span(good).first(2), t0 + 100ms));
    // The deadline is 100 + 50 = 150 ms, so expiring at 140 ms keeps the first two bytes.
    seen.Add(a.Expire(t0 + 140ms));
    seen.Add(a.Feed(std::span(good).subspan(2), t0 + 140ms));
    EXPECT_EQ(seen.frames.size(), 2u);
}
} // namespace
