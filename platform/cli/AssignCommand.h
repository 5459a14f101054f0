// korvath-host assign: which machine's host runs a driver object.
//   assign DRIVER MACHINE   the host of MACHINE runs it (and no other)
//   assign DRIVER --none    any machine's host may run it
//   assign                  every driver object, its machine and who runs it
// A running host follows an assignment within a second or two: the host
// that runs the driver object elsewhere stops it and the assigned one's
// host starts it.
//
// Threads: the main thread of korvath-host.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/store/PlatformStore.h"

namespace platform {

class TAssignCommand {
public:
    // Adds "assign" to the application.
    explicit TAssignCommand(CLI::App& app);

    bool Chosen() const { return m_command->parsed(); }
    // Answers the exit code; raises what the store raises (the caller
    // reports it), TInvalidRequest for a bad name or object.
    int Run(const std::function<std::shared_ptr<TPlatformStore>()>& openStore, std::ostream& out,
            std::ostream& err);

private:
    void List(TPlatformStore& store, std::ostream& out);

    CLI::App* m_command = nullptr;
    std::string m_driver;
    std::string m_machine;
    bool m_none = false;
};

} // namespace platform
