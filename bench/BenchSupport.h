// What the timing programs of bench/ share: a scratch home and registry, the
// simulator as a child process (with its control socket), the line's wire
// time, CPU times of threads and of the process, and the printed figure line.
// Single-threaded helpers: the program's main thread uses them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Bytes of a status request (0x93) and of its reply (0x13).
inline constexpr std::size_t kRequestBytes = 5;
inline constexpr std::size_t kReplyBytes = 112;

// The serial-port component's baud-rate codes.
const std::map<long, std::int32_t>& BaudCodes();

// Milliseconds a poll of n panels keeps the wire busy (every request and
// reply byte at 10 bits per byte), the 100 ms wait excluded.
double WireMs(int panels, long baud);

// "1 panel at 9600 baud", "16 panels at 115200 baud".
std::string LineText(int panels, long baud);

double Ms(std::chrono::nanoseconds d);
double MsSince(Clock::time_point start);

// The directory this program lies in (tremlo-sim and libkcomm.so are there).
std::filesystem::path BinDir();

// A scratch directory that KORVATH_REGISTRY_DIR and KORVATH_HOME point at
// while it lives, so the machine's settings stay untouched; removed at the end.
class ScratchDir {
public:
    explicit ScratchDir(const char* prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    bool Valid() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// tremlo-sim as a child process; the path of its line is its first line of
// output. With a control socket, commands go through it one at a time.
class Simulator {
public:
    Simulator() = default;
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts tremlo-sim (beside this program) with "--no-stdin" and the
    // arguments; controlPath, when not empty, becomes "--control". True once
    // the line's path was printed (and the socket answers).
    bool Start(const std::vector<std::string>& args, const std::string& controlPath = {});
    // Sends one command through the control socket; true when it was
    // answered "ok". The answer's last line goes to answer.
    bool Command(const std::string& line, std::string* answer = nullptr);

    const std::string& Path() const { return m_path; }
    pid_t Pid() const { return m_pid; }

private:
    bool Connect(const std::string& controlPath);

    pid_t m_pid = -1;
    int m_out = -1;
    int m_control = -1;
    std::string m_path;
    std::string m_pending;
};

// CPU time of one thread of this process (kernel thread id), in nanoseconds,
// from the scheduler's own account; none when it cannot be read.
std::optional<std::uint64_t> ThreadCpuNs(std::uint32_t tid);
// CPU time of the calling thread and of the whole process, in nanoseconds.
std::uint64_t OwnThreadCpuNs();
std::uint64_t ProcessCpuNs();

// One figure as every program prints it:
//   figure:    123.4 ms   limit:    222.0 ms   (what)
void PrintFigure(double figure, double limit, const char* unit, const std::string& what);
// A figure with no limit of its own (context for the ones that have).
void PrintInfo(double figure, const char* unit, const std::string& what);

} // namespace bench
