/*
 * Holds the two catalogue helpers that need more than a field: picking the versions newer than a
 * given one, and loading a version's update script. The script file is the version text plus
 * ".sql" in the updates folder below the host directory. A version that could name another
 * directory is refused before any path is built.
 */
#include "host/inDriverInfo.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "com/ErrorInfo.h"
#include "support/DriverLog.h"
#include "support/HostPaths.h"
#include "support/TextEncoding.h"

namespace driver_info {

namespace {

// Refuses empty names, ".", any name containing "..", slashes of either kind and control
// characters. Example: "1.0.2" passes and "1..2" fails.
bool IsPlainFileName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..")
        return false;
    if (name.find(u"..") != std::u16string_view::npos)
        return false;
    return std::none_of(name.begin(), name.end(), [](char16_t c) {
        return c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F;
    });
}

} // namespace

std::vector<std::string> VersionsAfter(const std::vector<std::string>& versions,
                                       const std::string& fromVersion) {
    // The original compares ANSI texts: both sides go through Windows-1251.
    const std::string from = support::Utf8ToCp1251(fromVersion);
    // Example: with versions {"0","1","2"}, from "1" gives {"2"}, from "2" gives {} and from "5"
    // gives all three.
    for (std::size_t p = 0; p < versions.size(); ++p)
        if (support::Utf8ToCp1251(versions[p]) == from)
            return {versions.begin() + std::ptrdiff_t(p) + 1, versions.end()};
    return versions;
}

HRESULT ScriptForVersion(const std::string& updatesDir, const std::u16string& version,
                         VARIANT* script) {
    if (!script)
        return E_POINTER;
    // An out-argument: whatever it holds is not ours to free.
    VariantInit(script);
    // VT_NULL means no script; it is set before the checks so every early return leaves it.
    script->vt = VT_NULL;
    if (!IsPlainFileName(version))
        return S_OK;
    std::string relative = updatesDir;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::string path =
        support::HostDirectory() + "/" + relative + "/" + Utf16ToUtf8(version) + ".sql";

    struct stat info {};
    // A missing file, or one that is not a regular file, means no script rather than an error.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return S_OK;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw EOleException(E_FAIL, "Cannot open " + path);
    try {
        // Only badbit throws; reading to the end sets eofbit and failbit, which is expected here.
        file.exceptions(std::ios::badbit);
        const std::string bytes((std::istreambuf_iterator<char>(file)), {});
        BSTR text = AllocBstr(support::Utf8OrCp1251ToUtf8(bytes));
        // A null BSTR becomes bad_alloc, so the catch below resets script to VT_NULL.
        if (!text)
            throw std::bad_alloc();
        script->vt = VT_BSTR;
        script->bstrVal = text;
    } catch (...) {
        // Read and conversion failures are logged and still answer S_OK with VT_NULL. Only a file
        // that cannot be opened, thrown outside this try, fails the call.
        WriteDriverLog("TDriverInfo.GetScriptForVersion: Exception");
        VariantClear(script);
        script->vt = VT_NULL;
    }
    return S_OK;
}

} // namespace driver_info
