// The platform's configuration objects: the object directory, the objects
// themselves (IKSubDevice) with their shown states, property bags, lists and
// the list sorter.
//
// Implemented by the platform (korvath-host here). The driver calls them on
// the platform's calling thread (loading the run time, driver class), on a
// line's analysis thread (states) and on the user-interface thread while the
// configurator runs.
//
// Unnamed slots keep the platform's order. Their arguments are unknown and
// the platform never has them called through this driver, so they take no
// arguments and answer E_NOTIMPL unless an implementation overrides them:
// a stray call returns a failure instead of reading arguments that are not
// there.
//
// Flags passed as -1 / 0 are 16-bit booleans (-1 true, 0 false). Times are
// date-times as doubles: days since 30.12.1899, local time.
//
// IKSubDevice::GetProperties (the object's own properties) and
// IKSubDeviceExtendedState::GetProperties (its state properties, such as
// "Armed") have the same signature but answer different bags. A class that
// implements both interfaces overrides them through a small adapter per
// interface (an intermediate class whose final GetProperties forwards to a
// differently named virtual), otherwise one override would answer both.
#pragma once

#include <cstdint>

#include "com/Unknown.h"

// A list of objects, read by 0-based index. Elements are configuration
// objects unless said otherwise; callers ask each for IKSubDevice.
struct IKUnknownList : IUnknown {
    static constexpr GUID iid = MakeGuid("{52A21D6D-5526-46D9-AF6F-834DA18677CC}");
    using Base = IUnknown;
    virtual HRESULT GetCount(std::int32_t* count) = 0;                // 1
    virtual HRESULT GetItem(std::int32_t index, IUnknown** item) = 0; // 2
};

// Named values of an object. Names are compared without regard to letter
// case; a missing value reads as the given default. Integers and floats are
// converted into each other on read.
struct IKPropertyBag : IUnknown {
    static constexpr GUID iid = MakeGuid("{A016313B-D43F-459D-8ED5-ABA22C2E30FE}");
    using Base = IUnknown;
    virtual HRESULT Reserved1() { return E_NOTIMPL; }
    virtual HRESULT Reserved2() { return E_NOTIMPL; }
    virtual HRESULT Reserved3() { return E_NOTIMPL; }
    virtual HRESULT Reserved4() { return E_NOTIMPL; }
    virtual HRESULT ReadBool(BSTR name, std::int16_t defaultValue, std::int16_t* value) = 0; // 5
    virtual HRESULT Reserved6() { return E_NOTIMPL; }
    virtual HRESULT ReadFloat(BSTR name, double defaultValue, double* value) = 0;           // 7
    virtual HRESULT WriteFloat(BSTR name, double value) = 0;                                // 8
    virtual HRESULT ReadInt(BSTR name, std::int32_t defaultValue, std::int32_t* value) = 0; // 9
    virtual HRESULT WriteInt(BSTR name, std::int32_t value) = 0;                            // 10
};

// One configuration object: identity, name, number and type, children,
// links to other objects by kind, and its property bag.
struct IKSubDevice : IUnknown {
    static constexpr GUID iid = MakeGuid("{8A4C9D22-9338-4F8A-B069-F2983FBFB0B6}");
    using Base = IUnknown;
    virtual HRESULT GetId(std::int32_t* id) = 0; // 1
    virtual HRESULT Reserved2() { return E_NOTIMPL; }
    virtual HRESULT GetNumber(std::int32_t* number) = 0; // 3
    virtual HRESULT SetNumber(std::int32_t number) = 0;  // 4
    virtual HRESULT GetNetKey1(std::int32_t* key) = 0;   // 5
    virtual HRESULT Reserved6() { return E_NOTIMPL; }
    virtual HRESULT GetParent(IKSubDevice** parent) = 0; // 7
    virtual HRESULT Reserved8() { return E_NOTIMPL; }
    virtual HRESULT GetName(BSTR* name) = 0;         // 9
    virtual HRESULT SetName(BSTR name) = 0;          // 10
    virtual HRESULT GetType(std::int32_t* type) = 0; // 11
    virtual HRESULT SetType(std::int32_t type) = 0;  // 12
    virtual HRESULT Reserved13() { return E_NOTIMPL; }
    virtual HRESULT SetLinkState(std::int32_t linkState) = 0; // 14: 2 = lost
    virtual HRESULT GetNetKey2(std::int32_t* key) = 0;        // 15
    virtual HRESULT Reserved16() { return E_NOTIMPL; }
    virtual HRESULT GetContextKey(std::int32_t* key) = 0; // 17
    virtual HRESULT Reserved18() { return E_NOTIMPL; }
    virtual HRESULT GetChildren(IKUnknownList** children) = 0; // 19
    virtual HRESULT Reserved20() { return E_NOTIMPL; }
    virtual HRESULT Reserved21() { return E_NOTIMPL; }
    virtual HRESULT Reserved22() { return E_NOTIMPL; }
    virtual HRESULT Reserved23() { return E_NOTIMPL; }
    virtual HRESULT Reserved24() { return E_NOTIMPL; }
    virtual HRESULT InitFolder(std::int32_t value) = 0; // 25: the driver passes 0
    virtual HRESULT Reserved26() { return E_NOTIMPL; }
    virtual HRESULT Reserved27() { return E_NOTIMPL; }
    // The objects linked to this one under a kind (possibly none).
    virtual HRESULT GetChildrenOfKind(std::int32_t kind, IKUnknownList** children) = 0; // 28
    // Links this object under a kind below parent.
    virtual HRESULT SetParentOfKind(std::int32_t kind, IKSubDevice* parent) = 0; // 29
    virtual HRESULT AddChildOfKind(std::int32_t kind, IKSubDevice* child) = 0;   // 30
    virtual HRESULT Reserved31() { return E_NOTIMPL; }
    virtual HRESULT RemoveChildOfKind(std::int32_t kind, IKSubDevice* child) = 0; // 32
    // The object's links as one list for IKSubDeviceListSorter::SortKindByProperty,
    // which reorders them in place.
    virtual HRESULT GetChildrenForSort(IUnknown** list) = 0; // 33
    virtual HRESULT Reserved34() { return E_NOTIMPL; }
    virtual HRESULT ReleaseObject() = 0;                    // 35
    virtual HRESULT GetProperties(IKPropertyBag** bag) = 0; // 36
    // A new child of a type; the flag is -1 for numbered folders, 0 for
    // folders reached by a kind link, and is passed on unchanged.
    virtual HRESULT CreateChild(std::int32_t type, std::int16_t flag,
                                IKSubDevice** child) = 0; // 37
    virtual HRESULT DeleteChild(IKSubDevice* child) = 0;  // 38
};

// The state an object shows to the operators. SetState and
// SetStateWithContext answer a context (an opaque object, possibly none)
// that an event can be attached to (IKEvent::AttachContext).
struct IKSubDeviceExtendedState : IUnknown {
    static constexpr GUID iid = MakeGuid("{7EC5EF5B-530C-453E-8B97-272BF6B981CF}");
    using Base = IUnknown;
    virtual HRESULT SetState(std::int32_t stateCode, double time, IUnknown** context) = 0; // 1
    virtual HRESULT ResetState() = 0;                                                      // 2
    virtual HRESULT Reserved3() { return E_NOTIMPL; }
    virtual HRESULT Reserved4() { return E_NOTIMPL; }
    virtual HRESULT Reserved5() { return E_NOTIMPL; }
    virtual HRESULT Reserved6() { return E_NOTIMPL; }
    // A bag whose values travel with the next state change; callers ask it
    // for IKPropertyBag.
    virtual HRESULT GetStateProperties(IUnknown** bag) = 0; // 7
    // SetState with that bag attached (bag may be none).
    virtual HRESULT SetStateWithContext(std::int32_t stateCode, double time, IKPropertyBag* bag,
                                        IUnknown** context) = 0; // 8
    // The object's state properties ("Armed").
    virtual HRESULT GetProperties(IKPropertyBag** bag) = 0; // 9
};

// Reorders a list of objects in place by a named property of each element.
// A new sorter object (CLSID_KSubDeviceListSorter) is created per sort.
struct IKSubDeviceListSorter : IUnknown {
    static constexpr GUID iid = MakeGuid("{E6E42E87-1733-434C-982D-E26846247972}");
    using Base = IUnknown;
    // list: an IKUnknownList; ascending: -1 (the driver always passes -1).
    virtual HRESULT SortByProperty(IUnknown* list, BSTR propertyName,
                                   std::int16_t ascending) = 0; // 1
    virtual HRESULT Reserved2() { return E_NOTIMPL; }
    // list: from IKSubDevice::GetChildrenForSort; only the links of the kind move.
    virtual HRESULT SortKindByProperty(IUnknown* list, std::int32_t kind, BSTR propertyName,
                                       std::int16_t ascending) = 0; // 3
};

// CoKSubDeviceListSorter: the class of IKSubDeviceListSorter objects.
inline constexpr CLSID CLSID_KSubDeviceListSorter =
    MakeGuid("{2CB77B3C-646B-4066-A26A-ED5C84A4985B}");

// Offered by the object directory; narrows a list of objects to those a
// client should see under a filter code (the configurator passes 26).
struct IKObjectListFilter : IUnknown {
    static constexpr GUID iid = MakeGuid("{3A7572E8-DB20-4A7C-A968-DE7DCDB72CDF}");
    using Base = IUnknown;
    virtual HRESULT FilterList(IKUnknownList* list, std::int32_t filterCode,
                               IKUnknownList** result) = 0; // 1
};

// All configuration objects by id and by type. Only handed out by
// IKCore::GetObjectDirectory; the id is this build's own.
struct IKObjectDirectory : IUnknown {
    static constexpr GUID iid = MakeGuid("{5006D071-35CB-49EE-AD1A-4B492B276E60}");
    using Base = IUnknown;
    // Both finds answer success and a null object when no object has the id.
    virtual HRESULT FindObject(std::int32_t id, IKSubDevice** object) = 0; // 1
    virtual HRESULT Reserved2() { return E_NOTIMPL; }
    virtual HRESULT UpdateObject(IKSubDevice* object) = 0;                       // 3
    virtual HRESULT FindConfigObject(std::int32_t id, IKSubDevice** object) = 0; // 4
    // An IKUnknownList of every object; callers ask for IKUnknownList.
    virtual HRESULT GetAllObjects(IUnknown** list) = 0; // 5
    virtual HRESULT Reserved6() { return E_NOTIMPL; }
    virtual HRESULT Reserved7() { return E_NOTIMPL; }
    virtual HRESULT Reserved8() { return E_NOTIMPL; }
    // Tells the platform that the configuration of a context was saved
    // (saved: -1).
    virtual HRESULT NotifyConfigSaved(std::int32_t configContext, std::int16_t saved) = 0; // 9
    virtual HRESULT GetObjectsOfType(std::int32_t type, IKUnknownList** list) = 0;         // 10
};
