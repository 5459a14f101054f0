/*
 * Static tables describe the library's four interfaces and four coclasses. The accessors return
 * spans over these tables, and FindCoClass searches the coclass table linearly by class id.
 * Registration assembles the library's own record from the header constants.
 */
#include "host/TremloDrvTypeLib.h"

namespace tremlo_typelib {

namespace {
constexpr Operation kTremloIntOperations[] = {{"Reload", DISPID_TremloInt_Reload}};

// Every entry is marked dual and automation-compatible; only ITremloInt lists an operation.
const Interface kInterfaces[] = {
    {"ITremloCatInfo", ITremloCatInfo::iid, true, true, {}},
    {"ITremloDrvClass", ITremloDrvClass::iid, true, true, {}},
    {"ITremloInt", ITremloInt::iid, true, true, kTremloIntOperations},
    {"ITremloNet", ITremloNet::iid, true, true, {}},
};

const CoClass kCoClasses[] = {
    {kTremloCatInfoClass, ITremloCatInfo::iid},
    {kTremloDrvClassClass, ITremloDrvClass::iid},
    {kTremloIntClass, ITremloInt::iid},
    {kTremloNetClass, ITremloNet::iid},
};
} // namespace

std::span<const Interface> Interfaces() {
    return kInterfaces;
}
std::span<const CoClass> CoClasses() {
    return kCoClasses;
}

const CoClass* FindCoClass(REFCLSID clsid) {
    for (const CoClass& c : kCoClasses)
        if (c.info.clsid == clsid)
            return &c;
    // A class id absent from the table gives nullptr.
    return nullptr;
}

std::string ProgIdOf(const CoClassInfo& info) {
    // For example, TremloInt gives "TremloDrv.TremloInt".
    return std::string(kLibraryName) + "." + info.name;
}

com::TypeLibRegistration Registration() {
    com::TypeLibRegistration r;
    r.libid = LIBID_TremloDrv;
    r.majorVersion = kMajorVersion;
    r.minorVersion = kMinorVersion;
    r.lcid = kLocale;
    r.helpText = kHelpText;
    return r;
}

} // namespace tremlo_typelib
