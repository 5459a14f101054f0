/*
 * Implements the serve and user subcommands. TServeCommand checks the listen address and TLS
 * options and opens the existing database. It loads an optional metrics token from a file, then
 * runs a boost::asio io_context in 100 ms slices until the stop flag is set. TUserCommand adds,
 * re-passwords, removes and lists web users through web::TUsers. New passwords come from standard
 * input, asked for twice without echo when it is a terminal.
 */
#include "platform/cli/WebCommands.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iostream>

#include <boost/asio/io_context.hpp>

#include "platform/store/Database.h"
#include "platform/web/WebApp.h"

namespace platform {

namespace {

const char* const kServeHelp =
    "Serve the web view of the site: the picture of the lines, panels, sensors, zones\n"
    "and perimeters with their states, the journal, and arm and disarm for operators\n"
    "(users made with 'korvath-host user add'). It reads the database a running host\n"
    "writes and passes commands to that host. Only the loopback is served without TLS;\n"
    "another address needs --tls-cert and --tls-key (or --insecure). SIGINT or SIGTERM\n"
    "stops it.";

// Echo off for the life of the object, when in is a terminal.
class TNoEcho {
public:
    // Echo is changed only on a terminal whose settings could be read. m_active is set only when
    // the change took, so the destructor restores exactly what was changed. TCSAFLUSH also drops
    // input typed before the prompt.
    TNoEcho() {
        if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            m_active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~TNoEcho() {
        if (m_active)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    TNoEcho(const TNoEcho&) = delete;
    TNoEcho& operator=(const TNoEcho&) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

// End of input is an error rather than an empty password. One trailing carriage return is cut, so
// "secret\r" from a CRLF file gives "secret".
std::string ReadLine(std::istream& in) {
    std::string line;
    if (!std::getline(in, line))
        throw web::TUserError("no password given on standard input");
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string ReadNewPassword(std::istream& in, const std::string& user) {
    // Piped input is read once, with no second line to confirm it.
    if (!::isatty(STDIN_FILENO))
        return ReadLine(in);
    std::string first;
    std::string second;
    {
        TNoEcho noEcho;
        std::cerr << "New password for " << user << ": " << std::flush;
        first = ReadLine(in);
        std::cerr << "\nAgain: " << std::flush;
        second = ReadLine(in);
        // Enter was not echoed, so the newline is printed here. The block ends before the
        // comparison, so echo is back on before any error is reported.
        std::cerr << '\n';
    }
    if (first != second)
        throw web::TUserError("the passwords differ");
    return first;
}

} // namespace

TServeCommand::TServeCommand(CLI::App& app) {
    m_command = app.add_subcommand("serve", "Serve the web view of the site (a browser's page)");
    m_command->footer(kServeHelp);
    m_command->add_option("--listen", m_options.listen, "ADDRESS:PORT to listen on")
        ->capture_default_str();
    m_command->add_option("--tls-cert", m_options.tlsCert,
                          "The server's certificate chain (PEM); serve over TLS");
    m_command->add_option("--tls-key", m_options.tlsKey, "The certificate's private key (PEM)");
    m_command->add_flag("--insecure", m_options.insecure,
                        "Allow plain HTTP on an address other than the loopback");
    // Set before the option is added, so the help shows the built-in default.
    m_webRoot = KORVATH_WEB_ROOT;
    m_command->add_option("--web-root", m_webRoot, "The page's files")->capture_default_str();
    m_command->add_option("--metrics-token-file", m_metricsTokenFile,
                          "A file holding the bearer token that lets a scraper off the loopback "
                          "read /metrics (without it, only the loopback may)");
}

int TServeCommand::Run(const std::string& dbPath, const std::atomic<bool>& stop,
                       std::ostream& out) {
    // Address, security and TLS are all checked before the database is opened, so bad options fail
    // without touching it.
    const auto endpoint = web::ParseListenAddress(m_options.listen);
    web::CheckListenSecurity(m_options, endpoint);
    auto tls = web::MakeTlsContext(m_options);
    auto store = std::make_shared<TPlatformStore>(
        TDatabase::Open(dbPath, TDatabase::OpenMode::Existing));
    boost::asio::io_context io;
    web::TWebSettings settings;
    settings.webRoot = m_webRoot;
    if (!m_metricsTokenFile.empty()) {
        // From a file, so the token shows in no process list.
        std::ifstream in(m_metricsTokenFile);
        // Only the first line counts, with trailing whitespace and the newline cut. A missing file
        // sets the stream's fail state and is refused, as is a token of 15 characters or fewer.
        std::getline(in, settings.metricsToken);
        while (!settings.metricsToken.empty() && std::isspace(static_cast<unsigned char>(
                                                     settings.metricsToken.back())))
            settings.metricsToken.pop_back();
        if (!in || settings.metricsToken.size() < 16)
            throw web::TServeOptionError("cannot read a token of at least 16 characters from '" +
                                         m_metricsTokenFile + "'");
    }
    web::TWebApp app(io, store, settings);
    app.Listen(endpoint, tls);
    // An IPv6 address is bracketed, for example "[::1]". The port is the one the app reports after
    // listening, not the text of --listen.
    out << "Serving the web view of '" << dbPath << "' on " << (tls ? "https" : "http") << "://"
        << (endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                        : endpoint.address().to_string())
        << ':' << app.Port() << "/" << std::endl;
    // run_for returns at least every 100 ms, so a stop set by a signal handler is seen that soon.
    while (!stop)
        io.run_for(std::chrono::milliseconds(100));
    out << "Stopped" << std::endl;
    return 0;
}

TUserCommand::TUserCommand(CLI::App& app) {
    m_command = app.add_subcommand("user", "Manage the web view's users");
    m_command->require_subcommand(1);
    m_add = m_command->add_subcommand("add", "Add a user; the password is asked for");
    m_passwd = m_command->add_subcommand("passwd", "Set a user's password (ends the sessions)");
    m_del = m_command->add_subcommand("del", "Remove a user and the user's sessions");
    m_list = m_command->add_subcommand("list", "List the users and their roles");
    for (CLI::App* command : {m_add, m_passwd, m_del})
        command->add_option("NAME", m_name, "The user's name")->required();
    for (CLI::App* command : {m_add, m_passwd})
        command->footer("On a terminal the password is asked for twice without echo;\n"
                        "otherwise the first line of standard input is the password.");
    // The default role, "viewer", comes from the member's initializer.
    m_add->add_option("--role", m_role, "viewer (looks) or operator (also arms and disarms)")
        ->check(CLI::IsMember({"viewer", "operator"}))
        ->capture_default_str();
}

int TUserCommand::Run(const std::function<std::shared_ptr<TPlatformStore>()>& openStore,
                      std::istream& in, std::ostream& out) {
    auto store = openStore();
    web::TUsers users(store->Database());
    if (m_add->parsed()) {
        const web::TRole role = web::ParseRole(m_role);
        // The name is checked before the password is asked for, so a taken or unknown name fails
        // without a prompt. The same holds for passwd.
        if (users.Find(m_name))
            throw web::TUserError("the user '" + m_name + "' exists already");
        users.Add(m_name, ReadNewPassword(in, m_name), role);
        out << "Added " << m_role << " '" << m_name << "'\n";
    } else if (m_passwd->parsed()) {
        if (!users.Find(m_name))
            throw web::TUserError("no user '" + m_name + "'");
        users.SetPassword(m_name, ReadNewPassword(in, m_name));
        out << "Password of '" << m_name << "' set\n";
    } else if (m_del->parsed()) {
        // No existence check is made here; what Remove does for an unknown name is up to TUsers.
        users.Remove(m_name);
        out << "Removed '" << m_name << "'\n";
    } else {
        for (const web::TUserRow& user : users.List())
            out << user.name << ' ' << web::RoleName(user.role) << '\n';
    }
    return 0;
}

} // namespace platform
