// INI settings files as the original host's profile functions treat them:
// sections and keys compare case-insensitively (ASCII), a write changes only
// its own line (or adds one) and keeps everything else of the file as it was:
// comments, order, other sections, blank lines, line ends. Bytes are taken as
// they are; nothing here depends on the file's encoding.
//
// Any content, however malformed, is read without failing: a line that is
// neither "[section]" nor "key=value" is simply not a key. Every call reads
// the file afresh and a write replaces the file at once, so several objects,
// or processes, on one file see each other's changes. Thread-safe; writes of
// one process are serialised (two processes writing one file at the same
// instant may lose one change, as with the original profile functions).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

// The text functions behind the file functions (pure, for the file content).
// The value of key in section, with blanks around it removed and one pair of
// surrounding double quotes taken off; nullopt when there is no such key.
std::optional<std::string> IniLookup(std::string_view content, std::string_view section,
                                     std::string_view key);
// The content with key set to value in section: an existing key line is
// replaced in place, a new key goes after the section's last entry, a new
// section goes at the end. Line breaks inside value are dropped.
std::string IniSetValue(std::string_view content, std::string_view section, std::string_view key,
                        std::string_view value);

// GetPrivateProfileString: the value, or the default when the key is missing
// or the file cannot be read.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& path);
// GetPrivateProfileInt: the number at the start of the value (blanks, an
// optional sign, decimal digits; "0x" for hexadecimal), 0 when the value has
// no number, the default when the key is missing or its value empty.
// Saturates at the int range.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::string& path);
// WritePrivateProfileString: creates the file when missing; false when it
// cannot be read or written. The file is replaced whole (written beside it
// and renamed), so a failure never leaves half a file.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path);

// One settings file, as the driver instance uses it.
class IniFile {
public:
    explicit IniFile(std::string path) : m_path(std::move(path)) {}

    const std::string& path() const { return m_path; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const {
        return GetPrivateProfileString(section, key, defaultValue, m_path);
    }
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
        return GetPrivateProfileInt(section, key, defaultValue, m_path);
    }
    bool WriteString(std::string_view section, std::string_view key, std::string_view value) {
        return WritePrivateProfileString(section, key, value, m_path);
    }
    bool WriteInteger(std::string_view section, std::string_view key, int value) {
        return WritePrivateProfileString(section, key, std::to_string(value), m_path);
    }

private:
    std::string m_path;
};

} // namespace support
