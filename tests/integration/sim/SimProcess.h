// A tremlo-sim process for tests: started with pipes on its standard input
// and output, its line opened raw like the driver's serial component does.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using Ms = std::chrono::milliseconds;

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the simulator; true once it printed its line path.
    bool Start(const std::vector<std::string>& args);
    // Sends one command line; returns the lines answered, the last one
    // starting with "ok" or "error:" (empty on time-out).
    std::vector<std::string> Command(const std::string& line);
    // Last answer line of a command.
    std::string Ask(const std::string& line);
    // Signals the process and waits for it; the wait status, -1 on time-out.
    int Stop(int signal, Ms timeout = Ms(5000));
    // Waits for the process to end by itself (the wait status, -1 on time-out).
    int Wait(Ms timeout);

    // The next line the simulator wrote on standard output that no command
    // took (false on time-out or at its end).
    bool ReadOutputLine(std::string& line, Ms timeout) { return ReadStdoutLine(line, timeout); }

    const std::string& LinePath() const { return linePath_; }
    std::string Stderr() const;
    pid_t Pid() const { return pid_; }

private:
    bool ReadStdoutLine(std::string& line, Ms timeout);

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string stderrPath_;
    std::string pending_;
    std::string linePath_;
};

// Runs tremlo-sim to completion with the given arguments (standard input
// from /dev/null); its wait status and standard error.
int RunToEnd(const std::vector<std::string>& args, std::string& stderrText, Ms timeout);

// Opens a line raw and non-blocking; -1 on failure.
int OpenRaw(const std::string& path);
bool WriteBytes(int fd, const Bytes& bytes);
// Reads like the driver's master: waits up to total for a reply and stops
// after a gap with no byte; everything that arrived is returned.
Bytes ReadReply(int fd, Ms total = Ms(400), Ms gap = Ms(80),
                std::chrono::steady_clock::time_point* lastByteAt = nullptr);

} // namespace simtest
