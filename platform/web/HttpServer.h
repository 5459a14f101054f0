// The web view's HTTP server: Boost.Beast on one io_context thread, every
// connection asynchronous and bounded (request size, header count, read
// and idle time-outs, a cap on connections), plain or TLS. It reads a
// request, asks the application for the answer and writes it; an answer
// that is an event stream keeps the connection for the application to feed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "platform/web/WebTypes.h"

namespace platform::web {

struct THttpLimits {
    std::size_t bodyBytes = 64 * 1024;  // larger: 413
    std::size_t headerBytes = 8 * 1024; // larger: 431
    std::size_t headerFields = 64;      // more: 431
    // From the connection (or the end of the last answer) to a whole request.
    std::chrono::milliseconds readTimeout{10000};
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idleTimeout{30000};
    // An answer (or a piece of a stream) the peer does not take in this time
    // ends the connection.
    std::chrono::milliseconds writeTimeout{30000};
    std::size_t maxConnections = 128; // more are closed at once
};

// Where an event stream's text goes. Send queues; a closed sink drops it.
class TEventSink {
public:
    virtual ~TEventSink() = default;
    virtual void Send(std::string text) = 0;
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
};

using TRequestHandler = std::function<TWebResponse(const TWebRequest&)>;
// Called (on the server's thread) when an answer was a stream: the stream's
// header is written, the sink takes its events.
using TStreamOpener = std::function<void(std::shared_ptr<TEventSink>, const TWebResponse&)>;

// The headers every answer carries.
extern const char* const kContentSecurityPolicy;

class THttpServer {
public:
    THttpServer(boost::asio::io_context& io, THttpLimits limits, TRequestHandler handler,
                TStreamOpener opener);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Binds and starts accepting; tls set: every connection speaks TLS.
    // Raises std::system_error when the address cannot be bound.
    void Listen(const boost::asio::ip::tcp::endpoint& endpoint,
                std::shared_ptr<boost::asio::ssl::context> tls);
    // The bound port (the one chosen when 0 was asked).
    unsigned short Port() const;
    // Stops accepting; open connections end as their peers or time-outs do.
    void StopAccepting();

    struct TState;

private:
    std::shared_ptr<TState> m_state;
};

} // namespace platform::web
