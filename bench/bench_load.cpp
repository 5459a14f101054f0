// Time of Load for a full line: 255 panels with 100 sensors on each of their
// two lines and four zones each, imported from the host's JSON into the
// SQLite platform (a database file, as korvath-host keeps it). Load runs in
// Initialize on a fresh instance; it is timed there, several times. Reload
// (Wait, Unload, Load, Restore: what a saved configuration costs the running
// line) is timed too, with the port on a device that does not exist so that
// no panel answers and Restore returns at once. Reported, not asserted.
//
// Wait alone (stopping the line: every object marked lost) is timed last.
// --no-batch: the platform offers no batches (each call its own
// transaction), for the figures before them.
//
// --db URI: the platform on a PostgreSQL server, in a schema of its own.
//
//   bench_load [--panels N] [--runs K] [--memory] [--no-batch] [--db URI] [--help]
#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "BenchArgs.h"
#include "BenchDriver.h"

namespace {

using bench::Clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int panels = 255, runs = 5;
    bool memory = false, noBatches = false;
    bench::ArgParser args(argv[0]);
    args.Integer("--panels", "N", &panels, 1, 255);
    args.Integer("--runs", "K", &runs, 1, INT_MAX);
    args.Flag("--memory", &memory);
    args.Flag("--no-batch", &noBatches);
    std::string server;
    args.ServerUri("--db", &server);
    if (const std::optional<int> exitCode = args.ParseMain(argc, argv))
        return *exitCode;
    if (memory && !server.empty())
        return args.Fail("--memory and --db name two databases");
    const bool batches = !noBatches;

    bench::ScratchDir scratch("bench-load");
    if (!scratch.Valid())
        return 1;
    bench::TDriverBench driver(scratch.Path(), memory, batches, server);
    if (!driver.Ready())
        return 1;

    const std::string device = scratch.Path() + "/no-such-device";
    auto t0 = Clock::now();
    const std::string json = bench::LineConfigJson(panels, device, 115200);
    const std::int32_t driverId = driver.Import(json);
    const double importMs = bench::MsSince(t0);
    if (driverId == 0)
        return 1;
    const int sensors = panels * 200;
    const std::string where = driver.Where();
    std::printf("load: %d panels, %d sensors, %d zones, %s; import of %zu bytes of JSON "
                "took %.0f ms\n",
                panels, sensors, panels * 4, where.c_str(), json.size(), importMs);

    std::vector<double> loads;
    for (int run = 0; run < runs; ++run) {
        t0 = Clock::now();
        TTremloInt* instance = driver.Start(driverId);
        loads.push_back(bench::MsSince(t0));
        if (!instance)
            return 1;
        // A load that failed half-way is logged, not raised: check it took
        // every panel and sensor.
        int loadedSensors = 0;
        for (int a = 0; a < panels; ++a)
            for (int kind : {okLine1, okLine2})
                for (int s = 0; s < kSensorCount; ++s)
                    loadedSensors += instance->Index().ObjectIdOf(a, kind, s) != 0;
        if (instance->PortObj() == nullptr ||
            instance->PortObj()->PanelList().size() != std::size_t(panels) ||
            loadedSensors != sensors) {
            std::fprintf(stderr, "the load is incomplete: %d of %d sensors\n", loadedSensors,
                         sensors);
            return 1;
        }
    }
    const double median = Median(loads);
    bench::PrintFigure(median, 500.0, "ms",
                       "Load of " + std::to_string(panels) + " panels x 200 sensors x 4 zones, " +
                           where + (batches ? "" : ", no batches") + ", in Initialize, median of " +
                           std::to_string(runs) +
                           "; limit: a saved configuration reloads the running line on the "
                           "platform's thread, which serves operators every 100 ms, and "
                           "Reload stops and loads it");
    bench::PrintInfo(*std::min_element(loads.begin(), loads.end()), "ms", "fastest Load");
    bench::PrintInfo(*std::max_element(loads.begin(), loads.end()), "ms", "slowest Load");

    // Reload on the loaded instance: Wait marks every object lost, then the
    // line is loaded again and restored. Wait afterwards (not timed) stops
    // the polling of the missing port before the next round.
    std::vector<double> reloads;
    TTremloInt* instance = driver.Instance();
    for (int run = 0; run < std::min(runs, 3); ++run) {
        t0 = Clock::now();
        const HRESULT hr = instance->Reload();
        reloads.push_back(bench::MsSince(t0));
        instance->Wait();
        if (hr != S_OK)
            return 1;
    }
    bench::PrintInfo(Median(reloads), "ms",
                     "Reload (Wait marking every object lost, Unload, Load, Restore), median of " +
                         std::to_string(reloads.size()));

    // Stopping the line: Wait marks every sensor and zone lost.
    if (instance->Restore() != S_OK)
        return 1;
    t0 = Clock::now();
    const HRESULT stopped = instance->Wait();
    const double stopMs = bench::MsSince(t0);
    if (stopped != S_OK)
        return 1;
    bench::PrintFigure(stopMs, 1000.0, "ms",
                       "Wait (stop) of " + std::to_string(panels) +
                           " panels x 200 sensors x 4 zones, every object marked lost, " + where +
                           (batches ? "" : ", no batches") +
                           "; limit: a stop or a saved configuration holds the platform's thread");
    driver.Stop();
    return 0;
}
