// Cost of the frame functions the polling thread runs once per panel and
// pass: building the command frame and checking the reply.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "protocol/TremloFrame.h"

namespace {
using Buffer = std::array<std::uint8_t, tremlo_frame::kBufferSize>;

// Deterministic filler bytes, i * 37 + 11 cut to eight bits: 11, 48, 85, …, and i = 7 gives 270,
// stored as 14.
std::vector<std::uint8_t> Bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return v;
}

// The sizes 5 and 111 match what a request covers and what the reply test below runs Crc8 over.
void BM_Crc8(benchmark::State& state) {
    const auto data = Bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc8(data.data(), data.size()));
    // Reports throughput as bytes per second, on top of the time per call.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc8)->Arg(5)->Arg(111)->Arg(250);

void BM_Crc16(benchmark::State& state) {
    const auto data = Bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc16(data.data(), data.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(5)->Arg(109)->Arg(250);

void BM_BuildFrame(benchmark::State& state) {
    TTremloCmd cmd{};
    cmd.Address = 7;
    cmd.Code = static_cast<std::uint8_t>(state.range(0));
    cmd.Length = cmd.Code == 0x8A ? 28 : 0;
    cmd.Data[0] = 0x55;
    Buffer buffer{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildFrame(cmd, buffer));
        // Keeps the frame writes into buffer from being optimised away between iterations.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildFrame)->Arg(0x93)->Arg(0x8A);

// A full status reply (the common case) and a reply rejected at once.
void BM_ValidateReply(benchmark::State& state) {
    // A 112-byte reply: a 4-byte header and 107 more. Crc16 over bytes 0–108 goes into 109–110
    // (low byte first), and Crc8 over bytes 0–110 is appended last.
    std::vector<std::uint8_t> frame{0x10, 0x13, 107, 0x07};
    frame.resize(4 + 107, 0);
    frame[104] = 0x20;
    const std::uint16_t c = Crc16(frame.data(), 109);
    frame[109] = static_cast<std::uint8_t>(c);
    frame[110] = static_cast<std::uint8_t>(c >> 8);
    frame.push_back(Crc8(frame.data(), 111));
    // With argument 0 the first byte is wrong, so the reply is refused at the first check.
    if (state.range(0) == 0)
        frame[0] = 0x11;
    TTremloCmd pending{};
    pending.Address = 7;
    pending.Code = 0x93;
    const bool expectValid = state.range(0) != 0;
    // Checked once before timing, so a wrong verdict skips the run instead of timing the wrong
    // path.
    if (ValidateReply(frame, &pending) != expectValid)
        state.SkipWithError("the reply was not judged as expected");
    for (auto _ : state)
        benchmark::DoNotOptimize(ValidateReply(frame, &pending));
}
BENCHMARK(BM_ValidateReply)->ArgName("valid")->Arg(1)->Arg(0);

void BM_MessageFromFrame(benchmark::State& state) {
    std::vector<std::uint8_t> frame{0x10, 0x13, 107, 0x07};
    // Same header and 112 bytes, with the checksums left zero.
    frame.resize(4 + 107 + 1, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(MessageFromFrame(frame, 45000.0));
}
BENCHMARK(BM_MessageFromFrame);
} // namespace

BENCHMARK_MAIN();
