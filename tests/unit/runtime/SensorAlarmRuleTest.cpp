// The rule by which an armed sensor's alarm bits rise, over sequences of
// replies.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/SensorAlarmRule.h"

using namespace sensor_alarm;

// Each reply is judged only against the one before it, and each sequence starts after the quiet
// reply Q. Tracing "the main alarm returns": A after Q gives 7, B after A gives 6 because only A2
// rose, A2 after B gives 0 because nothing rose, and B after A2 gives 7 because A rose again. So 7
// follows a rise of A, with or without A2, and 6 follows a rise of A2 alone.
TEST(SensorAlarmRule, EventsOfReplySequences) {
    constexpr std::uint32_t Q = 0, A = kReportedAlarm, A2 = kReportedAlarm2, B = A | A2;
    struct Case {
        const char* what;
        std::vector<std::uint32_t> replies; // after a quiet one
        std::vector<std::int32_t> events;   // one per reply
    };
    const Case cases[] = {
        {"both from quiet: one alarm", {B, B, B}, {7, 0, 0}},
        {"escalation after the second alarm fell", {B, A, B, Q}, {7, 0, 6, 0}},
        {"the main alarm returns", {A, B, A2, B}, {7, 6, 0, 7}},
        {"each alone, in turn", {A, Q, A2, Q, A}, {7, 0, 6, 0, 7}},
        {"one bit swaps for the other", {A, A2, A}, {7, 6, 7}},
        {"held alone", {A2, A2}, {6, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::int32_t> events;
        std::uint32_t before = Q;
        for (std::uint32_t now : c.replies) {
            events.push_back(RisingEvent(before, now));
            before = now;
        }
        EXPECT_EQ(events, c.events);
    }
}
