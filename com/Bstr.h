// BSTR: the length-prefixed UTF-16 string that crosses every interface.
// The four bytes before the characters hold the length in bytes, and a
// terminating zero follows the characters, exactly as on Windows, so a BSTR
// can be handed to code that expects either form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "com/Api.h"

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

KCOM_API BSTR SysAllocString(const OLECHAR* text);
KCOM_API BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);
KCOM_API void SysFreeString(BSTR text);
KCOM_API std::uint32_t SysStringLen(BSTR text);

// UTF-8 <-> UTF-16 for the run time, which keeps std::string inside. Invalid
// sequences become U+FFFD rather than failing: texts come from configuration
// and devices, and a bad byte must not take down a caller.
KCOM_API std::u16string Utf8ToUtf16(std::string_view text);
KCOM_API std::string Utf16ToUtf8(std::u16string_view text);

// Owner of one BSTR; the only way application code holds a string result.
class KCOM_API BString {
public:
    BString() = default;
    explicit BString(std::u16string_view text);
    explicit BString(std::string_view utf8) : BString(Utf8ToUtf16(utf8)) {}
    explicit BString(const char* utf8) : BString(std::string_view(utf8)) {}
    BString(const BString& other) : BString(other.view()) {}
    BString(BString&& other) noexcept : m_text(other.Detach()) {}
    BString& operator=(BString other) noexcept {
        std::swap(m_text, other.m_text);
        return *this;
    }
    ~BString() { SysFreeString(m_text); }

    // Takes ownership of a BSTR returned by a callee.
    static BString Attach(BSTR text) {
        BString s;
        s.m_text = text;
        return s;
    }
    BSTR Detach() noexcept {
        BSTR t = m_text;
        m_text = nullptr;
        return t;
    }
    // For out-arguments: frees what is held and hands out the slot.
    BSTR* Out() {
        SysFreeString(m_text);
        m_text = nullptr;
        return &m_text;
    }
    BSTR get() const { return m_text; }
    std::uint32_t size() const { return SysStringLen(m_text); }
    bool empty() const { return size() == 0; }
    std::u16string_view view() const { return {m_text ? m_text : u"", size()}; }
    std::string utf8() const { return Utf16ToUtf8(view()); }

private:
    BSTR m_text = nullptr;
};

// Allocates a BSTR copy of a UTF-8 text, for out-arguments.
KCOM_API BSTR AllocBstr(std::string_view utf8);
KCOM_API BSTR AllocBstr(std::u16string_view text);
