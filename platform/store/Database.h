// The platform's configuration database: one connection per process (an
// SQLite file, or a PostgreSQL server named by a postgresql:// URI), its
// schema version and upgrades, prepared statements and transactions.
//
// Threads: the platform objects are called from the platform's thread, from
// every line's analysis thread and from the configurator's thread at once.
// They share this one connection. The connection is opened in serialized
// mode (a PostgreSQL connection serves one call at a time), and every use of it holds the
// database's mutex: a statement holds it from Prepare until the statement object is gone, a
// transaction for its whole life, so one thread's statements never land inside another thread's
// transaction. The mutex is recursive because the store's operations lock
// again inside a transaction. Other processes (a running host and a
// configurator) share the file through WAL mode and SQLite's own file locks;
// writers wait up to the busy time-out for each other. Processes sharing a
// PostgreSQL server wait for each other's row locks there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/store/SqlConnection.h"

namespace platform {

// A failure of the database: the text names what was being done and the
// engine's reason.
class TDatabaseError : public std::runtime_error {
public:
    explicit TDatabaseError(const std::string& what, int code = 0, bool cannotWriteNow = false)
        : std::runtime_error(what), m_code(code), m_cannotWriteNow(cannotWriteNow) {}
    // SQLite's primary result code; 0 when the failure is not SQLite's.
    int Code() const { return m_code; }
    // True when the database could not take a write now (disk or file system
    // full, an I/O error, the file busy, locked or made read-only, the
    // server unreachable) and the same write may succeed later.
    bool CannotWriteNow() const { return m_cannotWriteNow; }

private:
    int m_code;
    bool m_cannotWriteNow;
};

class TDatabase;

// One prepared statement in use. Parameters are bound by 1-based index; every
// value from outside goes through a binding, never into the SQL text. When
// the object goes away the statement is reset and returned to the cache.
class TStatement {
public:
    TStatement(TStatement&& other) noexcept;
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    TStatement& operator=(TStatement&&) = delete;
    ~TStatement();

    TStatement& Bind(int index, std::int64_t value);
    TStatement& Bind(int index, std::int32_t value) { return Bind(index, std::int64_t(value)); }
    TStatement& Bind(int index, double value);
    TStatement& Bind(int index, std::string_view text);
    TStatement& Bind(int index, const std::string& text) {
        return Bind(index, std::string_view(text));
    }
    TStatement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
    TStatement& BindNull(int index);
    template <class T> TStatement& Bind(int index, const std::optional<T>& value) {
        return value ? Bind(index, *value) : BindNull(index);
    }

    // Advances to the next row: true when a row is ready.
    bool Step();
    // Runs a statement that yields no rows (or ignores them).
    void Run();

    bool IsNull(int column) const;
    std::int64_t Int64(int column) const;
    std::int32_t Int32(int column) const; // raises when the value does not fit
    double Real(int column) const;
    std::string Text(int column) const;
    std::optional<std::int64_t> OptInt64(int column) const;
    std::optional<std::int32_t> OptInt32(int column) const;
    std::optional<double> OptReal(int column) const;
    std::optional<std::string> OptText(int column) const;
    TColumnType ColumnType(int column) const;
    int ColumnCount() const;

private:
    friend class TDatabase;
    TStatement(TDatabase& database, ISqlStatement* statement, bool* inUse);
    TStatement(TDatabase& database, std::unique_ptr<ISqlStatement> own);

    TDatabase* m_database;
    ISqlStatement* m_statement;
    std::unique_ptr<ISqlStatement> m_own; // a statement outside the cache
    bool* m_inUse; // the cache entry's flag; null for a statement outside the cache
    std::unique_lock<std::recursive_mutex> m_lock;
};

// What a connection sees at one moment: two equal valid stamps mean no
// write, rollback or new transaction came between them, so rows read under
// the first are still what the database holds.
struct TSnapshotStamp {
    std::uint64_t transaction = 0; // 0: outside a transaction, never equal
    std::int64_t changes = 0;
    bool Valid() const { return transaction != 0; }
    bool operator==(const TSnapshotStamp&) const = default;
};

class TDatabase {
public:
    // The schema version this program writes; older files are upgraded when
    // opened, newer ones are refused.
    static constexpr int kSchemaVersion = 4;
    // The application id of the platform's databases ("KVHO", SQLite's
    // PRAGMA application_id, a row on PostgreSQL): a database with another
    // id belongs to some other program and is not touched.
    static constexpr std::int32_t kApplicationId = 0x4B56484F;

    enum class OpenMode {
        CreateOrUpgrade, // init: make the file when missing, give an empty one the schema
        Existing,        // every other use: the file must exist and be ours
        ReadOnly,        // commands that only read: as Existing, and nothing is written
    };

    // Opens (and when needed upgrades) a database: a file path, or a
    // postgresql:// (postgres://) URI. Raises TDatabaseError for a missing
    // file (Existing, ReadOnly), a file that is not an SQLite database or is
    // another program's, a schema newer than this program's, a file that
    // cannot be written unless the mode is ReadOnly, a server that cannot be
    // reached and a URI that carries a password.
    static std::shared_ptr<TDatabase> Open(const std::string& path, OpenMode mode);
    // A server's database while the server cannot be reached: each use
    // fails as a write the database cannot take now until one finds the
    // server back (see PgConnection.h). Its schema is not checked yet: call
    // Verify once the server answers, before anything is written.
    static std::shared_ptr<TDatabase> OpenUnreachable(const std::string& uri);
    // The checks (and the upgrade) Open makes of a database for the mode;
    // raises as Open does.
    void Verify(OpenMode mode);
    // A private in-memory database with the current schema (tests).
    static std::shared_ptr<TDatabase> OpenMemory();

    ~TDatabase();
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    // Prepares (or takes from the cache) a statement; the statement holds the
    // database's lock while it exists. Raises when the database is closed.
    TStatement Prepare(std::string_view sql);
    // Runs SQL without parameters (schema text, pragmas made of constants).
    void ExecuteScript(const std::string& sql);

    // Tells the running hosts on the server what changed ("request",
    // "config 12"): sent with the current transaction, so only when it
    // commits. Nothing on SQLite, whose hosts poll.
    void Notify(std::string_view payload);
    // A listener of its own for those notices; null on SQLite.
    std::unique_ptr<ISqlNoticeListener> OpenNoticeListener();

    // True inside a transaction (TTransaction) of this connection.
    bool InTransaction();
    // True inside one whose outermost level was begun to write.
    bool InWriteTransaction();
    // True when SQLite ended the open transaction by itself (it may after a
    // failed write): what it held is gone although no TTransaction ended.
    bool TransactionLost();
    // Who hears when an outermost transaction ends: committed true, or
    // false when it was rolled back (also by SQLite itself after a failed
    // write). Called with the database locked.
    using TTransactionListener = std::function<void(bool committed)>;
    void SetTransactionListener(TTransactionListener listener);
    // Who hears when a savepoint (a transaction inside another, its level
    // 1 and up) begins, is released into the one around it, or is rolled
    // back: writes a store holds back inside it go with it. Called with the
    // database locked.
    enum class TSavepointEvent { Begun, Released, RolledBack };
    using TSavepointListener = std::function<void(int level, TSavepointEvent event)>;
    void SetSavepointListener(TSavepointListener listener);
    // The open transaction can no longer commit: a write it answered as done
    // could not be made (a held write that failed when it was sent). Its
    // outermost Commit raises with this reason, and it rolls back.
    void FailTransaction(const std::string& reason, bool cannotWriteNow);

    // Writes a store holds back inside a transaction, to send many rows in
    // one statement: the writer runs before any other statement is
    // prepared (which may read what they change) and before the outermost
    // commit. Set and called with the database locked.
    using TPendingWriter = std::function<void()>;
    void SetPendingWriter(TPendingWriter writer);
    void SetWritesPending(bool pending) { m_writesPending = pending; }
    bool WritesPending() const { return m_writesPending; }
    // Runs the writer now when writes are pending.
    void WritePending();
    // While one lives, statements are prepared without sending the pending
    // writes first: for reads that what is pending cannot change (the
    // journal's own look-ups of a name or of whether an object exists).
    class TPendingKept {
    public:
        explicit TPendingKept(TDatabase& database) : m_database(database) {
            ++m_database.m_pendingKept;
        }
        ~TPendingKept() { --m_database.m_pendingKept; }
        TPendingKept(const TPendingKept&) = delete;
        TPendingKept& operator=(const TPendingKept&) = delete;

    private:
        TDatabase& m_database;
    };

    // After a write of many rows (an import): a server's planner, left with
    // the statistics of the tables as they were, reads a whole line's
    // subtree by the slowest plans until its autovacuum gets round to them.
    // Nothing on SQLite. Best effort: a failure only keeps the old figures.
    void RefreshPlannerStatistics();

    // Outside a transaction the stamp is not valid: another connection may
    // commit between two statements.
    TSnapshotStamp SnapshotStamp();

    std::int64_t LastInsertId();
    int Changes();

    // How long a write waits for another process's write lock before it
    // fails with SQLITE_BUSY (the journal then keeps it); 5 s unless set.
    void SetWriteWait(std::chrono::milliseconds wait);

    std::unique_lock<std::recursive_mutex> Lock() {
        return std::unique_lock<std::recursive_mutex>(m_mutex);
    }

    bool IsOpen();
    // Closes the connection; later uses raise. Closing twice does nothing.
    void Close();

    // The file's path, or the server's URI (it never holds a password).
    const std::string& Path() const { return m_path; }
    bool IsMemory() const { return m_path.empty(); }
    // A database file of this machine (not in memory, not on a server).
    bool IsFile() const { return !m_path.empty() && m_dialect == TSqlDialect::Sqlite; }
    TSqlDialect Dialect() const { return m_dialect; }
    int SchemaVersion();
    // The engine's integrity check: empty when sound, else its findings.
    std::vector<std::string> QuickCheck();
    std::int32_t ApplicationId();

private:
    friend class TStatement;
    friend class TTransaction;
    TDatabase(std::unique_ptr<ISqlConnection> connection, std::string path);
    static std::shared_ptr<TDatabase> Start(std::unique_ptr<ISqlConnection> connection,
                                            std::string path, OpenMode mode);
    void UpgradeSchema();
    void BeginIfPending();
    ISqlConnection& Connection();
    // Prepare without the pending writes: transaction control.
    TStatement PrepareControl(std::string_view sql);

    struct TCachedStatement {
        std::unique_ptr<ISqlStatement> statement;
        bool inUse = false;
    };

    std::string m_path;
    TSqlDialect m_dialect;
    std::unique_ptr<ISqlConnection> m_connection;
    std::recursive_mutex m_mutex;
    std::unordered_map<std::string, std::unique_ptr<TCachedStatement>> m_cache;
    int m_transactionDepth = 0;
    bool m_beginPending = false; // an outermost write transaction waits for its first statement
    bool m_readTransaction = false; // the outermost transaction only reads
    // Counts transactions begun, rollbacks and scripts: what changes data
    // without counting in SQLite's total of changed rows.
    std::uint64_t m_snapshotSerial = 1;
    TTransactionListener m_transactionListener;
    TSavepointListener m_savepointListener;
    std::optional<TDatabaseError> m_transactionFailure; // set by FailTransaction
    TPendingWriter m_pendingWriter;
    bool m_writesPending = false;
    int m_pendingKept = 0;
};

// A transaction on the database: BEGIN IMMEDIATE at the outermost level (so
// that a writer takes the file's write lock before reading what it will
// change), run just before its first statement; savepoints inside. When
// another process holds the write lock past the busy time-out, the
// transaction reads a snapshot instead and its writes fail with SQLITE_BUSY
// (the journal keeps them). Rolled back unless Commit was called. Holds the
// database's lock for its whole life.
class TTransaction {
public:
    // Write: BEGIN IMMEDIATE (SQLite); Read: a consistent snapshot that
    // needs no write lock.
    enum class Mode { Write, Read };
    explicit TTransaction(TDatabase& database, Mode mode = Mode::Write);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    void Commit();

private:
    void Ended(bool committed);
    void SavepointEvent(TDatabase::TSavepointEvent event);

    TDatabase& m_database;
    std::unique_lock<std::recursive_mutex> m_lock;
    int m_level;
    bool m_done = false;
};

} // namespace platform
