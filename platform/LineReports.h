// The host's report on one running line, from what the driver instance
// tells through its line-diagnostics interface (ITremloLineDiag). A driver
// that does not offer the interface gives a report marked not diagnosable.
//
// Threads: the host's main thread; the driver answers without stopping the
// line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "host/korvath/Korvath.h"
#include "platform/HostHealth.h"

namespace platform {

// started: when the line was last (re)loaded, for its quiet time before the
// first pass.
TLineReport ReportOnLine(IKDriverInstance* instance, std::int32_t objectId, const std::string& name,
                         std::chrono::steady_clock::time_point started);

} // namespace platform
