#include "platform/store/SqlArrayText.h"

#include <charconv>

namespace platform {

void TSqlArrayText::Add(std::int64_t value) {
    Separate();
    m_text += std::to_string(value);
}

void TSqlArrayText::Add(double value) {
    Separate();
    // The shortest text that reads back as the same double, as a bound
    // value is sent.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    m_text.append(text, result.ptr);
}

void TSqlArrayText::Add(std::string_view text) {
    Separate();
    // Quoted, so that nothing in it (a comma, a brace, the word NULL,
    // spaces) is read as the array's own syntax.
    m_text += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            m_text += '\\';
        m_text += c;
    }
    m_text += '"';
}

void TSqlArrayText::AddNull() {
    Separate();
    m_text += "NULL";
}

} // namespace platform
