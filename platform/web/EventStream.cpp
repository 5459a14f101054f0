#include "platform/web/EventStream.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/CodeNames.h"
#include "platform/web/SiteQueries.h"

namespace platform::web {

using nlohmann::json;

namespace {

std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Journal rows as one message, oldest first, with the newest row's id as
// the message's: a reconnecting browser resumes after it. In a storm of
// thousands of rows a second the page takes a few messages a second, not a
// message a row.
class TJournalBatch {
public:
    void Add(const TEventRow& row) {
        m_rows.Add(row);
        m_lastId = row.id;
    }
    // A row left out: the message still ends at it.
    void Skip(const TEventRow& row) {
        ++m_skipped;
        m_lastId = row.id;
    }
    bool Empty() const { return m_rows.Empty() && m_skipped == 0; }
    std::string Message() const {
        // The count of rows left out comes first, in its own event, so the
        // journal's data stays a list of rows.
        std::string message;
        if (m_skipped > 0)
            message = "event: skipped\ndata: " + std::to_string(m_skipped) + "\n\n";
        return message + "id: " + std::to_string(m_lastId) +
               "\nevent: journal\ndata: " + Dump(m_rows.Json()) + "\n\n";
    }

private:
    TEventColumns m_rows;
    std::int64_t m_lastId = 0;
    std::int64_t m_skipped = 0;
};

bool IsAlarm(const TEventRow& row) {
    return row.record.event == kAlarmEvent || row.record.event == kSecondAlarmEvent;
}

bool SameState(const TStateRow& a, const TStateRow& b) {
    return a.state == b.state && a.linkState == b.linkState;
}

constexpr std::int64_t kBatch = 1000;
// Read in one poll at most; the rest waits for the next.
constexpr std::int64_t kMostRowsAPoll = 50000;

} // namespace

TEventStream::TEventStream(boost::asio::io_context& io, TPlatformStore& store, TStreamTimes times,
                           TSessionCheck stillValid)
    : m_pollTimer(io), m_heartbeatTimer(io), m_store(store), m_times(times),
      m_stillValid(std::move(stillValid)) {
    auto s = m_store.Database().Prepare("SELECT coalesce(max(id), 0) FROM events");
    m_lastId = s.Step() ? s.Int64(0) : 0;
    TTransaction snapshot(m_store.Database(), TTransaction::Mode::Read);
    m_lastChangeId = NewestStateChange();
    ReadStates(m_states);
    snapshot.Commit();
    for (const auto& [id, row] : m_states)
        if (row.linkState != 0)
            m_linkLost.insert(id);
}

TEventStream::~TEventStream() {
    *m_alive = false;
}

void TEventStream::Start() {
    Poll();
    Heartbeat();
}

void TEventStream::ReadStates(std::map<std::int32_t, TStateRow>& into) {
    into.clear();
    for (TStateRow& row : m_store.States())
        into.emplace(row.objectId, std::move(row));
}

std::int64_t TEventStream::NewestStateChange() {
    auto s = m_store.Database().Prepare("SELECT coalesce(max(id), 0) FROM state_changes");
    return s.Step() ? s.Int64(0) : 0;
}

std::vector<TStateRow> TEventStream::ReadChangedStates() {
    // Only what changed since the last poll: the objects with a state change
    // recorded since, and those whose link is lost now or was before (a
    // link state is a column, with no row of its own). A site of 200,000
    // sensors is not read whole five times a second.
    TTransaction snapshot(m_store.Database(), TTransaction::Mode::Read);
    const std::int64_t newest = NewestStateChange();
    std::map<std::int32_t, TStateRow> read;
    auto readRows = [&](TStatement s) {
        while (s.Step()) {
            TStateRow row{s.Int32(0), {}, s.Int32(1), s.OptInt32(2), s.OptReal(3), s.Int32(4)};
            read.insert_or_assign(row.objectId, std::move(row));
        }
    };
    if (newest != m_lastChangeId) {
        auto s = m_store.Database().Prepare(
            "SELECT id, type, state, state_time, link_state FROM objects WHERE id IN "
            "(SELECT object_id FROM state_changes WHERE id > ? AND id <= ?)");
        s.Bind(1, m_lastChangeId).Bind(2, newest);
        readRows(std::move(s));
        m_lastChangeId = newest;
    }
    // The links are a pass over every object: on a site of 200,000 sensors
    // that is tens of milliseconds, too much for every poll of a storm. A
    // link is lost or found with its line's port or panel, and a second's
    // wait for it to show is no loss.
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_nextLinkScan) {
        m_nextLinkScan = now + kLinkScanPeriod;
        readRows(m_store.Database().Prepare(
            "SELECT id, type, state, state_time, link_state FROM objects WHERE link_state <> 0"));
        std::set<std::int32_t> lostNow;
        for (const auto& [id, row] : read)
            if (row.linkState != 0)
                lostNow.insert(id);
        // Lost before and not now: its link came back.
        for (std::int32_t id : m_linkLost)
            if (!lostNow.count(id) && !read.count(id)) {
                auto s = m_store.Database().Prepare(
                    "SELECT id, type, state, state_time, link_state FROM objects WHERE id = ?");
                s.Bind(1, id);
                readRows(std::move(s));
            }
        m_linkLost = std::move(lostNow);
    } else {
        for (const auto& [id, row] : read)
            if (row.linkState != 0)
                m_linkLost.insert(id);
    }
    snapshot.Commit();
    std::vector<TStateRow> rows;
    for (auto& [id, row] : read)
        rows.push_back(std::move(row));
    return rows;
}

std::string TEventStream::StatesMessage(bool all) {
    std::vector<const TStateRow*> changes;
    if (all) {
        for (const auto& [id, row] : m_states)
            changes.push_back(&row);
    } else {
        for (TStateRow& row : ReadChangedStates()) {
            const auto before = m_states.find(row.objectId);
            if (before != m_states.end() && SameState(before->second, row))
                continue;
            const std::int32_t id = row.objectId;
            m_states.insert_or_assign(id, std::move(row));
            changes.push_back(&m_states.at(id));
        }
    }
    if (changes.empty())
        return {};
    return std::string("event: ") + (all ? "states" : "state") +
           "\ndata: " + Dump(StateColumnsJson(changes)) + "\n\n";
}

void TEventStream::Add(std::shared_ptr<TEventSink> sink, std::int64_t afterId,
                       std::string token) {
    // A retry hint first: the browser reconnects after a second when the
    // server goes away.
    sink->Send("retry: 1000\n\n");
    TSubscriber subscriber{std::move(sink), afterId, std::move(token)};
    // The page may have read rows the last poll has not seen yet: they are
    // read now (and go to the other streams too), so an id the page has is
    // never taken for one of another database.
    if (afterId > m_lastId)
        ReadNewRows();
    if (m_lastId - afterId > kLongestCatchUp || afterId > m_lastId) {
        // Too far behind (or an id from another database): the page reloads
        // the journal instead of receiving it row by row.
        subscriber.sink->Send("event: reload\ndata: {}\n\n");
        subscriber.sentUpTo = m_lastId;
    }
    while (subscriber.sentUpTo < m_lastId) {
        const auto rows = m_store.Events(subscriber.sentUpTo, kBatch);
        if (rows.empty())
            break;
        TJournalBatch batch;
        for (const TEventRow& row : rows) {
            if (row.id > m_lastId)
                break;
            batch.Add(row);
            subscriber.sentUpTo = row.id;
        }
        if (batch.Empty())
            break;
        subscriber.sink->Send(batch.Message());
    }
    subscriber.sentUpTo = m_lastId;
    if (!m_health.empty())
        subscriber.sink->Send("event: health\ndata: " + m_health + "\n\n");
    const std::string states = StatesMessage(true);
    subscriber.sink->Send(
        states.empty() ? "event: states\ndata: " + Dump(StateColumnsJson({})) + "\n\n" : states);
    m_subscribers.push_back(std::move(subscriber));
}

void TEventStream::SendRows(const std::vector<TEventRow>& rows) {
    // Streams are mostly at the same row: one message serves them all.
    std::map<std::int64_t, std::string> messages; // by the row a stream is at
    for (TSubscriber& subscriber : m_subscribers) {
        auto [it, made] = messages.try_emplace(subscriber.sentUpTo);
        if (made) {
            // In a storm only the newest rows can be shown: older ones are
            // left out and counted, except alarms. A state change reaches
            // the page anyway, as a state message.
            const auto fresh = std::count_if(rows.begin(), rows.end(), [&](const TEventRow& row) {
                return row.id > subscriber.sentUpTo;
            });
            std::int64_t toSkip = std::max<std::int64_t>(0, fresh - kShownRows);
            TJournalBatch batch;
            for (const TEventRow& row : rows) {
                if (row.id <= subscriber.sentUpTo)
                    continue;
                if (toSkip > 0) {
                    --toSkip;
                    if (!IsAlarm(row)) {
                        batch.Skip(row);
                        continue;
                    }
                }
                batch.Add(row);
            }
            if (!batch.Empty())
                it->second = batch.Message();
        }
        if (!rows.empty() && rows.back().id > subscriber.sentUpTo)
            subscriber.sentUpTo = rows.back().id;
        if (!it->second.empty())
            subscriber.sink->Send(it->second);
    }
}

void TEventStream::ReadNewRows() {
    // Everything that came since the last poll, sent as one message: in a
    // storm, which rows to leave out is decided over all of them.
    std::vector<TEventRow> rows;
    for (;;) {
        auto batch = m_store.Events(m_lastId, kBatch);
        if (batch.empty())
            break;
        m_lastId = batch.back().id;
        const bool more = static_cast<std::int64_t>(batch.size()) == kBatch;
        rows.insert(rows.end(), std::make_move_iterator(batch.begin()),
                    std::make_move_iterator(batch.end()));
        if (!more || static_cast<std::int64_t>(rows.size()) >= kMostRowsAPoll)
            break;
    }
    if (!rows.empty())
        SendRows(rows);
}

void TEventStream::Poll() {
    m_subscribers.erase(std::remove_if(m_subscribers.begin(), m_subscribers.end(),
                                       [](const TSubscriber& s) { return !s.sink->IsOpen(); }),
                        m_subscribers.end());
    try {
        std::int64_t version = 0;
        {
            // What moves when another connection commits: SQLite's data
            // version; on PostgreSQL the newest transaction id begun.
            auto s = m_store.Database().Prepare(
                m_store.Database().Dialect() == platform::TSqlDialect::Sqlite
                    ? "PRAGMA data_version"
                    : "SELECT txid_snapshot_xmax(txid_current_snapshot())");
            version = s.Step() ? s.Int64(0) : 0;
        }
        // Another connection's commit changes the version; this process
        // writes too (commands, sessions), so the journal is also read when
        // the version stands still but the id has moved.
        auto newest = m_store.Database().Prepare("SELECT coalesce(max(id), 0) FROM events");
        const std::int64_t newestId = newest.Step() ? newest.Int64(0) : 0;
        if (version != m_dataVersion || newestId != m_lastId) {
            m_dataVersion = version;
            ReadNewRows();
            const std::string states = StatesMessage(false);
            if (!states.empty())
                for (TSubscriber& subscriber : m_subscribers)
                    subscriber.sink->Send(states);
        }
        const auto now = std::chrono::steady_clock::now();
        if (m_healthSource && now >= m_nextHealth) {
            m_nextHealth = now + std::chrono::seconds(1);
            std::string health = m_healthSource();
            if (health != m_health) {
                m_health = std::move(health);
                for (TSubscriber& subscriber : m_subscribers)
                    subscriber.sink->Send("event: health\ndata: " + m_health + "\n\n");
            }
        }
    } catch (const std::exception&) {
        // A busy or briefly unreadable database: the next poll tries again.
    }
    m_pollTimer.expires_after(m_times.poll);
    m_pollTimer.async_wait([this, alive = m_alive](const boost::system::error_code& error) {
        if (!error && *alive)
            Poll();
    });
}

void TEventStream::Heartbeat() {
    for (TSubscriber& subscriber : m_subscribers) {
        bool valid = true;
        try {
            valid = m_stillValid(subscriber.token);
        } catch (const std::exception&) {
            // Unknown for now: asked again at the next beat.
        }
        if (valid)
            subscriber.sink->Send(": keep-alive\n\n");
        else
            subscriber.sink->Close();
    }
    m_heartbeatTimer.expires_after(m_times.heartbeat);
    m_heartbeatTimer.async_wait([this, alive = m_alive](const boost::system::error_code& error) {
        if (!error && *alive)
            Heartbeat();
    });
}

} // namespace platform::web
