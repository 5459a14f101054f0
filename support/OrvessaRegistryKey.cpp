/*
 * Wraps one optional RegistryKey for a section below \Software\Orvessa, opened machine-wide or per
 * user; each open first closes the previous key, so after a failed open no key is held and reads
 * answer their defaults.
 */
#include "support/OrvessaRegistryKey.h"

// m_keyPath may use m_sectionName because that member is declared, and so initialised, before it.
TOrvessaRegistryKey::TOrvessaRegistryKey(std::string sectionName)
    : m_sectionName(std::move(sectionName)), m_keyPath("\\Software\\Orvessa\\" + m_sectionName) {}

void TOrvessaRegistryKey::OpenMachineKey(bool readOnly) {
    CloseKey();
    m_readOnly = readOnly;
    m_registry = RegistryKey::Open(RegistryRoot::LocalMachine, m_keyPath, !readOnly, readOnly);
}

void TOrvessaRegistryKey::OpenUserKey(const std::string& subPath) {
    CloseKey();
    m_readOnly = false;
    m_registry =
        RegistryKey::Open(RegistryRoot::CurrentUser, m_keyPath + "\\" + subPath, true, false);
}

void TOrvessaRegistryKey::CloseKey() {
    m_registry.reset();
}

bool TOrvessaRegistryKey::ValueExists(const std::string& name) const {
    try {
        return m_registry && m_registry->ValueExists(name);
    } catch (...) {
        return false;
    }
}

std::int32_t TOrvessaRegistryKey::ReadInteger(const std::string& name, std::int32_t defaultValue) {
    try {
        if (!m_registry)
            return defaultValue;
        // A stored value ReadInteger cannot give as a number answers the default; a missing one is
        // written back unless read-only, and any exception counts as missing.
        if (m_registry->ValueExists(name))
            return std::int32_t(m_registry->ReadInteger(name).value_or(defaultValue));
        if (!m_readOnly)
            m_registry->WriteInteger(name, defaultValue);
    } catch (...) {
        // A setting that cannot be read is its default.
    }
    return defaultValue;
}

bool TOrvessaRegistryKey::ReadBool(const std::string& name, bool defaultValue) {
    return ReadInteger(name, defaultValue ? 1 : 0) != 0;
}

void TOrvessaRegistryKey::WriteInteger(const std::string& name, std::int32_t value) {
    if (!m_registry || !m_registry->WriteInteger(name, value))
        throw ERegistryException("Failed to set data for '" + name + "'");
}

void TOrvessaRegistryKey::WriteBool(const std::string& name, bool value) {
    WriteInteger(name, value ? 1 : 0);
}
