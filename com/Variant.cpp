/*
 * Implements the VARIANT and one-dimensional BSTR SAFEARRAY subset on heap memory. An array is a
 * new'd SAFEARRAY whose pvData is a new'd BSTR block, and the array owns every BSTR in it. A
 * variant owns its BSTR or array, so VariantClear frees them and VariantCopy makes deep copies
 * through SafeArrayCopy, which copies each element with SafeArrayPutElement. MakeStringArray and
 * VariantStrings convert between array variants and UTF-8 string vectors.
 */
#include "com/Variant.h"

#include <cstring>
#include <new>

namespace {
BSTR* Elements(SAFEARRAY* a) { return static_cast<BSTR*>(a->pvData); }

bool InRange(SAFEARRAY* a, const std::int32_t* index) {
    if (!a || !index)
        return false;
    // The offset is computed in 64 bits so that index minus lower bound cannot overflow. With
    // lower bound 1 and 3 elements, indexes 1 to 3 pass.
    const std::int64_t offset = std::int64_t(*index) - a->rgsabound[0].lLbound;
    return offset >= 0 && offset < std::int64_t(a->rgsabound[0].cElements);
}
} // namespace

void VariantInit(VARIANT* v) {
    if (!v)
        return;
    // Zeroing the whole union leaves its BSTR and array pointers null.
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v)
        return E_POINTER;
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    else if (v->vt == (VT_ARRAY | VT_BSTR))
        SafeArrayDestroy(v->parray);
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
    if (!dest || !source)
        return E_POINTER;
    // Builds into a local first, so dest is unchanged when the copy fails. dest is cleared only
    // afterwards, which also lets a variant be copied onto itself.
    VARIANT copy;
    VariantInit(&copy);
    copy.vt = source->vt;
    switch (source->vt) {
    case VT_EMPTY:
    case VT_NULL:
        break;
    case VT_I4:
        copy.lVal = source->lVal;
        break;
    case VT_BSTR:
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        // Only a non-null source whose copy came back null counts as out of memory.
        if (source->bstrVal && !copy.bstrVal)
            return E_OUTOFMEMORY;
        break;
    case VT_ARRAY | VT_BSTR:
        if (HRESULT hr = SafeArrayCopy(source->parray, &copy.parray); FAILED(hr))
            return hr;
        break;
    default:
        // Any type outside the subset, such as an array of VT_I4, is refused.
        return E_INVALIDARG;
    }
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lowerBound, std::uint32_t count) {
    if (vt != VT_BSTR)
        return nullptr;
    auto* a = new (std::nothrow) SAFEARRAY{};
    if (!a)
        return nullptr;
    a->cDims = 1;
    a->cbElements = sizeof(BSTR);
    a->rgsabound[0] = {count, lowerBound};
    // At least one slot is allocated, so an empty array still has a data block. Value-initialised
    // slots start as null BSTRs.
    a->pvData = new (std::nothrow) BSTR[count ? count : 1]();
    if (!a->pvData) {
        delete a;
        return nullptr;
    }
    return a;
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
    if (!a)
        return S_OK;
    // Each element is freed before the block that holds it.
    for (std::uint32_t i = 0; i < a->rgsabound[0].cElements; ++i)
        SysFreeString(Elements(a)[i]);
    delete[] Elements(a);
    delete a;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, std::uint32_t dim, std::int32_t* bound) {
    if (!a || !bound)
        return E_POINTER;
    if (dim != 1)
        return E_INVALIDARG;
    *bound = a->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, std::uint32_t dim, std::int32_t* bound) {
    if (!a || !bound)
        return E_POINTER;
    if (dim != 1)
        return E_INVALIDARG;
    *bound = static_cast<std::int32_t>(std::int64_t(a->rgsabound[0].lLbound) +
                                       a->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, const std::int32_t* index, BSTR value) {
    if (!InRange(a, index))
        return E_INVALIDARG;
    // The value is copied before the old slot is freed, so putting a slot's own BSTR back into it
    // still works.
    BSTR copy = SysAllocStringLen(value, SysStringLen(value));
    if (value && !copy)
        return E_OUTOFMEMORY;
    BSTR& slot = Elements(a)[*index - a->rgsabound[0].lLbound];
    SysFreeString(slot);
    slot = copy;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, const std::int32_t* index, BSTR* value) {
    if (!value)
        return E_POINTER;
    if (!InRange(a, index))
        return E_INVALIDARG;
    BSTR slot = Elements(a)[*index - a->rgsabound[0].lLbound];
    *value = SysAllocStringLen(slot, SysStringLen(slot));
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
    if (!source || !copy)
        return E_POINTER;
    *copy = SafeArrayCreateVector(VT_BSTR, source->rgsabound[0].lLbound,
                                  source->rgsabound[0].cElements);
    if (!*copy)
        return E_OUTOFMEMORY;
    for (std::uint32_t i = 0; i < source->rgsabound[0].cElements; ++i) {
        // Copies keep the source's lower bound, so each index maps to the same element in both
        // arrays.
        const std::int32_t index = source->rgsabound[0].lLbound + std::int32_t(i);
        if (HRESULT hr = SafeArrayPutElement(*copy, &index, Elements(source)[i]); FAILED(hr)) {
            SafeArrayDestroy(*copy);
            *copy = nullptr;
            return hr;
        }
    }
    return S_OK;
}

namespace com {

std::vector<std::string> VariantStrings(const VARIANT& v) {
    std::vector<std::string> items;
    if (v.vt != (VT_ARRAY | VT_BSTR) || !v.parray)
        return items;
    for (std::uint32_t i = 0; i < v.parray->rgsabound[0].cElements; ++i) {
        BSTR s = Elements(v.parray)[i];
        // A null BSTR element reads as an empty string.
        items.push_back(Utf16ToUtf8({s ? s : u"", SysStringLen(s)}));
    }
    return items;
}

HRESULT MakeStringArray(const std::vector<std::string>& items, std::int32_t lowerBound,
                        VARIANT* out) {
    if (!out)
        return E_POINTER;
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, lowerBound, std::uint32_t(items.size()));
    if (!a)
        return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < items.size(); ++i) {
        BString text(items[i]);
        const std::int32_t index = lowerBound + std::int32_t(i);
        SafeArrayPutElement(a, &index, text.get());
    }
    // Whatever out held is freed before it takes the new array.
    VariantClear(out);
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = a;
    return S_OK;
}

} // namespace com
