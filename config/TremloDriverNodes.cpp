// The root, driver and panels-folder nodes of the Tremlo tree.
#include "config/TremloNodes.h"

#include "com/ErrorInfo.h"
#include "config/ConfigLookups.h"
#include "config/NodeFactory.h"
#include "host/CurrentCore.h"
#include "support/TranslationMark.h"

namespace config {

CONFIG_DEFINE_NODE_CLASS(TTremloDrivers);
CONFIG_DEFINE_NODE_CLASS(TTremloDriver);
CONFIG_DEFINE_NODE_CLASS(TTremloPanels);

// ------------------------------------------------------------- TTremloDrivers

TTremloDrivers::TTremloDrivers() {
    m_captionTemplate = "Драйвера";
    m_driverType = object_type::kDriver;
    m_driverClass = &TTremloDriver::Class;
}

std::unique_ptr<TTremloDrivers> TTremloDrivers::Create() {
    std::unique_ptr<TDrvsNodeData> folder = CreateDriversFolder(Class);
    // This downcast relies on Class producing TTremloDrivers instances, since CreateDriversFolder
    // only proves the type is TDrvsNodeData.
    return std::unique_ptr<TTremloDrivers>(static_cast<TTremloDrivers*>(folder.release()));
}

// -------------------------------------------------------------- TTremloDriver

TTremloDriver::TTremloDriver() {
    m_description = N_("Драйвер \"Korvath-2 - Tremlo\"");
    m_captionTemplate = "Драйвер Tremlo";
    m_imageIndex = 26;
}

TTremloDriver::~TTremloDriver() {
    // The driver object is released only when one was attached; a node whose construction failed
    // may have none.
    if (m_subDevice)
        m_subDevice->ReleaseObject(); // nothing to do about a failure here
    if (m_panelsFolder) {
        TTremloPanels* folder = m_panelsFolder;
        // The member is cleared before the delete, so code reached while the folder is being
        // destroyed, such as GetAllSensors, sees nullptr rather than a half-destroyed folder.
        m_panelsFolder = nullptr;
        delete folder; // detaches itself from Children
    }
}

void TTremloDriver::Construct(ComPtr<IKSubDevice> subDevice, bool isNew, TCustomNodeData* parent) {
    TDrvNodeData::Construct(std::move(subDevice), isNew, parent);
    m_driver = this;
    // This is nullptr when the parent is not a drivers folder; dynamic_cast does not throw here.
    m_driversFolder = dynamic_cast<TDrvsNodeData*>(parent);
    m_frameClass = frame_class::kFrmDeviceDefault;
    // The base Construct has already joined the parent, so this throw relies on the factory
    // deleting the node, which detaches it.
    if (!m_subDevice)
        throw EOleException(E_POINTER, "A driver node needs its driver object");
    ComPtr<IKSubDevice> folderObject =
        GetOrCreateKindChild(link_kind::kPanelsFolder, m_subDevice.Get());
    m_panelsFolder =
        static_cast<TTremloPanels*>(CreateNode(TTremloPanels::Class, folderObject, false, this));
}

void TTremloDriver::SetData() {
    const ComPtr<IKCore> core = CurrentCore();
    if (!core)
        throw EOleException(E_POINTER, "No platform core to save the driver with");
    ComPtr<IKObjectDirectory> directory;
    OleCheck(core->GetObjectDirectory(directory.GetAddressOf()));
    OleCheck(directory->UpdateObject(m_subDevice.Get()));
    // The modified flag is cleared only after both calls succeed; an OleCheck throw leaves it set
    // so the change still counts as unsaved.
    m_modified = false;
}

std::vector<TCustomNodeData*> TTremloDriver::GetAllSensors() const {
    std::vector<TCustomNodeData*> sensors;
    if (!m_panelsFolder)
        return sensors;
    for (TCustomNodeData* child : m_panelsFolder->Children()) {
        const auto* panel = dynamic_cast<const TTremloPanel*>(child);
        if (!panel)
            continue;
        // A panel without one of its line folders simply contributes nothing for that line.
        for (const TTremloSensors* line : {panel->Line1(), panel->Line2()})
            if (line)
                sensors.insert(sensors.end(), line->Children().begin(), line->Children().end());
    }
    return sensors;
}

// -------------------------------------------------------------- TTremloPanels

TTremloPanels::TTremloPanels() {
    m_description = N_("Список приборов текущего драйвера");
    m_childClass = &TTremloPanel::Class;
    m_childType = 0;
    m_captionTemplate = "Приборы";
    m_imageIndex = 28;
    m_maxNumber = 254;
    m_minNumber = 0;
}

void TTremloPanels::Construct(ComPtr<IKSubDevice> subDevice, bool isNew, TCustomNodeData* parent) {
    TListNodeData::Construct(std::move(subDevice), isNew, parent);
    m_actions = {std::string(action_name::kAdd), std::string(action_name::kDelete)};
    if (m_subDevice)
        OleCheck(m_subDevice->InitFolder(0));
    m_frameClass = frame_class::kFrmDeviceDefault;
}

} // namespace config
