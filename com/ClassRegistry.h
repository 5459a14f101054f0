// The class registry: the keys that make a class of a component library
// creatable by class id, written by the library's DllRegisterServer. The keys
// are those of Windows, in the machine hive:
//
//   CLSID\{clsid}                     default = description
//   CLSID\{clsid}\InprocServer32      default = library path, ThreadingModel
//   CLSID\{clsid}\ProgID              default = program id
//   CLSID\{clsid}\Version             default = version
//   CLSID\{clsid}\TypeLib             default = {libid}
//   <ProgID>\CLSID                    default = {clsid}
//   TypeLib\{libid}\<major.minor>     default = help text, with \<lcid>\linux,
//                                     \FLAGS and \HELPDIR below it
//
// Writers raise std::runtime_error naming the key when the hive cannot be
// written. Threads: any; each key is written whole under the hive's lock, a
// registration as a whole is not atomic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "com/Api.h"
#include "com/Guid.h"

namespace com {

struct ClassRegistration {
    CLSID clsid = GUID_NULL;
    std::string description;
    std::string libraryPath;
    std::string threadingModel = "Both";
    std::string progId;       // empty: no program id keys
    std::string version;      // empty: no Version key
    GUID typeLib = GUID_NULL; // GUID_NULL: no TypeLib key
};

struct TypeLibRegistration {
    GUID libid = GUID_NULL;
    std::uint16_t majorVersion = 1;
    std::uint16_t minorVersion = 0;
    std::uint32_t lcid = 0;
    std::string helpText;
    std::string libraryPath;
};

// "CLSID\{clsid}" with the upper-case id, as every class key is spelled.
KCOM_API std::string ClassKeyPath(REFCLSID clsid);

KCOM_API void RegisterClassKeys(const ClassRegistration& registration);
// Removes CLSID\{clsid} with everything below it (its category memberships
// included: they mean nothing without the class), and <progId> when it names
// this class. Removing what is not there succeeds.
KCOM_API void UnregisterClassKeys(REFCLSID clsid, std::string_view progId = {});

KCOM_API void RegisterTypeLibKeys(const TypeLibRegistration& registration);
// Removes the version's key, and the library's key once no version is left.
KCOM_API void UnregisterTypeLibKeys(const GUID& libid, std::uint16_t majorVersion,
                                    std::uint16_t minorVersion);

// The registered library path of an in-process class; nullopt when there is
// none.
KCOM_API std::optional<std::string> InprocServerPath(REFCLSID clsid);
// The class id a program id names; nullopt when unknown.
KCOM_API std::optional<CLSID> ClassIdOfProgId(std::string_view progId);

// Absolute path of the loaded module (program or library) that contains the
// address; empty when it cannot be told.
KCOM_API std::string ModuleFilePath(const void* address);

// Path of the module that compiles this header in: every module has its own
// copy of the anchor, since inline code is private to its module.
inline std::string ThisModuleFilePath() {
    static const char anchor = 0;
    return ModuleFilePath(&anchor);
}

} // namespace com
