/*
 * Builds the host's report on one running line from what the driver instance answers. ReportOnLine
 * fills in the identity fields, then asks the instance for ITremloLineDiag and copies the line
 * figures, the panel list and an optional pass-time histogram into the report. The two mapping
 * helpers turn the driver's numeric port and link states into health values, and any code they do
 * not list becomes Unknown. A failed query or call at the line or panel stage returns early with
 * diagnosable false. A missing or unusable histogram only leaves passTimes empty.
 */
#include "platform/LineReports.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "com/ComPtr.h"
#include "host/TremloLineDiag.h"

namespace platform {

namespace {

TPortHealth PortHealthOf(std::int32_t portState) {
    switch (portState) {
    case 0:
        return TPortHealth::Stopped;
    case 1:
        return TPortHealth::Open;
    case 2:
        return TPortHealth::Down;
    default:
        return TPortHealth::Unknown;
    }
}

TPanelHealth PanelHealthOf(std::int32_t linkState) {
    switch (linkState) {
    case 2:
        return TPanelHealth::Offline;
    case 3:
        return TPanelHealth::Answering;
    default:
        return TPanelHealth::Unknown;
    }
}

// The driver's pass-time histogram; none from a driver without it or with
// figures that do not make one.
std::optional<THistogram> PassTimesOf(IKDriverInstance* instance) {
    ComPtr<ITremloPassTimes> passTimes;
    TTremloPassTimes times;
    // A failed query, a failed call or a bound count outside 0..kTremloPassTimeBuckets gives no
    // histogram. The checks short-circuit, so passTimes is only used after QueryInterface
    // succeeded, and the range check limits how far the copies below read.
    if (FAILED(instance->QueryInterface(ITremloPassTimes::iid, passTimes.GetVoidAddressOf())) ||
        FAILED(passTimes->GetPassTimes(&times)) || times.BoundCount < 0 ||
        times.BoundCount > kTremloPassTimeBuckets)
        return std::nullopt;
    const auto bounds = std::size_t(times.BoundCount);
    try {
        // One more count than bounds is passed: with BoundCount 3, three upper bounds and four
        // counts go to FromCounts.
        return THistogram::FromCounts({times.UpperBoundS, times.UpperBoundS + bounds},
                                      {times.Counts, times.Counts + bounds + 1}, times.SumS);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

} // namespace

TLineReport ReportOnLine(IKDriverInstance* instance, std::int32_t objectId, const std::string& name,
                         std::chrono::steady_clock::time_point started) {
    TLineReport report;
    report.objectId = objectId;
    report.name = name;
    // Set before any query, so even a report that is not diagnosable says the line runs.
    report.running = true;
    ComPtr<ITremloLineDiag> diag;
    TTremloLineInfo info;
    // A null instance short-circuits before any call and gives the same not-diagnosable report.
    if (!instance ||
        FAILED(instance->QueryInterface(ITremloLineDiag::iid, diag.GetVoidAddressOf())) ||
        FAILED(diag->GetLineInfo(&info))) {
        report.diagnosable = false;
        return report;
    }
    report.port = info.PortNumber;
    report.portHealth = PortHealthOf(info.PortState);
    report.passes = info.Passes;
    report.lastPassEnded = info.LastPassEnded;
    // With no age from the driver (negative), the quiet time counts from started: a line loaded 5
    // s ago gives 5000.
    if (info.LastPassAgeMs >= 0)
        report.quietMs = info.LastPassAgeMs;
    else
        report.quietMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();

    // The panel list may grow between the two calls (a reload): ask again
    // with room for all; report what was copied.
    std::vector<TTremloPanelInfo> panels(std::size_t(std::max(info.PanelCount, 0)));
    std::size_t copied = 0;
    // Each attempt offers the buffer's size; when the driver reports a different count, the buffer
    // takes that size and is offered again, three attempts at most. Example: room for 4, count 6:
    // copied is 4, which differs from 6, so the buffer grows to 6 and the driver is asked again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::int32_t count = 0;
        if (FAILED(diag->GetPanelInfo(std::int32_t(panels.size()), panels.data(), &count))) {
            report.diagnosable = false;
            return report;
        }
        // Clamped to the buffer, so a larger reported count never counts slots the driver did not
        // fill; a negative count counts as none.
        copied = std::min(std::size_t(std::max(count, 0)), panels.size());
        if (copied == std::size_t(count))
            break;
        panels.resize(std::size_t(count));
    }
    // After the last attempt, copied may still be below the latest count; only the filled entries
    // are kept.
    panels.resize(copied);
    // All four causes appear, at zero, even when there are no panels.
    for (const char* cause : {"checksum", "length", "code", "foreign_address"})
        report.rejected[cause] = 0;
    for (const TTremloPanelInfo& panel : panels) {
        report.panels.push_back({panel.Address, PanelHealthOf(panel.LinkState)});
        report.silences += panel.Silences;
        report.rejected["checksum"] += panel.BadCheckSum;
        report.rejected["length"] += panel.BadLength;
        report.rejected["code"] += panel.BadCode;
        report.rejected["foreign_address"] += panel.ForeignAddress;
    }
    // Asked for separately; its absence does not make the report undiagnosable.
    report.passTimes = PassTimesOf(instance);
    return report;
}

} // namespace platform
