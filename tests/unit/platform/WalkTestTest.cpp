// Walk tests over an in-memory platform: what the journal's rows make of
// each sensor in scope, which rows are marked, the refusals, the report's
// naming of every sensor, and a database of the schema before walk tests.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <map>

#include "platform/CodeNames.h"
#include "platform/store/Database.h"
#include "platform/cli/ImportExport.h"
#include "platform/store/PlatformStore.h"
#include "platform/WalkTestReport.h"
#include "platform/store/WalkTestStore.h"
#include "tests/common/TestStore.h"

namespace {

using namespace platform;

// Three panels; panel 1 has two lines with distances, panel 2 one line
// without distances, panel 3 one sensor.
const char* const kSite = R"({"drivers": [{"name": "Line1", "panels": [
  {"number": 1, "name": "P1",
   "lines": [{"number": 1, "sensors": [{"number": 0, "name": "A0", "distance": 5},
                                       {"number": 1, "name": "A1", "distance": 10},
                                       {"number": 2, "name": "A2", "distance": 20}]},
             {"number": 2, "sensors": [{"number": 0, "name": "B0", "distance": 7}]}],
   "zones": [{"number": 1, "name": "Z1", "members": [{"line": 1, "sensor": 1},
                                                     {"line": 1, "sensor": 2}]}]},
  {"number": 2, "name": "P2", "lines": [{"number": 1, "sensors": [
     {"number": 0, "name": "C0"}, {"number": 1, "name": "C1"}]}]},
  {"number": 3, "name": "P3", "lines": [{"number": 1, "sensors": [{"number": 0, "name": "D0"}]}]}
]}]})";

// Each test gets a fresh database from TestStore. Open builds a platform store over the database
// and a walk-test store over that platform store. Open is also used again when a test needs
// another database.
class WalkTestTest : public ::testing::Test {
protected:
    void SetUp() override { Open(m_testStore.Open()); }

    void Open(std::shared_ptr<TDatabase> db) {
        m_store = std::make_unique<TPlatformStore>(std::move(db));
        m_walkTests = std::make_unique<TWalkTestStore>(*m_store);
    }

    void Import() { ImportConfiguration(*m_store, kSite, nullptr); }

    // Site names are unique. A missing or repeated name fails the test, and a missing one yields
    // 0.
    std::int32_t Id(const std::string& name) {
        const auto ids = m_store->ObjectsNamed(name);
        EXPECT_EQ(ids.size(), 1u) << name;
        return ids.empty() ? 0 : ids.front();
    }

    // Every event carries the same fixed time. Returns the id of the new journal row, which the
    // tests use to find its walk-test mark.
    std::int64_t Post(const std::string& object, std::int32_t event) {
        TEventRecord record;
        record.objectId = Id(object);
        record.event = event;
        record.time = 46000.5;
        return m_store->PostEvent(record);
    }

    // Maps each sensor's name to the outcome OutcomeOf derives for it from the stored record.
    std::map<std::string, TSensorOutcome> Outcomes(std::int64_t id) {
        const TWalkTestRecord record = m_walkTests->Load(id);
        std::map<std::string, TSensorOutcome> outcomes;
        for (const TWalkTestSensor& sensor : record.sensors)
            outcomes[sensor.name] = OutcomeOf(sensor, record);
        return outcomes;
    }

    TestStore m_testStore;
    std::unique_ptr<TPlatformStore> m_store;
    std::unique_ptr<TWalkTestStore> m_walkTests;
};

// The walk test covers panels 1 and 2 of Line1. In scope: A0 gets event 7 twice (alarms 2), A1
// event 6, A2 only event 18, and P2 event 4, which affects both of its sensors. D0 is on panel 3,
// outside the scope. Record returns a positive count. B0's event, posted after that call, is still
// taken in by Stop.
TEST_F(WalkTestTest, RecordsTheRowsOfItsScopeWhileItRunsAndNamesEverySensor) {
    Import();
    Post("A0", 7); // before the start: not the walk test's
    const std::int64_t id = m_walkTests->Start(Id("Line1"), {1, 2}, "north fence", "alice");

    const std::int64_t inScope = Post("A0", 7);
    Post("A0", 7);
    Post("A1", 6);
    Post("A2", 18); // a fault only
    Post("P2", 4);  // panel 2 goes offline
    const std::int64_t outOfScope = Post("D0", 7);
    EXPECT_GT(m_walkTests->Record(), 0);
    Post("B0", 7); // read by the stop
    const TWalkTestRow stopped = m_walkTests->Stop(std::nullopt);
    Post("A2", 7); // after the stop: not counted
    m_walkTests->Record();

    EXPECT_FALSE(stopped.Running());
    const TWalkTestRecord record = m_walkTests->Load(id);
    EXPECT_EQ(record.test.user, "alice");
    EXPECT_EQ(record.test.note, "north fence");
    // Six sensors: A0, A1, A2, B0, C0 and C1. D0 on panel 3 is left out.
    ASSERT_EQ(record.sensors.size(), 6u) << "panels 1 and 2 only";
    const TWalkTestSensor& a0 = record.sensors[0];
    EXPECT_EQ(a0.name, "A0");
    EXPECT_EQ(a0.alarms, 2);
    ASSERT_TRUE(a0.firstTime && a0.lastTime);

    const std::map<std::string, TSensorOutcome> expected = {
        {"A0", TSensorOutcome::Triggered},    {"A1", TSensorOutcome::Triggered},
        {"A2", TSensorOutcome::Fault},        {"B0", TSensorOutcome::Triggered},
        {"C0", TSensorOutcome::PanelOffline}, {"C1", TSensorOutcome::PanelOffline}};
    EXPECT_EQ(Outcomes(id), expected);

    // Every row stays in the journal; the scope's rows of the run are marked.
    std::map<std::int64_t, std::optional<std::int64_t>> marks;
    for (const TEventRow& row : m_store->Events(0))
        marks[row.id] = row.walkTestId;
    // Nine rows: one before the start, seven while the test runs (the second through eighth Post
    // calls) and one after the stop. The map is ordered by row id, so begin and rbegin are the
    // first and last rows.
    EXPECT_EQ(marks.size(), 9u);
    EXPECT_EQ(marks[inScope], id);
    EXPECT_EQ(marks[outOfScope], std::nullopt);
    EXPECT_EQ(marks.begin()->second, std::nullopt) << "the row before the start";
    EXPECT_EQ(marks.rbegin()->second, std::nullopt) << "the row after the stop";
}

TEST_F(WalkTestTest, PlacesSensorsAlongTheirLineAndZone) {
    Import();
    // Only panel 1 is in scope.
    const auto record = m_walkTests->Load(m_walkTests->Start(Id("Line1"), {1}, "", "bob"));
    std::map<std::string, const TWalkTestSensor*> byName;
    for (const TWalkTestSensor& sensor : record.sensors)
        byName[sensor.name] = &sensor;
    EXPECT_DOUBLE_EQ(byName["A0"]->position, 5.0);
    EXPECT_DOUBLE_EQ(byName["A2"]->position, 35.0);
    EXPECT_DOUBLE_EQ(byName["B0"]->position, 7.0);
    EXPECT_EQ(byName["A2"]->zoneName, "Z1");
    // A2's distance within Z1 is 30, not its line position 35. A0 belongs to no zone and has no
    // zone distance.
    EXPECT_EQ(byName["A2"]->zoneDistance, 30.0);
    EXPECT_EQ(byName["A0"]->zoneDistance, std::nullopt);
}

TEST_F(WalkTestTest, RefusesWhatCannotBeAWalkTest) {
    Import();
    const std::int32_t driver = Id("Line1");
    const struct {
        const char* what;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"not a driver", [&] { m_walkTests->Start(Id("P1"), {}, "", "u"); }, "no driver object"},
        {"unknown panel", [&] { m_walkTests->Start(driver, {9}, "", "u"); }, "has no panel 9"},
        {"stop without one", [&] { m_walkTests->Stop(driver); }, "no walk test is running"},
        {"unknown report", [&] { m_walkTests->Load(77); }, "no walk test 77"},
    };
    // Each call must throw TInvalidRequest with the expected text. A call that returns normally is
    // a failure.
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": not refused";
        } catch (const TInvalidRequest& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
    // An empty panel list is accepted. A second Start on the same driver is refused until Stop.
    m_walkTests->Start(driver, {}, "", "u");
    EXPECT_THROW(m_walkTests->Start(driver, {1}, "", "u"), TInvalidRequest) << "one at a time";
    m_walkTests->Stop(driver);
    EXPECT_NO_THROW(m_walkTests->Start(driver, {1}, "", "u")) << "a new one after the stop";
}

TEST_F(WalkTestTest, SensorInFaultWhenItStartsIsNamedSo) {
    Import();
    // C1 gets state 5 before the start. With no events during the test, it is named Fault while C0
    // is NeverTriggered, so the outcome takes the state at the start into account.
    m_store->RecordState(Id("C1"), 5, 46000.0, std::nullopt);
    const std::int64_t id = m_walkTests->Start(Id("Line1"), {2}, "", "u");
    const auto outcomes = Outcomes(id);
    EXPECT_EQ(outcomes.at("C0"), TSensorOutcome::NeverTriggered);
    EXPECT_EQ(outcomes.at("C1"), TSensorOutcome::Fault);
}

// The two sensors are 3 m and 4 m, so the line's length_m is 7. Only "ok" gets an event. The
// sensor name holds markup and the note holds an ampersand.
TEST_F(WalkTestTest, ReportListsEachOutcomeAndEscapesNames) {
    ImportConfiguration(*m_store, R"({"drivers": [{"name": "L", "panels": [{"number": 1,
      "lines": [{"number": 1, "sensors": [{"number": 0, "name": "<b>x</b>", "distance": 3},
                                          {"number": 1, "name": "ok", "distance": 4}]}]}]}]})",
                        nullptr);
    const std::int64_t id = m_walkTests->Start(Id("L"), {}, "a & b", "u");
    Post("ok", 7);
    m_walkTests->Stop(std::nullopt);
    const TWalkTestRecord record = m_walkTests->Load(id);

    const auto json = WalkTestJson(record, record.test.startedAt);
    EXPECT_EQ(json["summary"]["triggered"], 1);
    EXPECT_EQ(json["summary"]["never_triggered"], 1);
    EXPECT_EQ(json["lines"][0]["sensors"][0]["outcome"], "never_triggered");
    EXPECT_EQ(json["lines"][0]["sensors"][1]["outcome"], "triggered");
    EXPECT_DOUBLE_EQ(json["lines"][0]["length_m"].get<double>(), 7.0);

    // The report is built in both languages. Each must escape the name and the note, set an A4
    // page, and carry its own "never triggered" heading.
    for (const auto language : {TReportLanguage::Russian, TReportLanguage::English}) {
        const std::string html = WalkTestHtml(record, record.test.startedAt, language);
        EXPECT_EQ(html.find("<b>x</b>"), std::string::npos) << "a name is text, not markup";
        EXPECT_NE(html.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
        EXPECT_NE(html.find("a &amp; b"), std::string::npos);
        EXPECT_NE(html.find("@page { size: A4"), std::string::npos);
        EXPECT_NE(html.find(language == TReportLanguage::Russian ? "Ни разу не сработали"
                                                                 : "Never triggered"),
                  std::string::npos);
    }
}

// A file of the schema before walk tests: init (any command that writes)
// adds the tables and the journal's column, and keeps what it held.
TEST(WalkTestUpgradeTest, AnOlderDatabaseIsUpgradedAndKeepsItsJournal) {
    // A file is written with the current schema and one event. Then the tables, columns and index
    // of later versions are dropped and user_version is set to 1. The inner scope ends before the
    // file is reopened.
    QTemporaryDir dir;
    const std::string path = dir.filePath("old.db").toStdString();
    {
        auto db = TDatabase::Open(path, TDatabase::OpenMode::CreateOrUpgrade);
        TPlatformStore store(db);
        ImportConfiguration(store, kSite, nullptr);
        TEventRecord record;
        record.objectId = store.ObjectsNamed("A0").front();
        record.event = 7;
        store.PostEvent(record);
        // As version 1 had it: without what versions 2, 3 and 4 added.
        db->ExecuteScript("DROP TABLE leases; DROP TABLE hosts; "
                          "ALTER TABLE objects DROP COLUMN machine; "
                          "ALTER TABLE events DROP COLUMN machine; "
                          "ALTER TABLE events DROP COLUMN driver_id; "
                          "ALTER TABLE requests DROP COLUMN machine; "
                          "ALTER TABLE config_saves DROP COLUMN driver_id; "
                          "ALTER TABLE locks DROP COLUMN machine; "
                          "DROP TABLE web_sessions; DROP TABLE users; "
                          "DROP INDEX events_by_object; "
                          "DROP TABLE walktest_sensors; DROP TABLE walktest_panels; "
                          "DROP TABLE walktests; ALTER TABLE events DROP COLUMN walktest_id; "
                          "PRAGMA user_version = 1");
    }
    // A read-only open refuses the old file instead of upgrading it. CreateOrUpgrade brings it to
    // kSchemaVersion and keeps its single event.
    EXPECT_THROW(TDatabase::Open(path, TDatabase::OpenMode::ReadOnly), TDatabaseError)
        << "a reader does not upgrade";
    auto db = TDatabase::Open(path, TDatabase::OpenMode::CreateOrUpgrade);
    EXPECT_EQ(db->SchemaVersion(), TDatabase::kSchemaVersion);
    TPlatformStore store(db);
    ASSERT_EQ(store.Events(0).size(), 1u);
    TWalkTestStore walkTests(store);
    // An empty panel list covers all three panels, hence seven sensors.
    const auto id = walkTests.Start(store.ObjectsNamed("Line1").front(), {}, "", "u");
    EXPECT_EQ(walkTests.Load(id).sensors.size(), 7u);
}

} // namespace
