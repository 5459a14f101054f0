/*
 * Helpers for the web request and response types: header and cookie lookup on a parsed request,
 * JSON response builders, and the percent-decoding and query parsing that turn a query string into
 * a map from name to value.
 */
#include "platform/web/WebTypes.h"

#include <nlohmann/json.hpp>

namespace platform::web {

// An exact lookup, so the name must be given in lowercase. A missing header gives an empty string.
std::string TWebRequest::Header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

// Splits the Cookie header at ";" and strips the leading spaces of each pair. The first pair with
// exactly this name wins, and its value is returned undecoded: for "a=1; korvath_session=xyz" and
// that name it gives "xyz". No match or no header gives nullopt.
std::optional<std::string> TWebRequest::Cookie(const std::string& name) const {
    const std::string text = Header("cookie");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        const std::size_t first = part.find_first_not_of(' ');
        part = first == std::string::npos ? std::string() : part.substr(first);
        const std::size_t equals = part.find('=');
        if (equals != std::string::npos && part.substr(0, equals) == name)
            return part.substr(equals + 1);
        start = end + 1;
    }
    return std::nullopt;
}

TWebResponse TWebResponse::Json(int status, const std::string& body) {
    TWebResponse response;
    response.status = status;
    response.body = body;
    return response;
}

// The body is {"error": message}, with bad UTF-8 replaced so the dump cannot throw.
TWebResponse TWebResponse::Error(int status, const std::string& message) {
    return Json(status, nlohmann::json{{"error", message}}.dump(
                            -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

// A "%" needs two hex digits after it, or the whole text is refused: "a%41" gives "aA", while
// "a%4" and "%zz" give nullopt. With plusIsSpace, "a+b" gives "a b", while "%2B" still gives "+".
std::optional<std::string> PercentDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Pairs are split at "&". Empty pairs are skipped, a pair without "=" gets an empty value, a pair
// that fails to decode is dropped, and a repeated name keeps its last value: "a=1&&b&a=2" gives
// a=2 and b empty.
std::map<std::string, std::string> ParseQuery(const std::string& text) {
    std::map<std::string, std::string> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        const std::size_t equals = part.find('=');
        if (!part.empty()) {
            const auto name = PercentDecode(part.substr(0, equals), true);
            const auto value = PercentDecode(
                equals == std::string::npos ? std::string() : part.substr(equals + 1), true);
            if (name && value)
                result[*name] = *value;
        }
        start = end + 1;
    }
    return result;
}

} // namespace platform::web
