// A column of many rows as one bound parameter: PostgreSQL's array text
// ({1,2,NULL,"a \"b\""}), which a statement unnests into rows. One
// statement then takes any number of rows with a fixed text, so the server
// parses and plans it once instead of a statement of thousands of
// parameters per batch. The values are data parsed by the server's array
// input, never SQL text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class TSqlArrayText {
public:
    void Add(std::int64_t value);
    void Add(double value);
    void Add(std::string_view text);
    void AddNull();
    template <class T> void Add(const std::optional<T>& value) {
        if (value)
            Add(*value);
        else
            AddNull();
    }
    void Add(std::int32_t value) { Add(std::int64_t(value)); }
    void Add(const std::string& text) { Add(std::string_view(text)); }

    // The array's text, {} when nothing was added.
    std::string Text() const { return m_text + '}'; }

private:
    void Separate() { m_text += m_text.size() > 1 ? "," : ""; }

    std::string m_text = "{";
};

} // namespace platform
