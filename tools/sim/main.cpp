// tremlo-sim: answers as Tremlo panels on a pseudo-terminal or serial device.
#include <CLI/CLI.hpp>
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>

#include "tools/sim/SimCommands.h"
#include "tools/sim/SimConfig.h"
#include "tools/sim/SimReplay.h"
#include "tools/sim/Simulator.h"

using namespace tremlo_sim;

// Exit codes: CLI11 decides the code for a parse error or help request; 2 for conflicting options
// or unreadable input files; 1 if the simulator cannot start or anything throws; otherwise
// whatever Run returns.
int main(int argc, char** argv) {
    try {
        CLI::App app{"tremlo-sim: a Tremlo panel simulator.\n"
                     "Opens a pseudo-terminal (its slave path is the first line printed) or a\n"
                     "serial device and answers status requests and arming maps as the given\n"
                     "panels, pacing its replies at the baud rate. Commands come on standard\n"
                     "input, on the --control socket and from a --script."};
        SimOptions options;
        std::string panelList, configPath, scriptPath;
        bool noStdin = false;
        app.add_option("--panels", panelList, "panel addresses to emulate, e.g. 1,2,7 or 1-16")
            ->type_name("LIST");
        app.add_option("--config", configPath,
                       "JSON file with panels, sensor codes and status bytes (see README.md)")
            ->type_name("FILE");
        app.add_option("--device", options.device,
                       "serial device to use instead of a pseudo-terminal")
            ->type_name("PATH");
        app.add_option("--link", options.link, "symbolic link kept pointing at the pseudo-terminal")
            ->type_name("PATH");
        // A baud of 0 turns pacing off, and it also makes the replay's byte time zero below.
        app.add_option("--baud", options.baud,
                       "line speed; replies leave at 10 bit times per byte (0: no pacing)")
            ->check(CLI::Range(0, 4000000))
            ->type_name("N");
        app.add_option("--control", options.control, "Unix socket that takes commands, one a line")
            ->type_name("PATH");
        app.add_option("--script", scriptPath, "file of timed commands: @SECONDS COMMAND")
            ->type_name("FILE");
        app.add_option("--log", options.log,
                       "append every frame received and sent to FILE (- for stderr)")
            ->type_name("FILE");
        app.add_option("--truth", options.truth,
                       "append, with wall-clock times, every frame received and sent and every "
                       "change of a sensor code to FILE")
            ->type_name("FILE");
        app.add_flag("--no-stdin", noStdin, "do not read commands from standard input");
        std::vector<std::string> replayPaths;
        double speed = 1.0;
        app.add_option("--replay", replayPaths,
                       "answer as the panels of a driver's exchange log (EnableLog=1): each "
                       "request with the reply recorded for it; rotated files in any order")
            ->type_name("FILE...")
            ->expected(1, -1);
        // The lower bound of 1 means a replay can only keep the recorded pace or run faster, never
        // slower.
        app.add_option("--speed", speed, "with --replay: 1 the recorded pace, 2 twice as fast")
            ->check(CLI::Range(1.0, 1000.0))
            ->type_name("X");
        app.footer(CommandHelp());

        try {
            // CLI11 reports --help as a ParseError too; app.exit prints either the help or the
            // error and returns the matching code.
            app.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            return app.exit(e);
        }
        options.readStdin = !noStdin;

        std::string error;
        // A pseudo-terminal accepts any baud because the number only sets pacing, but a real
        // device must be set to a rate it supports, so an arbitrary rate is refused only with
        // --device.
        if (!options.device.empty() && !options.link.empty())
            error = "--link is for the pseudo-terminal; a --device has its own path";
        else if (!options.device.empty() && !IsStandardBaud(options.baud))
            error = "--baud " + std::to_string(options.baud) + " cannot be set on a serial device";
        if (!error.empty()) {
            std::cerr << "tremlo-sim: " << error << std::endl;
            return 2;
        }

        const bool replaying = !replayPaths.empty();
        if (replaying && (!panelList.empty() || !configPath.empty()))
            error = "--replay answers from the log: --panels and --config do not go with it";
        else if (!replaying && app.count("--speed") > 0)
            error = "--speed is for --replay";
        if (!error.empty()) {
            std::cerr << "tremlo-sim: " << error << std::endl;
            return 2;
        }
        std::unique_ptr<SimReplay> replay;
        if (replaying) {
            ExchangeLog log;
            if (!ReadExchangeLogs(replayPaths, log, error)) {
                std::cerr << "tremlo-sim: " << error << std::endl;
                return 2;
            }
            for (const std::string& warning : log.warnings)
                std::cerr << "tremlo-sim: warning: " << warning << std::endl;
            // Ten bit times per byte in whole microseconds: at 9600 baud, 10,000,000 / 9600 = 1041
            // µs, with the remainder dropped by integer division.
            const auto byteTime =
                std::chrono::microseconds(options.baud > 0 ? 10'000'000 / options.baud : 0);
            replay = std::make_unique<SimReplay>(log, speed, byteTime);
            // An empty log is refused before any line is opened, so a mistaken log fails at once
            // rather than leaving a simulator that stays silent.
            if (replay->Exchanges() == 0) {
                std::cerr << "tremlo-sim: the log holds no frames to replay (was EnableLog=1?)"
                          << std::endl;
                return 2;
            }
        }

        SimPanels panels;
        // The config file is read before the panel list and both fill the same SimPanels; the
        // first call that fails sets error and the run stops with 2.
        if ((!configPath.empty() && !LoadConfig(panels, configPath, error)) ||
            (!panelList.empty() && !AddPanelList(panels, panelList, error))) {
            std::cerr << "tremlo-sim: " << error << std::endl;
            return 2;
        }
        // A replay may run without panels, since its responder answers every request frame in
        // their place.
        if (panels.All().empty() && !replaying) {
            std::cerr << "tremlo-sim: no panels to emulate: give --panels or --config" << std::endl;
            return 2;
        }
        std::vector<ScriptLine> script;
        if (!scriptPath.empty() && !LoadScript(scriptPath, script, error)) {
            std::cerr << "tremlo-sim: " << error << std::endl;
            return 2;
        }

        Simulator sim(std::move(options), std::move(panels), std::move(script));
        if (replay) {
            // The lambda holds replay by reference, which is valid because the unique_ptr lives in
            // main until after Run returns; the mutable usedUp flag makes the used-up notice print
            // only the first time UsedUp is seen true.
            sim.SetResponder([&replay,
                              usedUp = false](const std::vector<std::uint8_t>& request) mutable {
                auto reply = replay->Answer(request);
                if (!usedUp && replay->UsedUp()) {
                    usedUp = true;
                    std::cout << "replay: the log is used up; silence from here on" << std::endl;
                }
                return reply;
            });
        }
        // Start prints the line's path as the first line of standard output, so the replay summary
        // and notices on stdout always come after it.
        if (!sim.Start(error)) {
            std::cerr << "tremlo-sim: " << error << std::endl;
            return 1;
        }
        const int status = sim.Run();
        // The summary is printed only after Run returns, that is after quit or a termination
        // signal.
        if (replay)
            replay->PrintSummary(std::cout);
        return status;
    } catch (const std::exception& e) {
        std::cerr << "tremlo-sim: " << e.what() << std::endl;
        return 1;
    }
}
