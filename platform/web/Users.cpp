/*
 * Keeps the web view's users in the database's users table and checks their passwords with
 * libcrypt's yescrypt. Names are checked and passwords hashed before any transaction opens. Each
 * change then runs in a TTransaction that is committed only at its end, so a throw on the way
 * leaves before Commit. Roles are stored as the text RoleName gives and read back through
 * ParseRole. Verify reads the stored hash and hands it to PasswordMatches, which hashes the given
 * password again with that hash as the setting.
 */
#include "platform/web/Users.h"

#include <crypt.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::web {

namespace {

// Counted in bytes, so a name written in multi-byte UTF-8 characters holds fewer than 64 of them.
constexpr std::size_t kLongestName = 64;

// Seconds since the epoch with a fraction, the value Add binds to created_at.
double UnixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Bytes from 0x21 upward other than 0x7f pass, so printable ASCII and any byte of 0x80 or more (as
// in UTF-8) are accepted. A space, tab or newline raises TUserError.
void CheckName(const std::string& name) {
    if (name.empty() || name.size() > kLongestName)
        throw TUserError("a user name has 1 to " + std::to_string(kLongestName) + " characters");
    for (unsigned char c : name)
        if (c < 0x21 || c == 0x7f)
            throw TUserError("a user name has no spaces or control characters");
}

// A NUL is refused because the password reaches libcrypt as a C string, where it would end the
// password early.
void CheckPassword(const std::string& password) {
    if (password.empty())
        throw TUserError("the password is empty");
    if (password.find('\0') != std::string::npos)
        throw TUserError("the password has a NUL character");
}

// Deleter for memory that libcrypt hands back from malloc: crypt_ra's work area and
// crypt_gensalt_ra's setting text.
struct TFree {
    void operator()(void* p) const { std::free(p); }
};

// crypt_ra's answer, or empty when the setting or password was refused.
std::string Crypt(const std::string& password, const std::string& setting) {
    // Starting from a null area and a zero size makes crypt_ra allocate a fresh work area into
    // data and size. owned frees it on every exit.
    void* data = nullptr;
    int size = 0;
    const char* result = crypt_ra(password.c_str(), setting.c_str(), &data, &size);
    std::unique_ptr<void, TFree> owned(data);
    // libcrypt answers a failure with a text beginning with '*'.
    if (!result || result[0] == '*')
        return {};
    // result points into the work area, so it is copied into the returned string here, before
    // owned frees that area.
    return result;
}

} // namespace

// These are the texts stored in the role column and accepted back by ParseRole.
std::string RoleName(TRole role) {
    return role == TRole::Operator ? "operator" : "viewer";
}

TRole ParseRole(const std::string& text) {
    if (text == "viewer")
        return TRole::Viewer;
    if (text == "operator")
        return TRole::Operator;
    throw TUserError("a role is 'viewer' or 'operator', not '" + text + "'");
}

// The "$y$" prefix asks for a yescrypt setting, and the count 0 asks for libcrypt's default cost.
std::string HashPassword(const std::string& password) {
    CheckPassword(password);
    // The salt comes from the system's random source (no entropy passed).
    std::unique_ptr<char, TFree> setting(crypt_gensalt_ra("$y$", 0, nullptr, 0));
    if (!setting)
        throw TUserError(std::string("cannot make a password salt: ") + std::strerror(errno));
    const std::string hash = Crypt(password, setting.get());
    if (hash.empty())
        throw TUserError("cannot hash the password");
    return hash;
}

// The stored hash serves as the setting, so Crypt reuses its salt and cost, and a right password
// gives back the same string. A malformed hash makes Crypt refuse, which is answered as no match.
bool PasswordMatches(const std::string& password, const std::string& hash) {
    if (password.find('\0') != std::string::npos)
        return false;
    const std::string computed = Crypt(password, hash);
    if (computed.empty() || computed.size() != hash.size())
        return false;
    // Compared in full, not up to the first difference.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < hash.size(); ++i)
        difference |= static_cast<unsigned char>(computed[i] ^ hash[i]);
    return difference == 0;
}

// The name check and the slow hashing run before the transaction opens, which keeps it short. The
// duplicate check and the insert run inside the one transaction.
void TUsers::Add(const std::string& name, const std::string& password, TRole role) {
    CheckName(name);
    const std::string hash = HashPassword(password);
    TTransaction transaction(m_db);
    if (Find(name))
        throw TUserError("the user '" + name + "' exists already");
    m_db.Prepare("INSERT INTO users (name, hash, role, created_at) VALUES (?, ?, ?, ?)")
        .Bind(1, name)
        .Bind(2, hash)
        .Bind(3, RoleName(role))
        .Bind(4, UnixNow())
        .Run();
    transaction.Commit();
}

// The name is not checked here. An unknown name shows as the update changing no row.
void TUsers::SetPassword(const std::string& name, const std::string& password) {
    const std::string hash = HashPassword(password);
    TTransaction transaction(m_db);
    m_db.Prepare("UPDATE users SET hash = ? WHERE name = ?").Bind(1, hash).Bind(2, name).Run();
    if (m_db.Changes() == 0)
        throw TUserError("no user '" + name + "'");
    // A new password ends the sessions the old one opened.
    m_db.Prepare("DELETE FROM web_sessions WHERE \"user\" = ?").Bind(1, name).Run();
    transaction.Commit();
}

void TUsers::SetRole(const std::string& name, TRole role) {
    TTransaction transaction(m_db);
    m_db.Prepare("UPDATE users SET role = ? WHERE name = ?")
        .Bind(1, RoleName(role))
        .Bind(2, name)
        .Run();
    if (m_db.Changes() == 0)
        throw TUserError("no user '" + name + "'");
    transaction.Commit();
}

// Sessions are deleted first, then the user. Changes is read after the users delete, the last
// statement run, so a name with sessions but no user still raises and leaves before Commit.
void TUsers::Remove(const std::string& name) {
    TTransaction transaction(m_db);
    m_db.Prepare("DELETE FROM web_sessions WHERE \"user\" = ?").Bind(1, name).Run();
    m_db.Prepare("DELETE FROM users WHERE name = ?").Bind(1, name).Run();
    if (m_db.Changes() == 0)
        throw TUserError("no user '" + name + "'");
    transaction.Commit();
}

// ParseRole raises TUserError when a stored role is neither text, and that ends the whole listing.
std::vector<TUserRow> TUsers::List() {
    auto s = m_db.Prepare("SELECT name, role, created_at FROM users ORDER BY name");
    std::vector<TUserRow> rows;
    while (s.Step())
        rows.push_back({s.Text(0), ParseRole(s.Text(1)), s.Real(2)});
    return rows;
}

std::optional<TUserRow> TUsers::Find(const std::string& name) {
    auto s = m_db.Prepare("SELECT name, role, created_at FROM users WHERE name = ?");
    s.Bind(1, name);
    if (!s.Step())
        return std::nullopt;
    return TUserRow{s.Text(0), ParseRole(s.Text(1)), s.Real(2)};
}

// The statement lives in its own block so it is finished before the hashing below, which is the
// slow part.
std::optional<TUserRow> TUsers::Verify(const std::string& name, const std::string& password) {
    std::optional<std::string> hash;
    std::optional<TUserRow> user;
    {
        auto s = m_db.Prepare("SELECT name, role, created_at, hash FROM users WHERE name = ?");
        s.Bind(1, name);
        if (s.Step()) {
            user = TUserRow{s.Text(0), ParseRole(s.Text(1)), s.Real(2)};
            hash = s.Text(3);
        }
    }
    if (!hash) {
        // The same work for a name no one has.
        static const std::string decoy = HashPassword("decoy password");
        PasswordMatches(password, decoy);
        return std::nullopt;
    }
    if (!PasswordMatches(password, *hash))
        return std::nullopt;
    return user;
}

} // namespace platform::web
