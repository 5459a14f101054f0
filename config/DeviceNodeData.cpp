/*
 * Implements the device nodes and the part nodes whose members are other devices linked to them.
 * The construction forms settle the type, owner device, number and configuration object, then run
 * the base construction body, which reads the object or initialises a new one. TPartNodeData reads
 * the links of kind m_partKind, sorted by "Number", and resolves each one to a node by object id
 * below the driver. Its SetData first unlinks objects that are no longer members, then writes each
 * member's position and links it again. DeleteData removes the object through its parent object
 * and undoes membership in both directions.
 */
#include "config/DeviceNodeData.h"

#include <algorithm>
#include <unordered_set>

#include "com/Bstr.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "config/ConfigLookups.h"
#include "config/ListNodeData.h"
#include "support/DriverLog.h"

namespace config {

namespace {

// Type given to a device whose class names none.
constexpr std::int32_t kDefaultDeviceType = 5;

// Makes a fresh in-process sorter on each call; a failing creation goes through OleCheck.
ComPtr<IKSubDeviceListSorter> NewSorter() {
    ComPtr<IKSubDeviceListSorter> sorter;
    OleCheck(CoCreateInstance(CLSID_KSubDeviceListSorter, nullptr, CLSCTX_INPROC_SERVER,
                              IKSubDeviceListSorter::iid, sorter.GetVoidAddressOf()));
    return sorter;
}

// The objects linked to object under kind; callers still check for a null list.
ComPtr<IKUnknownList> LinksOf(IKSubDevice* object, std::int32_t kind) {
    ComPtr<IKUnknownList> links;
    OleCheck(object->GetChildrenOfKind(kind, links.GetAddressOf()));
    return links;
}

} // namespace

// ------------------------------------------------------------ TDeviceNodeData

ComPtr<IKSubDevice> TDeviceNodeData::CreateMissingObject(TCustomNodeData* parent) const {
    // Looks for an object to create under in this order: the parent's object, the owner device's
    // object, then the parent's driver's object. For example, a folder without an object falls
    // through to its owner device.
    IKSubDevice* under = nullptr;
    if (parent && parent->SubDevice())
        under = parent->SubDevice();
    else if (m_ownerDevice && m_ownerDevice->SubDevice())
        under = m_ownerDevice->SubDevice();
    else if (parent && parent->Driver() && parent->Driver()->SubDevice())
        under = parent->Driver()->SubDevice();
    if (!under)
        throw EOleException(E_POINTER, "No configuration object to create a device under");
    ComPtr<IKSubDevice> object;
    OleCheck(under->CreateChild(m_objectType, -1, object.GetAddressOf()));
    if (!object)
        throw EOleException(E_POINTER, "CreateChild answered no object");
    return object;
}

void TDeviceNodeData::ConstructDevice(ComPtr<IKSubDevice> subDevice, bool isNew,
                                      TCustomNodeData* parent) {
    // A class that leaves m_objectType at 0 gets the default type before the object is created
    // with it.
    if (m_objectType == 0)
        m_objectType = kDefaultDeviceType;
    // Must be set before CreateMissingObject, which falls back on m_ownerDevice.
    m_ownerDevice = parent ? parent->OwnerDevice() : nullptr;
    if (!subDevice)
        subDevice = CreateMissingObject(parent);
    // A preset number is kept. With a parent range of 1..3 and children numbered 1 and 2, the node
    // gets 3. With the range full it gets -1.
    if (parent && isNew && m_number == 0)
        m_number = parent->FindFreeNumber();
    // Runs after the number is settled, so InitNewData's generated caption uses it.
    // TakeNewObjectIdentity replaces it only with the object's own nonzero number.
    Construct(std::move(subDevice), isNew, parent);
}

void TDeviceNodeData::ConstructNumbered(ComPtr<IKSubDevice> subDevice, std::int32_t number,
                                        bool isNew, TCustomNodeData* parent) {
    // A negative number keeps the constructor's value; if that is 0, ConstructDevice may still
    // choose a free number.
    if (number >= 0)
        m_number = number;
    ConstructDevice(std::move(subDevice), isNew, parent);
}

// Unlike ConstructDevice, this form skips the type default and the free-number search, and it
// always constructs as new.
void TDeviceNodeData::ConstructWithNumber(ComPtr<IKSubDevice> subDevice, TCustomNodeData* parent,
                                          std::int32_t number) {
    m_ownerDevice = parent ? parent->OwnerDevice() : nullptr;
    m_number = number;
    if (!subDevice)
        subDevice = CreateMissingObject(parent);
    Construct(std::move(subDevice), true, parent);
}

void TDeviceNodeData::DeleteData() {
    if (m_subDevice) {
        ComPtr<IKSubDevice> parentObject;
        // The object is removed through its parent object's DeleteChild, so an object without a
        // parent cannot be deleted.
        OleCheck(m_subDevice->GetParent(parentObject.GetAddressOf()));
        if (!parentObject)
            throw EOleException(E_POINTER, "The object to delete has no parent");
        OleCheck(parentObject->DeleteChild(m_subDevice.Get()));
    }
    // Former members must have their zone link written again at save.
    for (TCustomNodeData* member : m_parts) {
        member->SetPartOf(nullptr);
        member->SetModified(true);
    }
    // Parts are not owned, so the zone's list would otherwise keep a pointer to this node after it
    // is deleted.
    if (m_partOf) {
        auto& siblings = m_partOf->Parts();
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    // Modified is cleared only after the platform calls succeed; a raising call leaves it set.
    TCustomNodeData::DeleteData();
}

void TDeviceNodeData::SetData() {
    // Without an object, only Modified is cleared.
    if (m_subDevice) {
        const BString name(m_caption);
        OleCheck(m_subDevice->SetName(name.get()));
        OleCheck(m_subDevice->SetType(m_objectType));
        OleCheck(m_subDevice->SetNumber(m_number));
    }
    TCustomNodeData::SetData();
}

// -------------------------------------------------------------- TPartNodeData

TCustomNodeData* TPartNodeData::MemberSearchRoot() const {
    // Without a driver, GetPartData resolves no members.
    return m_driver;
}

void TPartNodeData::GetData() {
    // The base reading comes first, so the caption, number and type are in place before the links
    // are read.
    TDeviceNodeData::GetData();
    GetPartData();
}

void TPartNodeData::GetPartData() {
    try {
        // A negative part kind means the node reads no links.
        if (!m_subDevice || m_partKind < 0)
            return;
        ComPtr<IKUnknownList> links = LinksOf(m_subDevice.Get(), m_partKind);
        if (!links)
            return;
        const BString numberName("Number");
        // SetData writes each member's position into "Number", so members saved as 0, 1, 2 are
        // read back in that order.
        OleCheck(NewSorter()->SortByProperty(links.Get(), numberName.get(), -1));
        TCustomNodeData* root = MemberSearchRoot();
        const std::int32_t count = ListCount(links.Get());
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IKSubDevice> member = ListItemAsSubDevice(links.Get(), i);
            // Without a search root, no link can be resolved to a node.
            if (!member || !root)
                continue;
            std::int32_t id = 0;
            OleCheck(member->GetId(&id));
            // A linked object without a node (another panel's sensor, a
            // deleted one) is skipped; the next save unlinks it.
            if (TCustomNodeData* node = root->FindByObjectId(id)) {
                node->SetPartOf(this);
                m_parts.push_back(node);
            }
        }
    } catch (...) {
        // Members found before a failure stay in Parts.
        WriteDriverLog("TPartNodeData.GetPartData: Exception");
    }
}

void TPartNodeData::SetData() {
    TDeviceNodeData::SetData();
    if (!m_subDevice)
        return;

    // A member without an object contributes -1.
    std::unordered_set<std::int32_t> memberIds;
    for (const TCustomNodeData* member : m_parts)
        memberIds.insert(member->GetSubDeviceId());

    // Unlink what is no longer a member. Ids are unique within the tree, so
    // a linked object whose id a member has is that member; only the others
    // need the search through the driver's tree.
    ComPtr<IKUnknownList> links = LinksOf(m_subDevice.Get(), m_partKind);
    // The links are copied before any RemoveChildOfKind, so removal does not run over the list
    // being read.
    std::vector<ComPtr<IKSubDevice>> linked;
    const std::int32_t count = ListCount(links.Get());
    for (std::int32_t i = 0; i < count; ++i)
        if (ComPtr<IKSubDevice> object = ListItemAsSubDevice(links.Get(), i))
            linked.push_back(std::move(object));
    for (const ComPtr<IKSubDevice>& object : linked) {
        std::int32_t id = 0;
        OleCheck(object->GetId(&id));
        if (memberIds.contains(id))
            continue;
        // A node already moved to another zone keeps its new PartOf; only a back pointer to this
        // zone is cleared.
        if (m_driver)
            if (TCustomNodeData* node = m_driver->FindByObjectId(id))
                if (node->PartOf() == this)
                    node->SetPartOf(nullptr);
        OleCheck(m_subDevice->RemoveChildOfKind(m_partKind, object.Get()));
    }

    // Every member is written and linked again, after its position.
    const BString numberName("Number");
    std::int32_t position = 0;
    for (TCustomNodeData* member : m_parts) {
        // Sets the back pointer again, so nodes added to Parts in memory point to this zone.
        member->SetPartOf(this);
        IKSubDevice* object = member->SubDevice();
        if (!object)
            throw EOleException(E_POINTER, "A zone member has no configuration object");
        ComPtr<IKPropertyBag> bag;
        OleCheck(object->GetProperties(bag.GetAddressOf()));
        if (!bag)
            throw EOleException(E_POINTER, "GetProperties answered no bag");
        // The first member gets 0, the next 1, and so on, matching the order of Parts.
        OleCheck(bag->WriteInt(numberName.get(), position++));
        OleCheck(m_subDevice->AddChildOfKind(m_partKind, object));
    }
}

} // namespace config
