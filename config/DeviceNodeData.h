// Device nodes: TDeviceNodeData (one configuration object with a number and
// a type, e.g. a panel or a sensor), TPartNodeData (a device whose members
// are other devices linked to it under a kind, e.g. a zone) and TOPSPanel
// (base of alarm-panel nodes).
//
// Used on the configurator window's thread only.
#pragma once

#include "config/NodeData.h"

namespace config {

class TDeviceNodeData : public TCustomNodeData {
public:
    // Device construction: ObjectType defaults to 5; OwnerDevice := the
    // parent's; a missing object is created under the parent's object (or
    // the OwnerDevice's, or the driver's); a new child of a parent takes the
    // parent's lowest free number unless a number was set; then the base
    // construction.
    virtual void ConstructDevice(ComPtr<IKSubDevice> subDevice, bool isNew,
                                 TCustomNodeData* parent);
    // Sets Number when number >= 0, then ConstructDevice.
    virtual void ConstructNumbered(ComPtr<IKSubDevice> subDevice, std::int32_t number, bool isNew,
                                   TCustomNodeData* parent);
    // A new node with exactly that number (no type default).
    virtual void ConstructWithNumber(ComPtr<IKSubDevice> subDevice, TCustomNodeData* parent,
                                     std::int32_t number);

    void DeleteData() override;
    void SetData() override;

    // Four values a device may edit (the sensor keeps its distance here).
    double Value() const { return m_value; }
    void SetValue(double value) { m_value = value; }
    double DefaultValue() const { return m_defaultValue; }
    double MinValue() const { return m_minValue; }
    double MaxValue() const { return m_maxValue; }

protected:
    TDeviceNodeData() = default;

    // Creates the missing configuration object (step shared by both forms).
    ComPtr<IKSubDevice> CreateMissingObject(TCustomNodeData* parent) const;

    double m_value = 0.0;
    double m_defaultValue = 0.0;
    double m_minValue = 0.0;
    double m_maxValue = 0.0;
};

// A device with members: other nodes whose objects are linked to its
// object under PartKind, in the order of their "Number" property.
class TPartNodeData : public TDeviceNodeData {
public:
    void GetData() override;
    // Writes the device, unlinks objects that are no longer members, then
    // writes every member's position into its "Number" and links it again.
    void SetData() override;
    // Reads the member links into Parts. Errors are logged, not raised.
    virtual void GetPartData();

protected:
    TPartNodeData() = default;
    // The node below which members are looked up at load (the driver).
    virtual TCustomNodeData* MemberSearchRoot() const;
};

class TOPSPanel : public TDeviceNodeData {
protected:
    TOPSPanel() = default;
};

} // namespace config
