// The hosts that serve a database: a row per machine, claimed by the host
// that runs as that machine and holding its latest report on its lines
// (rewritten every second with its time), so that status on any machine
// sees every machine. One host per machine: a second one is refused while
// the first is alive.
//
// A host counts as alive while its process runs (a host of this machine's
// boot, which can be asked) or, for one on another machine, while its
// report is fresher than kHostSilentAfter.
//
// Threads: any (the database serialises them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/Database.h"

namespace platform {

// A host whose report is older than this has stopped looking after its
// lines (or its machine is cut off).
inline constexpr double kHostSilentAfter = 5.0;

struct THostRow {
    std::string machine;
    std::string instance;
    std::int64_t pid = 0;
    std::uint64_t startTime = 0;
    std::string bootId;
    double startedAt = 0.0;  // seconds since the Unix epoch
    double reportedAt = 0.0; // likewise
    std::optional<std::string> report; // the report's JSON (HealthToJson)
};

struct THostClaim {
    bool ok = false;
    std::string message; // why it was refused
};

class THostRegistry {
public:
    explicit THostRegistry(TDatabase& database) : m_db(database) {}

    // Claims the machine's row for this process; refused while another live
    // host has it. The leases of the machine's earlier host, which is gone,
    // are freed with it.
    THostClaim Claim(const std::string& machine, const std::string& instance);
    // Stores the report as the host's latest; false when the row is no
    // longer this host's (another took the machine over).
    bool Report(const std::string& machine, const std::string& instance,
                const std::string& reportJson);
    void Withdraw(const std::string& machine, const std::string& instance);
    std::vector<THostRow> All();

    // Alive: see above. Silent: alive or not, its report is older than
    // kHostSilentAfter.
    static bool Alive(const THostRow& row, double now);
    static bool Silent(const THostRow& row, double now) {
        return now - row.reportedAt > kHostSilentAfter;
    }

private:
    TDatabase& m_db;
};

} // namespace platform
