// The two sides of a request to the running host, and what a running host
// hears of the changes drivers make, on the SQLite platform in memory: the
// test itself plays the running host.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <sstream>
#include <thread>

#include "platform/DriverHost.h"
#include "platform/cli/ImportExport.h"
#include "platform/store/PlatformStore.h"

namespace {

using namespace std::chrono_literals;
using namespace platform;

// Each test gets its own in-memory store holding one object named "S", which the operator commands
// are sent to and which the change lines below print as [1].
class HostRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh database per test keeps request ids starting over, so FindRequest(1) further
        // down can name the first request queued in that test.
        m_store = std::make_shared<TPlatformStore>(TDatabase::OpenMemory());
        m_sensor = m_store->CreateObject(std::nullopt, 6, 0, "S");
    }

    // Both streams are emptied before each call, so a loop that sends several times checks only
    // the latest output. The result is SendOperatorCommand's exit code, and the default 5 s
    // timeout matches how long the host thread in the next test waits.
    int Send(bool arm, std::chrono::milliseconds timeout = 5s) {
        TOperatorCommand command;
        command.arm = arm;
        command.timeout = timeout;
        m_out.str({});
        m_err.str({});
        return SendOperatorCommand(*m_store, m_sensor, command, m_out, m_err);
    }

    std::shared_ptr<TPlatformStore> m_store;
    std::int32_t m_sensor = 0;
    std::ostringstream m_out, m_err;
};

TEST_F(HostRequestsTest, TheHostsAnswerDecidesTheExitCode) {
    // Without a claimed host, Send returns kOperatorNoHost and queues nothing, as the next test
    // shows, so the loop below would find no request to take.
    ASSERT_TRUE(m_store->ClaimRunningHost().ok);
    struct TCase {
        bool arm;
        std::function<void(const TRequestRow&)> answer;
        int exitCode;
        const char* out;
        const char* err;
    };
    const TCase cases[] = {
        {true, [&](const TRequestRow& r) { m_store->CompleteRequest(r.id, -1); }, kOperatorAccepted,
         "accepted\n", ""},
        {false, [&](const TRequestRow& r) { m_store->CompleteRequest(r.id, 0); }, kOperatorRefused,
         "refused\n", ""},
        {true,
         [&](const TRequestRow& r) {
             m_store->FailRequest(r.id, "object 1 is served by no running driver");
         },
         kOperatorRefused, "", "served by no running driver"},
    };
    // The host thread is started before Send because Send blocks until the request is answered or
    // its timeout runs out.
    for (const TCase& c : cases) {
        // The host's side: take the request, check it, answer.
        std::thread host([&] {
            // Polls TakeRequest every 5 ms for up to 5 s and answers the first request it gets,
            // then returns.
            for (const auto end = std::chrono::steady_clock::now() + 5s;
                 std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(5ms)) {
                if (const auto request = m_store->TakeRequest()) {
                    EXPECT_EQ(request->command, c.arm ? "arm" : "disarm");
                    EXPECT_EQ(request->objectId, m_sensor);
                    EXPECT_EQ(request->parameter, 6);
                    // A taken request is already "running", not pending, which is why
                    // WithdrawRequest later refuses it.
                    EXPECT_EQ(request->status, "running");
                    c.answer(*request);
                    return;
                }
            }
        });
        EXPECT_EQ(Send(c.arm), c.exitCode);
        // Joining before the streams are read lets the thread's expectations and its answer finish
        // first. It also keeps the lambda's reference to c valid.
        host.join();
        EXPECT_EQ(m_out.str(), c.out);
        // For the first two cases c.err is "", which find matches at position 0, so only the third
        // case really checks the error text.
        EXPECT_NE(m_err.str().find(c.err), std::string::npos) << m_err.str();
    }
}

TEST_F(HostRequestsTest, ARequestNobodyTakesIsWithdrawnAndNeverServedLater) {
    // Nothing may be left queued here, so the failed request found later with id 1 comes from the
    // second Send.
    EXPECT_EQ(Send(true), kOperatorNoHost);
    EXPECT_FALSE(m_store->TakeRequest()) << "nothing is queued without a host";

    ASSERT_TRUE(m_store->ClaimRunningHost().ok);
    // With a host claimed but nothing taking requests, the 200 ms timeout runs out. The request is
    // then marked failed rather than left pending, so TakeRequest cannot serve it afterwards.
    EXPECT_EQ(Send(true, 200ms), kOperatorRefused);
    EXPECT_NE(m_err.str().find("did not take the request"), std::string::npos) << m_err.str();
    EXPECT_FALSE(m_store->TakeRequest());
    const auto withdrawn = m_store->FindRequest(1);
    ASSERT_TRUE(withdrawn);
    EXPECT_EQ(withdrawn->status, "failed");

    // Taken requests cannot be withdrawn; a new host fails what is pending.
    const std::int64_t taken = m_store->QueueRequest("arm", m_sensor, 6);
    const std::int64_t left = m_store->QueueRequest("arm", m_sensor, 6);
    // TakeRequest returns the oldest pending request, so the first one queued is taken and the
    // second stays pending.
    EXPECT_EQ(m_store->TakeRequest()->id, taken);
    EXPECT_FALSE(m_store->WithdrawRequest(taken, "late"));
    // Only pending requests are failed: the count is 1 ("left"), and "taken" keeps its "running"
    // status.
    EXPECT_EQ(m_store->FailPendingRequests("before this host"), 1);
    EXPECT_EQ(m_store->FindRequest(left)->status, "failed");
    EXPECT_EQ(m_store->FindRequest(taken)->status, "running");
}

// One process serves a database as each machine; other machines' hosts
// serve it beside it.
TEST(RunningHostTest, OneProcessServesADatabaseAsEachMachine) {
    const auto db = TDatabase::OpenMemory();
    // Three stores share one database handle, and each names its own machine.
    TPlatformStore north(db), secondNorth(db), south(db);
    north.SetMachine("north");
    secondNorth.SetMachine("north");
    south.SetMachine("south");
    EXPECT_FALSE(north.RunningHost());
    ASSERT_TRUE(north.ClaimRunningHost().ok);
    // Another store of the same machine sees the claim, with this process's pid.
    const auto host = secondNorth.RunningHost();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->pid, ::getpid());
    EXPECT_EQ(host->machine, "north");

    // A second claim for the same machine fails even from the same process, and the message names
    // the holder's pid and machine.
    const TLockResult second = secondNorth.ClaimRunningHost();
    EXPECT_FALSE(second.ok);
    EXPECT_NE(second.message.find("another korvath-host (process " + std::to_string(::getpid()) +
                                  ") has served this database as machine 'north'"),
              std::string::npos)
        << second.message;
    ASSERT_TRUE(south.ClaimRunningHost().ok);
    EXPECT_EQ(south.RunningHost()->machine, "south"); // its own machine's first

    north.ReleaseRunningHost();
    // With north released, RunningHost falls back to the host another machine still has.
    EXPECT_EQ(secondNorth.RunningHost()->machine, "south");
    south.ReleaseRunningHost();
    EXPECT_FALSE(secondNorth.RunningHost());
    // Once no host is left, the second north store can claim.
    EXPECT_TRUE(secondNorth.ClaimRunningHost().ok);
}

// A request meant for one machine is taken only by that machine's host;
// one for no machine by any.
TEST(RunningHostTest, ARequestForAMachineIsTakenOnlyByItsHost) {
    const auto db = TDatabase::OpenMemory();
    TPlatformStore north(db), south(db);
    north.SetMachine("north");
    south.SetMachine("south");
    const std::int64_t forSouth = north.QueueRequest("diag", 0, 0, std::string("south"));
    const std::int64_t forAny = north.QueueRequest("diag", 0, 0);
    // North takes forAny even though forSouth was queued first, because it skips requests
    // addressed to another machine.
    const auto taken = north.TakeRequest();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->id, forAny);
    EXPECT_FALSE(north.TakeRequest());
    EXPECT_EQ(north.FailPendingRequests("north stopped"), 0); // south's request stays
    EXPECT_EQ(south.TakeRequest()->id, forSouth);
}

TEST_F(HostRequestsTest, TheObserverHearsStatesLinksAndEventsWithTheirTexts) {
    std::vector<TStoreChange> heard;
    // Every change is collected until the observer is cleared, so the RecordState after clearing
    // is not heard, which makes four changes.
    m_store->SetChangeObserver([&](const TStoreChange& change) { heard.push_back(change); });
    m_store->RecordState(m_sensor, 4, 45000.5, std::nullopt);
    m_store->SetLinkState(m_sensor, 2);
    m_store->ResetState(m_sensor, 45000.75);
    TEventRecord event;
    event.objectId = m_sensor;
    event.event = 7;
    event.time = 45000.5;
    event.value = "30,0";
    m_store->PostEvent(event);
    m_store->SetChangeObserver({});
    m_store->RecordState(m_sensor, 3, 45001.0, std::nullopt);

    ASSERT_EQ(heard.size(), 4u);
    std::vector<std::string> lines;
    for (const TStoreChange& change : heard) {
        const std::string line = ChangeLine(*m_store, change);
        // ChangeLine starts with the local time followed by two spaces. Cutting at the first
        // double space keeps the lines comparable from run to run.
        lines.push_back(line.substr(line.find("  ") + 2)); // without the local time
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"[1] \"S\"  state 4 (Alarm)",
                                               "[1] \"S\"  link 2 (Link lost)",
                                               "[1] \"S\"  state 0 (Reset)",
                                               "[1] \"S\"  event 7 (Alarm)  value \"30,0\""}));

    // An object gone since keeps its id; an event keeps the name it was
    // posted with.
    m_store->DeleteObject(m_sensor);
    // After deletion, the state line keeps the id but loses the name ("[1]  state 4"). The event
    // line still carries "S".
    EXPECT_NE(ChangeLine(*m_store, heard[0]).find("  [1]  state 4"), std::string::npos);
    EXPECT_NE(ChangeLine(*m_store, heard[3]).find("  [1] \"S\"  event 7"), std::string::npos);
}

TEST_F(HostRequestsTest, ObjectsAreNamedByIdOrByAUniqueName) {
    const std::int32_t twin1 = m_store->CreateObject(std::nullopt, 6, 0, "twin");
    const std::int32_t twin2 = m_store->CreateObject(std::nullopt, 6, 0, "twin");
    const std::int32_t numbered = m_store->CreateObject(std::nullopt, 6, 0, "99");
    EXPECT_EQ(ResolveObject(*m_store, std::to_string(m_sensor)), m_sensor);
    EXPECT_EQ(ResolveObject(*m_store, "S"), m_sensor);
    // "99" is a number, but it is no object's id, so it resolves by name to the object called
    // "99".
    EXPECT_EQ(ResolveObject(*m_store, "99"), numbered) << "no object 99: the name";
    EXPECT_THROW(ResolveObject(*m_store, "nothing"), TInvalidRequest);
    // An ambiguous name throws TInvalidRequest, and its message lists the matching ids joined by
    // ", ".
    try {
        ResolveObject(*m_store, "twin");
        ADD_FAILURE() << "an ambiguous name was taken";
    } catch (const TInvalidRequest& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(twin1) + ", " + std::to_string(twin2)),
                  std::string::npos)
            << e.what();
    }
}

} // namespace

namespace {

using namespace platform;

TEST(AddPanelTest, APanelJoinsTheDriversPanelsAndNothingOfARefusedOneStays) {
    auto store = std::make_shared<TPlatformStore>(TDatabase::OpenMemory());
    const std::int32_t driver = store->CreateObject(std::nullopt, 261, 0, "Line1");

    // The first panel makes the panels folder, the second joins it.
    EXPECT_EQ(ImportPanel(*store, driver, R"({"number": 3, "name": "P3"})").objects, 5);
    EXPECT_EQ(ImportPanel(*store, driver,
                          R"({"number": 4, "lines": [{"number": 1, "sensors": [{"number": 0}]}]})")
                  .objects,
              5);
    // The driver holds exactly one folder under 6, and the panels are its children in the order
    // they were added, numbered 3 then 4.
    const auto folders = store->LinksOf(driver, 6);
    ASSERT_EQ(folders.size(), 1u);
    std::vector<std::int32_t> numbers;
    for (std::int32_t panel : store->Children(folders[0].childId))
        numbers.push_back(store->GetObject(panel).number);
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{3, 4}));

    // The count is taken before the refused imports. Each refusal must leave it unchanged, so
    // nothing of a failed import stays.
    const std::size_t objects = store->AllObjects().size();
    const struct {
        std::int32_t target;
        const char* json;
        const char* reason;
    } refused[] = {
        {driver, R"({"number": 3})", "already has a panel numbered 3"},
        {driver, R"({"name": "no number"})", "panel.number: missing"},
        {driver,
         R"({"number": 5, "zones": [{"number": 1, "members": [{"line": 1, "sensor": 9}]}]})",
         "has no sensor 9"},
        {driver, R"({"number": 5,)", "invalid JSON"},
        {folders[0].childId, R"({"number": 5})", "is not a driver object"},
    };
    for (const auto& c : refused) {
        // Each failure is labeled with the JSON that caused it.
        SCOPED_TRACE(c.json);
        try {
            ImportPanel(*store, c.target, c.json);
            ADD_FAILURE() << "accepted";
        } catch (const TImportError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(store->AllObjects().size(), objects);
    }
}

TEST(AddPanelTest, APanelAndTheNoticeForTheRunningHostAreStoredTogether) {
    auto store = std::make_shared<TPlatformStore>(TDatabase::OpenMemory());
    const std::int32_t driver = store->CreateObject(std::nullopt, 261, 0, "Line1");
    // ConfigSavesAfter returns only the notices written after this id, so exactly the one from the
    // next import is counted.
    const std::int64_t before = store->LastConfigSaveId();
    ImportPanel(*store, driver, R"({"number": 3})");
    const auto notices = store->ConfigSavesAfter(before);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].context, store->GetObject(driver).contextKey);

    // A notice that cannot be written takes the panel with it.
    store->Database().ExecuteScript(
        "CREATE TRIGGER refuse BEFORE INSERT ON config_saves BEGIN SELECT RAISE(FAIL, 'locked'); "
        "END");
    // With the trigger failing every insert into config_saves, the import throws and the object
    // count stays unchanged, showing that the panel and its notice are written together or not at
    // all.
    const std::size_t objects = store->AllObjects().size();
    EXPECT_ANY_THROW(ImportPanel(*store, driver, R"({"number": 4})"));
    EXPECT_EQ(store->AllObjects().size(), objects);
}

} // namespace
