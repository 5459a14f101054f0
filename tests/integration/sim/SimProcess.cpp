/*
 * Drives the simulator program from tests. Start forks it with pipes on stdin and stdout and its
 * stderr in a temporary file, and takes its first stdout line as the path of the line device.
 * Command sends one text command and collects reply lines until a terminating line, sharing
 * pending_ with ReadStdoutLine across calls. Stop and Wait reap the child and return its raw wait
 * status. RunToEnd runs it with no pipes, and OpenRaw, WriteBytes and ReadReply exchange raw bytes
 * over a terminal device.
 */
#include "SimProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace simtest {
namespace {
using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll treats a negative timeout as waiting forever.
int Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// In the child, the given descriptors replace 0, 1 and 2 and the close-on-exec originals vanish at
// exec. _exit(127) reports a failed exec without running the parent's exit handlers. A fork
// failure returns -1.
pid_t Spawn(const std::vector<std::string>& args, int in, int out, int err) {
    std::vector<char*> argv;
    static std::string program = TREMLO_SIM_PATH;
    argv.push_back(program.data());
    // The copies give non-const char pointers and stay alive until after the fork, which
    // duplicates them into the child.
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Returns the raw wait status for callers to decode with WIFEXITED and the like; any waitpid
// error, EINTR included, gives -1.
int WaitPid(pid_t pid, Ms timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0 || Clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(Ms(10));
    }
}

// mkstemp creates the file and fills in the XXXXXX part; its descriptor is closed because callers
// reopen the file by path.
std::string TempFile(const char* stem) {
    std::string path =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + stem + "XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd >= 0)
        close(fd);
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

SimProcess::~SimProcess() {
    // A polite SIGTERM comes first; SIGKILL follows only if the process has not ended in time.
    if (pid_ > 0 && Stop(SIGTERM) == -1) {
        kill(pid_, SIGKILL);
        WaitPid(pid_, Ms(2000));
    }
    if (stdin_ >= 0)
        close(stdin_);
    if (stdout_ >= 0)
        close(stdout_);
    if (!stderrPath_.empty())
        unlink(stderrPath_.c_str());
}

bool SimProcess::Start(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return false;
    stderrPath_ = TempFile("tremlo-sim-err");
    // No O_CREAT is needed because mkstemp has already created the file.
    const int err = open(stderrPath_.c_str(), O_WRONLY | O_CLOEXEC);
    pid_ = Spawn(args, in[0], out[1], err);
    close(in[0]);
    close(out[1]);
    close(err);
    stdin_ = in[1];
    stdout_ = out[0];
    // A missing or empty first line within 5 s counts as a failed start.
    return pid_ > 0 && ReadStdoutLine(linePath_, Ms(5000)) && !linePath_.empty();
}

bool SimProcess::ReadStdoutLine(std::string& line, Ms timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        pollfd p{stdout_, POLLIN, 0};
        if (poll(&p, 1, Remaining(deadline)) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(stdout_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// Collects reply lines up to and including one starting with "ok" or "error:"; for example,
// "frames" gives the frame lines followed by "ok". If a line times out first, all collected lines
// are discarded.
std::vector<std::string> SimProcess::Command(const std::string& line) {
    std::vector<std::string> lines;
    const std::string text = line + "\n";
    if (write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return lines;
    std::string l;
    while (ReadStdoutLine(l, Ms(5000))) {
        lines.push_back(l);
        if (l.rfind("ok", 0) == 0 || l.rfind("error:", 0) == 0)
            return lines;
    }
    lines.clear();
    return lines;
}

std::string SimProcess::Ask(const std::string& line) {
    const auto lines = Command(line);
    // The last line is the terminator, so "ok" means success.
    return lines.empty() ? std::string("(no answer)") : lines.back();
}

int SimProcess::Stop(int signal, Ms timeout) {
    if (pid_ <= 0)
        return -1;
    kill(pid_, signal);
    return Wait(timeout);
}

int SimProcess::Wait(Ms timeout) {
    if (pid_ <= 0)
        return -1;
    const int status = WaitPid(pid_, timeout);
    // pid_ is cleared once the child is reaped, so the destructor does not signal it again.
    if (status != -1)
        pid_ = -1;
    return status;
}

std::string SimProcess::Stderr() const {
    return ReadFile(stderrPath_);
}

int RunToEnd(const std::vector<std::string>& args, std::string& stderrText, Ms timeout) {
    const std::string errPath = TempFile("tremlo-sim-err");
    const int err = open(errPath.c_str(), O_WRONLY | O_CLOEXEC);
    // Stdin and stdout go to /dev/null; only stderr is kept, through the temporary file.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = Spawn(args, null, null, err);
    close(err);
    close(null);
    int status = WaitPid(pid, timeout);
    if (status == -1) {
        kill(pid, SIGKILL);
        WaitPid(pid, Ms(2000));
    }
    stderrText = ReadFile(errPath);
    unlink(errPath.c_str());
    return status;
}

int OpenRaw(const std::string& path) {
    // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps reads
    // from blocking.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios tio{};
    tcgetattr(fd, &tio);
    // Raw mode turns off line editing and translation, so bytes pass unchanged.
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

bool WriteBytes(int fd, const Bytes& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Waits up to total for the first byte, then stops once gap passes without a new byte. For
// example, with total 1000 ms and gap 20 ms and bytes arriving at 5 and 8 ms, it returns at about
// 28 ms.
Bytes ReadReply(int fd, Ms total, Ms gap, std::chrono::steady_clock::time_point* lastByteAt) {
    Bytes got;
    const auto deadline = Clock::now() + total;
    for (;;) {
        int wait = Remaining(deadline);
        if (!got.empty())
            wait = std::min(wait, static_cast<int>(gap.count()));
        pollfd p{fd, POLLIN, 0};
        if (wait <= 0 || poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN))
            return got;
        std::uint8_t buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return got;
        got.insert(got.end(), buffer, buffer + n);
        if (lastByteAt)
            *lastByteAt = Clock::now();
    }
}

} // namespace simtest
