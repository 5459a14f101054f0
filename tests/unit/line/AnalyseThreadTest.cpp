#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/FaultPoint.h"
#include "tests/unit/line/LineFixture.h"

namespace {

using namespace std::chrono_literals;

TTremloCmd Message(std::uint8_t address, std::uint8_t linkState = 0, std::uint8_t code = 0) {
    TTremloCmd m{};
    m.Address = address;
    m.LinkState = linkState;
    m.Code = code;
    return m;
}

std::vector<int> Addresses(const std::vector<TTremloCmd>& messages) {
    std::vector<int> a;
    for (const auto& m : messages)
        a.push_back(m.Address);
    return a;
}

class AnalyseThreadTest : public LineFixture {
protected:
    void SetUp() override {
        LineFixture::SetUp();
        port = std::make_unique<TTremloPortObj>(DefaultSerialSettings, owner);
    }
    void TearDown() override {
        support::fault_point::DisarmAll(); // a thread held by a failed test goes on
        port.reset();
        LineFixture::TearDown();
    }
    TTremloAnalyseThread& thread() { return port->AnalyseThread(); }
    void Queue(const TTremloCmd& m) { thread().Messages().AddObject(&m); }

    std::unique_ptr<TTremloPortObj> port;
    MessageRecorder recorder;
};

} // namespace

TEST_F(AnalyseThreadTest, MessagesQueuedBeforeActivationReachTheHandlerInOrder) {
    thread().SetOnMessage(recorder.Handler());
    Queue(Message(1, 2));
    Queue(Message(2, 3));
    Queue(Message(1, 0, 0x13));
    ASSERT_TRUE(thread().SetActive(true));

    ASSERT_TRUE(recorder.WaitForCount(3));
    const auto got = recorder.Messages();
    EXPECT_EQ(Addresses(got), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(got[0].LinkState, 2);
    EXPECT_EQ(got[1].LinkState, 3);
    EXPECT_EQ(got[2].Code, 0x13);

    // A later burst, queued while the thread waits on an empty queue.
    for (std::uint8_t a = 10; a < 20; ++a)
        Queue(Message(a));
    ASSERT_TRUE(recorder.WaitForCount(13));
    EXPECT_EQ(Addresses(recorder.Messages()),
              (std::vector<int>{1, 2, 1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
}

TEST_F(AnalyseThreadTest, DeactivationFinishesTheMessageInHandAndTakesNoMore) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    auto record = recorder.Handler();
    thread().SetOnMessage([&, record](const TTremloCmd& m) {
        if (m.Address == 1) {
            entered.set_value();
            released.wait();
        }
        record(m);
    });
    Queue(Message(1));
    Queue(Message(2));
    Queue(Message(3));
    thread().SetActive(true);
    entered.get_future().wait();

    EXPECT_TRUE(thread().SetActive(false)); // returns with message 1 still in hand
    EXPECT_FALSE(thread().Active());
    release.set_value();
    ASSERT_TRUE(recorder.WaitForCount(1));
    // Nothing else is taken while inactive, however long it stays so.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Addresses(recorder.Messages()), std::vector<int>{1});
    EXPECT_EQ(thread().Messages().Count(), 2u);

    Queue(Message(4));
    thread().SetActive(true);
    ASSERT_TRUE(recorder.WaitForCount(4));
    EXPECT_EQ(Addresses(recorder.Messages()), (std::vector<int>{1, 2, 3, 4}));
}

// The thread is past its suspension point, about to take a message, when
// the deactivation comes and returns: it must not take that message.
TEST_F(AnalyseThreadTest, DeactivatedRightBeforeTakingAMessageItTakesNone) {
    namespace fault_point = support::fault_point;
    const char* const take = "TTremloAnalyseThread.Take";
    thread().SetOnMessage(recorder.Handler());
    Queue(Message(1));
    fault_point::Hold(take);
    thread().SetActive(true);
    ASSERT_TRUE(fault_point::WaitUntilHeld(take, 10s));

    EXPECT_TRUE(thread().SetActive(false));
    fault_point::Release(take);
    // Ending the thread wakes it wherever it sleeps; whatever it took from
    // the release on has been handled once it has ended.
    thread().Stop();
    EXPECT_TRUE(recorder.Messages().empty());
    EXPECT_EQ(thread().Messages().Count(), 1u);
}

TEST_F(AnalyseThreadTest, HandlerFailureIsLoggedAndTheNextMessageHandled) {
    auto record = recorder.Handler();
    thread().SetOnMessage([record](const TTremloCmd& m) {
        if (m.Address == 1)
            throw std::runtime_error("broken message");
        record(m);
    });
    Queue(Message(1));
    Queue(Message(2));
    thread().SetActive(true);
    ASSERT_TRUE(recorder.WaitForCount(1));
    EXPECT_EQ(Addresses(recorder.Messages()), std::vector<int>{2});
    EXPECT_EQ(DriverLog(), std::vector<std::string>{"TTremloAnalyseThread.ExecuteEx: Exception"});
}

TEST_F(AnalyseThreadTest, ReleasingTheLineEndsAnInactiveThreadWithoutHandlingItsQueue) {
    thread().SetOnMessage(recorder.Handler());
    thread().SetActive(true);
    thread().SetActive(false);
    Queue(Message(1));
    port.reset();
    EXPECT_TRUE(recorder.Messages().empty());
}

// Before a line stops, the replies it has received are analysed: the wait
// ends once the queue is empty and the message in hand handled, or at its
// limit when the handler does not come back.
TEST_F(AnalyseThreadTest, WaitingUntilDrainedHandlesEveryQueuedMessageWithinItsLimit) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto record = recorder.Handler();
    thread().SetOnMessage([&, record](const TTremloCmd& m) {
        if (m.Address == 9)
            released.wait();
        std::this_thread::sleep_for(5ms);
        record(m);
    });
    for (std::uint8_t a = 1; a <= 5; ++a)
        Queue(Message(a));
    thread().SetActive(true);
    EXPECT_TRUE(thread().WaitUntilDrained(10s));
    EXPECT_EQ(Addresses(recorder.Messages()), (std::vector<int>{1, 2, 3, 4, 5}));

    Queue(Message(9));
    EXPECT_FALSE(thread().WaitUntilDrained(50ms));
    release.set_value();
    EXPECT_TRUE(thread().WaitUntilDrained(10s));
    EXPECT_EQ(recorder.Messages().size(), 6u);

    // An inactive thread takes nothing: there is nothing to wait for.
    thread().SetActive(false);
    Queue(Message(10));
    EXPECT_FALSE(thread().WaitUntilDrained(10s));
}
