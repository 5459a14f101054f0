// Child processes for the host's process-level tests: korvath-host run to
// completion, or a long-running program read line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace hosttest {

struct TRunResult {
    int exitCode = -1; // -1 when it did not end by itself in time
    std::string out;
    std::string err;
};

// Runs a program with arguments, feeding it input on standard input, and
// waits up to the time-out for it to end.
TRunResult Run(const std::string& program, const std::vector<std::string>& args,
               const std::string& input = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A program left running, its standard output read by lines.
class TRunningProcess {
public:
    TRunningProcess(const std::string& program, const std::vector<std::string>& args);
    ~TRunningProcess();
    TRunningProcess(const TRunningProcess&) = delete;
    TRunningProcess& operator=(const TRunningProcess&) = delete;

    // The next line (without its end), or false after the time-out or at the
    // end of the output.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Signals the process and waits for it; its exit code, 128 + signal when
    // a signal ended it, -1 on time-out.
    int Stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the process to end by itself; its exit code as Stop gives it.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int StdinFd() const { return m_in; }
    void CloseStdin();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    std::string m_pending;
};

} // namespace hosttest
