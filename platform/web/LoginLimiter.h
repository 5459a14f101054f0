// Failed logins counted per user name and per address: past the limit in
// the window, further attempts are refused until the oldest failure ages
// out (a guesser gets a few tries a minute, not thousands).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

namespace platform::web {

class TLoginLimiter {
public:
    using Clock = std::chrono::steady_clock;

    TLoginLimiter(std::size_t failures = 5, std::chrono::seconds window = std::chrono::seconds(60))
        : m_failures(failures), m_window(window) {}

    // Zero when an attempt may go on; else how long to wait.
    std::chrono::seconds Wait(const std::string& user, const std::string& address);
    void Failed(const std::string& user, const std::string& address);

private:
    std::chrono::seconds WaitFor(std::deque<Clock::time_point>& failures, Clock::time_point now);
    void Forget(Clock::time_point now);

    std::size_t m_failures;
    std::chrono::seconds m_window;
    std::map<std::string, std::deque<Clock::time_point>> m_byUser;
    std::map<std::string, std::deque<Clock::time_point>> m_byAddress;
};

} // namespace platform::web
