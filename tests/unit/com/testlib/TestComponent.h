// Interfaces and ids of the test component library (libkcom_testlib.so),
// shared by the library and the tests that load it.
#pragma once

#include <cstdint>

#include "com/Unknown.h"

inline constexpr CLSID CLSID_TestWidget = MakeGuid("{5D0C6A10-8E1B-4B8C-9C41-2A7E0B3F9D01}");
inline constexpr CLSID CLSID_TestPlainWidget = MakeGuid("{5D0C6A10-8E1B-4B8C-9C41-2A7E0B3F9D02}");
inline constexpr GUID LIBID_TestComponents = MakeGuid("{5D0C6A10-8E1B-4B8C-9C41-2A7E0B3F9D0F}");
inline constexpr CATID CATID_TestComponents = MakeGuid("{5D0C6A10-8E1B-4B8C-9C41-2A7E0B3F9DCA}");
inline constexpr const char* kTestCategoryDescription = "Korvath test components";

struct ITestWidget : IUnknown {
    static constexpr GUID iid = MakeGuid("{5D0C6A10-8E1B-4B8C-9C41-2A7E0B3F9D11}");
    using Base = IUnknown;
    // Fails with E_INVALIDARG and the message as error information.
    virtual HRESULT Fail(BSTR message) = 0;
    // The serial number of this object among all the library has made.
    virtual HRESULT GetSerial(std::int32_t* serial) = 0;
    // The address of a variable of the library: equal for objects of one
    // loaded copy of the library.
    virtual HRESULT GetModuleAnchor(std::uint64_t* anchor) = 0;
};
