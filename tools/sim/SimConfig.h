// Panel definitions for tremlo-sim from --panels and --config.
#pragma once

#include <string>

#include "tools/sim/SimPanels.h"

namespace tremlo_sim {

// Adds the panels of a list such as "1,2,7" or "1-16" with default state.
// Panels already defined (by the configuration file) are kept as they are.
bool AddPanelList(SimPanels& panels, const std::string& list, std::string& error);

// Reads a JSON configuration:
//   {"panels": [{"address": 1, "status": 32,
//                "line1": [8, 8, 0, 2], "line2": {"5": "armed alarm", "10-19": 8},
//                "silent": false, "delay_ms": 0}]}
// line1 / line2 are either an array of codes for sensors 0.. or an object
// from sensor numbers or ranges to codes; a code is 0..15 or words.
bool LoadConfig(SimPanels& panels, const std::string& path, std::string& error);

} // namespace tremlo_sim
