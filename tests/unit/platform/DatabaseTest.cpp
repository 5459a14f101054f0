// The database file: creation, what is refused, upgrades, sharing between
// connections, transactions.
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <thread>

#include "PlatformFixture.h"
#include "platform/store/SqlDialect.h"

using platform::TDatabase;
using platform::TDatabaseError;
using platform::TPlatformStore;
using platform::TTransaction;

namespace {

std::string OpenError(const std::string& path, TDatabase::OpenMode mode) {
    try {
        TDatabase::Open(path, mode);
    } catch (const TDatabaseError& e) {
        return e.what();
    }
    return {};
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST_F(PlatformTest, InitCreatesAVersionedDatabaseInWalMode) {
    const std::string path = ScratchPath("k.db");
    auto db = TDatabase::Open(path, TDatabase::OpenMode::CreateOrUpgrade);
    EXPECT_EQ(db->SchemaVersion(), TDatabase::kSchemaVersion);
    EXPECT_EQ(db->ApplicationId(), TDatabase::kApplicationId);
    {
        auto mode = db->Prepare("PRAGMA journal_mode");
        ASSERT_TRUE(mode.Step());
        EXPECT_EQ(mode.Text(0), "wal");
        auto keys = db->Prepare("PRAGMA foreign_keys");
        ASSERT_TRUE(keys.Step());
        EXPECT_EQ(keys.Int64(0), 1);
    }
    db.reset();
    // Opening it again (init twice, or any command) keeps it as it is.
    EXPECT_EQ(TDatabase::Open(path, TDatabase::OpenMode::Existing)->SchemaVersion(),
              TDatabase::kSchemaVersion);
    EXPECT_EQ(TDatabase::Open(path, TDatabase::OpenMode::CreateOrUpgrade)->SchemaVersion(),
              TDatabase::kSchemaVersion);
}

TEST_F(PlatformTest, FilesThatAreNotThisPlatformsDatabaseAreRefused) {
    const std::string text = ScratchPath("notes.txt");
    WriteFile(text, "These are not the tables you are looking for.\n");
    const std::string empty = ScratchPath("empty.db");
    WriteFile(empty, "");
    const std::string other = ScratchPath("other.db");
    TDatabase::Open(other, TDatabase::OpenMode::CreateOrUpgrade)
        ->ExecuteScript("PRAGMA application_id = 1234");
    const std::string newer = ScratchPath("newer.db");
    TDatabase::Open(newer, TDatabase::OpenMode::CreateOrUpgrade)
        ->ExecuteScript("PRAGMA user_version = 99");

    const struct {
        const char* label;
        std::string path;
        TDatabase::OpenMode mode;
        const char* message;
    } cases[] = {
        {"missing", ScratchPath("missing.db"), TDatabase::OpenMode::Existing, "does not exist"},
        {"text file", text, TDatabase::OpenMode::Existing, "not a korvath-host database"},
        {"text file at init", text, TDatabase::OpenMode::CreateOrUpgrade,
         "not a korvath-host database"},
        {"empty file", empty, TDatabase::OpenMode::Existing, "korvath-host init"},
        {"another program's", other, TDatabase::OpenMode::Existing, "another program"},
        {"another program's at init", other, TDatabase::OpenMode::CreateOrUpgrade,
         "another program"},
        {"newer schema", newer, TDatabase::OpenMode::Existing, "newer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NE(OpenError(c.path, c.mode).find(c.message), std::string::npos)
            << OpenError(c.path, c.mode);
    }
    // Refused files are left as they were.
    std::ifstream in(text);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "These are not the tables you are looking for.");
    // An empty file is given the schema by init.
    EXPECT_EQ(TDatabase::Open(empty, TDatabase::OpenMode::CreateOrUpgrade)->SchemaVersion(),
              TDatabase::kSchemaVersion);
}

TEST_F(PlatformTest, AnOlderSchemaIsUpgradedWhenOpened) {
    // A file marked as this platform's at schema version 0: every upgrade
    // step runs when it is opened.
    const std::string path = ScratchPath("old.db");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    const std::string mark = "PRAGMA application_id = " + std::to_string(TDatabase::kApplicationId);
    ASSERT_EQ(sqlite3_exec(raw, mark.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    TPlatformStore store(TDatabase::Open(path, TDatabase::OpenMode::Existing));
    EXPECT_EQ(store.Database().SchemaVersion(), TDatabase::kSchemaVersion);
    const std::int32_t id = store.CreateObject(std::nullopt, 261, 0, "Line1");
    EXPECT_EQ(store.GetObject(id).name, "Line1");
}

TEST_F(PlatformTest, TwoConnectionsShareOneFile) {
    const std::string path = ScratchPath("shared.db");
    TPlatformStore writer(TDatabase::Open(path, TDatabase::OpenMode::CreateOrUpgrade));
    TPlatformStore reader(TDatabase::Open(path, TDatabase::OpenMode::Existing));
    const std::int32_t id = writer.CreateObject(std::nullopt, 261, 0, "Line1");
    ASSERT_TRUE(reader.FindObject(id));
    EXPECT_EQ(reader.FindObject(id)->name, "Line1");
    reader.SetName(id, "Line2");
    EXPECT_EQ(writer.GetObject(id).name, "Line2");
}

TEST_F(PlatformTest, TransactionsRollBackUnlessCommittedAndNest) {
    auto& db = m_store->Database();
    {
        TTransaction outer(db);
        m_store->CreateObject(std::nullopt, 261, 0, "kept");
        {
            TTransaction inner(db);
            m_store->CreateObject(std::nullopt, 261, 0, "dropped");
        } // not committed: only the inner part goes
        outer.Commit();
    }
    {
        TTransaction abandoned(db);
        m_store->CreateObject(std::nullopt, 261, 0, "abandoned");
    }
    const auto ids = m_store->AllObjects();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(m_store->GetObject(ids[0]).name, "kept");
}

// What a listener hears until the predicate holds for everything so far, or
// the time is up.
static platform::TSqlNotices Hear(platform::ISqlNoticeListener& listener,
                                  const std::function<bool(const platform::TSqlNotices&)>& enough,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    platform::TSqlNotices heard;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!enough(heard) && std::chrono::steady_clock::now() < deadline) {
        auto notices = listener.Wait(std::chrono::milliseconds(200));
        heard.payloads.insert(heard.payloads.end(), notices.payloads.begin(),
                              notices.payloads.end());
        heard.resumed = heard.resumed || notices.resumed;
        heard.listening = notices.listening;
    }
    return heard;
}

TEST_F(PlatformTest, NoticesReachAListenerWhenTheirTransactionCommitsAndAfterAReconnect) {
    auto listener = m_store->Database().OpenNoticeListener();
    if (!TestStore::OnServer()) {
        EXPECT_EQ(listener, nullptr) << "a file has no one to listen to; its hosts poll";
        return;
    }
    ASSERT_NE(listener, nullptr);
    const auto resumed = [](const platform::TSqlNotices& n) { return n.resumed && n.listening; };
    ASSERT_TRUE(resumed(Hear(*listener, resumed)));

    // Another process's connection: notices go with its transactions.
    TPlatformStore writer(m_testStore.Open());
    const std::int32_t driver = writer.CreateObject(std::nullopt, 261, 0, "Line1");
    const std::string id = std::to_string(driver);
    const auto one = [](const platform::TSqlNotices& n) { return !n.payloads.empty(); };
    EXPECT_EQ(Hear(*listener, one).payloads, std::vector<std::string>{"objects " + id});
    std::int64_t request = 0;
    {
        TTransaction transaction(writer.Database());
        request = writer.QueueRequest("arm", driver, 6);
        writer.NotifyConfigSaved(0, true, driver);
        EXPECT_TRUE(listener->Wait(std::chrono::milliseconds(300)).payloads.empty());
        transaction.Commit();
    }
    {
        TTransaction abandoned(writer.Database());
        writer.AssignMachine(driver, "north");
    }
    writer.SetName(driver, "Line2");
    const std::vector<std::string> expected = {"request " + std::to_string(request), "config " + id,
                                               "objects " + id};
    const auto all = [&](const platform::TSqlNotices& n) {
        return n.payloads.size() >= expected.size();
    };
    EXPECT_EQ(Hear(*listener, all).payloads, expected);

    // The server drops the listener's connection: it connects and listens
    // again by itself, and says that what was sent meanwhile is lost.
    writer.Database()
        .Prepare("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE query = "
                 "'LISTEN \"korvath_' || md5(current_schema()) || '\"'")
        .Run();
    const platform::TSqlNotices back = Hear(*listener, resumed);
    EXPECT_TRUE(resumed(back));
    writer.QueueRequest("diag", 0, 0);
    EXPECT_EQ(Hear(*listener, one).payloads.size(), 1u);

    // A wait ends when asked to, long before its time.
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        listener->Interrupt();
    });
    const auto started = std::chrono::steady_clock::now();
    listener->Wait(std::chrono::seconds(30));
    interrupter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(SqlDialectTest, ParametersAreNumberedOutsideQuotesAndComments) {
    const struct {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"SELECT a FROM t WHERE b = ? AND c = ?", "SELECT a FROM t WHERE b = $1 AND c = $2"},
        {"SELECT ?1 UNION SELECT x FROM t WHERE y = ?1 AND z = ?2",
         "SELECT $1 UNION SELECT x FROM t WHERE y = $1 AND z = $2"},
        {"SELECT '?', \"a?\" FROM t WHERE b = ? -- what?\nAND c = ?",
         "SELECT '?', \"a?\" FROM t WHERE b = $1 -- what?\nAND c = $2"},
        {"SELECT 'it''s ?' WHERE a = ?", "SELECT 'it''s ?' WHERE a = $1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::PostgresParameters(c.sql), c.expected) << c.sql;
}

TEST(SqlDialectTest, AUriWithAPasswordIsRefusedWithoutShowingIt) {
    for (const char* uri : {"postgresql://alice:s3cret@db.example/site",
                            "postgres://db.example/site?password=s3cret"}) {
        try {
            TDatabase::Open(uri, TDatabase::OpenMode::Existing);
            ADD_FAILURE() << "a password in the URI was taken";
        } catch (const TDatabaseError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("PGPASSWORD"), std::string::npos) << message;
            EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
        }
    }
}
