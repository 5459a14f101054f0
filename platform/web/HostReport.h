// What the running host reports on its lines (the report 'korvath-host
// status' reads), for the page (a port down, a panel silent) and for a
// monitoring scraper (/metrics in the Prometheus text format).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/HostHealth.h"
#include "platform/store/PlatformStore.h"

namespace platform::web {

// The running host's report; none when no host runs or it has not written
// one that can be read.
std::optional<THostHealth> RunningHostReport(TPlatformStore& store);

// {"host": true/false, "lines": [{"id", "port": "open"|"down"|..., "passes",
//   "panels": {"ADDRESS": "answering"|"offline"|"unknown"}}]}
nlohmann::json HealthJson(const std::optional<THostHealth>& report);

// The figures in the Prometheus text format (version 0.0.4).
std::string MetricsText(TPlatformStore& store, const std::optional<THostHealth>& report);

} // namespace platform::web
