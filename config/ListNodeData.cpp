/*
 * Implements the folder nodes, which build one child node per configuration child, and the drivers
 * folder at the root. TDrvsNodeData has no object of its own: it asks the platform core for the
 * driver objects of m_driverType, keeps those the configurator filter lets through and builds a
 * DriverClass node for each. TDrvNodeData reads the driver's name as its caption. Child nodes
 * attach themselves to the folder during their own construction, so Children fills while GetData
 * runs.
 */
#include "config/ListNodeData.h"

#include "com/Bstr.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "config/ConfigLookups.h"
#include "config/NodeFactory.h"
#include "host/CurrentCore.h"
#include "support/DebugMessage.h"
#include "support/DriverLog.h"

namespace config {

namespace {

// Filter code under which the configurator asks for the driver objects to
// show.
constexpr std::int32_t kConfiguratorFilter = 26;
// Debug-service code of the drivers folder's reading errors.
constexpr std::uint16_t kDriversFolderErrorCode = 192;

} // namespace

// -------------------------------------------------------------- TListNodeData

void TListNodeData::Construct(ComPtr<IKSubDevice> subDevice, bool isNew, TCustomNodeData* parent) {
    // Set before the base construction because that construction runs GetData, which builds the
    // children, and each child device takes its owner device from this folder.
    m_ownerDevice = parent;
    TCustomNodeData::Construct(std::move(subDevice), isNew, parent);
}

void TListNodeData::GetData() {
    TCustomNodeData::GetData();
    try {
        if (!m_subDevice)
            return;
        ComPtr<IKUnknownList> children;
        OleCheck(m_subDevice->GetChildren(children.GetAddressOf()));
        if (!children)
            return;
        ComPtr<IKSubDeviceListSorter> sorter;
        OleCheck(CoCreateInstance(CLSID_KSubDeviceListSorter, nullptr, CLSCTX_INPROC_SERVER,
                                  IKSubDeviceListSorter::iid, sorter.GetVoidAddressOf()));
        const BString addressName("Address");
        // Children are built in the order of their "Address" property.
        OleCheck(sorter->SortByProperty(children.Get(), addressName.get(), -1));
        const std::int32_t count = ListCount(children.Get());
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IKSubDevice> child = ListItemAsSubDevice(children.Get(), i);
            if (!child)
                continue;
            // A child type of 0 accepts every child.
            if (m_childType != 0) {
                std::int32_t type = 0;
                OleCheck(child->GetType(&type));
                if (type != m_childType)
                    continue;
            }
            // Each child appends itself to this folder's Children at the end of its own
            // construction.
            CreateChildNode(std::move(child), this, false);
        }
    } catch (...) {
        // Children built before a failure stay in the folder.
        WriteDriverLog("TListNodeData.GetData: Exception");
    }
}

void TListNodeData::SetData() {
    // Only the name is written; a folder keeps its number and type as they are.
    if (m_subDevice) {
        const BString name(m_caption);
        OleCheck(m_subDevice->SetName(name.get()));
    }
    TCustomNodeData::SetData();
}

void TListNodeData::CreateChildNode(ComPtr<IKSubDevice> subDevice, TCustomNodeData* parent,
                                    bool isNew) {
    if (m_childClass)
        CreateDeviceNode(*m_childClass, std::move(subDevice), isNew, parent);
}

// -------------------------------------------------------------- TDrvsNodeData

void TDrvsNodeData::ConstructDrivers() {
    // Construct is virtual, so this runs TListNodeData's form: the owner device becomes null, and
    // the reading reaches TDrvsNodeData::GetData.
    Construct(nullptr, false, nullptr);
}

void TDrvsNodeData::GetData() {
    // With no object, the list reading only sets the caption to the template.
    TListNodeData::GetData();
    const ComPtr<IKCore> core = CurrentCore();
    // Without a core, the folder stays empty.
    if (!core)
        return;
    try {
        ComPtr<IKObjectDirectory> directory;
        OleCheck(core->GetObjectDirectory(directory.GetAddressOf()));
        ComPtr<IKUnknownList> drivers;
        OleCheck(directory->GetObjectsOfType(m_driverType, drivers.GetAddressOf()));
        ComPtr<IKObjectDirectory> filterDirectory;
        // The directory is fetched a second time to query it for its list-filter interface.
        OleCheck(core->GetObjectDirectory(filterDirectory.GetAddressOf()));
        ComPtr<IKObjectListFilter> filter;
        OleCheck(filterDirectory.As(&filter));
        ComPtr<IKUnknownList> shown;
        OleCheck(filter->FilterList(drivers.Get(), kConfiguratorFilter, shown.GetAddressOf()));
        const std::int32_t count = ListCount(shown.Get());
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IKSubDevice> driver = ListItemAsSubDevice(shown.Get(), i);
            if (driver && m_driverClass)
                CreateNode(*m_driverClass, std::move(driver), false, this);
        }
    } catch (...) {
        // Drivers built before the failure stay in the folder.
        SendDebugMessageFmt(kDriversFolderErrorCode, "An error has occurred in %s",
                            "TDrvsNodeData.GetData", 0);
    }
}

// --------------------------------------------------------------- TDrvNodeData

void TDrvNodeData::GetData() {
    TCustomNodeData::GetData();
    if (m_subDevice) {
        BString name;
        // This asks the platform for the name a second time; the name read during construction was
        // already used by the base reading.
        OleCheck(m_subDevice->GetName(name.Out()));
        m_caption = name.utf8();
    }
}

} // namespace config
