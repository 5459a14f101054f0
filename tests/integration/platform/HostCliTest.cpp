// korvath-host's command line, run as a program: the configuration round
// trip, output for scripts, bad input and exit codes.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "HostProcess.h"
#include "com/Bstr.h"
#include "com/Registry.h"
#include "platform/store/Database.h"
#include "platform/PlatformCore.h"
#include "platform/PlatformObjects.h"

using hosttest::TRunningProcess;
using hosttest::TRunResult;

namespace {

// One driver with one port, panel 7 (two lines, one sensor, one zone) and one perimeter. Several
// tests import it, so any edit here must be matched in kExampleTree and in the export expectation
// of the round-trip test.
const char* const kExample = R"json(
{"drivers": [{"name": "Line1",
  "ports": [{"number": 1, "device": "/dev/ttyUSB0", "BaudRate": 5, "DataBits": 4, "ParityBits": 4, "StopBits": 0,
             "ReadInterval": 50, "ReadTotalMultiplier": 0, "ReadTotalConstant": 200}],
  "panels": [{"number": 7, "name": "Прибор 007",
    "lines": [{"number": 1, "sensors": [{"number": 0, "name": "Датчик 007.1.000", "distance": 2.5}]},
              {"number": 2, "sensors": []}],
    "zones": [{"number": 1, "name": "Зона 007.1", "armed": true, "members": [{"line": 1, "sensor": 0}]}]}],
  "perimeters": [{"number": 1, "name": "P1", "armed": false, "sensors": [{"panel": 7, "line": 1, "sensor": 0}]}]}]}
)json";

// The raw string opens with "the tree:" so its object lines start at the left margin, and the test
// prepends the same caption to the host's output before comparing. Bracketed numbers are object
// ids in creation order: the events test posts to sensor 8 and panel 4 and sets a link state on
// zone 9. The indented "kind N: [id]" lines list the ids an object refers to.
const char* const kExampleTree = R"(the tree:
[1] driver (261) no. 0 "Line1"
    kind 6: [3]
    kind 7: [10]
  [2] serial port (42) no. 1 ""
  [3] folder (43) no. 0 "Приборы"
    [4] panel (5) no. 7 "Прибор 007"
      [5] folder (43) no. 1 "Линия 1"
        [8] sensor (6) no. 0 "Датчик 007.1.000"
      [6] folder (43) no. 2 "Линия 2"
      [7] folder (43) no. 4 "Список зон"
        [9] zone (13) no. 1 "Зона 007.1"
            kind 2: [8]
  [10] folder (43) no. 0 ""
    [11] perimeter (14) no. 1 "P1"
        kind 5: [8]
)";

// Each test gets its own temporary directory holding the default database and the registry
// directory, so tests never share state on disk.
class HostCliTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test before any command runs in a directory that could not be
    // made.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_db = Path("korvath.db");
        // Points the environment variable at the same directory that Host passes as --registry, so
        // in-process registry reads and the child process see one registry.
        setenv("KORVATH_REGISTRY_DIR", Path("registry").c_str(), 1);
    }
    // Without this, the variable would stay set for later tests in the same test binary.
    void TearDown() override { unsetenv("KORVATH_REGISTRY_DIR"); }

    // Only builds a path inside the temporary directory; nothing is created.
    std::string Path(const std::string& name) const {
        return m_dir.filePath(QString::fromStdString(name)).toStdString();
    }

    std::string WriteFile(const std::string& name, const std::string& text) const {
        const std::string path = Path(name);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned. Binary mode writes the bytes unchanged, and an
        // existing file of the same name is overwritten.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // korvath-host with the test's database and registry.
    TRunResult Host(std::vector<std::string> args, const std::string& db = {},
                    const std::string& input = {}) {
        // The global options come before the subcommand and its arguments. An empty db falls back
        // to the fixture's database, and input is fed to the child's standard input, which "import
        // -" reads.
        std::vector<std::string> all = {"--db", db.empty() ? m_db : db, "--registry",
                                        Path("registry")};
        all.insert(all.end(), args.begin(), args.end());
        return hosttest::Run(KORVATH_HOST_PATH, all, input);
    }

    // An ASSERT failing here returns only from this helper. The calling test then goes on with a
    // fatal failure recorded, so later checks may add follow-on messages.
    void InitAndImport(const std::string& description, const std::string& db = {}) {
        const auto init = Host({"init"}, db);
        ASSERT_EQ(init.exitCode, 0) << init.err;
        const auto imported = Host({"import", WriteFile("import.json", description)}, db);
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        // A clean import writes nothing to stderr.
        EXPECT_TRUE(imported.err.empty()) << imported.err;
    }

    std::string Tree(const std::string& db = {}, bool properties = false) {
        // Only standard output is returned. A failed run is recorded as a non-fatal failure, and
        // whatever was printed is still handed back for comparison.
        auto tree = properties ? Host({"tree", "--properties"}, db) : Host({"tree"}, db);
        EXPECT_EQ(tree.exitCode, 0) << tree.err;
        return tree.out;
    }

    // Posts an event through the platform's objects, as a driver does.
    static void PostEvent(platform::TKCore& core, std::int32_t objectId, std::int32_t code,
                          std::optional<std::int32_t> state, const char* value) {
        // SetState fills context when a state is given, and attaching that context to the event
        // carries the state into the journal. With no state the context stays null and nothing is
        // attached.
        ComPtr<IUnknown> context;
        if (state) {
            ComPtr<IKObjectDirectory> directory;
            ASSERT_EQ(core.GetObjectDirectory(directory.GetAddressOf()), S_OK);
            ComPtr<IKSubDevice> object;
            ASSERT_EQ(directory->FindObject(objectId, object.GetAddressOf()), S_OK);
            ASSERT_EQ(object.As<IKSubDeviceExtendedState>()->SetState(*state, 45363.5,
                                                                      context.GetAddressOf()),
                      S_OK);
        }
        ComPtr<IKEventJournal> journal;
        ASSERT_EQ(core.GetEventJournal(journal.GetAddressOf()), S_OK);
        ComPtr<IKEvent> event;
        ASSERT_EQ(journal->CreateEvent(objectId, code, event.GetAddressOf()), S_OK);
        // 0.123 / 86400 adds 123 milliseconds as a fraction of a day. The events test reads this
        // back as the ".123" in its time pattern.
        ASSERT_EQ(event->SetTime(45363.5 + 0.123 / 86400), S_OK);
        if (value) {
            // A null value leaves the event without value text, which the JSON output then shows
            // as null.
            ASSERT_EQ(event->SetValueText(BString(value).get()), S_OK);
        }
        if (context) {
            ASSERT_EQ(event->AttachContext(context.Get()), S_OK);
        }
        ASSERT_EQ(journal->PostEvent(event.Get()), S_OK);
    }

    // QTemporaryDir removes the directory and its contents when the fixture is destroyed.
    QTemporaryDir m_dir;
    std::string m_db;
};

// Expects exactly one JSON value per line. Any line that fails to parse throws and fails the test,
// and empty output gives an empty vector.
std::vector<nlohmann::ordered_json> JsonLines(const std::string& text) {
    std::vector<nlohmann::ordered_json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(nlohmann::ordered_json::parse(line));
    return lines;
}

// ordered_json keeps keys in the order they were parsed, so comparing this list checks the field
// order of the host's output.
std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

} // namespace

TEST_F(HostCliTest, InitImportAndTreeShowTheExampleTree) {
    InitAndImport(kExample);
    EXPECT_EQ("the tree:\n" + Tree(), kExampleTree);
    // Port 1's device comes from the "device" field of kExample's port.
    auto map = Host({"port-map", "1"});
    EXPECT_EQ(map.exitCode, 0) << map.err;
    EXPECT_EQ(map.out, "1 /dev/ttyUSB0\n");
}

// Exports the example, imports the export into a second database, and checks that the tree, the
// properties and the export are identical.
TEST_F(HostCliTest, ExportThenImportIntoANewDatabaseGivesTheSameTree) {
    InitAndImport(kExample);
    const auto exported = Host({"export", "--output", Path("export.json")});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_TRUE(exported.err.empty()) << exported.err;

    const std::string second = Path("second.db");
    ASSERT_EQ(Host({"init"}, second).exitCode, 0);
    const auto imported = Host({"import", Path("export.json")}, second);
    ASSERT_EQ(imported.exitCode, 0) << imported.err;

    EXPECT_EQ(Tree(second), Tree());
    EXPECT_EQ(Tree(second, true), Tree({}, true));
    // Export output of both databases must match byte for byte, including key order.
    EXPECT_EQ(Host({"export"}, second).out, Host({"export"}).out);
    // What was given, with the configurator's captions where it named none.
    nlohmann::json expected = nlohmann::json::parse(kExample);
    // A reference, so the edits below change expected itself; these captions are the ones that
    // appear in kExampleTree.
    nlohmann::json& driver = expected["drivers"][0];
    driver["panels_name"] = "Приборы";
    driver["panels"][0]["zones_name"] = "Список зон";
    driver["panels"][0]["lines"][0]["name"] = "Линия 1";
    driver["panels"][0]["lines"][1]["name"] = "Линия 2";
    // Compared as nlohmann::json, whose objects ignore key order, so only content matters here.
    EXPECT_EQ(nlohmann::json::parse(Host({"export"}).out), expected);
}

TEST_F(HostCliTest, NamesWithQuotesSemicolonsAndSqlRoundTripUnchanged) {
    // Each name mixes quotes, semicolons, SQL fragments, a tab, a backslash or Cyrillic text;
    // every driver, port, panel and zone below carries the same name.
    const std::vector<std::string> names = {"Robert'); DROP TABLE objects;--",
                                            "\"quoted\"; name",
                                            "1; DELETE FROM links",
                                            "x' OR '1'='1",
                                            "tab\tand\\backslash",
                                            "Прибор \"Север\"; зона 2"};
    nlohmann::json description = {{"drivers", nlohmann::json::array()}};
    for (const std::string& name : names)
        description["drivers"].push_back(
            {{"name", name},
             {"ports", {{{"number", 1}, {"name", name}}}},
             {"panels",
              {{{"number", 1}, {"name", name}, {"zones", {{{"number", 1}, {"name", name}}}}}}}});
    // A database file name that needs quoting too.
    const std::string db = Path("it's; a \"db\".db");
    // The database path itself holds an apostrophe, a semicolon and double quotes.
    InitAndImport(description.dump(), db);

    const std::string tree = Tree(db);
    for (const std::string& name : names)
        EXPECT_NE(tree.find(nlohmann::json(name).dump()), std::string::npos) << name;

    const auto exported = nlohmann::json::parse(Host({"export"}, db).out);
    ASSERT_EQ(exported["drivers"].size(), names.size());
    // Drivers must come back in the order they were imported.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& driver = exported["drivers"][i];
        EXPECT_EQ(driver["name"], names[i]);
        EXPECT_EQ(driver["ports"][0]["name"], names[i]);
        EXPECT_EQ(driver["panels"][0]["name"], names[i]);
        EXPECT_EQ(driver["panels"][0]["zones"][0]["name"], names[i]);
    }
    // Importing the export again is refused, naming the first driver, and
    // with --replace replaces every driver without doubling or renaming one.
    const std::string text = Host({"export"}, db).out;
    // "-" makes import read standard input, here the export text.
    const auto refused = Host({"import", "-"}, db, text);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("drivers[0].name: the database has a driver named"),
              std::string::npos)
        << refused.err;
    // With --replace the same text is accepted, and the driver count afterwards still equals the
    // name count.
    const auto replaced = Host({"import", "--replace", "-"}, db, text);
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    const auto again = nlohmann::json::parse(Host({"export"}, db).out);
    ASSERT_EQ(again["drivers"].size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(again["drivers"][i]["name"], names[i]);
}

TEST_F(HostCliTest, BadInputsGetAClearMessageAndTheirExitCode) {
    // One driver, Line1, as object 1; the "driver name taken" case and the final tree check depend
    // on it.
    InitAndImport(R"({"drivers":[{"name":"Line1"}]})");
    const std::string notADatabase = WriteFile("notes.txt", "just some text\n");
    const std::string missing = Path("missing.db");
    const std::string badJson = WriteFile("bad.json", "{\"drivers\": [\n  {\"name\": \"x\",,}]}");
    const std::string halfGood = WriteFile("half.json", R"({"drivers":[
        {"name":"good","panels":[{"number":1,"lines":[{"number":1,"sensors":[{"number":0}]}]}]},
        {"name":"bad","panels":[{"number":2,"zones":[{"number":1,"members":[{"line":1,"sensor":5}]}]}]}]})");
    const std::string empty = WriteFile("empty.db", "");
    // 255 is one past the allowed 0 to 254.
    const std::string panel255 =
        WriteFile("panel255.json", R"({"drivers":[{"name":"P","panels":[{"number":255}]}]})");
    // 99 is accepted and 100 is refused, so the message points at sensors[1].
    const std::string sensor100 =
        WriteFile("sensor100.json",
                  R"({"drivers":[{"name":"S","panels":[{"number":1,"lines":[{"number":2,"sensors":[
            {"number":99},{"number":100}]}]}]}]})");
    // A lone panel object, as add-panel takes, with the field path starting at "panel".
    const std::string panelOnly255 = WriteFile("one-panel.json", R"({"number": 255})");
    const std::string sameName = WriteFile("same.json", R"({"drivers":[{"name":"Line1"}]})");
    // The same name twice within one file, not clashing with the database, is refused at the
    // second entry.
    const std::string nameTwice =
        WriteFile("twice.json", R"({"drivers":[{"name":"L2"},{"name":"L2"}]})");

    // In these rows, exit code 2 goes with a malformed command line (no or unknown command,
    // unknown option, badly formed argument) and 1 with failures found while running. message is a
    // substring, not the whole text.
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string db;
        int exitCode;
        const char* message;
    } cases[] = {
        {"missing database", {"tree"}, missing, 1, "does not exist"},
        {"foreign file", {"tree"}, notADatabase, 1, "not a korvath-host database"},
        {"foreign file at init", {"init"}, notADatabase, 1, "not a korvath-host database"},
        {"empty file", {"events"}, empty, 1, "korvath-host init"},
        {"invalid JSON", {"import", badJson}, {}, 1, "invalid JSON at line 2, column 16"},
        {"missing import file", {"import", Path("nope.json")}, {}, 1, "Cannot read"},
        {"unknown object", {"tree", "999"}, {}, 1, "no object 999"},
        {"unknown zone member",
         {"import", halfGood},
         {},
         1,
         "drivers[1].panels[0].zones[0].members[0]: panel 2 has no sensor 5 on line 1"},
        {"library without entry points",
         {"register", KCOM_LIBRARY_PATH},
         {},
         1,
         "has no DllRegisterServer entry point"},
        {"library without entry points",
         {"unregister", KCOM_LIBRARY_PATH},
         {},
         1,
         "has no DllUnregisterServer entry point"},
        {"not a library", {"register", notADatabase}, {}, 1, "Cannot load"},
        {"no command", {}, {}, 2, "subcommand is required"},
        {"unknown command", {"explode"}, {}, 2, "explode"},
        {"unknown option", {"tree", "--colour"}, {}, 2, "--colour"},
        {"import without a file", {"import"}, {}, 2, "FILE is required"},
        {"object id not a number", {"tree", "seven"}, {}, 2, "seven"},
        {"port 0", {"port-map", "0", "/dev/ttyUSB0"}, {}, 2, "not in range"},
        {"empty device", {"port-map", "1", ""}, {}, 2, "device path is empty"},
        {"negative since", {"events", "--since", "-4"}, {}, 2, "--since"},
        {"panel past 254",
         {"import", panel255},
         {},
         1,
         "drivers[0].panels[0].number: panel numbers run from 0 to 254"},
        {"sensor past 99",
         {"import", sensor100},
         {},
         1,
         "drivers[0].panels[0].lines[0].sensors[1].number: sensor numbers run from 0 to 99"},
        {"added panel past 254",
         {"add-panel", "Line1", panelOnly255},
         {},
         1,
         "panel.number: panel numbers run from 0 to 254"},
        {"driver name taken",
         {"import", sameName},
         {},
         1,
         "drivers[0].name: the database has a driver named \"Line1\" already (object 1; "
         "--replace replaces it)"},
        {"driver name twice",
         {"import", nameTwice},
         {},
         1,
         "drivers[1].name: a second driver named \"L2\""},
        {"run for nan seconds", {"run", "--for", "nan"}, {}, 2, "finite positive"},
        {"run for ever", {"run", "--for", "inf"}, {}, 2, "finite positive"},
        {"run for no time", {"run", "--for", "0"}, {}, 2, "finite positive"},
        {"diag time-out nan", {"diag", "--timeout", "nan"}, {}, 2, "finite number of seconds"},
        {"diag time-out past a day", {"diag", "--timeout", "1e300"}, {}, 2, "at most 86400"},
        {"arm time-out past a day", {"arm", "1", "--timeout", "1e300"}, {}, 2, "at most 86400"},
        {"since in floating point", {"events", "--since", "1e20"}, {}, 2, "whole number"},
        {"since past every id",
         {"events", "--since", "99999999999999999999"},
         {},
         2,
         "whole number"},
    };
    // A row with exit code 0 would be checked against standard output; every current row fails, so
    // each checks stderr and its prefix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = Host(c.args, c.db);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        const std::string& text = c.exitCode == 0 ? result.out : result.err;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        if (c.exitCode != 0) {
            // rfind at position 0 tests only whether err begins with the prefix.
            EXPECT_EQ(result.err.rfind("korvath-host: ", 0), 0u) << result.err;
        }
    }
    // Nothing of the failed import stayed; the refused files are untouched.
    EXPECT_EQ(Tree(), "[1] driver (261) no. 0 \"Line1\"\n");
    std::ifstream in(notADatabase);
    // The foreign file keeps its exact content, even after "init" was pointed at it.
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "just some text\n");
}

TEST_F(HostCliTest, HelpExplainsTheCommandsAndSucceeds) {
    // Run without the fixture's --db and --registry; help needs neither.
    const auto help = hosttest::Run(KORVATH_HOST_PATH, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word :
         {"--db", "--home", "--registry", "init", "import", "export", "tree", "register",
          "unregister", "port-map", "events", "states", "Exit codes"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    const auto importHelp = hosttest::Run(KORVATH_HOST_PATH, {"import", "--help"});
    EXPECT_EQ(importHelp.exitCode, 0);
    // The import subcommand's own help documents the "perimeters" key of the description format.
    EXPECT_NE(importHelp.out.find("\"perimeters\""), std::string::npos) << importHelp.out;
}

TEST_F(HostCliTest, RegisterAndUnregisterAComponentLibrary) {
    // The class key the test component registers; its default value must name the library file.
    const std::string classKey = "CLSID\\{6D0C4C35-3B8F-4E55-9F61-7C2B0E4A1D12}\\InprocServer32";
    const auto registered = Host({"register", TEST_COMPONENT_PATH});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    auto key = RegistryKey::Open(RegistryRoot::LocalMachine, classKey, false, true);
    ASSERT_TRUE(key);
    // The default value of InprocServer32 is read with an empty value name.
    EXPECT_EQ(key->ReadString(""), std::string(TEST_COMPONENT_PATH));

    const auto unregistered = Host({"unregister", TEST_COMPONENT_PATH});
    ASSERT_EQ(unregistered.exitCode, 0) << unregistered.err;
    // Unregistering removes the key itself, not just its value.
    EXPECT_FALSE(RegistryKey::KeyExists(RegistryRoot::LocalMachine, classKey));
}

// These calls use the fixture's database path without running init first.
TEST_F(HostCliTest, PortMapSetsShowsAndListsDevices) {
    ASSERT_EQ(Host({"port-map", "3", "/dev/serial/by-id/usb-FTDI-if00"}).exitCode, 0);
    ASSERT_EQ(Host({"port-map", "12", "/dev/ttyUSB1"}).exitCode, 0);
    // Listed in numeric port order: 3 comes before 12, where text order would put 12 first.
    EXPECT_EQ(Host({"port-map"}).out, "3 /dev/serial/by-id/usb-FTDI-if00\n12 /dev/ttyUSB1\n");
    EXPECT_EQ(Host({"port-map", "3"}).out, "3 /dev/serial/by-id/usb-FTDI-if00\n");
    // An unmapped port shows its default device, marked as such; for port 4 that is /dev/ttyS3.
    EXPECT_EQ(Host({"port-map", "4"}).out, "4 /dev/ttyS3 (default)\n");
}

TEST_F(HostCliTest, EventsAndStatesAsJsonLines) {
    InitAndImport(kExample);
    {
        // The store and core live only in this block, so they are destroyed before the host reads
        // the database.
        auto store = std::make_shared<platform::TPlatformStore>(
            platform::TDatabase::Open(m_db, platform::TDatabase::OpenMode::Existing));
        auto core = MakeComObject<platform::TKCore>(store);
        // Sensor 8 gets event 7 with state 4 and value "1 234,5"; panel 4 gets event 4 with no
        // state or value; zone 9 gets link state 2 and no event.
        PostEvent(*core.Get(), 8, 7, 4, "1 234,5");
        PostEvent(*core.Get(), 4, 4, std::nullopt, nullptr);
        store->SetLinkState(9, 2);
    }
    const auto events = Host({"events", "--json"});
    ASSERT_EQ(events.exitCode, 0) << events.err;
    const auto lines = JsonLines(events.out);
    ASSERT_EQ(lines.size(), 2u) << events.out;
    const std::vector<std::string> eventKeys = {"id",    "object", "name",    "event",
                                                "event_name", "time", "value", "state",
                                                "machine",    "driver"};
    EXPECT_EQ(Keys(lines[0]), eventKeys);
    // The machine that journaled it (this process's) and its driver object.
    EXPECT_TRUE(lines[0]["machine"].is_string()) << lines[0];
    EXPECT_TRUE(lines[0]["driver"].is_number()) << lines[0];
    EXPECT_EQ(lines[0]["object"], 8);
    EXPECT_EQ(lines[0]["name"], "Датчик 007.1.000");
    EXPECT_EQ(lines[0]["event"], 7);
    EXPECT_EQ(lines[0]["event_name"], "Alarm");
    EXPECT_EQ(lines[0]["value"], "1 234,5");
    EXPECT_EQ(lines[0]["state"], 4);
    // The date and time come from PostEvent's time value. The offset part is matched loosely
    // because it depends on the machine's time zone.
    const std::regex iso(R"(2024-03-12T12:00:00\.123[+-]\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(lines[0]["time"].get<std::string>(), iso)) << lines[0]["time"];
    EXPECT_EQ(lines[1]["event_name"], "Panel offline");
    EXPECT_TRUE(lines[1]["value"].is_null());
    EXPECT_TRUE(lines[1]["state"].is_null());

    // --since takes the first event's id and returns only the second, so the given id itself is
    // excluded.
    const auto since = Host({"events", "--json", "--since", std::to_string(int(lines[0]["id"]))});
    ASSERT_EQ(JsonLines(since.out).size(), 1u);
    EXPECT_EQ(JsonLines(since.out)[0]["id"], lines[1]["id"]);
    const auto text = Host({"events"});
    // The text form shows the event code with its name in parentheses.
    EXPECT_NE(text.out.find("event 7 (Alarm)"), std::string::npos) << text.out;

    const auto states = Host({"states", "--json"});
    ASSERT_EQ(states.exitCode, 0) << states.err;
    const auto stateLines = JsonLines(states.out);
    // Only the two objects touched above are listed: sensor 8 with a state and link 0, and zone 9
    // with a link state but no state, both shown as null.
    ASSERT_EQ(stateLines.size(), 2u) << states.out;
    EXPECT_EQ(Keys(stateLines[0]),
              (std::vector<std::string>{"object", "name", "state", "state_name", "link"}));
    EXPECT_EQ(stateLines[0],
              nlohmann::ordered_json::parse(R"({"object":8,"name":"Датчик 007.1.000","state":4,)"
                                            R"("state_name":"Alarm","link":0})"));
    EXPECT_EQ(stateLines[1],
              nlohmann::ordered_json::parse(R"({"object":9,"name":"Зона 007.1","state":null,)"
                                            R"("state_name":null,"link":2})"));
}

TEST_F(HostCliTest, EventsFollowShowsNewEventsUntilStopped) {
    InitAndImport(kExample);
    // The store and core stay open while the host follows, so a new event can be posted mid-run.
    auto store = std::make_shared<platform::TPlatformStore>(
        platform::TDatabase::Open(m_db, platform::TDatabase::OpenMode::Existing));
    auto core = MakeComObject<platform::TKCore>(store);
    PostEvent(*core.Get(), 8, 7, std::nullopt, nullptr);

    // Only --db is passed here, not --registry.
    TRunningProcess follow(KORVATH_HOST_PATH, {"--db", m_db, "events", "--follow", "--json"});
    std::string line;
    // The event already in the journal is printed first, before any waiting.
    ASSERT_TRUE(follow.ReadLine(line));
    EXPECT_EQ(nlohmann::json::parse(line)["event"], 7);

    PostEvent(*core.Get(), 9, 16, 3, "12,5");
    ASSERT_TRUE(follow.ReadLine(line)) << "a new event shows while following";
    const auto json = nlohmann::json::parse(line);
    EXPECT_EQ(json["event"], 16);
    EXPECT_EQ(json["value"], "12,5");
    EXPECT_EQ(json["state"], 3);
    // SIGTERM must end following with exit code 0.
    EXPECT_EQ(follow.Stop(SIGTERM), 0);
}

TEST_F(HostCliTest, EventsListsTheWholeJournal) {
    InitAndImport(R"({"drivers":[{"name":"Line1"}]})");
    {
        platform::TPlatformStore store(
            platform::TDatabase::Open(m_db, platform::TDatabase::OpenMode::Existing));
        // All 2500 events go in one transaction, committed before the host starts.
        platform::TTransaction transaction(store.Database());
        for (int i = 0; i < 2500; ++i)
            store.PostEvent({1, 5, 45363.5, std::nullopt, std::nullopt, std::nullopt});
        transaction.Commit();
    }
    const auto events = Host({"events", "--json"});
    ASSERT_EQ(events.exitCode, 0) << events.err;
    const auto lines = JsonLines(events.out);
    ASSERT_EQ(lines.size(), 2500u);
    // Ids in a new journal start at 1, so the last of 2500 events has id 2500.
    EXPECT_EQ(lines.back()["id"], 2500);
    // --since 2000 leaves ids 2001 through 2500, which is 500 events.
    EXPECT_EQ(JsonLines(Host({"events", "--json", "--since", "2000"}).out).size(), 500u);
}

TEST_F(HostCliTest, AReadOnlyDatabaseIsReadButNotChanged) {
    InitAndImport(kExample);
    ASSERT_EQ(chmod(m_db.c_str(), 0444), 0);
    // The directory stays writable for SQLite's shared-memory file; root
    // writes any file, so the commands run as nobody then.
    ASSERT_EQ(chmod(m_dir.path().toStdString().c_str(), 0777), 0);
    // Without root the host runs directly as the test user. As root it runs through setpriv as uid
    // and gid 65534 with no supplementary groups.
    const auto host = [&](std::vector<std::string> args) {
        std::vector<std::string> all = {"--db", m_db, "--registry", Path("registry")};
        all.insert(all.end(), args.begin(), args.end());
        if (geteuid() != 0)
            return hosttest::Run(KORVATH_HOST_PATH, all);
        all.insert(all.begin(),
                   {"--reuid=65534", "--regid=65534", "--clear-groups", KORVATH_HOST_PATH});
        return hosttest::Run("/usr/bin/setpriv", all);
    };
    // Every read-only command must still succeed on the read-only file.
    for (const char* command : {"events", "states", "tree", "export"}) {
        SCOPED_TRACE(command);
        const auto result = host({command});
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    EXPECT_NE(host({"tree"}).out.find("Line1"), std::string::npos);
    const auto import = host({"import", WriteFile("more.json", R"({"drivers":[{"name":"L2"}]})")});
    // Writing is refused with exit code 1 and a message naming the file read-only.
    EXPECT_EQ(import.exitCode, 1);
    EXPECT_NE(import.err.find("is read-only"), std::string::npos) << import.err;
}

TEST_F(HostCliTest, ReadersNeedNoWritableDirectoryAndLeaveNothingBehind) {
    InitAndImport(kExample);
    // Same launcher as in the read-only test: a plain run for a normal user, setpriv for root.
    const auto asNobody = [&](std::vector<std::string> args) {
        std::vector<std::string> all = {"--db", m_db, "--registry", Path("registry")};
        all.insert(all.end(), args.begin(), args.end());
        if (geteuid() != 0)
            return hosttest::Run(KORVATH_HOST_PATH, all);
        all.insert(all.begin(),
                   {"--reuid=65534", "--regid=65534", "--clear-groups", KORVATH_HOST_PATH});
        return hosttest::Run("/usr/bin/setpriv", all);
    };
    const std::string dir = m_dir.path().toStdString();
    // The database is readable by others but writable only by its owner.
    ASSERT_EQ(chmod(m_db.c_str(), 0644), 0);
    // The site's directory may or may not let others make files in it.
    for (const mode_t mode : {mode_t(0755), mode_t(0777)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(dir.c_str(), mode), 0);
        for (const char* command : {"events", "states", "tree", "export"}) {
            SCOPED_TRACE(command);
            const auto result = asNobody({command});
            EXPECT_EQ(result.exitCode, 0) << result.err;
        }
        const auto status = asNobody({"status"});
        // With no host process running on this database, status prints a single CRITICAL line.
        EXPECT_EQ(status.out, "CRITICAL: no korvath-host runs on this database\n") << status.err;
        for (const char* suffix : {"-wal", "-shm"})
            EXPECT_FALSE(std::filesystem::exists(m_db + suffix)) << suffix;
    }
    // Returns the directory to owner-only access after the loop left it at 0777.
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
}

TEST_F(HostCliTest, InitSaysADamagedDatabaseIsDamaged) {
    InitAndImport(kExample);
    // Scribble over every page after the first, which keeps the header and
    // the schema readable.
    std::fstream file(m_db, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(file.tellg());
    // The file must be larger than its first 4096 bytes, or there would be no later page to
    // damage.
    ASSERT_GT(size, 4096u);
    file.seekp(4096);
    // Every byte after the first 4096 is overwritten with the same value.
    file << std::string(size - 4096, '\x5A');
    file.close();
    const auto init = Host({"init"});
    EXPECT_EQ(init.exitCode, 1);
    // init must report the damage and exit 1, never printing its "ready" message as if the file
    // were usable.
    EXPECT_NE(init.err.find("is damaged"), std::string::npos) << init.err;
    EXPECT_EQ(init.out.find("ready"), std::string::npos) << init.out;
}
