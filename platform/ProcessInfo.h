// Facts about processes that make a lock holder identifiable after the fact:
// a process id alone may be reused, so a holder is the id together with the
// process's start time and the boot it ran in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct TProcessIdentity {
    pid_t pid = 0;
    std::uint64_t startTime = 0; // clock ticks after boot, from /proc/<pid>/stat
    std::string bootId;
};

// The calling process.
TProcessIdentity CurrentProcess();
// nullopt when the process does not exist (or cannot be read).
std::optional<std::uint64_t> ProcessStartTime(pid_t pid);
// The short command name of a process ("korvath-host"); empty when unknown.
std::string ProcessName(pid_t pid);
// True while the process that had this identity is still running.
bool IsProcessRunning(const TProcessIdentity& identity);

} // namespace platform
