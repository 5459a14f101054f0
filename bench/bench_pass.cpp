// Pass time of a serial line: N answering panels of tremlo-sim on a paced
// pseudo-terminal, polled by the line's own port object and threads through
// the serial-port component. Prints the measured pass next to the wire-time
// limit (every request and reply byte at 10 bits per byte, plus the 100 ms
// wait before each pass). Reported, not asserted.
//
//   bench_pass [--panels N] [--baud B] [--passes K] [--help]
//   bench_pass --panels 16 --baud 9600 --passes 5
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "BenchArgs.h"
#include "BenchSupport.h"
#include "com/Creation.h"
#include "components/comm/PortMap.h"
#include "protocol/TremloProtInt.h"

namespace {

using bench::Clock;
using bench::Ms;

constexpr std::int32_t kPortNumber = 1;

class BenchOwner : public ITremloLineOwner {
public:
    explicit BenchOwner(std::string logPath) : m_logPath(std::move(logPath)) {}
    bool LogEnabled() const override { return false; }
    std::string LogPath() const override { return m_logPath; }
    std::int32_t StateOf(int, int, int) const override { return 0; }
    std::int32_t ZoneOf(int, int, int) const override { return -1; }

private:
    std::string m_logPath;
};

} // namespace

int main(int argc, char** argv) {
    int panels = 1, passes = 3;
    long baud = 9600;
    bench::ArgParser args(argv[0]);
    args.Integer("--panels", "N", &panels, 1, 255);
    args.Baud("--baud", &baud);
    args.Integer("--passes", "K", &passes, 1, INT_MAX);
    if (const std::optional<int> exitCode = args.ParseMain(argc, argv))
        return *exitCode;

    bench::ScratchDir scratch("bench-pass");
    if (!scratch.Valid())
        return 1;
    bench::Simulator sim;
    if (com::RegisterServerLibrary((bench::BinDir() / "libkcomm.so").string()) != S_OK) {
        std::cerr << "cannot register libkcomm.so\n";
        return 1;
    }
    if (!sim.Start(
            {"--panels", "0-" + std::to_string(panels - 1), "--baud", std::to_string(baud)})) {
        std::cerr << "cannot start tremlo-sim\n";
        return 1;
    }
    if (!comm::SetDevicePathOfPort(kPortNumber, sim.Path()) ||
        FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::cerr << "cannot set up the port map or the component runtime\n";
        return 1;
    }

    int result = 1;
    {
        BenchOwner owner(scratch.Path() + "/exchange.log");
        TSerialSettings settings = DefaultSerialSettings;
        settings.PortNumber = kPortNumber;
        settings.BaudRate = bench::BaudCodes().at(baud);
        std::atomic<int> silent{0};
        TTremloPortObj port(settings, owner);
        for (int a = 0; a < panels; ++a)
            port.AddPanel(a);
        port.AnalyseThread().SetOnMessage([&](const TTremloCmd& m) {
            if (m.LinkState == 2)
                ++silent;
        });
        port.AnalyseThread().SetActive(true);
        if (!port.PollThread().SetActive(true)) {
            std::cerr << "cannot open " << sim.Path() << "\n";
        } else {
            // Even a silent panel takes only the read time-out.
            const auto started = Clock::now();
            const auto deadline = started + std::chrono::seconds(10 + passes * (1 + panels / 2));
            // The thread notes its id once it runs.
            while (port.PollThread().ThreadID() == 0 && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto pollCpu0 = bench::ThreadCpuNs(port.PollThread().ThreadID());
            while (port.PollThread().PassTimes().Count < std::uint64_t(passes) &&
                   Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto wall = Clock::now() - started;
            const auto pollCpu1 = bench::ThreadCpuNs(port.PollThread().ThreadID());
            port.PollThread().SetActive(false);
            port.AnalyseThread().SetActive(false);

            const tremlo_line::PassTimes t = port.PollThread().PassTimes();
            if (t.Count == 0) {
                std::cerr << "no pass ended in time\n";
            } else {
                const double wait = Ms(tremlo_line::kPassWait);
                const double mean = Ms(t.Total) / double(t.Count);
                const double wire = bench::WireMs(panels, baud);
                std::printf("pass: %d panels, %ld baud, %llu passes, %.1f s in all\n", panels, baud,
                            static_cast<unsigned long long>(t.Count),
                            std::chrono::duration<double>(wall).count());
                const std::string what = "pass of " + bench::LineText(panels, baud) +
                                         ", mean, with its 100 ms wait; limit " +
                                         std::to_string(bench::kRequestBytes + bench::kReplyBytes) +
                                         " bytes x 10 / baud per panel + 100 ms";
                bench::PrintFigure(mean + wait, wire + wait, "ms", what);
                const double ratio = (mean + wait) / (wire + wait);
                // What a master that ends each read with the reply's last
                // byte should keep to: close to the wire at 9600 baud; at
                // 115200 a little per panel for the turn-around besides.
                const double goal =
                    baud >= 115200 ? 1.10 * (wire + wait) + 2.0 * panels : 1.05 * (wire + wait);
                std::printf("  ratio to the limit: %.3f; goal %.1f ms (%s): %s\n", ratio, goal,
                            baud >= 115200 ? "1.10 x the limit + 2 ms per panel"
                                           : "1.05 x the limit",
                            mean + wait <= goal ? "met" : "missed");
                bench::PrintInfo(Ms(t.Max) + wait, "ms", "longest pass");
                bench::PrintInfo((mean - wire) / panels, "ms",
                                 "above the wire time per panel (turn-around of a request and "
                                 "its reply)");
                if (pollCpu0 && pollCpu1)
                    bench::PrintInfo(double(*pollCpu1 - *pollCpu0) / 1e6 / double(t.Count), "ms",
                                     "CPU of the polling thread per pass");
                if (silent > 0)
                    std::printf("  panels gone offline: %d\n", silent.load());
                result = 0;
            }
        }
    }
    CoUninitialize();
    return result;
}
