#include "support/uSimpleTimer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>

struct TSimpleTimer::PendingCall {
    std::function<void()> call;
    QThread* target = nullptr; // the thread that is to run it

    std::mutex mutex;
    std::condition_variable finished;
    bool claimed = false;
    bool done = false;
    std::exception_ptr error;

    // Runs the call unless some thread already has: both the queued event and
    // a destructor waiting on the main thread may try.
    static void RunOnce(const std::shared_ptr<PendingCall>& self) {
        {
            std::lock_guard guard(self->mutex);
            if (self->claimed)
                return;
            self->claimed = true;
        }
        std::exception_ptr error;
        try {
            self->call();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard guard(self->mutex);
        self->error = error;
        self->done = true;
        self->finished.notify_all();
    }
};

TSimpleTimer::TSimpleTimer(bool enabled, std::int32_t interval, THandler onTimer, bool synchronized,
                           std::string name)
    : m_enabled(enabled), m_interval(interval), m_onTimer(std::move(onTimer)),
      m_synchronized(synchronized), m_name(std::move(name)) {
    m_thread = std::thread([this] { Execute(); });
}

TSimpleTimer::~TSimpleTimer() {
    m_terminated = true;
    {
        std::lock_guard guard(m_stopMutex);
        m_stopSignalled = true;
    }
    m_stopEvent.notify_all();

    {
        QThread* const self = QThread::currentThread();
        std::shared_ptr<PendingCall> handled;
        std::unique_lock lock(m_stateMutex);
        while (!m_threadEnded) {
            if (m_pending && m_pending != handled && m_pending->target == self) {
                // The timer thread waits for this thread, which is waiting for
                // the timer thread: run the call here instead.
                handled = m_pending;
                lock.unlock();
                PendingCall::RunOnce(handled);
                lock.lock();
                continue;
            }
            m_stateChanged.wait(lock);
        }
    }
    m_thread.join();
}

std::exception_ptr TSimpleTimer::FatalException() const {
    std::lock_guard guard(m_stateMutex);
    return m_fatal;
}

bool TSimpleTimer::CallWaiting() const {
    std::lock_guard guard(m_stateMutex);
    return m_pending != nullptr;
}

void TSimpleTimer::Execute() {
    try {
        const auto tick = std::chrono::milliseconds(m_tick);
        while (!m_terminated) {
            bool signalled;
            {
                std::unique_lock lock(m_stopMutex);
                // libstdc++ waits on the monotonic clock here.
                signalled = m_stopEvent.wait_for(lock, tick, [this] { return m_stopSignalled; });
                m_stopSignalled = false; // auto-reset
            }
            if (signalled) {
                m_terminated = true;
                break;
            }
            if (!m_enabled)
                continue;
            {
                std::lock_guard guard(m_elapsedLock);
                m_elapsed += m_tick;
            }
            if (m_elapsed >= m_interval && !m_terminated) {
                Fire();
                std::lock_guard guard(m_elapsedLock);
                m_elapsed = 0;
            }
        }
    } catch (...) {
        m_terminated = true;
        std::lock_guard guard(m_stateMutex);
        m_fatal = std::current_exception();
    }
    {
        std::lock_guard guard(m_stateMutex);
        m_threadEnded = true;
    }
    m_stateChanged.notify_all();
}

void TSimpleTimer::Fire() {
    if (!m_onTimer)
        return;
    if (m_synchronized)
        CallOnMainThread();
    else
        m_onTimer(*this);
}

void TSimpleTimer::CallOnMainThread() {
    QCoreApplication* const app = QCoreApplication::instance();
    if (!app) {
        m_onTimer(*this);
        return;
    }
    auto pending = std::make_shared<PendingCall>();
    pending->call = [this] { m_onTimer(*this); };
    pending->target = app->thread();
    {
        std::lock_guard guard(m_stateMutex);
        m_pending = pending;
    }
    m_stateChanged.notify_all();

    // A blocking queued call, but with our own wait, so that a destructor on
    // the main thread can take the call over (see ~TSimpleTimer). The event
    // holds the shared state only; once the call has run, it does nothing.
    QMetaObject::invokeMethod(
        app, [pending] { PendingCall::RunOnce(pending); }, Qt::QueuedConnection);
    std::exception_ptr error;
    {
        std::unique_lock lock(pending->mutex);
        pending->finished.wait(lock, [&] { return pending->done; });
        error = pending->error;
    }
    {
        std::lock_guard guard(m_stateMutex);
        m_pending.reset();
    }
    if (error)
        std::rethrow_exception(error);
}
