/*
 * Writes and removes the machine-hive keys that make classes and type libraries findable, and
 * reads the library path and program id back. Removal deletes whole subtrees and treats a key that
 * is already gone as done. ModuleFilePath finds the file of a loaded module through the dynamic
 * loader, which supplies the library path that registration records.
 */
#include "com/ClassRegistry.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "com/Registry.h"

namespace com {

namespace {

constexpr RegistryRoot kHive = RegistryRoot::LocalMachine;

RegistryKey CreateKey(const std::string& path) {
    auto key = RegistryKey::Open(kHive, path, true);
    // An empty optional from Open becomes an exception, so each writer below either gets a key it
    // can write or stops the whole registration.
    if (!key)
        throw std::runtime_error("Cannot create registry key " + path);
    return *key;
}

// An empty name writes the key's default value, the one InprocServerPath later reads back with
// ReadString("").
void WriteDefault(const std::string& path, std::string_view value, std::string_view name = {}) {
    if (!CreateKey(path).WriteString(name, value))
        throw std::runtime_error("Cannot write registry key " + path);
}

void DeleteTree(const std::string& path) {
    // DeleteTree reports false both for a missing key and for a hive that
    // cannot be written; only the latter is a failure.
    if (!RegistryKey::DeleteTree(kHive, path) && RegistryKey::KeyExists(kHive, path))
        throw std::runtime_error("Cannot delete registry key " + path);
}

// Versions are spelled in lower-case hex: major 10, minor 2 gives "a.2". Two 16-bit values take at
// most nine characters, so the buffer always fits.
std::string VersionText(std::uint16_t major, std::uint16_t minor) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x.%x", unsigned(major), unsigned(minor));
    return buffer;
}

} // namespace

std::string ClassKeyPath(REFCLSID clsid) {
    return "CLSID\\" + GuidToString(clsid);
}

// Keys are written one after another with no rollback, so a failure part-way leaves the earlier
// keys in the hive.
void RegisterClassKeys(const ClassRegistration& r) {
    if (r.libraryPath.empty())
        throw std::runtime_error("No library path to register class " + GuidToString(r.clsid));
    const std::string classKey = ClassKeyPath(r.clsid);
    WriteDefault(classKey, r.description);
    WriteDefault(classKey + "\\InprocServer32", r.libraryPath);
    if (!r.threadingModel.empty())
        WriteDefault(classKey + "\\InprocServer32", r.threadingModel, "ThreadingModel");
    if (!r.progId.empty()) {
        WriteDefault(r.progId, r.description);
        WriteDefault(r.progId + "\\CLSID", GuidToString(r.clsid));
        WriteDefault(classKey + "\\ProgID", r.progId);
    }
    if (!r.version.empty())
        WriteDefault(classKey + "\\Version", r.version);
    if (!(r.typeLib == GUID_NULL))
        WriteDefault(classKey + "\\TypeLib", GuidToString(r.typeLib));
}

void UnregisterClassKeys(REFCLSID clsid, std::string_view progId) {
    // The program id's tree goes only when it still names this class, so a program id that another
    // class has since claimed is left alone.
    if (!progId.empty() && ClassIdOfProgId(progId) == clsid)
        DeleteTree(std::string(progId));
    DeleteTree(ClassKeyPath(clsid));
}

void RegisterTypeLibKeys(const TypeLibRegistration& r) {
    const std::string versionKey =
        "TypeLib\\" + GuidToString(r.libid) + "\\" + VersionText(r.majorVersion, r.minorVersion);
    char lcid[16];
    // The locale id is upper-case hex without leading zeros: 0 gives "0", 0x409 gives "409".
    std::snprintf(lcid, sizeof lcid, "%X", unsigned(r.lcid));
    WriteDefault(versionKey, r.helpText);
    WriteDefault(versionKey + "\\" + lcid + "\\linux", r.libraryPath);
    WriteDefault(versionKey + "\\FLAGS", "0");
    // HELPDIR is the library's directory: "/opt/lib/libx.so" gives "/opt/lib".
    WriteDefault(versionKey + "\\HELPDIR",
                 std::filesystem::path(r.libraryPath).parent_path().string());
}

void UnregisterTypeLibKeys(const GUID& libid, std::uint16_t majorVersion,
                           std::uint16_t minorVersion) {
    const std::string libKey = "TypeLib\\" + GuidToString(libid);
    DeleteTree(libKey + "\\" + VersionText(majorVersion, minorVersion));
    // The library key is deleted only once it has no subkeys left, so other registered versions of
    // the same library survive.
    if (auto key = RegistryKey::Open(kHive, libKey, false, true); key && key->SubKeyNames().empty())
        DeleteTree(libKey);
}

std::optional<std::string> InprocServerPath(REFCLSID clsid) {
    auto key = RegistryKey::Open(kHive, ClassKeyPath(clsid) + "\\InprocServer32", false, true);
    if (!key)
        return std::nullopt;
    auto path = key->ReadString("");
    // An empty default value counts as no registration, just like a missing key.
    if (!path || path->empty())
        return std::nullopt;
    return path;
}

std::optional<CLSID> ClassIdOfProgId(std::string_view progId) {
    if (progId.empty())
        return std::nullopt;
    auto key = RegistryKey::Open(kHive, std::string(progId) + "\\CLSID", false, true);
    if (!key)
        return std::nullopt;
    auto text = key->ReadString("");
    return text ? ParseGuid(*text) : std::nullopt;
}

std::string ModuleFilePath(const void* address) {
    Dl_info info{};
    // dladdr returns zero when the address lies in no loaded object, and the result is then an
    // empty path.
    if (!dladdr(address, &info))
        return {};
    std::error_code error;
    if (!info.dli_fname || !*info.dli_fname) {
        // The program itself has no name of its own in the loader's list.
        auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::string() : exe.string();
    }
    const std::filesystem::path path(info.dli_fname);
    if (path.is_absolute())
        return path.lexically_normal().string();
    // Libraries found through a search path carry their full path already; a
    // relative name is the one given to the loader, relative to the start-up
    // directory, which the canonical form resolves as well as it can.
    auto absolute = std::filesystem::weakly_canonical(path, error);
    return error ? path.string() : absolute.string();
}

} // namespace com
