// The JSON description of drivers that `korvath-host import` reads and
// `export` writes:
//
//   {"drivers": [{"name", "number", "net_key1", "net_key2", "context_key",
//     "ports": [{"number", "name", "device", "BaudRate", "DataBits", "ParityBits",
//                "StopBits", "ReadInterval", "ReadTotalMultiplier", "ReadTotalConstant"}],
//     "panels_name",
//     "panels": [{"number", "name", "zones_name",
//       "lines": [{"number": 1 or 2, "name", "sensors": [{"number", "name", "distance"}]}],
//       "zones": [{"number", "name", "armed", "members": [{"line", "sensor"}]}]}],
//     "perimeters_name",
//     "perimeters": [{"number", "name", "armed",
//                     "sensors": [{"panel", "line", "sensor"}]}]}]}
//
// Numbers of ports, panels, lines, sensors, zones, perimeters and of member
// references are required; everything else is optional, names default to
// empty. It becomes the configuration tree drivers read: a driver object
// (type 261) with serial-port children (42, the seven line settings as
// properties, the device in the port map), a panels folder (43) linked under
// kind 6 holding panels (5), each with folders numbered 1, 2 and 4 for its
// two sensor lines (sensors: type 6, "Distance") and its zones (13, state
// property "Armed", kind-2 links to the members, each member's "Number" its
// position); and a perimeters folder linked under kind 7 with perimeters
// (kind-5 links in the given order, each link's "Number" its position).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/PortMap.h"
#include "platform/store/PlatformStore.h"

namespace platform {

// Bad input: the text names the place ("drivers[0].panels[1].number: ...",
// or the line and column of a JSON syntax error).
class TImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TImportSummary {
    std::int32_t drivers = 0;
    std::int32_t objects = 0;
};

// Imports a description into the store as one transaction: on any error
// nothing of it stays (the port map's entries included). portMap may be
// null (devices are then checked but not written). A driver whose name the
// database has already is refused, unless replace is set: then the driver
// of that name is deleted with its objects first, in the same transaction.
TImportSummary ImportConfiguration(TPlatformStore& store, const std::string& jsonText,
                                   TPortMap* portMap, bool replace = false);

// Adds one panel to a driver object, as one transaction: jsonText is one
// element of a driver's "panels" in the format above. Its number must be new
// among the driver's panels.
TImportSummary ImportPanel(TPlatformStore& store, std::int32_t driverId,
                           const std::string& jsonText);

// Describes every driver object of the store in the import format. What the
// format cannot hold (a zone member of another panel, a perimeter sensor of
// another driver) is left out and named in warnings.
nlohmann::ordered_json ExportConfiguration(TPlatformStore& store, TPortMap* portMap,
                                           std::vector<std::string>* warnings);

} // namespace platform
