// The seam between the store and a database engine: one connection and its
// statements, as TDatabase drives them. Two engines sit behind it: SQLite
// (a file, the default) and PostgreSQL (a server, for a site on several
// machines). TDatabase keeps the locking, the statement cache and the
// transaction nesting; a connection only talks to its engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class TSqlDialect { Sqlite, Postgres };

// What a column holds in the current row (the values are SQLite's own).
enum class TColumnType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

// One statement of a connection. Parameters are 1-based; every value from
// outside goes through a binding, never into the SQL text. Failures raise
// TDatabaseError.
class ISqlStatement {
public:
    virtual ~ISqlStatement() = default;
    virtual void BindInt64(int index, std::int64_t value) = 0;
    virtual void BindReal(int index, double value) = 0;
    virtual void BindText(int index, std::string_view text) = 0;
    virtual void BindNull(int index) = 0;
    // Runs the statement on its first call; true while a row is ready.
    virtual bool Step() = 0;
    // Ready to run again, with no parameters bound.
    virtual void Reset() = 0;

    virtual bool IsNull(int column) const = 0;
    virtual std::int64_t Int64(int column) const = 0;
    virtual double Real(int column) const = 0;
    virtual std::string Text(int column) const = 0;
    virtual TColumnType ColumnType(int column) const = 0;
    virtual int ColumnCount() const = 0;
};

// What a notice listener heard in one wait.
struct TSqlNotices {
    std::vector<std::string> payloads; // in the order they were committed
    // The connection was (re)made and listens again: whatever was sent
    // while it was down is lost, so everything may have changed.
    bool resumed = false;
    // It listens now; false while the server cannot be reached.
    bool listening = false;
};

// A connection of its own that hears the notices other connections send to
// the database on commit (Notify below). A lost connection is made again
// with a back-off (0.1 s doubling to 5 s) by the waits that follow.
//
// Threads: Wait on one thread; Interrupt from any.
class ISqlNoticeListener {
public:
    virtual ~ISqlNoticeListener() = default;
    // Waits until a notice comes, the connection is (re)made, Interrupt is
    // called or the time is up, whichever is first.
    virtual TSqlNotices Wait(std::chrono::milliseconds timeout) = 0;
    virtual void Interrupt() = 0;
};

// The version and owner of the schema a database holds.
struct TSchemaStamp {
    std::int64_t applicationId = 0;
    std::int64_t version = 0;
    bool empty = true; // no table at all: a new database
};

class ISqlConnection {
public:
    virtual ~ISqlConnection() = default;
    virtual TSqlDialect Dialect() const = 0;
    // What the database is called in messages (a URI without password).
    virtual const std::string& Name() const = 0;

    // persistent: the statement is kept in the cache and run many times.
    virtual std::unique_ptr<ISqlStatement> Prepare(std::string_view sql, bool persistent) = 0;
    // Runs SQL without parameters (schema text, constant settings).
    virtual void ExecuteScript(const std::string& sql) = 0;

    // Begins the outermost transaction: one that will write (it takes the
    // write lock where the engine has one), or one that only reads a
    // consistent snapshot.
    virtual void BeginWrite() = 0;
    virtual void BeginRead() = 0;
    // True while the engine holds an open, usable transaction.
    virtual bool InEngineTransaction() = 0;

    virtual std::int64_t LastInsertId() = 0;
    virtual int Changes() = 0;
    virtual std::int64_t TotalChanges() = 0;
    virtual void SetWriteWait(std::chrono::milliseconds wait) = 0;

    // Raises TDatabaseError when the database is not one the store can use
    // (not a database at all, damaged).
    virtual TSchemaStamp ReadSchemaStamp() = 0;
    // Before the first write of a command that writes: raises when the
    // database may only be read, and sets the connection up for writing.
    virtual void PrepareForWriting() = 0;
    // Inside the upgrade's transaction.
    virtual void WriteSchemaStamp(std::int64_t applicationId, std::int64_t version) = 0;
    // Serialises upgrades by several processes at once (inside the
    // upgrade's transaction); nothing where the write lock does it already.
    virtual void LockForUpgrade() = 0;
    // The engine's integrity check: empty when sound, else its findings.
    virtual std::vector<std::string> QuickCheck() = 0;

    // Sends a notice to the database's listeners with the current
    // transaction (at once outside one); nothing where the engine has no
    // notices, whose readers poll instead.
    virtual void Notify(std::string_view payload) = 0;
    // A listener for those notices; null where the engine has none.
    virtual std::unique_ptr<ISqlNoticeListener> OpenNoticeListener() = 0;
};

} // namespace platform
