// korvath-host walktest: start, stop, status, report and list, on the
// command line.
//
// Threads: the main thread of korvath-host.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/store/PlatformStore.h"

namespace platform {

// "1,2,7" or "1-3,9" -> panel numbers (0..254); raises TInvalidRequest.
std::vector<std::int32_t> ParsePanelList(const std::string& text);

class TWalkTestCommand {
public:
    // Adds "walktest" with its subcommands to the application.
    explicit TWalkTestCommand(CLI::App& app);

    bool Chosen() const { return m_command->parsed(); }
    // Runs the chosen subcommand on the database; answers the exit code.
    // Raises what the store raises; the caller reports it.
    int Run(const std::function<std::shared_ptr<TPlatformStore>()>& openStore, std::ostream& out);

private:
    CLI::App* m_command = nullptr;
    CLI::App* m_start = nullptr;
    CLI::App* m_stop = nullptr;
    CLI::App* m_status = nullptr;
    CLI::App* m_report = nullptr;
    CLI::App* m_list = nullptr;
    std::string m_driver;
    std::string m_panels;
    std::string m_note;
    std::optional<std::int64_t> m_id;
    bool m_json = false;
    std::string m_htmlPath;
    std::string m_language;
};

} // namespace platform
