// Shown states and the event journal, as the analysis thread uses them.
#include <nlohmann/json.hpp>

#include <thread>

#include "PlatformFixture.h"
#include "platform/DateTime.h"

namespace {

// Reports a failed lookup with EXPECT rather than ASSERT because gtest's ASSERT macros can only be
// used in functions returning void; if the call fails, the test is marked failed and the returned
// pointer stays empty.
ComPtr<IKEventJournal> Journal(platform::TKCore& core) {
    ComPtr<IKEventJournal> journal;
    EXPECT_EQ(core.GetEventJournal(journal.GetAddressOf()), S_OK);
    return journal;
}

} // namespace

// Drives the whole path. A state is set with a bag, the returned context is attached to an event,
// and the event is posted. The journal row and the state_changes row it points at are then both
// read back.
TEST_F(PlatformTest, APostedEventIsOneJournalRowWithItsValueTextTimeAndState) {
    auto zone = NewRoot(13, "Зона 007.2");
    auto state = zone.As<IKSubDeviceExtendedState>();
    ComPtr<IUnknown> bagUnknown;
    ASSERT_EQ(state->GetStateProperties(bagUnknown.GetAddressOf()), S_OK);
    // The bag comes from the state object itself. A bag that was not made by the platform is
    // refused with E_INVALIDARG, as the foreign-bag test below shows.
    auto bag = bagUnknown.As<IKPropertyBag>();
    ASSERT_EQ(bag->WriteFloat(BString("distance").get(), 0.25), S_OK);
    ComPtr<IUnknown> context;
    // The context returned here is what links the state change to later events. Attaching it on
    // the event is what gives the journal row its state and stateChangeId; without it both stay
    // empty, as the next test shows.
    ASSERT_EQ(state->SetStateWithContext(4, 45363.5, bag.Get(), context.GetAddressOf()), S_OK);
    ASSERT_TRUE(context);

    auto journal = Journal(*m_core.Get());
    ComPtr<IKEvent> event;
    ASSERT_EQ(journal->CreateEvent(Id(zone), 7, event.GetAddressOf()), S_OK);
    ASSERT_EQ(event->SetTime(45363.5), S_OK);
    // The value text is stored exactly as given, with its space and comma, and no numeric parsing
    // is applied, as the check of record.value shows.
    ASSERT_EQ(event->SetValueText(BString("1 234,5").get()), S_OK);
    ASSERT_EQ(event->AttachContext(context.Get()), S_OK);
    ASSERT_EQ(journal->PostEvent(event.Get()), S_OK);

    // With 0 every row is returned. Passing the first row's id, as the next test does, returns
    // only the row posted after it.
    const auto rows = m_store->Events(0);
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ(row.record.objectId, Id(zone));
    // The event carries only the object id, yet the row reports the object's name, including a
    // non-ASCII one.
    EXPECT_EQ(row.objectName, "Зона 007.2");
    EXPECT_EQ(row.record.event, 7);
    EXPECT_DOUBLE_EQ(row.record.time, 45363.5);
    EXPECT_EQ(row.record.value, "1 234,5");
    EXPECT_EQ(row.record.state, 4);

    // The state change carries the bag's values.
    auto change = m_store->Database().Prepare("SELECT state, time, context FROM state_changes "
                                              "WHERE id = ?");
    // stateChangeId is optional. Dereferencing it relies on the attached context having tied this
    // event to a state change.
    change.Bind(1, *row.record.stateChangeId);
    ASSERT_TRUE(change.Step());
    EXPECT_EQ(change.Int32(0), 4);
    EXPECT_DOUBLE_EQ(change.Real(1), 45363.5);
    // The context column holds the bag as JSON text. Comparing parsed values keeps the check
    // independent of key order and number formatting.
    EXPECT_EQ(nlohmann::json::parse(change.Text(2)), nlohmann::json({{"distance", 0.25}}));
}

// An event with no SetTime is stamped with the current time and has no value and no state. Posting
// the same event object twice writes two rows, so posting does not use the event up.
TEST_F(PlatformTest, AnEventWithoutTimeOrValueGetsNowAndNoValue) {
    auto sensor = NewRoot(6);
    auto journal = Journal(*m_core.Get());
    // Times are in days, so 1.0 / 86400 is one second of slack on each side of the window around
    // the posting.
    const double before = platform::NowDateTime();
    ComPtr<IKEvent> event;
    ASSERT_EQ(journal->CreateEvent(Id(sensor), 16, event.GetAddressOf()), S_OK);
    ASSERT_EQ(journal->PostEvent(event.Get()), S_OK);
    ASSERT_EQ(journal->PostEvent(event.Get()), S_OK); // posted twice: two rows
    const auto rows = m_store->Events(0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].record.value);
    EXPECT_FALSE(rows[0].record.state);
    EXPECT_GE(rows[0].record.time, before - 1.0 / 86400);
    EXPECT_LE(rows[0].record.time, platform::NowDateTime() + 1.0 / 86400);
    // Listing from the first row's id returns exactly one row, the second posting.
    EXPECT_EQ(m_store->Events(rows[0].id).size(), 1u);
}

TEST_F(PlatformTest, TheJournalKeepsEventsOfDeletedObjects) {
    auto folder = NewRoot(43);
    auto sensor = CreateChild(folder, 6, 1);
    ASSERT_EQ(sensor->SetName(BString("S1").get()), S_OK);
    auto journal = Journal(*m_core.Get());
    ComPtr<IKEvent> event;
    ASSERT_EQ(journal->CreateEvent(Id(sensor), 7, event.GetAddressOf()), S_OK);
    ASSERT_EQ(journal->PostEvent(event.Get()), S_OK);
    // The delete happens after posting, yet the journal still reports the name "S1" the object
    // had.
    ASSERT_EQ(folder->DeleteChild(sensor.Get()), S_OK);
    const auto rows = m_store->Events(0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectName, "S1");
}

// States() holds one row per object. SetLinkState alone creates it with an empty state, a later
// SetState clears linkState to 0, and ResetState sets the state to 0.
TEST_F(PlatformTest, StatesAreRecordedResetAndMarkTheLinkRestored) {
    auto sensor = NewRoot(6, "S");
    auto state = sensor.As<IKSubDeviceExtendedState>();
    ASSERT_TRUE(state);
    ASSERT_EQ(sensor->SetLinkState(2), S_OK);
    auto rows = m_store->States();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].state);
    EXPECT_EQ(rows[0].linkState, 2);

    ComPtr<IUnknown> context;
    ASSERT_EQ(state->SetState(34, 45000.25, context.GetAddressOf()), S_OK);
    // The returned context is a platform::IKHostStateContext, the kind of object AttachContext
    // accepts.
    EXPECT_TRUE(context.As<platform::IKHostStateContext>());
    rows = m_store->States();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, 34);
    EXPECT_EQ(rows[0].time, 45000.25);
    EXPECT_EQ(rows[0].linkState, 0);

    // A null bag and a null context out-pointer are both allowed; the change is still recorded.
    ASSERT_EQ(state->SetStateWithContext(3, 45000.5, nullptr, nullptr), S_OK);
    ASSERT_EQ(state->ResetState(), S_OK);
    EXPECT_EQ(m_store->States()[0].state, 0);
    // Three changes are counted: SetState, SetStateWithContext and ResetState. The earlier
    // SetLinkState adds no state_changes row.
    EXPECT_EQ(CountRows("SELECT count(*) FROM state_changes WHERE object_id = ?", Id(sensor)), 3);
}

TEST_F(PlatformTest, ForeignEventsContextsAndBagsAreRefused) {
    auto zone = NewRoot(13);
    auto journal = Journal(*m_core.Get());
    ComPtr<IKEvent> event;
    ASSERT_EQ(journal->CreateEvent(Id(zone), 7, event.GetAddressOf()), S_OK);
    // An object that is not a state context, a bag that is not the platform's.
    EXPECT_EQ(event->AttachContext(zone.Get()), E_INVALIDARG);
    // Every write of this bag succeeds. The refusal of SetStateWithContext below therefore rests
    // only on the bag not being the platform's own.
    struct TForeignBag final : ComObject<IKPropertyBag> {
        HRESULT ReadBool(BSTR, std::int16_t, std::int16_t*) override { return E_NOTIMPL; }
        HRESULT ReadFloat(BSTR, double, double*) override { return E_NOTIMPL; }
        HRESULT WriteFloat(BSTR, double) override { return S_OK; }
        HRESULT ReadInt(BSTR, std::int32_t, std::int32_t*) override { return E_NOTIMPL; }
        HRESULT WriteInt(BSTR, std::int32_t) override { return S_OK; }
    };
    auto foreign = MakeComObject<TForeignBag, IKPropertyBag>();
    EXPECT_EQ(
        zone.As<IKSubDeviceExtendedState>()->SetStateWithContext(4, 1.0, foreign.Get(), nullptr),
        E_INVALIDARG);
    // A null event gives E_POINTER, distinct from the E_INVALIDARG used for objects of the wrong
    // kind.
    EXPECT_EQ(journal->PostEvent(nullptr), E_POINTER);
    // None of the refused calls left a state row or a journal row behind.
    EXPECT_TRUE(m_store->States().empty());
    EXPECT_TRUE(m_store->Events(0).empty());
}

TEST_F(PlatformTest, ThreadsShowStatesAndPostEventsAtOnce) {
    // The analysis threads of several lines and the platform's thread share
    // the one connection.
    auto folder = NewRoot(43);
    std::vector<std::int32_t> sensors;
    for (int i = 0; i < 4; ++i)
        sensors.push_back(Id(CreateChild(folder, 6, i)));
    constexpr int kRounds = 50;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (std::int32_t id : sensors) {
        threads.emplace_back([&, id] {
            // Each thread joins the multithreaded apartment and leaves it through the
            // CoUninitialize at the end of the lambda.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            // Each thread has its own TKCore but the same m_store, so only the store and its
            // connection are shared.
            auto core = MakeComObject<platform::TKCore>(m_store);
            ComPtr<IKObjectDirectory> directory;
            ComPtr<IKEventJournal> journal;
            ComPtr<IKSubDevice> object;
            if (FAILED(core->GetObjectDirectory(directory.GetAddressOf())) ||
                FAILED(core->GetEventJournal(journal.GetAddressOf())) ||
                FAILED(directory->FindObject(id, object.GetAddressOf())) || !object)
                ++failures;
            // If the lookup failed, state is empty and the loop condition skips every round,
            // leaving only the one failure counted above.
            auto state = object.As<IKSubDeviceExtendedState>();
            for (int round = 0; round < kRounds && state; ++round) {
                ComPtr<IUnknown> context;
                ComPtr<IKEvent> event;
                // Even rounds set state 34 and odd rounds set 4, with time 45000 + round, so
                // consecutive changes differ.
                if (FAILED(state->SetState(round % 2 ? 4 : 34, 45000.0 + round,
                                           context.GetAddressOf())) ||
                    FAILED(journal->CreateEvent(id, 7, event.GetAddressOf())) ||
                    FAILED(event->AttachContext(context.Get())) ||
                    FAILED(journal->PostEvent(event.Get())))
                    ++failures;
            }
            CoUninitialize();
        });
    }
    for (auto& thread : threads)
        thread.join();
    // TakeErrorText adds the last recorded error text to the failure message.
    EXPECT_EQ(failures, 0) << com::TakeErrorText();
    // 4 sensors times 50 rounds gives 200 journal rows.
    EXPECT_EQ(m_store->Events(0).size(), sensors.size() * kRounds);
    for (std::int32_t id : sensors) {
        EXPECT_EQ(CountRows("SELECT count(*) FROM state_changes WHERE object_id = ?", id), kRounds);
        // Each event must point at a state change of its own object with the same state. A context
        // attached to another thread's change would break this count.
        EXPECT_EQ(CountRows("SELECT count(*) FROM events e JOIN state_changes s "
                            "ON s.id = e.state_change_id WHERE e.object_id = ?1 "
                            "AND s.object_id = ?1 AND s.state = e.state",
                            id),
                  kRounds);
    }
}

// What monitoring reads of the journal: rows counted once committed (a
// caller's transaction rolled back counts none), every row's write time, and
// an alarm's time from the driver's stamp.
TEST_F(PlatformTest, JournalFiguresCountCommittedRowsAndAlarmLatency) {
    // The rows are written straight through the store, with no COM objects involved.
    const std::int32_t sensor = m_store->CreateObject(std::nullopt, 6, 0, "S");
    const double twoSecondsAgo = platform::NowDateTime() - 2.0 / 86400.0;
    m_store->RecordState(sensor, 4, twoSecondsAgo, std::nullopt);
    m_store->PostEvent({sensor, 7, twoSecondsAgo, std::nullopt, 4, std::nullopt});
    // A link-state change adds no journal row, so the figures below count only the posted events.
    m_store->SetLinkState(sensor, 2); // no row
    {
        platform::TTransaction transaction(m_store->Database());
        m_store->PostEvent({sensor, 16, platform::NowDateTime(), std::nullopt, 3, std::nullopt});
        // Inside the open transaction the new row is not yet counted: only the two earlier rows.
        EXPECT_EQ(m_store->JournalFigures().rows, 2u); // not yet committed
        transaction.Commit();
    }
    {
        platform::TTransaction transaction(m_store->Database());
        m_store->PostEvent({sensor, 6, platform::NowDateTime(), std::nullopt, 49, std::nullopt});
    } // rolled back

    const platform::TJournalFigures figures = m_store->JournalFigures();
    EXPECT_EQ(figures.rows, 3u);
    // One write-latency sample is taken per committed row.
    EXPECT_EQ(figures.writeLatency.Count(), 3u);
    ASSERT_EQ(figures.alarmLatency.Count(), 1u);
    // The single alarm sample is at least 1.9 seconds, so it comes from the row stamped two
    // seconds back, measured against its write time; 60 is only a loose upper bound.
    EXPECT_GE(figures.alarmLatency.Sum(), 1.9);
    EXPECT_LT(figures.alarmLatency.Sum(), 60.0);
}
