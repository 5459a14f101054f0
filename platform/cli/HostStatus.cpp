/*
 * Judges how korvath-host is doing, maps that onto monitoring exit codes 0 to 3, and prints the
 * result. ShowStatus opens the database read-only and gathers each registered host with its
 * report: the report stored in the database or, for a live host on this machine, a newer one read
 * from a file. It passes that list to JudgeSite. When the database cannot be read, it falls back
 * on JudgeStatus, possibly with a local report from a process that is still running. JudgeStatus
 * runs an ordered chain of early exits, then judges each line with JudgeLine and folds the codes
 * together with WorseStatus. PrintStatus renders the verdict as text lines or as one JSON object.
 */
#include "platform/cli/HostStatus.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/CodeNames.h"
#include "platform/DateTime.h"
#include "platform/cli/HostOutput.h"
#include "platform/cli/SiteStatus.h"
#include "platform/store/Database.h"
#include "platform/store/SqlDialect.h"
#include "platform/store/HostRegistry.h"

namespace platform {

namespace {

// A rank apart from the code itself, because code 3 (unknown) must count as less urgent than code
// 2 (critical). Any code that is not recognised ranks with OK.
int Severity(int code) {
    switch (code) {
    case kStatusCritical:
        return 3;
    case kStatusWarning:
        return 2;
    case kStatusUnknown:
        return 1;
    default:
        return 0;
    }
}


// Comma-joined addresses of the panels in the given health, in report order. For example, panels 3
// and 7 offline give "3,7". The result is empty when no panel matches.
std::string AddressList(const std::vector<TPanelReport>& panels, TPanelHealth health) {
    std::string list;
    for (const TPanelReport& panel : panels)
        if (panel.health == health)
            list += (list.empty() ? "" : ",") + std::to_string(panel.address);
    return list;
}

TLineVerdict Verdict(const TLineReport& line, int code, std::string text) {
    TLineVerdict verdict;
    verdict.line = line;
    verdict.code = code;
    verdict.text = std::move(text);
    return verdict;
}

// The checks run in order and the first one that matches decides: not running, no diagnostics,
// port health, stalled passes, then offline panels (warning) before panels not heard yet
// (unknown). A line that passes them all is OK with the text "polling".
TLineVerdict JudgeLine(const TLineReport& line) {
    TLineVerdict verdict = Verdict(line, kStatusOk, "polling");
    if (!line.running)
        return Verdict(line, kStatusCritical, "not running");
    if (!line.diagnosable)
        return Verdict(line, kStatusUnknown, "the driver does not tell how its line is doing");
    switch (line.portHealth) {
    case TPortHealth::Down:
        return Verdict(line, kStatusCritical, "port " + std::to_string(line.port) + " down");
    case TPortHealth::Stopped:
        return Verdict(line, kStatusCritical, "not polling");
    case TPortHealth::Unknown:
        return Verdict(line, kStatusUnknown, "port state unknown");
    case TPortHealth::Open:
        break;
    }
    // No quiet time means this check is skipped. For example, 200000 ms is more than 150000, which
    // gives critical "no pass completed for 200 s" (the seconds are rounded down).
    if (line.quietMs && *line.quietMs > kStalledLineMs)
        return Verdict(line, kStatusCritical,
                "no pass completed for " + std::to_string(*line.quietMs / 1000) + " s");
    // Offline panels win over panels not heard yet, so a line that has both reports a warning and
    // names only the offline ones.
    if (const std::string offline = AddressList(line.panels, TPanelHealth::Offline);
        !offline.empty()) {
        verdict.code = kStatusWarning;
        verdict.text = "panels offline: " + offline;
    } else if (const std::string unknown = AddressList(line.panels, TPanelHealth::Unknown);
               !unknown.empty()) {
        verdict.code = kStatusUnknown;
        verdict.text = "panels not heard yet: " + unknown;
    }
    return verdict;
}

// The machine prefix appears only when it is set. The port, panel count and last pass appear only
// for a line that runs and can be diagnosed.
std::string LineText(const TLineVerdict& verdict) {
    const TLineReport& line = verdict.line;
    std::string text = (verdict.machine.empty() ? "" : "machine " + verdict.machine + "  ") + "[" +
                       std::to_string(line.objectId) + "] " + QuotedText(line.name);
    if (line.running && line.diagnosable) {
        const auto answering =
            std::count_if(line.panels.begin(), line.panels.end(), [](const TPanelReport& p) {
                return p.health == TPanelHealth::Answering;
            });
        text += "  port " + std::to_string(line.port) + " " + PortHealthName(line.portHealth) +
                "  panels " + std::to_string(answering) + "/" + std::to_string(line.panels.size()) +
                " answering  last pass " +
                (line.lastPassEnded > 0 ? FormatLocalDateTime(line.lastPassEnded) : "none");
    }
    return text + "  " + StatusName(verdict.code) + ": " + verdict.text;
}

} // namespace

// Ties keep a. For example, WorseStatus(kStatusUnknown, kStatusWarning) gives warning, because
// warning ranks 2 and unknown ranks 1.
int WorseStatus(int a, int b) {
    return Severity(a) >= Severity(b) ? a : b;
}

// Any code other than 0, 1 or 2 reads "UNKNOWN".
const char* StatusName(int code) {
    switch (code) {
    case kStatusOk:
        return "OK";
    case kStatusWarning:
        return "WARNING";
    case kStatusCritical:
        return "CRITICAL";
    default:
        return "UNKNOWN";
    }
}

TStatusVerdict JudgeStatus(const TStatusInput& input) {
    // The code starts as unknown, so each early return below that sets only the summary reports
    // status 3.
    TStatusVerdict verdict;
    if (!input.healthError.empty()) {
        verdict.summary = input.healthError;
        return verdict;
    }
    if (!input.host) {
        verdict.code = kStatusCritical;
        verdict.summary = "no korvath-host runs on this database";
        return verdict;
    }
    const std::string host = "korvath-host (process " + std::to_string(input.host->pid) + ")";
    // A report written by another process (a host that ran earlier) says nothing about the current
    // one. The status stays unknown until the current host writes its own report.
    if (!input.health || input.health->pid != input.host->pid) {
        verdict.summary = host + " has not reported on its lines yet";
        return verdict;
    }
    // Seconds since the report was written. For example, now 100 and writtenAt 103 give -3, which
    // is below -2, so the report counts as dated in the future.
    const double age = input.now - input.health->writtenAt;
    // A report from the future tells nothing sure about now: the clock was
    // stepped back (or the report is not the host's).
    if (age < -kReportClockSlackSeconds) {
        verdict.summary = host + "'s report is dated " +
                          std::to_string(static_cast<long long>(-age)) +
                          " s in the future (was the clock set back?)";
        return verdict;
    }
    // For example, an age of 20 s is more than 15 s, so the report is stale and the status is
    // unknown.
    if (age > kStaleReportSeconds) {
        verdict.summary = host + " has not reported on its lines for " +
                          std::to_string(static_cast<long long>(age)) + " s";
        return verdict;
    }
    // A failing journal is let through even when there are no lines, so that it can still raise
    // the status to critical below.
    if (input.health->lines.empty() && !(input.health->journal && input.health->journal->failing)) {
        verdict.summary = host + " runs no line";
        return verdict;
    }
    verdict.journal = input.health->journal;
    int worst = kStatusOk;
    int polling = 0, panels = 0, answering = 0;
    for (const TLineReport& line : input.health->lines) {
        verdict.lines.push_back(JudgeLine(line));
        worst = WorseStatus(worst, verdict.lines.back().code);
        // Counts every line that is not critical, including lines in warning or unknown.
        polling += verdict.lines.back().code != kStatusCritical;
        panels += int(line.panels.size());
        answering += int(std::count_if(line.panels.begin(), line.panels.end(), [](const auto& p) {
            return p.health == TPanelHealth::Answering;
        }));
    }
    verdict.code = worst;
    // For example, "2/3 lines polling, 10/12 panels answering".
    verdict.summary = std::to_string(polling) + "/" + std::to_string(verdict.lines.size()) +
                      " lines polling, " + std::to_string(answering) + "/" +
                      std::to_string(panels) + " panels answering";
    // Events that do not reach the journal are as bad as a line down.
    if (const auto& journal = input.health->journal; journal && journal->failing) {
        // This overrides whatever the lines gave, even when all of them are OK.
        verdict.code = kStatusCritical;
        verdict.summary +=
            "; journal failing, " + std::to_string(journal->waiting) + " rows waiting" +
            (journal->waitingSince > 0 ? " since " + FormatLocalDateTime(journal->waitingSince)
                                       : std::string()) +
            (journal->dropped ? ", " + std::to_string(journal->dropped) + " lost" : std::string()) +
            (journal->reason.empty() ? std::string() : " (" + journal->reason + ")");
    }
    return verdict;
}

void PrintStatus(const TStatusVerdict& verdict, bool json, std::ostream& out) {
    if (!json) {
        // The header line with status and summary comes first, then one line per driver object.
        out << StatusName(verdict.code) << ": " << verdict.summary << '\n';
        for (const TLineVerdict& line : verdict.lines)
            out << LineText(line) << '\n';
        out.flush();
        return;
    }
    using nlohmann::ordered_json;
    ordered_json lines = ordered_json::array();
    for (const TLineVerdict& v : verdict.lines) {
        ordered_json panels = ordered_json::array();
        for (const TPanelReport& panel : v.line.panels)
            panels.push_back(
                {{"address", panel.address}, {"state", PanelHealthName(panel.health)}});
        // The machine is null rather than an empty text when no machine is known.
        lines.push_back({{"machine", v.machine.empty() ? ordered_json(nullptr)
                                                       : ordered_json(v.machine)},
                         {"object", v.line.objectId},
                         {"name", v.line.name},
                         {"status", v.code},
                         {"text", v.text},
                         {"port", v.line.port},
                         {"port_state", PortHealthName(v.line.portHealth)},
                         {"passes", v.line.passes},
                         {"last_pass", v.line.lastPassEnded > 0
                                           ? ordered_json(FormatIsoDateTime(v.line.lastPassEnded))
                                           : ordered_json(nullptr)},
                         {"panels", panels}});
    }
    ordered_json document{{"status", verdict.code},
                          {"state", StatusName(verdict.code)},
                          {"summary", verdict.summary},
                          {"lines", lines}};
    // The "journal" key appears only when the report carried journal figures.
    if (verdict.journal)
        document["journal"] = {{"failing", verdict.journal->failing},
                               {"waiting", verdict.journal->waiting},
                               {"dropped", verdict.journal->dropped},
                               {"reason", verdict.journal->reason},
                               {"waiting_since", verdict.journal->waitingSince > 0
                                                     ? ordered_json(FormatIsoDateTime(
                                                           verdict.journal->waitingSince))
                                                     : ordered_json(nullptr)}};
    // One line of compact JSON, ended and flushed by endl.
    out << document.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << std::endl;
}

std::optional<THostHealth> ReadRunningHostsReport(const std::string& databasePath,
                                                  std::int64_t pid) {
    // The host writes where its environment says; of the reports found, the
    // running host's newest counts. A place that cannot be read is named
    // only when no report was found anywhere.
    std::optional<THostHealth> found;
    std::string firstError;
    // Every candidate place is read. Only a report with this pid counts, and among those the
    // newest wins.
    for (const std::string& path : HealthPathsToRead(databasePath)) {
        try {
            auto report = ReadHealthFile(path);
            if (report && report->pid == pid && (!found || report->writtenAt > found->writtenAt))
                found = std::move(report);
        } catch (const std::exception& e) {
            // Only the first failure is kept, and it is raised only when no place gave a report.
            if (firstError.empty())
                firstError = e.what();
        }
    }
    if (!found && !firstError.empty())
        throw std::runtime_error(firstError);
    return found;
}

// The newest report of a host of this machine that still runs, found
// without the database.
static std::optional<THostHealth> LocalHostsReport(const std::string& databasePath) {
    // Picks the report by process liveness alone, since the database that names the running host
    // could not be read.
    std::optional<THostHealth> found;
    for (const std::string& path : HealthPathsToRead(databasePath)) {
        try {
            auto report = ReadHealthFile(path);
            // kill with signal 0 sends nothing and only tests whether the process exists and may
            // be signalled. pid > 0 is needed because kill with 0 or a negative pid addresses
            // process groups instead.
            if (report && report->pid > 0 && ::kill(pid_t(report->pid), 0) == 0 &&
                (!found || report->writtenAt > found->writtenAt))
                found = std::move(report);
        } catch (const std::exception&) {
            // Another place may hold it.
        }
    }
    return found;
}

int ShowStatus(const std::string& databasePath, bool json, std::ostream& out) {
    // Seconds since the epoch as a double, the same unit as writtenAt.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<TSiteHost> hosts;
    TStatusVerdict verdict;
    try {
        TPlatformStore store(TDatabase::Open(databasePath, TDatabase::OpenMode::ReadOnly));
        for (THostRow& row : THostRegistry(store.Database()).All()) {
            TSiteHost host;
            host.alive = THostRegistry::Alive(row, now);
            // A stored report that does not parse becomes that host's error text instead of
            // failing the whole command.
            if (row.report) {
                try {
                    host.health = HealthFromJson(*row.report);
                } catch (const std::exception& e) {
                    host.healthError = e.what();
                }
            }
            // This machine's host also writes its report beside the
            // database, where a database that cannot take writes does not
            // stop it: the newer of the two counts.
            if (host.alive && row.machine == store.Machine()) {
                try {
                    auto local = ReadRunningHostsReport(databasePath, row.pid);
                    if (local && (!host.health || local->writtenAt > host.health->writtenAt)) {
                        host.health = std::move(local);
                        host.healthError.clear();
                        row.reportedAt = host.health->writtenAt;
                    }
                } catch (const std::exception& e) {
                    // A local read failure is shown only when there is no stored report to fall
                    // back on.
                    if (!host.health)
                        host.healthError = e.what();
                }
            }
            host.row = std::move(row);
            hosts.push_back(std::move(host));
        }
        verdict = JudgeSite(hosts, now);
        std::vector<TDriverObjectInfo> drivers;
        // Each driver object's id, name and machine are passed on with the site verdict.
        for (const std::int32_t id : store.ObjectsOfType(types::kDriver)) {
            const TObjectRow row = store.GetObject(id);
            drivers.push_back({row.id, row.name, row.machine});
        }
        AddUnservedDriverObjects(verdict, drivers);
    } catch (const std::exception& e) {
        // Nothing can be told about the lines: unknown, not down.
        TStatusInput input;
        input.now = now;
        input.healthError = e.what();
        // A server that is away: the host of this machine still reports,
        // and its report tells how many rows wait for the server.
        if (IsPostgresUri(databasePath))
            if (auto local = LocalHostsReport(databasePath)) {
                input.host = TRunningHost{local->pid, 0.0, {}};
                input.health = std::move(local);
                input.healthError.clear();
            }
        verdict = JudgeStatus(input);
    }
    PrintStatus(verdict, json, out);
    // The verdict code is the exit code.
    return verdict.code;
}

} // namespace platform
