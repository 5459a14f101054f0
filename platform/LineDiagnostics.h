// korvath-host diag: the serial lines' figures of the running host's driver
// instances, asked for by another korvath-host process through the same
// request table as arm and disarm.
//
// - The running host answers a "diag" request with LineDiagnosticsJson of
//   every instance that offers ITremloLineDiag (JSON Lines in the request's
//   message).
// - The asking process prints them as they came (--json) or as a table.
//
// Threads: LineDiagnosticsJson may be called on any thread (the interface
// allows it); the host calls it on its own. The rest is plain formatting and
// the asking process's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "com/Unknown.h"
#include "platform/store/PlatformStore.h"

namespace platform {

// The figures of one driver instance as JSON Lines: one "line" object, then
// one "panel" object per panel in polling order. Empty when the instance
// offers no line diagnostics. Raises when the driver fails the call.
std::string LineDiagnosticsJson(std::int32_t driverObjectId, const std::string& name,
                                IUnknown* instance);

// The JSON Lines of LineDiagnosticsJson as a table for people: a line per
// serial line, then a row per panel. Raises on text that is not such JSON.
std::string LineDiagnosticsTable(const std::string& jsonLines);

// Exit codes of ShowLineDiagnostics.
inline constexpr int kDiagShown = 0;
inline constexpr int kDiagFailed = 1;
inline constexpr int kDiagNoHost = 2;

// Asks the running host for the figures and prints them on out, as JSON
// Lines or as a table; reasons on err.
int ShowLineDiagnostics(TPlatformStore& store, bool json, std::chrono::milliseconds timeout,
                        std::ostream& out, std::ostream& err);

} // namespace platform
