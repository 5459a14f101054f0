/*
 * Creates, extends, checks and ends web sessions that are stored by token hash. Open draws a
 * random token and a CSRF value, stores the token's SHA-256 with an expiry, and hands the plain
 * token back once. Later calls hash the cookie's token the same way to find the row. Touch slides
 * the idle expiry, but never past the creation time plus the lifetime; StillValid only reads, and
 * Close deletes the row.
 */
#include "platform/web/Sessions.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace platform::web {

namespace {

double UnixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte becomes two lower-case digits, high nibble first: 0xA3 gives "a3", so the text
        // is twice size long.
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 15]);
    }
    return text;
}

} // namespace

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> data(bytes);
    if (RAND_bytes(data.data(), static_cast<int>(data.size())) != 1)
        throw std::runtime_error("no random bytes for a session token");
    return Hex(data.data(), data.size());
}

std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot hash a session token");
    return Hex(digest, size);
}

TNewSession TSessions::Open(const TUserRow& user, const std::string& address) {
    TNewSession result;
    // 32 random bytes give a 64-character token; the CSRF value has the same length.
    result.token = RandomHex(32);
    result.session.user = user.name;
    result.session.role = user.role;
    result.session.csrf = RandomHex(32);
    const double now = UnixNow();
    // A new session ends after the shorter of the idle time and the lifetime: with the defaults,
    // 30 minutes from now.
    result.session.expiresAt =
        now + static_cast<double>(std::min(m_times.idle, m_times.lifetime).count());
    // The purge of expired rows and the insert commit together or not at all.
    TTransaction transaction(m_db);
    // Sessions long over go when new ones come.
    m_db.Prepare("DELETE FROM web_sessions WHERE expires_at <= ?").Bind(1, now).Run();
    m_db.Prepare("INSERT INTO web_sessions (token_hash, \"user\", csrf, created_at, expires_at, "
                 "address) VALUES (?, ?, ?, ?, ?, ?)")
        .Bind(1, Sha256Hex(result.token))
        .Bind(2, user.name)
        .Bind(3, result.session.csrf)
        .Bind(4, now)
        .Bind(5, result.session.expiresAt)
        .Bind(6, address)
        .Run();
    transaction.Commit();
    return result;
}

std::optional<TSession> TSessions::Touch(const std::string& token) {
    if (token.empty())
        return std::nullopt;
    const std::string key = Sha256Hex(token);
    const double now = UnixNow();
    TTransaction transaction(m_db);
    std::optional<TSession> session;
    double createdAt = 0;
    {
        // The join drops a session whose user row is gone. The role is taken from the users row,
        // so a role change applies on the next request.
        auto s = m_db.Prepare("SELECT s.\"user\", u.role, s.csrf, s.created_at, s.expires_at "
                              "FROM web_sessions s JOIN users u ON u.name = s.\"user\" "
                              "WHERE s.token_hash = ?");
        s.Bind(1, key);
        if (s.Step()) {
            session = TSession{s.Text(0), ParseRole(s.Text(1)), s.Text(2), s.Real(4)};
            createdAt = s.Real(3);
        }
    }
    if (!session)
        return std::nullopt;
    if (session->expiresAt <= now) {
        m_db.Prepare("DELETE FROM web_sessions WHERE token_hash = ?").Bind(1, key).Run();
        transaction.Commit();
        return std::nullopt;
    }
    // The idle expiry moves forward, but is capped at the creation time plus the lifetime. With
    // the defaults, a session created at 0 and touched at 28,000 s gets min(29,800, 28,800), which
    // is 28,800.
    session->expiresAt = std::min(now + static_cast<double>(m_times.idle.count()),
                                  createdAt + static_cast<double>(m_times.lifetime.count()));
    m_db.Prepare("UPDATE web_sessions SET expires_at = ? WHERE token_hash = ?")
        .Bind(1, session->expiresAt)
        .Bind(2, key)
        .Run();
    transaction.Commit();
    return session;
}

bool TSessions::StillValid(const std::string& token) {
    auto s = m_db.Prepare("SELECT 1 FROM web_sessions s JOIN users u ON u.name = s.\"user\" "
                          "WHERE s.token_hash = ? AND s.expires_at > ?");
    s.Bind(1, Sha256Hex(token)).Bind(2, UnixNow());
    return s.Step();
}

void TSessions::Close(const std::string& token) {
    m_db.Prepare("DELETE FROM web_sessions WHERE token_hash = ?").Bind(1, Sha256Hex(token)).Run();
}

} // namespace platform::web
