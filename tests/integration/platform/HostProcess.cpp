/*
 * Starts child processes with pipes on their standard streams and either runs them to completion
 * or keeps them running for line-by-line reading. Run spawns the program, then uses one poll loop
 * under a single deadline to feed the input and collect stdout and stderr, and finally reaps the
 * child, killing it if it has not ended in time. TRunningProcess keeps the pipe ends and a buffer
 * of unread output between calls. Its Stop and Wait reap the child through WaitUntil and clear
 * m_pid once it has ended, so the destructor does not signal an already reaped process.
 */
#include "HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace hosttest {

namespace {

using Clock = std::chrono::steady_clock;

// The returned pointers point into storage, so storage must outlive the result and stay unchanged;
// for example, program "/bin/x" and args {"a"} give {"/bin/x", "a", nullptr}.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args,
                        std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

// Spawns with pipes on the standard streams; err may be null (then inherited).
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int& in, int& out,
            int* err) {
    // All ends are close-on-exec so the parent's ends do not leak into the child; only the dup2
    // copies on 0, 1 and 2 survive the exec.
    int inPipe[2], outPipe[2], errPipe[2] = {-1, -1};
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
        (err && pipe2(errPipe, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    if (err)
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> storage;
    auto argv = Argv(program, args, storage);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that reading stdout sees end of file once the child
    // exits.
    close(inPipe[0]);
    close(outPipe[1]);
    if (err)
        close(errPipe[1]);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program);
    in = inPipe[1];
    out = outPipe[0];
    if (err)
        *err = errPipe[0];
    return pid;
}

// Follows the shell convention, so SIGKILL gives 128 + 9 = 137; any other status gives -1.
int ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Waits for a child until the deadline; its exit code or -1.
int WaitUntil(pid_t pid, Clock::time_point deadline) {
    // Polls without blocking every 5 ms and retries on EINTR; -1 means either a timeout or a
    // waitpid error.
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return ExitCodeOf(status);
        if (done < 0 && errno != EINTR)
            return -1;
        if (Clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

TRunResult Run(const std::string& program, const std::vector<std::string>& args,
               const std::string& input, std::chrono::milliseconds timeout) {
    int in = -1, out = -1, err = -1;
    const pid_t pid = Spawn(program, args, in, out, &err);
    const auto deadline = Clock::now() + timeout;
    TRunResult result;
    std::size_t written = 0;
    // With no input, stdin is closed at once so the child sees end of file and the descriptor
    // stays out of the poll set.
    if (input.empty()) {
        close(in);
        in = -1;
    }
    // Ignoring SIGPIPE for the whole process turns a write to a child that has closed its stdin
    // into an error, instead of a signal that ends the test.
    signal(SIGPIPE, SIG_IGN);
    // Only the output streams keep the loop going, so input not yet written is dropped once both
    // outputs have closed.
    while (out >= 0 || err >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out >= 0)
            fds[n++] = {out, POLLIN, 0};
        if (err >= 0)
            fds[n++] = {err, POLLIN, 0};
        if (in >= 0)
            fds[n++] = {in, POLLOUT, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A poll timeout or a poll error ends the loop; any descriptors still open are closed
        // below.
        if (left.count() <= 0 || poll(fds, nfds_t(n), int(left.count())) <= 0)
            break;
        for (int i = 0; i < n; ++i) {
            // revents also reports hang-up and error; the read below then returns 0 or -1, which
            // closes that stream.
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in) {
                const ssize_t w = write(in, input.data() + written, input.size() - written);
                if (w > 0)
                    written += std::size_t(w);
                // Stdin is closed on a write error or after the last byte, and the child sees end
                // of file.
                if (w < 0 || written == input.size()) {
                    close(in);
                    in = -1;
                }
                continue;
            }
            char buffer[4096];
            const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            std::string& target = fds[i].fd == out ? result.out : result.err;
            if (r > 0) {
                target.append(buffer, std::size_t(r));
            } else {
                // End of file and a read error are both treated as the end of that stream.
                close(fds[i].fd);
                (fds[i].fd == out ? out : err) = -1;
            }
        }
    }
    for (int fd : {in, out, err})
        if (fd >= 0)
            close(fd);
    // The same deadline bounds the wait; on timeout the child is killed and reaped so no zombie is
    // left, and exitCode stays -1.
    result.exitCode = WaitUntil(pid, deadline);
    if (result.exitCode == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return result;
}

// Stderr is inherited from the test process here.
TRunningProcess::TRunningProcess(const std::string& program, const std::vector<std::string>& args) {
    m_pid = Spawn(program, args, m_in, m_out, nullptr);
}

// Kills and reaps only when Stop or Wait has not already reaped the child.
TRunningProcess::~TRunningProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
        close(m_out);
    if (m_in >= 0)
        close(m_in);
}

// Bytes after the first newline stay in m_pending for later calls: a read of "a\nb" returns "a"
// and keeps "b". A partial line at end of file gives false.
bool TRunningProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto end = m_pending.find('\n');
        if (end != std::string::npos) {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{m_out, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, int(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t r = read(m_out, buffer, sizeof buffer);
        if (r <= 0)
            return false;
        m_pending.append(buffer, std::size_t(r));
    }
}

// On timeout m_pid is kept, so Stop or the destructor can still kill the child.
int TRunningProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0)
        return -1;
    const int code = WaitUntil(m_pid, Clock::now() + timeout);
    if (code != -1)
        m_pid = -1;
    return code;
}

void TRunningProcess::CloseStdin() {
    if (m_in >= 0)
        close(m_in);
    m_in = -1;
}

// The signal is sent once; if the child outlives the timeout it keeps running until the destructor
// kills it.
int TRunningProcess::Stop(int signal, std::chrono::milliseconds timeout) {
    if (m_pid <= 0)
        return -1;
    kill(m_pid, signal);
    const int code = WaitUntil(m_pid, Clock::now() + timeout);
    if (code != -1)
        m_pid = -1;
    return code;
}

} // namespace hosttest
