// A storm in the journal for the web view's bench: every sensor of the
// database in turn goes into alarm and back, each change a shown state and a
// journal row, written at a steady rate from another process as a running
// host would write them. Each row's value is the wall-clock time of its
// write in milliseconds since 1970, so the page's bench can tell how long a
// row took to reach the screen.
//
//   bench_web_storm DATABASE [--rate N] [--seconds N]
//
// Prints what it wrote and the rate it kept.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchArgs.h"
#include "platform/CodeNames.h"
#include "platform/DateTime.h"
#include "platform/store/PlatformStore.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kAlarmState = 4;
constexpr std::int32_t kArmedState = 34;
constexpr std::int32_t kArmedEvent = 5;
// Rows are written in one transaction per tick, as a line's analysis
// writes a reply's changes together.
constexpr auto kTick = std::chrono::milliseconds(10);

long long WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]).rfind("--", 0) == 0) {
        std::fprintf(stderr, "usage: bench_web_storm DATABASE [--rate N] [--seconds N]\n");
        return 2;
    }
    const std::string path = argv[1];
    int rate = 20000;
    int seconds = 10;
    bench::ArgParser args("bench_web_storm");
    args.Integer("--rate", "N", &rate, 100, 200000, "journal rows a second");
    args.Integer("--seconds", "N", &seconds, 1, 600);
    if (const auto exitCode = args.ParseMain(argc - 1, argv + 1))
        return *exitCode;

    try {
        platform::TPlatformStore store(
            platform::TDatabase::Open(path, platform::TDatabase::OpenMode::Existing));
        const std::vector<std::int32_t> sensors = store.ObjectsOfType(platform::types::kSensor);
        if (sensors.empty()) {
            std::fprintf(stderr, "bench_web_storm: %s holds no sensor\n", path.c_str());
            return 1;
        }
        const int perTick = std::max(1, rate / 100);
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        auto next = start;
        std::size_t written = 0;
        std::size_t late = 0;
        while (Clock::now() < end) {
            {
                platform::TTransaction transaction(store.Database());
                const double time = platform::NowDateTime();
                for (int i = 0; i < perTick; ++i, ++written) {
                    const std::int32_t sensor = sensors[written % sensors.size()];
                    // Each sweep over the sensors flips them all.
                    const bool alarm = (written / sensors.size()) % 2 == 0;
                    store.RecordState(sensor, alarm ? kAlarmState : kArmedState, time,
                                      std::nullopt);
                    platform::TEventRecord event;
                    event.objectId = sensor;
                    event.event = alarm ? platform::kAlarmEvent : kArmedEvent;
                    event.time = time;
                    event.value = std::to_string(WallMs());
                    event.state = alarm ? kAlarmState : kArmedState;
                    store.PostEvent(event);
                }
                transaction.Commit();
            }
            next += kTick;
            if (Clock::now() > next)
                ++late;
            else
                std::this_thread::sleep_until(next);
        }
        const double elapsed =
            std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("storm: %zu rows in %.2f s, %.0f rows/s (asked %d); %zu of %.0f ticks late\n",
                    written, elapsed, written / elapsed, rate, late, elapsed * 100);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_web_storm: %s\n", e.what());
        return 1;
    }
    return 0;
}
