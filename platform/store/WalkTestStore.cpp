/*
 * Records walk tests of a driver object's panels and sensors against the event journal. Start
 * reads the chosen panels, their sensors and zones from the configuration and stores them with the
 * newest event id as the point where recording begins. Record, which TWalkTestRecorder calls,
 * reads each test's events past its recorded_event_id up to its last_event_id (or the newest event
 * while it runs), tags events of the test's objects and adds up alarms, faults and panel losses.
 * Stop fixes last_event_id and records once more, and Load reads a test back with its panels and
 * sensors in report order.
 */
#include "platform/store/WalkTestStore.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "platform/CodeNames.h"
#include "platform/DateTime.h"

namespace platform {

namespace {

// Journal events a walk test counts on a sensor (besides the alarms of
// CodeNames.h), and the panel's loss.
constexpr std::int32_t kFaultEvent = 18;
// LastLinkEvent takes the newer of these two events to tell whether a panel was offline when a
// test starts; RecordOne counts only the offline event.
constexpr std::int32_t kPanelOfflineEvent = 4;
constexpr std::int32_t kPanelAnswersEvent = 5;
// Compared with a sensor's stored state at Start to set faultAtStart.
constexpr std::int32_t kFaultState = 5;

// Folders below a panel, by number: the two sensor lines and the zones.
constexpr std::int32_t kZonesFolder = 4;

// Comma-joined, so {3, 7} becomes "3,7" and an empty list (all panels) becomes the empty text.
std::string JoinNumbers(const std::vector<std::int32_t>& numbers) {
    std::string text;
    for (std::int32_t number : numbers)
        text += (text.empty() ? "" : ",") + std::to_string(number);
    return text;
}

// Empty items are skipped, so the empty text gives an empty list; std::stoi throws on an item that
// is not a number.
std::vector<std::int32_t> SplitNumbers(const std::string& text) {
    std::vector<std::int32_t> numbers;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            numbers.push_back(std::stoi(item));
    return numbers;
}

// The sensors and panels a new walk test covers, read from the
// configuration as it stands.
class TScopeReader {
public:
    explicit TScopeReader(TPlatformStore& store) : m_store(store) {}

    // Panels are gathered from every panels folder of the driver, keyed by number; emplace keeps
    // the first panel found for a repeated number. The set sorts and merges the wanted numbers, so
    // {5, 2, 5} reads panel 2, then panel 5. An empty list means every panel, and an unknown
    // number throws before Start writes anything.
    void Read(std::int32_t driverId, const std::vector<std::int32_t>& wanted) {
        std::map<std::int32_t, std::int32_t> panelsByNumber;
        for (const TLinkRow& folder : m_store.LinksOf(driverId, kinds::kPanelsFolder))
            for (std::int32_t child : m_store.Children(folder.childId)) {
                const TObjectRow row = m_store.GetObject(child);
                if (row.type == types::kPanel)
                    panelsByNumber.emplace(row.number, row.id);
            }
        std::set<std::int32_t> numbers(wanted.begin(), wanted.end());
        if (numbers.empty())
            for (const auto& [number, id] : panelsByNumber)
                numbers.insert(number);
        for (std::int32_t number : numbers) {
            const auto found = panelsByNumber.find(number);
            if (found == panelsByNumber.end())
                throw TInvalidRequest("driver object " + std::to_string(driverId) +
                                      " has no panel " + std::to_string(number));
            ReadPanel(m_store.GetObject(found->second));
        }
    }

    // Filled by Read in panel order; each panel's sensors follow one another, which ReadZones
    // relies on through its first index.
    std::vector<TWalkTestPanel> panels;
    std::vector<TWalkTestSensor> sensors;

private:
    // The first child with that number, or nullopt when none has it.
    std::optional<std::int32_t> NumberedChild(std::int32_t parent, std::int32_t number) {
        for (std::int32_t child : m_store.Children(parent))
            if (m_store.GetObject(child).number == number)
                return child;
        return std::nullopt;
    }

    // A missing, zero or negative distance counts as 0, so such a sensor takes the position of the
    // one before it.
    double Distance(std::int32_t sensorId) {
        const auto value = m_store.ReadProperty(sensorId, TPropertyScope::Object, "Distance");
        const double distance = value ? value->AsDouble() : 0.0;
        return distance > 0.0 ? distance : 0.0;
    }

    void ReadPanel(const TObjectRow& panel) {
        TWalkTestPanel record;
        record.panelId = panel.id;
        record.number = panel.number;
        record.name = panel.name;
        // True only when the newer of the two link events is the offline one; a panel with neither
        // event counts as online.
        record.offlineAtStart = LastLinkEvent(panel.id) == kPanelOfflineEvent;
        panels.push_back(record);

        // Index of this panel's first sensor, so ReadZones maps only this panel's sensors.
        const std::size_t first = sensors.size();
        for (std::int32_t line : {1, 2}) {
            const auto folder = NumberedChild(panel.id, line);
            if (!folder)
                continue;
            std::vector<TObjectRow> rows;
            for (std::int32_t child : m_store.Children(*folder)) {
                TObjectRow row = m_store.GetObject(child);
                if (row.type == types::kSensor)
                    rows.push_back(std::move(row));
            }
            // Stable, so sensors with the same number keep the order Children gave them.
            std::stable_sort(rows.begin(), rows.end(),
                             [](const auto& a, const auto& b) { return a.number < b.number; });
            // A sensor's distance is to the sensor before it: summed along
            // the line, it places every sensor on the line's picture.
            double position = 0.0;
            // Positions are running sums: distances 10, 0 and 5 give positions 10, 10 and 15.
            for (const TObjectRow& row : rows) {
                position += Distance(row.id);
                TWalkTestSensor sensor;
                sensor.sensorId = row.id;
                sensor.panelNumber = panel.number;
                sensor.line = line;
                sensor.number = row.number;
                sensor.name = row.name;
                sensor.position = position;
                sensor.faultAtStart = row.state == kFaultState;
                sensors.push_back(std::move(sensor));
            }
        }
        ReadZones(panel.id, first);
    }

    // The zone of each sensor, and how far along the zone it lies: the
    // distances of the members up to it, in the zone's order, as the
    // driver reports the place of an alarm.
    void ReadZones(std::int32_t panelId, std::size_t first) {
        // Without a zones folder the sensors keep their default, empty zone fields.
        const auto folder = NumberedChild(panelId, kZonesFolder);
        if (!folder)
            return;
        // The pointers stay valid because sensors gains no element while byId is in use.
        std::map<std::int32_t, TWalkTestSensor*> byId;
        for (std::size_t i = first; i < sensors.size(); ++i)
            byId[sensors[i].sensorId] = &sensors[i];
        for (std::int32_t zoneId : m_store.Children(*folder)) {
            const TObjectRow zone = m_store.GetObject(zoneId);
            if (zone.type != types::kZone)
                continue;
            // Restarts for each zone; a member that is not one of this panel's sensors is skipped
            // and adds nothing. Members of 4 and 6 get zone distances 4 and 10; a sensor in two
            // zones keeps the values of the later one.
            double upTo = 0.0;
            for (const TLinkRow& link : m_store.LinksOf(zoneId, kinds::kZoneMember)) {
                const auto member = byId.find(link.childId);
                if (member == byId.end())
                    continue;
                upTo += Distance(link.childId);
                member->second->zoneId = zoneId;
                member->second->zoneName = zone.name;
                member->second->zoneDistance = upTo;
            }
        }
    }

    // Whether the panel was last reported offline or answering.
    std::optional<std::int32_t> LastLinkEvent(std::int32_t panelId) {
        // The newest event by id among the panel's offline and answering events.
        auto s = m_store.Database().Prepare(
            "SELECT event FROM events WHERE object_id = ? AND event IN (?, ?) "
            "ORDER BY id DESC LIMIT 1");
        s.Bind(1, panelId).Bind(2, kPanelOfflineEvent).Bind(3, kPanelAnswersEvent);
        return s.Step() ? std::optional<std::int32_t>(s.Int32(0)) : std::nullopt;
    }

    TPlatformStore& m_store;
};

// 0 when the journal is empty, so recording then starts from its beginning.
std::int64_t LastEventId(TDatabase& db) {
    auto s = db.Prepare("SELECT coalesce(max(id), 0) FROM events");
    return s.Step() ? s.Int64(0) : 0;
}

} // namespace

// A failure is reported once per distinct message, and the recovery once after it; the same
// failure repeating on every call stays quiet.
void TWalkTestRecorder::Record() {
    try {
        m_walkTests.Record();
        if (!m_lastFailure.empty())
            m_err << "korvath-host: walk tests are recorded again" << std::endl;
        m_lastFailure.clear();
    } catch (const std::exception& e) {
        if (e.what() != m_lastFailure)
            m_err << "korvath-host: walk tests cannot be recorded now (" << e.what()
                  << "); the journal's rows are read again later" << std::endl;
        m_lastFailure = e.what();
    }
}

// Under sudo as root, SUDO_USER names the person who ran the command; otherwise the account's
// passwd name, and "uid N" when it has none.
std::string CurrentUserName() {
    if (const char* sudoUser = std::getenv("SUDO_USER"); sudoUser && *sudoUser && getuid() == 0)
        return sudoUser;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name)
        return entry->pw_name;
    return "uid " + std::to_string(getuid());
}

std::int64_t TWalkTestStore::Start(std::int32_t driverId, const std::vector<std::int32_t>& panels,
                                   const std::string& note, const std::string& user) {
    TDatabase& db = m_store.Database();
    // The running check and every insert share this transaction; a throw before Commit leaves
    // nothing written.
    TTransaction transaction(db);
    const TObjectRow driver = m_store.GetObject(driverId);
    if (driver.type != types::kDriver)
        throw TInvalidRequest("object " + std::to_string(driverId) + " is no driver object");
    {
        // At most one unstopped walk test per driver object.
        auto running =
            db.Prepare("SELECT id FROM walktests WHERE driver_id = ? AND stopped_at IS NULL");
        running.Bind(1, driverId);
        if (running.Step())
            throw TInvalidRequest("walk test " + std::to_string(running.Int64(0)) +
                                  " is already running on driver object " +
                                  std::to_string(driverId) + " (stop it first)");
    }
    TScopeReader scope(m_store);
    scope.Read(driverId, panels);
    if (scope.sensors.empty())
        throw TInvalidRequest("the panels chosen have no sensors to test");

    // Events up to this id predate the test; recorded_event_id starts equal to it, so recording
    // reads only later events.
    const std::int64_t firstEventId = LastEventId(db);
    // The requested panel numbers are stored as given, empty when all were chosen, not the panels
    // Read resolved.
    db.Prepare("INSERT INTO walktests (driver_id, driver_name, panels, note, \"user\", started_at, "
               "first_event_id, recorded_event_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .Bind(1, driverId)
        .Bind(2, driver.name)
        .Bind(3, JoinNumbers(panels))
        .Bind(4, note)
        .Bind(5, user)
        .Bind(6, NowDateTime())
        .Bind(7, firstEventId)
        .Bind(8, firstEventId)
        .Run();
    // Taken straight after the insert, before other inserts change it.
    const std::int64_t id = db.LastInsertId();
    for (const TWalkTestPanel& panel : scope.panels)
        db.Prepare("INSERT INTO walktest_panels (walktest_id, panel_id, number, name, "
                   "offline_at_start) VALUES (?, ?, ?, ?, ?)")
            .Bind(1, id)
            .Bind(2, panel.panelId)
            .Bind(3, panel.number)
            .Bind(4, panel.name)
            .Bind(5, std::int64_t(panel.offlineAtStart))
            .Run();
    for (const TWalkTestSensor& sensor : scope.sensors)
        db.Prepare("INSERT INTO walktest_sensors (walktest_id, sensor_id, panel_number, line, "
                   "number, name, position, zone_id, zone_name, zone_distance, fault_at_start) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .Bind(1, id)
            .Bind(2, sensor.sensorId)
            .Bind(3, sensor.panelNumber)
            .Bind(4, sensor.line)
            .Bind(5, sensor.number)
            .Bind(6, sensor.name)
            .Bind(7, sensor.position)
            .Bind(8, sensor.zoneId)
            .Bind(9, sensor.zoneName)
            .Bind(10, sensor.zoneDistance)
            .Bind(11, std::int64_t(sensor.faultAtStart))
            .Run();
    transaction.Commit();
    return id;
}

// where is appended to the SQL text and id, when given, is bound as parameter 1, so a where used
// with an id needs exactly one marker.
std::vector<TWalkTestRow> TWalkTestStore::Rows(const char* where, std::optional<std::int64_t> id) {
    auto s = m_store.Database().Prepare(
        std::string("SELECT id, driver_id, driver_name, panels, note, \"user\", started_at, "
                    "stopped_at, first_event_id, last_event_id, recorded_event_id "
                    "FROM walktests ") +
        where + " ORDER BY id");
    if (id)
        s.Bind(1, *id);
    std::vector<TWalkTestRow> rows;
    while (s.Step()) {
        TWalkTestRow row;
        row.id = s.Int64(0);
        row.driverId = s.Int32(1);
        row.driverName = s.Text(2);
        row.panels = SplitNumbers(s.Text(3));
        row.note = s.Text(4);
        row.user = s.Text(5);
        row.startedAt = s.Real(6);
        row.stoppedAt = s.OptReal(7);
        row.firstEventId = s.Int64(8);
        row.lastEventId = s.OptInt64(9);
        row.recordedEventId = s.Int64(10);
        rows.push_back(std::move(row));
    }
    return rows;
}

// nullopt when no row has this id.
std::optional<TWalkTestRow> TWalkTestStore::Find(std::int64_t id) {
    auto rows = Rows("WHERE id = ?", id);
    return rows.empty() ? std::nullopt : std::optional<TWalkTestRow>(rows.front());
}

std::vector<TWalkTestRow> TWalkTestStore::List() {
    return Rows("", std::nullopt);
}

// Filters by driver in code. With no driver and tests running on drivers 3 and 8 it throws "walk
// tests are running on driver objects 3, 8; name the driver object".
TWalkTestRow TWalkTestStore::RunningOne(std::optional<std::int32_t> driverId) {
    std::vector<TWalkTestRow> running;
    for (TWalkTestRow& row : Rows("WHERE stopped_at IS NULL", std::nullopt))
        if (!driverId || row.driverId == *driverId)
            running.push_back(std::move(row));
    if (running.empty())
        throw TInvalidRequest(driverId ? "no walk test is running on driver object " +
                                             std::to_string(*driverId)
                                       : std::string("no walk test is running"));
    if (running.size() > 1) {
        std::string drivers;
        for (const TWalkTestRow& row : running)
            drivers += (drivers.empty() ? "" : ", ") + std::to_string(row.driverId);
        throw TInvalidRequest("walk tests are running on driver objects " + drivers +
                              "; name the driver object");
    }
    return running.front();
}

TWalkTestRow TWalkTestStore::Stop(std::optional<std::int32_t> driverId) {
    TDatabase& db = m_store.Database();
    TTransaction transaction(db);
    // Inside the write transaction, so the running test found is the one updated.
    TWalkTestRow test = RunningOne(driverId);
    // Events after this id no longer belong to the test, even those Record has not read yet.
    test.lastEventId = LastEventId(db);
    test.stoppedAt = NowDateTime();
    db.Prepare("UPDATE walktests SET stopped_at = ?, last_event_id = ? WHERE id = ?")
        .Bind(1, *test.stoppedAt)
        .Bind(2, *test.lastEventId)
        .Bind(3, test.id)
        .Run();
    transaction.Commit();
    // After the commit, Record reads up to the fixed last_event_id, so the row Find returns
    // carries the complete counts.
    Record();
    return *Find(test.id);
}

std::int64_t TWalkTestStore::Record() {
    TDatabase& db = m_store.Database();
    // The host asks every 100 ms: the write lock is taken only when some
    // walk test has rows to read.
    {
        // Some running test lags behind the newest event, or some stopped test is not yet recorded
        // up to its last_event_id.
        auto pending = db.Prepare(
            "SELECT 1 FROM walktests WHERE (last_event_id IS NULL AND recorded_event_id < "
            "(SELECT coalesce(max(id), 0) FROM events)) OR recorded_event_id < last_event_id "
            "LIMIT 1");
        if (!pending.Step())
            return 0;
    }
    TTransaction transaction(db);
    // Read inside the transaction, so every running test is recorded to the same newest event.
    const std::int64_t newest = LastEventId(db);
    std::int64_t read = 0;
    for (const TWalkTestRow& test : Rows("WHERE last_event_id IS NULL OR "
                                         "recorded_event_id < last_event_id",
                                         std::nullopt)) {
        // A running test with recorded_event_id 100 and newest event 250 reads events 101 to 250.
        const std::int64_t upTo = test.lastEventId ? *test.lastEventId : newest;
        if (upTo > test.recordedEventId)
            read += RecordOne(test, upTo);
    }
    transaction.Commit();
    return read;
}

// Events of the driver, its tested sensors, their zones and its panels are tagged with the test's
// id; only sensor and panel events are counted.
std::int64_t TWalkTestStore::RecordOne(const TWalkTestRow& test, std::int64_t upTo) {
    TDatabase& db = m_store.Database();
    std::set<std::int32_t> sensorIds;
    std::set<std::int32_t> scope = {test.driverId};
    {
        auto s =
            db.Prepare("SELECT sensor_id, zone_id FROM walktest_sensors WHERE walktest_id = ?");
        s.Bind(1, test.id);
        while (s.Step()) {
            sensorIds.insert(s.Int32(0));
            scope.insert(s.Int32(0));
            if (!s.IsNull(1))
                scope.insert(s.Int32(1));
        }
    }
    std::set<std::int32_t> panelIds;
    {
        auto s = db.Prepare("SELECT panel_id FROM walktest_panels WHERE walktest_id = ?");
        s.Bind(1, test.id);
        while (s.Step())
            panelIds.insert(s.Int32(0));
    }
    scope.insert(panelIds.begin(), panelIds.end());

    std::int64_t read = 0;
    // Each request asks for at most 1000 rows and never more than remain up to upTo: after 100 and
    // upTo 2600 asks for 1000.
    for (std::int64_t after = test.recordedEventId; after < upTo;) {
        const auto rows = m_store.Events(after, std::min<std::int64_t>(1000, upTo - after));
        // An empty batch ends the loop; recorded_event_id is still set to upTo below.
        if (rows.empty())
            break;
        for (const TEventRow& row : rows) {
            // Events past upTo are left: a stopped test never counts them, a running one reads
            // them next time.
            if (row.id > upTo)
                break;
            after = row.id;
            // Counts every event read, whether in the test's scope or not.
            ++read;
            const std::int32_t object = row.record.objectId;
            if (!scope.count(object))
                continue;
            db.Prepare("UPDATE events SET walktest_id = ? WHERE id = ?")
                .Bind(1, test.id)
                .Bind(2, row.id)
                .Run();
            const std::int32_t event = row.record.event;
            // An alarm adds 1 to alarms and 0 to second_alarms, a second alarm the reverse;
            // first_time keeps the earliest time and last_time takes each new one.
            if (sensorIds.count(object) && (event == kAlarmEvent || event == kSecondAlarmEvent)) {
                db.Prepare("UPDATE walktest_sensors SET alarms = alarms + ?, "
                           "second_alarms = second_alarms + ?, "
                           "first_time = coalesce(first_time, ?), last_time = ? "
                           "WHERE walktest_id = ? AND sensor_id = ?")
                    .Bind(1, std::int64_t(event == kAlarmEvent))
                    .Bind(2, std::int64_t(event == kSecondAlarmEvent))
                    .Bind(3, row.record.time)
                    .Bind(4, row.record.time)
                    .Bind(5, test.id)
                    .Bind(6, object)
                    .Run();
            } else if (sensorIds.count(object) && event == kFaultEvent) {
                db.Prepare("UPDATE walktest_sensors SET faults = faults + 1 "
                           "WHERE walktest_id = ? AND sensor_id = ?")
                    .Bind(1, test.id)
                    .Bind(2, object)
                    .Run();
            } else if (panelIds.count(object) && event == kPanelOfflineEvent) {
                db.Prepare("UPDATE walktest_panels SET offline_count = offline_count + 1 "
                           "WHERE walktest_id = ? AND panel_id = ?")
                    .Bind(1, test.id)
                    .Bind(2, object)
                    .Run();
            }
        }
        // A batch that reached upTo ends the loop without another request.
        if (rows.back().id >= upTo)
            break;
    }
    // Moved to upTo even when the batches ended early, so the next Record starts after it.
    db.Prepare("UPDATE walktests SET recorded_event_id = ? WHERE id = ?")
        .Bind(1, upTo)
        .Bind(2, test.id)
        .Run();
    return read;
}

TWalkTestRecord TWalkTestStore::Load(std::int64_t id) {
    TDatabase& db = m_store.Database();
    // A read transaction, so the test, its panels and its sensors come from one snapshot while
    // Record may write.
    TTransaction transaction(db, TTransaction::Mode::Read);
    TWalkTestRecord record;
    const auto test = Find(id);
    if (!test)
        throw TInvalidRequest("there is no walk test " + std::to_string(id));
    record.test = *test;
    {
        auto s = db.Prepare("SELECT panel_id, number, name, offline_at_start, offline_count "
                            "FROM walktest_panels WHERE walktest_id = ? ORDER BY number");
        s.Bind(1, id);
        while (s.Step()) {
            TWalkTestPanel panel;
            panel.panelId = s.Int32(0);
            panel.number = s.Int32(1);
            panel.name = s.Text(2);
            panel.offlineAtStart = s.Int64(3) != 0;
            panel.offlineCount = s.Int32(4);
            record.panels.push_back(std::move(panel));
        }
    }
    // Report order: by panel, line and number, with sensor_id breaking ties.
    auto s = db.Prepare("SELECT sensor_id, panel_number, line, number, name, position, zone_id, "
                        "zone_name, zone_distance, fault_at_start, alarms, second_alarms, faults, "
                        "first_time, last_time FROM walktest_sensors WHERE walktest_id = ? "
                        "ORDER BY panel_number, line, number, sensor_id");
    s.Bind(1, id);
    while (s.Step()) {
        TWalkTestSensor sensor;
        sensor.sensorId = s.Int32(0);
        sensor.panelNumber = s.Int32(1);
        sensor.line = s.Int32(2);
        sensor.number = s.Int32(3);
        sensor.name = s.Text(4);
        sensor.position = s.Real(5);
        sensor.zoneId = s.OptInt32(6);
        sensor.zoneName = s.Text(7);
        sensor.zoneDistance = s.OptReal(8);
        sensor.faultAtStart = s.Int64(9) != 0;
        sensor.alarms = s.Int32(10);
        sensor.secondAlarms = s.Int32(11);
        sensor.faults = s.Int32(12);
        sensor.firstTime = s.OptReal(13);
        sensor.lastTime = s.OptReal(14);
        record.sensors.push_back(std::move(sensor));
    }
    return record;
}

} // namespace platform
