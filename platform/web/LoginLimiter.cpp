/*
 * Keeps a deque of failure times, oldest first, for each user name and each address. Wait prunes
 * expired entries and reports the longer of the two waits. Failed appends the current time to
 * both.
 */
#include "platform/web/LoginLimiter.h"

#include <algorithm>

namespace platform::web {

std::chrono::seconds TLoginLimiter::WaitFor(std::deque<Clock::time_point>& failures,
                                            Clock::time_point now) {
    // Prunes entries older than the window, so the front is always the oldest live failure.
    while (!failures.empty() && failures.front() + m_window <= now)
        failures.pop_front();
    if (failures.size() < m_failures)
        return std::chrono::seconds(0);
    const auto left = failures.front() + m_window - now;
    // Example: with 5 failures in a 60 s window at t=0..4, a check at t=10 waits 50 s. The floor
    // of 1 s keeps a sub-second remainder from reading as zero, which means "go on".
    return std::max(std::chrono::seconds(1),
                    std::chrono::ceil<std::chrono::seconds>(left));
}

void TLoginLimiter::Forget(Clock::time_point now) {
    // Keys with no failure in the window go, so the maps stay small.
    for (auto* map : {&m_byUser, &m_byAddress})
        for (auto it = map->begin(); it != map->end();)
            it = !it->second.empty() && it->second.back() + m_window > now ? std::next(it)
                                                                           : map->erase(it);
}

std::chrono::seconds TLoginLimiter::Wait(const std::string& user, const std::string& address) {
    const auto now = Clock::now();
    std::chrono::seconds wait(0);
    if (auto it = m_byUser.find(user); it != m_byUser.end())
        wait = std::max(wait, WaitFor(it->second, now));
    if (auto it = m_byAddress.find(address); it != m_byAddress.end())
        wait = std::max(wait, WaitFor(it->second, now));
    return wait;
}

void TLoginLimiter::Failed(const std::string& user, const std::string& address) {
    const auto now = Clock::now();
    // Pruning runs only when the two maps together hold more than 10000 keys.
    if (m_byUser.size() + m_byAddress.size() > 10000)
        Forget(now);
    m_byUser[user].push_back(now);
    m_byAddress[address].push_back(now);
}

} // namespace platform::web
