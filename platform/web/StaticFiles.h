// The page's files, served only from under the web root: the path is
// resolved (symbolic links too) and must still lie under the root; ".." and
// anything outside is simply not found. Only the kinds of file the page is
// made of are served, each with its fixed content type.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::web {

struct TStaticFile {
    std::string contentType;
    std::string content;
};

class TStaticFiles {
public:
    // Raises std::runtime_error when the root is not a directory.
    explicit TStaticFiles(const std::filesystem::path& root);

    // The file for a decoded URL path ("/" is index.html); none when it is
    // not there, lies outside the root or is of a kind not served.
    std::optional<TStaticFile> Find(const std::string& urlPath) const;
    const std::filesystem::path& Root() const { return m_root; }

private:
    std::filesystem::path m_root; // canonical
};

} // namespace platform::web
