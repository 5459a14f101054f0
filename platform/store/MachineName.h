// The names that tell the machines of one site apart: which machine a host
// runs as (its --machine, by default the host name), which machine a driver
// object is assigned to, and which one wrote a journal row.
//
// Threads: any.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The longest machine name accepted.
inline constexpr std::size_t kMaxMachineName = 64;

// The machine's host name (gethostname), shortened to its first label; a
// host name that is no valid machine name gives "localhost".
std::string DefaultMachineName();

// Raises std::invalid_argument naming the fault unless the name is 1 to
// kMaxMachineName letters, digits, '.', '_' or '-', not starting with '.' or
// '-'. The name becomes part of file names (the host's report and spool),
// so nothing else is let through.
void CheckMachineName(std::string_view name);

// A fresh identity for one run of a host: tells its leases apart from those
// of an earlier run on the same machine.
std::string NewHostInstanceId();

// Seconds since the Unix epoch, by the wall clock: leases and reports are
// compared across processes and machines (whose clocks the site keeps in
// step, as for the journal's times).
double WallSeconds();

} // namespace platform
