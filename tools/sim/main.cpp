// tremlo-sim: answers as Tremlo panels on a pseudo-terminal or serial device.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "tools/sim/SimCommands.h"
#include "tools/sim/SimConfig.h"
#include "tools/sim/Simulator.h"

using namespace tremlo_sim;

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
        app.footer(CommandHelp());

        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            return app.exit(e);
        }
        options.readStdin = !noStdin;

        std::string error;
        if (!options.device.empty() && !options.link.empty())
            error = "--link is for the pseudo-terminal; a --device has its own path";
        else if (!options.device.empty() && !IsStandardBaud(options.baud))
            error = "--baud " + std::to_string(options.baud) + " cannot be set on a serial device";
        if (!error.empty()) {
            std::cerr << "tremlo-sim: " << error << std::endl;
            return 2;
        }

        SimPanels panels;
        if ((!configPath.empty() && !LoadConfig(panels, configPath, error)) ||
            (!panelList.empty() && !AddPanelList(panels, panelList, error))) {
            std::cerr << "tremlo-sim: " << error << std::endl;
            return 2;
        }
        if (panels.All().empty()) {
            std::cerr << "tremlo-sim: no panels to emulate: give --panels or --config" << std::endl;
            return 2;
        }
        std::vector<ScriptLine> script;
        if (!scriptPath.empty() && !LoadScript(scriptPath, script, error)) {
            std::cerr << "tremlo-sim: " << error << std::endl;
            return 2;
        }

        Simulator sim(std::move(options), std::move(panels), std::move(script));
        if (!sim.Start(error)) {
            std::cerr << "tremlo-sim: " << error << std::endl;
            return 1;
        }
        return sim.Run();
    } catch (const std::exception& e) {
        std::cerr << "tremlo-sim: " << e.what() << std::endl;
        return 1;
    }
}
