// The web view's users: a name, a yescrypt hash of the password and a role
// (a viewer looks; an operator may also arm and disarm).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/store/Database.h"

namespace platform::web {

class TUserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TRole { Viewer, Operator };

std::string RoleName(TRole role);
// Raises TUserError for anything but "viewer" and "operator".
TRole ParseRole(const std::string& text);

struct TUserRow {
    std::string name;
    TRole role = TRole::Viewer;
    double createdAt = 0; // seconds since the epoch
};

// A yescrypt hash of the password with a fresh random salt.
std::string HashPassword(const std::string& password);
// True when the password gives the hash.
bool PasswordMatches(const std::string& password, const std::string& hash);

class TUsers {
public:
    explicit TUsers(TDatabase& database) : m_db(database) {}

    // Raises TUserError for a bad name or role, an empty password, a name
    // taken (Add) or unknown (SetPassword, SetRole, Remove).
    void Add(const std::string& name, const std::string& password, TRole role);
    void SetPassword(const std::string& name, const std::string& password);
    void SetRole(const std::string& name, TRole role);
    void Remove(const std::string& name); // and the user's sessions
    std::vector<TUserRow> List();
    std::optional<TUserRow> Find(const std::string& name);

    // The user when the password is right. An unknown name costs as long as
    // a wrong password, so the time does not tell which names exist.
    std::optional<TUserRow> Verify(const std::string& name, const std::string& password);

private:
    TDatabase& m_db;
};

} // namespace platform::web
