// Which handler answers a request: by method and path, a path ending in
// '*' matching every path that begins with the rest.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/web/WebTypes.h"

namespace platform::web {

class TRouter {
public:
    using THandler = std::function<TWebResponse(const TWebRequest&)>;

    void Add(const std::string& method, const std::string& pattern, THandler handler);
    // The first matching route's answer; 405 when the path is known under
    // other methods only; none when no route knows the path.
    std::optional<TWebResponse> Dispatch(const TWebRequest& request) const;

private:
    struct TRoute {
        std::string method;
        std::string pattern;
        THandler handler;
    };
    static bool Matches(const std::string& pattern, const std::string& path);

    std::vector<TRoute> m_routes;
};

} // namespace platform::web
