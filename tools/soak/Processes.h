// The child processes of a soak run: programs started in the background with
// their output in files, commands run to the end with their output captured,
// and the simulators' control sockets.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace soak {

using Environment = std::map<std::string, std::string>;

// Starts argv[0] with extra environment, standard output and error appended
// to the given files; the process id, or -1 with errno set.
pid_t Spawn(const std::vector<std::string>& argv, const Environment& env,
            const std::string& outFile, const std::string& errFile);

// Waits up to timeout seconds; then SIGKILL. Exit status, or 128 + the signal.
int WaitExit(pid_t pid, double timeout);

struct Finished {
    int exit = -1; // 128 + signal when killed; -1 when it could not start
    std::string out;
    std::string err;
};
// Runs argv to the end (killed after timeout seconds).
Finished RunToEnd(const std::vector<std::string>& argv, const Environment& env, double timeout);

// One connection to a simulator's control socket.
class SimControl {
public:
    SimControl() = default;
    ~SimControl();
    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;

    // Connects, waiting up to timeout seconds for the socket to appear.
    bool Connect(const std::string& path, double timeout);
    // Sends one command line; its answer line ("ok ..." or "error: ...").
    std::string Command(const std::string& line);

private:
    int m_fd = -1;
    std::string m_in;
};

double WallNow();

} // namespace soak
