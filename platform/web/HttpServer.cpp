/*
 * Serves HTTP through Boost.Beast: an accept loop hands each socket to a TConnection, plain or
 * TLS. The connection reads a request, asks the handler for a TWebResponse, writes it, and reads
 * again while keep-alive holds. Everything shares one TState through shared_ptr: the limits,
 * handler, opener, acceptor, TLS context and the live connection count kept by TConnectionSlot. A
 * 200 answer with streamAfter set turns the connection into an event stream: its header is
 * written, the opener gets a TSink, and later text is queued and written piece by piece until
 * either side closes. Every pending handler captures shared_from_this, so a connection lives only
 * while an operation on it is outstanding.
 */
#include "platform/web/HttpServer.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <iterator>
#include <optional>

#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace platform::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Lets only the server's own origin supply content and form targets, and forbids framing and base
// elements.
const char* const kContentSecurityPolicy =
    "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// Held by the server and by every connection's slot, so it outlives THttpServer while connections
// remain. Accept reads accepting and connections on each completion.
struct THttpServer::TState {
    asio::io_context& io;
    THttpLimits limits;
    TRequestHandler handler;
    TStreamOpener opener;
    std::optional<tcp::acceptor> acceptor;
    std::shared_ptr<asio::ssl::context> tls;
    std::size_t connections = 0;
    bool accepting = false;
};

namespace {

using TState = THttpServer::TState;

// Applied to every answer, including errors and stream heads, before the handler's own headers are
// added.
template <class Fields> void AddSecurityHeaders(http::header<false, Fields>& head) {
    head.set("Content-Security-Policy", kContentSecurityPolicy);
    head.set("X-Content-Type-Options", "nosniff");
    head.set("Referrer-Policy", "no-referrer");
    head.set("X-Frame-Options", "DENY");
    head.set(http::field::server, "korvath-host");
}

// Header names are lowercased so lookups in TWebRequest::headers ignore case. The unsigned char
// cast keeps std::tolower defined for bytes above 127.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Ends the connection's share of the count whatever way it ends.
class TConnectionSlot {
public:
    // Counts one in here. The destructor counts it out when the owning TConnection is destroyed,
    // after its last pending handler lets go, so Accept's cap check sees live connections only.
    explicit TConnectionSlot(std::shared_ptr<TState> state) : m_state(std::move(state)) {
        ++m_state->connections;
    }
    ~TConnectionSlot() { --m_state->connections; }
    TConnectionSlot(const TConnectionSlot&) = delete;
    TConnectionSlot& operator=(const TConnectionSlot&) = delete;
    TState& State() { return *m_state; }

private:
    std::shared_ptr<TState> m_state;
};

// Both overloads give the TCP layer, so time-outs and socket calls are written once for plain and
// TLS streams.
beast::tcp_stream& Lowest(beast::tcp_stream& stream) {
    return stream;
}
beast::tcp_stream& Lowest(beast::ssl_stream<beast::tcp_stream>& stream) {
    return beast::get_lowest_layer(stream);
}

template <class Stream>
class TConnection : public std::enable_shared_from_this<TConnection<Stream>> {
public:
    // The stream is built from the forwarded arguments: the socket alone for plain connections,
    // the socket and the TLS context for TLS.
    template <class... Args>
    TConnection(std::shared_ptr<TState> state, Args&&... args)
        : m_slot(std::move(state)), m_stream(std::forward<Args>(args)...) {}

    void Start() {
        beast::error_code error;
        // If the peer is already gone, m_address stays empty and the request is still served.
        const auto remote = Lowest(m_stream).socket().remote_endpoint(error);
        if (!error)
            m_address = remote.address().to_string();
        if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
            // The handshake is bounded by readTimeout. If it fails, nothing more is queued and the
            // connection is destroyed.
            Lowest(m_stream).expires_after(Limits().readTimeout);
            m_stream.async_handshake(
                asio::ssl::stream_base::server,
                [self = this->shared_from_this()](beast::error_code e) {
                    if (!e)
                        self->ReadHeader();
                });
        } else {
            ReadHeader();
        }
    }

    // The event stream's side: queue a piece, write one at a time.
    void Send(std::string text) {
        if (!m_streamOpen)
            return;
        m_outbox.push_back(std::move(text));
        // A queue of one means no write is running, so one is started. Otherwise the running write
        // chain reaches this piece, so two writes never overlap on the stream.
        if (m_outbox.size() == 1)
            WriteNextPiece();
    }
    bool StreamOpen() const { return m_streamOpen; }
    void CloseStream() {
        if (!m_streamOpen)
            return;
        // The flag is cleared first, so later Send and CloseStream calls do nothing. Closing the
        // socket cancels the pending close-watch read and any write.
        m_streamOpen = false;
        beast::error_code ignored;
        Lowest(m_stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
        Lowest(m_stream).close();
    }

private:
    const THttpLimits& Limits() { return m_slot.State().limits; }

    void ReadHeader() {
        // A fresh parser for each request, since a Beast parser handles only one message. Its
        // limits come from THttpLimits.
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(Limits().headerBytes));
        m_parser->body_limit(Limits().bodyBytes);
        // The first request gets readTimeout, and each later one on a kept-alive connection gets
        // idleTimeout. Example: after one answer, m_served is 1, so the default wait is 30 s.
        Lowest(m_stream).expires_after(m_served == 0 ? Limits().readTimeout
                                                     : Limits().idleTimeout);
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                self->OnHeader(e);
            });
    }

    void OnHeader(beast::error_code error) {
        // Limit errors are answered and the connection then ends, because Refuse writes with
        // keep-alive off.
        if (error == http::error::header_limit)
            return Refuse(431, "the request's header is too large");
        if (error == http::error::body_limit)
            return Refuse(413, "the request is too large");
        if (error)
            return; // closed, timed out or not HTTP: nothing to answer
        const auto& head = m_parser->get();
        // Counts every header field, repeats included, against headerFields.
        if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) >
            Limits().headerFields)
            return Refuse(431, "the request has too many header fields");
        if (m_parser->is_done())
            return Answer();
        // The body gets a fresh readTimeout once the header is in.
        Lowest(m_stream).expires_after(Limits().readTimeout);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                             if (e == http::error::body_limit)
                                 return self->Refuse(413, "the request is too large");
                             if (!e)
                                 self->Answer();
                         });
    }

    void Refuse(int status, const std::string& why) {
        Write(TWebResponse::Error(status, why), false);
    }

    TWebRequest MakeRequest() {
        const auto& head = m_parser->get();
        TWebRequest request;
        request.method = std::string(head.method_string());
        const std::string target(head.target());
        const std::size_t question = target.find('?');
        // Everything before the first '?' is the path; the rest is parsed as the query.
        request.rawPath = target.substr(0, question);
        if (question != std::string::npos)
            request.query = ParseQuery(target.substr(question + 1));
        // A path that does not percent-decode leaves path empty, which Answer turns into a 400.
        request.path = PercentDecode(request.rawPath, false).value_or(std::string());
        for (const auto& field : head) {
            // Repeated fields are joined into one value: cookies with "; " and others with ", ".
            // Example: Accept: a and Accept: b give "a, b".
            std::string& value = request.headers[Lower(std::string(field.name_string()))];
            if (!value.empty())
                value += field.name() == http::field::cookie ? "; " : ", ";
            value += std::string(field.value());
        }
        request.body = head.body();
        request.address = m_address;
        request.secure = std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>;
        return request;
    }

    void Answer() {
        // Counted before answering, so the next ReadHeader picks idleTimeout.
        ++m_served;
        const TWebRequest request = MakeRequest();
        const bool keepAlive = m_parser->get().keep_alive();
        TWebResponse response;
        if (request.path.empty()) {
            response = TWebResponse::Error(400, "bad request target");
        } else {
            try {
                response = m_slot.State().handler(request);
            } catch (const std::exception&) {
                // A handler that throws gets a 500, and the connection keeps its keep-alive
                // setting.
                response = TWebResponse::Error(500, "internal error");
            }
        }
        // Only a 200 answer becomes a stream; any other status is written as an ordinary response.
        if (response.streamAfter && response.status == 200)
            return OpenStream(response);
        Write(response, keepAlive);
    }

    template <class Message> void SetCommonHeaders(Message& message, const TWebResponse& r) {
        AddSecurityHeaders(message.base());
        message.set(http::field::cache_control, "no-store");
        for (const auto& [name, value] : r.headers)
            message.insert(name, value);
    }

    void Write(const TWebResponse& response, bool keepAlive) {
        // The message is held by shared_ptr and captured in the handler, so it lives until the
        // write completes.
        auto message = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(response.status), 11);
        message->set(http::field::content_type, response.contentType);
        SetCommonHeaders(*message, response);
        message->body() = response.body;
        message->keep_alive(keepAlive);
        message->prepare_payload();
        Lowest(m_stream).expires_after(Limits().writeTimeout);
        http::async_write(m_stream, *message,
                          [self = this->shared_from_this(), message](beast::error_code e,
                                                                     std::size_t) {
                              if (e)
                                  return;
                              // On keep-alive the same connection reads its next request;
                              // otherwise it shuts down. A write error simply drops the
                              // connection.
                              if (message->keep_alive())
                                  return self->ReadHeader();
                              self->Shutdown();
                          });
    }

    void OpenStream(const TWebResponse& response) {
        auto head = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
        head->set(http::field::content_type, "text/event-stream");
        SetCommonHeaders(*head, response);
        head->keep_alive(false); // the stream lasts until one side closes
        // Head and serializer are captured in the handler to stay alive for the asynchronous
        // header write.
        auto serializer =
            std::make_shared<http::response_serializer<http::empty_body>>(*head);
        Lowest(m_stream).expires_after(Limits().writeTimeout);
        http::async_write_header(
            m_stream, *serializer,
            [self = this->shared_from_this(), head, serializer,
             response](beast::error_code e, std::size_t) {
                if (e)
                    return;
                self->m_streamOpen = true;
                // The read that watches for the peer's close must not time
                // out; each write sets its own time-out.
                Lowest(self->m_stream).expires_never();
                // Watching starts before the opener runs, so a peer that leaves at once still
                // closes the stream.
                self->WatchForClose();
                self->m_slot.State().opener(std::make_shared<TSink>(self), response);
            });
    }

    // A stream's peer sends nothing more; a read ends when it goes away.
    void WatchForClose() {
        // Bytes read are thrown away. Any error, end of stream included, closes the stream.
        m_stream.async_read_some(asio::buffer(m_discard),
                                 [self = this->shared_from_this()](beast::error_code e,
                                                                   std::size_t) {
                                     if (e)
                                         return self->CloseStream();
                                     self->WatchForClose();
                                 });
    }

    void WriteNextPiece() {
        // The front piece stays in the deque until written, so its buffer stays valid. It is
        // popped only on success.
        Lowest(m_stream).expires_after(Limits().writeTimeout);
        asio::async_write(m_stream, asio::buffer(m_outbox.front()),
                          [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                              // On error the rest of the queue is left unsent and the stream is
                              // closed.
                              if (e)
                                  return self->CloseStream();
                              self->m_outbox.pop_front();
                              if (!self->m_outbox.empty())
                                  self->WriteNextPiece();
                          });
    }

    void Shutdown() {
        beast::error_code ignored;
        if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
            // TLS sends its close notify with a 2-second cap. Plain TCP half-closes the send side.
            // The connection ends once no handler holds it.
            Lowest(m_stream).expires_after(std::chrono::seconds(2));
            m_stream.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        } else {
            m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    // Holds the connection weakly: a stream the peer closed is gone.
    class TSink : public TEventSink {
    public:
        // Holding the connection weakly lets an application keep a sink without keeping the
        // connection alive. Once the connection is gone, Send and Close do nothing and IsOpen is
        // false.
        explicit TSink(const std::shared_ptr<TConnection>& connection)
            : m_connection(connection) {}
        void Send(std::string text) override {
            if (auto connection = m_connection.lock())
                connection->Send(std::move(text));
        }
        bool IsOpen() const override {
            const auto connection = m_connection.lock();
            return connection && connection->StreamOpen();
        }
        void Close() override {
            if (auto connection = m_connection.lock())
                connection->CloseStream();
        }

    private:
        std::weak_ptr<TConnection> m_connection;
    };

    // Declared first, so it is destroyed last and the count drops only after the stream has
    // closed.
    TConnectionSlot m_slot;
    Stream m_stream;
    // Kept across requests, so bytes read past one request are used for the next.
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::string m_address;
    std::size_t m_served = 0;
    bool m_streamOpen = false;
    std::deque<std::string> m_outbox;
    char m_discard[512];
};

// Each socket gets its own strand, so a connection's handlers never run at the same time.
void Accept(const std::shared_ptr<TState>& state) {
    if (!state->accepting)
        return;
    state->acceptor->async_accept(
        asio::make_strand(state->io), [state](beast::error_code error, tcp::socket socket) {
            // Checked again here because StopAccepting closes the acceptor, which completes the
            // pending accept with an error.
            if (!state->accepting)
                return;
            if (!error) {
                // At the cap, a new socket is closed without an answer. Example: with 128 live
                // connections, the 129th is dropped.
                if (state->connections >= state->limits.maxConnections) {
                    beast::error_code ignored;
                    socket.close(ignored);
                } else if (state->tls) {
                    std::make_shared<TConnection<beast::ssl_stream<beast::tcp_stream>>>(
                        state, std::move(socket), *state->tls)
                        ->Start();
                } else {
                    std::make_shared<TConnection<beast::tcp_stream>>(state, std::move(socket))
                        ->Start();
                }
            }
            // The loop re-arms after every completion, errors included, until accepting is false.
            Accept(state);
        });
}

} // namespace

// The acceptor and TLS context stay empty until Listen.
THttpServer::THttpServer(asio::io_context& io, THttpLimits limits, TRequestHandler handler,
                         TStreamOpener opener)
    : m_state(std::make_shared<TState>(
          TState{io, limits, std::move(handler), std::move(opener), {}, {}, 0, false})) {}

THttpServer::~THttpServer() {
    // Connections still open keep TState alive through their slots and finish on their own.
    StopAccepting();
}

void THttpServer::Listen(const tcp::endpoint& endpoint, std::shared_ptr<asio::ssl::context> tls) {
    m_state->tls = std::move(tls);
    m_state->acceptor.emplace(m_state->io);
    m_state->acceptor->open(endpoint.protocol());
    // reuse_address lets a restart bind a port whose old connections are still closing. Each step
    // throws std::system_error on failure.
    m_state->acceptor->set_option(asio::socket_base::reuse_address(true));
    m_state->acceptor->bind(endpoint);
    m_state->acceptor->listen(asio::socket_base::max_listen_connections);
    // Set before Accept, which returns at once when accepting is false.
    m_state->accepting = true;
    Accept(m_state);
}

unsigned short THttpServer::Port() const {
    // Returns 0 before Listen.
    return m_state->acceptor ? m_state->acceptor->local_endpoint().port() : 0;
}

void THttpServer::StopAccepting() {
    // The flag is cleared before closing, so the cancelled accept's handler does not re-arm.
    m_state->accepting = false;
    if (m_state->acceptor) {
        beast::error_code ignored;
        m_state->acceptor->close(ignored);
    }
}

} // namespace platform::web
