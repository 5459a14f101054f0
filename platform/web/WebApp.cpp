/*
 * Answers every HTTP request of the web view. Handle sorts a request into the login, the metrics,
 * the public login files or, for a live session cookie, the routes AddRoutes registers and then
 * the page's files. For one dispatch Handle stores the caller's session and token in m_caller, and
 * the route handlers read them from there, so those handlers work only while Handle runs. The
 * parameter helpers below throw TBadRequest, which Handle turns into a 400. Commands are queued in
 * the platform store for the running host and followed up through CommandOutcome. The event stream
 * is opened by Stream's response, which the server passes on to m_stream.
 */
#include "platform/web/WebApp.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/CodeNames.h"
#include "platform/DateTime.h"
#include "platform/web/HostReport.h"
#include "platform/web/SiteQueries.h"

namespace platform::web {

using nlohmann::json;

namespace {

// Invalid UTF-8 in a string is replaced with U+FFFD instead of making dump throw.
std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

TWebResponse JsonAnswer(const json& value, int status = 200) {
    return TWebResponse::Json(status, Dump(value));
}

// A bad parameter: answered with 400 and its name.
class TBadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Absent and empty both mean no value. The whole text must be a base-10 integer that fits int64:
// "42" gives 42, while "42x", "+42", "4.2" or a number beyond int64 raise TBadRequest.
std::optional<std::int64_t> IntegerParameter(const TWebRequest& request, const std::string& name) {
    const auto it = request.query.find(name);
    if (it == request.query.end() || it->second.empty())
        return std::nullopt;
    std::int64_t value = 0;
    const auto& text = it->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw TBadRequest("'" + name + "' is not a whole number");
    return value;
}

// Range-checked in int64 before the cast, so "3000000000" is refused as out of range instead of
// wrapping.
std::optional<std::int32_t> Int32Parameter(const TWebRequest& request, const std::string& name) {
    const auto value = IntegerParameter(request, name);
    if (value && (*value < std::numeric_limits<std::int32_t>::min() ||
                  *value > std::numeric_limits<std::int32_t>::max()))
        throw TBadRequest("'" + name + "' is out of range");
    return value ? std::optional<std::int32_t>(static_cast<std::int32_t>(*value)) : std::nullopt;
}

// from_chars also reads "inf" and "nan", which isfinite then refuses. "1e999" is refused through
// from_chars' out-of-range error.
std::optional<double> RealParameter(const TWebRequest& request, const std::string& name) {
    const auto it = request.query.find(name);
    if (it == request.query.end() || it->second.empty())
        return std::nullopt;
    double value = 0;
    const auto& text = it->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        throw TBadRequest("'" + name + "' is not a number");
    return value;
}

// Every byte is compared whatever the first difference, so the time depends only on the length. An
// empty pair is refused, so an unset token or a missing header never matches.
bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// A prefix test, so a type with parameters such as "application/json; charset=utf-8" also passes.
// A missing header gives an empty string and fails.
bool IsJson(const TWebRequest& request) {
    const std::string type = request.Header("content-type");
    return type.compare(0, 16, "application/json") == 0;
}

// The files the login page needs before anyone is logged in.
bool IsPublicFile(const std::string& path) {
    // Exact paths only. Handle checks them before it looks for any session.
    return path == "/login.html" || path == "/login.js" || path == "/style.css" ||
           path == "/common.js" || path == "/i18n/en.json" || path == "/i18n/ru.json" ||
           path == "/favicon.ico";
}

// The only object types Command accepts for arm and disarm.
bool Commandable(std::int32_t type) {
    return type == types::kSensor || type == types::kZone || type == types::kPerimeter;
}

} // namespace

// Members are built in their declared order, and these initializers depend on it. m_store and
// m_settings come first, and the later ones read m_settings, because settings itself has been
// moved from. m_server comes last, so its handlers, which capture this, refer to members already
// built.
TWebApp::TWebApp(boost::asio::io_context& io, std::shared_ptr<TPlatformStore> store,
                 TWebSettings settings)
    : m_store(std::move(store)), m_settings(std::move(settings)), m_users(m_store->Database()),
      m_sessions(m_store->Database(), m_settings.sessions),
      m_limiter(m_settings.loginFailures, m_settings.loginWindow), m_files(m_settings.webRoot),
      m_stream(io, *m_store, m_settings.stream,
               [this](const std::string& token) { return m_sessions.StillValid(token); }),
      m_server(
          io, m_settings.limits, [this](const TWebRequest& r) { return Handle(r); },
          [this](std::shared_ptr<TEventSink> sink, const TWebResponse& response) {
              // Dereferences streamAfter, which Stream's response sets. The token becomes the key
              // the stream keeps, and the validator given above lets the stream ask whether that
              // session is still valid.
              m_stream.Add(std::move(sink), *response.streamAfter, response.streamKey);
          }) {
    AddRoutes();
    // The stream gets the same health JSON that /api/site embeds.
    m_stream.SetHealthSource([this] { return Dump(HealthJson(RunningHostReport(*m_store))); });
}

void TWebApp::Listen(const boost::asio::ip::tcp::endpoint& endpoint,
                     std::shared_ptr<boost::asio::ssl::context> tls) {
    m_server.Listen(endpoint, std::move(tls));
    m_stream.Start();
}

void TWebApp::AddRoutes() {
    // These handlers run inside Handle after the session check, so *m_caller is set whenever they
    // run.
    m_router.Add("GET", "/api/session", [this](const TWebRequest&) {
        return SessionInfo(*m_caller);
    });
    m_router.Add("POST", "/api/logout", [this](const TWebRequest& r) { return Logout(r); });
    m_router.Add("GET", "/api/site", [this](const TWebRequest& r) {
        // names=0: the sensors' names come later, from /api/site/names.
        const auto names = IntegerParameter(r, "names");
        // Only 0 and 1 are accepted. A missing value means the names are included.
        if (names && *names != 0 && *names != 1)
            throw TBadRequest("'names' is neither 0 nor 1");
        // The health JSON is passed as the ready member text "health":{...} for SiteJson to
        // include.
        const std::string health = Dump(HealthJson(RunningHostReport(*m_store)));
        return TWebResponse::Json(
            200, SiteJson(*m_store, "\"health\":" + health, !names || *names == 1));
    });
    m_router.Add("GET", "/api/site/names", [this](const TWebRequest&) {
        return TWebResponse::Json(200, SensorNamesJson(*m_store));
    });
    m_router.Add("GET", "/api/events", [this](const TWebRequest& r) { return Events(r); });
    m_router.Add("GET", "/api/object/*", [this](const TWebRequest& r) { return Object(r); });
    m_router.Add("POST", "/api/command",
                 [this](const TWebRequest& r) { return Command(r, *m_caller); });
    m_router.Add("GET", "/api/command/*",
                 [this](const TWebRequest& r) { return CommandOutcome(r); });
    m_router.Add("GET", "/api/stream",
                 [this](const TWebRequest& r) { return Stream(r, *m_caller); });
}

// The order matters. Login and metrics answer without a session. Then come the public login files,
// then the session check, then the CSRF and content-type checks for changing methods, and only
// then routing and files.
TWebResponse TWebApp::Handle(const TWebRequest& request) {
    try {
        // Any method but POST on this path gets 405 here and never reaches the router.
        if (request.path == "/api/login") {
            if (request.method != "POST")
                return TWebResponse::Error(405, "method not allowed");
            return Login(request);
        }
        if (request.path == "/metrics")
            return Metrics(request);
        const bool api = request.path.compare(0, 5, "/api/") == 0;
        if (!api && request.method == "GET" && IsPublicFile(request.path))
            return StaticFile(request);

        std::optional<TSession> session;
        const auto token = request.Cookie(kSessionCookie);
        if (token)
            session = m_sessions.Touch(*token);
        if (!session) {
            // API calls and changing methods get 401. A plain page GET is sent to the login page
            // with 303.
            if (api || request.method != "GET")
                return TWebResponse::Error(401, "not logged in");
            TWebResponse redirect;
            redirect.status = 303;
            redirect.contentType = "text/plain";
            redirect.headers.emplace_back("Location", "/login.html");
            return redirect;
        }
        // HEAD is treated like GET here and needs neither the CSRF header nor a JSON body.
        if (request.method != "GET" && request.method != "HEAD") {
            // The token only the page has: another site's form or script
            // cannot send it, nor set this content type without asking.
            if (!SameSecret(request.Header("x-csrf-token"), session->csrf))
                return TWebResponse::Error(403, "missing or wrong CSRF token");
            if (!IsJson(request))
                return TWebResponse::Error(415, "the body must be JSON");
        }
        m_caller = TCaller{*session, *token};
        // Clears m_caller when Handle leaves, by return or by exception, so no later request sees
        // this caller.
        struct TClear {
            std::optional<TCaller>& caller;
            ~TClear() { caller.reset(); }
        } clear{m_caller};
        // When no route matches, an /api/ path gets 404, a method other than GET gets 405, and a
        // GET falls through to the page's files.
        if (auto answer = m_router.Dispatch(request))
            return *answer;
        if (api)
            return TWebResponse::Error(404, "no such resource");
        if (request.method != "GET")
            return TWebResponse::Error(405, "method not allowed");
        return StaticFile(request);
    } catch (const TBadRequest& e) {
        // Only these two exception types become answers here. Any other leaves Handle.
        return TWebResponse::Error(400, e.what());
    } catch (const TDatabaseError& e) {
        return TWebResponse::Error(503, std::string("the database cannot answer now: ") +
                                            e.what());
    }
}

TWebResponse TWebApp::Login(const TWebRequest& request) {
    if (!IsJson(request))
        return TWebResponse::Error(415, "the body must be JSON");
    // Parsed without exceptions: invalid JSON gives a discarded value, which is not an object and
    // so gets 400.
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("user") || !body["user"].is_string() ||
        !body.contains("password") || !body["password"].is_string())
        return TWebResponse::Error(400, "expected {\"user\": ..., \"password\": ...}");
    const std::string user = body["user"].get<std::string>();
    const std::string password = body["password"].get<std::string>();
    // The limiter is asked before Verify, so a refused attempt costs no hashing. Only failed
    // attempts are counted, by Failed, under the user name as sent, whether it exists or not.
    if (const auto wait = m_limiter.Wait(user, request.address); wait.count() > 0) {
        TWebResponse answer = TWebResponse::Error(429, "too many failed logins; try later");
        answer.headers.emplace_back("Retry-After", std::to_string(wait.count()));
        return answer;
    }
    const auto found = m_users.Verify(user, password);
    if (!found) {
        m_limiter.Failed(user, request.address);
        // The same answer whether the name or the password was wrong.
        return TWebResponse::Error(401, "wrong user name or password");
    }
    // The page gets the CSRF token in the body and sends it back as X-CSRF-Token. The cookie's
    // Max-Age is the count of the session lifetime, and Secure is added only when request.secure
    // is set.
    const TNewSession opened = m_sessions.Open(*found, request.address);
    TWebResponse answer = JsonAnswer({{"user", opened.session.user},
                                      {"role", RoleName(opened.session.role)},
                                      {"csrf", opened.session.csrf}});
    answer.headers.emplace_back(
        "Set-Cookie", std::string(kSessionCookie) + "=" + opened.token +
                          "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                          std::to_string(m_settings.sessions.lifetime.count()) +
                          (request.secure ? "; Secure" : ""));
    return answer;
}

// Reached only with a session, as a POST that passed the CSRF check. Max-Age=0 with the same
// attributes tells the browser to drop the cookie.
TWebResponse TWebApp::Logout(const TWebRequest& request) {
    m_sessions.Close(m_caller->token);
    TWebResponse answer = JsonAnswer(json::object());
    answer.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) +
                                                  "=; Path=/; HttpOnly; SameSite=Strict; "
                                                  "Max-Age=0" +
                                                  (request.secure ? "; Secure" : ""));
    return answer;
}

TWebResponse TWebApp::SessionInfo(const TCaller& caller) {
    return JsonAnswer({{"user", caller.session.user},
                       {"role", RoleName(caller.session.role)},
                       {"csrf", caller.session.csrf}});
}

// limit defaults to 100 and must lie from 1 to kMostEventsPerPage. line, object and kind must fit
// 32 bits, and from and to must be finite reals.
TWebResponse TWebApp::Events(const TWebRequest& request) {
    TEventFilter filter;
    filter.beforeId = IntegerParameter(request, "before_id");
    filter.afterId = IntegerParameter(request, "after_id");
    filter.limit = IntegerParameter(request, "limit").value_or(100);
    if (filter.limit < 1 || filter.limit > kMostEventsPerPage)
        throw TBadRequest("'limit' is from 1 to " + std::to_string(kMostEventsPerPage));
    filter.line = Int32Parameter(request, "line");
    filter.object = Int32Parameter(request, "object");
    filter.kind = Int32Parameter(request, "kind");
    filter.from = RealParameter(request, "from");
    filter.to = RealParameter(request, "to");
    return JsonAnswer(EventsPage(*m_store, filter));
}

TWebResponse TWebApp::Object(const TWebRequest& request) {
    // The id is everything after "/api/object/": "/api/object/12" gives 12, while an empty id,
    // "12/x" or an id beyond int32 gets 404, not 400.
    const std::string idText = request.path.substr(std::string("/api/object/").size());
    std::int32_t id = 0;
    const auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    if (idText.empty() || error != std::errc() || end != idText.data() + idText.size())
        return TWebResponse::Error(404, "no such object");
    const auto details = ObjectDetails(*m_store, id);
    if (!details)
        return TWebResponse::Error(404, "no such object");
    return JsonAnswer(*details);
}

// Checks run in order: role, body shape, command text, id range, the object and its type, then
// whether a host is running. Only after all of them is the request queued and an event posted, and
// the 202 answer carries the request id for GET /api/command/<id>.
TWebResponse TWebApp::Command(const TWebRequest& request, const TCaller& caller) {
    if (caller.session.role != TRole::Operator)
        return TWebResponse::Error(403, "only an operator may arm and disarm");
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("command") || !body["command"].is_string() ||
        !body.contains("object_id") || !body["object_id"].is_number_integer())
        return TWebResponse::Error(400, "expected {\"command\": \"arm\" or \"disarm\", "
                                        "\"object_id\": N}");
    const std::string command = body["command"].get<std::string>();
    if (command != "arm" && command != "disarm")
        return TWebResponse::Error(400, "the command is \"arm\" or \"disarm\"");
    const std::int64_t objectId = body["object_id"].get<std::int64_t>();
    // The range is checked in int64 before the cast, so 4294967297 cannot wrap to 1. Ids out of
    // range read as unknown objects.
    if (objectId < 1 || objectId > std::numeric_limits<std::int32_t>::max())
        return TWebResponse::Error(404, "no such object");
    const auto object = m_store->FindObject(static_cast<std::int32_t>(objectId));
    if (!object)
        return TWebResponse::Error(404, "no such object");
    if (!Commandable(object->type))
        return TWebResponse::Error(400, "only a sensor, zone or perimeter is armed and disarmed");
    if (!m_store->RunningHost())
        return TWebResponse::Error(503, "no running host serves this database");
    // As 'korvath-host arm' does: platform command 6 goes to the panel with
    // its next arming map.
    const std::int64_t requestId = m_store->QueueRequest(command, object->id, 6);
    TEventRecord record;
    record.objectId = object->id;
    record.event = kOperatorCommandEvent;
    record.time = NowDateTime();
    // For example "disarm by " followed by the session's user name.
    record.value = command + " by " + caller.session.user;
    m_store->PostEvent(record);
    return JsonAnswer({{"request", requestId}}, 202);
}

// Only requests whose command is arm or disarm are reported. Any other queued request is 404 here.
TWebResponse TWebApp::CommandOutcome(const TWebRequest& request) {
    const std::string idText = request.path.substr(std::string("/api/command/").size());
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    if (idText.empty() || error != std::errc() || end != idText.data() + idText.size())
        return TWebResponse::Error(404, "no such command");
    auto row = m_store->FindRequest(id);
    if (!row || (row->command != "arm" && row->command != "disarm"))
        return TWebResponse::Error(404, "no such command");
    // The DateTime difference is in days: 0.0001 days gives 8.64 seconds.
    const double ageSeconds = (NowDateTime() - row->createdAt) * 86400.0;
    const auto timeout = static_cast<double>(m_settings.commandTimeout.count());
    // A pending request at least commandTimeout old is withdrawn with the message "timed out".
    // When the withdrawal succeeds, the row is read again so its new state is reported.
    if (row->status == "pending" && ageSeconds >= timeout &&
        m_store->WithdrawRequest(id, "timed out"))
        row = m_store->FindRequest(id);
    // done with result -1 is acknowledged, and done with any other result is refused. failed
    // counts as timed out only with the message "timed out". With the default 10 s, a request
    // still running at 15 s or later reports timed out. Anything else stays pending.
    std::string outcome = "pending";
    if (row->status == "done")
        outcome = row->result == -1 ? "acknowledged" : "refused";
    else if (row->status == "failed")
        outcome = row->message == "timed out" ? "timed out" : "refused";
    else if (row->status == "running" && ageSeconds >= timeout + 5)
        outcome = "timed out"; // the host took it and never answered
    json answer = {{"id", id}, {"outcome", outcome}};
    // null when the row carries no message.
    answer["message"] = row->message ? json(*row->message) : json(nullptr);
    return JsonAnswer(answer);
}

// The Last-Event-ID header, which a reconnecting browser EventSource sends, wins over the "after"
// query parameter. With neither, the stream starts after the newest id m_stream has, so only new
// events follow.
TWebResponse TWebApp::Stream(const TWebRequest& request, const TCaller& caller) {
    TWebResponse answer;
    std::string last = request.Header("last-event-id");
    if (last.empty() && request.query.count("after"))
        last = request.query.at("after");
    std::int64_t after = m_stream.LastId();
    if (!last.empty()) {
        const auto [end, error] = std::from_chars(last.data(), last.data() + last.size(), after);
        // A negative or non-numeric id gets 400. The answer has no body of its own, only
        // streamAfter and streamKey for the stream callback.
        if (error != std::errc() || end != last.data() + last.size() || after < 0)
            return TWebResponse::Error(400, "Last-Event-ID is not a journal id");
    }
    answer.streamAfter = after;
    answer.streamKey = caller.token;
    return answer;
}

// Reached before the session check. A request passes with the configured bearer token from any
// address, or without it from a loopback address. An address that does not parse counts as not
// loopback.
TWebResponse TWebApp::Metrics(const TWebRequest& request) {
    if (request.method != "GET")
        return TWebResponse::Error(405, "method not allowed");
    boost::system::error_code error;
    const auto peer = boost::asio::ip::make_address(request.address, error);
    const std::string authorization = request.Header("authorization");
    // An empty metricsToken turns the token path off entirely.
    const bool tokenOk = !m_settings.metricsToken.empty() &&
                         authorization.compare(0, 7, "Bearer ") == 0 &&
                         SameSecret(authorization.substr(7), m_settings.metricsToken);
    if (!tokenOk && (error || !peer.is_loopback()))
        return TWebResponse::Error(401, "the metrics need the bearer token from off the loopback");
    TWebResponse answer;
    // The content type of the Prometheus text exposition format.
    answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
    answer.body = MetricsText(*m_store, RunningHostReport(*m_store));
    return answer;
}

TWebResponse TWebApp::StaticFile(const TWebRequest& request) {
    // Any path Find refuses, including one outside the web root, gets 404.
    const auto file = m_files.Find(request.path);
    if (!file)
        return TWebResponse::Error(404, "not found");
    TWebResponse answer;
    answer.contentType = file->contentType;
    answer.body = file->content;
    return answer;
}

} // namespace platform::web
