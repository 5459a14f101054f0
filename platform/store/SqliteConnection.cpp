#include "platform/store/SqliteConnection.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "platform/store/Database.h"

namespace platform {

namespace {

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An SQLite URI naming the file; every byte that could read as part of the
// URI's syntax is escaped.
std::string FileUri(const std::string& path, const char* query) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri + "?" + query;
}

// Whether any connection uses the database now: a WAL database has its
// -wal and -shm files (next to the real file) while one does.
bool InUse(const std::string& path) {
    std::error_code error;
    const auto real = std::filesystem::canonical(path, error);
    const std::string base = error ? path : real.string();
    return FileExists(base + "-wal") || FileExists(base + "-shm");
}

// Failures after which the same write may succeed later: the disk or file
// system full, an I/O error, the file busy, locked or made read-only.
bool CannotWriteNow(int code) {
    switch (code) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
        return true;
    default:
        return false;
    }
}

TDatabaseError Error(const std::string& what, int rc) {
    const int code = rc & 0xFF;
    return TDatabaseError(what, code, CannotWriteNow(code));
}

class TSqliteStatement final : public ISqlStatement {
public:
    TSqliteStatement(sqlite3* db, sqlite3_stmt* statement) : m_db(db), m_statement(statement) {}
    ~TSqliteStatement() override { sqlite3_finalize(m_statement); }

    void BindInt64(int index, std::int64_t value) override {
        Check(sqlite3_bind_int64(m_statement, index, value));
    }
    void BindReal(int index, double value) override {
        Check(sqlite3_bind_double(m_statement, index, value));
    }
    void BindText(int index, std::string_view text) override {
        // An empty view may have no data pointer, which SQLite would bind as NULL.
        Check(sqlite3_bind_text64(m_statement, index, text.data() ? text.data() : "", text.size(),
                                  SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    void BindNull(int index) override { Check(sqlite3_bind_null(m_statement, index)); }

    bool Step() override {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw Error(std::string("Database statement failed: ") + sqlite3_errmsg(m_db), rc);
    }
    void Reset() override {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }

    bool IsNull(int column) const override {
        return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
    }
    std::int64_t Int64(int column) const override {
        return sqlite3_column_int64(m_statement, column);
    }
    double Real(int column) const override { return sqlite3_column_double(m_statement, column); }
    std::string Text(int column) const override {
        const auto* text = sqlite3_column_text(m_statement, column);
        const int size = sqlite3_column_bytes(m_statement, column);
        return text ? std::string(reinterpret_cast<const char*>(text), std::size_t(size))
                    : std::string();
    }
    TColumnType ColumnType(int column) const override {
        return static_cast<TColumnType>(sqlite3_column_type(m_statement, column));
    }
    int ColumnCount() const override { return sqlite3_column_count(m_statement); }

private:
    void Check(int rc) const {
        if (rc != SQLITE_OK)
            throw Error(std::string("Binding a parameter: ") + sqlite3_errmsg(m_db), rc);
    }

    sqlite3* m_db;
    sqlite3_stmt* m_statement;
};

class TSqliteConnection final : public ISqlConnection {
public:
    explicit TSqliteConnection(std::string path) : m_path(std::move(path)) {}
    ~TSqliteConnection() override { sqlite3_close_v2(m_db); }

    // uri: an SQLite URI to open instead of the path.
    void Open(int flags, const std::string& uri = {}) {
        const std::string name = !uri.empty() ? uri : m_path.empty() ? ":memory:" : m_path;
        const int rc = sqlite3_open_v2(name.c_str(), &m_db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            std::string reason = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
            sqlite3_close_v2(m_db);
            m_db = nullptr;
            throw TDatabaseError("Cannot open the database '" + m_path + "': " + reason);
        }
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(m_db, m_writeWaitMs);
    }

    void EnableForeignKeys() { ExecuteScript("PRAGMA foreign_keys = ON"); }

    TSqlDialect Dialect() const override { return TSqlDialect::Sqlite; }
    const std::string& Name() const override { return m_path; }

    std::unique_ptr<ISqlStatement> Prepare(std::string_view sql, bool persistent) override {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(m_db, sql.data(), int(sql.size()),
                               persistent ? SQLITE_PREPARE_PERSISTENT : 0, &statement,
                               nullptr) != SQLITE_OK)
            Fail("Cannot prepare a database statement");
        return std::make_unique<TSqliteStatement>(m_db, statement);
    }

    void ExecuteScript(const std::string& sql) override {
        char* message = nullptr;
        const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            std::string reason = message ? message : sqlite3_errmsg(m_db);
            sqlite3_free(message);
            throw Error("Database command failed: " + reason, rc);
        }
    }

    void BeginWrite() override {
        // While another process has held the write lock past the busy
        // time-out, the next writers wait only briefly: a held lock must not
        // stall every line's analysis for the whole time-out again and again.
        if (m_writeLockHeldElsewhere)
            sqlite3_busy_timeout(m_db, kBriefBusyMs);
        try {
            Run("BEGIN IMMEDIATE");
            m_writeLockHeldElsewhere = false;
            sqlite3_busy_timeout(m_db, m_writeWaitMs);
            return;
        } catch (const TDatabaseError& e) {
            sqlite3_busy_timeout(m_db, m_writeWaitMs);
            if (e.Code() != SQLITE_BUSY && e.Code() != SQLITE_LOCKED)
                throw;
        }
        // Another process holds the write lock. The transaction reads a
        // snapshot instead: what it reads still works, and its first write
        // fails at once (SQLite does not wait to upgrade a read transaction),
        // which the journal keeps for later.
        m_writeLockHeldElsewhere = true;
        Run("BEGIN");
    }
    void BeginRead() override { Run("BEGIN"); }
    bool InEngineTransaction() override { return sqlite3_get_autocommit(m_db) == 0; }

    std::int64_t LastInsertId() override { return sqlite3_last_insert_rowid(m_db); }
    int Changes() override { return sqlite3_changes(m_db); }
    std::int64_t TotalChanges() override { return sqlite3_total_changes64(m_db); }
    void SetWriteWait(std::chrono::milliseconds wait) override {
        m_writeWaitMs = static_cast<int>(wait.count());
        sqlite3_busy_timeout(m_db, m_writeWaitMs);
    }

    TSchemaStamp ReadSchemaStamp() override {
        try {
            TSchemaStamp stamp;
            stamp.applicationId = PragmaValue("application_id");
            stamp.version = PragmaValue("user_version");
            stamp.empty = Value("SELECT count(*) FROM sqlite_master") == 0;
            return stamp;
        } catch (const TDatabaseError& e) {
            if (e.Code() == SQLITE_NOTADB)
                throw TDatabaseError("'" + m_path + "' is not a korvath-host database (" +
                                     sqlite3_errmsg(m_db) + ")");
            if (e.Code() == SQLITE_CORRUPT)
                throw TDatabaseError("The database '" + m_path + "' is damaged (" +
                                         sqlite3_errmsg(m_db) + ")",
                                     e.Code());
            throw TDatabaseError("Cannot read the database '" + m_path +
                                     "': " + sqlite3_errmsg(m_db),
                                 e.Code(), e.CannotWriteNow());
        }
    }

    void PrepareForWriting() override {
        // SQLite opens a file it may not write read-only without a word; a
        // write would fail later and halfway.
        if (sqlite3_db_readonly(m_db, "main") == 1)
            throw TDatabaseError("The database '" + m_path +
                                     "' is read-only: it can be read (events, states, tree, "
                                     "export) but not changed",
                                 SQLITE_READONLY, true);
        // Constant pragmas only: nothing from outside reaches this text.
        EnableForeignKeys();
        if (!m_path.empty()) {
            auto statement = Prepare("PRAGMA journal_mode = WAL", false);
            if (!statement->Step() || statement->Text(0) != "wal")
                throw TDatabaseError("The database '" + m_path +
                                     "' cannot be switched to WAL mode");
        }
        ExecuteScript("PRAGMA synchronous = NORMAL");
    }

    void WriteSchemaStamp(std::int64_t applicationId, std::int64_t version) override {
        ExecuteScript("PRAGMA application_id = " + std::to_string(applicationId));
        ExecuteScript("PRAGMA user_version = " + std::to_string(version));
    }
    void LockForUpgrade() override {} // BEGIN IMMEDIATE holds the file's write lock

    std::vector<std::string> QuickCheck() override {
        std::vector<std::string> findings;
        auto statement = Prepare("PRAGMA quick_check", false);
        while (statement->Step()) {
            std::string line = statement->Text(0);
            if (line != "ok")
                findings.push_back(std::move(line));
        }
        return findings;
    }

    // A file has no one to tell: its hosts poll.
    void Notify(std::string_view) override {}
    std::unique_ptr<ISqlNoticeListener> OpenNoticeListener() override { return nullptr; }

private:
    [[noreturn]] void Fail(const std::string& what) {
        throw Error(what + ": " + sqlite3_errmsg(m_db), sqlite3_errcode(m_db));
    }
    void Run(const char* sql) {
        auto statement = Prepare(sql, false);
        while (statement->Step()) {
        }
    }
    std::int64_t Value(const std::string& sql) {
        auto statement = Prepare(sql, false);
        return statement->Step() ? statement->Int64(0) : 0;
    }
    std::int64_t PragmaValue(const char* pragma) { return Value(std::string("PRAGMA ") + pragma); }

    // How long a writer waits for another process's write lock; once that
    // ran out, writers wait only briefly until one gets the lock again.
    static constexpr int kBusyTimeoutMs = 5000;
    static constexpr int kBriefBusyMs = 100;

    std::string m_path;
    sqlite3* m_db = nullptr;
    int m_writeWaitMs = kBusyTimeoutMs;
    bool m_writeLockHeldElsewhere = false;
};

} // namespace

std::unique_ptr<ISqlConnection> OpenSqliteFile(const std::string& path, TSqliteOpen how) {
    if (path.empty())
        throw TDatabaseError("No database file given");
    if (how != TSqliteOpen::Create && !FileExists(path))
        throw TDatabaseError("The database '" + path +
                             "' does not exist (create it with 'korvath-host init')");
    auto connection = std::make_unique<TSqliteConnection>(path);
    if (how == TSqliteOpen::ReadOnly && !InUse(path)) {
        // No one has the file open: a reader that opened it as usual would
        // make the -wal and -shm files, owned by itself and left behind (it
        // may not remove them), or fail where it may not make them. The
        // file is read as it stands instead, without making anything.
        connection->Open(SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, FileUri(path, "immutable=1"));
    } else {
        connection->Open(how == TSqliteOpen::ReadOnly ? SQLITE_OPEN_READONLY
                         : how == TSqliteOpen::Existing
                             ? SQLITE_OPEN_READWRITE
                             : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    }
    return connection;
}

std::unique_ptr<ISqlConnection> OpenSqliteMemory() {
    auto connection = std::make_unique<TSqliteConnection>(std::string());
    connection->Open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
    return connection;
}

} // namespace platform
