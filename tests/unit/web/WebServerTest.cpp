// The server's own defences: logins and sessions, CSRF, the web root, the
// bounds on requests and slow clients, and where it may listen.
#include "WebFixture.h"

#include "platform/web/ServeOptions.h"

using namespace std::chrono_literals;

// The two failures must match in status and body, so an answer never tells whether a user name
// exists.
TEST_F(WebTest, LoginOpensASessionAndWrongOrUnknownUsersGetOneAnswer) {
    Start();
    const TReply wrong = LoginReply("op", "not it");
    const TReply unknown = LoginReply("nobody", "not it");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(unknown.status, 401);
    EXPECT_EQ(wrong.body, unknown.body);
    EXPECT_EQ(wrong.headers.count("set-cookie"), 0u);

    const TReply ok = LoginReply("op", "op pass");
    ASSERT_EQ(ok.status, 200);
    const std::string cookie = ok.headers.at("set-cookie");
    EXPECT_NE(cookie.find("korvath_session="), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(cookie.find("Max-Age="), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos); // plain HTTP here

    // A second login, whose cookie and CSRF token are then checked against what /api/session
    // reports.
    const TLogin login = Login("op", "op pass");
    const TReply session = Get(login, "/api/session");
    ASSERT_EQ(session.status, 200);
    const auto body = nlohmann::json::parse(session.body);
    EXPECT_EQ(body["user"], "op");
    EXPECT_EQ(body["role"], "operator");
    EXPECT_EQ(body["csrf"], login.csrf);
    // The database keeps a hash of the token, never the token.
    const std::string token = login.cookie.substr(login.cookie.find('=') + 1);
    auto rows = m_store->Database().Prepare("SELECT count(*) FROM web_sessions WHERE "
                                            "token_hash = ?");
    rows.Bind(1, token);
    ASSERT_TRUE(rows.Step());
    EXPECT_EQ(rows.Int64(0), 0);
}

TEST_F(WebTest, WithoutASessionTheApiIsRefusedAndThePageSendsToTheLogin) {
    Start();
    // Each API path refuses with 401 both a missing cookie and one that names no session.
    EXPECT_EQ(Request(m_port, "GET", "/api/site").status, 401);
    EXPECT_EQ(Request(m_port, "GET", "/api/stream").status, 401);
    EXPECT_EQ(Request(m_port, "GET", "/api/session", "Cookie: korvath_session=forged\r\n").status,
              401);
    // Pages answer with a 303 to the login page instead, while the login page itself is served
    // without a session.
    TReply page = Request(m_port, "GET", "/");
    EXPECT_EQ(page.status, 303);
    EXPECT_EQ(page.headers["location"], "/login.html");
    const TReply login = Request(m_port, "GET", "/login.html");
    EXPECT_EQ(login.status, 200);
    // Every answer carries the security headers.
    for (const TReply& reply : {page, login}) {
        EXPECT_EQ(reply.headers.at("content-security-policy"),
                  platform::web::kContentSecurityPolicy);
        EXPECT_EQ(reply.headers.at("x-content-type-options"), "nosniff");
        EXPECT_EQ(reply.headers.at("referrer-policy"), "no-referrer");
    }
}

TEST_F(WebTest, FailedLoginsAreLimitedPerUserAndPerAddress) {
    // Three failures are allowed before limiting starts.
    m_settings.loginFailures = 3;
    Start();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LoginReply("op", "guess " + std::to_string(i)).status, 401);
    // Now even the right password waits.
    const TReply limited = LoginReply("op", "op pass");
    EXPECT_EQ(limited.status, 429);
    ASSERT_EQ(limited.headers.count("retry-after"), 1u);
    EXPECT_GT(std::stoi(limited.headers.at("retry-after")), 0);
    // The address is limited too: another name from it waits as well.
    EXPECT_EQ(LoginReply("viewer", "viewer pass").status, 429);
}

TEST_F(WebTest, APostWithoutTheSessionsCsrfTokenIsRefused) {
    Start();
    const TLogin login = Login("op", "op pass");
    const nlohmann::json command = {{"command", "arm"}, {"object_id", 1}};
    // The POST is refused without the header, with a same-length string of '0' characters, and on
    // logout alike, so the check is not tied to one route.
    EXPECT_EQ(Post(login, "/api/command", command, false).status, 403);
    TLogin forged = login;
    forged.csrf = std::string(login.csrf.size(), '0');
    EXPECT_EQ(Post(forged, "/api/command", command).status, 403);
    EXPECT_EQ(Post(login, "/api/logout", nlohmann::json::object(), false).status, 403);
    // Logout with the right token succeeds and ends the session, so the same cookie then gets 401.
    EXPECT_EQ(Post(login, "/api/logout", nlohmann::json::object()).status, 200);
    EXPECT_EQ(Get(login, "/api/session").status, 401);
}

TEST_F(WebTest, ASessionEndsWhenIdleTooLong) {
    m_settings.sessions.idle = 1s;
    Start();
    const TLogin login = Login("viewer", "viewer pass");
    EXPECT_EQ(Get(login, "/api/session").status, 200);
    // 1.2 s exceeds the 1 s idle limit, with 200 ms to spare for scheduling.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(Get(login, "/api/session").status, 401);
}

TEST_F(WebTest, OnlyFilesUnderTheWebRootAreServed) {
    // up is a directory link back to the scratch directory, so /up/outside.html would reach the
    // file outside the root if links were followed.
    std::filesystem::create_directory_symlink(m_dir, m_dir / "site" / "up");
    std::filesystem::create_symlink(m_dir / "outside.html", m_dir / "site" / "escape.html");
    Write("site/notes.txt", "a kind of file not served");
    Start();
    const TLogin login = Login("viewer", "viewer pass");
    TReply index = Get(login, "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.headers["content-type"], "text/html; charset=utf-8");
    // The targets cover plain and percent-encoded "..", an encoded slash, both links, a suffix
    // that is not served, a missing file and an encoded NUL before a .png suffix; each must get
    // 404 and never show outside.html's text.
    for (const char* target : {"/../outside.html", "/%2e%2e/outside.html", "/%2E%2E%2Foutside.html",
                               "/up/outside.html", "/escape.html", "/notes.txt", "/missing.html",
                               "/index.html%00.png"}) {
        const TReply reply = Get(login, target);
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
    }
}

TEST_F(WebTest, OversizedRequestsAndTooManyHeadersAreRefused) {
    Start();
    const TLogin login = Login("op", "op pass");
    // A 70 KiB body, 71680 bytes, on the login route must be refused as too large with 413.
    const std::string big(70 * 1024, 'x');
    EXPECT_EQ(Request(m_port, "POST", "/api/login", "Content-Type: application/json\r\n", big)
                  .status,
              413);
    std::string many;
    // First 70 short header lines, then a single 9000-byte line, are each refused with 431, so
    // there is a bound on the count of header lines and one on a line's size.
    for (int i = 0; i < 70; ++i)
        many += "X-Filler-" + std::to_string(i) + ": 1\r\n";
    EXPECT_EQ(Request(m_port, "GET", "/api/session", many).status, 431);
    EXPECT_EQ(Request(m_port, "GET", "/api/session", "X-Long: " + std::string(9000, 'y') + "\r\n")
                  .status,
              431);
    // Within the bounds all is well.
    EXPECT_EQ(Get(login, "/api/session").status, 200);
}

TEST_F(WebTest, ASlowClientIsCutOffByTheReadTimeOut) {
    m_settings.limits.readTimeout = 300ms;
    m_settings.limits.idleTimeout = 300ms;
    Start();
    TOpenConnection slow(m_port);
    // The head is sent without its closing blank line, so the server keeps waiting for the rest of
    // the request.
    slow.Send("GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    const auto started = std::chrono::steady_clock::now();
    // The awaited text never arrives, so this returns only when the server closes or after 3 s;
    // the 2 s bound below shows that the 300 ms timeout ended it.
    slow.ReadUntil("never comes", 3s);
    EXPECT_TRUE(slow.Closed());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(ServeOptionsTest, AListenerPastTheLoopbackNeedsTlsUnlessInsecure) {
    using platform::web::CheckListenSecurity;
    using platform::web::ParseListenAddress;
    using platform::web::TServeOptionError;
    using platform::web::TServeOptions;
    TServeOptions plain;
    // Loopback addresses, IPv4 or bracketed IPv6, may serve plain HTTP; the any-address and LAN
    // listeners below throw unless insecure is set.
    EXPECT_NO_THROW(CheckListenSecurity(plain, ParseListenAddress("127.0.0.1:8080")));
    EXPECT_NO_THROW(CheckListenSecurity(plain, ParseListenAddress("[::1]:8080")));
    EXPECT_THROW(CheckListenSecurity(plain, ParseListenAddress("0.0.0.0:8080")),
                 TServeOptionError);
    EXPECT_THROW(CheckListenSecurity(plain, ParseListenAddress("192.168.1.5:80")),
                 TServeOptionError);
    TServeOptions insecure;
    insecure.insecure = true;
    EXPECT_NO_THROW(CheckListenSecurity(insecure, ParseListenAddress("0.0.0.0:8080")));
    TServeOptions halfTls;
    // A certificate without a key throws even on loopback.
    halfTls.tlsCert = "cert.pem";
    EXPECT_THROW(CheckListenSecurity(halfTls, ParseListenAddress("127.0.0.1:8080")),
                 TServeOptionError);
    // Refused forms: no host, a host name, an empty port, a port above 65535 and an empty host.
    for (const char* bad : {"8080", "localhost:8080", "127.0.0.1:", "127.0.0.1:70000", ":80"})
        EXPECT_THROW(ParseListenAddress(bad), TServeOptionError) << bad;
}
