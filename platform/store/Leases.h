// Which host runs each driver object: a lease row per driver object in the
// database, held by one host (its machine and the identity of its run),
// renewed every second or so and lapsing after kLeaseLapse without renewal.
// Two hosts on one database, on one machine or several, so never run the
// same driver object; when a host dies, its leases lapse and another host
// that may run the object takes it over.
//
// Every write is one short statement outside any transaction: a lease must
// never hold the database's write lock while the lines journal.
//
// Threads: the host's thread (the database serialises the rest).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/Database.h"

namespace platform {

inline constexpr std::chrono::seconds kLeaseLapse{5};

struct TLeaseHolder {
    std::string machine;
    std::string instance;
    std::int64_t pid = 0;
    double renewedAt = 0.0; // seconds since the Unix epoch
};

class TLeases {
public:
    TLeases(TDatabase& database, std::string machine, std::string instance);

    // Takes the driver object's lease when it is free, lapsed or held by
    // this host already; false while another host holds it.
    bool Take(std::int32_t driverId);
    // Renews every lease this host holds and answers the driver objects it
    // still holds (one another host took over while this one stalled is
    // missing).
    std::vector<std::int32_t> Renew();
    void Release(std::int32_t driverId);
    void ReleaseAll();
    // Who holds the lease, lapsed or not; none when no one ever took it or
    // it was released.
    std::optional<TLeaseHolder> Holder(std::int32_t driverId);
    // The same, only while the lease is alive.
    std::optional<TLeaseHolder> LiveHolder(std::int32_t driverId);

    const std::string& Machine() const { return m_machine; }
    const std::string& Instance() const { return m_instance; }

private:
    TDatabase& m_db;
    std::string m_machine;
    std::string m_instance;
};

} // namespace platform
