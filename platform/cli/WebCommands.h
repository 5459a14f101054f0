// korvath-host serve (the web view) and korvath-host user (its logins), on
// the command line.
//
// Threads: the main thread of korvath-host; serve runs its server on it.
#pragma once

#include <CLI/CLI.hpp>

#include <atomic>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "platform/store/PlatformStore.h"
#include "platform/web/ServeOptions.h"

namespace platform {

class TServeCommand {
public:
    explicit TServeCommand(CLI::App& app);
    bool Chosen() const { return m_command->parsed(); }
    // Serves until stop is set; answers the exit code. Raises for options
    // that cannot work (the caller reports them).
    int Run(const std::string& dbPath, const std::atomic<bool>& stop, std::ostream& out);

private:
    CLI::App* m_command = nullptr;
    web::TServeOptions m_options;
    std::string m_webRoot;
    std::string m_metricsTokenFile;
};

class TUserCommand {
public:
    explicit TUserCommand(CLI::App& app);
    bool Chosen() const { return m_command->parsed(); }
    // Passwords come from in: asked for without echo on a terminal, else
    // its first line.
    int Run(const std::function<std::shared_ptr<TPlatformStore>()>& openStore, std::istream& in,
            std::ostream& out);

private:
    CLI::App* m_command = nullptr;
    CLI::App* m_add = nullptr;
    CLI::App* m_passwd = nullptr;
    CLI::App* m_del = nullptr;
    CLI::App* m_list = nullptr;
    std::string m_name;
    std::string m_role = "viewer";
};

} // namespace platform
