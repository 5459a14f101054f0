// From the simulator setting an alarm to the event row in the journal: a
// driver instance on the SQLite platform (a database file, as korvath-host
// keeps it) serves a line of tremlo-sim panels; alarms are set one sensor at
// a time through the simulator's control socket at random moments (so they
// fall at every point of a pass), and the moment each sensor's alarm row is
// committed is taken from the store's change observer. Prints the median and
// the 99th percentile next to one pass period by the wire (100 ms + the
// line's wire time). Reported, not asserted.
//
//   bench_alarm [--panels N] [--baud B] [--alarms K] [--memory] [--help]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchArgs.h"
#include "BenchDriver.h"

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr std::int32_t evAlarm = 7;

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const std::size_t rank = std::size_t(std::ceil(p / 100.0 * double(v.size())));
    return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

} // namespace

int main(int argc, char** argv) {
    int panels = 1, alarms = 200;
    long baud = 9600;
    bool memory = false;
    bench::ArgParser args(argv[0]);
    args.Integer("--panels", "N", &panels, 1, 255);
    args.Baud("--baud", &baud);
    // Each sensor takes one alarm: 200 a panel.
    args.Integer("--alarms", "K", &alarms, 1, 200 * 255, "at most 200 x N");
    args.Flag("--memory", &memory);
    if (const std::optional<int> exitCode = args.ParseMain(argc, argv))
        return *exitCode;
    if (alarms > 200 * panels)
        return args.Fail("--alarms: " + std::to_string(alarms) + " is more than the " +
                         std::to_string(200 * panels) + " sensors of " + std::to_string(panels) +
                         (panels == 1 ? " panel" : " panels"));

    bench::TSimulatedLine simulated("bench-alarm", panels, baud, memory);
    TTremloInt* instance = simulated.Instance();
    if (!instance)
        return 1;
    bench::Simulator& sim = simulated.Sim();
    bench::TDriverBench& driver = simulated.Driver();

    // The first replies show every sensor armed; the alarms start once that
    // is in the journal and two passes went by.
    driver.Watch(true);
    if (instance->Restore() != S_OK) {
        std::fprintf(stderr, "Restore failed\n");
        return 1;
    }
    TTremloThread& poll = instance->PortObj()->PollThread();
    TTremloAnalyseThread& analysis = instance->PortObj()->AnalyseThread();
    const Clock::time_point settleEnd = Clock::now() + 60s + std::chrono::seconds(panels);
    while (poll.PassTimes().Count < 2 && Clock::now() < settleEnd)
        std::this_thread::sleep_for(10ms);
    driver.WaitQuiet(500ms, 30s);
    const tremlo_line::PassTimes settled = poll.PassTimes();
    if (settled.Count < 2) {
        std::fprintf(stderr, "the line did not settle\n");
        return 1;
    }
    const double passMs =
        bench::Ms(settled.Total) / double(settled.Count) + bench::Ms(tremlo_line::kPassWait);
    const std::size_t rowsBefore = driver.RowCount();

    const auto cpuPoll0 = bench::ThreadCpuNs(poll.ThreadID());
    const auto cpuAnalysis0 = bench::ThreadCpuNs(analysis.ThreadID());
    const std::uint64_t passes0 = poll.PassTimes().Count;

    // Alarm i goes to sensor i % 100 of line 1 or 2 of a panel, each sensor
    // once; the next follows after a random part of a pass.
    std::mt19937 random(20240601);
    std::uniform_real_distribution<double> gap(0.0, passMs);
    std::map<std::int32_t, Clock::time_point> setAt;
    for (int i = 0; i < alarms; ++i) {
        const int sensor = i % 100;
        const int line = 1 + (i / 100) % 2;
        const int panel = (i / 200) % panels;
        const std::int32_t id = instance->Index().ObjectIdOf(panel, line, sensor);
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(gap(random)));
        const Clock::time_point t = Clock::now();
        std::string answer;
        if (!sim.Command("set-sensor " + std::to_string(panel) + " " + std::to_string(line) + " " +
                             std::to_string(sensor) + " alarm",
                         &answer)) {
            std::fprintf(stderr, "tremlo-sim refused an alarm: %s\n", answer.c_str());
            return 1;
        }
        setAt[id] = t;
    }

    // Every alarm's row, or the ones that came within three passes more.
    std::map<std::int32_t, Clock::time_point> rowAt;
    const Clock::time_point waitEnd =
        Clock::now() + std::chrono::milliseconds(long(3 * passMs)) + 2s;
    while (Clock::now() < waitEnd) {
        rowAt.clear();
        const auto rows = driver.Rows();
        for (std::size_t r = rowsBefore; r < rows.size(); ++r) {
            const bench::TWatchedRow& row = rows[r];
            if (row.kind != platform::TStoreChange::Kind::Event || row.code != evAlarm)
                continue;
            const auto set = setAt.find(row.objectId);
            if (set != setAt.end() && row.at >= set->second && !rowAt.count(row.objectId))
                rowAt[row.objectId] = row.at;
        }
        if (rowAt.size() == setAt.size())
            break;
        std::this_thread::sleep_for(20ms);
    }
    const std::uint64_t passes = poll.PassTimes().Count - passes0;
    const auto cpuPoll1 = bench::ThreadCpuNs(poll.ThreadID());
    const auto cpuAnalysis1 = bench::ThreadCpuNs(analysis.ThreadID());

    std::vector<double> latencies;
    for (const auto& [id, at] : rowAt)
        latencies.push_back(bench::Ms(at - setAt.at(id)));
    const double wire = bench::WireMs(panels, baud);
    const double limit = wire + bench::Ms(tremlo_line::kPassWait);
    std::printf("alarm: %d panels at %ld baud, %s database, %d alarms, %zu rows seen; measured "
                "pass %.1f ms\n",
                panels, baud, memory ? "in-memory" : "file", alarms, latencies.size(), passMs);
    if (latencies.empty()) {
        std::fprintf(stderr, "no alarm reached the journal\n");
        return 1;
    }
    const std::string line = bench::LineText(panels, baud) + ", " +
                             (memory ? "in-memory" : "file") +
                             " database: simulator alarm -> journal row, ";
    bench::PrintFigure(Percentile(latencies, 50), limit, "ms",
                       line + "median; limit one pass period = 100 ms + wire time");
    bench::PrintFigure(Percentile(latencies, 99), limit, "ms", line + "p99; same limit");
    // The p99 should stay within one pass, one panel's slot (the request and
    // reply of the panel whose sensor changed) and 20 ms for the driver and
    // the journal.
    const double slotMs = bench::WireMs(1, baud);
    const double p99Goal = limit + slotMs + 20.0;
    std::printf("  p99 goal %.1f ms (one pass period + one slot + 20 ms): %s\n", p99Goal,
                Percentile(latencies, 99) <= p99Goal ? "met" : "missed");
    bench::PrintInfo(*std::max_element(latencies.begin(), latencies.end()), "ms", "slowest alarm");
    // Where the median of any master lies: the change waits for the panel's
    // next request (on average about half a pass), then its reply crosses
    // the wire; the read ends with the reply's last byte.
    const double replyMs = double(bench::kReplyBytes) * 10.0 / double(baud) * 1000.0;
    bench::PrintInfo(passMs / 2 + replyMs, "ms",
                     "expected median: half the measured pass + one reply's wire time");
    if (cpuPoll0 && cpuPoll1 && cpuAnalysis0 && cpuAnalysis1 && passes > 0) {
        const double cpu = double(*cpuPoll1 - *cpuPoll0 + *cpuAnalysis1 - *cpuAnalysis0) / 1e6;
        bench::PrintFigure(cpu / double(passes), passMs, "ms",
                           "driver CPU per pass, " + bench::LineText(panels, baud) +
                               ", polling + analysis threads, about two alarms a pass, over " +
                               std::to_string(passes) + " passes; limit the pass period");
    }
    if (latencies.size() != std::size_t(alarms))
        std::printf("  %d alarms never reached the journal\n", alarms - int(latencies.size()));
    driver.Stop();
    return latencies.size() == std::size_t(alarms) ? 0 : 1;
}
