// Creating node data through a class reference: make a fresh instance of
// the class (fixed settings in place) and run one construction form on it.
//
// The new node has appended itself to parent's Children, so parent owns it;
// a node created without a parent belongs to the caller. A failure during
// construction destroys the half-built node (detaching it from parent) and
// raises to the caller.
#pragma once

#include <memory>

#include "config/DeviceNodeData.h"
#include "config/ListNodeData.h"

namespace config {

// The plain form (folders, drivers): TCustomNodeData::Construct.
TCustomNodeData* CreateNode(const TNodeClass& nodeClass, ComPtr<IKSubDevice> subDevice, bool isNew,
                            TCustomNodeData* parent);
// The device forms; the class must be a TDeviceNodeData (else raises).
TDeviceNodeData* CreateDeviceNode(const TNodeClass& nodeClass, ComPtr<IKSubDevice> subDevice,
                                  bool isNew, TCustomNodeData* parent);
TDeviceNodeData* CreateNumberedNode(const TNodeClass& nodeClass, ComPtr<IKSubDevice> subDevice,
                                    std::int32_t number, bool isNew, TCustomNodeData* parent);
TDeviceNodeData* CreateNodeWithNumber(const TNodeClass& nodeClass, ComPtr<IKSubDevice> subDevice,
                                      TCustomNodeData* parent, std::int32_t number);
// The drivers folder (root of the tree): reads every driver object now.
std::unique_ptr<TDrvsNodeData> CreateDriversFolder(const TNodeClass& nodeClass);

} // namespace config
