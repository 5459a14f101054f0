// The type information of the TremloDrv library: its name, id and version,
// its interfaces with their dispatch ids, and its four creatable classes.
// Registration writes it, the factories take their classes' names from it.
#pragma once

#include <cstdint>
#include <span>

#include "com/ClassRegistry.h"
#include "host/TremloDrvIntf.h"

namespace tremlo_typelib {

inline constexpr const char* kLibraryName = "TremloDrv";
inline constexpr const char* kHelpText = "TremloDrv Library";
inline constexpr std::uint16_t kMajorVersion = 1;
inline constexpr std::uint16_t kMinorVersion = 0;
inline constexpr std::uint32_t kLocale = 0x409;
inline constexpr const char* kClassVersion = "1.0";

struct Operation {
    const char* name;
    std::int32_t dispatchId;
};

struct Interface {
    const char* name;
    IID iid;
    bool dual;
    bool oleAutomation;
    std::span<const Operation> operations;
};

struct CoClass {
    const CoClassInfo& info;
    IID defaultInterface;
};

std::span<const Interface> Interfaces();
std::span<const CoClass> CoClasses();
const CoClass* FindCoClass(REFCLSID clsid);

// "TremloDrv.<class name>"
std::string ProgIdOf(const CoClassInfo& info);
// The registration record of the library itself.
com::TypeLibRegistration Registration();

} // namespace tremlo_typelib
