/*
 * Starts and supervises the child processes of a soak run. Spawn forks a child that appends to log
 * files in its own process group, and WaitExit later reaps it, killing it at a deadline. RunToEnd
 * instead pipes the child's output back and returns it with the exit status once both pipes close.
 * Both go through Exec and StatusOf, so a failed exec shows as 127 and a death by signal as 128
 * plus the signal. SimControl keeps one stream socket, plus a buffer of unread bytes that carries
 * over between Command calls.
 */
#include "tools/soak/Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace soak {

// Wall-clock seconds since the epoch, with fractions; the deadlines below use the steady clock
// instead, which changes to the system clock cannot move.
double WallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

// Runs only in a forked child, so setenv changes the child's environment alone. execv takes
// argv[0] as a path with no PATH search; on failure _exit(127) skips exit handlers and the stdio
// buffers copied from the parent.
[[noreturn]] void Exec(const std::vector<std::string>& argv, const Environment& env) {
    for (const auto& [name, value] : env)
        ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Folds a wait status into one number: exit 3 gives 3, death by SIGKILL (9) gives 137, anything
// else -1.
int StatusOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

pid_t Spawn(const std::vector<std::string>& argv, const Environment& env,
            const std::string& outFile, const std::string& errFile) {
    // The parent returns here with the child's id, or -1 when fork fails; everything after runs
    // only in the child.
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    // Any failed open ends the child with 127, the same status as a failed exec.
    if (out < 0 || err < 0 || in < 0)
        ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setpgid(0, 0);
    Exec(argv, env);
}

int WaitExit(pid_t pid, double timeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, so the deadline is checked every 10 ms; a
        // timeout of 2 allows about 200 checks before the kill.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return StatusOf(status);
        if (r < 0)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return StatusOf(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Finished RunToEnd(const std::vector<std::string>& argv, const Environment& env, double timeout) {
    Finished result;
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the new program; the dup2 copies on 1 and 2 do not
    // carry the flag, so only those survive exec.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        Exec(argv, env);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // Pipes not yet at end of file; the loop ends only when both close, so output written before a
    // kill is still read.
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // SIGKILL goes out once; afterwards poll waits in 100 ms slices while the pipes drain.
        if (left <= 0 && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        if (::poll(fds, 2, left > 0 ? int(left) : 100) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            // POLLHUP with nothing left makes read return 0, which closes that pipe; an EINTR
            // failure leaves it open for the next pass.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Blocks until the child is reaped, so after the kill exit reads 137 unless it ended first.
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exit = StatusOf(status);
    return result;
}

SimControl::~SimControl() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SimControl::Connect(const std::string& path, double timeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies one byte less than sun_path holds; the zeroed addr keeps the last byte as the
    // terminator.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    while (std::chrono::steady_clock::now() < deadline) {
        // A fresh socket each try, closed after a failed connect, retried every 20 ms until the
        // simulator's socket accepts or time runs out.
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return true;
        ::close(m_fd);
        m_fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string SimControl::Command(const std::string& line) {
    const std::string text = line + "\n";
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error returned here instead of SIGPIPE.
    if (::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
        return "error: control socket: " + std::string(std::strerror(errno));
    for (;;) {
        // Bytes after the answer stay in m_in for the next Command, so lines split or joined
        // across recv calls still come out whole.
        const auto end = m_in.find('\n');
        if (end != std::string::npos) {
            std::string answer = m_in.substr(0, end);
            m_in.erase(0, end + 1);
            // rfind at position 0 is a prefix test: only lines starting with ok or error end the
            // wait.
            if (answer.rfind("ok", 0) == 0 || answer.rfind("error", 0) == 0)
                return answer;
            continue; // listing lines before the answer
        }
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return "error: control socket closed";
        m_in.append(buffer, std::size_t(n));
    }
}

} // namespace soak
