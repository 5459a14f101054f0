/*
 * Parses and runs the walktest subcommands. The constructor registers start, stop, status, report
 * and list with CLI11, binding them to shared fields. Run dispatches on whichever subcommand was
 * parsed and works through a TWalkTestStore on one store it opens. Start, stop and list act at
 * once. Status and report first have the store record what the journal holds, then print text or
 * JSON, or write HTML. ParsePanelList turns the --panels text into sorted, distinct panel numbers.
 */
#include "platform/cli/WalkTestCommand.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/DateTime.h"
#include "platform/DriverHost.h"
#include "platform/WalkTestReport.h"
#include "platform/store/WalkTestStore.h"

namespace platform {

namespace {

const char* const kWalkTestHelp =
    "Before a site is handed over, an installer triggers every sensor (walks, climbs or\n"
    "taps the fence) while a walk test runs, and its report shows which sensors answered.\n"
    "  walktest start DRIVER [--panels LIST] [--note TEXT]   one per driver object at a time\n"
    "  walktest status [DRIVER]     triggered so far of the sensors in scope, the last few\n"
    "  walktest stop [DRIVER]\n"
    "  walktest report [ID] [--json | --html FILE] [--lang ru|en]   the latest by default\n"
    "  walktest list\n"
    "The running host records every alarm, second alarm and fault of the sensors in scope\n"
    "from the journal (whose rows stay as they are, marked with the walk test's id); the\n"
    "walk test is kept in the database and goes on over a restart of the host. A sensor\n"
    "that never triggered is named as in fault, or its panel as offline, when it was.";

// The list is passed only for the error message. For "3x", stoi reads 1 character of 2, so it is
// refused. An empty item makes stoi throw and leaves used at 0. "-1" parses but falls below the
// range.
std::int32_t ParsePanelNumber(const std::string& text, const std::string& list) {
    std::size_t used = 0;
    int value = -1;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < 0 || value > 254)
        throw TInvalidRequest("bad panel list '" + list + "': '" + text +
                              "' is no panel number (0..254)");
    return value;
}

} // namespace

// The loop runs while start is at most the size, so the item after a trailing comma is parsed too.
// "1," therefore fails on its empty second item. The set drops duplicates and sorts: "3,1-2,2"
// gives 1, 2, 3.
std::vector<std::int32_t> ParsePanelList(const std::string& text) {
    std::set<std::int32_t> numbers;
    std::size_t start = 0;
    while (start <= text.size()) {
        // With no further comma, find answers npos; clamping it to the size makes the item run to
        // the end of the text.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        // Only the first dash splits a range. In "1-2-3" the end "2-3" is refused, and "-3" fails
        // on its empty start.
        const std::size_t dash = item.find('-');
        if (dash == std::string::npos) {
            numbers.insert(ParsePanelNumber(item, text));
        } else {
            const std::int32_t from = ParsePanelNumber(item.substr(0, dash), text);
            const std::int32_t to = ParsePanelNumber(item.substr(dash + 1), text);
            if (from > to)
                throw TInvalidRequest("bad panel list '" + text + "': the range '" + item +
                                      "' runs backwards");
            for (std::int32_t n = from; n <= to; ++n)
                numbers.insert(n);
        }
        // After the last item, start lands one past the size and the loop ends.
        start = comma + 1;
    }
    return {numbers.begin(), numbers.end()};
}

TWalkTestCommand::TWalkTestCommand(CLI::App& app) {
    m_command = app.add_subcommand("walktest", "Walk tests before hand-over: start, status, "
                                               "stop, report, list");
    m_command->footer(kWalkTestHelp);
    // One subcommand is required, so Run always finds one parsed. Stop and status can therefore
    // share m_driver.
    m_command->require_subcommand(1);
    m_start = m_command->add_subcommand("start", "Start a walk test on a driver object");
    m_start->add_option("DRIVER", m_driver, "Id or name of the driver object")->required();
    m_start->add_option("--panels", m_panels,
                        "Panel numbers to test, e.g. 1,2 or 1-4 "
                        "(default: every panel)");
    m_start->add_option("--note", m_note, "A note for the report");
    m_stop = m_command->add_subcommand("stop", "Stop the running walk test");
    m_status = m_command->add_subcommand(
        "status", "Show how the running walk test is doing: triggered so far and the last few");
    for (auto* command : {m_stop, m_status})
        command->add_option("DRIVER", m_driver,
                            "Id or name of the driver object (may be left out when only one "
                            "walk test runs)");
    m_report = m_command->add_subcommand("report", "Show or write a walk test's report");
    m_report->add_option("ID", m_id, "The walk test (default: the latest)");
    auto* json = m_report->add_flag("--json", m_json, "As JSON, for scripts");
    // excludes makes CLI11 reject --json together with --html on the command line.
    m_report->add_option("--html", m_htmlPath, "Write the report as HTML (prints on A4) to FILE")
        ->excludes(json);
    m_list = m_command->add_subcommand("list", "List the walk tests");
    // Start and stop take no --lang. Stop's status text then follows the environment, because
    // m_language stays empty.
    for (auto* command : {m_status, m_report, m_list})
        command
            ->add_option("--lang", m_language,
                         "Language of the texts: ru or en (default: from LC_ALL, LC_MESSAGES "
                         "or LANG)")
            ->check(CLI::IsMember({"ru", "en"}));
}

int TWalkTestCommand::Run(const std::function<std::shared_ptr<TPlatformStore>()>& openStore,
                          std::ostream& out) {
    const auto store = openStore();
    TWalkTestStore walkTests(*store);
    const TReportLanguage language =
        m_language.empty() ? LanguageFromEnvironment() : ParseLanguage(m_language);
    // The driver is resolved before any dispatch, so a name that matches no object fails every
    // subcommand that was given one.
    std::optional<std::int32_t> driver;
    if (!m_driver.empty())
        driver = ResolveObject(*store, m_driver);

    if (m_start->parsed()) {
        const auto panels =
            m_panels.empty() ? std::vector<std::int32_t>() : ParsePanelList(m_panels);
        // DRIVER is required for start, so driver holds a value here. The record is loaded back to
        // count the sensors and panels the store put in scope.
        const std::int64_t id = walkTests.Start(*driver, panels, m_note, CurrentUserName());
        const TWalkTestRecord record = walkTests.Load(id);
        out << "Walk test " << id << " started on driver object [" << *driver << "] with "
            << record.sensors.size() << " sensors of " << record.panels.size() << " panel(s)"
            << std::endl;
        if (!store->RunningHost())
            out << "No host runs now: the walk test records from the journal once one does"
                << std::endl;
        return 0;
    }
    if (m_stop->parsed()) {
        // An empty driver leaves the choice of the walk test to the store.
        const TWalkTestRow stopped = walkTests.Stop(driver);
        out << WalkTestStatusText(walkTests.Load(stopped.id), NowDateTime(), language)
            << std::flush;
        return 0;
    }
    if (m_list->parsed()) {
        out << WalkTestListText(walkTests.List(), NowDateTime(), language) << std::flush;
        return 0;
    }
    // What the journal holds now counts, also when no host runs to record it.
    walkTests.Record();
    if (m_status->parsed()) {
        const TWalkTestRow running = walkTests.RunningOne(driver);
        out << WalkTestStatusText(walkTests.Load(running.id), NowDateTime(), language)
            << std::flush;
        return 0;
    }
    // Without an ID, the last row List returns is reported. With no walk tests at all, the command
    // is refused.
    std::int64_t id = 0;
    if (m_id) {
        id = *m_id;
    } else {
        const auto all = walkTests.List();
        if (all.empty())
            throw TInvalidRequest("there is no walk test yet");
        id = all.back().id;
    }
    const TWalkTestRecord record = walkTests.Load(id);
    const double now = NowDateTime();
    if (m_json) {
        // The replace handler puts a substitute for invalid UTF-8 in names instead of letting dump
        // throw.
        out << WalkTestJson(record, now)
                   .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
            << std::endl;
    } else if (!m_htmlPath.empty()) {
        // Closing before the check makes a failed final flush count as a failed write too.
        std::ofstream file(m_htmlPath, std::ios::binary | std::ios::trunc);
        file << WalkTestHtml(record, now, language);
        file.close();
        if (!file)
            throw std::runtime_error("Cannot write '" + m_htmlPath + "': " + std::strerror(errno));
        out << "Wrote the report of walk test " << id << " to " << m_htmlPath << std::endl;
    } else {
        out << WalkTestText(record, now, language) << std::flush;
    }
    return 0;
}

} // namespace platform
