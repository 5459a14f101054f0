/*
 * Judges a site from the host rows that share one database. Each host's report goes through
 * JudgeStatus. A host whose process is gone, or that has gone silent, then has its code, summary
 * and lines replaced by a critical verdict. JudgeSite folds the verdicts into the worst code, a
 * summary per machine and one list of lines. AddUnservedDriverObjects adds to a given verdict a
 * critical line for each assigned driver object that no reported line covers.
 */
#include "platform/cli/SiteStatus.h"

#include <algorithm>

#include "platform/DateTime.h"

namespace platform {

namespace {

// The running-host part of the input is filled only for a live host, so a gone one is judged as if
// none ran. Its verdict is then overruled anyway.
TStatusVerdict JudgeHost(const TSiteHost& host, double now) {
    TStatusInput input;
    input.now = now;
    input.health = host.health;
    input.healthError = host.healthError;
    if (host.alive)
        input.host = TRunningHost{host.row.pid, UnixToDateTime(host.row.startedAt),
                                  host.row.machine};
    TStatusVerdict verdict = JudgeStatus(input);
    if (!host.alive) {
        verdict.code = kStatusCritical;
        verdict.summary = "its korvath-host (process " + std::to_string(host.row.pid) +
                          ") is gone; last report " +
                          FormatLocalDateTime(UnixToDateTime(host.row.reportedAt));
        // A gone host's last lines would show states nobody maintains, so only the critical
        // summary is kept.
        verdict.lines.clear();
    } else if (THostRegistry::Silent(host.row, now)) {
        verdict.code = kStatusCritical;
        verdict.summary = "its korvath-host (process " + std::to_string(host.row.pid) +
                          ") has not reported for " +
                          std::to_string(static_cast<long long>(now - host.row.reportedAt)) +
                          " s";
        verdict.lines.clear();
    }
    return verdict;
}

} // namespace

TStatusVerdict JudgeSite(const std::vector<TSiteHost>& hosts, double now) {
    // Nothing, or only a host that is gone: as for one machine, no host runs.
    if (hosts.empty() || (hosts.size() == 1 && !hosts.front().alive)) {
        TStatusInput input;
        input.now = now;
        return JudgeStatus(input);
    }
    // A single host that still reports keeps the one-machine form, with no "machine" prefix and no
    // machine on its lines. A single silent host falls through to the site form, so its summary
    // names its machine.
    if (hosts.size() == 1 && !THostRegistry::Silent(hosts.front().row, now))
        return JudgeHost(hosts.front(), now);

    TStatusVerdict site;
    // Starting at OK lets WorseStatus raise the code to any host's worse one.
    site.code = kStatusOk;
    for (const TSiteHost& host : hosts) {
        TStatusVerdict verdict = JudgeHost(host, now);
        site.code = WorseStatus(site.code, verdict.code);
        // Per-host summaries are joined with "; ", each led by its machine and its status name.
        site.summary += (site.summary.empty() ? "" : "; ") + std::string("machine ") +
                        host.row.machine + ": " + StatusName(verdict.code) + " " +
                        verdict.summary;
        for (TLineVerdict& line : verdict.lines) {
            line.machine = host.row.machine;
            site.lines.push_back(std::move(line));
        }
        // The site's journal is failing if any host's is. The waiting and dropped counts are
        // summed, and the reason is the first non-empty one in host order.
        if (verdict.journal) {
            if (!site.journal)
                site.journal = TJournalReport{};
            site.journal->failing = site.journal->failing || verdict.journal->failing;
            site.journal->waiting += verdict.journal->waiting;
            site.journal->dropped += verdict.journal->dropped;
            if (site.journal->reason.empty())
                site.journal->reason = verdict.journal->reason;
        }
    }
    return site;
}

void AddUnservedDriverObjects(TStatusVerdict& verdict,
                              const std::vector<TDriverObjectInfo>& drivers) {
    const bool assigned = std::any_of(drivers.begin(), drivers.end(),
                                      [](const TDriverObjectInfo& d) { return d.machine; });
    // Without any assignment, or with no reported line to compare against, every driver object
    // would look unserved. In that case the verdict is left as it is.
    if (!assigned || verdict.lines.empty())
        return;
    int unserved = 0;
    for (const TDriverObjectInfo& driver : drivers) {
        // A driver object counts as served when any line, of any machine, carries its object id.
        const bool served =
            std::any_of(verdict.lines.begin(), verdict.lines.end(),
                        [&](const TLineVerdict& line) { return line.line.objectId == driver.id; });
        if (served)
            continue;
        TLineVerdict line;
        line.line.objectId = driver.id;
        line.line.name = driver.name;
        line.code = kStatusCritical;
        line.text = driver.machine ? "run by no host (machine " + *driver.machine + "'s is stopped)"
                                   : std::string("run by no host");
        // An unassigned driver object gets an empty machine.
        line.machine = driver.machine.value_or("");
        verdict.lines.push_back(std::move(line));
        ++unserved;
    }
    if (unserved == 0)
        return;
    // One unserved object makes the whole site critical. Two, for example, append "; 2 driver
    // objects run by no host".
    verdict.code = kStatusCritical;
    verdict.summary += "; " + std::to_string(unserved) + " driver object" +
                       (unserved == 1 ? "" : "s") + " run by no host";
}

} // namespace platform
