// Class references of the configuration tree: a node data names the class of
// its children (and the drivers folder the class of its drivers) and the
// class of the property frame that edits it.
//
// A node class is a small record with the class's name and a function that
// makes a fresh instance with the class's fixed settings in place and
// nothing read yet; the creating functions of NodeFactory.h then run the
// construction steps on it. A frame class is only a name here: the
// configurator keeps the frame classes by these names, so the model stays
// free of widget code.
#pragma once

#include <memory>
#include <string_view>

namespace config {

class TCustomNodeData;

struct TNodeClass {
    std::string_view name;
    std::unique_ptr<TCustomNodeData> (*newInstance)();
};

// Reference to a node class; nullptr = none.
using TNodeClassRef = const TNodeClass*;

// Defines T::Class for a node class T (inside the class: a public static
// member "static const TNodeClass Class;"; in its .cpp file this macro).
#define CONFIG_DEFINE_NODE_CLASS(T)                                                                \
    const ::config::TNodeClass T::Class {                                                          \
#T, []() -> std::unique_ptr < ::config::TCustomNodeData> { return std::make_unique<T>(); } \
    }

// Names of the property-frame classes the node classes refer to. An empty
// name means the node has no frame class.
namespace frame_class {
inline constexpr std::string_view kFrmDeviceDefault = "TFrmDeviceDefault";
inline constexpr std::string_view kFrmDeviceSimple = "TFrmDeviceSimple";
inline constexpr std::string_view kFrmDeviceSimple2 = "TFrmDeviceSimple2";
inline constexpr std::string_view kFrmTremloPerimeterList = "TFrmTremloPerimeterList";
inline constexpr std::string_view kFormPerimSensor = "TFormPerimSensor";
inline constexpr std::string_view kFormTremloPerimeter = "TFormTremloPerimeter";
} // namespace frame_class

} // namespace config
