// What the process hands to syslog(), caught by the test program's own
// syslog: the program exports it, so a component library it loads calls it
// instead of the C library's, and nothing reaches the machine's log.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace syslog_capture {

// Priority and formatted text of each line since the last Clear.
std::vector<std::pair<int, std::string>> Lines();
void Clear();

} // namespace syslog_capture
