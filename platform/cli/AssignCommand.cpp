/*
 * Implements the "assign" command, which sets or clears the machine a driver object is assigned
 * to, or lists every driver object with its machine and the host holding its lease. Run checks the
 * arguments before it opens the store, and asks openStore for the store only once they pass.
 */
#include "platform/cli/AssignCommand.h"

#include "platform/CodeNames.h"
#include "platform/DateTime.h"
#include "platform/DriverHost.h"
#include "platform/cli/HostOutput.h"
#include "platform/store/Leases.h"
#include "platform/store/MachineName.h"

namespace platform {

TAssignCommand::TAssignCommand(CLI::App& app) {
    m_command = app.add_subcommand(
        "assign", "Assign a driver object to the machine whose host runs it; without "
                  "arguments, list the driver objects with their machines");
    m_command->add_option("DRIVER", m_driver, "Id or name of the driver object");
    m_command->add_option("MACHINE", m_machine, "The machine's name (its host's --machine)");
    m_command->add_flag("--none", m_none,
                        "Assign it to no machine: any machine's host may run it");
    m_command->footer(
        "A host runs the driver objects assigned to its machine (korvath-host run\n"
        "--machine NAME, by default the host name) and those assigned to none; of\n"
        "several hosts that may, the first to take its lease runs it. A running host\n"
        "follows a new assignment within about two seconds.");
}

int TAssignCommand::Run(const std::function<std::shared_ptr<TPlatformStore>()>& openStore,
                        std::ostream& out, std::ostream& err) {
    // With no driver, the machine or --none has nothing to apply to, so either one is a usage
    // error; otherwise the command lists.
    if (m_driver.empty()) {
        if (m_none || !m_machine.empty()) {
            err << "korvath-host: assign: name the driver object to assign" << std::endl;
            return 2;
        }
        List(*openStore(), out);
        return 0;
    }
    // True both when --none and a MACHINE are given and when neither is, so exactly one of the two
    // is required.
    if (m_none == !m_machine.empty()) {
        err << "korvath-host: assign: give either a MACHINE or --none" << std::endl;
        return 2;
    }
    std::optional<std::string> machine;
    // The machine name is checked before the store opens; a bad name exits with code 2 like the
    // other usage errors.
    if (!m_none) {
        try {
            CheckMachineName(m_machine);
        } catch (const std::invalid_argument& e) {
            err << "korvath-host: assign: " << e.what() << std::endl;
            return 2;
        }
        machine = m_machine;
    }
    const auto store = openStore();
    const std::int32_t driver = ResolveObject(*store, m_driver);
    // An empty optional assigns the driver object to no machine.
    store->AssignMachine(driver, machine);
    out << "Driver object [" << driver << "] " << QuotedText(store->GetObject(driver).name)
        << (machine ? " is assigned to machine " + QuotedText(*machine)
                    : std::string(" is assigned to no machine"))
        << '\n';
    return 0;
}

void TAssignCommand::List(TPlatformStore& store, std::ostream& out) {
    // Reads leases so each driver object can show the machine and process that holds a live lease
    // on it, if any.
    TLeases leases(store.Database(), store.Machine(), store.Instance());
    for (const std::int32_t id : store.ObjectsOfType(types::kDriver)) {
        const TObjectRow row = store.GetObject(id);
        out << "[" << id << "] " << QuotedText(row.name) << "  machine "
            << (row.machine ? *row.machine : std::string("(none)"));
        if (const auto holder = leases.LiveHolder(id))
            out << "  run by " << holder->machine << " (process " << holder->pid << ")";
        else
            out << "  run by no host";
        out << '\n';
    }
}

} // namespace platform
