#include "platform/web/EventStream.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/web/SiteQueries.h"

namespace platform::web {

using nlohmann::json;

namespace {

std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string JournalMessage(const TEventRow& row) {
    return "id: " + std::to_string(row.id) + "\nevent: journal\ndata: " + Dump(EventJson(row)) +
           "\n\n";
}

bool SameState(const TStateRow& a, const TStateRow& b) {
    return a.state == b.state && a.linkState == b.linkState;
}

constexpr std::int64_t kBatch = 1000;

} // namespace

TEventStream::TEventStream(boost::asio::io_context& io, TPlatformStore& store, TStreamTimes times,
                           TSessionCheck stillValid)
    : m_pollTimer(io), m_heartbeatTimer(io), m_store(store), m_times(times),
      m_stillValid(std::move(stillValid)) {
    auto s = m_store.Database().Prepare("SELECT coalesce(max(id), 0) FROM events");
    m_lastId = s.Step() ? s.Int64(0) : 0;
    ReadStates(m_states);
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

std::string TEventStream::StatesMessage(bool all) {
    json changes = json::array();
    if (all) {
        for (const auto& [id, row] : m_states)
            changes.push_back(StateJson(row));
    } else {
        std::map<std::int32_t, TStateRow> now;
        ReadStates(now);
        for (const auto& [id, row] : now) {
            const auto before = m_states.find(id);
            if (before == m_states.end() || !SameState(before->second, row))
                changes.push_back(StateJson(row));
        }
        // An object no longer listed is back to no state and a sound link.
        for (const auto& [id, row] : m_states)
            if (!now.count(id)) {
                TStateRow cleared;
                cleared.objectId = id;
                changes.push_back(StateJson(cleared));
            }
        m_states = std::move(now);
    }
    if (changes.empty())
        return {};
    return std::string("event: ") + (all ? "states" : "state") + "\ndata: " + Dump(changes) +
           "\n\n";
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
        std::string text;
        for (const TEventRow& row : rows) {
            if (row.id > m_lastId)
                break;
            text += JournalMessage(row);
            subscriber.sentUpTo = row.id;
        }
        subscriber.sink->Send(std::move(text));
    }
    subscriber.sentUpTo = m_lastId;
    if (!m_health.empty())
        subscriber.sink->Send("event: health\ndata: " + m_health + "\n\n");
    const std::string states = StatesMessage(true);
    subscriber.sink->Send(states.empty() ? "event: states\ndata: []\n\n" : states);
    m_subscribers.push_back(std::move(subscriber));
}

void TEventStream::SendRows(const std::vector<TEventRow>& rows) {
    for (TSubscriber& subscriber : m_subscribers) {
        std::string text;
        for (const TEventRow& row : rows)
            if (row.id > subscriber.sentUpTo) {
                text += JournalMessage(row);
                subscriber.sentUpTo = row.id;
            }
        if (!text.empty())
            subscriber.sink->Send(std::move(text));
    }
}

void TEventStream::ReadNewRows() {
    for (;;) {
        const auto rows = m_store.Events(m_lastId, kBatch);
        if (rows.empty())
            break;
        m_lastId = rows.back().id;
        SendRows(rows);
        if (static_cast<std::int64_t>(rows.size()) < kBatch)
            break;
    }
}

void TEventStream::Poll() {
    m_subscribers.erase(std::remove_if(m_subscribers.begin(), m_subscribers.end(),
                                       [](const TSubscriber& s) { return !s.sink->IsOpen(); }),
                        m_subscribers.end());
    try {
        std::int64_t version = 0;
        {
            auto s = m_store.Database().Prepare("PRAGMA data_version");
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
