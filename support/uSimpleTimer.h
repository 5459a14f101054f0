// TSimpleTimer: a thread that calls a handler periodically, on its own thread
// or, when synchronized, on the application's main thread (the configurator
// window keeps its position with one).
//
// Every Tick (100 ms) the thread wakes; while enabled, it adds Tick to
// Elapsed and, once Elapsed reaches Interval, calls OnTimer and sets Elapsed
// back to 0. So the handler fires on the first whole step that reaches the
// interval, and the time the handler runs is not counted. The fields are
// fixed at construction; the thread runs from construction to destruction.
//
// Threads: construct and destroy on any thread, but not from inside the
// timer's own handler. A synchronized handler runs on the thread of the
// QCoreApplication (directly on the timer thread when there is none), and the
// timer thread waits until it has run, so handler calls never overlap.
// Destroying the timer wakes its thread at once, completes a handler call
// under way, and, when done on the main thread while a synchronized call is
// waiting for it, runs that call itself, so it cannot deadlock.
//
// The original also created a named system event as a marker of the running
// thread; nothing ever waited on it and there are no named events here, so
// it is left out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TSimpleTimer {
public:
    using THandler = std::function<void(TSimpleTimer&)>;

    TSimpleTimer(bool enabled, std::int32_t interval, THandler onTimer, bool synchronized,
                 std::string name);
    TSimpleTimer(const TSimpleTimer&) = delete;
    TSimpleTimer& operator=(const TSimpleTimer&) = delete;
    ~TSimpleTimer();

    bool Enabled() const { return m_enabled; }
    std::int32_t Interval() const { return m_interval; }
    bool Synchronized() const { return m_synchronized; }
    const std::string& Name() const { return m_name; }
    std::int32_t Tick() const { return m_tick; }
    std::int32_t Elapsed() const { return m_elapsed.load(); }
    bool Terminated() const { return m_terminated.load(); }
    // What ended the thread early (an exception from the handler), if any.
    std::exception_ptr FatalException() const;
    // A synchronized call is waiting for the main thread to run it.
    bool CallWaiting() const;

    // A call waiting for the main thread (shared with the queued event, which
    // may outlive the timer).
    struct PendingCall;

private:
    void Execute();
    void Fire();
    void CallOnMainThread();
    // Runs a synchronized call that is waiting for this thread, if any.
    void RunPendingHere();

    const bool m_enabled;
    const std::int32_t m_interval;
    const THandler m_onTimer;
    const bool m_synchronized;
    const std::string m_name;
    const std::int32_t m_tick = 100;

    std::atomic<std::int32_t> m_elapsed{0};
    std::mutex m_elapsedLock;
    std::atomic<bool> m_terminated{false};

    // StopEvent: an auto-reset event.
    std::mutex m_stopMutex;
    std::condition_variable m_stopEvent;
    bool m_stopSignalled = false;

    // The synchronized call in flight; the destructor waits on the same
    // condition for either the thread's end or a call it should run.
    mutable std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    std::shared_ptr<PendingCall> m_pending;
    bool m_threadEnded = false;
    std::exception_ptr m_fatal;

    std::thread m_thread;
};
