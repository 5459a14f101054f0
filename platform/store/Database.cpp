#include "platform/store/Database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <iterator>
#include <limits>
#include <utility>

namespace platform {

namespace {

// Upgrade steps: kMigrations[n] takes a database from schema version n to
// n + 1. A new version appends a step; steps already shipped never change.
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
static_assert(std::size(kMigrations) == TDatabase::kSchemaVersion,
              "one upgrade step per schema version");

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

} // namespace

bool TDatabaseError::CannotWriteNow() const {
    switch (m_code) {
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

// ---------------------------------------------------------------- statement

TStatement::TStatement(TDatabase& database, sqlite3_stmt* statement, bool* inUse)
    : m_database(&database), m_statement(statement), m_inUse(inUse), m_lock(database.m_mutex) {}

TStatement::TStatement(TStatement&& other) noexcept
    : m_database(other.m_database), m_statement(std::exchange(other.m_statement, nullptr)),
      m_inUse(std::exchange(other.m_inUse, nullptr)), m_lock(std::move(other.m_lock)) {}

TStatement::~TStatement() {
    if (!m_statement)
        return;
    if (m_inUse) {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        *m_inUse = false;
    } else {
        sqlite3_finalize(m_statement);
    }
}

void TStatement::Check(int rc, const char* what) const {
    if (rc != SQLITE_OK)
        throw TDatabaseError(std::string(what) + ": " + sqlite3_errmsg(m_database->m_db),
                             rc & 0xFF);
}

TStatement& TStatement::Bind(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(m_statement, index, value), "Binding a parameter");
    return *this;
}

TStatement& TStatement::Bind(int index, double value) {
    Check(sqlite3_bind_double(m_statement, index, value), "Binding a parameter");
    return *this;
}

TStatement& TStatement::Bind(int index, std::string_view text) {
    // An empty view may have no data pointer, which SQLite would bind as NULL.
    Check(sqlite3_bind_text64(m_statement, index, text.data() ? text.data() : "", text.size(),
                              SQLITE_TRANSIENT, SQLITE_UTF8),
          "Binding a parameter");
    return *this;
}

TStatement& TStatement::BindNull(int index) {
    Check(sqlite3_bind_null(m_statement, index), "Binding a parameter");
    return *this;
}

bool TStatement::Step() {
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw TDatabaseError(
        std::string("Database statement failed: ") + sqlite3_errmsg(m_database->m_db), rc & 0xFF);
}

void TStatement::Run() {
    while (Step()) {
    }
}

bool TStatement::IsNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

std::int64_t TStatement::Int64(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

std::int32_t TStatement::Int32(int column) const {
    const std::int64_t value = Int64(column);
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw TDatabaseError("Stored value " + std::to_string(value) +
                             " does not fit a 32-bit number");
    return static_cast<std::int32_t>(value);
}

double TStatement::Real(int column) const {
    return sqlite3_column_double(m_statement, column);
}

std::string TStatement::Text(int column) const {
    const auto* text = sqlite3_column_text(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), std::size_t(size))
                : std::string();
}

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

int TStatement::ColumnType(int column) const {
    return sqlite3_column_type(m_statement, column);
}

int TStatement::ColumnCount() const {
    return sqlite3_column_count(m_statement);
}

// ---------------------------------------------------------------- database

TDatabase::TDatabase(std::string path) : m_path(std::move(path)) {}

TDatabase::~TDatabase() {
    Close();
}

void TDatabase::Fail(const std::string& what) {
    std::string reason = m_db ? sqlite3_errmsg(m_db) : "out of memory";
    throw TDatabaseError(what + ": " + reason, m_db ? sqlite3_errcode(m_db) & 0xFF : SQLITE_NOMEM);
}

void TDatabase::OpenConnection(int flags, const std::string& uri) {
    const std::string name = !uri.empty() ? uri : m_path.empty() ? ":memory:" : m_path;
    const int rc = sqlite3_open_v2(name.c_str(), &m_db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string reason = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw TDatabaseError("Cannot open the database '" + m_path + "': " + reason);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

std::int64_t TDatabase::PragmaValue(const char* pragma) {
    auto statement = Prepare(std::string("PRAGMA ") + pragma);
    return statement.Step() ? statement.Int64(0) : 0;
}

void TDatabase::Configure() {
    // Constant pragmas only: nothing from outside reaches this text.
    ExecuteScript("PRAGMA foreign_keys = ON");
    if (!IsMemory()) {
        auto statement = Prepare("PRAGMA journal_mode = WAL");
        if (!statement.Step() || statement.Text(0) != "wal")
            throw TDatabaseError("The database '" + m_path + "' cannot be switched to WAL mode");
    }
    ExecuteScript("PRAGMA synchronous = NORMAL");
}

void TDatabase::UpgradeSchema() {
    // Only a file that needs it takes the write lock: opening a current file
    // must not wait for a running host's writes.
    if (PragmaValue("user_version") == kSchemaVersion && PragmaValue("application_id") != 0)
        return;
    TTransaction transaction(*this);
    const int version = static_cast<int>(PragmaValue("user_version"));
    for (int step = version; step < kSchemaVersion; ++step)
        ExecuteScript(kMigrations[step]);
    if (version != kSchemaVersion) {
        ExecuteScript("PRAGMA application_id = " + std::to_string(kApplicationId));
        ExecuteScript("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    }
    transaction.Commit();
}

std::shared_ptr<TDatabase> TDatabase::Open(const std::string& path, OpenMode mode) {
    if (path.empty())
        throw TDatabaseError("No database file given");
    const bool exists = FileExists(path);
    if (mode != OpenMode::CreateOrUpgrade && !exists)
        throw TDatabaseError("The database '" + path +
                             "' does not exist (create it with 'korvath-host init')");

    std::shared_ptr<TDatabase> db(new TDatabase(path));
    if (mode == OpenMode::ReadOnly && !InUse(path)) {
        // No one has the file open: a reader that opened it as usual would
        // make the -wal and -shm files, owned by itself and left behind (it
        // may not remove them), or fail where it may not make them. The
        // file is read as it stands instead, without making anything.
        db->OpenConnection(SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, FileUri(path, "immutable=1"));
    } else {
        db->OpenConnection(mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY
                           : mode == OpenMode::Existing
                               ? SQLITE_OPEN_READWRITE
                               : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    }
    std::int64_t appId = 0;
    std::int64_t version = 0;
    std::int64_t tables = 0;
    try {
        appId = db->PragmaValue("application_id");
        version = db->PragmaValue("user_version");
        auto count = db->Prepare("SELECT count(*) FROM sqlite_master");
        tables = count.Step() ? count.Int64(0) : 0;
    } catch (const TDatabaseError& e) {
        if (e.Code() == SQLITE_NOTADB)
            throw TDatabaseError("'" + path + "' is not a korvath-host database (" +
                                 sqlite3_errmsg(db->m_db) + ")");
        if (e.Code() == SQLITE_CORRUPT)
            throw TDatabaseError("The database '" + path + "' is damaged (" +
                                     sqlite3_errmsg(db->m_db) + ")",
                                 e.Code());
        throw TDatabaseError("Cannot read the database '" + path + "': " + sqlite3_errmsg(db->m_db),
                             e.Code());
    }

    if (appId == 0 && tables == 0 && version == 0) {
        if (mode != OpenMode::CreateOrUpgrade)
            throw TDatabaseError("The database '" + path +
                                 "' is empty (initialise it with 'korvath-host init')");
    } else if (appId != kApplicationId) {
        throw TDatabaseError("'" + path +
                             "' is not a korvath-host database (it belongs to another program)");
    } else if (version > kSchemaVersion) {
        throw TDatabaseError("The database '" + path + "' has schema version " +
                             std::to_string(version) + ", newer than this program's " +
                             std::to_string(kSchemaVersion));
    }
    if (mode == OpenMode::ReadOnly) {
        if (version < kSchemaVersion)
            throw TDatabaseError("The database '" + path + "' has the older schema version " +
                                 std::to_string(version) +
                                 "; a command that writes upgrades it first");
        return db;
    }
    // SQLite opens a file it may not write read-only without a word; a
    // write would fail later and halfway.
    if (sqlite3_db_readonly(db->m_db, "main") == 1)
        throw TDatabaseError("The database '" + path +
                                 "' is read-only: it can be read (events, states, tree, export) "
                                 "but not changed",
                             SQLITE_READONLY);
    db->Configure();
    db->UpgradeSchema();
    return db;
}

void TDatabase::SetWriteWait(std::chrono::milliseconds wait) {
    auto lock = Lock();
    m_writeWaitMs = static_cast<int>(wait.count());
    if (m_db)
        sqlite3_busy_timeout(m_db, m_writeWaitMs);
}

std::shared_ptr<TDatabase> TDatabase::OpenMemory() {
    std::shared_ptr<TDatabase> db(new TDatabase(std::string()));
    db->OpenConnection(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
    db->Configure();
    db->UpgradeSchema();
    return db;
}

void TDatabase::BeginIfPending() {
    if (!m_beginPending)
        return;
    m_beginPending = false;
    ++m_snapshotSerial;
    // While another process has held the write lock past the busy time-out,
    // the next writers wait only briefly: a held lock must not stall every
    // line's analysis for the whole time-out again and again.
    if (m_writeLockHeldElsewhere)
        sqlite3_busy_timeout(m_db, kBriefBusyMs);
    try {
        Prepare("BEGIN IMMEDIATE").Run();
        m_writeLockHeldElsewhere = false;
        sqlite3_busy_timeout(m_db, m_writeWaitMs);
        return;
    } catch (const TDatabaseError& e) {
        sqlite3_busy_timeout(m_db, m_writeWaitMs);
        if (e.Code() != SQLITE_BUSY && e.Code() != SQLITE_LOCKED) {
            m_beginPending = true; // the next statement tries again
            throw;
        }
    }
    // Another process holds the write lock. The transaction reads a
    // snapshot instead: what it reads still works, and its first write fails
    // at once (SQLite does not wait to upgrade a read transaction), which
    // the journal keeps for later.
    m_writeLockHeldElsewhere = true;
    Prepare("BEGIN").Run();
}

TStatement TDatabase::Prepare(std::string_view sql) {
    auto lock = Lock();
    if (!m_db)
        throw TDatabaseError("The database is closed");
    BeginIfPending();
    auto [it, inserted] = m_cache.try_emplace(std::string(sql));
    if (!it->second)
        it->second = std::make_unique<TCachedStatement>();
    TCachedStatement& entry = *it->second;
    if (!entry.statement) {
        if (sqlite3_prepare_v3(m_db, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT,
                               &entry.statement, nullptr) != SQLITE_OK)
            Fail("Cannot prepare a database statement");
    }
    if (entry.inUse) {
        // The same text is already being stepped further up the stack: use a
        // statement of its own for this level.
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.data(), int(sql.size()), &statement, nullptr) != SQLITE_OK)
            Fail("Cannot prepare a database statement");
        return TStatement(*this, statement, nullptr);
    }
    entry.inUse = true;
    return TStatement(*this, entry.statement, &entry.inUse);
}

void TDatabase::ExecuteScript(const std::string& sql) {
    auto lock = Lock();
    if (!m_db)
        throw TDatabaseError("The database is closed");
    BeginIfPending();
    ++m_snapshotSerial;
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string reason = message ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        throw TDatabaseError("Database command failed: " + reason, rc & 0xFF);
    }
}

bool TDatabase::InTransaction() {
    auto lock = Lock();
    return m_transactionDepth > 0;
}

bool TDatabase::TransactionLost() {
    auto lock = Lock();
    return m_db && m_transactionDepth > 0 && !m_beginPending && sqlite3_get_autocommit(m_db) != 0;
}

void TDatabase::SetTransactionListener(TTransactionListener listener) {
    auto lock = Lock();
    m_transactionListener = std::move(listener);
}

std::int64_t TDatabase::LastInsertId() {
    auto lock = Lock();
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

int TDatabase::Changes() {
    auto lock = Lock();
    return m_db ? sqlite3_changes(m_db) : 0;
}

bool TDatabase::IsOpen() {
    auto lock = Lock();
    return m_db != nullptr;
}

void TDatabase::Close() {
    auto lock = Lock();
    if (!m_db)
        return;
    for (auto& [sql, entry] : m_cache)
        if (entry && entry->statement)
            sqlite3_finalize(entry->statement);
    m_cache.clear();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

int TDatabase::SchemaVersion() {
    return static_cast<int>(PragmaValue("user_version"));
}

std::vector<std::string> TDatabase::QuickCheck() {
    std::vector<std::string> findings;
    auto statement = Prepare("PRAGMA quick_check");
    while (statement.Step()) {
        std::string line = statement.Text(0);
        if (line != "ok")
            findings.push_back(std::move(line));
    }
    return findings;
}

TSnapshotStamp TDatabase::SnapshotStamp() {
    auto lock = Lock();
    if (!m_db || sqlite3_get_autocommit(m_db))
        return {};
    return {m_snapshotSerial, sqlite3_total_changes64(m_db)};
}

std::int32_t TDatabase::ApplicationId() {
    return static_cast<std::int32_t>(PragmaValue("application_id"));
}

// ---------------------------------------------------------------- transaction

TTransaction::TTransaction(TDatabase& database, Mode mode)
    : m_database(database), m_lock(database.m_mutex), m_level(database.m_transactionDepth) {
    // Prepared (and cached) rather than run as scripts: inside a batch every
    // store operation opens a savepoint, and parsing them anew each time
    // cost more than the work they bracket.
    // A write transaction begins with its first statement: a batch around
    // the analysis of a reply that changes nothing costs no file lock.
    if (m_level == 0 && mode == Mode::Write)
        m_database.m_beginPending = true;
    else if (m_level == 0) {
        ++m_database.m_snapshotSerial;
        m_database.Prepare("BEGIN").Run();
    } else
        m_database.Prepare("SAVEPOINT level" + std::to_string(m_level)).Run();
    ++m_database.m_transactionDepth;
}

void TTransaction::Commit() {
    if (m_done)
        return;
    if (m_level == 0 && m_database.m_beginPending)
        m_database.m_beginPending = false; // nothing was done
    else if (m_level == 0)
        m_database.Prepare("COMMIT").Run();
    else
        m_database.Prepare("RELEASE level" + std::to_string(m_level)).Run();
    m_done = true;
    --m_database.m_transactionDepth;
    if (m_level == 0)
        Ended(true);
}

void TTransaction::Ended(bool committed) {
    if (m_database.m_transactionListener)
        m_database.m_transactionListener(committed);
}

TTransaction::~TTransaction() {
    if (m_done)
        return;
    --m_database.m_transactionDepth;
    ++m_database.m_snapshotSerial;
    try {
        if (m_level == 0 && m_database.m_beginPending) {
            m_database.m_beginPending = false; // nothing was done
        } else if (m_level == 0) {
            m_database.Prepare("ROLLBACK").Run();
        } else {
            const std::string name = "level" + std::to_string(m_level);
            m_database.Prepare("ROLLBACK TO " + name).Run();
            m_database.Prepare("RELEASE " + name).Run();
        }
    } catch (const TDatabaseError&) {
        // The connection already ended the transaction (closed, or SQLite
        // rolled back by itself after an I/O error): nothing is left to undo.
    }
    if (m_level == 0) {
        try {
            Ended(false);
        } catch (...) {
            // A destructor must not throw; the listener keeps what it can.
        }
    }
}

} // namespace platform
