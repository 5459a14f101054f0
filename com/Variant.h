// The VARIANT / SAFEARRAY subset the interfaces use: empty, null, a 32-bit
// integer, a BSTR, and a one-dimensional array of BSTR with a lower bound
// (the catalogue's version lists).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/Api.h"
#include "com/Bstr.h"
#include "com/HResult.h"

using VARTYPE = std::uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_ARRAY = 0x2000;

struct SAFEARRAYBOUND {
    std::uint32_t cElements;
    std::int32_t lLbound;
};

struct SAFEARRAY {
    std::uint16_t cDims;
    std::uint16_t fFeatures;
    std::uint32_t cbElements;
    std::uint32_t cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

struct VARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1, wReserved2, wReserved3;
    union {
        std::int32_t lVal;
        BSTR bstrVal;
        SAFEARRAY* parray;
        std::uint64_t padding[2];
    };
};
static_assert(sizeof(VARIANT) == 24, "VARIANT keeps the 64-bit Windows size");

KCOM_API void VariantInit(VARIANT* v);
KCOM_API HRESULT VariantClear(VARIANT* v);
KCOM_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

// Only VT_BSTR element arrays are supported.
KCOM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lowerBound, std::uint32_t count);
KCOM_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
KCOM_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, std::uint32_t dim, std::int32_t* bound);
KCOM_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, std::uint32_t dim, std::int32_t* bound);
// Put copies the BSTR; Get hands out a new copy.
KCOM_API HRESULT SafeArrayPutElement(SAFEARRAY* array, const std::int32_t* index, BSTR value);
KCOM_API HRESULT SafeArrayGetElement(SAFEARRAY* array, const std::int32_t* index, BSTR* value);
KCOM_API HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);

namespace com {
// Convenience for callers and tests: the texts of a BSTR array variant.
KCOM_API std::vector<std::string> VariantStrings(const VARIANT& v);
// A BSTR array variant with the given lower bound.
KCOM_API HRESULT MakeStringArray(const std::vector<std::string>& items, std::int32_t lowerBound,
                                 VARIANT* out);
} // namespace com
