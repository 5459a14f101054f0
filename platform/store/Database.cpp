/*
 * Wraps one SQLite or PostgreSQL connection with a mutex, a cache of prepared statements, nested
 * transactions and schema creation and upgrade. Open chooses the backend from the path, and
 * Start's Verify checks the schema stamp and upgrades when the mode allows writing. Prepare
 * returns a TStatement, which holds the mutex for its whole life and gives a cached statement back
 * on destruction. A TTransaction at depth 0 defers a write BEGIN until the first statement, while
 * deeper levels use savepoints named by depth. Commit first runs the pending writer and throws any
 * failure recorded with FailTransaction, and listeners hear of each commit, rollback and
 * savepoint.
 */
#include "platform/store/Database.h"

#include <iterator>
#include <limits>
#include <utility>

#include "platform/store/PgConnection.h"
#include "platform/store/SqlDialect.h"
#include "platform/store/SqliteConnection.h"

namespace platform {

namespace {

// Upgrade steps: kMigrations[n] takes a database from schema version n to
// n + 1. A new version appends a step; steps already shipped never change.
// They are written for SQLite; PostgreSQL runs them through PostgresDdl.
const char* const kMigrations[] = {
    // 0 -> 1: the configuration, states, journal, locks and the tables a
    // running host and its command line talk through.
    R"sql(
CREATE TABLE objects (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    parent_id       INTEGER REFERENCES objects(id) ON DELETE CASCADE,
    type            INTEGER NOT NULL,
    number          INTEGER NOT NULL DEFAULT 0,
    name            TEXT NOT NULL DEFAULT '',
    folder_flag     INTEGER NOT NULL DEFAULT 0,
    folder_init     INTEGER,
    net_key1        INTEGER,
    net_key2        INTEGER,
    context_key     INTEGER NOT NULL DEFAULT 0,
    link_state      INTEGER NOT NULL DEFAULT 0,
    state           INTEGER,
    state_time      REAL,
    state_change_id INTEGER,
    updated_at      REAL
);
CREATE INDEX objects_by_parent ON objects(parent_id, id);
CREATE INDEX objects_by_type ON objects(type, id);

CREATE TABLE links (
    id        INTEGER PRIMARY KEY AUTOINCREMENT,
    parent_id INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
    kind      INTEGER NOT NULL,
    child_id  INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
    position  INTEGER NOT NULL,
    UNIQUE (parent_id, kind, child_id)
);
CREATE INDEX links_by_child ON links(child_id, kind);

CREATE TABLE properties (
    object_id INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
    scope     INTEGER NOT NULL,
    name      TEXT NOT NULL,
    name_key  TEXT NOT NULL,
    type      INTEGER NOT NULL,
    value     NOT NULL,
    PRIMARY KEY (object_id, scope, name_key)
) WITHOUT ROWID;

CREATE TABLE link_properties (
    link_id  INTEGER NOT NULL REFERENCES links(id) ON DELETE CASCADE,
    name     TEXT NOT NULL,
    name_key TEXT NOT NULL,
    type     INTEGER NOT NULL,
    value    NOT NULL,
    PRIMARY KEY (link_id, name_key)
) WITHOUT ROWID;

CREATE TABLE state_changes (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    object_id   INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
    state       INTEGER NOT NULL,
    time        REAL NOT NULL,
    context     TEXT,
    recorded_at REAL NOT NULL
);
CREATE INDEX state_changes_by_object ON state_changes(object_id, id);

CREATE TABLE events (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    object_id       INTEGER NOT NULL,
    object_name     TEXT,
    event           INTEGER NOT NULL,
    time            REAL NOT NULL,
    value           TEXT,
    state           INTEGER,
    state_change_id INTEGER,
    posted_at       REAL NOT NULL
);

CREATE TABLE locks (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    lock_number INTEGER NOT NULL UNIQUE,
    pid         INTEGER NOT NULL,
    start_time  INTEGER NOT NULL,
    boot_id     TEXT NOT NULL,
    holder      TEXT NOT NULL,
    acquired_at REAL NOT NULL
);

CREATE TABLE config_saves (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    context INTEGER NOT NULL,
    saved   INTEGER NOT NULL,
    time    REAL NOT NULL,
    pid     INTEGER NOT NULL
);

CREATE TABLE requests (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    command     TEXT NOT NULL,
    object_id   INTEGER,
    parameter   INTEGER,
    status      TEXT NOT NULL DEFAULT 'pending'
                CHECK (status IN ('pending', 'running', 'done', 'failed')),
    result      INTEGER,
    message     TEXT,
    created_at  REAL NOT NULL,
    answered_at REAL
);
CREATE INDEX requests_by_status ON requests(status, id);
)sql",
    // 1 -> 2: walk tests. Each keeps the scope it started with (panels and
    // sensors as configured then) and what its sensors did; the journal's
    // rows of its scope are marked with its id.
    R"sql(
CREATE TABLE walktests (
    id                INTEGER PRIMARY KEY AUTOINCREMENT,
    driver_id         INTEGER NOT NULL,
    driver_name       TEXT NOT NULL,
    panels            TEXT NOT NULL,
    note              TEXT NOT NULL,
    user              TEXT NOT NULL,
    started_at        REAL NOT NULL,
    stopped_at        REAL,
    first_event_id    INTEGER NOT NULL,
    last_event_id     INTEGER,
    recorded_event_id INTEGER NOT NULL
);
CREATE UNIQUE INDEX walktests_running ON walktests(driver_id) WHERE stopped_at IS NULL;

CREATE TABLE walktest_panels (
    walktest_id      INTEGER NOT NULL REFERENCES walktests(id) ON DELETE CASCADE,
    panel_id         INTEGER NOT NULL,
    number           INTEGER NOT NULL,
    name             TEXT NOT NULL,
    offline_at_start INTEGER NOT NULL,
    offline_count    INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (walktest_id, panel_id)
) WITHOUT ROWID;

CREATE TABLE walktest_sensors (
    walktest_id    INTEGER NOT NULL REFERENCES walktests(id) ON DELETE CASCADE,
    sensor_id      INTEGER NOT NULL,
    panel_number   INTEGER NOT NULL,
    line           INTEGER NOT NULL,
    number         INTEGER NOT NULL,
    name           TEXT NOT NULL,
    position       REAL NOT NULL,
    zone_id        INTEGER,
    zone_name      TEXT NOT NULL,
    zone_distance  REAL,
    fault_at_start INTEGER NOT NULL,
    alarms         INTEGER NOT NULL DEFAULT 0,
    second_alarms  INTEGER NOT NULL DEFAULT 0,
    faults         INTEGER NOT NULL DEFAULT 0,
    first_time     REAL,
    last_time      REAL,
    PRIMARY KEY (walktest_id, sensor_id)
) WITHOUT ROWID;

ALTER TABLE events ADD COLUMN walktest_id INTEGER;
)sql",
    // 2 -> 3: the web view's users and sessions (a session is kept by the
    // SHA-256 of its token, so the file gives no one a way in), and an index
    // for paging one object's history.
    R"sql(
CREATE TABLE users (
    name       TEXT PRIMARY KEY,
    hash       TEXT NOT NULL,
    role       TEXT NOT NULL CHECK (role IN ('viewer', 'operator')),
    created_at REAL NOT NULL
);

CREATE TABLE web_sessions (
    token_hash TEXT PRIMARY KEY,
    user       TEXT NOT NULL REFERENCES users(name) ON DELETE CASCADE,
    csrf       TEXT NOT NULL,
    created_at REAL NOT NULL,
    expires_at REAL NOT NULL,
    address    TEXT NOT NULL
);

CREATE INDEX events_by_object ON events(object_id, id);
)sql",
    // 3 -> 4: one site on several machines. A driver object may be assigned
    // to a machine (none: any host may run it); a lease per driver object
    // says which host runs it now; each host keeps its report in a row of
    // its own; journal rows carry the machine that wrote them and their
    // driver object; a request may be meant for one machine's host; a
    // saved-configuration notice may name the driver object it changed; a
    // configuration lock names the machine of its holder.
    R"sql(
ALTER TABLE objects ADD COLUMN machine TEXT;

CREATE TABLE leases (
    driver_id  INTEGER PRIMARY KEY,
    machine    TEXT NOT NULL,
    instance   TEXT NOT NULL,
    pid        INTEGER NOT NULL,
    renewed_at REAL NOT NULL
);

CREATE TABLE hosts (
    machine     TEXT PRIMARY KEY,
    instance    TEXT NOT NULL,
    pid         INTEGER NOT NULL,
    start_time  INTEGER NOT NULL,
    boot_id     TEXT NOT NULL,
    started_at  REAL NOT NULL,
    reported_at REAL NOT NULL,
    report      TEXT
);

ALTER TABLE events ADD COLUMN machine TEXT;
ALTER TABLE events ADD COLUMN driver_id INTEGER;
ALTER TABLE requests ADD COLUMN machine TEXT;
ALTER TABLE config_saves ADD COLUMN driver_id INTEGER;
ALTER TABLE locks ADD COLUMN machine TEXT;
)sql",
};
// Adding a step without raising kSchemaVersion, or raising the version without a step, fails to
// compile.
static_assert(std::size(kMigrations) == TDatabase::kSchemaVersion,
              "one upgrade step per schema version");

} // namespace

// ---------------------------------------------------------------- statement

TStatement::TStatement(TDatabase& database, ISqlStatement* statement, bool* inUse)
    : m_database(&database), m_statement(statement), m_inUse(inUse), m_lock(database.m_mutex) {}

// A statement prepared for one nesting level only: m_inUse is null, so the destructor does no
// Reset, and m_own frees the statement.
TStatement::TStatement(TDatabase& database, std::unique_ptr<ISqlStatement> own)
    : m_database(&database), m_statement(own.get()), m_own(std::move(own)), m_inUse(nullptr),
      m_lock(database.m_mutex) {}

// The source loses its statement and flag, so only the new object resets and releases the cache
// slot. The lock moves too, so the mutex stays held.
TStatement::TStatement(TStatement&& other) noexcept
    : m_database(other.m_database), m_statement(std::exchange(other.m_statement, nullptr)),
      m_own(std::move(other.m_own)), m_inUse(std::exchange(other.m_inUse, nullptr)),
      m_lock(std::move(other.m_lock)) {}

// Resets the cached statement and frees its cache slot for the next Prepare of the same text. The
// mutex is released afterwards, when m_lock is destroyed.
TStatement::~TStatement() {
    if (!m_statement || !m_inUse)
        return;
    m_statement->Reset();
    *m_inUse = false;
}

TStatement& TStatement::Bind(int index, std::int64_t value) {
    m_statement->BindInt64(index, value);
    return *this;
}

TStatement& TStatement::Bind(int index, double value) {
    m_statement->BindReal(index, value);
    return *this;
}

TStatement& TStatement::Bind(int index, std::string_view text) {
    m_statement->BindText(index, text);
    return *this;
}

TStatement& TStatement::BindNull(int index) {
    m_statement->BindNull(index);
    return *this;
}

// True while a row is available.
bool TStatement::Step() {
    return m_statement->Step();
}

// Steps to the end, for statements whose rows are not wanted.
void TStatement::Run() {
    while (Step()) {
    }
}

bool TStatement::IsNull(int column) const {
    return m_statement->IsNull(column);
}

std::int64_t TStatement::Int64(int column) const {
    return m_statement->Int64(column);
}

// A stored 3000000000 throws here rather than wrapping to a negative number.
std::int32_t TStatement::Int32(int column) const {
    const std::int64_t value = Int64(column);
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw TDatabaseError("Stored value " + std::to_string(value) +
                             " does not fit a 32-bit number");
    return static_cast<std::int32_t>(value);
}

double TStatement::Real(int column) const {
    return m_statement->Real(column);
}

std::string TStatement::Text(int column) const {
    return m_statement->Text(column);
}

// Nullness is checked before reading, so a NULL column gives nullopt rather than a number.
std::optional<std::int64_t> TStatement::OptInt64(int column) const {
    if (IsNull(column))
        return std::nullopt;
    return Int64(column);
}

std::optional<std::int32_t> TStatement::OptInt32(int column) const {
    if (IsNull(column))
        return std::nullopt;
    return Int32(column);
}

std::optional<double> TStatement::OptReal(int column) const {
    if (IsNull(column))
        return std::nullopt;
    return Real(column);
}

std::optional<std::string> TStatement::OptText(int column) const {
    if (IsNull(column))
        return std::nullopt;
    return Text(column);
}

TColumnType TStatement::ColumnType(int column) const {
    return m_statement->ColumnType(column);
}

int TStatement::ColumnCount() const {
    return m_statement->ColumnCount();
}

// ---------------------------------------------------------------- database

TDatabase::TDatabase(std::unique_ptr<ISqlConnection> connection, std::string path)
    : m_path(std::move(path)), m_dialect(connection->Dialect()),
      m_connection(std::move(connection)) {}

// Close clears the cached statements before it drops the connection.
TDatabase::~TDatabase() {
    Close();
}

ISqlConnection& TDatabase::Connection() {
    if (!m_connection)
        throw TDatabaseError("The database is closed");
    return *m_connection;
}

// A database passes this check when it has the current version and a nonzero application id.
void TDatabase::UpgradeSchema() {
    // Only a database that needs it takes the write lock: opening a current
    // one must not wait for a running host's writes.
    const TSchemaStamp before = Connection().ReadSchemaStamp();
    if (before.version == kSchemaVersion && before.applicationId != 0)
        return;
    // The write transaction is begun at once, because LockForUpgrade has to run inside it.
    TTransaction transaction(*this);
    BeginIfPending();
    Connection().LockForUpgrade();
    // Read again under the lock: another process may have upgraded meanwhile.
    const int version = static_cast<int>(Connection().ReadSchemaStamp().version);
    // Runs the steps from the stored version up. For example, version 2 runs steps 2 and 3, which
    // take it to 3 and then to 4. The stamp is written only when a step ran, and in the same
    // transaction as the steps.
    for (int step = version; step < kSchemaVersion; ++step)
        ExecuteScript(m_dialect == TSqlDialect::Postgres ? PostgresDdl(kMigrations[step])
                                                         : std::string(kMigrations[step]));
    if (version != kSchemaVersion)
        Connection().WriteSchemaStamp(kApplicationId, kSchemaVersion);
    transaction.Commit();
}

// A PostgreSQL URI goes to the server, and the connection supplies the name used in messages.
// Anything else is a SQLite file opened in the mode's manner.
std::shared_ptr<TDatabase> TDatabase::Open(const std::string& path, OpenMode mode) {
    if (IsPostgresUri(path)) {
        auto connection = OpenPostgres(path);
        std::string name = connection->Name();
        return Start(std::move(connection), std::move(name), mode);
    }
    const TSqliteOpen how = mode == OpenMode::CreateOrUpgrade ? TSqliteOpen::Create
                            : mode == OpenMode::Existing      ? TSqliteOpen::Existing
                                                              : TSqliteOpen::ReadOnly;
    return Start(OpenSqliteFile(path, how), path, mode);
}

// Skips Verify and every schema read, since the server has not been reached. The database is
// usable only once the connection reaches it.
std::shared_ptr<TDatabase> TDatabase::OpenUnreachable(const std::string& uri) {
    if (!IsPostgresUri(uri))
        throw TDatabaseError("Only a database server can be used before it is reached");
    auto connection = OpenPostgresLater(uri);
    std::string name = connection->Name();
    return std::shared_ptr<TDatabase>(new TDatabase(std::move(connection), std::move(name)));
}

std::shared_ptr<TDatabase> TDatabase::Start(std::unique_ptr<ISqlConnection> connection,
                                            std::string path, OpenMode mode) {
    std::shared_ptr<TDatabase> db(new TDatabase(std::move(connection), std::move(path)));
    db->Verify(mode);
    return db;
}

// An empty database, with no application id, no content and version 0, is accepted only for
// CreateOrUpgrade. A different application id or a newer version is always refused. ReadOnly needs
// exactly the current version because it cannot upgrade; every other mode prepares the connection
// for writing and upgrades.
void TDatabase::Verify(OpenMode mode) {
    auto lock = Lock();
    const std::string& name = m_path;
    const TSchemaStamp stamp = Connection().ReadSchemaStamp();
    if (stamp.applicationId == 0 && stamp.empty && stamp.version == 0) {
        if (mode != OpenMode::CreateOrUpgrade)
            throw TDatabaseError("The database '" + name +
                                 "' is empty (initialise it with 'korvath-host init')");
    } else if (stamp.applicationId != kApplicationId) {
        throw TDatabaseError("'" + name +
                             "' is not a korvath-host database (it belongs to another program)");
    } else if (stamp.version > kSchemaVersion) {
        throw TDatabaseError("The database '" + name + "' has schema version " +
                             std::to_string(stamp.version) + ", newer than this program's " +
                             std::to_string(kSchemaVersion));
    }
    if (mode == OpenMode::ReadOnly) {
        if (stamp.version < kSchemaVersion)
            throw TDatabaseError("The database '" + name + "' has the older schema version " +
                                 std::to_string(stamp.version) +
                                 "; a command that writes upgrades it first");
        return;
    }
    Connection().PrepareForWriting();
    UpgradeSchema();
}

void TDatabase::SetWriteWait(std::chrono::milliseconds wait) {
    auto lock = Lock();
    if (m_connection)
        m_connection->SetWriteWait(wait);
}

// An in-memory database has no stamp to check, so Verify is skipped and the schema is created
// directly.
std::shared_ptr<TDatabase> TDatabase::OpenMemory() {
    std::shared_ptr<TDatabase> db(new TDatabase(OpenSqliteMemory(), std::string()));
    db->Connection().PrepareForWriting();
    db->UpgradeSchema();
    return db;
}

// The flag is cleared before BeginWrite and set again if it fails, so the next statement retries
// the BEGIN. The snapshot serial rises because a new transaction starts here.
void TDatabase::BeginIfPending() {
    if (!m_beginPending)
        return;
    m_beginPending = false;
    ++m_snapshotSerial;
    try {
        Connection().BeginWrite();
    } catch (const TDatabaseError&) {
        m_beginPending = true; // the next statement tries again
        throw;
    }
}

// Pending writes run first, unless a TPendingKept is active, as it is while the writer's own
// statements run. PrepareControl skips this, so the transaction-control statements never set it
// off.
TStatement TDatabase::Prepare(std::string_view sql) {
    auto lock = Lock();
    if (m_writesPending && m_pendingKept == 0)
        WritePending();
    return PrepareControl(sql);
}

void TDatabase::SetPendingWriter(TPendingWriter writer) {
    auto lock = Lock();
    m_pendingWriter = std::move(writer);
}

// The flag is cleared before the call, and TPendingKept marks the writer's statements so that
// Prepare does not start it again.
void TDatabase::WritePending() {
    auto lock = Lock();
    if (!m_writesPending || !m_pendingWriter)
        return;
    // The writer's own statements must not call it again.
    m_writesPending = false;
    TPendingKept kept(*this);
    m_pendingWriter();
}

// Statements are cached by their SQL text, created on first use and prepared once. While the
// cached one is still being stepped higher up the stack, a second statement is prepared and owned
// by the returned TStatement.
TStatement TDatabase::PrepareControl(std::string_view sql) {
    auto lock = Lock();
    ISqlConnection& connection = Connection();
    BeginIfPending();
    auto [it, inserted] = m_cache.try_emplace(std::string(sql));
    if (!it->second)
        it->second = std::make_unique<TCachedStatement>();
    TCachedStatement& entry = *it->second;
    if (!entry.statement)
        entry.statement = connection.Prepare(sql, true);
    if (entry.inUse) {
        // The same text is already being stepped further up the stack: use a
        // statement of its own for this level.
        return TStatement(*this, connection.Prepare(sql, false));
    }
    entry.inUse = true;
    return TStatement(*this, entry.statement.get(), &entry.inUse);
}

// Pending writes run first so they come before the script. The serial rises because a script may
// change the schema or the data.
void TDatabase::ExecuteScript(const std::string& sql) {
    auto lock = Lock();
    WritePending();
    ISqlConnection& connection = Connection();
    BeginIfPending();
    ++m_snapshotSerial;
    connection.ExecuteScript(sql);
}

void TDatabase::Notify(std::string_view payload) {
    auto lock = Lock();
    ISqlConnection& connection = Connection();
    BeginIfPending();
    connection.Notify(payload);
}

std::unique_ptr<ISqlNoticeListener> TDatabase::OpenNoticeListener() {
    auto lock = Lock();
    return Connection().OpenNoticeListener();
}

bool TDatabase::InTransaction() {
    auto lock = Lock();
    return m_transactionDepth > 0;
}

bool TDatabase::InWriteTransaction() {
    auto lock = Lock();
    return m_transactionDepth > 0 && !m_readTransaction;
}

// True when a BEGIN was issued but the engine no longer reports a transaction, for example because
// it ended the transaction by itself.
bool TDatabase::TransactionLost() {
    auto lock = Lock();
    return m_connection && m_transactionDepth > 0 && !m_beginPending &&
           !m_connection->InEngineTransaction();
}

void TDatabase::SetTransactionListener(TTransactionListener listener) {
    auto lock = Lock();
    m_transactionListener = std::move(listener);
}

void TDatabase::SetSavepointListener(TSavepointListener listener) {
    auto lock = Lock();
    m_savepointListener = std::move(listener);
}

// Only the first failure inside a transaction is kept, and later ones are ignored. Commit at depth
// 0 throws it.
void TDatabase::FailTransaction(const std::string& reason, bool cannotWriteNow) {
    auto lock = Lock();
    if (m_transactionDepth > 0 && !m_transactionFailure)
        m_transactionFailure.emplace(reason, 0, cannotWriteNow);
}

std::int64_t TDatabase::LastInsertId() {
    auto lock = Lock();
    return m_connection ? m_connection->LastInsertId() : 0;
}

int TDatabase::Changes() {
    auto lock = Lock();
    return m_connection ? m_connection->Changes() : 0;
}

bool TDatabase::IsOpen() {
    auto lock = Lock();
    return m_connection != nullptr;
}

void TDatabase::Close() {
    auto lock = Lock();
    if (!m_connection)
        return;
    m_cache.clear();
    m_connection.reset();
}

int TDatabase::SchemaVersion() {
    auto lock = Lock();
    return static_cast<int>(Connection().ReadSchemaStamp().version);
}

std::vector<std::string> TDatabase::QuickCheck() {
    auto lock = Lock();
    return Connection().QuickCheck();
}

// Runs only on PostgreSQL and only outside a transaction. Any error is swallowed.
void TDatabase::RefreshPlannerStatistics() {
    // Inside a transaction a failure would end it on a server; the caller's
    // commit is the place.
    if (m_dialect != TSqlDialect::Postgres || InTransaction())
        return;
    try {
        ExecuteScript("ANALYZE objects, properties, links, link_properties");
    } catch (const TDatabaseError&) {
        // A role that does not own the tables is only warned by the server;
        // anything else leaves the plans as slow as before, never wrong.
    }
}

// Empty outside an engine transaction. A change in either the serial or the total change count
// marks a different view of the data.
TSnapshotStamp TDatabase::SnapshotStamp() {
    auto lock = Lock();
    if (!m_connection || !m_connection->InEngineTransaction())
        return {};
    return {m_snapshotSerial, m_connection->TotalChanges()};
}

std::int32_t TDatabase::ApplicationId() {
    auto lock = Lock();
    return static_cast<std::int32_t>(Connection().ReadSchemaStamp().applicationId);
}

// ---------------------------------------------------------------- transaction

TTransaction::TTransaction(TDatabase& database, Mode mode)
    : m_database(database), m_lock(database.m_mutex), m_level(database.m_transactionDepth) {
    // Prepared (and cached) rather than run as scripts: inside a batch every
    // store operation opens a savepoint, and parsing them anew each time
    // cost more than the work they bracket.
    // A write transaction begins with its first statement: a batch around
    // the analysis of a reply that changes nothing costs no file lock.
    if (m_level == 0) {
        // At the top level, the kind of transaction is recorded and any failure left from an
        // earlier transaction is cleared.
        m_database.m_readTransaction = mode == Mode::Read;
        m_database.m_transactionFailure.reset();
    }
    // A top-level write defers its BEGIN, and a read begins now. A nested level uses a savepoint
    // named after the depth before it, so the first nested level is "level1".
    if (m_level == 0 && mode == Mode::Write)
        m_database.m_beginPending = true;
    else if (m_level == 0) {
        ++m_database.m_snapshotSerial;
        m_database.Connection().BeginRead();
    } else
        m_database.PrepareControl("SAVEPOINT level" + std::to_string(m_level)).Run();
    ++m_database.m_transactionDepth;
    // Only savepoints are announced at their start; the transaction listener hears of a top-level
    // transaction only when it ends.
    if (m_level > 0)
        SavepointEvent(TDatabase::TSavepointEvent::Begun);
}

void TTransaction::SavepointEvent(TDatabase::TSavepointEvent event) {
    if (m_database.m_savepointListener)
        m_database.m_savepointListener(m_level, event);
}

void TTransaction::Commit() {
    if (m_done)
        return;
    // Pending writes run first so that they join this transaction. A recorded failure throws while
    // m_done is still false, so the destructor rolls back.
    if (m_level == 0) {
        m_database.WritePending();
        // Rolled back by the destructor.
        if (m_database.m_transactionFailure)
            throw TDatabaseError(*m_database.m_transactionFailure);
    }
    // A write transaction that never began has nothing to commit, so only the flag is cleared.
    if (m_level == 0 && m_database.m_beginPending)
        m_database.m_beginPending = false; // nothing was done
    else if (m_level == 0)
        m_database.PrepareControl("COMMIT").Run();
    else
        m_database.PrepareControl("RELEASE level" + std::to_string(m_level)).Run();
    m_done = true;
    // Depth falls only after COMMIT or RELEASE succeeded; if either throws, the destructor still
    // sees the level as open and undoes it.
    --m_database.m_transactionDepth;
    if (m_level == 0)
        Ended(true);
    else
        SavepointEvent(TDatabase::TSavepointEvent::Released);
}

void TTransaction::Ended(bool committed) {
    if (m_database.m_transactionListener)
        m_database.m_transactionListener(committed);
}

// Rolls back a level that was not committed. A savepoint is rolled back to and then released,
// which undoes its work but keeps the outer transaction going.
TTransaction::~TTransaction() {
    if (m_done)
        return;
    --m_database.m_transactionDepth;
    ++m_database.m_snapshotSerial;
    try {
        if (m_level == 0 && m_database.m_beginPending) {
            m_database.m_beginPending = false; // nothing was done
        } else if (m_level == 0) {
            m_database.PrepareControl("ROLLBACK").Run();
        } else {
            const std::string name = "level" + std::to_string(m_level);
            m_database.PrepareControl("ROLLBACK TO " + name).Run();
            m_database.PrepareControl("RELEASE " + name).Run();
        }
    } catch (const TDatabaseError&) {
        // The connection already ended the transaction (closed, or SQLite
        // rolled back by itself after an I/O error): nothing is left to undo.
    }
    // Listeners run after the rollback, and anything they throw is swallowed.
    try {
        if (m_level == 0) {
            m_database.m_transactionFailure.reset();
            Ended(false);
        } else {
            SavepointEvent(TDatabase::TSavepointEvent::RolledBack);
        }
    } catch (...) {
        // A destructor must not throw; the listener keeps what it can.
    }
}

} // namespace platform
