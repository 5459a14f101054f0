/*
 * Each factory gets a fresh instance from the class reference and runs one construction method on
 * it. The device and drivers-folder forms first check that the instance has the expected derived
 * type. The instance stays inside a unique_ptr until construction returns, so a throw from the
 * construction method or the type check destroys it on the way out. Only after success does
 * HandOver give up the pointer; the node already sits in its parent's Children.
 * CreateDriversFolder returns a unique_ptr instead, because the root has no parent to own it.
 */
#include "config/NodeFactory.h"

#include "com/ErrorInfo.h"

namespace config {

namespace {

// A fresh instance of a device class, or an error naming the class.
std::unique_ptr<TDeviceNodeData> NewDevice(const TNodeClass& nodeClass) {
    std::unique_ptr<TCustomNodeData> node = nodeClass.newInstance();
    // On a failed cast the unique_ptr still owns the instance, so the throw below destroys it.
    auto* device = dynamic_cast<TDeviceNodeData*>(node.get());
    if (!device)
        throw EOleException(E_INVALIDARG, std::string(nodeClass.name) + " is no device class");
    // Nothing between this release and the typed unique_ptr can throw, so ownership passes without
    // a gap.
    node.release();
    return std::unique_ptr<TDeviceNodeData>(device);
}

// The node joined its parent's Children during construction: from then on
// the parent owns it.
template <class T> T* HandOver(std::unique_ptr<T> node) {
    return node.release();
}

} // namespace

TCustomNodeData* CreateNode(const TNodeClass& nodeClass, ComPtr<IKSubDevice> subDevice, bool isNew,
                            TCustomNodeData* parent) {
    std::unique_ptr<TCustomNodeData> node = nodeClass.newInstance();
    // If Construct throws, node still owns the instance and deletes it before the exception
    // reaches the caller.
    node->Construct(std::move(subDevice), isNew, parent);
    return HandOver(std::move(node));
}

TDeviceNodeData* CreateDeviceNode(const TNodeClass& nodeClass, ComPtr<IKSubDevice> subDevice,
                                  bool isNew, TCustomNodeData* parent) {
    std::unique_ptr<TDeviceNodeData> node = NewDevice(nodeClass);
    node->ConstructDevice(std::move(subDevice), isNew, parent);
    return HandOver(std::move(node));
}

TDeviceNodeData* CreateNumberedNode(const TNodeClass& nodeClass, ComPtr<IKSubDevice> subDevice,
                                    std::int32_t number, bool isNew, TCustomNodeData* parent) {
    std::unique_ptr<TDeviceNodeData> node = NewDevice(nodeClass);
    node->ConstructNumbered(std::move(subDevice), number, isNew, parent);
    return HandOver(std::move(node));
}

TDeviceNodeData* CreateNodeWithNumber(const TNodeClass& nodeClass, ComPtr<IKSubDevice> subDevice,
                                      TCustomNodeData* parent, std::int32_t number) {
    std::unique_ptr<TDeviceNodeData> node = NewDevice(nodeClass);
    node->ConstructWithNumber(std::move(subDevice), parent, number);
    return HandOver(std::move(node));
}

std::unique_ptr<TDrvsNodeData> CreateDriversFolder(const TNodeClass& nodeClass) {
    std::unique_ptr<TCustomNodeData> node = nodeClass.newInstance();
    auto* folder = dynamic_cast<TDrvsNodeData*>(node.get());
    if (!folder)
        throw EOleException(E_INVALIDARG, std::string(nodeClass.name) + " is no drivers folder");
    node.release();
    std::unique_ptr<TDrvsNodeData> result(folder);
    // ConstructDrivers runs only after result owns the folder, so a failure while reading the
    // drivers frees it.
    result->ConstructDrivers();
    return result;
}

} // namespace config
