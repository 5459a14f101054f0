// The live feed of the page (Server-Sent Events): the journal rows as they
// land, with the newest one's id as the event id (in a storm, only the
// newest rows and every alarm; the number left out is sent), and every
// change of an object's state or link. Rows and states go as columns
// (TEventColumns, StateColumnsJson), a batch a message. The database is
// polled by id; a stream that reconnects with the last id it saw gets what
// came after it, each row once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/store/PlatformStore.h"
#include "platform/web/HttpServer.h"

namespace platform::web {

struct TStreamTimes {
    // Short: in a storm each poll's rows are fewer, and a row waits less.
    std::chrono::milliseconds poll{50};
    std::chrono::milliseconds heartbeat{15000};
};

class TEventStream {
public:
    // stillValid: asked at each heartbeat whether a stream's session lasts.
    using TSessionCheck = std::function<bool(const std::string& token)>;

    TEventStream(boost::asio::io_context& io, TPlatformStore& store, TStreamTimes times,
                 TSessionCheck stillValid);
    ~TEventStream();
    TEventStream(const TEventStream&) = delete;
    TEventStream& operator=(const TEventStream&) = delete;

    // Starts polling (on the io_context's thread).
    void Start();
    // Where the host's report on its lines comes from, as JSON text: asked
    // once a second, sent as a "health" event when it changes.
    using THealthSource = std::function<std::string()>;
    void SetHealthSource(THealthSource source) { m_healthSource = std::move(source); }
    // A new stream: the rows after afterId first, then the live ones.
    void Add(std::shared_ptr<TEventSink> sink, std::int64_t afterId, std::string token);
    // The newest journal id the streams have been given.
    std::int64_t LastId() const { return m_lastId; }

    // How far behind a reconnecting stream may be and still be caught up
    // row by row; further behind, it is told to reload instead.
    static constexpr std::int64_t kLongestCatchUp = 5000;
    // The journal rows the page shows. Of the rows that came since the last
    // poll, those older than the newest kShownRows are left out of the live
    // feed, alarms excepted, and their count sent as a "skipped" event
    // before the journal message.
    static constexpr std::int64_t kShownRows = 500;

private:
    struct TSubscriber {
        std::shared_ptr<TEventSink> sink;
        std::int64_t sentUpTo = 0;
        std::string token;
    };

    void Poll();
    // Reads the rows after the newest one given and sends them.
    void ReadNewRows();
    void Heartbeat();
    void SendRows(const std::vector<TEventRow>& rows);
    std::string StatesMessage(bool all);
    void ReadStates(std::map<std::int32_t, TStateRow>& into);
    std::int64_t NewestStateChange();
    // The objects whose state or link may have changed since the last call.
    std::vector<TStateRow> ReadChangedStates();

    boost::asio::steady_timer m_pollTimer;
    boost::asio::steady_timer m_heartbeatTimer;
    TPlatformStore& m_store;
    TStreamTimes m_times;
    TSessionCheck m_stillValid;
    std::vector<TSubscriber> m_subscribers;
    std::int64_t m_lastId = 0;
    std::map<std::int32_t, TStateRow> m_states;
    std::int64_t m_lastChangeId = 0;      // the newest state change read
    std::set<std::int32_t> m_linkLost;    // objects whose link was lost at the last read
    static constexpr std::chrono::seconds kLinkScanPeriod{1};
    std::chrono::steady_clock::time_point m_nextLinkScan{}; // when the links are read whole again
    std::int64_t m_dataVersion = -1; // SQLite's count of other connections' commits
    THealthSource m_healthSource;
    std::string m_health; // the last report sent
    std::chrono::steady_clock::time_point m_nextHealth{};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace platform::web
