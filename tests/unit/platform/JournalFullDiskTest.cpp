// The journal while the database's disk is full: shown states, link states
// and events wait in memory in order, the platform's calls still succeed,
// and everything is written once there is space again.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "FullDiskVfs.h"
#include "PlatformFixture.h"
#include "host/PlatformBatch.h"

namespace {

using fulldisk::TFullDisk;

} // namespace

class JournalFullDiskTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        fulldisk::Install();
        const std::string path = ScratchPath("journal.db");
        m_store = std::make_shared<platform::TPlatformStore>(
            platform::TDatabase::Open(path, platform::TDatabase::OpenMode::CreateOrUpgrade));
        m_core = MakeComObject<platform::TKCore>(m_store);
        m_directory = nullptr;
        ASSERT_EQ(m_core->GetObjectDirectory(m_directory.GetAddressOf()), S_OK);
        m_reader = std::make_unique<platform::TPlatformStore>(
            platform::TDatabase::Open(path, platform::TDatabase::OpenMode::Existing));
        m_sensor = NewRoot(6, "S1");
        m_zone = NewRoot(13, "Z1");
    }
    void TearDown() override {
        fulldisk::SetFull(false);
        m_reader.reset();
        PlatformTest::TearDown();
    }

    // What the analysis of an alarm does: show a state, post an event that
    // refers to it.
    void Alarm(const ComPtr<IKSubDevice>& object, std::int32_t state, std::int32_t event) {
        auto extended = object.As<IKSubDeviceExtendedState>();
        ComPtr<IUnknown> context;
        ASSERT_EQ(extended->SetState(state, 45363.5, context.GetAddressOf()), S_OK)
            << com::TakeErrorText();
        ComPtr<IKEventJournal> journal;
        ASSERT_EQ(m_core->GetEventJournal(journal.GetAddressOf()), S_OK);
        ComPtr<IKEvent> entry;
        ASSERT_EQ(journal->CreateEvent(Id(object), event, entry.GetAddressOf()), S_OK);
        ASSERT_EQ(entry->AttachContext(context.Get()), S_OK);
        ASSERT_EQ(journal->PostEvent(entry.Get()), S_OK) << com::TakeErrorText();
    }

    // (object, event, state of its change) of the journal, as another
    // process reads it; the change must be the object's.
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> Journal() {
        std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> rows;
        for (const auto& row : m_reader->Events(0)) {
            std::int32_t changeState = -1;
            if (row.record.stateChangeId) {
                auto s = m_reader->Database().Prepare(
                    "SELECT state FROM state_changes WHERE id = ? AND object_id = ?");
                s.Bind(1, *row.record.stateChangeId).Bind(2, row.record.objectId);
                if (s.Step())
                    changeState = s.Int32(0);
            }
            rows.emplace_back(row.record.objectId, row.record.event, changeState);
        }
        return rows;
    }
    std::optional<std::int32_t> Shown(const ComPtr<IKSubDevice>& object) {
        return m_reader->GetObject(Id(object)).state;
    }

    std::unique_ptr<platform::TPlatformStore> m_reader;
    ComPtr<IKSubDevice> m_sensor, m_zone;
};

TEST_F(JournalFullDiskTest, WritesWaitInOrderAndAreWrittenWhenThereIsSpace) {
    Alarm(m_sensor, 34, 5);
    std::vector<std::int32_t> heard;
    m_store->SetChangeObserver([&](const platform::TStoreChange& c) {
        if (c.kind == platform::TStoreChange::Kind::Event)
            heard.push_back(c.code);
    });
    {
        TFullDisk full;
        Alarm(m_sensor, 4, 7);
        Alarm(m_zone, 4, 7);
        ASSERT_EQ(m_sensor->SetLinkState(2), S_OK);
        const auto health = m_store->JournalHealth();
        EXPECT_TRUE(health.failing);
        EXPECT_EQ(health.waiting, 5u);
        EXPECT_NE(health.reason.find("full"), std::string::npos) << health.reason;
        // Nothing reached the file, yet the host heard every event.
        EXPECT_EQ(Journal().size(), 1u);
        EXPECT_EQ(heard, (std::vector<std::int32_t>{7, 7}));
        EXPECT_FALSE(m_store->FlushJournal());
    }
    // The next write brings the waiting ones out first.
    ASSERT_TRUE(m_store->FlushJournal());
    Alarm(m_zone, 34, 5);
    EXPECT_EQ(
        Journal(),
        (std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>>{
            {Id(m_sensor), 5, 34}, {Id(m_sensor), 7, 4}, {Id(m_zone), 7, 4}, {Id(m_zone), 5, 34}}));
    EXPECT_EQ(Shown(m_sensor), 4); // still in alarm, not "normal"
    EXPECT_EQ(m_reader->GetObject(Id(m_sensor)).linkState, 2);
    const auto health = m_store->JournalHealth();
    EXPECT_FALSE(health.failing);
    EXPECT_EQ(health.waiting, 0u);
    EXPECT_EQ(health.written, 5u);
}

TEST_F(JournalFullDiskTest, ABatchThatCannotBeWrittenKeepsItsStatesAndEvents) {
    {
        TPlatformBatch batch(m_core->GetUnknown(), TPlatformBatch::Mode::Write);
        Alarm(m_sensor, 4, 7);
        Alarm(m_zone, 4, 7);
        TFullDisk full;
        EXPECT_TRUE(FAILED(batch.Finish()));
        EXPECT_EQ(m_store->JournalHealth().waiting, 4u);
    }
    EXPECT_TRUE(Journal().empty());
    ASSERT_TRUE(m_store->FlushJournal());
    EXPECT_EQ(Journal(), (std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>>{
                             {Id(m_sensor), 7, 4}, {Id(m_zone), 7, 4}}));
    EXPECT_EQ(Shown(m_zone), 4);
}

// More rows than one statement takes, some sent before the disk is full
// (a read inside the batch sends what is held), the rest held at the end:
// after the failed batch every row waits, and is written once, in order.
TEST_F(JournalFullDiskTest, ABatchOfManyRowsFailingHalfwayKeepsEachRowOnce) {
    std::vector<ComPtr<IKSubDevice>> sensors;
    for (int i = 0; i < 300; ++i)
        sensors.push_back(NewRoot(6, "S" + std::to_string(i)));
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> expected;
    {
        TPlatformBatch batch(m_core->GetUnknown(), TPlatformBatch::Mode::Write);
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            if (i == 150) {
                EXPECT_EQ(m_store->Events(0).size(), 150u);
            }
            Alarm(sensors[i], 4, 7);
            expected.emplace_back(Id(sensors[i]), 7, 4);
        }
        TFullDisk full;
        EXPECT_TRUE(FAILED(batch.Finish()));
        EXPECT_EQ(m_store->JournalHealth().waiting, 600u);
    }
    EXPECT_TRUE(Journal().empty());
    ASSERT_TRUE(m_store->FlushJournal());
    EXPECT_EQ(Journal(), expected);
    EXPECT_EQ(Shown(sensors.back()), 4);
    EXPECT_EQ(m_store->JournalHealth().written, 600u);
}

TEST_F(JournalFullDiskTest, PastTheLimitWritesAreCountedAsLost) {
    m_store->SetJournalLimit(3);
    {
        TFullDisk full;
        Alarm(m_sensor, 4, 7);
        Alarm(m_zone, 4, 7);
        const auto health = m_store->JournalHealth();
        EXPECT_EQ(health.waiting, 3u);
        EXPECT_EQ(health.dropped, 1u);
    }
    ASSERT_TRUE(m_store->FlushJournal());
    // The zone's event was the one too many.
    EXPECT_EQ(Journal(), (std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>>{
                             {Id(m_sensor), 7, 4}}));
    EXPECT_EQ(Shown(m_zone), 4);
    EXPECT_EQ(m_store->JournalHealth().dropped, 1u);
}

TEST_F(JournalFullDiskTest, BatchesWhileAnotherConnectionHoldsTheWriteLockKeepTheirRows) {
    {
        // Another process's long transaction (an import) holds the write
        // lock past the busy time-out, and fails in the end.
        platform::TTransaction held(m_reader->Database());
        m_reader->Database().Prepare("DELETE FROM config_saves").Run();
        for (const auto& object : {m_sensor, m_zone}) {
            TPlatformBatch batch(m_core->GetUnknown(), TPlatformBatch::Mode::Write);
            Alarm(object, 4, 7);
        }
        const auto health = m_store->JournalHealth();
        EXPECT_TRUE(health.failing);
        EXPECT_EQ(health.waiting, 4u);
        EXPECT_NE(health.reason.find("locked"), std::string::npos) << health.reason;
        EXPECT_FALSE(m_store->FlushJournal());
    }
    ASSERT_TRUE(m_store->FlushJournal());
    EXPECT_EQ(Journal(), (std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>>{
                             {Id(m_sensor), 7, 4}, {Id(m_zone), 7, 4}}));
    EXPECT_EQ(Shown(m_sensor), 4);
    EXPECT_EQ(Shown(m_zone), 4);
}

// ---------------------------------------------------------------- the spool
//
// A host stopped or killed while rows wait leaves them in its spool; the
// next host on the database writes them first, once.

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

class JournalSpoolTest : public JournalFullDiskTest {
protected:
    // The host after this one, on the same file.
    std::unique_ptr<platform::TPlatformStore> NextHost() {
        return std::make_unique<platform::TPlatformStore>(platform::TDatabase::Open(
            ScratchPath("journal.db"), platform::TDatabase::OpenMode::Existing));
    }
    // Alarms of a sensor and its zone while the disk is full, kept in the spool.
    void AlarmsThatWait() {
        EXPECT_TRUE(m_store->UseJournalSpool(m_spool).problem.empty());
        TFullDisk full;
        Alarm(m_sensor, 4, 7);
        Alarm(m_zone, 8, 9);
        ASSERT_EQ(m_sensor->SetLinkState(2), S_OK);
        const auto health = m_store->JournalHealth();
        EXPECT_EQ(health.waiting, 5u);
        EXPECT_EQ(health.spooled, 5u);
    }
    using TRows = std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>>;
    TRows AlarmsJournaled() { return {{Id(m_sensor), 7, 4}, {Id(m_zone), 9, 8}}; }

    const std::string m_spool = ScratchPath("journal.spool");
};

TEST_F(JournalSpoolTest, RowsLeftByAKilledHostAreWrittenFirstByTheNextOne) {
    AlarmsThatWait();
    // The first host is gone without another write.
    auto next = NextHost();
    const auto recovery = next->UseJournalSpool(m_spool);
    EXPECT_EQ(recovery.restored, 5u);
    EXPECT_EQ(next->JournalHealth().waiting, 0u);
    // Each event refers to its own state change, across the two processes.
    EXPECT_EQ(Journal(), AlarmsJournaled());
    EXPECT_EQ(Shown(m_zone), 8);
    EXPECT_EQ(m_reader->GetObject(Id(m_sensor)).linkState, 2);
    EXPECT_FALSE(std::filesystem::exists(m_spool));
}

TEST_F(JournalSpoolTest, ASpoolWhoseRowsWereWrittenBeforeTheStopIsNotWrittenAgain) {
    AlarmsThatWait();
    // Killed between the commit that wrote them and the removal of the spool.
    const std::string left = ReadFile(m_spool);
    ASSERT_TRUE(m_store->FlushJournal());
    EXPECT_FALSE(std::filesystem::exists(m_spool));
    WriteFile(m_spool, left);

    const auto recovery = NextHost()->UseJournalSpool(m_spool);
    EXPECT_EQ(recovery.restored, 0u);
    EXPECT_EQ(recovery.alreadyWritten, 5u);
    EXPECT_EQ(Journal(), AlarmsJournaled());
    EXPECT_FALSE(std::filesystem::exists(m_spool));
}

TEST_F(JournalSpoolTest, ALineTornByACrashIsSkippedAndABadSpoolIsSetAside) {
    AlarmsThatWait();
    const std::string whole = ReadFile(m_spool);
    // The last line (the link state) cut short: its write had not finished.
    WriteFile(m_spool, whole.substr(0, whole.size() - 10));
    EXPECT_EQ(NextHost()->UseJournalSpool(m_spool).restored, 4u);
    EXPECT_EQ(Journal(), AlarmsJournaled());
    EXPECT_EQ(m_reader->GetObject(Id(m_sensor)).linkState, 0);

    WriteFile(m_spool, "{\"kind\":\"state\"}\nnot json\n");
    const auto recovery = NextHost()->UseJournalSpool(m_spool);
    EXPECT_NE(recovery.problem.find("line 1"), std::string::npos) << recovery.problem;
    EXPECT_TRUE(std::filesystem::exists(m_spool + ".unreadable"));
    EXPECT_EQ(Journal().size(), 2u);
}
