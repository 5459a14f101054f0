#include "platform/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace platform {

bool LinesCompletePasses(const std::vector<TLineReport>& lines, std::chrono::milliseconds limit) {
    for (const TLineReport& line : lines) {
        // A line that never started or that the driver does not report on
        // cannot be judged; restarting the service would not mend it.
        if (!line.running || !line.diagnosable)
            continue;
        if (!line.quietMs || *line.quietMs > limit.count())
            return false;
    }
    return true;
}

TServiceNotifier::TServiceNotifier() {
    std::uint64_t usec = 0;
    // 0 resets nothing: the environment stays for the library's own checks.
    if (sd_watchdog_enabled(0, &usec) > 0)
        m_watchdogPeriod = std::chrono::microseconds(usec);
}

void TServiceNotifier::Notify(const std::string& message) {
    // Failures only mean systemd is not listening; the host runs on.
    sd_notify(0, message.c_str());
}

void TServiceNotifier::Ready(const std::string& status) {
    Notify("READY=1\nSTATUS=" + status);
}

void TServiceNotifier::Status(const std::string& status) {
    Notify("STATUS=" + status);
}

bool TServiceNotifier::LookAfterWatchdog(const std::vector<TLineReport>& lines) {
    if (m_watchdogPeriod.count() == 0)
        return false;
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(m_watchdogPeriod / 2);
    if (!LinesCompletePasses(lines, limit))
        return false;
    Notify("WATCHDOG=1");
    return true;
}

void TServiceNotifier::Stopping() {
    Notify("STOPPING=1");
}

} // namespace platform
