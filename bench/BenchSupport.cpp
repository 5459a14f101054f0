/*
 * Helpers shared by the timing programs: the baud table, a wire-time estimate, time conversions
 * and a scratch home directory published through environment variables. Simulator spawns
 * tremlo-sim, reads the line's device path from the first line of its stdout, connects to its
 * control socket and exchanges line-based commands, ending the process when destroyed. The rest
 * reads CPU times of a thread, the caller's own thread and the whole process, and prints the
 * figure and info lines with flushing.
 */
#include "BenchSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so the child inherits this process's environment, including the variables
// ScratchDir set.
extern char** environ;

namespace bench {

const std::map<long, std::int32_t>& BaudCodes() {
    // Keys are baud rates and values are the codes a configuration stores; the table is built on
    // first call.
    static const std::map<long, std::int32_t> codes{
        {300, 0},   {600, 1},   {1200, 2},  {2400, 3},   {4800, 4},   {9600, 5},
        {19200, 6}, {38400, 7}, {57600, 8}, {115200, 9}, {230400, 10}};
    return codes;
}

double WireMs(int panels, long baud) {
    // Counts ten bit times per byte of one request and one reply per panel. For 2 panels at 9600
    // baud that is 2 × (request + reply) × 10 / 9600 seconds, returned in milliseconds.
    return double(panels) * double(kRequestBytes + kReplyBytes) * 10.0 / double(baud) * 1000.0;
}

std::string LineText(int panels, long baud) {
    // Example: "1 panel at 9600 baud" or "4 panels at 115200 baud".
    return std::to_string(panels) + (panels == 1 ? " panel at " : " panels at ") +
           std::to_string(baud) + " baud";
}

double Ms(std::chrono::nanoseconds d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double MsSince(Clock::time_point start) {
    return Ms(Clock::now() - start);
}

std::filesystem::path BinDir() {
    // Reads the Linux /proc link to the running executable and answers its directory.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

ScratchDir::ScratchDir(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place in the string's own buffer.
    if (mkdtemp(pattern.data())) {
        m_path = pattern;
        // Set only on success and overwriting earlier values, so this process and children spawned
        // afterwards use the scratch directory.
        setenv("KORVATH_REGISTRY_DIR", m_path.c_str(), 1);
        setenv("KORVATH_HOME", m_path.c_str(), 1);
    } else {
        std::perror("mkdtemp");
    }
}

ScratchDir::~ScratchDir() {
    if (m_path.empty())
        return;
    std::error_code ignored;
    // Removal errors are ignored.
    std::filesystem::remove_all(m_path, ignored);
}

Simulator::~Simulator() {
    // The control socket is closed first, then the child gets SIGTERM and is waited for so it does
    // not linger. The output pipe is closed last.
    if (m_control >= 0)
        close(m_control);
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (m_out >= 0)
        close(m_out);
}

bool Simulator::Start(const std::vector<std::string>& args, const std::string& controlPath) {
    int out[2];
    // Both pipe ends are close-on-exec. The dup2 onto the child's fd 1 makes a copy without that
    // flag, so the child keeps only its stdout.
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string program = (BinDir() / "tremlo-sim").string();
    // The child gets the program path as argv[0], then "--no-stdin", then the caller's arguments,
    // then "--control path" when a path is given.
    std::vector<std::string> all{program, "--no-stdin"};
    all.insert(all.end(), args.begin(), args.end());
    if (!controlPath.empty()) {
        all.push_back("--control");
        all.push_back(controlPath);
    }
    std::vector<char*> argv;
    // The strings in all outlive posix_spawn, so pointers to their buffers stay valid.
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the write end, so the read below sees end-of-file if the child exits
    // without printing.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        m_pid = -1;
        return false;
    }
    m_out = out[0];
    char c;
    // Reads one byte at a time so nothing past the first newline is consumed. Empty output means
    // failure, and m_pid stays set so the destructor still ends the child.
    while (read(m_out, &c, 1) == 1 && c != '\n')
        m_path += c;
    if (m_path.empty())
        return false;
    return controlPath.empty() || Connect(controlPath);
}

bool Simulator::Connect(const std::string& controlPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating zero.
    if (controlPath.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, controlPath.c_str(), controlPath.size() + 1);
    // The socket exists before the line's path is printed; a few tries cover
    // a slow start all the same.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // A fresh socket is made for each attempt: 50 tries 20 ms apart, about one second in all.
        m_control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_control < 0)
            return false;
        if (connect(m_control, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return true;
        close(m_control);
        m_control = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool Simulator::Command(const std::string& line, std::string* answer) {
    if (m_control < 0)
        return false;
    const std::string text = line + "\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = write(m_control, text.data() + sent, text.size() - sent);
        // Loops over partial writes and retries a write interrupted by a signal.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    // Lines until the one that ends the answer ("ok ..." or "error: ...").
    for (;;) {
        // m_pending keeps bytes read past one answer for the next command.
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            const std::string got = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            // "ok" or "ok ..." answers true and "error: ..." answers false, both stored in answer.
            // Any other line is skipped.
            const bool ok = got == "ok" || got.rfind("ok ", 0) == 0;
            if (ok || got.rfind("error:", 0) == 0) {
                if (answer)
                    *answer = got;
                return ok;
            }
            continue;
        }
        pollfd p{m_control, POLLIN, 0};
        // Waits up to 5 s for more data; a timeout or a poll error answers false.
        if (poll(&p, 1, 5000) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(m_control, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        m_pending.append(buffer, std::size_t(n));
    }
}

// Answers none when the thread's file is missing or does not start with a number.
std::optional<std::uint64_t> ThreadCpuNs(std::uint32_t tid) {
    // The first field is the time spent on a CPU, in nanoseconds.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    std::uint64_t ns = 0;
    if (!(in >> ns))
        return std::nullopt;
    return ns;
}

std::uint64_t OwnThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Combines seconds and nanoseconds into one nanosecond count.
    return std::uint64_t(t.tv_sec) * 1000000000ull + std::uint64_t(t.tv_nsec);
}

std::uint64_t ProcessCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::uint64_t(t.tv_sec) * 1000000000ull + std::uint64_t(t.tv_nsec);
}

void PrintFigure(double figure, double limit, const char* unit, const std::string& what) {
    // Prints the value and the limit at width 10 with one decimal, each followed by the unit
    // padded to 6.
    std::printf("figure: %10.1f %-6s limit: %10.1f %-6s (%s)\n", figure, unit, limit, unit,
                what.c_str());
    std::fflush(stdout);
}

void PrintInfo(double figure, const char* unit, const std::string& what) {
    // Prints no limit, leaving 24 blank columns in its place before the description.
    std::printf("  info: %10.1f %-6s %24s(%s)\n", figure, unit, "", what.c_str());
    std::fflush(stdout);
}

} // namespace bench
