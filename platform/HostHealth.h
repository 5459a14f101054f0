// The running host's report on its lines, for `korvath-host status` and
// monitoring: per driver object the serial port's state, the passes of its
// polling thread and whether each panel answers. The host writes it every
// second next to the database (replaced whole, so a reader never sees half
// of it); status reads it in another process and judges it.
//
// Threads: plain values; the functions may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Histogram.h"

namespace platform {

enum class TPortHealth { Stopped, Open, Down, Unknown };
enum class TPanelHealth { Unknown, Offline, Answering };

struct TPanelReport {
    std::int32_t address = 0;
    TPanelHealth health = TPanelHealth::Unknown;
};

struct TLineReport {
    std::int32_t objectId = 0;
    std::string name;
    bool running = false;    // the host runs an instance for it
    bool diagnosable = true; // the driver tells how its line is doing
    std::int32_t port = 0;   // serial port number, 0 for none
    TPortHealth portHealth = TPortHealth::Unknown;
    std::uint64_t passes = 0;
    // Since the last pass ended, or (before the first) since the line
    // started; none when unknown.
    std::optional<std::int64_t> quietMs;
    double lastPassEnded = 0.0; // a platform date-time; 0 before the first pass
    std::vector<TPanelReport> panels;
    // Counted since the line was last loaded, over all its panels.
    std::uint64_t silences = 0; // polls without a reply taken
    // Replies rejected, by cause: "checksum", "length", "code", "foreign_address".
    std::map<std::string, std::uint64_t> rejected{};
    std::optional<THistogram> passTimes{}; // none when the driver does not tell
};

// The event journal's side: while the database cannot take its writes, the
// host keeps them waiting in memory.
struct TJournalReport {
    bool failing = false;
    std::uint64_t waiting = 0; // writes waiting in memory
    std::uint64_t dropped = 0; // lost past the host's limit
    std::string reason;        // why the last write failed
    double waitingSince = 0.0; // when the oldest waiting write was made (DateTime); 0: none
    // Since the host started: rows written (events, shown states, resets),
    // from the journal being asked to their commit, and from the driver's
    // time of an alarm to its row's commit. Histograms: none from an older
    // host.
    std::uint64_t rows = 0;
    std::optional<THistogram> writeLatency{};
    std::optional<THistogram> alarmLatency{};
};

struct THostHealth {
    std::int64_t pid = 0;
    double writtenAt = 0.0; // seconds since the Unix epoch (wall clock: read by other processes)
    std::vector<TLineReport> lines;
    std::optional<TJournalReport> journal; // none when the host does not tell
};

// Where the host of a database writes its report: in the service's runtime
// directory ($RUNTIME_DIRECTORY, which systemd's RuntimeDirectory= gives),
// where a full database disk cannot stop it, named after the database
// file's identity (device and inode) so that every path to the file finds
// it; without one, next to the database's real path: "DB.health".
std::string HealthPathFor(const std::string& databasePath);
// Where the running host keeps journal rows that wait for the database, by
// the same rule ("DB.spool" without a runtime directory). The service's
// runtime directory is kept across restarts for it. For a database on a
// server (a URI) both files are named after the URI, and without a runtime
// directory they go to the user's state directory
// ($XDG_STATE_HOME/korvath, else ~/.local/state/korvath).
std::string SpoolPathFor(const std::string& databasePath);
// Where the running host keeps its local copy of the configuration, by the
// same rule ("DB.configuration"): beside its spool.
std::string ConfigurationCopyPathFor(const std::string& databasePath);
// Where status looks for the report, in order: the runtime directory of its
// own environment, the service's usual one (/run/korvath), next to the
// database.
std::vector<std::string> HealthPathsToRead(const std::string& databasePath);

std::string HealthToJson(const THostHealth& health);
// Raises std::runtime_error for text that is no report.
THostHealth HealthFromJson(const std::string& text);

// Writes the report through a temporary file renamed over the old one;
// neither follows a symbolic link planted in their place. Raises
// std::runtime_error naming the file when it cannot be written.
void WriteHealthFile(const std::string& path, const THostHealth& health);
// None when there is no report; raises for one that cannot be read or is no
// regular file (a symbolic link, a FIFO: nothing waits for a writer).
std::optional<THostHealth> ReadHealthFile(const std::string& path);

const char* PortHealthName(TPortHealth health);
const char* PanelHealthName(TPanelHealth health);

} // namespace platform
