// The timer without an application object: handlers run on the timer thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/uSimpleTimer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <class Predicate> bool Eventually(Predicate done, std::chrono::milliseconds limit = 3s) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end)
        std::this_thread::sleep_for(2ms);
    return done();
}

} // namespace

TEST(SimpleTimer, DisabledNeverFires) {
    std::atomic<int> calls{0};
    auto timer = std::make_unique<TSimpleTimer>(
        false, 50, [&](TSimpleTimer&) { ++calls; }, false, "disabled");
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(timer->Elapsed(), 0);
    timer.reset();
    EXPECT_EQ(calls, 0);
}

TEST(SimpleTimer, FiresOnTheFirstStepThatReachesTheInterval) {
    // Elapsed seen by the handler is the whole number of 100 ms steps counted.
    const std::pair<std::int32_t, std::int32_t> cases[] = {{50, 100}, {100, 100}, {250, 300}};
    for (const auto& [interval, steps] : cases) {
        std::mutex lock;
        std::vector<std::int32_t> seen;
        std::vector<Clock::time_point> when;
        {
            TSimpleTimer timer(
                true, interval,
                [&](TSimpleTimer& t) {
                    std::lock_guard guard(lock);
                    seen.push_back(t.Elapsed());
                    when.push_back(Clock::now());
                },
                false, "steps");
            ASSERT_TRUE(Eventually([&] {
                std::lock_guard guard(lock);
                return seen.size() >= 3;
            }));
        }
        std::lock_guard guard(lock);
        for (const std::int32_t e : seen)
            EXPECT_EQ(e, steps) << "interval " << interval;
        // Loosely: the calls are about steps apart, not back to back.
        const auto gap = (when.back() - when.front()) / (when.size() - 1);
        EXPECT_GT(gap, std::chrono::milliseconds(steps) / 2) << "interval " << interval;
    }
}

TEST(SimpleTimer, DestructionWakesTheThreadAtOnce) {
    // Destroyed half a tick after a call, the thread is inside a whole
    // tick's wait that only the stop event ends early: a stop noticed only
    // at the tick takes a tick from the call at least. The destroying thread
    // may lose the processor to others, so one try of three beating the
    // tick is enough.
    const auto tick = std::chrono::milliseconds(100);
    std::vector<Clock::duration> stops;
    for (int i = 0; i < 3; ++i) {
        std::mutex lock;
        std::condition_variable called;
        std::optional<Clock::time_point> calledAt;
        auto timer = std::make_unique<TSimpleTimer>(
            true, 100,
            [&](TSimpleTimer&) {
                std::lock_guard guard(lock);
                if (!calledAt)
                    calledAt = Clock::now();
                called.notify_all();
            },
            false, "");
        Clock::time_point first;
        {
            std::unique_lock wait(lock);
            ASSERT_TRUE(called.wait_for(wait, 5s, [&] { return calledAt.has_value(); }));
            first = *calledAt;
        }
        std::this_thread::sleep_until(first + tick / 2); // a place inside the tick, no wait for it
        timer.reset();
        stops.push_back(Clock::now() - first);
    }
    EXPECT_LT(*std::min_element(stops.begin(), stops.end()), tick)
        << "every destruction waited for the tick";
}

TEST(SimpleTimer, WithoutHandlerElapsedStillStartsOver) {
    TSimpleTimer timer(true, 200, nullptr, false, "");
    std::int32_t highest = 0;
    const auto end = Clock::now() + 700ms;
    while (Clock::now() < end) {
        highest = std::max(highest, timer.Elapsed());
        std::this_thread::sleep_for(5ms);
    }
    // Counting reached a step (100) but, reset on each firing, never went
    // beyond the interval (it would be 600 by now otherwise).
    EXPECT_GE(highest, 100);
    EXPECT_LE(highest, 200);
}

TEST(SimpleTimer, SynchronizedWithoutApplicationRunsOnTheTimerThread) {
    std::atomic<int> calls{0};
    std::atomic<bool> onCaller{false};
    const auto caller = std::this_thread::get_id();
    TSimpleTimer timer(
        true, 100,
        [&](TSimpleTimer&) {
            onCaller = onCaller || std::this_thread::get_id() == caller;
            ++calls;
        },
        true, "");
    EXPECT_TRUE(Eventually([&] { return calls >= 2; }));
    EXPECT_FALSE(onCaller);
}

TEST(SimpleTimer, HandlerFailureEndsTheThreadAndIsKept) {
    std::atomic<int> calls{0};
    TSimpleTimer timer(
        true, 100,
        [&](TSimpleTimer&) {
            ++calls;
            throw std::runtime_error("handler failed");
        },
        false, "");
    ASSERT_TRUE(Eventually([&] { return timer.Terminated(); }));
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(timer.FatalException());
}
