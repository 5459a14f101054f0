/*
 * Keeps one row per machine in the hosts table, recording which process serves it and its latest
 * report. Claim reads the machine's row and refuses while Alive says its holder lives; otherwise,
 * in one transaction, it deletes the row and the machine's leases and inserts its own. Report and
 * Withdraw touch the row only while its instance still matches, so a host that was taken over
 * cannot change its successor's row.
 */
#include "platform/store/HostRegistry.h"

#include "platform/DateTime.h"
#include "platform/ProcessInfo.h"
#include "platform/store/MachineName.h"

namespace platform {

namespace {

// The order matches the indices ReadHostRow reads, from machine at 0 to report at 7.
constexpr const char* kHostColumns =
    "machine, instance, pid, start_time, boot_id, started_at, reported_at, report";

THostRow ReadHostRow(const TStatement& s) {
    THostRow row;
    row.machine = s.Text(0);
    row.instance = s.Text(1);
    row.pid = s.Int64(2);
    // Stored as a signed 64-bit integer and cast back, which keeps the bit pattern of the unsigned
    // start time.
    row.startTime = static_cast<std::uint64_t>(s.Int64(3));
    row.bootId = s.Text(4);
    row.startedAt = s.Real(5);
    row.reportedAt = s.Real(6);
    // NULL until the host's first Report, since Claim inserts no report.
    row.report = s.OptText(7);
    return row;
}

} // namespace

bool THostRegistry::Alive(const THostRow& row, double now) {
    const TProcessIdentity self = CurrentProcess();
    // A row from this boot is checked against the running processes and its report's age does not
    // count; a row from another boot counts as alive only while it is not silent.
    if (row.bootId == self.bootId) {
        TProcessIdentity holder;
        holder.pid = static_cast<pid_t>(row.pid);
        holder.startTime = row.startTime;
        holder.bootId = row.bootId;
        return IsProcessRunning(holder);
    }
    return !Silent(row, now);
}

THostClaim THostRegistry::Claim(const std::string& machine, const std::string& instance) {
    const TProcessIdentity self = CurrentProcess();
    const double now = WallSeconds();
    TTransaction transaction(m_db);
    {
        auto s = m_db.Prepare(std::string("SELECT ") + kHostColumns +
                              " FROM hosts WHERE machine = ?");
        s.Bind(1, machine);
        // When this same process claims again, its own row counts as alive and the claim is
        // refused.
        if (s.Step()) {
            const THostRow holder = ReadHostRow(s);
            if (Alive(holder, now)) {
                THostClaim refused;
                refused.message = "another korvath-host (process " +
                                  std::to_string(holder.pid) + ") has served this database as "
                                  "machine '" + machine + "' since " +
                                  FormatLocalDateTime(UnixToDateTime(holder.startedAt));
                return refused;
            }
        }
    }
    m_db.Prepare("DELETE FROM hosts WHERE machine = ?").Bind(1, machine).Run();
    // The machine's earlier host is gone: its leases need not lapse first.
    m_db.Prepare("DELETE FROM leases WHERE machine = ?").Bind(1, machine).Run();
    // reported_at starts at now, so the new row is not silent before its first report.
    m_db.Prepare("INSERT INTO hosts (machine, instance, pid, start_time, boot_id, started_at, "
                 "reported_at) VALUES (?, ?, ?, ?, ?, ?, ?)")
        .Bind(1, machine)
        .Bind(2, instance)
        .Bind(3, std::int64_t(self.pid))
        .Bind(4, std::int64_t(self.startTime))
        .Bind(5, self.bootId)
        .Bind(6, now)
        .Bind(7, now)
        .Run();
    transaction.Commit();
    return THostClaim{true, {}};
}

bool THostRegistry::Report(const std::string& machine, const std::string& instance,
                           const std::string& reportJson) {
    // Held so that Changes() counts this UPDATE and not a statement of another thread.
    auto lock = m_db.Lock();
    m_db.Prepare("UPDATE hosts SET reported_at = ?, report = ? WHERE machine = ? AND instance = ?")
        .Bind(1, WallSeconds())
        .Bind(2, reportJson)
        .Bind(3, machine)
        .Bind(4, instance)
        .Run();
    return m_db.Changes() > 0;
}

void THostRegistry::Withdraw(const std::string& machine, const std::string& instance) {
    // Matching the instance keeps a host that was taken over from deleting its successor's row.
    m_db.Prepare("DELETE FROM hosts WHERE machine = ? AND instance = ?")
        .Bind(1, machine)
        .Bind(2, instance)
        .Run();
}

std::vector<THostRow> THostRegistry::All() {
    auto s = m_db.Prepare(std::string("SELECT ") + kHostColumns + " FROM hosts ORDER BY machine");
    std::vector<THostRow> rows;
    while (s.Step())
        rows.push_back(ReadHostRow(s));
    return rows;
}

} // namespace platform
