// Logged-in sessions of the web view. The browser holds a random token in a
// cookie; the database keeps only the token's SHA-256, the user, a CSRF
// token and the expiry: a session lasts at most its lifetime and ends
// sooner when idle.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/store/Database.h"
#include "platform/web/Users.h"

namespace platform::web {

struct TSessionTimes {
    std::chrono::seconds lifetime{8 * 3600};
    std::chrono::seconds idle{30 * 60};
};

struct TSession {
    std::string user;
    TRole role = TRole::Viewer;
    std::string csrf;
    double expiresAt = 0; // seconds since the epoch
};

struct TNewSession {
    std::string token; // for the cookie; not kept anywhere
    TSession session;
};

// Random bytes from OpenSSL as lower-case hex.
std::string RandomHex(std::size_t bytes);
std::string Sha256Hex(const std::string& text);

class TSessions {
public:
    TSessions(TDatabase& database, TSessionTimes times) : m_db(database), m_times(times) {}

    TNewSession Open(const TUserRow& user, const std::string& address);
    // The session of a token, its idle expiry moved on; none when unknown,
    // expired (then removed) or its user is gone.
    std::optional<TSession> Touch(const std::string& token);
    void Close(const std::string& token);
    // True while the session lasts; unlike Touch it does not move the expiry
    // (an open event stream alone does not keep a session alive).
    bool StillValid(const std::string& token);
    const TSessionTimes& Times() const { return m_times; }

private:
    TDatabase& m_db;
    TSessionTimes m_times;
};

} // namespace platform::web
