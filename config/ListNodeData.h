// Folder nodes: TListNodeData (a folder object whose children of one class
// are built from its configuration object's children) and TDrvsNodeData
// (the drivers folder, the root of the tree, without an object); and
// TDrvNodeData, the node of a driver object.
//
// Used on the configurator window's thread only.
#pragma once

#include "config/NodeData.h"

namespace config {

class TListNodeData : public TCustomNodeData {
public:
    // OwnerDevice := parent (the device the folder belongs to), then the
    // base construction.
    void Construct(ComPtr<IKSubDevice> subDevice, bool isNew, TCustomNodeData* parent) override;
    // The base reading, then one ChildClass node for every child object of
    // ChildType (every child for 0), in the order of their "Address".
    void GetData() override;
    // Writes the folder's name.
    void SetData() override;
    // A ChildClass node for object below parent; nothing without ChildClass.
    virtual void CreateChildNode(ComPtr<IKSubDevice> subDevice, TCustomNodeData* parent,
                                 bool isNew);

protected:
    TListNodeData() = default;
};

class TDrvNodeData;

// The drivers folder: one DriverClass node for every driver object of
// DriverType the platform (CurrentCore) lists.
class TDrvsNodeData : public TListNodeData {
public:
    // The folder construction with no object, not new, no parent.
    virtual void ConstructDrivers();
    void GetData() override;

    std::int32_t DriverType() const { return m_driverType; }
    TNodeClassRef DriverClass() const { return m_driverClass; }
    // The driver nodes, in the platform's order.
    const std::vector<TCustomNodeData*>& Drivers() const { return Children(); }

protected:
    TDrvsNodeData() = default;

    std::int32_t m_driverType = 0;
    TNodeClassRef m_driverClass = nullptr;
};

class TDrvNodeData : public TCustomNodeData {
public:
    // The base reading; then the object's name becomes the caption even
    // when it is empty (this read is not guarded).
    void GetData() override;

    TDrvsNodeData* DriversFolder() const { return m_driversFolder; }

protected:
    TDrvNodeData() = default;

    TDrvsNodeData* m_driversFolder = nullptr;
};

} // namespace config
