// A full line under a driver instance on the SQLite platform (a database
// file, as korvath-host keeps it): 255 tremlo-sim panels, 100 sensors on each
// of their two lines, four zones each. Two figures:
// - the driver's CPU per pass (its polling and analysis threads) while
//   nothing changes, against the pass period;
// - the journal's events per second in a storm: every sensor goes into
//   alarm at once. The analysis thread is held while a whole pass queues the
//   storm's replies, then let go, so the rate is that of the analysis and the
//   database rather than of the line; the limit is the rate at which the
//   line delivers the storm's events (all of them within one pass).
// Then every sensor goes quiet again with the analysis running as usual,
// which shows whether it keeps up with the line.
// Reported, not asserted.
//
// --no-batch: the platform offers no batches (each call its own
// transaction), for the figures before them.
//
// --db URI: the platform on a PostgreSQL server, in a schema of its own.
//
//   bench_storm [--panels N] [--baud B] [--passes K] [--memory] [--no-batch] [--db URI]
//               [--help]
#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchArgs.h"
#include "BenchDriver.h"

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr std::int32_t evRestored = 5;
constexpr std::int32_t evAlarm = 7;

// CPU of the line's two threads, in nanoseconds.
std::uint64_t LineCpuNs(TTremloPortObj& port) {
    return bench::ThreadCpuNs(port.PollThread().ThreadID()).value_or(0) +
           bench::ThreadCpuNs(port.AnalyseThread().ThreadID()).value_or(0);
}

// Waits until the polling thread has ended `more` further passes; false on
// time-out.
bool WaitPasses(TTremloThread& poll, std::uint64_t more, std::chrono::milliseconds timeout) {
    const std::uint64_t target = poll.PassTimes().Count + more;
    const Clock::time_point end = Clock::now() + timeout;
    while (poll.PassTimes().Count < target) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The rows a storm wrote after index from: events of the sensors with the
// storm's code, other events, shown states, and when the first and last came.
struct TStormRows {
    std::size_t sensorEvents = 0, otherEvents = 0, events = 0, states = 0;
    Clock::time_point first{}, last{};
};

// Waits until every sensor has its event and the journal has been quiet for
// a second (or timeout); samples the analysis queue's length meanwhile.
TStormRows WaitForStorm(bench::TDriverBench& driver, std::size_t from,
                        const std::set<std::int32_t>& sensorIds, std::int32_t code,
                        std::chrono::milliseconds timeout, TTremloAnalyseThread* analysis = nullptr,
                        std::size_t* backlog = nullptr) {
    const Clock::time_point end = Clock::now() + timeout;
    std::size_t seen = from, sensorEvents = 0;
    while (Clock::now() < end && sensorEvents < sensorIds.size()) {
        if (analysis && backlog)
            *backlog = std::max(*backlog, analysis->Messages().Count());
        const auto rows = driver.Rows();
        for (; seen < rows.size(); ++seen)
            sensorEvents += rows[seen].kind == platform::TStoreChange::Kind::Event &&
                            rows[seen].code == code && sensorIds.count(rows[seen].objectId);
        std::this_thread::sleep_for(20ms);
    }
    driver.WaitQuiet(1s, 60s);
    TStormRows result;
    const auto rows = driver.Rows();
    for (std::size_t r = from; r < rows.size(); ++r) {
        const bench::TWatchedRow& row = rows[r];
        if (r == from)
            result.first = row.at;
        result.last = row.at;
        if (row.kind != platform::TStoreChange::Kind::Event) {
            ++result.states;
            continue;
        }
        ++result.events;
        if (row.code == code && sensorIds.count(row.objectId))
            ++result.sensorEvents;
        else
            ++result.otherEvents;
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    int panels = 255, steadyPasses = 2;
    long baud = 115200;
    bool memory = false, noBatches = false;
    bench::ArgParser args(argv[0]);
    args.Integer("--panels", "N", &panels, 1, 255);
    args.Baud("--baud", &baud);
    args.Integer("--passes", "K", &steadyPasses, 1, INT_MAX);
    args.Flag("--memory", &memory);
    args.Flag("--no-batch", &noBatches);
    std::string server;
    args.ServerUri("--db", &server);
    if (const std::optional<int> exitCode = args.ParseMain(argc, argv))
        return *exitCode;
    if (memory && !server.empty())
        return args.Fail("--memory and --db name two databases");
    const bool batches = !noBatches;

    bench::TSimulatedLine simulated("bench-storm", panels, baud, memory, batches, server);
    TTremloInt* instance = simulated.Instance();
    if (!instance)
        return 1;
    bench::Simulator& sim = simulated.Sim();
    bench::TDriverBench& driver = simulated.Driver();
    TTremloPortObj& port = *instance->PortObj();
    TTremloThread& poll = port.PollThread();
    // A pass polls every panel once; a silent one costs the 200 ms read
    // time-out at most.
    const auto passTimeout = std::chrono::milliseconds(5000 + panels * 400);

    const std::string where = driver.Where();
    std::printf("storm: %d panels at %ld baud, %d sensors, %s\n", panels, baud, panels * 200,
                where.c_str());
    driver.Watch(true);
    if (instance->Restore() != S_OK) {
        std::fprintf(stderr, "Restore failed\n");
        return 1;
    }
    // The first pass shows every sensor armed; after it nothing changes.
    if (!WaitPasses(poll, 1, passTimeout)) {
        std::fprintf(stderr, "the first pass did not end\n");
        return 1;
    }
    driver.WaitQuiet(1s, 120s);
    const std::size_t firstRows = driver.RowCount();

    // ---- steady passes
    const std::uint64_t passes0 = poll.PassTimes().Count;
    const auto total0 = poll.PassTimes().Total;
    const std::uint64_t lineCpu0 = LineCpuNs(port);
    const std::uint64_t processCpu0 = bench::ProcessCpuNs() - bench::OwnThreadCpuNs();
    if (!WaitPasses(poll, std::uint64_t(steadyPasses), passTimeout * steadyPasses)) {
        std::fprintf(stderr, "the steady passes did not end\n");
        return 1;
    }
    const std::uint64_t passes = poll.PassTimes().Count - passes0;
    const double steadyMs = bench::Ms(poll.PassTimes().Total - total0) / double(passes);
    const double passMs = steadyMs + bench::Ms(tremlo_line::kPassWait);
    const double lineCpuMs = double(LineCpuNs(port) - lineCpu0) / 1e6 / double(passes);
    const double processCpuMs =
        double(bench::ProcessCpuNs() - bench::OwnThreadCpuNs() - processCpu0) / 1e6 /
        double(passes);
    const std::size_t steadyRows = driver.RowCount() - firstRows;
    bench::PrintFigure(lineCpuMs, passMs, "ms",
                       "driver CPU per pass, " + bench::LineText(panels, baud) +
                           ", polling + analysis threads, nothing changing, " +
                           std::to_string(passes) + " passes; limit the measured pass period");
    bench::PrintInfo(processCpuMs, "ms", "CPU of the whole process per pass, this thread left out");
    bench::PrintInfo(lineCpuMs / passMs * 100.0, "%", "of one core");
    bench::PrintInfo(bench::WireMs(panels, baud) + bench::Ms(tremlo_line::kPassWait), "ms",
                     "pass period by the wire (100 ms + wire time)");
    if (steadyRows)
        std::printf("  %zu rows written while nothing changed\n", steadyRows);

    // ---- the storms
    std::set<std::int32_t> sensorIds;
    for (int a = 0; a < panels; ++a)
        for (int kind : {okLine1, okLine2})
            for (int s = 0; s < kSensorCount; ++s)
                sensorIds.insert(instance->Index().ObjectIdOf(a, kind, s));
    TTremloAnalyseThread& analysis = port.AnalyseThread();

    // 1. Every sensor into alarm, with the analysis held until a whole pass
    // has queued the storm's replies: then the journal is written as fast as
    // the analysis and the database go, whatever the line's pace.
    analysis.SetActive(false);
    std::size_t from = driver.RowCount();
    if (!sim.Command("set-sensor all all all alarm") || !WaitPasses(poll, 2, 2 * passTimeout)) {
        std::fprintf(stderr, "the alarm storm was not polled\n");
        return 1;
    }
    const std::size_t queued = analysis.Messages().Count();
    const std::uint64_t analysisCpu0 = bench::ThreadCpuNs(analysis.ThreadID()).value_or(0);
    const Clock::time_point releasedAt = Clock::now();
    analysis.SetActive(true);
    const TStormRows alarms =
        WaitForStorm(driver, from, sensorIds, evAlarm, 2 * passTimeout + 300s);
    const double analysisCpuMs =
        double(bench::ThreadCpuNs(analysis.ThreadID()).value_or(0) - analysisCpu0) / 1e6;
    if (alarms.events == 0) {
        std::fprintf(stderr, "the storm wrote no event\n");
        return 1;
    }
    const double drainMs = bench::Ms(alarms.last - releasedAt);
    // The line delivers a storm's rows within one pass period.
    bench::PrintFigure(double(alarms.events) / (drainMs / 1000.0),
                       double(alarms.events) / (passMs / 1000.0), "ev/s",
                       "journal events per second while the analysis works through the alarm "
                       "storm of " +
                           bench::LineText(panels, baud) + ", " + where +
                           (batches ? "" : ", no batches") +
                           "; limit its events over one measured pass period, the rate "
                           "the line delivers them");
    bench::PrintInfo(double(alarms.events + alarms.states) / (drainMs / 1000.0), "rows/s",
                     "events and shown states together");
    bench::PrintInfo(analysisCpuMs * 1000.0 / double(alarms.events), "us",
                     "CPU of the analysis thread per event");
    std::printf("  alarm storm: %zu of %zu sensors in alarm in the journal, %zu zone events, %zu "
                "events and %zu shown states in all, from %zu queued replies in %.1f s\n",
                alarms.sensorEvents, sensorIds.size(), alarms.otherEvents, alarms.events,
                alarms.states, queued, drainMs / 1000.0);

    // 2. Every sensor quiet again, the analysis running as it always does:
    // the line paces the rows; did the analysis keep up?
    driver.WaitQuiet(1s, 60s);
    from = driver.RowCount();
    const Clock::time_point quietAt = Clock::now();
    const std::uint64_t passBefore = poll.PassTimes().Count;
    if (!sim.Command("set-sensor all all all quiet")) {
        std::fprintf(stderr, "tremlo-sim refused the storm\n");
        return 1;
    }
    std::size_t backlog = 0;
    const TStormRows restores = WaitForStorm(driver, from, sensorIds, evRestored,
                                             2 * passTimeout + 300s, &analysis, &backlog);
    // The first reply polled after the command starts the storm; from it the
    // line delivers every panel's within one pass.
    const double spanMs = bench::Ms(restores.last - restores.first);
    bench::PrintInfo(double(restores.events) / (spanMs / 1000.0), "ev/s",
                     "events per second as the line delivers the storm back to quiet, from its "
                     "first row to its last");
    std::printf("  quiet storm: %zu of %zu sensors restored in the journal, %zu events and %zu "
                "shown states in all; %.1f s from the command to the last row over %llu passes; "
                "at most %zu replies waiting for analysis\n",
                restores.sensorEvents, sensorIds.size(), restores.events, restores.states,
                bench::Ms(restores.last - quietAt) / 1000.0,
                static_cast<unsigned long long>(poll.PassTimes().Count - passBefore), backlog);
    const std::size_t sensorAlarms = alarms.sensorEvents + restores.sensorEvents;
    driver.Stop();
    return sensorAlarms == 2 * sensorIds.size() ? 0 : 1;
}
