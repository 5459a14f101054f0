/*
 * Implements the platform's lists and the sorter that reorders them. TObjectList holds object
 * handles in order; TLinkList holds one parent's link rows, each paired with a handle to its
 * linked object. Both answer count and index requests inside HostGuard, which turns thrown errors
 * into HRESULTs. The sorter reaches a list's contents only through the host-side interfaces
 * IKHostObjectList and IKHostLinkList. It reads one numeric key per element, gets a stable order
 * from SortedOrder and writes it back into the list; for a link list it first stores the new order
 * of that kind. RegisterPlatformClasses and RevokePlatformClasses pair up the sorter's in-process
 * registration.
 */
#include "platform/ObjectLists.h"

#include <algorithm>
#include <optional>

#include "com/ClassFactory.h"
#include "com/Creation.h"
#include "platform/HostGuard.h"
#include "platform/PlatformObjects.h"

namespace platform {

namespace {

// The out parameter is cleared before the bounds check, so a throw leaves it null. The message
// gives the valid range, for example "0..2" for three items; the signed cast makes an empty list
// read "0..-1" instead of wrapping around.
HRESULT ItemAt(const std::vector<ComPtr<IUnknown>>& items, std::int32_t index, IUnknown** item) {
    RequireOut(item, "GetItem");
    *item = nullptr;
    if (index < 0 || std::size_t(index) >= items.size())
        throw EOleException(E_INVALIDARG, "List index " + std::to_string(index) +
                                              " is outside 0.." +
                                              std::to_string(std::int64_t(items.size()) - 1));
    // CopyTo gives the caller a reference of its own, and the list keeps its own.
    return items[std::size_t(index)].CopyTo(item);
}

// An element without IKSubDevice aborts the whole sort; a failing GetId is raised by OleCheck.
std::int32_t IdOf(const ComPtr<IUnknown>& item) {
    auto object = item.As<IKSubDevice>();
    if (!object)
        throw TInvalidRequest("A list element is not a configuration object");
    std::int32_t id = 0;
    OleCheck(object->GetId(&id));
    return id;
}

std::string NameOf(BSTR name) {
    // A null BSTR is read as an empty name (SysStringLen of null is 0).
    return Utf16ToUtf8(std::u16string_view(name ? name : u"", SysStringLen(name)));
}

using TSortKey = std::optional<double>;

} // namespace

std::vector<std::size_t> SortedOrder(const std::vector<std::optional<double>>& keys,
                                     bool ascending) {
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Values sort before missing keys, and two missing keys compare equal, so stable_sort keeps
    // their order. Example: keys {5, none, 2} give {2, 0, 1} ascending and {0, 2, 1} descending.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = keys[a];
        const auto& y = keys[b];
        if (!x || !y)
            return x.has_value() && !y.has_value(); // values before missing ones
        return ascending ? *x < *y : *x > *y;
    });
    return order;
}

HRESULT TObjectList::GetCount(std::int32_t* count) {
    return HostGuard([&] {
        RequireOut(count, "GetCount");
        *count = std::int32_t(m_items.size());
    });
}

HRESULT TObjectList::GetItem(std::int32_t index, IUnknown** item) {
    return HostGuard([&] { return ItemAt(m_items, index, item); });
}

ComPtr<IKUnknownList> MakeObjectList(const std::shared_ptr<TPlatformStore>& store,
                                     const std::vector<std::int32_t>& ids) {
    std::vector<ComPtr<IUnknown>> items;
    items.reserve(ids.size());
    // Each id gets its own sub-device handle, in the order the ids are given.
    for (std::int32_t id : ids)
        items.push_back(MakeSubDevice(store, id).As<IUnknown>());
    return MakeComObject<TObjectList, IKUnknownList>(store, std::move(items));
}

HRESULT TLinkList::GetCount(std::int32_t* count) {
    return HostGuard([&] {
        RequireOut(count, "GetCount");
        *count = std::int32_t(m_entries.size());
    });
}

HRESULT TLinkList::GetItem(std::int32_t index, IUnknown** item) {
    return HostGuard([&] {
        RequireOut(item, "GetItem");
        *item = nullptr;
        // The same bounds rule as object lists, with a message that gives no range.
        if (index < 0 || std::size_t(index) >= m_entries.size())
            throw EOleException(E_INVALIDARG,
                                "List index " + std::to_string(index) + " is outside the list");
        return m_entries[std::size_t(index)].child.CopyTo(item);
    });
}

ComPtr<IKUnknownList> MakeLinkList(const std::shared_ptr<TPlatformStore>& store,
                                   std::int32_t parentId) {
    std::vector<TLinkEntry> entries;
    // Entries keep the order in which the store returns the links.
    for (const TLinkRow& link : store->LinksOf(parentId, std::nullopt))
        entries.push_back({link, MakeSubDevice(store, link.childId).As<IUnknown>()});
    return MakeComObject<TLinkList, IKUnknownList>(store, parentId, std::move(entries));
}

HRESULT TSubDeviceListSorter::SortByProperty(IUnknown* list, BSTR propertyName,
                                             std::int16_t ascending) {
    return HostGuard([&] {
        // A list without IKHostObjectList is refused, not sorted.
        ComPtr<IKHostObjectList> hostList = ComPtr<IUnknown>(list).As<IKHostObjectList>();
        if (!hostList)
            throw TInvalidRequest("SortByProperty: the list was not made by this platform");
        const std::string name = NameOf(propertyName);
        auto& items = hostList->Items();
        std::vector<TSortKey> keys;
        for (const auto& item : items) {
            // Keys are read at object scope; a property missing from an object gives a missing
            // key, which sorts last.
            const auto value =
                hostList->Store().ReadProperty(IdOf(item), TPropertyScope::Object, name);
            keys.push_back(value ? TSortKey(value->AsDouble()) : std::nullopt);
        }
        std::vector<ComPtr<IUnknown>> sorted;
        // Any non-zero ascending sorts ascending, so -1 and 1 both do.
        for (std::size_t index : SortedOrder(keys, ascending != 0))
            sorted.push_back(items[index]);
        // The items are replaced only after every key has been read, so an exception while reading
        // keys leaves the list as it was.
        items = std::move(sorted);
    });
}

HRESULT TSubDeviceListSorter::SortKindByProperty(IUnknown* list, std::int32_t kind,
                                                 BSTR propertyName, std::int16_t ascending) {
    return HostGuard([&] {
        ComPtr<IKHostLinkList> linkList = ComPtr<IUnknown>(list).As<IKHostLinkList>();
        if (!linkList)
            throw TInvalidRequest(
                "SortKindByProperty: the list does not come from GetChildrenForSort");
        TPlatformStore& store = linkList->Store();
        const std::string name = NameOf(propertyName);
        auto& entries = linkList->Entries();

        // Only entries of the requested kind take part; entries of other kinds never move.
        std::vector<std::size_t> slots; // where the kind's entries sit in the list
        std::vector<TSortKey> keys;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].link.kind != kind)
                continue;
            slots.push_back(i);
            // The link's own property comes first; the linked object's property is read only when
            // the link has none.
            auto value = store.ReadLinkProperty(entries[i].link.id, name);
            if (!value)
                value = store.ReadProperty(entries[i].link.childId, TPropertyScope::Object, name);
            keys.push_back(value ? TSortKey(value->AsDouble()) : std::nullopt);
        }
        const std::vector<std::size_t> order = SortedOrder(keys, ascending != 0);
        std::vector<TLinkEntry> sorted;
        std::vector<std::int64_t> linkIds;
        for (std::size_t index : order) {
            sorted.push_back(entries[slots[index]]);
            linkIds.push_back(sorted.back().link.id);
        }
        // The order is stored before the list is touched, so if ReorderLinks throws, the list
        // still matches the stored order.
        store.ReorderLinks(linkList->ParentId(), kind, linkIds);
        // Sorted entries go back into the kind's own slots, with positions renumbered from 0
        // within the kind. Example: kinds A, B, A with A keys 9 and 3, sorted ascending: slot 0
        // receives the second A (key 3), slot 2 the first, and B stays at 1.
        for (std::size_t i = 0; i < slots.size(); ++i) {
            sorted[i].link.position = std::int64_t(i);
            entries[slots[i]] = std::move(sorted[i]);
        }
    });
}

namespace {

com::ComObjectFactory<TSubDeviceListSorter>& SorterFactory() {
    // A function-local static, built on the first call and kept for the life of the process;
    // registration hands out its address.
    static com::ComObjectFactory<TSubDeviceListSorter> factory(
        com::ClassDescription{CLSID_KSubDeviceListSorter, "Korvath.KSubDeviceListSorter",
                              "Korvath-2 list sorter (korvath-host)", "Both", "", GUID_NULL});
    return factory;
}

} // namespace

void RegisterPlatformClasses() {
    // A failed registration is raised by OleCheck; revocation ignores its result.
    OleCheck(com::RegisterInProcessClass(CLSID_KSubDeviceListSorter, &SorterFactory()));
}

void RevokePlatformClasses() {
    com::RevokeInProcessClass(CLSID_KSubDeviceListSorter);
}

} // namespace platform
