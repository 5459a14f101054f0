// The soak oracle's judgement on small records: one line, one panel polled
// every half second with clean replies unless a case says otherwise, and the
// events a driver might have journaled. Each case must pass or must fail.
#include <gmock/gmock.h>

#include "tools/soak/SoakOracle.h"

namespace {

using namespace soak;
using testing::HasSubstr;

constexpr int kSensor = 10; // sensor 1.0 of panel 1
constexpr int kOther = 11;  // sensor 1.1, in zone 1 with sensor 1.0 in the zone cases
constexpr int kZone = 20;
constexpr int kPanel = 30;
// Codes are bit sets combined with |: kArmedQuiet has only the armed bit, and kArmedAlarm adds the
// alarm bit to it.
constexpr int kArmedQuiet = kCodeArmed;
constexpr int kArmedAlarm = kCodeArmed | kCodeAlarm;

class Site {
public:
    // Every site starts with the same record: line "L" started once at time 0, and a panel, a zone
    // and two sensors on it.
    Site() {
        m_record.lines["L"].name = "L";
        m_record.lines["L"].starts = {0};
        m_record.objects[kSensor] = {ObjectKind::Sensor, "L", 1, 1, 0};
        m_record.objects[kOther] = {ObjectKind::Sensor, "L", 1, 1, 1};
        m_record.objects[kZone] = {ObjectKind::Zone, "L", 1, 0, 1};
        m_record.objects[kPanel] = {ObjectKind::Panel, "L", 1, 0, 1};
        // Both sensors are armed and quiet from time 0, so every request made by Poll finds a code
        // for each of them.
        Code(0, kArmedQuiet);
        Code(0, kArmedQuiet, 1);
    }

    // Changes must be pushed in time order for each sensor, and before Poll. CodeAt takes the last
    // matching change in push order, and Poll copies the codes into replies when it runs.
    void Code(double t, int code, int sensor = 0) {
        Line().changes.push_back({t, 1, 1, sensor, code});
    }
    // Requests every half second in [from, to); each answered after 20 ms
    // with the codes in force at the request (clean unless told otherwise).
    void Poll(double from, double to, bool clean = true, double answerAfter = 0.02) {
        // The small epsilon keeps a request at exactly `to` out of the loop. Poll(0, 10) makes 20
        // requests, at 0, 0.5, …, 9.5.
        for (double t = from; t < to - 1e-9; t += 0.5) {
            Line().requests.push_back({t, 1});
            Reply r;
            r.requested = t;
            r.sent = t + answerAfter;
            r.panel = 1;
            r.clean = clean;
            for (int s = 0; s < 2; ++s)
                r.codes[std::size_t(s)] = std::uint8_t(CodeAt(t, s));
            Line().replies.push_back(r);
        }
    }
    // Event ids count up from 1 in the order events are pushed, whatever their times.
    void Event(int object, int code, double t) {
        m_record.events.push_back({std::int64_t(m_record.events.size() + 1), object, code, t});
    }
    // Makes sensors 1.0 and 1.1 the members of the zone. Without this call, the zone cases' member
    // rules have nothing to apply to.
    void Zone() { m_record.zones[{"L", 1, 1}] = {{1, 0}, {1, 1}}; }
    SoakRecord& Record() { return m_record; }
    LineTruth& Line() { return m_record.lines["L"]; }

    // Ending the record at 100, well after the last request at 9.5, covers every poll. The record
    // is judged as it stands, so tests add events between calls and judge again.
    std::vector<Discrepancy> Judge() {
        m_record.end = 100;
        return soak::Judge(m_record);
    }

private:
    // Returns the code of the last change at or before t, or 0 if there is none. With changes at
    // 1.1 (alarm) and 4.1 (quiet), the requests at 1.5 through 4.0 see the alarm and the one at
    // 4.5 does not.
    int CodeAt(double t, int sensor) const {
        int code = 0;
        for (const CodeChange& c : m_record.lines.at("L").changes)
            if (c.sensor == sensor && c.time <= t)
                code = c.code;
        return code;
    }
    SoakRecord m_record;
};

// Prints one line per discrepancy as object, expected and journaled, joined by " | ". Several
// checks match a substring that spans these fields.
std::string Text(const std::vector<Discrepancy>& found) {
    std::string text;
    for (const Discrepancy& d : found)
        text += d.object + " | " + d.expected + " | " + d.journaled + "\n";
    return text;
}

// ------------------------------------------------------------------ onsets

struct OnsetCase {
    const char* name;
    double holdFrom, holdTo; // the alarm in the panel
    std::vector<double> alarmEvents;
    // Further line starts, appended after time 0; a start lets an alarm still held be journaled
    // once more.
    std::vector<double> extraStarts;
    const char* fault; // empty: passes
};

class OnsetTest : public testing::TestWithParam<OnsetCase> {};

TEST_P(OnsetTest, Judged) {
    const OnsetCase& c = GetParam();
    Site site;
    // The alarm is held in the panel from holdFrom until holdTo, and Poll takes its snapshots
    // after this.
    site.Code(c.holdFrom, kArmedAlarm);
    site.Code(c.holdTo, kArmedQuiet);
    site.Poll(0, 10);
    for (double s : c.extraStarts)
        site.Line().starts.push_back(s);
    for (double t : c.alarmEvents)
        site.Event(kSensor, kEvAlarm, t);
    const auto found = site.Judge();
    if (*c.fault == 0)
        EXPECT_TRUE(found.empty()) << Text(found);
    else
        EXPECT_THAT(Text(found), HasSubstr(c.fault));
}

// Requests fall on every half second and replies 20 ms later. A hold of 1.1–4.1 is therefore
// carried by the replies to requests 1.5 through 4.0. A hold of 1.4–1.7 is carried only by the
// reply to 1.5, and one of 1.1–1.3 by none. An event at 1.53 comes just after the reply sent at
// 1.52; one at 1.2 comes before any reply carries the alarm. With a start at 3.0, a second event
// at 3.53 is allowed, but a third at 4.53 is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, OnsetTest,
    testing::Values(
        OnsetCase{"HeldThreePassesJournaledOnce", 1.1, 4.1, {1.53}, {}, ""},
        OnsetCase{"HeldThreePassesNotJournaled", 1.1, 4.1, {}, {}, "none (held through"},
        OnsetCase{"JournaledTwice", 1.1, 4.1, {1.53, 2.53}, {}, "at most 1x | 2x"},
        OnsetCase{"BetweenTwoRequestsNeverReported", 1.1, 1.3, {}, {}, ""},
        OnsetCase{"CarriedByOneReplyOnlyMayBeMissed", 1.4, 1.7, {}, {}, ""},
        OnsetCase{"CarriedByOneReplyMayBeJournaled", 1.4, 1.7, {1.53}, {}, ""},
        OnsetCase{"JournaledBeforeAnyReplyCarriedIt", 1.1, 4.1, {1.2}, {}, "no reply"},
        OnsetCase{"AgainOnceAtAStartWhileHeld", 1.1, 6.1, {1.53, 3.53}, {3.0}, ""},
        OnsetCase{"TwiceAfterOneStart", 1.1, 6.1, {1.53, 3.53, 4.53}, {3.0}, "at most 2x | 3x"},
        OnsetCase{"AgainWithoutAStart", 1.1, 6.1, {1.53, 3.53}, {}, "at most 1x | 2x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoakOracle, AnAlarmAndASecondAlarmRisingTogetherAreOneAlarm) {
    Site site;
    // Both alarm bits rise in the same change, so the single alarm event at 1.53 passes. An extra
    // kEvAlarm2 event is then reported.
    site.Code(1.1, kCodeArmed | kCodeAlarm | kCodeAlarm2);
    site.Code(4.1, kArmedQuiet);
    site.Poll(0, 10);
    site.Event(kSensor, kEvAlarm, 1.53);
    EXPECT_TRUE(site.Judge().empty()) << Text(site.Judge());
    site.Event(kSensor, kEvAlarm2, 2.03);
    EXPECT_THAT(Text(site.Judge()), HasSubstr("no onset reported it"));
}

TEST(SoakOracle, OnsetsOutOfOrderAreFound) {
    Site site;
    site.Code(1.1, kArmedAlarm);
    site.Code(2.6, kArmedQuiet);
    site.Code(4.1, kCodeArmed | kCodeFault);
    site.Poll(0, 10);
    // The fault event at 4.53 is pushed first, so it gets id 1 and the earlier alarm gets id 2.
    site.Event(kSensor, kEvFault, 4.53);
    site.Event(kSensor, kEvAlarm, 1.53);
    EXPECT_THAT(Text(site.Judge()), HasSubstr("onsets in the order reported"));
}

TEST(SoakOracle, ARestoreWhileThePanelReportsTheAlarmIsFound) {
    Site site;
    // The alarm is never cleared, so every reply from the request at 1.5 onward still carries it
    // when the restore at 3.53 is journaled.
    site.Code(1.1, kArmedAlarm);
    site.Poll(0, 10);
    site.Event(kSensor, kEvAlarm, 1.53);
    site.Event(kSensor, kEvRestored, 3.53);
    EXPECT_THAT(Text(site.Judge()),
                HasSubstr("nothing: no reply reported it | event 5 (last reply code 0xa)"));
}

TEST(SoakOracle, ADisarmedAlarmIsNoOnset) {
    Site site;
    // The alarm bit comes without the armed bit. With no event the record is clean, and an alarm
    // event then counts as unreported by any reply.
    site.Code(1.1, kCodeAlarm);
    site.Code(4.1, 0);
    site.Poll(0, 10);
    EXPECT_TRUE(site.Judge().empty());
    site.Event(kSensor, kEvAlarm, 1.53);
    EXPECT_THAT(Text(site.Judge()), HasSubstr("no reply reported it"));
}

// Replies the master could not take, or took too late to be sure of, leave
// the onset unrequired; a host that was down for the pass too.
TEST(SoakOracle, PassesThatWereNotServedRequireNothing) {
    {
        Site site;
        site.Code(1.1, kArmedAlarm);
        site.Code(4.1, kArmedQuiet);
        site.Poll(0, 10, false);
        EXPECT_TRUE(site.Judge().empty()) << "spoilt replies";
    }
    {
        Site site;
        site.Code(1.1, kArmedAlarm);
        site.Code(4.1, kArmedQuiet);
        // An answer 0.19 s after its request counts as at the time-out, and the record still
        // passes without an alarm event.
        site.Poll(0, 10, true, 0.19);
        EXPECT_TRUE(site.Judge().empty()) << "replies at the time-out";
    }
    {
        Site site;
        site.Code(1.1, kArmedAlarm);
        site.Code(4.1, kArmedQuiet);
        site.Poll(0, 10);
        // The host is down from 1.0 to 4.2, covering the whole hold from 1.1 to 4.1. When it is
        // back at 3.2 instead, the replies to 3.5 and 4.0 still carry the alarm, so an onset is
        // owed.
        site.Record().hostDowns.push_back({1.0, 4.2});
        EXPECT_TRUE(site.Judge().empty()) << "host down";
        site.Record().hostDowns = {{1.0, 3.2}};
        EXPECT_THAT(Text(site.Judge()), HasSubstr("none (held through")) << "host back in time";
    }
}

// A reply past the time-out is thrown away: it reported nothing.
TEST(SoakOracle, ALateReplyReportsNothing) {
    Site site;
    site.Code(1.1, kArmedAlarm);
    site.Code(4.1, kArmedQuiet);
    // At 0.25 s each reply is past the time-out, so the event at 1.76, after the reply sent at
    // 1.75, has no reply behind it.
    site.Poll(0, 10, true, 0.25);
    site.Event(kSensor, kEvAlarm, 1.76);
    EXPECT_THAT(Text(site.Judge()), HasSubstr("no reply reported it"));
}

// The alarm ends and comes back between two requests: the driver saw one.
TEST(SoakOracle, AGapNoReplySawIsNoNewOnset) {
    Site site;
    site.Code(1.1, kArmedAlarm);
    // The quiet spell from 2.1 to 2.3 lies between the requests at 2.0 and 2.5, and both of those
    // still see the alarm.
    site.Code(2.1, kArmedQuiet);
    site.Code(2.3, kArmedAlarm);
    site.Code(5.1, kArmedQuiet);
    site.Poll(0, 10);
    site.Event(kSensor, kEvAlarm, 1.53);
    EXPECT_TRUE(site.Judge().empty()) << Text(site.Judge());
}

TEST(SoakOracle, AZoneReportsItsMembersAlarmsWithThem) {
    Site site;
    site.Zone();
    site.Code(1.1, kArmedAlarm);
    site.Code(4.1, kArmedQuiet);
    site.Poll(0, 10);
    // With a zone set up, the member's alarm alone is reported because the zone has no event. A
    // zone event at the same time clears it, and a second zone alarm at 2.53 has no member event
    // to go with it.
    site.Event(kSensor, kEvAlarm, 1.53);
    EXPECT_THAT(Text(site.Judge()), HasSubstr("zone 1 | event 7 with its member's | none"));
    site.Event(kZone, kEvAlarm, 1.53);
    EXPECT_TRUE(site.Judge().empty()) << Text(site.Judge());
    site.Event(kZone, kEvAlarm, 2.53);
    EXPECT_THAT(Text(site.Judge()), HasSubstr("no event without a member's"));
}

// A link blip must not restore a zone whose member is still in alarm; at a
// start the zone's armed state comes first.
TEST(SoakOracle, AZoneRestoredWhileAMemberIsInAlarmIsFound) {
    Site site;
    site.Zone();
    site.Code(1.1, kArmedAlarm);
    site.Poll(0, 10);
    site.Event(kSensor, kEvAlarm, 1.53);
    site.Event(kZone, kEvAlarm, 1.53);
    // The start at 4.2 makes the zone restore at 4.53 acceptable. The one at 6.03, with no start
    // before it, is found.
    site.Line().starts.push_back(4.2);
    site.Event(kZone, kEvRestored, 4.53);
    EXPECT_TRUE(site.Judge().empty()) << Text(site.Judge());
    site.Event(kZone, kEvRestored, 6.03);
    EXPECT_THAT(Text(site.Judge()),
                HasSubstr("zone 1 [20] | nothing: a member is in alarm | event 5 (sensor 1.0 code "
                          "0xa)"));
    // The reply before never reached the analysis (the port dropped with it
    // on its way): a quiet member announces its armed state, and so does the
    // zone. Only the restore at 6.03 stays a finding.
    site.Event(kOther, kEvRestored, 7.03);
    site.Event(kZone, kEvRestored, 7.03);
    EXPECT_EQ(site.Judge().size(), 1u) << Text(site.Judge());
}

// ------------------------------------------------------- operator commands

struct CommandCase {
    const char* name;
    CommandOutcome outcome;
    std::vector<bool> maps; // armed bit of sensor 1.0 in each map after the command
    int acks;
    const char* fault;
};

class CommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandTest, Judged) {
    const CommandCase& c = GetParam();
    Site site;
    // Sensor 1.0 is disarmed from time 0. This change is pushed after the constructor's armed one,
    // so CodeAt takes it.
    site.Code(0, 0);
    site.Poll(0, 10);
    site.Record().commands.push_back({2.0, 2.2, kSensor, true, c.outcome});
    double t = 2.5;
    // One arming map per entry, at 2.5, 3.0 and so on. Each map sets only the armed flag at index
    // 0.
    for (bool armed : c.maps) {
        ArmingMap m;
        m.time = t;
        m.panel = 1;
        m.armed[0] = armed;
        site.Line().maps.push_back(m);
        t += 0.5;
    }
    // Acknowledgements are journaled at 2.1, 2.11 and so on, between the command's two times, 2.0
    // and 2.2.
    for (int i = 0; i < c.acks; ++i)
        site.Event(kSensor, kEvArmAccepted, 2.1 + 0.01 * i);
    const auto found = site.Judge();
    if (*c.fault == 0)
        EXPECT_TRUE(found.empty()) << Text(found);
    else
        EXPECT_THAT(Text(found), HasSubstr(c.fault));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandTest,
    testing::Values(
        CommandCase{"AcceptedOnceEach", CommandOutcome::Accepted, {true}, 1, ""},
        CommandCase{"AcceptedNeverSent", CommandOutcome::Accepted, {}, 1, "| 0 maps"},
        CommandCase{"AcceptedSentTwice", CommandOutcome::Accepted, {true, true}, 1, "| 2 maps"},
        CommandCase{"AcceptedMapWithoutIt", CommandOutcome::Accepted, {false}, 1, "not carrying"},
        CommandCase{"AcceptedNotAcknowledged", CommandOutcome::Accepted, {true}, 0, "once | 0x"},
        CommandCase{"AcceptedAcknowledgedTwice", CommandOutcome::Accepted, {true}, 2, "once | 2x"},
        CommandCase{"RefusedNothing", CommandOutcome::Refused, {}, 0, ""},
        CommandCase{"RefusedButSent", CommandOutcome::Refused, {true}, 0, "no map, no event"},
        CommandCase{"UnansweredDone", CommandOutcome::Unanswered, {true}, 1, ""},
        CommandCase{"UnansweredNotDone", CommandOutcome::Unanswered, {}, 0, ""},
        CommandCase{
            "UnansweredTwice", CommandOutcome::Unanswered, {true, true}, 1, "at most once"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ final states, rest

TEST(SoakOracle, FinalStatesMustEqualWhatThePanelReports) {
    Site site;
    site.Zone();
    site.Code(1.1, kArmedAlarm);
    site.Code(1.1, kCodeFault, 1); // disarmed: the zone is partly armed, its alarm counts
    site.Poll(0, 10);
    site.Event(kSensor, kEvAlarm, 1.53);
    site.Event(kZone, kEvAlarm, 1.53);
    // Each final state is a pair of state and link. The first pass matches the panel exactly; the
    // changes below make one line per object that differs.
    site.Record().finalObjects = {kSensor, kOther, kZone, kPanel};
    site.Record().finalStates = {{kSensor, {kStateAlarm, 0}},
                                 {kOther, {kStateDisarmed, 0}},
                                 {kZone, {kStateAlarm, 0}},
                                 {kPanel, {kStateArmed, 0}}};
    EXPECT_TRUE(site.Judge().empty()) << Text(site.Judge());

    site.Record().finalStates[kSensor] = {kStateArmed, 0};
    site.Record().finalStates[kOther] = {kStateDisarmed, 2};
    site.Record().finalStates[kZone] = {kStatePartlyArmed, 0};
    // With the panel's entry erased, its journaled column reads "no state".
    site.Record().finalStates.erase(kPanel);
    const std::string text = Text(site.Judge());
    EXPECT_THAT(text, HasSubstr("sensor 1.0 [10] | state 4, link 0 | state 34, link 0"));
    EXPECT_THAT(text, HasSubstr("sensor 1.1 [11] | state 3, link 0 | state 3, link 2"));
    EXPECT_THAT(text, HasSubstr("zone 1 [20] | state 4, link 0 | state 48, link 0"));
    EXPECT_THAT(text, HasSubstr("panel 1 [30] | state 34, link 0 | no state"));
}

TEST(SoakOracle, RowsLeftInTheBacklogAreFound) {
    Site site;
    // A backlog alone, with no polls, is enough for a finding.
    site.Record().backlogWaiting = 3;
    EXPECT_THAT(Text(site.Judge()), HasSubstr("3 rows waiting"));
}

} // namespace
