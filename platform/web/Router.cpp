#include "platform/web/Router.h"

namespace platform::web {

void TRouter::Add(const std::string& method, const std::string& pattern, THandler handler) {
    m_routes.push_back({method, pattern, std::move(handler)});
}

bool TRouter::Matches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*')
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

std::optional<TWebResponse> TRouter::Dispatch(const TWebRequest& request) const {
    bool otherMethod = false;
    for (const TRoute& route : m_routes) {
        if (!Matches(route.pattern, request.path))
            continue;
        if (route.method == request.method)
            return route.handler(request);
        otherMethod = true;
    }
    if (otherMethod)
        return TWebResponse::Error(405, "method not allowed");
    return std::nullopt;
}

} // namespace platform::web
