// Brackets of IKBatch over the platform's database, as the driver opens them
// through TPlatformBatch: one unit of writes seen whole or not at all, one
// consistent view for reads, nesting by depth, and a bracket always closed
// when a failure unwinds through it.
#include <algorithm>
#include <cmath>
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

// Inside a write bracket names, numbers, types and properties are held and
// sent many rows to a statement. Reads inside the bracket see them (from
// the rows and bags kept, and from statements, which send them first); of
// several writes of one value the last stays (a property keeps the first
// spelling of its name); another connection sees them all at the end.
TEST_F(BatchTest, HeldConfigurationWritesShowInsideTheBracketAndAreWrittenWholeAtItsEnd) {
    OpenFile();
    using platform::TPropertyScope;
    using platform::TPropertyValue;
    constexpr int kObjects = 300; // more rows than one statement takes
    const auto parent = m_store->CreateObject(std::nullopt, 43);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < kObjects; ++i)
        ids.push_back(m_store->CreateObject(parent, 6, i, "S" + std::to_string(i)));
    m_store->WriteProperty(ids[0], TPropertyScope::Object, "Distance", TPropertyValue::Float(-1));
    platform::TPlatformStore other(m_other);
    {
        TPlatformBatch batch(m_core->GetUnknown(), TPlatformBatch::Mode::Write);
        EXPECT_EQ(m_store->Children(parent), ids); // rows and bags kept from here on
        for (int i = 0; i < kObjects; ++i) {
            m_store->SetName(ids[i], "N" + std::to_string(i));
            m_store->SetNumber(ids[i], 1000 + i);
            m_store->SetType(ids[i], 7);
            m_store->WriteProperty(ids[i], TPropertyScope::Object, "Distance",
                                   TPropertyValue::Float(i));
            m_store->WriteProperty(ids[i], TPropertyScope::Object, "DISTANCE",
                                   TPropertyValue::Float(i + 0.5));
        }
        m_store->WriteProperty(ids[1], TPropertyScope::State, "Armed", TPropertyValue::Bool(true));
        const platform::TObjectRow row = m_store->GetObject(ids[5]);
        EXPECT_EQ(row.name, "N5");
        EXPECT_EQ(row.number, 1005);
        EXPECT_EQ(row.type, 7);
        EXPECT_EQ(m_store->ReadProperty(ids[5], TPropertyScope::Object, "distance"),
                  TPropertyValue::Float(5.5));
        EXPECT_EQ(m_store->ObjectsNamed("N7"), std::vector<std::int32_t>{ids[7]});
        m_store->SetNumber(ids[7], 7); // held again after the others were sent
        EXPECT_EQ(m_store->GetObject(ids[7]).number, 7);
        EXPECT_EQ(m_store->Properties(ids[1], TPropertyScope::State).size(), 1u);
        EXPECT_EQ(other.GetObject(ids[5]).name, "S5") << "not committed yet";
        EXPECT_EQ(batch.Finish(), S_OK) << com::TakeErrorText();
    }
    for (int i = 0; i < kObjects; ++i) {
        SCOPED_TRACE(i);
        const platform::TObjectRow row = other.GetObject(ids[i]);
        EXPECT_EQ(row.name, "N" + std::to_string(i));
        EXPECT_EQ(row.number, i == 7 ? 7 : 1000 + i);
        EXPECT_EQ(row.type, 7);
        const auto properties = other.Properties(ids[i], TPropertyScope::Object);
        ASSERT_EQ(properties.size(), 1u);
        EXPECT_EQ(properties[0].name, "Distance");
        EXPECT_EQ(properties[0].value, TPropertyValue::Float(i + 0.5));
    }
    EXPECT_EQ(other.ReadProperty(ids[1], TPropertyScope::State, "armed"),
              TPropertyValue::Bool(true));
}

// A rollback takes back what was held in what it rolls back: the whole
// transaction, or a savepoint, also what was sent inside the savepoint.
// What was held before the savepoint and sent inside it stays held.
TEST_F(BatchTest, HeldConfigurationWritesGoWithATransactionOrSavepointRolledBack) {
    OpenFile();
    using platform::TPropertyScope;
    using platform::TPropertyValue;
    using platform::TTransaction;
    const auto a = m_store->CreateObject(std::nullopt, 6, 1, "A");
    const auto b = m_store->CreateObject(std::nullopt, 6, 2, "B");
    const auto level = [&](std::int32_t id) {
        return m_store->ReadProperty(id, TPropertyScope::Object, "Level");
    };
    m_store->WriteProperty(a, TPropertyScope::Object, "Level", TPropertyValue::Int(1));
    platform::TDatabase& db = m_store->Database();
    {
        TTransaction whole(db);
        m_store->SetName(a, "gone");
        m_store->WriteProperty(a, TPropertyScope::Object, "Level", TPropertyValue::Int(2));
        EXPECT_EQ(m_store->GetObject(a).name, "gone");
        EXPECT_EQ(level(a), TPropertyValue::Int(2));
    }
    EXPECT_EQ(m_store->GetObject(a).name, "A");
    EXPECT_EQ(level(a), TPropertyValue::Int(1));
    {
        TTransaction outer(db);
        m_store->SetName(a, "kept");
        m_store->WriteProperty(a, TPropertyScope::Object, "Level", TPropertyValue::Int(3));
        {
            TTransaction inner(db);
            m_store->SetName(b, "undone");
            m_store->WriteProperty(a, TPropertyScope::Object, "Level", TPropertyValue::Int(4));
            // A statement: everything held goes out, inside the savepoint.
            EXPECT_EQ(m_store->ObjectsNamed("kept"), std::vector<std::int32_t>{a});
            m_store->SetNumber(b, 9);
            EXPECT_EQ(level(a), TPropertyValue::Int(4));
        }
        EXPECT_EQ(m_store->GetObject(a).name, "kept");
        EXPECT_EQ(m_store->GetObject(b).name, "B");
        EXPECT_EQ(m_store->GetObject(b).number, 2);
        EXPECT_EQ(level(a), TPropertyValue::Int(3));
        EXPECT_EQ(m_store->ObjectsNamed("kept"), std::vector<std::int32_t>{a});
        {
            TTransaction released(db);
            m_store->SetNumber(b, 5);
            released.Commit();
        }
        outer.Commit();
    }
    platform::TPlatformStore other(m_other);
    EXPECT_EQ(other.GetObject(a).name, "kept");
    EXPECT_EQ(other.ReadProperty(a, TPropertyScope::Object, "level"), TPropertyValue::Int(3));
    EXPECT_EQ(other.GetObject(b).name, "B");
    EXPECT_EQ(other.GetObject(b).number, 5);
}

// A held write that cannot be made when it is sent (its object deleted
// meanwhile, as another connection to a server may) fails the bracket: no
// write of it is kept, whether the send came at a read inside it or at its
// end. The store goes on with the next.
TEST_F(BatchTest, AHeldWriteThatCannotBeMadeFailsTheWholeBracket) {
    OpenFile();
    using platform::TPropertyScope;
    using platform::TPropertyValue;
    for (const bool sentByARead : {false, true}) {
        SCOPED_TRACE(sentByARead ? "sent by a read" : "sent at the end");
        const auto a = m_store->CreateObject(std::nullopt, 6, 1, "A");
        const auto b = m_store->CreateObject(std::nullopt, 6, 2, "B");
        {
            TPlatformBatch batch(m_core->GetUnknown(), TPlatformBatch::Mode::Write);
            m_store->SetName(a, "new");
            m_store->WriteProperty(a, TPropertyScope::Object, "Level", TPropertyValue::Int(2));
            m_store->SetNumber(b, 5);
            {
                platform::TDatabase::TPendingKept kept(m_store->Database());
                m_store->Database().Prepare("DELETE FROM objects WHERE id = ?").Bind(1, b).Run();
            }
            if (sentByARead) {
                EXPECT_THROW(m_store->ObjectsNamed("new"), platform::TDatabaseError);
            }
            EXPECT_NE(batch.Finish(), S_OK);
            EXPECT_NE(com::TakeErrorText().find("no longer there"), std::string::npos);
        }
        platform::TPlatformStore other(m_other);
        EXPECT_EQ(other.GetObject(a).name, "A");
        EXPECT_FALSE(other.ReadProperty(a, TPropertyScope::Object, "Level"));
        EXPECT_TRUE(other.Exists(b));
        m_store->SetName(a, "later");
        EXPECT_EQ(other.GetObject(a).name, "later");
    }
}

// A write bracket that goes through a whole driver object's tree (the
// configurator's save) reads the rest of it at once after a few piecemeal
// reads, rows, bags and links: what it reads still shows what it holds, and
// a change made meanwhile (a new object, a new link) shows as well.
TEST_F(BatchTest, AWriteBracketThroughATreeReadsItAtOnceAndStillSeesItsOwnWrites) {
    OpenFile();
    using platform::TPropertyScope;
    using platform::TPropertyValue;
    constexpr int kGroups = 24, kMembers = 3, kKind = 5; // more groups than are read piecemeal
    const auto driver = m_store->CreateObject(std::nullopt, 261, 0, "Line1");
    std::vector<std::int32_t> groups;
    std::vector<std::vector<std::int32_t>> members(kGroups);
    for (int g = 0; g < kGroups; ++g) {
        groups.push_back(m_store->CreateObject(driver, 8, g));
        for (int m = 0; m < kMembers; ++m) {
            members[g].push_back(m_store->CreateObject(groups[g], 6, m, "S"));
            m_store->WriteProperty(members[g][m], TPropertyScope::Object, "Distance",
                                   TPropertyValue::Float(m));
            m_store->AddLink(groups[g], kKind, members[g][m]);
        }
    }
    std::int32_t added = 0;
    {
        TPlatformBatch batch(m_core->GetUnknown(), TPlatformBatch::Mode::Write);
        for (int g = 0; g < kGroups; ++g) {
            SCOPED_TRACE(g);
            ASSERT_EQ(m_store->LinksOf(groups[g], kKind).size(), std::size_t(kMembers));
            for (int m = 0; m < kMembers; ++m) {
                const std::int32_t id = members[g][m];
                m_store->SetName(id, "N" + std::to_string(g));
                m_store->WriteProperty(id, TPropertyScope::Object, "Distance",
                                       TPropertyValue::Float(100 * g + m));
                EXPECT_EQ(m_store->GetObject(id).name, "N" + std::to_string(g));
            }
        }
        for (int g = 0; g < kGroups; ++g) {
            EXPECT_EQ(m_store->Children(groups[g]), members[g]);
            for (int m = 0; m < kMembers; ++m) {
                SCOPED_TRACE(std::to_string(g) + "/" + std::to_string(m));
                EXPECT_EQ(m_store->GetObject(members[g][m]).name, "N" + std::to_string(g));
                EXPECT_EQ(m_store->ReadProperty(members[g][m], TPropertyScope::Object, "Distance"),
                          TPropertyValue::Float(100 * g + m));
            }
        }
        added = m_store->CreateObject(groups[0], 6, 9, "new");
        m_store->AddLink(groups[0], kKind, added);
        EXPECT_EQ(m_store->Children(groups[0]).back(), added);
        EXPECT_EQ(m_store->LinksOf(groups[0], kKind).back().childId, added);
        EXPECT_EQ(m_store->GetObject(members[0][0]).name, "N0");
        EXPECT_EQ(batch.Finish(), S_OK) << com::TakeErrorText();
    }
    platform::TPlatformStore other(m_other);
    for (int g = 0; g < kGroups; ++g)
        for (int m = 0; m < kMembers; ++m) {
            EXPECT_EQ(other.GetObject(members[g][m]).name, "N" + std::to_string(g));
            EXPECT_EQ(other.ReadProperty(members[g][m], TPropertyScope::Object, "distance"),
                      TPropertyValue::Float(100 * g + m));
        }
}

// A save writes every node of the tree, changed or not: what the bracket
// already shows is not held again, and nothing is sent for it. Rows are
// kept on both engines; properties where the tree is read at once (on a
// server). A value put back as it was, or a float whose sign alone
// changes, is still written.
TEST_F(BatchTest, AWriteBracketHoldsNothingForValuesWrittenAsTheyAre) {
    OpenFile();
    using platform::TPropertyScope;
    using platform::TPropertyValue;
    constexpr int kGroups = 20; // more lists than are read piecemeal
    const auto driver = m_store->CreateObject(std::nullopt, 261, 0, "Line1");
    std::vector<std::int32_t> groups, ids;
    for (int i = 0; i < kGroups; ++i) {
        groups.push_back(m_store->CreateObject(driver, 8, i));
        ids.push_back(m_store->CreateObject(groups.back(), 6, i, "S" + std::to_string(i)));
        m_store->WriteProperty(ids.back(), TPropertyScope::Object, "Distance",
                               TPropertyValue::Float(0));
    }
    {
        TPlatformBatch batch(m_core->GetUnknown(), TPlatformBatch::Mode::Write);
        for (const auto group : groups)
            ASSERT_EQ(m_store->Children(group).size(), 1u); // as the configurator goes
        for (const auto id : ids) {
            const platform::TObjectRow row = m_store->GetObject(id);
            m_store->SetName(id, row.name);
            m_store->SetNumber(id, row.number);
            m_store->SetType(id, row.type);
        }
        EXPECT_FALSE(m_store->Database().WritesPending());
        for (const auto id : ids) {
            ASSERT_TRUE(m_store->ReadProperty(id, TPropertyScope::Object, "Distance"));
            m_store->WriteProperty(id, TPropertyScope::Object, "DISTANCE",
                                   TPropertyValue::Float(0));
        }
        if (TestStore::OnServer()) {
            EXPECT_FALSE(m_store->Database().WritesPending());
        }

        m_store->SetName(ids[0], "X");
        m_store->SetName(ids[0], "S0"); // back as it was: over the held "X"
        m_store->WriteProperty(ids[1], TPropertyScope::Object, "Distance",
                               TPropertyValue::Float(-0.0));
        EXPECT_TRUE(m_store->Database().WritesPending());
        EXPECT_EQ(batch.Finish(), S_OK) << com::TakeErrorText();
    }
    platform::TPlatformStore other(m_other);
    EXPECT_EQ(other.GetObject(ids[0]).name, "S0");
    EXPECT_EQ(other.Properties(ids[0], TPropertyScope::Object).at(0).name, "Distance");
    const auto distance = other.ReadProperty(ids[1], TPropertyScope::Object, "Distance");
    ASSERT_TRUE(distance.has_value());
    EXPECT_TRUE(std::signbit(distance->real));
}

// A database edited by hand into a cycle of parents: a read bracket that
// reads the tree at once still ends and lists each child once.
TEST_F(BatchTest, ATreeReadAtOnceEndsOnACycleOfParents) {
    OpenFile();
    const auto driver = m_store->CreateObject(std::nullopt, 261, 0, "Line1");
    const auto panel = m_store->CreateObject(driver, 8, 1);
    const auto sensor = m_store->CreateObject(panel, 6, 1);
    {
        auto s = m_store->Database().Prepare("UPDATE objects SET parent_id = ? WHERE id = ?");
        s.Bind(1, sensor).Bind(2, driver).Run();
    }
    TPlatformBatch batch(m_core->GetUnknown(), TPlatformBatch::Mode::Read);
    EXPECT_EQ(m_store->Children(driver), std::vector<std::int32_t>{panel});
    EXPECT_EQ(m_store->Children(panel), std::vector<std::int32_t>{sensor});
    EXPECT_EQ(m_store->Children(sensor), std::vector<std::int32_t>{driver});
    EXPECT_EQ(batch.Finish(), S_OK) << com::TakeErrorText();
}
