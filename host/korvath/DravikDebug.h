// The maker's debug service: an outside component that collects diagnostic
// messages of the platform's libraries. The driver creates it by class id for
// each message and tries IDravikDebug2 first, IDravikDebug after.
//
// Implemented on this system by libkdebug.so (components/debug), which writes
// to syslog. Strings are [in] arguments: the caller keeps ownership of every
// BSTR, also of those inside TDDebugEvent. The service may be called from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "com/Unknown.h"

inline constexpr CLSID CLSID_CoDravikDebug = MakeGuid("{270A43D1-CCB8-4531-9E8F-530A4846A053}");

// One message for IDravikDebug::DebugEvent, passed by value.
struct TDDebugEvent {
    BSTR Text;
    std::int32_t Reserved; // always 0
    BSTR LibraryName;      // file name of the sending library, no directory
    std::int32_t ExtraValue;
};
static_assert(sizeof(TDDebugEvent) == 32 && alignof(TDDebugEvent) == 8,
              "TDDebugEvent keeps the service's record layout");
static_assert(offsetof(TDDebugEvent, Text) == 0 && offsetof(TDDebugEvent, Reserved) == 8 &&
              offsetof(TDDebugEvent, LibraryName) == 16 &&
              offsetof(TDDebugEvent, ExtraValue) == 24);

struct IDravikDebug : IUnknown {
    static constexpr GUID iid = MakeGuid("{B47A9C5F-FC07-4FFC-BBA8-38F0D8BC13AD}");
    using Base = IUnknown;
    virtual HRESULT DebugEvent(TDDebugEvent event) = 0; // 1
};

struct IDravikDebug2 : IUnknown {
    static constexpr GUID iid = MakeGuid("{6674D814-3C7C-4B64-A03A-044D4EF92E1E}");
    using Base = IUnknown;
    // reserved is always 0; threadId is the sending thread's id.
    virtual HRESULT DebugEvent2(BSTR libraryName, BSTR text, std::uint32_t threadId,
                                std::uint32_t reserved, std::uint32_t extraValue,
                                std::uint16_t code) = 0; // 1
};
