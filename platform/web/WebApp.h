// The web view as a whole: the HTTP server, the login and sessions, the
// JSON API, the event stream and the page's files, over one connection to
// the platform's database (the one a running host uses too).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "platform/store/PlatformStore.h"
#include "platform/web/EventStream.h"
#include "platform/web/HttpServer.h"
#include "platform/web/LoginLimiter.h"
#include "platform/web/Router.h"
#include "platform/web/Sessions.h"
#include "platform/web/StaticFiles.h"
#include "platform/web/Users.h"

namespace platform::web {

struct TWebSettings {
    THttpLimits limits;
    TSessionTimes sessions;
    TStreamTimes stream;
    std::filesystem::path webRoot;
    std::size_t loginFailures = 5; // per user and per address in the window
    std::chrono::seconds loginWindow{60};
    // A command the running host has not taken in this time is withdrawn
    // and reported as timed out.
    std::chrono::seconds commandTimeout{10};
    // /metrics answers the loopback, and others that send this bearer token
    // (none: the loopback only).
    std::string metricsToken;
};

inline constexpr const char* kSessionCookie = "korvath_session";

class TWebApp {
public:
    // Raises when the web root is not a directory.
    TWebApp(boost::asio::io_context& io, std::shared_ptr<TPlatformStore> store,
            TWebSettings settings);
    TWebApp(const TWebApp&) = delete;
    TWebApp& operator=(const TWebApp&) = delete;

    void Listen(const boost::asio::ip::tcp::endpoint& endpoint,
                std::shared_ptr<boost::asio::ssl::context> tls);
    unsigned short Port() const { return m_server.Port(); }

    TWebResponse Handle(const TWebRequest& request);

private:
    struct TCaller {
        TSession session;
        std::string token;
    };

    void AddRoutes();
    TWebResponse Login(const TWebRequest& request);
    TWebResponse Logout(const TWebRequest& request);
    TWebResponse SessionInfo(const TCaller& caller);
    TWebResponse Events(const TWebRequest& request);
    TWebResponse Object(const TWebRequest& request);
    TWebResponse Command(const TWebRequest& request, const TCaller& caller);
    TWebResponse CommandOutcome(const TWebRequest& request);
    TWebResponse Stream(const TWebRequest& request, const TCaller& caller);
    TWebResponse StaticFile(const TWebRequest& request);
    TWebResponse Metrics(const TWebRequest& request);

    std::shared_ptr<TPlatformStore> m_store;
    TWebSettings m_settings;
    TUsers m_users;
    TSessions m_sessions;
    TLoginLimiter m_limiter;
    TStaticFiles m_files;
    TEventStream m_stream;
    TRouter m_router;
    std::optional<TCaller> m_caller; // of the request being answered
    THttpServer m_server;
};

} // namespace platform::web
