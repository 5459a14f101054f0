/*
 * Checks TCOMThread through a probe subclass whose body records what it finds from inside the
 * worker thread: the run count, its thread id, whether the COM runtime is joined, and which
 * apartment it is in. DoTerminate records whether the runtime is still joined at the end. The
 * tests cover creating a thread suspended, starting it, waiting for it, a body that throws, and
 * suspending, resuming and stopping a looping body. Fields are atomics because the worker writes
 * them while the test thread reads them. Eventually polls for up to about a second, so the timing
 * checks stay bounded.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "com/Creation.h"
#include "support/ComThread.h"

namespace {

using namespace std::chrono_literals;

// Records what its body saw; loops until terminated when asked to.
class ProbeThread final : public TCOMThread {
public:
    explicit ProbeThread(bool multiThreaded, bool loop = false, bool fail = false)
        : TCOMThread(multiThreaded), m_loop(loop), m_fail(fail) {}
    // Stopping here ends the worker before the atomics it writes are destroyed; the base
    // destructor would run only after that.
    ~ProbeThread() override { Stop(); }

    std::atomic<int> runs{0};
    std::atomic<int> passes{0};
    std::atomic<bool> joined{false};
    std::atomic<HRESULT> otherMode{S_OK};
    // Starts true, so reading false shows that DoTerminate ran after the thread had left the
    // runtime.
    std::atomic<bool> joinedAtEnd{true};
    std::atomic<std::uint32_t> threadId{0};

protected:
    void ExecuteEx() override {
        ++runs;
        threadId = std::uint32_t(::gettid());
        joined = com::IsThreadInitialized();
        // A second join in the other mode is refused: shows which mode we are in.
        otherMode = CoInitializeEx(nullptr, MultiThreaded() ? COINIT_APARTMENTTHREADED
                                                            : COINIT_MULTITHREADED);
        if (m_fail)
            throw std::runtime_error("body failed");
        // Each pass waits up to 10 ms for termination, so a running loop adds a pass about every
        // 10 ms. The loop ends when CheckSuspended returns false.
        while (m_loop && CheckSuspended()) {
            ++passes;
            WaitForTermination(10ms);
        }
    }
    void DoTerminate() override { joinedAtEnd = com::IsThreadInitialized(); }

private:
    const bool m_loop;
    const bool m_fail;
};

// Tries up to 500 times, 2 ms apart, and returns the last check. A false result means about a
// second passed without the condition holding.
template <class Predicate> bool Eventually(Predicate done) {
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(2ms);
    return done();
}

} // namespace

TEST(ComThread, BodyRunsInsideTheRuntimeInTheChosenApartment) {
    for (const bool multiThreaded : {true, false}) {
        ProbeThread thread(multiThreaded);
        thread.Start();
        thread.WaitFor();
        EXPECT_EQ(thread.runs, 1);
        EXPECT_TRUE(thread.joined);
        // CoInitializeEx in the opposite mode returning RPC_E_CHANGED_MODE shows that the body
        // runs in the apartment that was asked for.
        EXPECT_EQ(thread.otherMode, RPC_E_CHANGED_MODE);
        EXPECT_EQ(thread.InitResult(), S_OK);
        EXPECT_FALSE(thread.joinedAtEnd) << "the thread left the runtime";
        EXPECT_TRUE(thread.Finished());
        EXPECT_FALSE(thread.FatalException());
        EXPECT_EQ(thread.ThreadID(), thread.threadId);
        EXPECT_NE(thread.ThreadID(), std::uint32_t(::gettid()));
    }
}

TEST(ComThread, CreatedSuspendedRunsNothingUntilStarted) {
    {
        // A thread created suspended does no work and can be destroyed without ever being started.
        ProbeThread never(true);
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(never.Started());
        EXPECT_EQ(never.runs, 0);
    } // dropped without ever running
    ProbeThread thread(true);
    EXPECT_EQ(thread.runs, 0);
    thread.Resume();
    thread.WaitFor();
    EXPECT_EQ(thread.runs, 1);
    // CreateRunning starts the thread at once, so WaitFor alone is enough.
    auto running = TCOMThread::CreateRunning<ProbeThread>(true);
    running->WaitFor();
    EXPECT_EQ(running->runs, 1);
}

TEST(ComThread, FailureOfTheBodyIsKeptAndTheThreadStillLeavesTheRuntime) {
    ProbeThread thread(true, false, true);
    thread.Start();
    thread.WaitFor();
    ASSERT_TRUE(thread.FatalException());
    // The exception kept is the one the body threw, with its type intact.
    EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::runtime_error);
    EXPECT_FALSE(thread.joinedAtEnd);
}

TEST(ComThread, SuspendPausesAtTheNextSuspensionPointAndResumeGoesOn) {
    ProbeThread thread(true, true);
    thread.Start();
    ASSERT_TRUE(Eventually([&] { return thread.passes > 2; }));
    thread.Suspend();
    EXPECT_TRUE(thread.Suspended());
    // A pass under way may still count, none after it: a thread that went on
    // would make a pass every 10 ms.
    const int atSuspend = thread.passes;
    std::this_thread::sleep_for(200ms);
    const int paused = thread.passes;
    EXPECT_LE(paused, atSuspend + 1);
    thread.Resume();
    EXPECT_TRUE(Eventually([&] { return thread.passes > paused + 2; }));
}

TEST(ComThread, TerminateEndsASuspendedThread) {
    ProbeThread thread(true, true);
    thread.Start();
    ASSERT_TRUE(Eventually([&] { return thread.passes > 0; }));
    thread.Suspend();
    const auto start = std::chrono::steady_clock::now();
    // Stop must end a thread that is paused in its loop, and return in under a second.
    thread.Stop();
    EXPECT_TRUE(thread.Terminated());
    EXPECT_TRUE(thread.Finished());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}
