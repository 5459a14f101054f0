// Interfaces private to korvath-host: how its own objects recognise each
// other when one is handed to another through a platform interface (a list
// to the sorter, an event to the journal, a state context to an event, a
// bag to SetStateWithContext). They never leave this program (the classes
// that implement them and their callers are all in kplatform), so unlike the
// platform's interfaces they may pass C++ types.
#pragma once

#include <cstdint>
#include <vector>

#include "com/ComPtr.h"
#include "platform/store/PlatformStore.h"

namespace platform {

// A list of configuration objects made by this host (GetChildren,
// GetChildrenOfKind, GetObjectsOfType, ...); SortByProperty reorders it in
// place.
struct IKHostObjectList : IUnknown {
    static constexpr GUID iid = MakeGuid("{5C1F0B8E-6A40-4F27-9C0A-3E7D1B2A9F01}");
    using Base = IUnknown;
    virtual TPlatformStore& Store() = 0;
    virtual std::vector<ComPtr<IUnknown>>& Items() = 0;
};

// One entry of the list GetChildrenForSort makes: a link and the object it
// leads to.
struct TLinkEntry {
    TLinkRow link;
    ComPtr<IUnknown> child;
};

// The links of one object, as GetChildrenForSort hands them out;
// SortKindByProperty reorders the entries of one kind in place and stores
// that order.
struct IKHostLinkList : IUnknown {
    static constexpr GUID iid = MakeGuid("{5C1F0B8E-6A40-4F27-9C0A-3E7D1B2A9F02}");
    using Base = IUnknown;
    virtual TPlatformStore& Store() = 0;
    virtual std::int32_t ParentId() = 0;
    virtual std::vector<TLinkEntry>& Entries() = 0;
};

// An event prepared by IKEventJournal::CreateEvent.
struct IKHostEvent : IUnknown {
    static constexpr GUID iid = MakeGuid("{5C1F0B8E-6A40-4F27-9C0A-3E7D1B2A9F03}");
    using Base = IUnknown;
    virtual TEventRecord Record() = 0;
};

// The context SetState and SetStateWithContext answer: the state change an
// event can be attached to.
struct IKHostStateContext : IUnknown {
    static constexpr GUID iid = MakeGuid("{5C1F0B8E-6A40-4F27-9C0A-3E7D1B2A9F04}");
    using Base = IUnknown;
    virtual std::int64_t StateChangeId() = 0;
    virtual std::int32_t StateCode() = 0;
};

// A property bag of this host whose values can be copied out (to travel with
// a state change).
struct IKHostPropertySnapshot : IUnknown {
    static constexpr GUID iid = MakeGuid("{5C1F0B8E-6A40-4F27-9C0A-3E7D1B2A9F05}");
    using Base = IUnknown;
    virtual std::vector<TNamedValue> Snapshot() = 0;
};

} // namespace platform
