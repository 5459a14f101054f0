#include "platform/ProcessInfo.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string BootId() {
    static const std::string id = ReadFirstLine("/proc/sys/kernel/random/boot_id");
    return id;
}

} // namespace

std::optional<std::uint64_t> ProcessStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses: the
    // fields are counted from after its last ')'. Start time is field 22.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field))
            return std::nullopt;
    }
    try {
        return std::stoull(field);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string ProcessName(pid_t pid) {
    return ReadFirstLine("/proc/" + std::to_string(pid) + "/comm");
}

TProcessIdentity CurrentProcess() {
    TProcessIdentity identity;
    identity.pid = ::getpid();
    identity.startTime = ProcessStartTime(identity.pid).value_or(0);
    identity.bootId = BootId();
    return identity;
}

bool IsProcessRunning(const TProcessIdentity& identity) {
    if (identity.bootId != BootId())
        return false; // recorded before the machine restarted
    const auto startTime = ProcessStartTime(identity.pid);
    if (!startTime)
        return false;
    if (*startTime != identity.startTime)
        return false; // the id now belongs to another process
    // A zombie has ended: its stat still reads, with state 'Z'.
    std::ifstream in("/proc/" + std::to_string(identity.pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return true;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

} // namespace platform
