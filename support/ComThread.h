// TCOMThread: the base of the driver's worker threads (the polling thread of
// a serial line and its analysis thread). The thread joins the component
// runtime for its whole life, so that its body can create and call the
// platform's and the serial component's objects.
//
// Thread contract:
// - An object is created suspended: no thread runs until Start() (or
//   Resume()). A class whose objects should run at once ends its own
//   constructor with Start(), or is made with CreateRunning<T>(): the body
//   never sees a half-built object, since the thread is only started after
//   the most derived constructor.
// - The thread body: CoInitializeEx (multi-threaded or single-threaded
//   apartment, chosen at construction); on failure the thread ends at once,
//   ExecuteEx never runs and the failure (an EOleException with its status)
//   is kept as FatalException(). Otherwise ExecuteEx runs; an exception
//   escaping it is kept as FatalException() too; CoUninitialize follows in
//   both cases.
// - Terminate() only sets a flag (Terminated()) and wakes the waits of this
//   class; ExecuteEx decides when to return by checking Terminated().
// - Suspend() is cooperative: the thread pauses at its next CheckSuspended()
//   (or WaitForTermination()) and sleeps on a condition variable until
//   Resume() or Terminate(). A body that never calls them is never paused.
// - WaitFor() joins the thread. Any thread may call Start, Resume, Suspend,
//   Terminate and WaitFor, except that the worker must not wait for itself.
// - A subclass stops its thread in its own destructor (Stop()): by the time
//   the base destructor runs, the subclass's members are gone while
//   ExecuteEx may still be using them. The base destructor stops the thread
//   as a last resort only. A never-started thread is simply dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "com/HResult.h"

class TCOMThread {
public:
    explicit TCOMThread(bool multiThreaded);
    TCOMThread(const TCOMThread&) = delete;
    TCOMThread& operator=(const TCOMThread&) = delete;
    virtual ~TCOMThread();

    // Builds a T (a TCOMThread) and starts it once it is complete.
    template <class T, class... Args> static std::unique_ptr<T> CreateRunning(Args&&... args) {
        auto thread = std::make_unique<T>(std::forward<Args>(args)...);
        thread->Start();
        return thread;
    }

    // Starts a never-started thread; resumes a suspended one. A finished
    // thread is not started again.
    void Start();
    void Resume() { Start(); }
    // Asks the thread to pause at its next suspension point.
    void Suspend();
    void Terminate();

    // Joins the thread; returns at once when it never started or was joined.
    void WaitFor();
    // Terminate, resume if suspended, WaitFor: what a subclass destructor calls.
    void Stop();

    bool MultiThreaded() const { return m_multiThreaded; }
    bool Terminated() const { return m_terminated.load(); }
    bool Suspended() const;
    bool Started() const;
    bool Finished() const { return m_finished.load(); }
    // The status of the thread's CoInitializeEx (S_OK until it ran).
    HRESULT InitResult() const { return m_initResult.load(); }
    // What ended the thread abnormally, if anything; valid after WaitFor.
    std::exception_ptr FatalException() const;
    // The kernel's id of the thread (0 before it started).
    std::uint32_t ThreadID() const { return m_threadId.load(); }

protected:
    // The thread body.
    virtual void ExecuteEx() = 0;
    // Called by Terminate() (on the terminating thread) so that a subclass
    // can wake waits of its own, such as a stop event.
    virtual void TerminatedSet() {}
    // Called on the worker thread as its last act, after it has left the
    // component runtime (also after a failed join or a failed ExecuteEx).
    virtual void DoTerminate() {}

    // Suspension point: sleeps while suspended and not terminated. Returns
    // true while the thread should go on (not terminated).
    bool CheckSuspended();
    // Sleeps up to timeout, or until Terminate(); honours Suspend() as well.
    // Returns true while the thread should go on (not terminated).
    bool WaitForTermination(std::chrono::milliseconds timeout);

private:
    void Run();

    const bool m_multiThreaded;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    std::atomic<HRESULT> m_initResult{S_OK};
    std::atomic<std::uint32_t> m_threadId{0};

    mutable std::mutex m_mutex; // guards the fields below and the thread object
    std::condition_variable m_wake;
    bool m_suspended = false;
    bool m_started = false;
    std::exception_ptr m_fatal;
    std::thread m_thread;
    std::mutex m_joinMutex; // one joiner at a time
};
