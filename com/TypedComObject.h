// Objects of a library's creatable classes: besides their own interfaces they
// answer ISupportErrorInfo (every interface leaves error information on
// failure, through ComGuard) and IProvideClassInfo (the class's id, name and
// description from the library's type information).
//
//     class TThing : public TTypedComObject<IThing> {
//     public:
//         TThing() : TTypedComObject(kThingClass) {}
//     };
//
// A framework base that later classes extend with more interfaces takes them
// as template arguments and passes them on:
//
//     template <class... More> class TBase : public TTypedComObject<IBase, More...> {...};
#pragma once

#include "com/Api.h"
#include "com/ComObject.h"

// What the type information says about one creatable class.
struct CoClassInfo {
    CLSID clsid;
    const char* name;
    const char* description;
};

namespace com {
// A new ITypeInfo answering the class's facts.
KCOM_API ComPtr<ITypeInfo> MakeClassTypeInfo(const CoClassInfo& info);
} // namespace com

template <class... Interfaces>
class TTypedComObject : public ComObject<Interfaces..., ISupportErrorInfo, IProvideClassInfo> {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
    HRESULT GetClassInfo(ITypeInfo** typeInfo) override {
        if (!typeInfo)
            return E_POINTER;
        return com::MakeClassTypeInfo(m_classInfo).CopyTo(typeInfo);
    }
    const CoClassInfo& ClassInfo() const { return m_classInfo; }

protected:
    explicit TTypedComObject(const CoClassInfo& info) : m_classInfo(info) {}

private:
    const CoClassInfo& m_classInfo;
};
