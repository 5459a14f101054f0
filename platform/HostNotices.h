// What the running host hears from the database server between its reads:
// the notices other processes send when they commit a request, a saved
// configuration, a change of the driver objects or a lease let go
// (TDatabase::Notify). The host reads at once what a notice names, and
// reads everything after the listener's connection was (re)made, since
// notices sent while it was down are lost. While it listens, the host's
// polling is only a slow safety net; while it does not (SQLite, the server
// away), the host polls as often as before.
//
// Threads: a thread of its own waits for the notices; Take, Listening and
// the destructor are called from the host's thread, the wake callback on
// the listening thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/store/SqlConnection.h"

namespace platform {

// What the notices since the last Take ask the host to read.
struct THostNotices {
    bool requests = false;      // requests and saved-configuration notices
    bool driverObjects = false; // driver objects, their machines and leases
    bool Any() const { return requests || driverObjects; }
};

// Sorts one notice's payload ("request 12", "config", "objects 7", "lease
// 7") into what it asks for; an unknown kind asks for everything, since a
// newer writer may send kinds this host does not know yet.
void AddNotice(THostNotices& notices, std::string_view payload);

class THostNoticeWatcher {
public:
    // listener null: nothing to hear (Listening stays false). wake is called
    // after each notice, to end the host's wait.
    THostNoticeWatcher(std::unique_ptr<ISqlNoticeListener> listener, std::function<void()> wake);
    ~THostNoticeWatcher();
    THostNoticeWatcher(const THostNoticeWatcher&) = delete;
    THostNoticeWatcher& operator=(const THostNoticeWatcher&) = delete;

    // True while the listener is connected: changes reach the host at once.
    bool Listening() const { return m_listening; }
    // What came since the last call.
    THostNotices Take();

private:
    void Run();

    std::unique_ptr<ISqlNoticeListener> m_listener;
    std::function<void()> m_wake;
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    THostNotices m_pending;
    std::thread m_thread;
};

} // namespace platform
