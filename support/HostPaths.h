// Where the host process lives. The driver keeps its log and its settings
// files next to the host executable, as it did on the original host; tests and
// installations that keep the executable elsewhere point $KORVATH_HOME at the
// directory to use instead.
#pragma once

#include <string>

namespace support {

// The host executable's directory, ending with '/': $KORVATH_HOME when set,
// else the directory of /proc/self/exe. Read on every call (cheap), so a test
// can change the variable.
std::string HostDirectory();

// The host executable's file name without directory and extension
// ("/opt/korvath/Server.exe" gives "Server"), always from /proc/self/exe.
std::string HostExeName();

// The driver log: HostDirectory() + HostExeName() + ".log".
std::string DriverLogPath();

// "/a/b/Server.exe" -> "Server"; a leading dot is part of the name.
std::string FileNameWithoutExtension(const std::string& path);

} // namespace support
