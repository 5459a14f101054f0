// korvath-soak: the chaos soak. Serves a scratch site of two simulated lines
// with korvath-host for the given time while drawing faults, alarms, operator
// commands, restarts and configuration changes from a seed, then judges the
// journal and the states against what the simulators logged.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <random>

#include "tools/soak/SoakRun.h"

int main(int argc, char** argv) {
    CLI::App app{"korvath-soak: a chaos soak of korvath-host and the Tremlo driver with an oracle"};
    soak::RunOptions options;
    double minutes = 2;
    std::optional<std::uint64_t> seed;
    app.add_option("--minutes", minutes, "How long to draw actions")
        ->check(CLI::Range(0.05, 24 * 60.0))
        ->capture_default_str();
    app.add_option("--seed", seed, "Seed of the actions (default: a new one, printed)");
    app.add_option("--bin", options.bin,
                   "Directory of korvath-host, tremlo-sim and the libraries (required to run)");
    app.add_option("--work", options.work, "Scratch directory to create (required to run)");
    bool planOnly = false;
    app.add_flag("--plan", planOnly, "Only print the actions the seed gives, then stop");
    CLI11_PARSE(app, argc, argv);

    options.seconds = minutes * 60;
    options.seed = seed ? *seed : std::random_device{}() ^ (std::uint64_t(::getpid()) << 32);
    if (planOnly) {
        soak::PrintPlan(options);
        return 0;
    }
    if (options.bin.empty() || options.work.empty()) {
        std::cerr << "korvath-soak: --bin and --work are needed to run\n";
        return 2;
    }
    if (::access(options.work.c_str(), F_OK) == 0) {
        std::cerr << "korvath-soak: " << options.work << " exists; give a new scratch directory\n";
        return 2;
    }
    std::cout << "soak: seed " << options.seed << " (scratch " << options.work << ")" << std::endl;
    return soak::RunSoak(options);
}
