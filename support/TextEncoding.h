// Windows-1251 for the bytes of the log files, which operators read with the
// tools of the original host. The run time keeps UTF-8 everywhere else;
// UTF-16 conversions for interfaces are in com/Bstr.h.
#pragma once

#include <string>
#include <string_view>

namespace support {

// UTF-8 -> Windows-1251. A character the code page cannot hold, and a byte
// that is not valid UTF-8, becomes '?'.
std::string Utf8ToCp1251(std::string_view utf8);
// UTF-16 -> Windows-1251, with the same rule.
std::string Utf16ToCp1251(std::u16string_view text);
// Windows-1251 -> UTF-8. The one unassigned byte (0x98) becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view cp1251);
// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// Text files written either way: UTF-8 when the bytes are valid UTF-8 (a
// byte order mark skipped), else Windows-1251. Answers UTF-8.
std::string Utf8OrCp1251ToUtf8(std::string_view bytes);

} // namespace support
