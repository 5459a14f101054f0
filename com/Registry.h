// The registry of the original host, kept in two INI hives (IniHive, the form
// QSettings wrote): machine.ini (HKEY_LOCAL_MACHINE) and user.ini (HKEY_CURRENT_USER), in
// $KORVATH_REGISTRY_DIR when set, else /etc/korvath/machine.ini and
// $XDG_CONFIG_HOME/korvath/user.ini.
//
// Key paths keep their backslashes ("Software\Orvessa\DDebug"); key and value
// names compare case-insensitively, as on Windows. Integers are stored as
// "dword:XXXXXXXX" so that a value keeps its type; a plain decimal text also
// reads as an integer, since people edit these files by hand. The empty value
// name is the key's default value.
//
// Every operation reads the hive; a change is written at once, under a lock
// on the hive's folder that writers of every process take, and replaces the
// file whole, so readers need no lock. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/Api.h"

enum class RegistryRoot { LocalMachine, CurrentUser };

// Path of a hive's file, after the environment overrides.
KCOM_API std::string RegistryHivePath(RegistryRoot root);

class KCOM_API RegistryKey {
public:
    // Opens a key; with create, makes it (and its parents) when missing.
    // nullopt when it does not exist and create is false, or the hive cannot
    // be written where creation needs it. readOnly makes writes fail.
    static std::optional<RegistryKey> Open(RegistryRoot root, std::string_view path, bool create,
                                           bool readOnly = false);
    static bool KeyExists(RegistryRoot root, std::string_view path);
    // Removes a key with everything below it; true when it existed.
    static bool DeleteTree(RegistryRoot root, std::string_view path);

    RegistryRoot root() const { return m_root; }
    const std::string& path() const { return m_path; }
    bool readOnly() const { return m_readOnly; }

    bool ValueExists(std::string_view name) const;
    // nullopt when missing or of the other type.
    std::optional<std::string> ReadString(std::string_view name) const;
    std::optional<std::int64_t> ReadInteger(std::string_view name) const;
    // false when read-only or the hive cannot be written.
    bool WriteString(std::string_view name, std::string_view value) const;
    bool WriteInteger(std::string_view name, std::int64_t value) const;
    bool DeleteValue(std::string_view name) const;

    std::vector<std::string> SubKeyNames() const;
    std::vector<std::string> ValueNames() const;

private:
    RegistryKey(RegistryRoot root, std::string path, bool readOnly)
        : m_root(root), m_path(std::move(path)), m_readOnly(readOnly) {}

    RegistryRoot m_root;
    std::string m_path; // resolved to the stored spelling of each name
    bool m_readOnly;
};
