/*
 * Derives the host's directory, executable name and driver log path from $KORVATH_HOME and the
 * /proc/self/exe link, read afresh on each call.
 */
#include "support/HostPaths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace support {

namespace {

std::string ExecutablePath() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, which HostDirectory turns into "./".
    return ec ? std::string() : exe.string();
}

} // namespace

std::string HostDirectory() {
    std::string dir;
    if (const char* home = std::getenv("KORVATH_HOME"); home && *home)
        dir = home;
    else
        dir = std::filesystem::path(ExecutablePath()).parent_path().string();
    if (dir.empty())
        dir = ".";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

std::string FileNameWithoutExtension(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string::size_type dot = name.find_last_of('.');
    // dot > 0 keeps a leading dot, so ".profile" stays whole, while "a.tar.gz" gives "a.tar".
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

std::string HostExeName() {
    return FileNameWithoutExtension(ExecutablePath());
}

std::string DriverLogPath() {
    return HostDirectory() + HostExeName() + ".log";
}

} // namespace support
