// Cost of analysing one panel's status reply in the driver instance, on the
// SQLite platform in memory and on a database file: the reply that changes
// nothing (what every panel costs every pass once the line is steady), and
// replies that put all 200 sensors of the panel into alarm and back (what a
// storm costs per panel). The analysis is called on this thread, as the
// line's analysis thread would call it.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

#include "BenchDriver.h"
#include "protocol/TremloFrame.h"

namespace {

constexpr int kAddress = 0;

// A status reply of panel 0 with every sensor code set to code.
TTremloCmd StatusReply(std::uint8_t code) {
    std::vector<std::uint8_t> frame{0x10, tremlo_frame::kReplyStatus,
                                    std::uint8_t(tremlo_frame::kStatusLength), kAddress};
    frame.resize(4 + tremlo_frame::kStatusLength, 0);
    for (std::size_t i = 0; i < 2 * tremlo_frame::kStatusLineBytes; ++i)
        frame[4 + i] = std::uint8_t(code | (code << 4));
    frame[4 + tremlo_frame::kStatusByteOffset] = 0x20;
    const std::uint16_t crc = Crc16(frame.data(), frame.size() - 2);
    frame[frame.size() - 2] = std::uint8_t(crc);
    frame[frame.size() - 1] = std::uint8_t(crc >> 8);
    frame.push_back(Crc8(frame.data(), frame.size()));
    const std::optional<TTremloCmd> message = MessageFromFrame(frame, 45000.0);
    return message ? *message : TTremloCmd{};
}

// One panel loaded into an instance; the first reply (every sensor armed and
// quiet) already analysed.
struct TPanelSetup {
    explicit TPanelSetup(bool memory) : scratch("bench-analysis"), driver(scratch.Path(), memory) {
        if (!driver.Ready())
            return;
        const std::int32_t id = driver.Import(bench::LineConfigJson(1, "/dev/null", 9600));
        instance = id ? driver.Start(id) : nullptr;
        if (instance)
            instance->OnNewDeviceMsg(StatusReply(tremlo_frame::kSensorArmed));
    }
    bench::ScratchDir scratch;
    bench::TDriverBench driver;
    TTremloInt* instance = nullptr;
};

void BM_SteadyReply(benchmark::State& state) {
    TPanelSetup setup(state.range(0) == 0);
    if (!setup.instance) {
        state.SkipWithError("no instance");
        return;
    }
    const TTremloCmd quiet = StatusReply(tremlo_frame::kSensorArmed);
    for (auto _ : state)
        setup.instance->OnNewDeviceMsg(quiet);
}
BENCHMARK(BM_SteadyReply)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Each iteration alternates: all 200 sensors into alarm, or all back to quiet.
void BM_StormReply(benchmark::State& state) {
    TPanelSetup setup(state.range(0) == 0);
    if (!setup.instance) {
        state.SkipWithError("no instance");
        return;
    }
    const TTremloCmd replies[2] = {
        StatusReply(tremlo_frame::kSensorArmed | tremlo_frame::kSensorAlarm),
        StatusReply(tremlo_frame::kSensorArmed)};
    setup.driver.Watch(true);
    std::size_t turn = 0;
    for (auto _ : state)
        setup.instance->OnNewDeviceMsg(replies[turn++ % 2]);
    const std::size_t rows = setup.driver.RowCount();
    setup.driver.Watch(false);
    if (rows < 200 * std::size_t(state.iterations()))
        state.SkipWithError("fewer rows than sensors changed");
    // Journal events and shown states written per reply.
    state.counters["rows_per_reply"] = double(rows) / double(state.iterations());
}
BENCHMARK(BM_StormReply)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
