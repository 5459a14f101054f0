// One soak run: sets up the scratch home, starts the simulators and the
// host, plays the plan against them, brings the site to rest, collects the
// truth, the journal and the states, and has the oracle judge them.
#pragma once

#include <cstdint>
#include <string>

namespace soak {

struct RunOptions {
    std::uint64_t seed = 0;
    double seconds = 60;
    std::string bin;  // korvath-host, tremlo-sim, the libraries, the full-disk shim
    std::string work; // scratch directory (created)
};

// Prints the run's figures and discrepancies; 0 when there were none, 1 when
// there were, 2 when the run itself could not be made.
int RunSoak(const RunOptions& options);

// Prints the actions a seed gives, one step a line, without running them.
void PrintPlan(const RunOptions& options);

} // namespace soak
