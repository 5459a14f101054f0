/*
 * Stores driver leases as rows keyed by driver id, each naming the machine, instance and process
 * that hold it and when it was last renewed. Take inserts a row when there is none, or takes one
 * over when it is this instance's own or has lapsed. Renew refreshes this instance's rows and
 * lists them, and Release and ReleaseAll delete them and notify. A lease counts as lapsed once
 * renewed_at is older than kLeaseLapse, whose count is used as seconds.
 */
#include "platform/store/Leases.h"

#include <unistd.h>

#include "platform/store/MachineName.h"

namespace platform {

TLeases::TLeases(TDatabase& database, std::string machine, std::string instance)
    : m_db(database), m_machine(std::move(machine)), m_instance(std::move(instance)) {}

bool TLeases::Take(std::int32_t driverId) {
    const double now = WallSeconds();
    // With a lapse of 10 at now 1000, a row renewed at 985 can be taken over and one renewed at
    // 995 by another instance cannot.
    const double lapsedBefore = now - double(kLeaseLapse.count());
    // Changes() must count this connection's own statement.
    auto lock = m_db.Lock();
    try {
        // Inserts only when no row for the driver exists, so the check and the insert are one
        // statement.
        m_db.Prepare("INSERT INTO leases (driver_id, machine, instance, pid, renewed_at) "
                     "SELECT ?, ?, ?, ?, ? WHERE NOT EXISTS "
                     "(SELECT 1 FROM leases WHERE driver_id = ?)")
            .Bind(1, driverId)
            .Bind(2, m_machine)
            .Bind(3, m_instance)
            .Bind(4, std::int64_t(::getpid()))
            .Bind(5, now)
            .Bind(6, driverId)
            .Run();
        if (m_db.Changes() > 0)
            return true;
    } catch (const TDatabaseError& e) {
        // Another host inserted the row at the same moment: it holds it.
        if (e.CannotWriteNow())
            throw;
        return false;
    }
    // Reached when a row already exists: it is rewritten only when it is this instance's own,
    // which renews it, or when it has lapsed, which takes it over; otherwise Changes() is 0 and
    // the lease is refused.
    m_db.Prepare("UPDATE leases SET machine = ?, instance = ?, pid = ?, renewed_at = ? "
                 "WHERE driver_id = ? AND (instance = ? OR renewed_at < ?)")
        .Bind(1, m_machine)
        .Bind(2, m_instance)
        .Bind(3, std::int64_t(::getpid()))
        .Bind(4, now)
        .Bind(5, driverId)
        .Bind(6, m_instance)
        .Bind(7, lapsedBefore)
        .Run();
    return m_db.Changes() > 0;
}

std::vector<std::int32_t> TLeases::Renew() {
    // Refreshes every lease of this instance, then lists what it still holds; a lease that another
    // host took over after it lapsed drops out of the list.
    m_db.Prepare("UPDATE leases SET renewed_at = ? WHERE instance = ?")
        .Bind(1, WallSeconds())
        .Bind(2, m_instance)
        .Run();
    std::vector<std::int32_t> held;
    auto s = m_db.Prepare("SELECT driver_id FROM leases WHERE instance = ? ORDER BY driver_id");
    s.Bind(1, m_instance);
    while (s.Step())
        held.push_back(s.Int32(0));
    return held;
}

// Another machine's host that waits for the lease takes it at once.
void TLeases::Release(std::int32_t driverId) {
    TTransaction transaction(m_db);
    m_db.Prepare("DELETE FROM leases WHERE driver_id = ? AND instance = ?")
        .Bind(1, driverId)
        .Bind(2, m_instance)
        .Run();
    // Notified inside the transaction, together with the delete.
    m_db.Notify("lease " + std::to_string(driverId));
    transaction.Commit();
}

void TLeases::ReleaseAll() {
    TTransaction transaction(m_db);
    m_db.Prepare("DELETE FROM leases WHERE instance = ?").Bind(1, m_instance).Run();
    m_db.Notify("lease");
    transaction.Commit();
}

std::optional<TLeaseHolder> TLeases::Holder(std::int32_t driverId) {
    auto s =
        m_db.Prepare("SELECT machine, instance, pid, renewed_at FROM leases WHERE driver_id = ?");
    s.Bind(1, driverId);
    // The row is returned whether or not it has lapsed.
    if (!s.Step())
        return std::nullopt;
    return TLeaseHolder{s.Text(0), s.Text(1), s.Int64(2), s.Real(3)};
}

std::optional<TLeaseHolder> TLeases::LiveHolder(std::int32_t driverId) {
    auto holder = Holder(driverId);
    // The same threshold as Take's takeover: a row older than the lapse is answered as having no
    // holder.
    if (holder && holder->renewedAt < WallSeconds() - double(kLeaseLapse.count()))
        return std::nullopt;
    return holder;
}

} // namespace platform
