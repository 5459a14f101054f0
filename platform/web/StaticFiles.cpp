/*
 * Serves files from one web root by URL path, reading each file whole into memory with a content
 * type chosen by its extension. The constructor stores the root in canonical form, and Find
 * compares each resolved file against it. Paths with dot parts, symbolic links that lead out of
 * the root, unknown extensions, non-regular files and files over 16 MiB all give none rather than
 * an error.
 */
#include "platform/web/StaticFiles.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace platform::web {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kLargestFile = 16 * 1024 * 1024;

const std::map<std::string, std::string>& ContentTypes() {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
    };
    return types;
}

} // namespace

TStaticFiles::TStaticFiles(const fs::path& root) {
    std::error_code error;
    m_root = fs::canonical(root, error);
    if (error || !fs::is_directory(m_root, error))
        throw std::runtime_error("The web root '" + root.string() + "' is not a directory");
}

std::optional<TStaticFile> TStaticFiles::Find(const std::string& urlPath) const {
    if (urlPath.empty() || urlPath.front() != '/' || urlPath.find('\0') != std::string::npos ||
        urlPath.find('\\') != std::string::npos)
        return std::nullopt;
    // "/" serves index.html. relative_path drops the leading '/', so joining the path to the root
    // cannot replace the root.
    const fs::path relative = fs::path(urlPath == "/" ? "/index.html" : urlPath).relative_path();
    for (const fs::path& part : relative)
        if (part == ".." || part == ".")
            return std::nullopt;
    std::error_code error;
    const fs::path file = fs::canonical(m_root / relative, error);
    if (error)
        return std::nullopt;
    // Resolved, the file must still be under the root: a symbolic link out
    // of it is not followed.
    const auto [rootEnd, fileAt] = std::mismatch(m_root.begin(), m_root.end(), file.begin(),
                                                 file.end());
    // With root /srv/www and file /srv/www/app.js, every part of the root matches and fileAt is
    // left at app.js. The root itself leaves fileAt at the end and is refused.
    if (rootEnd != m_root.end() || fileAt == file.end())
        return std::nullopt;
    if (!fs::is_regular_file(file, error) || fs::file_size(file, error) > kLargestFile || error)
        return std::nullopt;
    const auto type = ContentTypes().find(file.extension().string());
    if (type == ContentTypes().end())
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // A failed read gives none rather than partial content.
    if (!in)
        return std::nullopt;
    return TStaticFile{type->second, content.str()};
}

} // namespace platform::web
