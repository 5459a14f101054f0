// The interfaces and classes of the TremloDrv type library: what the library
// registers and what its factories create. The objects implement these
// next to the platform interfaces of host/korvath/; the platform and the
// driver class call them from any thread (threading model "Both").
#pragma once

#include <cstdint>

#include "com/TypedComObject.h"
#include "com/Unknown.h"

inline constexpr GUID LIBID_TremloDrv = MakeGuid("{8AB0C878-2C34-4DDC-AA73-BC698DAF0038}");

// The catalogue object's own interface: no operations.
struct ITremloCatInfo : IUnknown {
    static constexpr GUID iid = MakeGuid("{E60394D6-3ADD-4949-A341-5C71866A3CA5}");
    using Base = IUnknown;
};

// The driver class's own interface: no operations.
struct ITremloDrvClass : IUnknown {
    static constexpr GUID iid = MakeGuid("{EA6B8BA3-FB7B-4048-B087-A4DE946BCBB8}");
    using Base = IUnknown;
};

// The driver instance's own interface, called by the driver class.
struct ITremloInt : IUnknown {
    static constexpr GUID iid = MakeGuid("{7F20A323-5417-4C8C-9CF2-58657EE229EF}");
    using Base = IUnknown;
    // Stop, unload, load and restore, so a changed configuration takes effect.
    virtual HRESULT Reload() = 0; // 1
};
inline constexpr std::int32_t DISPID_TremloInt_Reload = 101;

// The network driver's own interface: no operations.
struct ITremloNet : IUnknown {
    static constexpr GUID iid = MakeGuid("{AB510C75-A786-42DC-AE49-ACD04E4D7491}");
    using Base = IUnknown;
};

inline constexpr CLSID CLSID_TremloCatInfo = MakeGuid("{48436727-6C2F-4FDB-89B3-E26C426B5D30}");
inline constexpr CLSID CLSID_TremloDrvClass = MakeGuid("{73A0A11F-1E8E-4926-AB85-DDB25F1FD7A6}");
inline constexpr CLSID CLSID_TremloInt = MakeGuid("{77CA7BF7-474E-4570-89D0-8C1936270754}");
inline constexpr CLSID CLSID_TremloNet = MakeGuid("{BBB5A03C-B12A-473D-A9F5-F3734A447FFF}");

// The coclasses as the type information describes them (their descriptions
// are empty); every object made by the library's factories answers these
// through IProvideClassInfo.
inline constexpr CoClassInfo kTremloCatInfoClass{CLSID_TremloCatInfo, "TremloCatInfo", ""};
inline constexpr CoClassInfo kTremloDrvClassClass{CLSID_TremloDrvClass, "TremloDrvClass", ""};
inline constexpr CoClassInfo kTremloIntClass{CLSID_TremloInt, "TremloInt", ""};
inline constexpr CoClassInfo kTremloNetClass{CLSID_TremloNet, "TremloNet", ""};
