// The timer with an application object: synchronized handlers run on the
// main thread, and destroying the timer there cannot deadlock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/uSimpleTimer.h"

namespace {

using namespace std::chrono_literals;

// Serves the main thread's events until done() holds; false after a generous
// time-out.
template <class Predicate> bool ProcessEventsUntil(Predicate done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

template <class Predicate> bool Eventually(Predicate done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000)
        std::this_thread::sleep_for(2ms);
    return done();
}

} // namespace

TEST(SimpleTimerUi, SynchronizedHandlerRunsOnTheMainThreadOneAtATime) {
    ASSERT_TRUE(QCoreApplication::instance());
    std::atomic<int> calls{0};
    std::atomic<int> offMain{0};
    {
        TSimpleTimer timer(
            true, 100,
            [&](TSimpleTimer&) {
                if (QThread::currentThread() != qApp->thread())
                    ++offMain;
                ++calls;
            },
            true, "sync");
        EXPECT_TRUE(ProcessEventsUntil([&] { return calls >= 2; }));
    }
    EXPECT_EQ(offMain, 0);
}

TEST(SimpleTimerUi, DestroyingOnTheMainThreadRunsThePendingCallInsteadOfDeadlocking) {
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{false};
    auto timer = std::make_unique<TSimpleTimer>(
        true, 100,
        [&](TSimpleTimer&) {
            onMain = QThread::currentThread() == qApp->thread();
            ++calls;
        },
        true, "");
    // The main thread does not process events, so the first call stays pending.
    ASSERT_TRUE(Eventually([&] { return timer->CallWaiting(); }));
    EXPECT_EQ(calls, 0);
    const auto start = std::chrono::steady_clock::now();
    timer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(calls, 1) << "the pending call was completed";
    EXPECT_TRUE(onMain);
    // Its queued event is still in the queue; delivered now, it does nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

TEST(SimpleTimerUi, DestroyingOnAnotherThreadWhileTheMainThreadServesCalls) {
    std::atomic<int> calls{0};
    auto timer = std::make_unique<TSimpleTimer>(
        true, 100, [&](TSimpleTimer&) { ++calls; }, true, "");
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        // Destroyed once the main thread has served a call, while it goes on.
        Eventually([&] { return calls >= 1; });
        timer.reset();
        destroyed = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!destroyed && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    destroyer.join();
    EXPECT_TRUE(destroyed);
    EXPECT_GE(calls, 1);
}
