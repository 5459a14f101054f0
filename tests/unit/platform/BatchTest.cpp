// Brackets of IKBatch over the platform's database, as the driver opens them
// through TPlatformBatch: one unit of writes seen whole or not at all, one
// consistent view for reads, nesting by depth, and a bracket always closed
// when a failure unwinds through it.
#include <algorithm>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "PlatformFixture.h"
#include "host/PlatformBatch.h"

namespace {

// A second connection to the same file: what another process sees.
std::int64_t CountOf(platform::TDatabase& db, const char* table) {
    auto statement = db.Prepare(std::string("SELECT count(*) FROM ") + table);
    return statement.Step() ? statement.Int64(0) : -1;
}

// A core of a platform that offers no batches.
class TCoreWithoutBatches final : public ComObject<IKCore> {
public:
    HRESULT GetDatabaseLink(IKDatabaseLink**) override { return E_NOTIMPL; }
    HRESULT GetObjectDirectory(IKObjectDirectory**) override { return E_NOTIMPL; }
    HRESULT GetShell(IKShell**) override { return E_NOTIMPL; }
    HRESULT GetEventJournal(IKEventJournal**) override { return E_NOTIMPL; }
};

} // namespace

class BatchTest : public PlatformTest {
protected:
    // The fixture's core, over a database file this time (the test's own
    // schema on the test server), and a second connection that reads it as
    // another process would.
    void OpenFile() {
        const std::string path =
            TestStore::OnServer() ? m_testStore.Name() : ScratchPath("batch.db");
        m_store = std::make_shared<platform::TPlatformStore>(
            platform::TDatabase::Open(path, platform::TDatabase::OpenMode::CreateOrUpgrade));
        m_core = MakeComObject<platform::TKCore>(m_store);
        m_other = platform::TDatabase::Open(path, platform::TDatabase::OpenMode::Existing);
    }
    void PostEvent(std::int32_t objectId, std::int32_t code) { Post(*m_store, objectId, code); }
    static void Post(platform::TPlatformStore& store, std::int32_t objectId, std::int32_t code) {
        platform::TEventRecord record;
        record.objectId = objectId;
        record.event = code;
        store.PostEvent(record);
    }

    std::shared_ptr<platform::TDatabase> m_other;
};

TEST_F(BatchTest, AWriteBracketIsSeenWholeAfterTheOutermostEnd) {
    OpenFile();
    const auto id = m_store->CreateObject(std::nullopt, 6);
    {
        TPlatformBatch outer(m_core->GetUnknown(), TPlatformBatch::Mode::Write);
        ASSERT_TRUE(outer.Active());
        PostEvent(id, 7);
        {
            TPlatformBatch inner(m_core->GetUnknown(), TPlatformBatch::Mode::Write);
            EXPECT_EQ(m_store->Batches().Depth(), 2);
            PostEvent(id, 6);
            m_store->RecordState(id, 4, 1.0, std::nullopt);
        }
        // The inner end joined the outer bracket: nothing is out yet.
        EXPECT_EQ(CountOf(*m_other, "events"), 0);
        EXPECT_EQ(CountOf(*m_other, "state_changes"), 0);
    }
    EXPECT_EQ(m_store->Batches().Depth(), 0);
    EXPECT_EQ(CountOf(*m_other, "events"), 2);
    EXPECT_EQ(CountOf(*m_other, "state_changes"), 1);
}

TEST_F(BatchTest, AReadBracketSeesOneViewWhileOthersWrite) {
    OpenFile();
    const auto id = m_store->CreateObject(std::nullopt, 6);
    PostEvent(id, 7);
    platform::TPlatformStore other(m_other);
    TPlatformBatch batch(m_core->GetUnknown(), TPlatformBatch::Mode::Read);
    EXPECT_EQ(m_store->Events(0).size(), 1u);
    Post(other, id, 6);
    EXPECT_EQ(m_store->Events(0).size(), 1u);
}

TEST_F(BatchTest, AFailureInsideABracketEndsItAndOtherThreadsGoOn) {
    const auto id = m_store->CreateObject(std::nullopt, 6);
    try {
        TPlatformBatch batch(m_core->GetUnknown(), TPlatformBatch::Mode::Write);
        PostEvent(id, 7);
        throw std::runtime_error("analysis failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(m_store->Batches().Depth(), 0);
    // Another thread is not kept waiting for the database.
    auto writer = std::async(std::launch::async, [&] { PostEvent(id, 6); });
    writer.get();
    EXPECT_EQ(m_store->Events(0).size(), 2u);
}

TEST_F(BatchTest, EndWithoutBeginFailsAndACoreWithoutBatchesIsUsedCallByCall) {
    EXPECT_TRUE(FAILED(m_core->End()));
    auto plain = MakeComObject<TCoreWithoutBatches>();
    TPlatformBatch batch(plain.Get(), TPlatformBatch::Mode::Write);
    EXPECT_FALSE(batch.Active());
    TPlatformBatch none(static_cast<IUnknown*>(nullptr), TPlatformBatch::Mode::Read);
    EXPECT_FALSE(none.Active());
}

// Inside a bracket the store keeps the rows it read; each change must still
// show at the next read.
TEST_F(BatchTest, RowsReadInsideABracketFollowEveryChangeOfTheirs) {
    OpenFile();
    const auto parent = m_store->CreateObject(std::nullopt, 43);
    const auto id = m_store->CreateObject(parent, 6, 1);
    platform::TPlatformStore other(m_other);
    {
        TPlatformBatch read(m_core->GetUnknown(), TPlatformBatch::Mode::Read);
        EXPECT_EQ(m_store->GetObject(id).number, 1);
        other.SetNumber(id, 5); // another process: not in this view
        EXPECT_EQ(m_store->GetObject(id).number, 1);
    }
    EXPECT_EQ(m_store->GetObject(id).number, 5);

    TPlatformBatch write(m_core->GetUnknown(), TPlatformBatch::Mode::Write);
    EXPECT_EQ(m_store->Children(parent), std::vector<std::int32_t>{id});
    m_store->SetNumber(id, 2);
    EXPECT_EQ(m_store->GetObject(id).number, 2);
    {
        platform::TTransaction undone(m_store->Database());
        m_store->SetNumber(id, 3);
        EXPECT_EQ(m_store->GetObject(id).number, 3);
    }
    EXPECT_EQ(m_store->GetObject(id).number, 2);
    const auto added = m_store->CreateObject(parent, 6, 4);
    EXPECT_EQ(m_store->Children(parent), (std::vector<std::int32_t>{id, added}));
    m_store->DeleteObject(added);
    EXPECT_FALSE(m_store->Exists(added));
}

// Inside a bracket the journal's rows go out many to a statement. A bracket
// with more rows than one statement takes keeps them in the order asked,
// under the ids handed out, each event pointing at its own state change;
// the object rows show the last of several changes; and a read inside the
// bracket already sees what was asked before it.
TEST_F(BatchTest, ABracketOfManyJournalRowsKeepsTheirOrderIdsAndLastStates) {
    OpenFile();
    constexpr int kObjects = 300; // more rows than one statement takes
    std::vector<std::int32_t> ids;
    for (int i = 0; i < kObjects; ++i)
        ids.push_back(m_store->CreateObject(std::nullopt, 6, i + 1, "S" + std::to_string(i)));
    // Texts that a list of many rows in one value must keep apart and intact;
    // none at all every so often.
    const std::vector<std::optional<std::string>> texts = {
        "plain", "\"quoted\"", "back\\slash\\", "a,b{c}", "NULL", "", " spaced ",
        "Зона 1", "'single'", std::nullopt};
    const auto textOf = [&](int i) { return texts[std::size_t(i) % texts.size()]; };
    std::vector<std::int64_t> changeIds;
    {
        TPlatformBatch batch(m_core->GetUnknown(), TPlatformBatch::Mode::Write);
        for (int i = 0; i < kObjects; ++i) {
            changeIds.push_back(m_store->RecordState(ids[i], 4, 1.0 + i, textOf(i + 1)));
            platform::TEventRecord record;
            record.objectId = ids[i];
            record.event = 7;
            record.time = 1.0 + i;
            record.value = textOf(i);
            record.state = 4;
            record.stateChangeId = changeIds.back();
            m_store->PostEvent(record);
        }
        // The first object again: reset, then lost.
        m_store->SetLinkState(ids[0], 2);
        changeIds.push_back(m_store->ResetState(ids[0], 500.0));
        m_store->SetLinkState(ids[1], 3);
        EXPECT_EQ(m_store->GetObject(ids[2]).state, 4);
        EXPECT_EQ(m_store->Events(0).size(), std::size_t(kObjects));
        m_store->RecordState(ids[1], 34, 501.0, std::nullopt); // shown: reachable again
        EXPECT_EQ(CountOf(*m_other, "events"), 0);
    }
    EXPECT_TRUE(std::is_sorted(changeIds.begin(), changeIds.end()));
    EXPECT_EQ(std::adjacent_find(changeIds.begin(), changeIds.end()), changeIds.end());

    platform::TPlatformStore other(m_other);
    auto changes =
        m_other->Prepare("SELECT id, object_id, state, context FROM state_changes ORDER BY id");
    std::size_t n = 0;
    while (changes.Step()) {
        if (n < changeIds.size()) {
            EXPECT_EQ(changes.Int64(0), changeIds[n]) << n;
            EXPECT_EQ(changes.Int32(1), n < kObjects ? ids[n] : n == kObjects ? ids[0] : ids[1]);
        }
        if (n < kObjects) {
            EXPECT_EQ(changes.OptText(3), textOf(int(n) + 1)) << n;
        }
        ++n;
    }
    EXPECT_EQ(n, std::size_t(kObjects + 2));
    const auto events = other.Events(0);
    ASSERT_EQ(events.size(), std::size_t(kObjects));
    for (int i = 0; i < kObjects; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].record.objectId, ids[i]);
        EXPECT_EQ(events[i].record.stateChangeId, changeIds[i]);
        EXPECT_EQ(events[i].objectName, "S" + std::to_string(i));
        EXPECT_EQ(events[i].record.value, textOf(i));
        EXPECT_EQ(events[i].record.time, 1.0 + i);
        if (i > 0) {
            EXPECT_GT(events[i].id, events[i - 1].id);
        }
    }
    const platform::TObjectRow first = other.GetObject(ids[0]);
    EXPECT_EQ(first.state, 0);
    EXPECT_EQ(first.stateTime, 500.0);
    EXPECT_EQ(first.linkState, 2); // a reset leaves the link state
    const platform::TObjectRow second = other.GetObject(ids[1]);
    EXPECT_EQ(second.state, 34);
    EXPECT_EQ(second.linkState, 0);
    EXPECT_EQ(other.GetObject(ids[kObjects - 1]).stateTime, double(kObjects));
}
