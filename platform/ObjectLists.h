// The lists the platform hands out (IKUnknownList) and the list sorter
// (CoKSubDeviceListSorter), built into the host as an in-process class.
//
// A list is a snapshot of objects taken when it was asked for; its elements
// answer IKSubDevice. The sorter reorders a list in place; sorting the list
// of GetChildrenForSort also stores the new order of that kind's links, so
// later GetChildrenOfKind calls answer it.
//
// Threads: a list belongs to the caller that asked for it and is used by one
// thread at a time; the sorter may run on any thread that joined the
// component runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "com/ComObject.h"
#include "host/korvath/KObjects.h"
#include "platform/HostInterfaces.h"

namespace platform {

class TObjectList final : public ComObject<IKUnknownList, IKHostObjectList> {
public:
    TObjectList(std::shared_ptr<TPlatformStore> store, std::vector<ComPtr<IUnknown>> items)
        : m_store(std::move(store)), m_items(std::move(items)) {}

    HRESULT GetCount(std::int32_t* count) override;
    HRESULT GetItem(std::int32_t index, IUnknown** item) override;

    TPlatformStore& Store() override { return *m_store; }
    std::vector<ComPtr<IUnknown>>& Items() override { return m_items; }

private:
    std::shared_ptr<TPlatformStore> m_store;
    std::vector<ComPtr<IUnknown>> m_items;
};

// A list of the objects with these ids, in this order.
ComPtr<IKUnknownList> MakeObjectList(const std::shared_ptr<TPlatformStore>& store,
                                     const std::vector<std::int32_t>& ids);

class TLinkList final : public ComObject<IKUnknownList, IKHostLinkList> {
public:
    TLinkList(std::shared_ptr<TPlatformStore> store, std::int32_t parentId,
              std::vector<TLinkEntry> entries)
        : m_store(std::move(store)), m_parentId(parentId), m_entries(std::move(entries)) {}

    HRESULT GetCount(std::int32_t* count) override;
    HRESULT GetItem(std::int32_t index, IUnknown** item) override;

    TPlatformStore& Store() override { return *m_store; }
    std::int32_t ParentId() override { return m_parentId; }
    std::vector<TLinkEntry>& Entries() override { return m_entries; }

private:
    std::shared_ptr<TPlatformStore> m_store;
    std::int32_t m_parentId;
    std::vector<TLinkEntry> m_entries;
};

// Every link of an object (all kinds, each kind in its stored order).
ComPtr<IKUnknownList> MakeLinkList(const std::shared_ptr<TPlatformStore>& store,
                                   std::int32_t parentId);

// Sorts by a named property of each element: numbers compare as numbers, a
// value read as a float; elements without the property go last, keeping
// their order. The sort is stable; ascending is -1 (any non-zero), 0 sorts
// descending. For SortKindByProperty a link's own property of that name (the
// order of a perimeter's sensors) comes before the linked object's.
class TSubDeviceListSorter final : public ComObject<IKSubDeviceListSorter> {
public:
    HRESULT SortByProperty(IUnknown* list, BSTR propertyName, std::int16_t ascending) override;
    HRESULT SortKindByProperty(IUnknown* list, std::int32_t kind, BSTR propertyName,
                               std::int16_t ascending) override;
};

// The sorter's order: positions 0..n-1 of the keys, stably sorted, missing
// keys last.
std::vector<std::size_t> SortedOrder(const std::vector<std::optional<double>>& keys,
                                     bool ascending);

// Makes CLSID_KSubDeviceListSorter creatable by class id in this process.
void RegisterPlatformClasses();
void RevokePlatformClasses();

} // namespace platform
