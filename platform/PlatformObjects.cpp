/*
 * Implements the COM objects the host sees for platform objects. TSubDevice holds only an object
 * id and a shared TPlatformStore, and forwards each getter, setter, link change, child create or
 * delete and state record to that store by id. It re-reads the row on every call, so a handle
 * always reflects the store's current data. TObjectDirectory looks objects up and builds lists
 * over the same store. Each method runs its body inside HostGuard, whose result is the method's
 * HRESULT, and the bodies report failure by throwing.
 */
#include "platform/PlatformObjects.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "com/Bstr.h"
#include "platform/CodeNames.h"
#include "platform/DateTime.h"
#include "platform/HostGuard.h"
#include "platform/ObjectLists.h"
#include "platform/PropertyBags.h"

namespace platform {

namespace {

// The state change an event may be attached to.
class TStateContext final : public ComObject<IKHostStateContext> {
public:
    TStateContext(std::int64_t changeId, std::int32_t code) : m_changeId(changeId), m_code(code) {}
    std::int64_t StateChangeId() override { return m_changeId; }
    std::int32_t StateCode() override { return m_code; }

private:
    // The id that RecordState returned for the state change this context stands for.
    std::int64_t m_changeId;
    std::int32_t m_code;
};

// Reads the id through the interface rather than assuming a TSubDevice, so any IKSubDevice
// implementation is accepted. A null object raises E_POINTER with the operation name in the
// message, and a failing GetId is passed on through OleCheck.
std::int32_t IdOfObject(IKSubDevice* object, const char* operation) {
    if (!object)
        throw EOleException(E_POINTER, std::string(operation) + ": no object given");
    std::int32_t id = 0;
    OleCheck(object->GetId(&id));
    return id;
}

// A null context is allowed: the state has already been recorded and only the handle is skipped.
// The detached pointer carries the single reference, which the caller then owns.
void HandOutContext(std::int64_t changeId, std::int32_t code, IUnknown** context) {
    if (!context)
        return; // the caller does not want it
    *context = MakeComObject<TStateContext, IKHostStateContext>(changeId, code).Detach();
}

// Flattens a property snapshot into a JSON object string. Booleans kept in the integer field come
// out as true or false, and a type not handled by the switch is left out. A repeated name keeps
// its last value, and an empty input gives "{}". Because nlohmann::json orders object keys,
// x=Integer 3 followed by ok=Boolean 2 dumps as {"ok":true,"x":3}.
std::string ContextJson(const std::vector<TNamedValue>& values) {
    nlohmann::json object = nlohmann::json::object();
    for (const TNamedValue& v : values) {
        switch (v.value.type) {
        case TPropertyValue::Type::Integer:
            object[v.name] = v.value.integer;
            break;
        case TPropertyValue::Type::Float:
            object[v.name] = v.value.real;
            break;
        case TPropertyValue::Type::Boolean:
            object[v.name] = v.value.integer != 0;
            break;
        }
    }
    return object.dump();
}

} // namespace

// Each call makes a new COM object that shares the store with its creator, so two handles for one
// id see the same data.
ComPtr<IKSubDevice> MakeSubDevice(const std::shared_ptr<TPlatformStore>& store, std::int32_t id) {
    return MakeComObject<TSubDevice, IKSubDevice>(store, id);
}

// ---------------------------------------------------------------- IKSubDevice

HRESULT TSubDevice::GetId(std::int32_t* id) {
    return HostGuard([&] {
        RequireOut(id, "GetId");
        *id = m_id;
    });
}

HRESULT TSubDevice::GetNumber(std::int32_t* number) {
    return HostGuard([&] {
        RequireOut(number, "GetNumber");
        *number = m_store->GetObject(m_id).number;
    });
}

HRESULT TSubDevice::SetNumber(std::int32_t number) {
    return HostGuard([&] { m_store->SetNumber(m_id, number); });
}

HRESULT TSubDevice::GetNetKey1(std::int32_t* key) {
    return HostGuard([&] {
        RequireOut(key, "GetNetKey1");
        *key = m_store->NetKeys(m_id).first;
    });
}

HRESULT TSubDevice::GetNetKey2(std::int32_t* key) {
    return HostGuard([&] {
        RequireOut(key, "GetNetKey2");
        *key = m_store->NetKeys(m_id).second;
    });
}

HRESULT TSubDevice::GetContextKey(std::int32_t* key) {
    return HostGuard([&] {
        RequireOut(key, "GetContextKey");
        *key = m_store->GetObject(m_id).contextKey;
    });
}

HRESULT TSubDevice::GetParent(IKSubDevice** parent) {
    return HostGuard([&] {
        RequireOut(parent, "GetParent");
        *parent = nullptr;
        // The row is copied once, so the parent test and the parent id below come from the same
        // read.
        const TObjectRow row = m_store->GetObject(m_id);
        // A top-level object has no parent id, and the call then succeeds with a null parent.
        if (row.parentId)
            *parent = MakeSubDevice(m_store, *row.parentId).Detach();
    });
}

HRESULT TSubDevice::GetName(BSTR* name) {
    return HostGuard([&] {
        RequireOut(name, "GetName");
        *name = AllocBstr(m_store->GetObject(m_id).name);
    });
}

HRESULT TSubDevice::SetName(BSTR name) {
    return HostGuard([&] {
        // A null BSTR is treated as an empty name because SysStringLen of null is 0. The length
        // comes from SysStringLen, so embedded nulls are kept.
        m_store->SetName(m_id,
                         Utf16ToUtf8(std::u16string_view(name ? name : u"", SysStringLen(name))));
    });
}

HRESULT TSubDevice::GetType(std::int32_t* type) {
    return HostGuard([&] {
        RequireOut(type, "GetType");
        *type = m_store->GetObject(m_id).type;
    });
}

HRESULT TSubDevice::SetType(std::int32_t type) {
    return HostGuard([&] { m_store->SetType(m_id, type); });
}

HRESULT TSubDevice::SetLinkState(std::int32_t linkState) {
    return HostGuard([&] { m_store->SetLinkState(m_id, linkState); });
}

HRESULT TSubDevice::GetChildren(IKUnknownList** children) {
    return HostGuard([&] {
        RequireOut(children, "GetChildren");
        *children = nullptr;
        // The result is discarded. The lookup is made so that an id the store no longer has fails
        // here instead of producing an empty list.
        m_store->GetObject(m_id);
        *children = MakeObjectList(m_store, m_store->Children(m_id)).Detach();
    });
}

HRESULT TSubDevice::InitFolder(std::int32_t value) {
    return HostGuard([&] { m_store->SetFolderInit(m_id, value); });
}

HRESULT TSubDevice::GetChildrenOfKind(std::int32_t kind, IKUnknownList** children) {
    return HostGuard([&] {
        RequireOut(children, "GetChildrenOfKind");
        *children = nullptr;
        m_store->GetObject(m_id);
        std::vector<std::int32_t> ids;
        // Only links of the requested kind are listed, in the order LinksOf returns them.
        for (const TLinkRow& link : m_store->LinksOf(m_id, kind))
            ids.push_back(link.childId);
        *children = MakeObjectList(m_store, ids).Detach();
    });
}

HRESULT TSubDevice::SetParentOfKind(std::int32_t kind, IKSubDevice* parent) {
    return HostGuard(
        [&] { m_store->SetParentOfKind(m_id, kind, IdOfObject(parent, "SetParentOfKind")); });
}

HRESULT TSubDevice::AddChildOfKind(std::int32_t kind, IKSubDevice* child) {
    return HostGuard([&] { m_store->AddLink(m_id, kind, IdOfObject(child, "AddChildOfKind")); });
}

HRESULT TSubDevice::RemoveChildOfKind(std::int32_t kind, IKSubDevice* child) {
    return HostGuard([&] {
        // The child id is read before this object is checked, so a null child fails with E_POINTER
        // even when this object is gone.
        const std::int32_t childId = IdOfObject(child, "RemoveChildOfKind");
        m_store->GetObject(m_id);
        m_store->RemoveLink(m_id, kind, childId);
    });
}

HRESULT TSubDevice::GetChildrenForSort(IUnknown** list) {
    return HostGuard([&] {
        RequireOut(list, "GetChildrenForSort");
        *list = nullptr;
        m_store->GetObject(m_id);
        *list = MakeLinkList(m_store, m_id).As<IUnknown>().Detach();
    });
}

// There is no HostGuard here because nothing in this method can throw.
HRESULT TSubDevice::ReleaseObject() {
    // The platform keeps no per-client copy of an object to let go of.
    return S_OK;
}

HRESULT TSubDevice::GetObjectProperties(IKPropertyBag** bag) {
    return HostGuard([&] {
        RequireOut(bag, "GetProperties");
        *bag = nullptr;
        // Object scope: the bag reads and writes this object's stored properties, unlike the
        // State-scope bag from GetStatePropertyBag.
        m_store->GetObject(m_id);
        *bag =
            MakeComObject<TStoredPropertyBag, IKPropertyBag>(m_store, m_id, TPropertyScope::Object)
                .Detach();
    });
}

HRESULT TSubDevice::CreateChild(std::int32_t type, std::int16_t flag, IKSubDevice** child) {
    return HostGuard([&] {
        RequireOut(child, "CreateChild");
        *child = nullptr;
        // This object's id is passed as the first argument, and that is the id DeleteChild later
        // requires as the new object's parent.
        const std::int32_t id = m_store->CreateObject(m_id, type, 0, {}, flag);
        *child = MakeSubDevice(m_store, id).Detach();
    });
}

HRESULT TSubDevice::DeleteChild(IKSubDevice* child) {
    return HostGuard([&] {
        const std::int32_t childId = IdOfObject(child, "DeleteChild");
        // The parent check and the delete share one transaction. If the check throws, Commit is
        // never reached.
        TTransaction transaction(m_store->Database());
        const TObjectRow row = m_store->GetObject(childId);
        // parentId is optional, so an object with no parent compares unequal and is refused, just
        // like a child of another object.
        if (row.parentId != m_id)
            throw TInvalidRequest("DeleteChild: object " + std::to_string(childId) +
                                  " is not a child of object " + std::to_string(m_id));
        m_store->DeleteObject(childId);
        transaction.Commit();
    });
}

// ---------------------------------------------------------------- IKSubDeviceExtendedState

HRESULT TSubDevice::SetState(std::int32_t stateCode, double time, IUnknown** context) {
    return HostGuard([&] {
        // The out pointer is cleared before recording, so a failed RecordState leaves the caller
        // with null.
        if (context)
            *context = nullptr;
        // nullopt records the state change with no context JSON attached.
        const std::int64_t changeId = m_store->RecordState(m_id, stateCode, time, std::nullopt);
        HandOutContext(changeId, stateCode, context);
    });
}

HRESULT TSubDevice::SetStateWithContext(std::int32_t stateCode, double time, IKPropertyBag* bag,
                                        IUnknown** context) {
    return HostGuard([&] {
        if (context)
            *context = nullptr;
        std::optional<std::string> contextJson;
        if (bag) {
            // As yields null when the bag does not expose IKHostPropertySnapshot. Such bags are
            // refused before any state is written.
            auto snapshot = ComPtr<IKPropertyBag>(bag).As<IKHostPropertySnapshot>();
            if (!snapshot)
                throw TInvalidRequest(
                    "SetStateWithContext: the property bag was not made by this platform");
            // For example, a bag holding level=Float 2.5 is stored as {"level":2.5}.
            contextJson = ContextJson(snapshot->Snapshot());
        }
        const std::int64_t changeId = m_store->RecordState(m_id, stateCode, time, contextJson);
        HandOutContext(changeId, stateCode, context);
    });
}

HRESULT TSubDevice::ResetState() {
    // The reset is stamped with the current time, whereas SetState uses the time the caller passes
    // in.
    return HostGuard([&] { m_store->ResetState(m_id, NowDateTime()); });
}

HRESULT TSubDevice::GetStateProperties(IUnknown** bag) {
    return HostGuard([&] {
        RequireOut(bag, "GetStateProperties");
        *bag = nullptr;
        m_store->GetObject(m_id);
        // A fresh bag per call: its values travel with the state change it is
        // handed to (SetStateWithContext) and with no other.
        *bag = MakeComObject<TMemoryPropertyBag, IKPropertyBag>().As<IUnknown>().Detach();
    });
}

HRESULT TSubDevice::GetStatePropertyBag(IKPropertyBag** bag) {
    return HostGuard([&] {
        RequireOut(bag, "GetProperties");
        *bag = nullptr;
        // The State scope keeps these values apart from the object properties returned by
        // GetObjectProperties.
        m_store->GetObject(m_id);
        *bag =
            MakeComObject<TStoredPropertyBag, IKPropertyBag>(m_store, m_id, TPropertyScope::State)
                .Detach();
    });
}

// ---------------------------------------------------------------- IKObjectDirectory

HRESULT TObjectDirectory::FindObject(std::int32_t id, IKSubDevice** object) {
    return HostGuard([&] {
        RequireOut(object, "FindObject");
        *object = nullptr;
        // An unknown id is not an error: the call succeeds and leaves the result null.
        if (m_store->Exists(id))
            *object = MakeSubDevice(m_store, id).Detach();
    });
}

HRESULT TObjectDirectory::FindConfigObject(std::int32_t id, IKSubDevice** object) {
    // The stand-in keeps one copy of the configuration: the run-time object
    // and the configuration object are the same.
    return FindObject(id, object);
}

HRESULT TObjectDirectory::UpdateObject(IKSubDevice* object) {
    // The id is taken through the interface, so a null object fails with E_POINTER before the
    // store is touched.
    return HostGuard([&] { m_store->MarkUpdated(IdOfObject(object, "UpdateObject")); });
}

HRESULT TObjectDirectory::GetAllObjects(IUnknown** list) {
    return HostGuard([&] {
        RequireOut(list, "GetAllObjects");
        *list = nullptr;
        *list = MakeObjectList(m_store, m_store->AllObjects()).As<IUnknown>().Detach();
    });
}

HRESULT TObjectDirectory::NotifyConfigSaved(std::int32_t configContext, std::int16_t saved) {
    // Any nonzero saved flag counts as true.
    return HostGuard([&] { m_store->NotifyConfigSaved(configContext, saved != 0); });
}

HRESULT TObjectDirectory::GetObjectsOfType(std::int32_t type, IKUnknownList** list) {
    return HostGuard([&] {
        RequireOut(list, "GetObjectsOfType");
        *list = nullptr;
        *list = MakeObjectList(m_store, m_store->ObjectsOfType(type)).Detach();
    });
}

HRESULT TObjectDirectory::FilterList(IKUnknownList* list, std::int32_t filterCode,
                                     IKUnknownList** result) {
    return HostGuard([&] {
        RequireOut(result, "FilterList");
        *result = nullptr;
        if (!list)
            throw EOleException(E_POINTER, "FilterList: no list given");
        // kDriverObjectsFilter is the only code accepted, and any other code fails before the list
        // is read.
        if (filterCode != kDriverObjectsFilter)
            throw TInvalidRequest("FilterList: unknown filter code " + std::to_string(filterCode));
        std::int32_t count = 0;
        OleCheck(list->GetCount(&count));
        std::vector<std::int32_t> drivers;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IUnknown> item;
            OleCheck(list->GetItem(i, item.GetAddressOf()));
            // Items that are not IKSubDevice are skipped, as are ids the store does not know, so a
            // stale list yields fewer results instead of an error.
            auto object = item.As<IKSubDevice>();
            if (!object)
                continue;
            std::int32_t id = 0;
            OleCheck(object->GetId(&id));
            const auto row = m_store->FindObject(id);
            if (row && row->type == types::kDriver)
                drivers.push_back(id);
        }
        // Sorting and then calling unique returns the drivers in ascending id order with each id
        // once. For example, ids 7, 3, 7 become 3, 7.
        std::sort(drivers.begin(), drivers.end());
        drivers.erase(std::unique(drivers.begin(), drivers.end()), drivers.end());
        *result = MakeObjectList(m_store, drivers).Detach();
    });
}

} // namespace platform
