// `korvath-host status`: the running host's report judged the way a
// monitoring system reads it (the monitoring plug-in convention): 0 every
// line polls and every panel answers, 1 some panel is offline, 2 a line's
// port is down, a line does not poll, the journal cannot be written or no
// host runs, 3 unknown.
//
// Threads: called on the command's thread only.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/HostHealth.h"
#include "platform/store/PlatformStore.h"

namespace platform {

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusWarning = 1;
inline constexpr int kStatusCritical = 2;
inline constexpr int kStatusUnknown = 3;

// The worse of two status codes: critical before warning before unknown
// before OK (what needs a person first).
int WorseStatus(int a, int b);

// A report older than this says nothing about now: the host has stopped
// looking after its lines.
inline constexpr double kStaleReportSeconds = 15.0;
// A report dated further ahead than this was written before the clock was
// set back.
inline constexpr double kReportClockSlackSeconds = 2.0;
// A line without a completed pass for this long is not polling (the
// service's watchdog gives up at the same point).
inline constexpr std::int64_t kStalledLineMs = 150000;

struct TStatusInput {
    std::optional<TRunningHost> host; // the process serving the database
    std::optional<THostHealth> health;
    std::string healthError; // why the report could not be read
    double now = 0.0;        // seconds since the Unix epoch
};

struct TLineVerdict {
    TLineReport line;
    int code = kStatusUnknown;
    std::string text; // what is wrong, or "polling"
    std::string machine; // whose host runs it, when a site has several
};

struct TStatusVerdict {
    int code = kStatusUnknown;
    std::string summary;
    std::vector<TLineVerdict> lines;
    std::optional<TJournalReport> journal;
};

TStatusVerdict JudgeStatus(const TStatusInput& input);

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char* StatusName(int code);

// Text: the summary, then one line per driver object. JSON: one object.
void PrintStatus(const TStatusVerdict& verdict, bool json, std::ostream& out);

// The report of the running host (process pid) wherever it was written
// (HealthPathsToRead); none when it has written none. Raises when none was
// found and some place could not be read.
std::optional<THostHealth> ReadRunningHostsReport(const std::string& databasePath,
                                                  std::int64_t pid);

// The whole command: reads the database's running host and its report,
// prints, and answers the exit code. A database or report that cannot be
// read is status 3, printed like any other verdict.
int ShowStatus(const std::string& databasePath, bool json, std::ostream& out);

} // namespace platform
