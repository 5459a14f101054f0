// TOrvessaRegistryKey: one key of the driver's settings below
// "\Software\Orvessa\<section>" in the registry: the machine-wide debug
// switch ("DDebug", read-only) and, through TOrvessaRegistry, the
// configurator's per-user window options. No Qt: the service reads the debug
// switch with it.
//
// Reads never fail: a missing value answers its default and, unless the key
// was opened read-only, the default is written back, so a key once used holds
// every value read from it. Writes raise ERegistryException on failure.
//
// Threads: one object is used by one thread at a time. The registry
// underneath is thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "com/Registry.h"

class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TOrvessaRegistryKey {
public:
    explicit TOrvessaRegistryKey(std::string sectionName);
    virtual ~TOrvessaRegistryKey() = default;

    const std::string& SectionName() const { return m_sectionName; }
    const std::string& KeyPath() const { return m_keyPath; }
    bool ReadOnly() const { return m_readOnly; }
    // Whether a key is open (a failed open is not reported otherwise).
    bool IsOpen() const { return m_registry.has_value(); }

    // HKEY_LOCAL_MACHINE\KeyPath: read-only opens an existing key only;
    // otherwise the key is created when missing.
    void OpenMachineKey(bool readOnly);
    // HKEY_CURRENT_USER\KeyPath\<subPath>, created when missing.
    void OpenUserKey(const std::string& subPath);
    virtual void CloseKey();

    // Whether the open key holds the value. Unlike a read, asking writes
    // nothing: a read stores its default for a value that is missing.
    bool ValueExists(const std::string& name) const;
    bool ReadBool(const std::string& name, bool defaultValue);
    std::int32_t ReadInteger(const std::string& name, std::int32_t defaultValue);
    void WriteBool(const std::string& name, bool value);
    void WriteInteger(const std::string& name, std::int32_t value);

private:
    std::optional<RegistryKey> m_registry;
    std::string m_sectionName;
    std::string m_keyPath;
    bool m_readOnly = false;
};
