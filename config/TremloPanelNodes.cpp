// The panel, sensor-line, sensor, zones-folder and zone nodes of the Tremlo
// tree.
#include "config/TremloNodes.h"

#include "com/Bstr.h"
#include "com/ErrorInfo.h"
#include "config/ConfigLookups.h"
#include "config/NodeFactory.h"
#include "support/DriverLog.h"
#include "support/TranslationMark.h"

namespace config {

CONFIG_DEFINE_NODE_CLASS(TTremloPanel);
CONFIG_DEFINE_NODE_CLASS(TTremloSensors);
CONFIG_DEFINE_NODE_CLASS(TTremloSensor);
CONFIG_DEFINE_NODE_CLASS(TTremloZones);
CONFIG_DEFINE_NODE_CLASS(TTremloZone);

namespace {

// Distance of a sensor from the previous one, metres.
constexpr double kDefaultDistance = 5.0;
// The default equals the maximum, so a sensor's value ranges from 0.0 up to 5.0 and starts at the
// upper bound.
constexpr double kMaxDistance = 5.0;

template <class Folder>
Folder* CreateFolder(IKSubDevice* panelObject, std::int32_t number, bool isNew,
                     TCustomNodeData* panel) {
    // The folder object below the panel is found by number and created when missing.
    ComPtr<IKSubDevice> folderObject = GetOrCreateNumberedChild(panelObject, number);
    return static_cast<Folder*>(CreateNode(Folder::Class, folderObject, isNew, panel));
}

ComPtr<IKPropertyBag> PropertiesOf(IKSubDevice* object) {
    ComPtr<IKPropertyBag> bag;
    OleCheck(object->GetProperties(bag.GetAddressOf()));
    // A success code can still come with a null bag; raising here avoids calling through a null
    // pointer.
    if (!bag)
        throw EOleException(E_POINTER, "GetProperties answered no bag");
    return bag;
}

} // namespace

// --------------------------------------------------------------- TTremloPanel

TTremloPanel::TTremloPanel() {
    m_description = N_("Прибор");
    m_objectType = object_type::kPanel;
    m_captionTemplate = "Прибор %A#3";
    m_imageIndex = 5;
}

void TTremloPanel::ConstructDevice(ComPtr<IKSubDevice> subDevice, bool isNew,
                                   TCustomNodeData* parent) {
    // The base runs first so that m_subDevice is set before the folder objects are looked up below
    // it.
    TOPSPanel::ConstructDevice(std::move(subDevice), isNew, parent);
    m_actions = {std::string(action_name::kDelete)};
    m_frameClass = frame_class::kFrmDeviceSimple2;
    // Line 1, line 2, zones: in this order in Children; a new panel object
    // gets the three folder objects at once.
    m_line1 = CreateFolder<TTremloSensors>(m_subDevice.Get(), panel_folder::kLine1, isNew, this);
    m_line2 = CreateFolder<TTremloSensors>(m_subDevice.Get(), panel_folder::kLine2, isNew, this);
    // The zones folder comes after both lines because zones read their member sensors while the
    // panel is being built, so the sensors must already exist below the panel.
    m_zonesFolder =
        CreateFolder<TTremloZones>(m_subDevice.Get(), panel_folder::kZones, isNew, this);
}

// ------------------------------------------------------------- TTremloSensors

TTremloSensors::TTremloSensors() {
    m_description = N_("Список виброчувствительных датчиков");
    m_childClass = &TTremloSensor::Class;
    m_childType = 0;
    m_captionTemplate = "Линия %A#1";
    m_imageIndex = 6;
    m_maxNumber = 99;
    m_minNumber = 0;
}

void TTremloSensors::Construct(ComPtr<IKSubDevice> subDevice, bool isNew, TCustomNodeData* parent) {
    TListNodeData::Construct(std::move(subDevice), isNew, parent);
    m_actions = {std::string(action_name::kAdd), std::string(action_name::kDelete)};
    if (m_subDevice)
        OleCheck(m_subDevice->InitFolder(0));
    m_frameClass = frame_class::kFrmTremloPerimeterList;
}

// -------------------------------------------------------------- TTremloSensor

TTremloSensor::TTremloSensor() {
    m_description = N_("Виброчувствительный датчик");
    m_objectType = object_type::kSensor;
    m_captionTemplate = "Датчик %ODA#3.%OA#1.%A#3";
    m_value = kDefaultDistance;
    m_defaultValue = kDefaultDistance;
    m_maxValue = kMaxDistance;
    m_minValue = 0.0;
    m_imageIndex = 6;
}

void TTremloSensor::ConstructDevice(ComPtr<IKSubDevice> subDevice, bool isNew,
                                    TCustomNodeData* parent) {
    TDeviceNodeData::ConstructDevice(std::move(subDevice), isNew, parent);
    m_actions = {std::string(action_name::kDelete), std::string(action_name::kProperties)};
    m_frameClass = frame_class::kFormPerimSensor;
}

void TTremloSensor::InitNewData() {
    // The value is reset before the identity step, so it holds the default even when that step
    // fails.
    m_value = m_defaultValue;
    // The number given by the creator stays unless the object has one.
    try {
        if (m_subDevice)
            TakeNewObjectIdentity();
    } catch (...) {
        // The failure is only logged, so the caption below is still built for the new sensor.
        WriteDriverLog("TTremloSensor.InitNewData: Exception");
    }
    m_caption = ExpandCaption(-1);
}

void TTremloSensor::GetData() {
    // The base reading comes first; the distance read comes after it and uses the object
    // m_subDevice refers to afterwards.
    TDeviceNodeData::GetData();
    try {
        if (!m_subDevice)
            return;
        const BString distanceName("Distance");
        OleCheck(PropertiesOf(m_subDevice.Get())
                     ->ReadFloat(distanceName.get(), m_defaultValue, &m_value));
    } catch (...) {
        // Unlike SetData, read errors are logged and swallowed, so one bad sensor does not stop
        // the tree from loading.
        WriteDriverLog("TTremloSensor.GetData: Exception");
    }
}

void TTremloSensor::SetData() {
    if (m_subDevice) {
        const BString distanceName("Distance");
        // Distance is written before the base SetData; if this write raises, name, type and number
        // are not written either.
        OleCheck(PropertiesOf(m_subDevice.Get())->WriteFloat(distanceName.get(), m_value));
    }
    TDeviceNodeData::SetData();
}

// --------------------------------------------------------------- TTremloZones

TTremloZones::TTremloZones() {
    m_description = N_("Список зон");
    m_childClass = &TTremloZone::Class;
    m_childType = 0;
    m_captionTemplate = "Список зон";
    m_imageIndex = 13;
    m_maxNumber = 4;
    m_minNumber = 1;
}

void TTremloZones::Construct(ComPtr<IKSubDevice> subDevice, bool isNew, TCustomNodeData* parent) {
    TListNodeData::Construct(std::move(subDevice), isNew, parent);
    m_actions = {std::string(action_name::kAdd), std::string(action_name::kDelete)};
    if (m_subDevice)
        OleCheck(m_subDevice->InitFolder(0));
    m_frameClass = frame_class::kFrmDeviceDefault;
}

// ---------------------------------------------------------------- TTremloZone

TTremloZone::TTremloZone() {
    m_description = N_("Зона - Группа виброчувствительных датчиков");
    m_objectType = object_type::kZone;
    m_captionTemplate = "Зона %ODA#3.%A#1";
    m_imageIndex = 13;
    m_partKind = link_kind::kZoneMember;
}

void TTremloZone::ConstructDevice(ComPtr<IKSubDevice> subDevice, bool isNew,
                                  TCustomNodeData* parent) {
    // m_parent is set before the base runs, so code reached from the base construction already
    // sees the parent.
    m_parent = parent;
    TPartNodeData::ConstructDevice(std::move(subDevice), isNew, parent);
    m_actions = {std::string(action_name::kDelete)};
    m_frameClass = frame_class::kFormTremloPerimeter;
}

TCustomNodeData* TTremloZone::MemberSearchRoot() const {
    // Member lookup starts from the owner device rather than from the driver's tree.
    return m_ownerDevice;
}

} // namespace config
