// Reads what a simulator wrote with --truth into the oracle's terms: status
// requests and arming maps received, status replies sent (with the request
// each answers and whether the master can take it) and sensor code changes.
#pragma once

#include <string>

#include "tools/soak/SoakRecord.h"

namespace soak {

// Adds the file's contents to line; false with a message when it cannot be
// read or holds a line it does not understand.
bool ReadTruthFile(const std::string& path, LineTruth& line, std::string& error);

} // namespace soak
