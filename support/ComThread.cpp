/*
 * Runs a worker thread that stays in the component runtime for its whole life, with cooperative
 * suspension and termination coordinated by one mutex and condition variable. Start either
 * launches the thread or wakes a suspended one, Terminate sets the flag and wakes the waits, and
 * WaitFor joins it. Run records any failure of CoInitializeEx, ExecuteEx or DoTerminate in
 * m_fatal.
 */
#include "support/ComThread.h"

#include <unistd.h>

#include "com/Creation.h"
#include "com/ErrorInfo.h"

TCOMThread::TCOMThread(bool multiThreaded) : m_multiThreaded(multiThreaded) {}

TCOMThread::~TCOMThread() {
    // Normally a no-op: the subclass has stopped the thread already.
    Stop();
}

void TCOMThread::Start() {
    std::lock_guard guard(m_mutex);
    // m_started stays true once set, so later calls only resume and a finished thread is never
    // launched again.
    if (!m_started) {
        m_started = true;
        m_thread = std::thread([this] { Run(); });
        return;
    }
    m_suspended = false;
    m_wake.notify_all();
}

void TCOMThread::Suspend() {
    std::lock_guard guard(m_mutex);
    if (m_started)
        m_suspended = true;
}

void TCOMThread::Terminate() {
    {
        std::lock_guard guard(m_mutex);
        m_terminated = true;
        m_wake.notify_all();
    }
    TerminatedSet();
}

bool TCOMThread::Suspended() const {
    std::lock_guard guard(m_mutex);
    return m_suspended;
}

bool TCOMThread::Started() const {
    std::lock_guard guard(m_mutex);
    return m_started;
}

std::exception_ptr TCOMThread::FatalException() const {
    std::lock_guard guard(m_mutex);
    return m_fatal;
}

void TCOMThread::WaitFor() {
    std::lock_guard joinGuard(m_joinMutex);
    std::thread thread;
    {
        std::lock_guard guard(m_mutex);
        if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
            return;
        thread = std::move(m_thread);
    }
    thread.join();
}

void TCOMThread::Stop() {
    Terminate();
    WaitFor();
}

bool TCOMThread::CheckSuspended() {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return !m_suspended || m_terminated; });
    return !m_terminated;
}

bool TCOMThread::WaitForTermination(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // For a 500 ms timeout with no Terminate, this wait ends after about 500 ms and the call
    // returns true, or later if the thread is suspended.
    m_wake.wait_until(lock, deadline, [this] { return m_terminated.load(); });
    m_wake.wait(lock, [this] { return !m_suspended || m_terminated; });
    return !m_terminated;
}

void TCOMThread::Run() {
    m_threadId = std::uint32_t(::gettid());
    const HRESULT hr =
        CoInitializeEx(nullptr, m_multiThreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
    m_initResult = hr;
    if (FAILED(hr)) {
        std::lock_guard guard(m_mutex);
        m_fatal = std::make_exception_ptr(EOleException(hr, com::StatusText(hr)));
    } else {
        try {
            ExecuteEx();
        } catch (...) {
            std::lock_guard guard(m_mutex);
            m_fatal = std::current_exception();
        }
        CoUninitialize();
    }
    try {
        DoTerminate();
    } catch (...) {
        std::lock_guard guard(m_mutex);
        // An earlier failure takes precedence over one thrown by DoTerminate.
        if (!m_fatal)
            m_fatal = std::current_exception();
    }
    // This is set last, so Finished() is true only after DoTerminate has returned.
    m_finished = true;
}
