// <syslog.h> is left out on purpose: with _FORTIFY_SOURCE it defines syslog
// inline, and this file defines the function itself.
#include "SyslogCapture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace syslog_capture {
namespace {

std::mutex g_lock;
std::vector<std::pair<int, std::string>> g_lines;

} // namespace

void Keep(int priority, const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    std::string text(size > 0 ? std::size_t(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    std::lock_guard guard(g_lock);
    g_lines.emplace_back(priority, std::move(text));
}

std::vector<std::pair<int, std::string>> Lines() {
    std::lock_guard guard(g_lock);
    return g_lines;
}

void Clear() {
    std::lock_guard guard(g_lock);
    g_lines.clear();
}

} // namespace syslog_capture

// The plain entry point and the one fortified builds call.
extern "C" __attribute__((visibility("default"))) void syslog(int priority, const char* format,
                                                              ...) {
    va_list args;
    va_start(args, format);
    syslog_capture::Keep(priority, format, args);
    va_end(args);
}

extern "C" __attribute__((visibility("default"))) void __syslog_chk(int priority, int,
                                                                    const char* format, ...) {
    va_list args;
    va_start(args, format);
    syslog_capture::Keep(priority, format, args);
    va_end(args);
}
