// A web server on 127.0.0.1:0 over a scratch database and web root, run on
// its own thread; the test reaches the database through a connection of its
// own, as a running host would.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "WebClient.h"
#include "platform/store/Database.h"
#include "platform/store/PlatformStore.h"
#include "platform/web/WebApp.h"

// A test sets m_settings, calls Start, then talks to m_port; TearDown stops the loop before
// dropping the store and removing the scratch directory.
class WebTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the directory's real
        // name.
        char pattern[] = "/tmp/web-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_dbPath = (m_dir / "korvath.db").string();
        // Opening with CreateOrUpgrade here creates the database, so the users added below already
        // exist when Start opens the same file again in Existing mode.
        m_store = std::make_shared<platform::TPlatformStore>(
            platform::TDatabase::Open(m_dbPath, platform::TDatabase::OpenMode::CreateOrUpgrade));
        std::filesystem::create_directories(m_dir / "site" / "i18n");
        Write("site/index.html", "<!doctype html><title>site</title>");
        Write("site/login.html", "<!doctype html><title>login</title>");
        // outside.html lies beside the web root, not in it; the web-root test checks that its text
        // never reaches a client.
        Write("outside.html", "secret");
        m_settings.webRoot = m_dir / "site";
        platform::web::TUsers users(m_store->Database());
        users.Add("viewer", "viewer pass", platform::web::TRole::Viewer);
        users.Add("op", "op pass", platform::web::TRole::Operator);
    }

    void TearDown() override {
        // Stop comes first so the loop thread has ended before the store and the files go.
        Stop();
        m_store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    void Write(const std::string& relative, const std::string& text) {
        std::ofstream(m_dir / relative) << text;
    }

    // Starts the server with m_settings as the test has set them.
    void Start() {
        auto store = std::make_shared<platform::TPlatformStore>(
            platform::TDatabase::Open(m_dbPath, platform::TDatabase::OpenMode::Existing));
        m_app = std::make_unique<platform::web::TWebApp>(m_io, store, m_settings);
        // Port 0 lets the system pick a free port, read back through Port once listening; the
        // second argument is where the TLS test passes a TLS context.
        m_app->Listen({boost::asio::ip::make_address("127.0.0.1"), 0}, nullptr);
        m_port = m_app->Port();
        m_thread = std::thread([this] { m_io.run(); });
    }

    void Stop() {
        // Returns at once when no thread was started, so tests that never call Start still tear
        // down.
        if (!m_thread.joinable())
            return;
        m_io.stop();
        m_thread.join();
        // The app is destroyed only after the loop thread has joined, so no handler can run while
        // it is torn down.
        m_app.reset();
    }

    struct TLogin {
        std::string cookie; // "korvath_session=..."
        std::string csrf;
    };

    TReply LoginReply(const std::string& user, const std::string& password) {
        return Request(m_port, "POST", "/api/login", "Content-Type: application/json\r\n",
                       nlohmann::json{{"user", user}, {"password", password}}.dump());
    }

    TLogin Login(const std::string& user, const std::string& password) {
        const TReply reply = LoginReply(user, password);
        EXPECT_EQ(reply.status, 200) << reply.body;
        const std::string setCookie = reply.headers.count("set-cookie")
                                          ? reply.headers.at("set-cookie")
                                          : std::string();
        TLogin login;
        // Keeps only the "name=value" part before the first ';', dropping attributes such as
        // HttpOnly, ready to send back in a Cookie header; without Set-Cookie it stays empty.
        login.cookie = setCookie.substr(0, setCookie.find(';'));
        // Parsing without exceptions gives a discarded value on bad JSON, which is_object rejects,
        // so a failed login leaves csrf empty instead of throwing.
        const auto body = nlohmann::json::parse(reply.body, nullptr, false);
        if (body.is_object() && body.contains("csrf"))
            login.csrf = body["csrf"].get<std::string>();
        return login;
    }

    TReply Get(const TLogin& login, const std::string& target) {
        return Request(m_port, "GET", target, "Cookie: " + login.cookie + "\r\n");
    }

    // withCsrf false leaves the X-CSRF-Token header out, so a test can check that the server
    // refuses the POST.
    TReply Post(const TLogin& login, const std::string& target, const nlohmann::json& body,
                bool withCsrf = true) {
        std::string headers = "Cookie: " + login.cookie + "\r\nContent-Type: application/json\r\n";
        if (withCsrf)
            headers += "X-CSRF-Token: " + login.csrf + "\r\n";
        return Request(m_port, "POST", target, headers, body.dump());
    }

    // Writes an event straight through the test's own store, as a host would, and returns whatever
    // the store's PostEvent returns.
    std::int64_t PostEvent(std::int32_t object, std::int32_t code, const std::string& value) {
        platform::TEventRecord record;
        record.objectId = object;
        record.event = code;
        record.time = 46000.5;
        record.value = value;
        return m_store->PostEvent(record);
    }

    std::filesystem::path m_dir;
    std::string m_dbPath;
    std::shared_ptr<platform::TPlatformStore> m_store;
    platform::web::TWebSettings m_settings;
    boost::asio::io_context m_io;
    std::unique_ptr<platform::web::TWebApp> m_app;
    std::thread m_thread;
    unsigned short m_port = 0;
};
