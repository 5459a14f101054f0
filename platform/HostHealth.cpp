/*
 * Names the per-database files a host process uses (health report, spool, configuration copy) and
 * writes and reads the health report as JSON. A file goes in the process's runtime directory,
 * named by the database file's device and inode or by a hash of a server URI. Without one, it goes
 * beside the database, or in a state directory for a server. HealthToJson and HealthFromJson
 * mirror each other: the state names written by PortHealthName and PanelHealthName are parsed back
 * by EnumFromName. WriteHealthFile replaces the report through a ".new" file and rename, and
 * ReadHealthFile refuses links, non-regular files and oversized files before parsing.
 */
#include "platform/HostHealth.h"
#include "platform/store/SqlDialect.h"
#include "support/ReadWholeFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace platform {

namespace {

using nlohmann::json;

// Tries each integer from 0 to count-1 cast to E, so a name is found only when the enumerators
// hold exactly those values; anything else throws, and the throw is not a json::exception.
template <class E> E EnumFromName(const std::string& name, const char* (*nameOf)(E), int count) {
    for (int i = 0; i < count; ++i)
        if (name == nameOf(static_cast<E>(i)))
            return static_cast<E>(i);
    throw std::runtime_error("unknown state '" + name + "' in the host's report");
}

} // namespace

// Any value not listed, including one cast from an out-of-range integer, yields "unknown".
const char* PortHealthName(TPortHealth health) {
    switch (health) {
    case TPortHealth::Stopped:
        return "stopped";
    case TPortHealth::Open:
        return "open";
    case TPortHealth::Down:
        return "down";
    case TPortHealth::Unknown:
        break;
    }
    return "unknown";
}

const char* PanelHealthName(TPanelHealth health) {
    switch (health) {
    case TPanelHealth::Offline:
        return "offline";
    case TPanelHealth::Answering:
        return "answering";
    case TPanelHealth::Unknown:
        break;
    }
    return "unknown";
}

namespace {

// Only HealthPathsToRead looks here, as a second place to find a report.
constexpr const char* kServiceRuntimeDirectory = "/run/korvath";
// A report is a few hundred bytes a line; more is no report.
constexpr off_t kLongestReport = 16 * 1024 * 1024;

// The first directory systemd names (it separates several with ':').
std::optional<std::string> OwnRuntimeDirectory() {
    // Takes the text before the first ':', for example "/run/a" from "/run/a:/run/b". With no ':',
    // find yields npos and the whole value is kept.
    const char* value = std::getenv("RUNTIME_DIRECTORY");
    if (!value || !*value)
        return std::nullopt;
    std::string directory = value;
    return directory.substr(0, directory.find(':'));
}

// A database on a server has no file to name the host's files after: they
// are named after its URI (which holds no password) instead.
std::string ServerFileName(const std::string& uri, const char* extension) {
    // The same URI always gives the same sixteen-digit name, so writer and readers agree without
    // sharing state.
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (const unsigned char c : uri)
        hash = (hash ^ c) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "/korvath-pg-%016llx%s",
                  static_cast<unsigned long long>(hash), extension);
    return name;
}

// Where a host keeps its files for a database on a server when systemd gave
// it no runtime directory: the user's state directory, made when missing.
std::string StateDirectory() {
    std::string directory;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        directory = std::string(state) + "/korvath";
    else if (const char* home = std::getenv("HOME"); home && *home)
        directory = std::string(home) + "/.local/state/korvath";
    else
        directory = "/tmp";
    // Failures to create the directory are swallowed here and show up when the file is opened.
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    return directory;
}

// Naming by device and inode gives the same file for every path that reaches the same database,
// such as a link or another spelling. nullopt when the database cannot be stat'ed lets callers
// fall back to a file beside it.
std::optional<std::string> FileIn(const std::string& directory, const std::string& databasePath,
                                  const char* extension) {
    if (IsPostgresUri(databasePath))
        return directory + ServerFileName(databasePath, extension);
    struct stat st {};
    if (::stat(databasePath.c_str(), &st) != 0)
        return std::nullopt;
    char name[96];
    std::snprintf(name, sizeof name, "/korvath-%llx-%llu%s",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), extension);
    return directory + name;
}

std::string FileBeside(const std::string& databasePath, const char* extension) {
    if (IsPostgresUri(databasePath))
        return StateDirectory() + ServerFileName(databasePath, extension);
    std::error_code error;
    // canonical resolves links so the file lands beside the real database; on error the path is
    // used as given, so "/data/x.db" gives "/data/x.db.health".
    const auto real = std::filesystem::canonical(databasePath, error);
    return (error ? databasePath : real.string()) + extension;
}

std::optional<std::string> ReportIn(const std::string& directory, const std::string& databasePath) {
    return FileIn(directory, databasePath, ".health");
}

std::string ReportBeside(const std::string& databasePath) {
    return FileBeside(databasePath, ".health");
}

} // namespace

// Writers use one path: their own runtime directory when it exists and names the file, else beside
// the database.
std::string HealthPathFor(const std::string& databasePath) {
    if (const auto directory = OwnRuntimeDirectory())
        if (const auto path = ReportIn(*directory, databasePath))
            return *path;
    return ReportBeside(databasePath);
}

std::string SpoolPathFor(const std::string& databasePath) {
    if (const auto directory = OwnRuntimeDirectory())
        if (const auto path = FileIn(*directory, databasePath, ".spool"))
            return *path;
    return FileBeside(databasePath, ".spool");
}

std::string ConfigurationCopyPathFor(const std::string& databasePath) {
    if (const auto directory = OwnRuntimeDirectory())
        if (const auto path = FileIn(*directory, databasePath, ".configuration"))
            return *path;
    return FileBeside(databasePath, ".configuration");
}

// Readers try, in order, the caller's own runtime directory, the fixed service directory, then the
// file beside the database. A path already listed is dropped, and the beside path is always last.
std::vector<std::string> HealthPathsToRead(const std::string& databasePath) {
    std::vector<std::string> paths;
    for (const auto& directory :
         {OwnRuntimeDirectory(), std::optional<std::string>(kServiceRuntimeDirectory)})
        if (directory)
            if (const auto path = ReportIn(*directory, databasePath))
                if (std::find(paths.begin(), paths.end(), *path) == paths.end())
                    paths.push_back(*path);
    paths.push_back(ReportBeside(databasePath));
    return paths;
}

namespace {

json HistogramJson(const std::optional<THistogram>& histogram) {
    // An absent histogram becomes JSON null, which HistogramFrom reads back like a missing key.
    if (!histogram)
        return nullptr;
    return {{"le", histogram->Bounds()}, {"counts", histogram->Counts()}, {"sum", histogram->Sum()}};
}

std::optional<THistogram> HistogramFrom(const json& parent, const char* name) {
    const auto it = parent.find(name);
    if (it == parent.end() || it->is_null())
        return std::nullopt;
    try {
        return THistogram::FromCounts(it->at("le").get<std::vector<double>>(),
                                      it->at("counts").get<std::vector<std::uint64_t>>(),
                                      it->at("sum").get<double>());
    } catch (const std::invalid_argument& e) {
        // FromCounts' size error is rethrown with the field's name. JSON errors from at and get
        // pass on as json::exception and are converted by HealthFromJson.
        throw std::runtime_error(std::string("the host's report is damaged: ") + name + ": " +
                                 e.what());
    }
}

template <class T> T ValueOr(const json& parent, const char* name, T fallback) {
    const auto it = parent.find(name);
    // A missing key gives the fallback; a key that is present must convert to T or a json type
    // error is thrown.
    return it == parent.end() ? fallback : it->get<T>();
}

} // namespace

std::string HealthToJson(const THostHealth& health) {
    json lines = json::array();
    for (const TLineReport& line : health.lines) {
        json panels = json::array();
        for (const TPanelReport& panel : line.panels)
            panels.push_back(
                {{"address", panel.address}, {"state", PanelHealthName(panel.health)}});
        lines.push_back({{"object", line.objectId},
                         {"name", line.name},
                         {"running", line.running},
                         {"diagnosable", line.diagnosable},
                         {"port", line.port},
                         {"port_state", PortHealthName(line.portHealth)},
                         {"passes", line.passes},
                         {"quiet_ms", line.quietMs ? json(*line.quietMs) : json(nullptr)},
                         {"last_pass", line.lastPassEnded},
                         {"panels", panels},
                         {"silences", line.silences},
                         {"rejected", line.rejected},
                         {"pass_times", HistogramJson(line.passTimes)}});
    }
    // The journal key is left out entirely when there is no journal, which HealthFromJson reads
    // back as none.
    json out{{"pid", health.pid}, {"written_at", health.writtenAt}, {"lines", lines}};
    if (health.journal)
        out["journal"] = {{"failing", health.journal->failing},
                          {"waiting", health.journal->waiting},
                          {"dropped", health.journal->dropped},
                          {"reason", health.journal->reason},
                          {"waiting_since", health.journal->waitingSince},
                          {"rows", health.journal->rows},
                          {"write_latency", HistogramJson(health.journal->writeLatency)},
                          {"alarm_latency", HistogramJson(health.journal->alarmLatency)}};
    // The replace handler substitutes invalid UTF-8 in names rather than throwing from dump.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

THostHealth HealthFromJson(const std::string& text) {
    // Keys read with at are required; silences, rejected, rows, waiting_since and the histograms
    // may be absent and get defaults.
    try {
        const json in = json::parse(text);
        THostHealth health;
        health.pid = in.at("pid").get<std::int64_t>();
        health.writtenAt = in.at("written_at").get<double>();
        for (const json& l : in.at("lines")) {
            TLineReport line;
            line.objectId = l.at("object").get<std::int32_t>();
            line.name = l.at("name").get<std::string>();
            line.running = l.at("running").get<bool>();
            line.diagnosable = l.at("diagnosable").get<bool>();
            line.port = l.at("port").get<std::int32_t>();
            line.portHealth =
                EnumFromName<TPortHealth>(l.at("port_state").get<std::string>(), PortHealthName, 4);
            line.passes = l.at("passes").get<std::uint64_t>();
            if (!l.at("quiet_ms").is_null())
                line.quietMs = l.at("quiet_ms").get<std::int64_t>();
            line.lastPassEnded = l.at("last_pass").get<double>();
            for (const json& p : l.at("panels"))
                line.panels.push_back({p.at("address").get<std::int32_t>(),
                                       EnumFromName<TPanelHealth>(p.at("state").get<std::string>(),
                                                                  PanelHealthName, 3)});
            line.silences = ValueOr<std::uint64_t>(l, "silences", 0);
            line.rejected =
                ValueOr<std::map<std::string, std::uint64_t>>(l, "rejected", {});
            line.passTimes = HistogramFrom(l, "pass_times");
            health.lines.push_back(std::move(line));
        }
        if (const auto journal = in.find("journal"); journal != in.end()) {
            // Aggregate initialisation is positional, so this order must follow TJournalReport's
            // members.
            health.journal = TJournalReport{journal->at("failing").get<bool>(),
                                            journal->at("waiting").get<std::uint64_t>(),
                                            journal->at("dropped").get<std::uint64_t>(),
                                            journal->at("reason").get<std::string>(),
                                            journal->value("waiting_since", 0.0)};
            health.journal->rows = ValueOr<std::uint64_t>(*journal, "rows", 0);
            health.journal->writeLatency = HistogramFrom(*journal, "write_latency");
            health.journal->alarmLatency = HistogramFrom(*journal, "alarm_latency");
        }
        return health;
    } catch (const json::exception& e) {
        // Every JSON parse, missing-key or type error leaves as a runtime_error marked as a
        // damaged report.
        throw std::runtime_error(std::string("the host's report is damaged: ") + e.what());
    }
}

void WriteHealthFile(const std::string& path, const THostHealth& health) {
    const std::string text = HealthToJson(health) + "\n";
    const std::string temporary = path + ".new";
    // A new file of our own: never through a link planted at that name, never
    // into a file someone else left there (one left by a crash is replaced).
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temporary.c_str(), kFlags, 0644);
    // A stale ".new" file is unlinked once and the open retried; if the name is taken again
    // meanwhile, the second open fails and this throws.
    if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0)
        fd = ::open(temporary.c_str(), kFlags, 0644);
    if (fd < 0)
        throw std::runtime_error("Cannot write '" + temporary + "': " + std::strerror(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A write returning 0 makes no progress, so it is reported as ENOSPC rather than looping.
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw std::runtime_error("Cannot write '" + temporary + "': " + std::strerror(error));
        }
        written += std::size_t(n);
    }
    // close can report a write failure the file system deferred, so it is checked before the
    // rename makes the file visible.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error("Cannot write '" + temporary + "': " + std::strerror(error));
    }
    // rename replaces a link at the report's name itself, not what it names.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error("Cannot replace '" + path + "': " + std::strerror(error));
    }
}

std::optional<THostHealth> ReadHealthFile(const std::string& path) {
    // Non-blocking: opening a FIFO planted there must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        // ELOOP is how O_NOFOLLOW reports a symbolic link at the final name.
        if (errno == ELOOP)
            throw std::runtime_error("Cannot read '" + path + "': it is a symbolic link");
        throw std::runtime_error("Cannot read '" + path + "': " + std::strerror(errno));
    }
    struct stat st {};
    // fstat on the open descriptor checks the very file that will be read, not whatever is at the
    // path later.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLongestReport) {
        ::close(fd);
        throw std::runtime_error("Cannot read '" + path +
                                 "': it is no report (not a regular file "
                                 "of a reasonable size)");
    }
    std::string text;
    const int error = support::ReadWholeFd(fd, text, std::size_t(kLongestReport));
    ::close(fd);
    // ReadWholeFd returns 0 on success and otherwise an error number for strerror.
    if (error != 0)
        throw std::runtime_error("Cannot read '" + path + "': " + std::strerror(error));
    // Only a missing file gives nullopt; a report that will not parse throws.
    return HealthFromJson(text);
}

} // namespace platform
