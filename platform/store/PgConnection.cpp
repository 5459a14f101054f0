/*
 * Implements the PostgreSQL side of the store's connection interfaces over libpq. TPgStatement
 * collects its bound parameters as text and, on its first Step, hands itself to
 * TPgConnection::Run. Run executes it either directly or as a server-side prepared statement,
 * cached per connection by its SQL. TPgConnection reconnects after a loss with a doubling
 * back-off, and makes a transaction that spanned the loss fail until the caller commits or rolls
 * back. TPgNoticeListener owns a second, non-blocking connection that LISTENs on the schema's
 * channel and is woken through a pipe. OpenPostgres and OpenPostgresLater refuse a URI that
 * carries a password before they connect.
 */
#include "platform/store/PgConnection.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/store/Database.h"
#include "platform/store/SqlDialect.h"

namespace platform {

namespace {

using TClock = std::chrono::steady_clock;

// Type ids of PostgreSQL's built-in types (pg_type.h).
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
              kFloat4 = 700, kFloat8 = 701, kNumeric = 1700;

// Back-off between reconnection attempts: 100 ms after a loss, then doubling to at most 5 s (100,
// 200, 400 … 3200, 5000).
constexpr auto kFirstRetry = std::chrono::milliseconds(100);
constexpr auto kLongestRetry = std::chrono::milliseconds(5000);
// The default lock_timeout in milliseconds, which Configure sends on each new or reset connection.
constexpr int kDefaultWriteWaitMs = 5000;
// Only the notice listener uses this; the main connection passes connect_timeout to libpq instead.
constexpr auto kConnectTimeout = std::chrono::seconds(5);

// The channel of a database's notices. Several sites may share one server
// database in schemas of their own, so the schema names it; hashed, since
// a channel's name is shorter than a schema's may be.
constexpr const char* kChannelSql = "'korvath_' || md5(coalesce(current_schema(), ''))";

// SQLSTATEs after which the same write may succeed later: the connection
// gone, the server shutting down or starting, a standby, out of space, a
// lock or serialisation conflict.
bool CannotWriteNow(std::string_view state) {
    // A SQLSTATE has five characters; the empty string passed when none came back answers false.
    if (state.size() != 5)
        return false;
    const std::string_view cls = state.substr(0, 2);
    // Classes 08 (connection), 53 (insufficient resources), 57 (operator intervention) and 40
    // (transaction rollback), plus lock_not_available and read_only_sql_transaction.
    return cls == "08" || cls == "53" || cls == "57" || cls == "40" || state == "55P03" ||
           state == "25006";
}

// libpq's messages run over several lines; a log line takes one.
std::string OneLine(std::string text) {
    // Trailing newlines and spaces go first, so the last line break leaves no dangling separator.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            out += text[i];
            continue;
        }
        // Indentation after each break is skipped: "a\n  b\n" becomes "a; b".
        while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == ' '))
            ++i;
        out += "; ";
    }
    return out;
}

// Lets a unique_ptr own a PGresult, so every path, including a throw from Check, clears it.
struct TResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using TResult = std::unique_ptr<PGresult, TResultFree>;

class TPgConnection;

// Holds its parameters as text strings in 1-based slots, the form libpq's text format takes. It
// keeps the PGresult of its one execution and walks that result's rows by index.
class TPgStatement final : public ISqlStatement {
public:
    TPgStatement(TPgConnection& connection, std::string sql, bool persistent)
        : m_connection(connection), m_sql(std::move(sql)), m_persistent(persistent) {}

    void BindInt64(int index, std::int64_t value) override {
        // Each bind also records a type id, which is used only when preparation needs explicit
        // types.
        Slot(index, kInt8) = std::to_string(value);
    }
    void BindReal(int index, double value) override {
        // The shortest text that reads back as the same double.
        char text[32];
        // to_chars with no format gives the shortest form that reads back exactly, e.g. 0.1 binds
        // as "0.1".
        const auto result = std::to_chars(text, text + sizeof text, value);
        Slot(index, kFloat8).assign(text, result.ptr);
    }
    void BindText(int index, std::string_view text) override {
        // An empty view may carry a null data pointer, so an empty literal stands in for it.
        Slot(index, kText).assign(text.data() ? text.data() : "", text.size());
    }
    void BindNull(int index) override {
        Slot(index, 0);
        // Slot marks the slot as not null, so the null flag is set after it; type 0 leaves the
        // type to the server.
        m_null[std::size_t(index - 1)] = true;
    }

    bool Step() override;
    // Reset drops the bindings as well as the result, so a statement must be bound again before
    // its next Step.
    void Reset() override {
        m_result.reset();
        m_row = -1;
        m_values.clear();
        m_null.clear();
        m_types.clear();
    }

    bool IsNull(int column) const override { return PQgetisnull(Result(), m_row, column) != 0; }
    std::int64_t Int64(int column) const override {
        const char* text = PQgetvalue(Result(), m_row, column);
        // In text format booleans arrive as "t" or "f" and are read as 1 or 0.
        if (PQftype(Result(), column) == kBool)
            return text[0] == 't' ? 1 : 0;
        const Oid type = PQftype(Result(), column);
        // Floating and numeric columns are parsed as double and truncated toward zero, e.g. "2.7"
        // gives 2.
        if (type == kFloat4 || type == kFloat8 || type == kNumeric)
            return static_cast<std::int64_t>(std::strtod(text, nullptr));
        // Any other column is parsed as a base-10 integer; text that does not start with a number
        // gives 0.
        return std::strtoll(text, nullptr, 10);
    }
    double Real(int column) const override {
        return std::strtod(PQgetvalue(Result(), m_row, column), nullptr);
    }
    std::string Text(int column) const override {
        // The length comes from libpq, so text that contains zero bytes is kept whole.
        return std::string(PQgetvalue(Result(), m_row, column),
                           std::size_t(PQgetlength(Result(), m_row, column)));
    }
    TColumnType ColumnType(int column) const override {
        if (IsNull(column))
            return TColumnType::Null;
        // Types not listed here, such as dates or varchar, are reported as text.
        switch (PQftype(Result(), column)) {
        case kBool:
        case kInt2:
        case kInt4:
        case kInt8:
            return TColumnType::Integer;
        case kFloat4:
        case kFloat8:
        case kNumeric:
            return TColumnType::Float;
        case kBytea:
            return TColumnType::Blob;
        default:
            return TColumnType::Text;
        }
    }
    // Before the first Step there is no result, and zero columns are reported rather than an
    // error.
    int ColumnCount() const override { return m_result ? PQnfields(m_result.get()) : 0; }

    const std::string& Sql() const { return m_sql; }
    bool Persistent() const { return m_persistent; }
    const std::vector<Oid>& Types() const { return m_types; }
    // Null slots, including gaps that were never bound, become null pointers, which libpq sends as
    // SQL NULL.
    std::vector<const char*> Values() const {
        std::vector<const char*> values(m_values.size());
        for (std::size_t i = 0; i < m_values.size(); ++i)
            values[i] = m_null[i] ? nullptr : m_values[i].c_str();
        return values;
    }

private:
    std::string& Slot(int index, Oid type) {
        // PostgreSQL's protocol counts a statement's parameters in 16 bits.
        if (index < 1 || index > 65535)
            throw TDatabaseError("Binding a parameter: index " + std::to_string(index) +
                                 " out of range");
        const auto i = std::size_t(index - 1);
        // Binding index 5 first grows all three vectors to 5 entries; slots 1 to 4 stay null with
        // type 0 until they are bound.
        if (m_values.size() <= i) {
            m_values.resize(i + 1);
            m_null.resize(i + 1, true);
            m_types.resize(i + 1, 0);
        }
        m_null[i] = false;
        m_types[i] = type;
        return m_values[i];
    }
    // Reading a column before Step has run the statement raises rather than handing a null result
    // to libpq.
    const PGresult* Result() const {
        if (!m_result)
            throw TDatabaseError("A database statement was read before it ran");
        return m_result.get();
    }

    TPgConnection& m_connection;
    std::string m_sql;
    bool m_persistent;
    std::vector<std::string> m_values;
    std::vector<bool> m_null;
    std::vector<Oid> m_types;
    TResult m_result;
    // -1 before execution; the first Step sets it to 0 and each later Step advances it.
    int m_row = -1;
};

// One libpq connection used synchronously. It tracks its transaction state itself, so a lost
// connection can be told apart from an ordinary failure.
class TPgConnection final : public ISqlConnection {
public:
    explicit TPgConnection(std::string uri) : m_uri(std::move(uri)) {}
    ~TPgConnection() override { PQfinish(m_conn); }

    // Raises when the server cannot be reached, unless later: then the
    // first use after the back-off tries again.
    void Connect(bool later = false) {
        // Defaults first: what the URI says wins over them.
        const char* const keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char* const values[] = {"5", "korvath-host", m_uri.c_str(), nullptr};
        // expand_dbname = 1 makes libpq read the dbname value as a full URI or connection string,
        // whose settings override the defaults listed before it.
        m_conn = PQconnectdbParams(keywords, values, 1);
        if (!m_conn)
            throw TDatabaseError("Cannot connect to the database '" + m_uri + "': out of memory");
        if (PQstatus(m_conn) != CONNECTION_OK) {
            // With later, the failure is recorded as a loss, so the first statement after the
            // back-off calls PQreset.
            if (later) {
                Lost();
                return;
            }
            throw TDatabaseError("Cannot connect to the database '" + m_uri + "': " + Reason(), 0,
                                 true);
        }
        Configure();
    }

    TSqlDialect Dialect() const override { return TSqlDialect::Postgres; }
    const std::string& Name() const override { return m_uri; }

    std::unique_ptr<ISqlStatement> Prepare(std::string_view sql, bool persistent) override {
        // The text passes through PostgresParameters before it is stored; nothing is sent to the
        // server until Step.
        return std::make_unique<TPgStatement>(*this, PostgresParameters(sql), persistent);
    }

    void ExecuteScript(const std::string& sql) override {
        EnsureUsable(sql);
        // PQexec accepts several statements separated by semicolons, which WriteSchemaStamp relies
        // on; they take no parameters.
        TResult result(PQexec(m_conn, sql.c_str()));
        Check(result.get(), "Database command failed");
        Track(sql);
    }

    void BeginWrite() override { ExecuteScript("BEGIN"); }
    // Reads use REPEATABLE READ, so every statement of the transaction sees one snapshot.
    void BeginRead() override { ExecuteScript("BEGIN ISOLATION LEVEL REPEATABLE READ"); }
    bool InEngineTransaction() override {
        // After a loss the server-side transaction is gone, even though the caller has not ended
        // it yet.
        if (m_transactionBroken || !m_conn)
            return false;
        const auto status = PQtransactionStatus(m_conn);
        return status == PQTRANS_INTRANS || status == PQTRANS_ACTIVE;
    }

    std::int64_t LastInsertId() override {
        // The identity sequence this session drew from last.
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK ||
            PQtransactionStatus(m_conn) == PQTRANS_INERROR)
            return 0;
        TResult result(PQexec(m_conn, "SELECT lastval()"));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            // A failure, such as lastval when this session has drawn from no sequence, is raised
            // by Check.
            Check(result.get(), "Reading the new row's id");
            return 0;
        }
        return std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10);
    }
    int Changes() override { return m_changes; }
    std::int64_t TotalChanges() override { return m_totalChanges; }
    void SetWriteWait(std::chrono::milliseconds wait) override {
        // The value is kept even while disconnected, so Configure applies it on the next
        // connection.
        m_writeWaitMs = static_cast<int>(wait.count());
        if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
            ExecuteScript("SET lock_timeout = " + std::to_string(m_writeWaitMs));
    }

    TSchemaStamp ReadSchemaStamp() override {
        TSchemaStamp stamp;
        stamp.empty =
            Value("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()") == 0;
        if (Value("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() "
                  "AND tablename = 'schema_info'") == 0)
            return stamp;
        stamp.applicationId = Value("SELECT coalesce(max(application_id), 0) FROM schema_info");
        stamp.version = Value("SELECT coalesce(max(version), 0) FROM schema_info");
        return stamp;
    }

    void PrepareForWriting() override {
        // pg_is_in_recovery is true on a standby, which serves reads but refuses every write.
        if (Value("SELECT CAST(pg_is_in_recovery() AS INTEGER)") != 0)
            throw TDatabaseError("The database '" + m_uri +
                                     "' is a standby server: it can be read (events, states, "
                                     "tree, export) but not changed",
                                 0, true);
    }

    void WriteSchemaStamp(std::int64_t applicationId, std::int64_t version) override {
        // Numbers of this program, not outside input.
        ExecuteScript("CREATE TABLE IF NOT EXISTS schema_info (application_id BIGINT NOT NULL, "
                      "version BIGINT NOT NULL); DELETE FROM schema_info; "
                      "INSERT INTO schema_info VALUES (" +
                      std::to_string(applicationId) + ", " + std::to_string(version) + ")");
    }
    void LockForUpgrade() override {
        // A transaction-scoped advisory lock keyed by the application id: concurrent upgraders of
        // the same database queue here, and the lock is released at commit or rollback.
        ExecuteScript("SELECT pg_advisory_xact_lock(" + std::to_string(TDatabase::kApplicationId) +
                      ")");
    }
    std::vector<std::string> QuickCheck() override { return {}; } // the server keeps its pages

    void Notify(std::string_view payload) override {
        // The server computes the channel name from the schema, so sender and listener agree
        // without passing the name around.
        TPgStatement statement(*this, std::string("SELECT pg_notify(") + kChannelSql + ", $1)",
                               true);
        statement.BindText(1, payload);
        // A caller may ask how many rows its own statement changed after it.
        const int changes = m_changes;
        statement.Step();
        m_changes = changes;
    }
    std::unique_ptr<ISqlNoticeListener> OpenNoticeListener() override;

    // Runs one statement (prepared once per connection), or raises.
    TResult Run(TPgStatement& statement) {
        // This may reconnect, or throw while the back-off lasts or while a lost transaction is
        // still open.
        EnsureUsable(statement.Sql());
        const std::vector<const char*> values = statement.Values();
        const int count = int(values.size());
        TResult result;
        // A non-persistent statement goes through the unnamed statement each time; a persistent
        // one is prepared once under a generated name.
        if (!statement.Persistent()) {
            result.reset(PQexecParams(m_conn, statement.Sql().c_str(), count, nullptr,
                                      values.data(), nullptr, nullptr, 0));
        } else {
            const std::string& name = PreparedName(statement);
            result.reset(
                PQexecPrepared(m_conn, name.c_str(), count, values.data(), nullptr, nullptr, 0));
        }
        Check(result.get(), "Database statement failed");
        // A COMMIT of a transaction that had failed succeeds with the tag ROLLBACK; this becomes
        // an error, so the caller does not believe its writes landed.
        if (statement.Sql() == "COMMIT" && std::strcmp(PQcmdStatus(result.get()), "ROLLBACK") == 0)
            throw TDatabaseError("Database statement failed: the transaction was rolled back");
        Track(statement.Sql());
        const char* tuples = PQcmdTuples(result.get());
        // An empty row count, as for BEGIN, reads as 0 changes.
        m_changes = tuples[0] ? std::atoi(tuples) : 0;
        // Results that return rows (TUPLES_OK) set Changes but are not added to the running total.
        if (PQresultStatus(result.get()) == PGRES_COMMAND_OK)
            m_totalChanges += m_changes;
        return result;
    }

private:
    void Configure() {
        // Server notices are dropped instead of going to libpq's default processor, and
        // client_min_messages keeps most of them from being sent at all.
        PQsetNoticeProcessor(
            m_conn, [](void*, const char*) {}, nullptr);
        // This runs on every new or reset connection, since session settings are lost along with
        // the session.
        TResult result(PQexec(m_conn, ("SET client_min_messages = warning; SET lock_timeout = " +
                                       std::to_string(m_writeWaitMs))
                                          .c_str()));
        Check(result.get(), "Cannot set up the database connection");
    }

    std::string Reason() const {
        // PQerrorMessage may span several lines and end with a newline; OneLine flattens it.
        return OneLine(m_conn ? PQerrorMessage(m_conn) : "out of memory");
    }

    TDatabaseError Unavailable(const std::string& why) const {
        // The third argument is the flag Check derives from CannotWriteNow; it is set here because
        // an unreachable server may come back.
        return TDatabaseError("The database server '" + m_uri + "' is unreachable: " + why, 0,
                              true);
    }

    // The connection is back, or the caller learns that it is not. A
    // transaction open when it was lost is gone: its statements fail until
    // the caller ends it.
    void EnsureUsable(std::string_view sql) {
        // Only ROLLBACK or COMMIT clears the mark, and that call still throws, so the caller's end
        // of the transaction also reports the loss.
        if (m_transactionBroken) {
            if (sql == "ROLLBACK" || sql == "COMMIT")
                m_transactionBroken = false;
            throw Unavailable("the transaction was lost with the connection");
        }
        if (PQstatus(m_conn) == CONNECTION_OK)
            return;
        const auto now = TClock::now();
        // No attempt is made during the back-off, and the last reason is repeated, so a burst of
        // calls costs no network time.
        if (now < m_nextAttempt)
            throw Unavailable(m_lastReason);
        PQreset(m_conn);
        if (PQstatus(m_conn) != CONNECTION_OK) {
            m_lastReason = Reason();
            // Each failed attempt doubles the wait: 200, 400, 800 ms and so on, up to 5000 ms.
            m_retryWait = std::min(m_retryWait * 2, kLongestRetry);
            m_nextAttempt = TClock::now() + m_retryWait;
            throw Unavailable(m_lastReason);
        }
        m_retryWait = kFirstRetry;
        // Prepared statements live in one server session, so the names cached for the old session
        // are forgotten.
        m_prepared.clear();
        Configure();
    }

    void Lost() {
        m_lastReason = Reason();
        m_prepared.clear();
        // The transaction is marked broken only if one was open; otherwise the next statement
        // simply reconnects.
        m_transactionBroken = m_inTransaction;
        m_inTransaction = false;
        m_retryWait = kFirstRetry;
        m_nextAttempt = TClock::now() + m_retryWait;
    }

    void Check(const PGresult* result, const char* what) {
        // A null result, meaning no result came back at all, is treated as a fatal error.
        const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return;
        const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        std::string message = result ? PQresultErrorMessage(result) : "";
        message = message.empty() ? Reason() : OneLine(message);
        // A failure that took the connection with it is reported as unreachable and starts the
        // back-off, whatever SQLSTATE came with it.
        if (PQstatus(m_conn) != CONNECTION_OK) {
            Lost();
            throw Unavailable(message);
        }
        throw TDatabaseError(std::string(what) + ": " + message, 0,
                             CannotWriteNow(state ? state : ""));
    }

    void Track(std::string_view sql) {
        // Matches the texts BeginWrite and BeginRead send, and COMMIT or ROLLBACK as their exact
        // texts.
        if (sql.starts_with("BEGIN"))
            m_inTransaction = true;
        else if (sql == "COMMIT" || sql == "ROLLBACK")
            m_inTransaction = false;
    }

    const std::string& PreparedName(const TPgStatement& statement) {
        const auto found = m_prepared.find(statement.Sql());
        if (found != m_prepared.end())
            return found->second;
        // Names run k1, k2, … in the order statements are first prepared. The counter is not reset
        // on reconnect, so a name is not reused within this object's life.
        std::string name = "k" + std::to_string(++m_preparedCount);
        // The server infers each parameter's type from where it stands;
        // where it cannot (a bare parameter), the bound values' types say.
        TResult result(PQprepare(m_conn, name.c_str(), statement.Sql().c_str(), 0, nullptr));
        const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
        // 42P18 is indeterminate_datatype: "SELECT $1" gives the server no context, so preparation
        // is retried with the types the first binding supplied.
        if (state && std::string_view(state) == "42P18") {
            const auto& types = statement.Types();
            result.reset(PQprepare(m_conn, name.c_str(), statement.Sql().c_str(), int(types.size()),
                                   types.data()));
        }
        Check(result.get(), "Cannot prepare a database statement");
        // The map is keyed by SQL text, so two statements with the same text share one prepared
        // name.
        return m_prepared.emplace(statement.Sql(), std::move(name)).first->second;
    }

    std::int64_t Value(const char* sql) {
        // A helper for single-number queries; a query that returns no row gives 0.
        TPgStatement statement(*this, sql, false);
        return statement.Step() ? statement.Int64(0) : 0;
    }

    std::string m_uri;
    PGconn* m_conn = nullptr;
    // Maps SQL text to the name of its server-side prepared statement; valid only for the current
    // server session.
    std::unordered_map<std::string, std::string> m_prepared;
    std::uint64_t m_preparedCount = 0;
    int m_changes = 0;
    std::int64_t m_totalChanges = 0;
    int m_writeWaitMs = kDefaultWriteWaitMs;
    bool m_inTransaction = false;
    // Set when the connection was lost inside a transaction; cleared only by the caller's COMMIT
    // or ROLLBACK.
    bool m_transactionBroken = false;
    std::string m_lastReason;
    std::chrono::milliseconds m_retryWait = kFirstRetry;
    TClock::time_point m_nextAttempt{};
};

// Listens on a connection of its own, so that waiting for the server never
// holds the store's connection, which every line's thread shares. The
// connection is made without blocking, so that Interrupt ends a wait for an
// unreachable server at once.
class TPgNoticeListener final : public ISqlNoticeListener {
public:
    // The pipe's read end is polled beside the server socket, so Interrupt can end a Wait at once.
    explicit TPgNoticeListener(std::string uri) : m_uri(std::move(uri)) {
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            throw TDatabaseError(std::string("Cannot listen for the database's notices: ") +
                                 std::strerror(errno));
    }
    ~TPgNoticeListener() override {
        PQfinish(m_conn);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    TPgNoticeListener(const TPgNoticeListener&) = delete;
    TPgNoticeListener& operator=(const TPgNoticeListener&) = delete;

    // Loops until notices arrive, listening begins, the timeout passes or Interrupt fires. Each
    // turn first moves the connection state on by time, then polls.
    TSqlNotices Wait(std::chrono::milliseconds timeout) override {
        const auto deadline = TClock::now() + timeout;
        TSqlNotices notices;
        for (;;) {
            const auto now = TClock::now();
            if (m_state == TState::Down && now >= m_nextAttempt)
                StartConnecting();
            // A connection attempt that takes longer than kConnectTimeout is abandoned and counted
            // as a failure.
            if (m_state == TState::Connecting && now >= m_connectDeadline)
                Failed();
            // Notices return as soon as any arrive, without waiting out the timeout; resumed
            // reports that listening began or began again.
            if (!notices.payloads.empty() || notices.resumed || now >= deadline)
                break;

            // The poll wakes early for the next reconnection attempt or the connect deadline, so
            // those are handled on time.
            auto until = deadline;
            if (m_state == TState::Down)
                until = std::min(until, m_nextAttempt);
            else if (m_state == TState::Connecting)
                until = std::min(until, m_connectDeadline);
            pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {-1, 0, 0}};
            if (m_state != TState::Down) {
                fds[1].fd = PQsocket(m_conn);
                // While connecting, m_writing records whether libpq next needs to write or to
                // read; once listening, only incoming data matters.
                fds[1].events = m_state == TState::Connecting && m_writing ? POLLOUT : POLLIN;
            }
            // The wait is rounded up, so 0.4 ms polls for 1 ms rather than spinning with 0.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                std::max(until - now, TClock::duration{}));
            const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, int(wait.count()));
            // A poll error other than a signal drops the connection and starts the back-off.
            if (ready < 0 && errno != EINTR)
                Failed();
            if (ready <= 0)
                continue;
            if (fds[0].revents != 0) {
                char drained[64];
                // The pipe is non-blocking, so draining stops once it is empty, and several
                // Interrupts collapse into one wake-up.
                while (::read(m_wake[0], drained, sizeof drained) > 0) {
                }
                // On this path no notices have been gathered, so an interrupted Wait returns none.
                break;
            }
            if (fds[1].revents == 0)
                continue;
            if (m_state == TState::Connecting)
                Advance(notices);
            else if (m_state == TState::Listening)
                Receive(notices);
        }
        // Tells the caller whether notices can arrive now.
        notices.listening = m_state == TState::Listening;
        return notices;
    }

    void Interrupt() override {
        const char byte = 1;
        // A full pipe has a wake-up in it already.
        [[maybe_unused]] const auto written = ::write(m_wake[1], &byte, 1);
    }

private:
    enum class TState { Down, Connecting, Listening };

    void StartConnecting() {
        PQfinish(m_conn);
        // Defaults first: what the URI says wins over them. Keep-alives
        // find a connection that died without a word, which would
        // otherwise listen to nothing.
        const char* const keywords[] = {
            "application_name", "keepalives_idle", "keepalives_interval",
            "keepalives_count", "dbname",          nullptr};
        // Idle 10 s, probe every 5 s, give up after 3 probes: a silently dead server is noticed
        // after about 25 s.
        const char* const values[] = {"korvath-host", "10", "5", "3", m_uri.c_str(), nullptr};
        // Returns without blocking; Advance drives the connection with PQconnectPoll whenever the
        // socket is ready.
        m_conn = PQconnectStartParams(keywords, values, 1);
        if (!m_conn || PQstatus(m_conn) == CONNECTION_BAD)
            return Failed();
        m_state = TState::Connecting;
        // libpq's non-blocking connect starts by waiting for the socket to become writable.
        m_writing = true;
        m_connectDeadline = TClock::now() + kConnectTimeout;
    }

    void Advance(TSqlNotices& notices) {
        switch (PQconnectPoll(m_conn)) {
        case PGRES_POLLING_READING:
            m_writing = false;
            return;
        case PGRES_POLLING_WRITING:
            m_writing = true;
            return;
        case PGRES_POLLING_OK:
            break;
        case PGRES_POLLING_FAILED:
            return Failed();
        default:
            return;
        }
        // The server answers at once now that it has taken the connection.
        TResult channel(PQexec(m_conn, (std::string("SELECT ") + kChannelSql).c_str()));
        // The channel name is asked of the server, so it matches the one Notify uses for the same
        // schema.
        if (PQresultStatus(channel.get()) != PGRES_TUPLES_OK || PQntuples(channel.get()) != 1)
            return Failed();
        const char* name = PQgetvalue(channel.get(), 0, 0);
        // The hashed name is quoted as an identifier before it goes into LISTEN.
        char* quoted = PQescapeIdentifier(m_conn, name, std::strlen(name));
        if (!quoted)
            return Failed();
        TResult listen(PQexec(m_conn, (std::string("LISTEN ") + quoted).c_str()));
        PQfreemem(quoted);
        if (PQresultStatus(listen.get()) != PGRES_COMMAND_OK)
            return Failed();
        // Non-blocking from here on, so PQconsumeInput never stalls Wait.
        PQsetnonblocking(m_conn, 1);
        m_state = TState::Listening;
        m_retryWait = kFirstRetry;
        notices.resumed = true;
        // Notices that arrived along with the LISTEN reply are picked up straight away.
        Take(notices);
    }

    void Receive(TSqlNotices& notices) {
        // PQconsumeInput answers 0 on a read error, e.g. when the server has closed the socket.
        if (PQconsumeInput(m_conn) == 0)
            return Failed();
        Take(notices);
        // A connection that went bad while reading is dropped only after its queued notices are
        // taken.
        if (PQstatus(m_conn) != CONNECTION_OK)
            Failed();
    }

    void Take(TSqlNotices& notices) {
        while (PGnotify* notice = PQnotifies(m_conn)) {
            // extra holds the notice's payload; it is copied before the notice is freed.
            notices.payloads.emplace_back(notice->extra);
            PQfreemem(notice);
        }
    }

    // Why is not kept: the host's own connection says so, and the slow
    // poll and the full read after the next connection lose nothing.
    void Failed() {
        PQfinish(m_conn);
        m_conn = nullptr;
        // Soon after a loss (the server may be back already), then doubling
        // while it stays away.
        if (m_state == TState::Listening)
            m_retryWait = kFirstRetry;
        else
            m_retryWait = std::min(m_retryWait * 2, kLongestRetry);
        m_state = TState::Down;
        m_nextAttempt = TClock::now() + m_retryWait;
    }

    std::string m_uri;
    PGconn* m_conn = nullptr;
    int m_wake[2] = {-1, -1};
    TState m_state = TState::Down;
    bool m_writing = true;
    TClock::time_point m_connectDeadline{};
    TClock::time_point m_nextAttempt{};
    // Half of kFirstRetry, so the first failure before any connection doubles it to 100 ms.
    std::chrono::milliseconds m_retryWait = kFirstRetry / 2;
};

std::unique_ptr<ISqlNoticeListener> TPgConnection::OpenNoticeListener() {
    return std::make_unique<TPgNoticeListener>(m_uri);
}

// The first Step runs the statement and stands on row 0; later Steps advance. Once past the last
// row it answers false, so a statement with no rows answers false at once.
bool TPgStatement::Step() {
    if (!m_result) {
        m_result = m_connection.Run(*this);
        m_row = 0;
    } else {
        ++m_row;
    }
    return m_row < PQntuples(m_result.get());
}

} // namespace

std::unique_ptr<ISqlConnection> OpenPostgresLater(const std::string& uri) {
    // The password check comes before any connection attempt, so a rejected URI is never sent to
    // the server.
    RequireNoPassword(uri);
    auto connection = std::make_unique<TPgConnection>(uri);
    // An unreachable server is no error here: the first statement retries once the back-off has
    // passed.
    connection->Connect(true);
    return connection;
}

void RequireNoPassword(const std::string& uri) {
    char* error = nullptr;
    // PQconninfoParse reads both the URI and the key=value forms and reports a parse error through
    // error, which must be freed.
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (!options) {
        // libpq's reason names the part it could not read, never a value.
        std::string reason = error ? error : "out of memory";
        PQfreemem(error);
        while (!reason.empty() && reason.back() == '\n')
            reason.pop_back();
        throw TDatabaseError("The database URI cannot be read: " + reason);
    }
    bool password = false;
    // The option array ends at a null keyword; only a non-empty password value counts.
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val)
            password = true;
    PQconninfoFree(options);
    if (password)
        throw TDatabaseError("The database URI carries a password, which would show in ps and "
                             "in logs: put it in ~/.pgpass (or the file PGPASSFILE names), or in "
                             "PGPASSWORD, and give the URI without it");
}

std::unique_ptr<ISqlConnection> OpenPostgres(const std::string& uri) {
    RequireNoPassword(uri);
    auto connection = std::make_unique<TPgConnection>(uri);
    // Unlike OpenPostgresLater, this raises when the server cannot be reached.
    connection->Connect();
    return connection;
}

} // namespace platform
