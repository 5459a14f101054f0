// The base interfaces of the component model. Interfaces are structs of pure
// virtual functions whose slot order is the binary contract; each carries its
// id as `iid`. An interface that extends another names it as `Base`, so an
// object answering the derived id answers the base id with the same table.
#pragma once

#include <cstdint>

#include "com/Bstr.h"
#include "com/Guid.h"
#include "com/HResult.h"

struct IUnknown {
    static constexpr GUID iid = MakeGuid("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default; // never deleted through an interface; Release does that
};

struct IClassFactory : IUnknown {
    static constexpr GUID iid = MakeGuid("{00000001-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(std::int32_t lock) = 0;
};

struct IErrorInfo : IUnknown {
    static constexpr GUID iid = MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BD119}");
    using Base = IUnknown;
    virtual HRESULT GetGUID(GUID* iid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(std::uint32_t* helpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
    static constexpr GUID iid = MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
    using Base = IUnknown;
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;
};

// A reduced type information: the few facts of a class that its clients ask
// for (id, name, description). The full Windows ITypeInfo has no use here.
struct ITypeInfo : IUnknown {
    static constexpr GUID iid = MakeGuid("{00020401-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual HRESULT GetGuid(GUID* id) = 0;
    virtual HRESULT GetName(BSTR* name) = 0;
    virtual HRESULT GetDocString(BSTR* description) = 0;
};

struct IProvideClassInfo : IUnknown {
    static constexpr GUID iid = MakeGuid("{B196B283-BAB4-101A-B69C-00AA00341D07}");
    using Base = IUnknown;
    virtual HRESULT GetClassInfo(ITypeInfo** typeInfo) = 0;
};
