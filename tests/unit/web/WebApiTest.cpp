// The JSON API and the event stream over a small imported site: the tree,
// journal paging, commands by role, and a stream that resumes without loss
// or doubling.
#include "WebFixture.h"

#include "platform/CodeNames.h"
#include "platform/HostHealth.h"
#include "platform/web/EventStream.h"

#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include "platform/cli/ImportExport.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const char* const kSite = R"json(
{"drivers": [{"name": "Line <script>alert(1)</script>",
  "ports": [{"number": 1}],
  "panels": [{"number": 7, "name": "Panel 7",
    "lines": [{"number": 1, "sensors": [{"number": 0, "name": "S0", "distance": 2.5},
                                        {"number": 1, "name": "S1", "distance": 40}]},
              {"number": 2, "sensors": [{"number": 0, "name": "S2.0", "distance": 10}]}],
    "zones": [{"number": 1, "name": "Gate", "members": [{"line": 1, "sensor": 0},
                                                        {"line": 1, "sensor": 1}]}]}],
  "perimeters": [{"number": 1, "name": "North", "sensors": [{"panel": 7, "line": 2, "sensor": 0}]}]}]}
)json";

class WebApiTest : public WebTest {
protected:
    void SetUp() override {
        WebTest::SetUp();
        platform::ImportConfiguration(*m_store, kSite, nullptr);
        m_site = SiteFromStore();
    }

    // The tree as the test's own connection reads it: ids to look for.
    json SiteFromStore() {
        const auto drivers = m_store->ObjectsOfType(platform::types::kDriver);
        return {{"driver", drivers.at(0)},
                {"zone", m_store->ObjectsOfType(platform::types::kZone).at(0)},
                {"sensor", m_store->ObjectsOfType(platform::types::kSensor).at(0)},
                {"panel", m_store->ObjectsOfType(platform::types::kPanel).at(0)}};
    }

    std::int32_t Id(const char* what) { return m_site[what].get<std::int32_t>(); }

    json m_site;
};

std::vector<std::int64_t> Ids(const json& rows) {
    std::vector<std::int64_t> ids;
    for (const json& row : rows)
        ids.push_back(row["id"].get<std::int64_t>());
    return ids;
}

} // namespace

TEST_F(WebApiTest, TheSiteTreeHasLinesPanelsSensorsZonesAndPerimeters) {
    m_store->RecordState(Id("sensor"), 4, 46000.5, std::nullopt);
    Start();
    const TLogin login = Login("viewer", "viewer pass");
    const TReply reply = Get(login, "/api/site");
    ASSERT_EQ(reply.status, 200);
    const json site = json::parse(reply.body);
    ASSERT_EQ(site["drivers"].size(), 1u);
    const json& driver = site["drivers"][0];
    EXPECT_EQ(driver["name"], "Line <script>alert(1)</script>"); // as data, JSON-escaped
    EXPECT_EQ(driver["ports"].size(), 1u);
    const json& panel = driver["panels"].at(0);
    EXPECT_EQ(panel["name"], "Panel 7");
    ASSERT_EQ(panel["lines"].size(), 2u);
    // A line's sensors are columns, the n-th sensor at the n-th place of each.
    const json& sensors = panel["lines"][0]["sensors"];
    EXPECT_EQ(sensors["count"], 2);
    ASSERT_EQ(sensors["ids"].size(), 2u);
    EXPECT_EQ(sensors["ids"][0], Id("sensor"));
    EXPECT_EQ(sensors["numbers"], json::parse("[0, 1]"));
    EXPECT_EQ(sensors["names"], json::parse(R"(["S0", "S1"])"));
    EXPECT_EQ(sensors["distances"], json::parse("[2.5, 40]"));
    EXPECT_EQ(sensors["states"], json::parse("[4, null]"));
    EXPECT_EQ(sensors["links"], json::parse("[0, 0]"));
    const json& second = panel["lines"][1]["sensors"];
    EXPECT_EQ(second["distances"], json::parse("[10]"));
    EXPECT_EQ(second["states"], json::parse("[null]"));
    EXPECT_EQ(site["health"].is_object(), true);
    EXPECT_EQ(panel["zones"][0]["name"], "Gate");
    EXPECT_EQ(panel["zones"][0]["members"].size(), 2u);
    EXPECT_EQ(driver["perimeters"][0]["name"], "North");
    EXPECT_EQ(driver["perimeters"][0]["members"].size(), 1u);

    // The page asks for the site without the sensors' names and reads them
    // after, line by line in the same order.
    const json bare = json::parse(Get(login, "/api/site?names=0").body);
    const json& bareLine = bare["drivers"][0]["panels"][0]["lines"][0];
    EXPECT_FALSE(bareLine["sensors"].contains("names"));
    EXPECT_EQ(bareLine["sensors"]["ids"], sensors["ids"]);
    const json names = json::parse(Get(login, "/api/site/names").body)["lines"];
    std::map<std::int64_t, json> byLine;
    for (const json& line : names)
        byLine[line["id"].get<std::int64_t>()] = line["names"];
    EXPECT_EQ(byLine.size(), 2u);
    EXPECT_EQ(byLine[bareLine["id"].get<std::int64_t>()], json::parse(R"(["S0", "S1"])"));
    EXPECT_EQ(byLine[panel["lines"][1]["id"].get<std::int64_t>()], json::parse(R"(["S2.0"])"));
    EXPECT_EQ(Get(login, "/api/site?names=2").status, 400);
}

TEST_F(WebApiTest, TheJournalPagesNewestFirstWithFilters) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 7; ++i)
        ids.push_back(PostEvent(i % 2 ? Id("zone") : Id("sensor"), i < 5 ? 7 : 16, "x"));
    PostEvent(999999, 7, "an object not of this driver");
    Start();
    const TLogin login = Login("viewer", "viewer pass");
    const json first = json::parse(Get(login, "/api/events?limit=3&line=" +
                                              std::to_string(Id("driver")))
                                       .body);
    EXPECT_EQ(Ids(first), (std::vector<std::int64_t>{ids[6], ids[5], ids[4]}));
    const json second = json::parse(
        Get(login, "/api/events?limit=3&line=" + std::to_string(Id("driver")) +
                       "&before_id=" + std::to_string(ids[4]))
            .body);
    EXPECT_EQ(Ids(second), (std::vector<std::int64_t>{ids[3], ids[2], ids[1]}));
    const json zoneAlarms = json::parse(
        Get(login, "/api/events?kind=7&object=" + std::to_string(Id("zone"))).body);
    EXPECT_EQ(Ids(zoneAlarms), (std::vector<std::int64_t>{ids[3], ids[1]}));
    for (const char* bad : {"/api/events?limit=501", "/api/events?limit=0",
                            "/api/events?before_id=1e3", "/api/events?object=x",
                            "/api/events?from=nan"})
        EXPECT_EQ(Get(login, bad).status, 400) << bad;
    const TReply object = Get(login, "/api/object/" + std::to_string(Id("zone")));
    ASSERT_EQ(object.status, 200);
    EXPECT_EQ(json::parse(object.body)["events"].size(), 3u);
    EXPECT_EQ(Get(login, "/api/object/123456").status, 404);
}

TEST_F(WebApiTest, OnlyAnOperatorCommandsAndTheJournalNamesTheUser) {
    Start();
    const json arm = {{"command", "arm"}, {"object_id", Id("zone")}};
    const TLogin viewer = Login("viewer", "viewer pass");
    EXPECT_EQ(Post(viewer, "/api/command", arm).status, 403);

    const TLogin op = Login("op", "op pass");
    EXPECT_EQ(Post(op, "/api/command", arm).status, 503); // no host runs yet
    EXPECT_EQ(Post(op, "/api/command", {{"command", "arm"}, {"object_id", Id("panel")}}).status,
              400);
    EXPECT_EQ(Post(op, "/api/command", {{"command", "explode"}, {"object_id", Id("zone")}})
                  .status,
              400);

    ASSERT_TRUE(m_store->ClaimRunningHost().ok);
    const TReply accepted = Post(op, "/api/command", arm);
    ASSERT_EQ(accepted.status, 202) << accepted.body;
    const std::int64_t requestId = json::parse(accepted.body)["request"].get<std::int64_t>();
    const auto request = m_store->FindRequest(requestId);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, "arm");
    EXPECT_EQ(request->objectId, Id("zone"));
    const auto events = m_store->Events(0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().record.event, platform::kOperatorCommandEvent);
    EXPECT_EQ(events.back().record.objectId, Id("zone"));
    EXPECT_EQ(events.back().record.value, "arm by op");

    const std::string outcome = "/api/command/" + std::to_string(requestId);
    EXPECT_EQ(json::parse(Get(op, outcome).body)["outcome"], "pending");
    m_store->CompleteRequest(requestId, -1);
    EXPECT_EQ(json::parse(Get(op, outcome).body)["outcome"], "acknowledged");
    EXPECT_EQ(Get(op, "/api/command/987654").status, 404);
}

TEST_F(WebApiTest, ACommandTheHostDoesNotTakeTimesOut) {
    m_settings.commandTimeout = 1s;
    Start();
    ASSERT_TRUE(m_store->ClaimRunningHost().ok);
    const TLogin op = Login("op", "op pass");
    const TReply accepted =
        Post(op, "/api/command", {{"command", "disarm"}, {"object_id", Id("sensor")}});
    ASSERT_EQ(accepted.status, 202);
    const std::string outcome =
        "/api/command/" + std::to_string(json::parse(accepted.body)["request"].get<int>());
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(json::parse(Get(op, outcome).body)["outcome"], "timed out");
    // Withdrawn: a host that comes later does not carry it out.
    EXPECT_FALSE(m_store->TakeRequest());
}

// The rows of the journal messages in a stream's text, in order, and the
// sum of its "skipped" counts.
struct TStreamedRows {
    std::vector<std::int64_t> ids;
    std::vector<std::int32_t> codes;
    std::vector<json> values;
    std::int64_t skipped = 0;
    std::map<std::int32_t, json> states; // the last state message's state of each object
};

TStreamedRows StreamedRows(const std::string& text) {
    TStreamedRows rows;
    for (std::size_t at = text.find("event: "); at != std::string::npos;
         at = text.find("event: ", at + 1)) {
        const std::size_t data = text.find("\ndata: ", at);
        const std::size_t end = text.find("\n\n", data);
        if (data == std::string::npos || end == std::string::npos)
            break;
        const std::string payload = text.substr(data + 7, end - data - 7);
        if (text.compare(at, 15, "event: journal\n") == 0) {
            // Columns: the n-th row at the n-th place of each.
            const json columns = json::parse(payload);
            for (std::size_t i = 0; i < columns["ids"].size(); ++i) {
                rows.ids.push_back(columns["ids"][i].get<std::int64_t>());
                rows.codes.push_back(columns["events"][i].get<std::int32_t>());
                rows.values.push_back(columns["values"][i]);
                EXPECT_EQ(columns["event_names"].count(std::to_string(rows.codes.back())), 1u);
            }
        } else if (text.compare(at, 13, "event: state\n") == 0 ||
                   text.compare(at, 14, "event: states\n") == 0) {
            const json columns = json::parse(payload);
            for (std::size_t i = 0; i < columns["ids"].size(); ++i)
                rows.states[columns["ids"][i].get<std::int32_t>()] = {
                    {"state", columns["states"][i]}, {"link", columns["links"][i]}};
        } else if (text.compare(at, 15, "event: skipped\n") == 0) {
            rows.skipped += std::stoll(payload);
        }
    }
    return rows;
}

TEST_F(WebApiTest, TheStreamResumesAfterTheLastEventIdGivingEachRowOnce) {
    m_settings.stream.poll = 50ms;
    const std::int64_t first = PostEvent(Id("sensor"), 7, "one");
    const std::int64_t second = PostEvent(Id("sensor"), 7, "two");
    const std::int64_t third = PostEvent(Id("sensor"), 7, "three");
    Start();
    const TLogin login = Login("viewer", "viewer pass");
    TOpenConnection stream(m_port);
    stream.Send("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + login.cookie +
                "\r\nLast-Event-ID: " + std::to_string(first) + "\r\n\r\n");
    stream.ReadUntil("event: states", 2s);
    // A row lands while the stream is open; a state changes.
    const std::int64_t fourth = PostEvent(Id("zone"), 16, "four");
    m_store->RecordState(Id("zone"), 3, 46000.6, std::nullopt);
    const std::string text = stream.ReadUntil("event: state\n", 2s);
    EXPECT_NE(text.find("text/event-stream"), std::string::npos);
    // Rows come in batches, each row once, in order.
    const TStreamedRows rows = StreamedRows(text);
    EXPECT_EQ(rows.ids, (std::vector<std::int64_t>{second, third, fourth})) << text;
    EXPECT_EQ(rows.values, (std::vector<json>{"two", "three", "four"}));
    // A batch's id is its newest row's: the browser resumes after it.
    EXPECT_NE(text.find("id: " + std::to_string(third) + "\nevent: journal\n"), std::string::npos)
        << text;
    ASSERT_EQ(rows.states.count(Id("zone")), 1u) << text;
    EXPECT_EQ(rows.states.at(Id("zone")), json::parse(R"({"state": 3, "link": 0})"));
}

TEST_F(WebApiTest, InAStormTheStreamLeavesOutOldRowsButNoAlarmAndResumesWithoutGapsOrRepeats) {
    m_settings.stream.poll = 50ms;
    Start();
    const TLogin login = Login("viewer", "viewer pass");
    TOpenConnection stream(m_port);
    stream.Send("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + login.cookie +
                "\r\n\r\n");
    stream.ReadUntil("event: states", 2s);
    // 1,200 rows in one commit, one poll's worth: every 100th an alarm.
    constexpr int kRows = 1200;
    std::vector<std::int64_t> posted;
    std::set<std::int64_t> alarms;
    {
        platform::TTransaction transaction(m_store->Database());
        for (int i = 0; i < kRows; ++i) {
            const bool alarm = i % 100 == 0;
            posted.push_back(PostEvent(Id("sensor"), alarm ? 7 : 16, std::to_string(i)));
            if (alarm)
                alarms.insert(posted.back());
        }
        transaction.Commit();
    }
    // The newest row ends the message (the columns' keys are in order, "values" last).
    const std::string text = stream.ReadUntil("\"" + std::to_string(kRows - 1) + "\"]}\n\n", 5s);
    EXPECT_NE(text.find("id: " + std::to_string(posted.back()) + "\nevent: journal\n"),
              std::string::npos);
    const TStreamedRows rows = StreamedRows(text);
    ASSERT_FALSE(rows.ids.empty()) << text;
    // The newest rows the page shows all came, and every alarm, oldest
    // first, each once; the rest were counted.
    const std::int64_t shown = platform::web::TEventStream::kShownRows;
    std::set<std::int64_t> expected(posted.end() - shown, posted.end());
    expected.insert(alarms.begin(), alarms.end());
    EXPECT_EQ(std::set<std::int64_t>(rows.ids.begin(), rows.ids.end()), expected);
    EXPECT_TRUE(std::is_sorted(rows.ids.begin(), rows.ids.end()));
    EXPECT_EQ(rows.ids.size(), expected.size());
    EXPECT_EQ(rows.skipped, kRows - static_cast<std::int64_t>(expected.size()));

    // Resumed after the storm's last id: nothing again, the next row once.
    TOpenConnection resumed(m_port);
    resumed.Send("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + login.cookie +
                 "\r\nLast-Event-ID: " + std::to_string(posted.back()) + "\r\n\r\n");
    resumed.ReadUntil("event: states", 2s);
    const std::int64_t next = PostEvent(Id("zone"), 16, "after");
    const TStreamedRows after = StreamedRows(resumed.ReadUntil("\"after\"]}\n\n", 2s));
    EXPECT_EQ(after.ids, std::vector<std::int64_t>{next});
    EXPECT_EQ(after.skipped, 0);
}

TEST_F(WebApiTest, MetricsTellTheHostsReportToTheLoopbackOrTheTokensHolder) {
    m_settings.metricsToken = "a-token-of-some-length";
    PostEvent(Id("sensor"), 7, "x");
    ASSERT_TRUE(m_store->ClaimRunningHost().ok);
    platform::THostHealth report;
    report.pid = ::getpid();
    report.writtenAt = 1;
    platform::TLineReport line;
    line.objectId = Id("driver");
    line.name = "Line \"1\"";
    line.running = true;
    line.portHealth = platform::TPortHealth::Down;
    line.passes = 42;
    line.panels = {{7, platform::TPanelHealth::Offline}};
    line.silences = 9;
    line.rejected = {{"checksum", 3}, {"foreign_address", 1}};
    line.passTimes = platform::THistogram{0.5, 1.0, 60.0};
    for (double seconds : {0.2, 0.5, 0.7, 75.0})
        line.passTimes->Observe(seconds);
    report.lines.push_back(line);
    report.journal = platform::TJournalReport{false, 2, 0, ""};
    report.journal->rows = 17;
    report.journal->writeLatency = platform::THistogram{0.001, 0.005};
    report.journal->writeLatency->Observe(0.003);
    report.journal->alarmLatency = platform::THistogram{0.25};
    platform::WriteHealthFile(platform::HealthPathFor(m_dbPath), report);
    Start();

    const TReply metrics = Request(m_port, "GET", "/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.body.find("korvath_host_up 1\n"), std::string::npos) << metrics.body;
    const std::string labels = "{line=\"Line \\\"1\\\"\",id=\"" + std::to_string(Id("driver")) + "\"}";
    EXPECT_NE(metrics.body.find("korvath_line_port_up" + labels + " 0\n"), std::string::npos)
        << metrics.body;
    EXPECT_NE(metrics.body.find("korvath_line_passes_total" + labels + " 42\n"), std::string::npos);
    EXPECT_NE(metrics.body.find("korvath_journal_last_id 1\n"), std::string::npos);
    // Histograms are cumulative, up to +Inf, with their sum and count.
    const std::string line1 = "{line=\"Line \\\"1\\\"\",id=\"" + std::to_string(Id("driver")) + "\",";
    for (const std::string& expected :
         {std::string("# TYPE korvath_line_pass_seconds histogram\n"),
          "korvath_line_pass_seconds_bucket" + line1 + "le=\"0.5\"} 2\n",
          "korvath_line_pass_seconds_bucket" + line1 + "le=\"1\"} 3\n",
          "korvath_line_pass_seconds_bucket" + line1 + "le=\"60\"} 3\n",
          "korvath_line_pass_seconds_bucket" + line1 + "le=\"+Inf\"} 4\n",
          "korvath_line_pass_seconds_sum" + labels + " 76.4\n",
          "korvath_line_pass_seconds_count" + labels + " 4\n",
          "korvath_line_silences_total" + labels + " 9\n",
          "korvath_line_rejected_replies_total" + line1 + "cause=\"checksum\"} 3\n",
          "korvath_line_rejected_replies_total" + line1 + "cause=\"foreign_address\"} 1\n",
          std::string("korvath_journal_rows_total 17\n"), std::string("korvath_journal_backlog 2\n"),
          std::string("korvath_journal_write_seconds_bucket{le=\"0.001\"} 0\n"),
          std::string("korvath_journal_write_seconds_bucket{le=\"0.005\"} 1\n"),
          std::string("korvath_journal_write_seconds_sum 0.003\n"),
          std::string("korvath_alarm_to_journal_seconds_bucket{le=\"+Inf\"} 0\n"),
          std::string("korvath_alarm_to_journal_seconds_count 0\n")})
        EXPECT_NE(metrics.body.find(expected), std::string::npos) << expected << metrics.body;

    // The page's tree carries the same report: the port down, panel 7 silent.
    const TLogin login = Login("viewer", "viewer pass");
    const json health = json::parse(Get(login, "/api/site").body)["health"];
    EXPECT_EQ(health["lines"][0]["port"], "down");
    EXPECT_EQ(health["lines"][0]["panels"]["7"], "offline");

    // Off the loopback only the token opens them (asked of the application
    // directly, on the server's thread: the test has no other address to
    // come from).
    auto status = [&](const platform::web::TWebRequest& request) {
        std::promise<int> answer;
        boost::asio::post(m_io, [&] { answer.set_value(m_app->Handle(request).status); });
        return answer.get_future().get();
    };
    platform::web::TWebRequest remote;
    remote.method = "GET";
    remote.path = "/metrics";
    remote.address = "192.0.2.7";
    EXPECT_EQ(status(remote), 401);
    remote.headers["authorization"] = "Bearer wrong-token-of-some-len";
    EXPECT_EQ(status(remote), 401);
    remote.headers["authorization"] = "Bearer a-token-of-some-length";
    EXPECT_EQ(status(remote), 200);
}
