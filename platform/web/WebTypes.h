// What the web server hands its application and takes back: one request,
// already read and bounded, and one answer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::web {

struct TWebRequest {
    std::string method;                       // "GET", "POST", ...
    std::string path;                         // the target's path, percent-decoded
    std::string rawPath;                      // as sent, before decoding
    std::map<std::string, std::string> query; // decoded; the last of repeated names
    std::map<std::string, std::string> headers; // names lower-case
    std::string body;
    std::string address; // the peer's IP address
    bool secure = false; // came over TLS

    // The header's value, empty when absent.
    std::string Header(const std::string& lowerName) const;
    // A cookie's value from the Cookie header.
    std::optional<std::string> Cookie(const std::string& name) const;
};

struct TWebResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // besides the fixed ones
    // Set: the answer is an event stream that resumes after this journal id;
    // the server keeps the connection and the application feeds it.
    std::optional<std::int64_t> streamAfter;
    std::string streamKey; // the session the stream belongs to

    static TWebResponse Json(int status, const std::string& body);
    static TWebResponse Error(int status, const std::string& message);
};

// Percent-decoding of a URL component; '+' is a space only in queries.
// Answers nothing for a malformed escape.
std::optional<std::string> PercentDecode(const std::string& text, bool plusIsSpace);
// "a=1&b=2" into a map; malformed parts are left out.
std::map<std::string, std::string> ParseQuery(const std::string& text);

} // namespace platform::web
