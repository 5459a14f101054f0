// How status judges the running host's report, and when the watchdog is fed:
// the verdict a monitoring system reads for each kind of trouble, and the
// report surviving its trip through the file.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/cli/HostStatus.h"
#include "platform/cli/SiteStatus.h"
#include "platform/ServiceNotifier.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;

// The fixed "now" that every status input and report time below is measured against, so a report's
// age is simply kNow minus its written time.
constexpr double kNow = 1.8e9;

// Builds one running line on port 1 with 42 passes, giving its panels addresses from 1 in the
// order given: {A, O} yields panel 1 answering and panel 2 offline. The quiet time defaults to 150
// ms, which the watchdog test below compares against its limit.
TLineReport Line(TPortHealth port, std::vector<TPanelHealth> panels, std::int64_t quietMs = 150) {
    TLineReport line;
    line.objectId = 10;
    line.name = "Line1";
    line.running = true;
    line.port = 1;
    line.portHealth = port;
    line.passes = 42;
    line.quietMs = quietMs;
    line.lastPassEnded = 46000.5;
    std::int32_t address = 1;
    for (TPanelHealth health : panels)
        line.panels.push_back({address++, health});
    return line;
}

// Wraps lines in an input whose running host and report share pid 4242, so they match. The report
// was written `age` seconds before kNow, and a negative age puts it in the future.
TStatusInput Running(std::vector<TLineReport> lines, double age = 1.0) {
    TStatusInput input;
    input.host = TRunningHost{4242, 0.0, "north"};
    input.health = THostHealth{4242, kNow - age, std::move(lines), std::nullopt};
    input.now = kNow;
    return input;
}

// Each row feeds one input to JudgeStatus and expects one code. Rows pair kinds of trouble to show
// which one outranks the other, such as offline over not yet heard and a port down over a panel
// offline.
TEST(HostStatusTest, VerdictPerKindOfTrouble) {
    constexpr auto A = TPanelHealth::Answering, O = TPanelHealth::Offline,
                   U = TPanelHealth::Unknown;
    // A report left at its defaults, with only an object id set, stands for a line that did not
    // start.
    TLineReport notRunning;
    notRunning.objectId = 11;
    TLineReport silentDriver = Line(TPortHealth::Open, {A});
    silentDriver.diagnosable = false;
    // No host and no report at all, only the current time.
    TStatusInput noHost;
    noHost.now = kNow;
    TStatusInput otherHost = Running({Line(TPortHealth::Open, {A})});
    // The running host's pid no longer matches the report's 4242, so the report belongs to an
    // earlier process.
    otherHost.host->pid = 7;
    TStatusInput unreadable = Running({Line(TPortHealth::Open, {A})});
    unreadable.healthError = "Cannot read 'x.health': Permission denied";
    TStatusInput journalFailing = Running({Line(TPortHealth::Open, {A})});
    // A failing journal with 12 rows waiting, none dropped, and its reason, which the summary
    // checked below must quote.
    journalFailing.health->journal = TJournalReport{true, 12, 0, "database or disk is full"};
    TStatusInput journalWell = Running({Line(TPortHealth::Open, {A})});
    journalWell.health->journal = TJournalReport{false, 0, 0, ""};

    const struct {
        const char* what;
        TStatusInput input;
        int code;
    } cases[] = {
        {"all polling, all answering", Running({Line(TPortHealth::Open, {A, A})}), kStatusOk},
        {"a panel offline", Running({Line(TPortHealth::Open, {A, O})}), kStatusWarning},
        {"a panel not heard yet", Running({Line(TPortHealth::Open, {A, U})}), kStatusUnknown},
        {"offline beats not heard", Running({Line(TPortHealth::Open, {U, O})}), kStatusWarning},
        {"a port down", Running({Line(TPortHealth::Down, {O})}), kStatusCritical},
        {"down beats offline elsewhere",
         Running({Line(TPortHealth::Open, {O}), Line(TPortHealth::Down, {})}), kStatusCritical},
        {"a line stopped", Running({Line(TPortHealth::Stopped, {A})}), kStatusCritical},
        {"passes stalled", Running({Line(TPortHealth::Open, {A}, kStalledLineMs + 1)}),
         kStatusCritical},
        {"a line that did not start", Running({Line(TPortHealth::Open, {A}), notRunning}),
         kStatusCritical},
        {"a driver without diagnostics", Running({silentDriver}), kStatusUnknown},
        {"no host", noHost, kStatusCritical},
        {"a report of an earlier host", otherHost, kStatusUnknown},
        {"a stale report", Running({Line(TPortHealth::Open, {A})}, kStaleReportSeconds + 1),
         kStatusUnknown},
        {"a report from the future (the clock set back)",
         Running({Line(TPortHealth::Open, {A})}, -kReportClockSlackSeconds - 60), kStatusUnknown},
        {"an unreadable report", unreadable, kStatusUnknown},
        {"a host with no lines", Running({}), kStatusUnknown},
        {"the journal failing", journalFailing, kStatusCritical},
        {"the journal writing", journalWell, kStatusOk},
    };
    // The case's text is printed with any mismatch, so a failure names the kind of trouble rather
    // than an index.
    for (const auto& c : cases)
        EXPECT_EQ(JudgeStatus(c.input).code, c.code) << c.what;
    // The summary counts lines and panels first, then appends the journal's state, its waiting
    // rows and its reason in parentheses.
    EXPECT_EQ(JudgeStatus(journalFailing).summary,
              "1/1 lines polling, 1/1 panels answering; journal failing, 12 rows waiting "
              "(database or disk is full)");
}

TEST(HostStatusTest, TextHasASummaryAndOneLinePerDriverObject) {
    TLineReport second = Line(TPortHealth::Open, {TPanelHealth::Offline});
    second.objectId = 20;
    // A name with quotes checks that the text output escapes them inside the quoted name.
    second.name = "Line \"2\"";
    const TStatusVerdict verdict =
        JudgeStatus(Running({Line(TPortHealth::Open, {TPanelHealth::Answering}), second}));
    std::ostringstream text;
    // False asks for the text form; the JSON form is requested further down with true.
    PrintStatus(verdict, false, text);
    // The first line holds the state word and the summary. Both ports are open, giving 2/2 lines,
    // and one of the two panels is offline, giving 1/2 answering.
    EXPECT_EQ(text.str().substr(0, text.str().find('\n')),
              "WARNING: 2/2 lines polling, 1/2 panels answering");
    // Each driver object gets its own row: the object id in brackets, the escaped quoted name, the
    // port and its state, then the panel counts.
    EXPECT_NE(text.str().find("\n[20] \"Line \\\"2\\\"\"  port 1 open  panels 0/1 answering"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("WARNING: panels offline: 1\n"), std::string::npos) << text.str();

    std::ostringstream json;
    PrintStatus(verdict, true, json);
    // The JSON carries the verdict both as a number and as its state name.
    EXPECT_NE(json.str().find(R"("status":1,"state":"WARNING")"), std::string::npos) << json.str();
    EXPECT_NE(json.str().find(R"("panels":[{"address":1,"state":"offline"}])"), std::string::npos)
        << json.str();
}

// Writes a report that has every optional part and reads it back, then checks that a missing file
// is none, that an incomplete report is refused, that an older report is accepted, and that a
// damaged one is refused.
TEST(HostStatusTest, ReportSurvivesTheFileAndAMissingOneIsNone) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("korvath.db.health").toStdString();
    // A file that does not exist yields an empty optional rather than an exception.
    EXPECT_FALSE(ReadHealthFile(path).has_value());

    TLineReport quiet = Line(TPortHealth::Down, {TPanelHealth::Offline, TPanelHealth::Unknown});
    // An unknown quiet time must come back unknown, not as zero.
    quiet.quietMs.reset();
    TLineReport counted = Line(TPortHealth::Open, {TPanelHealth::Answering});
    counted.silences = 4;
    counted.rejected = {{"checksum", 2}, {"length", 0}};
    // Two bounds give three buckets: below 0.5, from 0.5 to 1.0, and above 1.0. The value 0.75
    // lands in the middle one, hence the counts {0, 1, 0} checked below.
    counted.passTimes = THistogram{0.5, 1.0};
    counted.passTimes->Observe(0.75);
    // pid 99 and a failing journal with 3 rows waiting and 1 dropped; the rows and latency fields
    // are set separately below.
    THostHealth written{99, kNow, {counted, quiet}, TJournalReport{true, 3, 1, "disk I/O error"}};
    written.journal->rows = 12;
    // A single bound of 0.001 gives two buckets, and 0.5 lands in the upper one.
    written.journal->writeLatency = THistogram{0.001};
    written.journal->writeLatency->Observe(0.5);
    WriteHealthFile(path, written);
    const auto read = ReadHealthFile(path);
    ASSERT_TRUE(read.has_value());
    // The whole report is compared through its JSON form, so every field written must be read back
    // identically.
    EXPECT_EQ(HealthToJson(*read), HealthToJson(written));
    EXPECT_EQ(read->lines[0].passTimes->Counts(), (std::vector<std::uint64_t>{0, 1, 0}));
    // A histogram never set stays absent after the trip through the file.
    EXPECT_FALSE(read->journal->alarmLatency.has_value());
    // A report holding only a pid is refused rather than filled in with defaults.
    EXPECT_THROW(HealthFromJson(R"({"pid": 1})"), std::runtime_error);

    // An older host's report has no counts; one whose histogram does not
    // add up is damaged.
    const std::string older = R"({"pid": 5, "written_at": 1, "lines": [{"object": 3, "name": "L",
        "running": true, "diagnosable": true, "port": 1, "port_state": "open", "passes": 2,
        "quiet_ms": 10, "last_pass": 0, "panels": []}],
        "journal": {"failing": false, "waiting": 0, "dropped": 0, "reason": ""}})";
    // The fields the older report lacks come back as zero or absent.
    const THostHealth old = HealthFromJson(older);
    EXPECT_EQ(old.lines.at(0).silences, 0u);
    EXPECT_FALSE(old.lines.at(0).passTimes.has_value());
    EXPECT_EQ(old.journal->rows, 0u);
    // Takes the valid JSON and cuts one count from the pass-time histogram, leaving two counts for
    // two bounds, one fewer than needed.
    std::string damaged = HealthToJson(written);
    const std::string counts = R"("counts":[0,1,0])";
    // The first match must be the three-count histogram of the lines. This assertion ensures the
    // replacement really changes something.
    ASSERT_NE(damaged.find(counts), std::string::npos) << damaged;
    damaged.replace(damaged.find(counts), counts.size(), R"("counts":[0,1])");
    EXPECT_THROW(HealthFromJson(damaged), std::runtime_error);
}

// The place of the report and what may stand in its way: links and FIFOs
// planted by someone else, a database reached through a symbolic link, the
// service's runtime directory.
class HealthFileTest : public ::testing::Test {
protected:
    // The database file must exist for the symbolic-link test to resolve it. RUNTIME_DIRECTORY is
    // cleared so that, unless a test sets it, the report goes beside the database.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_db = Path("korvath.db");
        std::ofstream(m_db) << "database";
        unsetenv("RUNTIME_DIRECTORY");
    }
    // Clearing the variable again keeps a test that set it from moving the report of later tests.
    void TearDown() override { unsetenv("RUNTIME_DIRECTORY"); }
    std::string Path(const char* name) const { return m_dir.filePath(name).toStdString(); }
    // Reads the whole file into a string, which is empty when the file cannot be opened.
    static std::string Text(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A minimal one-line report with no journal; the pid is what the lookup tests match on.
    static THostHealth Report(std::int64_t pid = 99) {
        return {pid, kNow, {Line(TPortHealth::Open, {TPanelHealth::Answering})}, std::nullopt};
    }

    // The temporary directory and everything in it are removed at the end of each test.
    QTemporaryDir m_dir;
    std::string m_db;
};

// Plants a link first at the temporary ".new" name and then at the report's own name, each time
// pointing at a file whose content must stay unchanged.
TEST_F(HealthFileTest, TheHostNeverWritesThroughALinkPlantedInItsWay) {
    const std::string outside = Path("outside.txt");
    std::ofstream(outside) << "precious";
    const std::string report = HealthPathFor(m_db);
    for (const std::string& planted : {report + ".new", report}) {
        SCOPED_TRACE(planted);
        ASSERT_EQ(::symlink(outside.c_str(), planted.c_str()), 0);
        WriteHealthFile(report, Report());
        EXPECT_EQ(Text(outside), "precious");
        struct stat st {};
        // lstat does not follow links, so S_ISREG shows that the link was replaced by a real file
        // instead of being written through.
        ASSERT_EQ(::lstat(report.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        ASSERT_TRUE(ReadHealthFile(report).has_value());
        ::unlink(report.c_str());
    }
}

// Opening a FIFO for reading would block until a writer appears, so reading must refuse it by its
// file type. A symbolic link to a valid report is refused as well.
TEST_F(HealthFileTest, StatusReadsOnlyARegularFileAndNeverWaitsOnAFifo) {
    const std::string report = HealthPathFor(m_db);
    ASSERT_EQ(::mkfifo(report.c_str(), 0644), 0);
    try {
        ReadHealthFile(report);
        ADD_FAILURE() << "a FIFO was read as a report";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
    ::unlink(report.c_str());
    // A good report placed elsewhere, so the refusal further down is about the link itself and not
    // about the content.
    const std::string elsewhere = Path("elsewhere.health");
    WriteHealthFile(elsewhere, Report());
    ASSERT_EQ(::symlink(elsewhere.c_str(), report.c_str()), 0);
    EXPECT_THROW(ReadHealthFile(report), std::runtime_error);
}

// A report written through a link to the database must be found through the database's own path.
// It is looked up by pid 7.
TEST_F(HealthFileTest, EveryPathToTheDatabaseFindsTheSameReport) {
    const std::string link = Path("link.db");
    ASSERT_EQ(::symlink(m_db.c_str(), link.c_str()), 0);
    WriteHealthFile(HealthPathFor(link), Report(7));
    ASSERT_TRUE(ReadRunningHostsReport(m_db, 7).has_value());
    EXPECT_EQ(HealthPathFor(link), HealthPathFor(m_db));
}

TEST_F(HealthFileTest, AServicesRuntimeDirectoryHoldsTheReport) {
    // Not on the database's disk: a full one cannot stop the report.
    QTemporaryDir runtime;
    // The final argument of 1 overwrites any value already set.
    setenv("RUNTIME_DIRECTORY", runtime.path().toUtf8().constData(), 1);
    const std::string report = HealthPathFor(m_db);
    // rfind with position 0 can only match at the start, so this checks that the path begins with
    // the runtime directory.
    EXPECT_EQ(report.rfind(runtime.path().toStdString() + "/", 0), 0u) << report;
    WriteHealthFile(report, Report(8));
    ASSERT_TRUE(ReadRunningHostsReport(m_db, 8).has_value());
    // An old report of an earlier host beside the database does not count.
    unsetenv("RUNTIME_DIRECTORY");
    // Writes a pid 3 report beside the database while the variable is unset; with the variable set
    // again, only the runtime directory's pid 8 report may be returned.
    WriteHealthFile(HealthPathFor(m_db), Report(3));
    setenv("RUNTIME_DIRECTORY", runtime.path().toUtf8().constData(), 1);
    EXPECT_EQ(ReadRunningHostsReport(m_db, 8)->pid, 8);
}

// A line passes the check when its quiet time is below the limit: 900 ms passes against 1000 ms,
// while 1001 ms or an unknown quiet time fails. Lines that are not running or have no diagnostics
// are skipped, even when quiet for 1,000,000 ms.
TEST(HostStatusTest, WatchdogWantsEveryRunningLineToCompletePasses) {
    TLineReport notRunning;
    TLineReport silentDriver = Line(TPortHealth::Open, {}, 1000000);
    silentDriver.diagnosable = false;
    TLineReport unknownQuiet = Line(TPortHealth::Open, {});
    unknownQuiet.quietMs.reset();
    EXPECT_TRUE(LinesCompletePasses({Line(TPortHealth::Open, {}, 900)}, 1000ms));
    EXPECT_TRUE(LinesCompletePasses({Line(TPortHealth::Down, {}, 900)}, 1000ms))
        << "a line with its port down still completes passes";
    EXPECT_FALSE(LinesCompletePasses(
        {Line(TPortHealth::Open, {}, 900), Line(TPortHealth::Open, {}, 1001)}, 1000ms));
    EXPECT_FALSE(LinesCompletePasses({unknownQuiet}, 1000ms));
    EXPECT_TRUE(LinesCompletePasses({notRunning, silentDriver}, 1000ms))
        << "lines a restart would not mend do not starve the watchdog";
}

} // namespace

namespace {

// A site of several machines: each host judged from its row, the worst
// counts, and a host that stopped reporting or is gone is critical.
TEST(SiteStatusTest, EveryMachinesHostCountsAndASilentOneIsCritical) {
    // Builds one machine's row and report with pid 4242. reportAge sets both the row's report time
    // and the report's time, and alive says whether the process still exists.
    const auto host = [](const char* machine, double reportAge, bool alive,
                         std::vector<TLineReport> lines) {
        TSiteHost site;
        site.row.machine = machine;
        site.row.pid = 4242;
        site.row.reportedAt = kNow - reportAge;
        site.alive = alive;
        site.health = THostHealth{4242, kNow - reportAge, std::move(lines), std::nullopt};
        return site;
    };
    const auto answering = Line(TPortHealth::Open, {TPanelHealth::Answering});
    const auto offline = Line(TPortHealth::Open, {TPanelHealth::Offline});
    struct TCase {
        const char* what;
        std::vector<TSiteHost> hosts;
        int code;
        const char* summaryPart;
    };
    const TCase cases[] = {
        {"both report", {host("north", 1, true, {answering}), host("south", 1, true, {answering})},
         kStatusOk, "machine north: OK 1/1 lines polling"},
        {"the worst counts",
         {host("north", 1, true, {answering}), host("south", 1, true, {offline})},
         kStatusWarning, "machine south: WARNING"},
        {"silent", {host("north", 1, true, {answering}), host("south", 9, true, {answering})},
         kStatusCritical, "machine south: CRITICAL its korvath-host (process 4242) has not reported "
                          "for 9 s"},
        {"gone", {host("north", 1, true, {answering}), host("south", 1, false, {answering})},
         kStatusCritical, "machine south: CRITICAL its korvath-host (process 4242) is gone"},
        {"the only host gone", {host("north", 1, false, {answering})}, kStatusCritical,
         "no korvath-host runs on this database"},
        {"one host as before", {host("north", 1, true, {answering})}, kStatusOk,
         "1/1 lines polling"},
    };
    for (const TCase& c : cases) {
        // The summary is printed with each failure so the missing part can be seen in context.
        const TStatusVerdict verdict = JudgeSite(c.hosts, kNow);
        EXPECT_EQ(verdict.code, c.code) << c.what << ": " << verdict.summary;
        EXPECT_NE(verdict.summary.find(c.summaryPart), std::string::npos)
            << c.what << ": " << verdict.summary;
    }
    // A driver object assigned to a machine whose host is stopped is no
    // one's: critical. Without assignments nothing is added.
    TStatusVerdict unserved = JudgeSite({host("south", 1, true, {answering})}, kNow);
    // Object 10 is assigned to south, whose host runs it; object 11 is assigned to north, which
    // has no host here. Only object 11 is added, as a second line marked north.
    AddUnservedDriverObjects(unserved, {{10, "Line1", "south"}, {11, "North", "north"}});
    EXPECT_EQ(unserved.code, kStatusCritical);
    EXPECT_NE(unserved.summary.find("; 1 driver object run by no host"), std::string::npos)
        << unserved.summary;
    ASSERT_EQ(unserved.lines.size(), 2u);
    EXPECT_EQ(unserved.lines[1].machine, "north");
    TStatusVerdict plain = JudgeSite({host("south", 1, true, {answering})}, kNow);
    // Without a machine assignment, an object that no report mentions adds neither trouble nor a
    // line.
    AddUnservedDriverObjects(plain, {{10, "Line1", std::nullopt}, {11, "Other", std::nullopt}});
    EXPECT_EQ(plain.code, kStatusOk);
    EXPECT_EQ(plain.lines.size(), 1u);

    // Each line says whose it is.
    std::ostringstream text;
    // With more than one machine, every line row is prefixed with the machine it belongs to.
    PrintStatus(JudgeSite(cases[0].hosts, kNow), false, text);
    EXPECT_NE(text.str().find("\nmachine south  [10] \"Line1\"  port 1 open"), std::string::npos)
        << text.str();
}

} // namespace
