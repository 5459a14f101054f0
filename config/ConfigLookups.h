// Lookups of the folder objects below driver and panel objects, shared by the
// configurator's node classes and the run time.
//
// A driver object reaches its panels folder through a link of kind 6 (and
// its perimeters folder through kind 7); a panel object holds its sensor-line
// folders and its zones folder as children numbered 1, 2 and 4. These
// functions keep no state and may be called on any thread that may use the
// platform's objects. A failing platform call raises (EOleException) at the
// call; the caller handles it.
#pragma once

#include <cstdint>

#include "com/ComPtr.h"
#include "host/korvath/KObjects.h"

namespace config {

// Type code of a folder object.
inline constexpr std::int32_t kFolderObjectType = 43;

// The children of the single object linked to object under kind; empty when
// there is none, and also when there is more than one (then a driver-log line
// names the object and the kind).
ComPtr<IKUnknownList> GetChildListByType(IKSubDevice* object, std::int32_t kind);

// The first direct child whose number equals number; empty when none does.
ComPtr<IKSubDevice> FindNumberedChild(IKSubDevice* object, std::int32_t number);

// As FindNumberedChild; a missing child is created as a folder object with
// that number.
ComPtr<IKSubDevice> GetOrCreateNumberedChild(IKSubDevice* object, std::int32_t number);

// The first object linked to object under kind (further ones are ignored);
// when none, a new folder object linked under that kind.
ComPtr<IKSubDevice> GetOrCreateKindChild(std::int32_t kind, IKSubDevice* object);

// Element index of a list as a configuration object (empty when the element
// is not one).
ComPtr<IKSubDevice> ListItemAsSubDevice(IKUnknownList* list, std::int32_t index);

// Number of elements of a list; 0 for no list.
std::int32_t ListCount(IKUnknownList* list);

} // namespace config
