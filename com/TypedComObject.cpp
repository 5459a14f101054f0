/*
 * Builds the ITypeInfo that GetClassInfo hands out: a small object answering id, name and
 * description from a CoClassInfo, with a null text returned as an empty BSTR.
 */
#include "com/TypedComObject.h"

namespace {

class TClassTypeInfo final : public ComObject<ITypeInfo> {
public:
    explicit TClassTypeInfo(const CoClassInfo& info) : m_info(info) {}
    HRESULT GetGuid(GUID* id) override {
        if (!id)
            return E_POINTER;
        *id = m_info.clsid;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override { return Text(m_info.name, name); }
    HRESULT GetDocString(BSTR* description) override {
        return Text(m_info.description, description);
    }

private:
    static HRESULT Text(const char* text, BSTR* out) {
        if (!out)
            return E_POINTER;
        *out = AllocBstr(std::string_view(text ? text : ""));
        return S_OK;
    }
    // Held by reference, so the CoClassInfo must outlive every type information made from it.
    const CoClassInfo& m_info;
};

} // namespace

namespace com {
ComPtr<ITypeInfo> MakeClassTypeInfo(const CoClassInfo& info) {
    return MakeComObject<TClassTypeInfo, ITypeInfo>(info);
}
} // namespace com
