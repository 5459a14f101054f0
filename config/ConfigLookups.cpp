/*
 * Navigates the platform's configuration tree through its list and sub-device interfaces.
 * ListCount and ListItemAsSubDevice wrap list access. The lookups build on them with kind links
 * and numbered children, and the GetOrCreate variants add a folder object when nothing is found.
 * Every platform result passes through OleCheck, so failures reach the caller as exceptions.
 */
#include "config/ConfigLookups.h"

#include <string>

#include "com/ErrorInfo.h"
#include "support/DriverLog.h"

namespace config {

namespace {

// A platform that reports success without an object must not be followed
// into a null call.
void RequireCreated(const ComPtr<IKSubDevice>& child) {
    if (!child)
        throw EOleException(E_POINTER, "CreateChild answered no object");
}

} // namespace

std::int32_t ListCount(IKUnknownList* list) {
    std::int32_t count = 0;
    // A null list counts as empty, so callers may pass an unset ComPtr.
    if (list)
        OleCheck(list->GetCount(&count));
    return count;
}

ComPtr<IKSubDevice> ListItemAsSubDevice(IKUnknownList* list, std::int32_t index) {
    ComPtr<IUnknown> item;
    OleCheck(list->GetItem(index, item.GetAddressOf()));
    // The conversion uses As, so an element that is not a sub-device gives an empty pointer rather
    // than an error.
    return item.As<IKSubDevice>();
}

ComPtr<IKUnknownList> GetChildListByType(IKSubDevice* object, std::int32_t kind) {
    ComPtr<IKUnknownList> links;
    OleCheck(object->GetChildrenOfKind(kind, links.GetAddressOf()));
    const std::int32_t count = ListCount(links.Get());
    // With exactly one linked object, its children are the answer. If that object is not a
    // sub-device, the result stays empty.
    if (count == 1) {
        ComPtr<IKSubDevice> folder = ListItemAsSubDevice(links.Get(), 0);
        ComPtr<IKUnknownList> children;
        if (folder)
            OleCheck(folder->GetChildren(children.GetAddressOf()));
        return children;
    }
    if (count > 1) {
        std::int32_t id = 0;
        OleCheck(object->GetId(&id));
        WriteDriverLog("GetChildListByType: Error: число элементов более 1. SDN=" +
                       std::to_string(id) + ", Type=" + std::to_string(kind));
    }
    return {};
}

ComPtr<IKSubDevice> FindNumberedChild(IKSubDevice* object, std::int32_t number) {
    ComPtr<IKUnknownList> children;
    OleCheck(object->GetChildren(children.GetAddressOf()));
    const std::int32_t count = ListCount(children.Get());
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IKSubDevice> child = ListItemAsSubDevice(children.Get(), i);
        // Elements that are not sub-devices are skipped rather than failing the scan.
        if (!child)
            continue;
        std::int32_t childNumber = 0;
        OleCheck(child->GetNumber(&childNumber));
        // This is a linear scan, so with duplicate numbers the earliest in list order wins.
        if (childNumber == number)
            return child;
    }
    return {};
}

ComPtr<IKSubDevice> GetOrCreateNumberedChild(IKSubDevice* object, std::int32_t number) {
    if (ComPtr<IKSubDevice> found = FindNumberedChild(object, number))
        return found;
    ComPtr<IKSubDevice> child;
    OleCheck(object->CreateChild(kFolderObjectType, -1, child.GetAddressOf()));
    RequireCreated(child);
    OleCheck(child->SetNumber(number));
    return child;
}

ComPtr<IKSubDevice> GetOrCreateKindChild(std::int32_t kind, IKSubDevice* object) {
    ComPtr<IKUnknownList> links;
    OleCheck(object->GetChildrenOfKind(kind, links.GetAddressOf()));
    // An existing link wins, and when several exist only the first is returned; nothing is created
    // then.
    if (ListCount(links.Get()) > 0)
        return ListItemAsSubDevice(links.Get(), 0);
    ComPtr<IKSubDevice> child;
    OleCheck(object->CreateChild(kFolderObjectType, 0, child.GetAddressOf()));
    RequireCreated(child);
    OleCheck(child->SetParentOfKind(kind, object));
    return child;
}

} // namespace config
