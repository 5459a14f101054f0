#include "platform/HostNotices.h"

#include <chrono>

namespace platform {

void AddNotice(THostNotices& notices, std::string_view payload) {
    const std::string_view kind = payload.substr(0, payload.find(' '));
    if (kind == "request" || kind == "config") {
        notices.requests = true;
    } else if (kind == "objects" || kind == "lease") {
        notices.driverObjects = true;
    } else {
        notices.requests = true;
        notices.driverObjects = true;
    }
}

THostNoticeWatcher::THostNoticeWatcher(std::unique_ptr<ISqlNoticeListener> listener,
                                       std::function<void()> wake)
    : m_listener(std::move(listener)), m_wake(std::move(wake)) {
    if (m_listener)
        m_thread = std::thread([this] { Run(); });
}

THostNoticeWatcher::~THostNoticeWatcher() {
    if (!m_thread.joinable())
        return;
    m_stop = true;
    m_listener->Interrupt();
    m_thread.join();
}

THostNotices THostNoticeWatcher::Take() {
    std::lock_guard<std::mutex> guard(m_mutex);
    const THostNotices taken = m_pending;
    m_pending = {};
    return taken;
}

void THostNoticeWatcher::Run() {
    while (!m_stop) {
        // The time-out only bounds how late a lost connection shows in
        // Listening; a loss wakes the wait by itself.
        const TSqlNotices notices = m_listener->Wait(std::chrono::seconds(1));
        THostNotices heard;
        // Whatever was sent while nobody listened may have been anything.
        if (notices.resumed)
            heard = {true, true};
        for (const std::string& payload : notices.payloads)
            AddNotice(heard, payload);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_pending.requests = m_pending.requests || heard.requests;
            m_pending.driverObjects = m_pending.driverObjects || heard.driverObjects;
        }
        // Set after the notices: the host's next turn, which may poll
        // slowly from now on, reads what came first.
        m_listening = notices.listening;
        if (heard.Any())
            m_wake();
    }
}

} // namespace platform
