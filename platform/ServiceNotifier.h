// What korvath-host run tells systemd (sd_notify): ready once its lines are
// started, a one-line status, the watchdog fed only while every line's
// polling thread completes passes (so a hung line gets the service
// restarted), and stopping. Outside systemd (no NOTIFY_SOCKET) every call
// does nothing.
//
// Threads: used by the host's main thread only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/HostHealth.h"

namespace platform {

// Whether every running line the driver reports on has completed a pass
// (or started) within the limit: only then is the watchdog fed.
bool LinesCompletePasses(const std::vector<TLineReport>& lines, std::chrono::milliseconds limit);

class TServiceNotifier {
public:
    TServiceNotifier();

    // The watchdog period systemd asked for; zero when there is none.
    std::chrono::microseconds WatchdogPeriod() const { return m_watchdogPeriod; }

    void Ready(const std::string& status);
    void Status(const std::string& status);
    // Feeds the watchdog when the lines complete their passes within half
    // the watchdog period; answers whether it was fed.
    bool LookAfterWatchdog(const std::vector<TLineReport>& lines);
    void Stopping();

private:
    void Notify(const std::string& message);

    std::chrono::microseconds m_watchdogPeriod{0};
};

} // namespace platform
