// Pass time of a serial line: N answering panels of tremlo-sim on a paced
// pseudo-terminal, polled by the line's own port object and threads through
// the serial-port component. Prints the measured pass next to the wire-time
// limit (every request and reply byte at 10 bits per byte, plus the 100 ms
// wait before each pass). Reported, not asserted.
//
//   bench_pass --panels 16 --baud 9600 --passes 5
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "com/Creation.h"
#include "components/comm/PortMap.h"
#include "protocol/TremloProtInt.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRequestBytes = 5; // status request 0x93
constexpr std::size_t kReplyBytes = 112; // status reply 0x13
constexpr std::int32_t kPortNumber = 1;

// The serial-port component's baud-rate codes.
const std::map<long, std::int32_t> kBaudCodes{{300, 0},   {600, 1},    {1200, 2},   {2400, 3},
                                              {4800, 4},  {9600, 5},   {19200, 6},  {38400, 7},
                                              {57600, 8}, {115200, 9}, {230400, 10}};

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

// tremlo-sim as a child process; the path of its line is its first line of
// output.
class Simulator {
public:
    bool Start(const std::string& program, int panels, long baud) {
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const std::string list = "0-" + std::to_string(panels - 1);
        const std::string rate = std::to_string(baud);
        const char* argv[] = {program.c_str(), "--panels",   list.c_str(), "--baud",
                              rate.c_str(),    "--no-stdin", nullptr};
        const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr,
                                   const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            m_pid = -1;
            return false;
        }
        m_out = out[0];
        char c;
        while (read(m_out, &c, 1) == 1 && c != '\n')
            m_path += c;
        return !m_path.empty();
    }
    ~Simulator() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }
    const std::string& Path() const { return m_path; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_path;
};

int Usage(const char* self) {
    std::cerr << "usage: " << self << " [--panels N (1..255)] [--baud B] [--passes K]\n";
    return 2;
}

double Ms(std::chrono::nanoseconds d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    int panels = 1, passes = 3;
    long baud = 9600;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (option == "--panels")
            panels = int(value);
        else if (option == "--baud")
            baud = value;
        else if (option == "--passes")
            passes = int(value);
        else
            return Usage(argv[0]);
    }
    if (argc % 2 == 0 || panels < 1 || panels > 255 || passes < 1 || !kBaudCodes.count(baud))
        return Usage(argv[0]);

    // A scratch registry and home, so the machine's settings stay untouched.
    char scratchTemplate[] = "/tmp/bench-pass-XXXXXX";
    const char* scratch = mkdtemp(scratchTemplate);
    if (!scratch) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("KORVATH_REGISTRY_DIR", scratch, 1);
    setenv("KORVATH_HOME", scratch, 1);
    const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();

    int result = 1;
    {
        Simulator sim;
        if (com::RegisterServerLibrary((bin / "libkcomm.so").string()) != S_OK) {
            std::cerr << "cannot register libkcomm.so\n";
        } else if (!sim.Start((bin / "tremlo-sim").string(), panels, baud)) {
            std::cerr << "cannot start tremlo-sim\n";
        } else if (!comm::SetDevicePathOfPort(kPortNumber, sim.Path()) ||
                   FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            std::cerr << "cannot set up the port map or the component runtime\n";
        } else {
            BenchOwner owner(std::string(scratch) + "/exchange.log");
            TSerialSettings settings = DefaultSerialSettings;
            settings.PortNumber = kPortNumber;
            settings.BaudRate = kBaudCodes.at(baud);
            std::atomic<int> silent{0};
            {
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
                    const auto deadline =
                        started + std::chrono::seconds(10 + passes * (1 + panels / 2));
                    while (port.PollThread().PassTimes().Count < std::uint64_t(passes) &&
                           Clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    const auto wall = Clock::now() - started;
                    port.PollThread().SetActive(false);
                    port.AnalyseThread().SetActive(false);

                    const tremlo_line::PassTimes t = port.PollThread().PassTimes();
                    if (t.Count == 0) {
                        std::cerr << "no pass ended in time\n";
                        return 1;
                    }
                    const double wait = Ms(tremlo_line::kPassWait);
                    const double mean = Ms(t.Total) / double(t.Count);
                    const double wire = double(panels) * double(kRequestBytes + kReplyBytes) *
                                        10.0 / double(baud) * 1000.0;
                    std::printf("panels %d, %ld baud, passes %llu, %.1f s in all\n", panels, baud,
                                static_cast<unsigned long long>(t.Count),
                                std::chrono::duration<double>(wall).count());
                    std::printf("  pass (with the %.0f ms wait)   mean %10.1f ms   max %10.1f ms\n",
                                wait, mean + wait, Ms(t.Max) + wait);
                    std::printf("  wire-time limit               %10.1f ms   (%zu bytes x 10 / "
                                "baud per panel + %.0f ms)\n",
                                wire + wait, kRequestBytes + kReplyBytes, wait);
                    std::printf("  above the limit               %10.1f ms   (%.1f ms per panel; "
                                "the read ends %d ms after the last byte)\n",
                                mean - wire, (mean - wire) / panels, settings.ReadInterval);
                    if (silent > 0)
                        std::printf("  panels gone offline: %d\n", silent.load());
                    result = 0;
                }
            }
            CoUninitialize();
        }
    }
    std::filesystem::remove_all(scratch);
    return result;
}
