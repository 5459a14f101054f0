/*
 * Builds the JSON the web view reads from the platform store: the whole site tree, every line's
 * sensor names, pages of the event journal, one object's details, and state columns. SiteJson and
 * SensorNamesJson take one read snapshot into TSiteRows. They then walk drivers, panels, lines and
 * zones with append helpers that write text straight into one string; each helper writes a leading
 * comma, and the caller strips the first one. Events and states go through nlohmann::json instead,
 * as either an object per row or parallel arrays with a code-to-name table.
 */
#include "platform/web/SiteQueries.h"

#include "platform/CodeNames.h"
#include "platform/DateTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::web {

using nlohmann::json;

namespace {

// The state field is always written, as null when there is none; state_name is present only when
// there is a state.
json ObjectJson(const TObjectRow& row) {
    json object = {{"id", row.id},
                   {"name", row.name},
                   {"type", row.type},
                   {"number", row.number},
                   {"link", row.linkState}};
    if (row.state) {
        object["state"] = *row.state;
        object["state_name"] = StateName(*row.state);
    } else {
        object["state"] = nullptr;
    }
    return object;
}

// The whole site read in three statements (objects, member and folder links,
// sensor distances) and put together in memory: the number of queries does
// not grow with the site, which for four full lines holds 200,000 objects.
struct TSiteRows {
    // The objects come from a query ordered by id, so both this vector and each children list
    // follow id order.
    std::vector<TObjectRow> objects; // by id
    std::unordered_map<std::int32_t, std::size_t> index;
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> children; // by id
    // parent -> kind -> children, in the links' order
    std::unordered_map<std::int32_t, std::map<std::int32_t, std::vector<std::int32_t>>> links;
    // Object id to its distance. If one object has duplicate rows, the first one read is kept,
    // because emplace does not overwrite.
    std::unordered_map<std::int32_t, double> distances;

    const TObjectRow* Find(std::int32_t id) const {
        const auto it = index.find(id);
        return it == index.end() ? nullptr : &objects[it->second];
    }
    const std::vector<std::int32_t>& ChildrenOf(std::int32_t id) const {
        // A shared empty vector lets callers iterate without checking for a missing key.
        static const std::vector<std::int32_t> none;
        const auto it = children.find(id);
        return it == children.end() ? none : it->second;
    }
    const std::vector<std::int32_t>& LinksOf(std::int32_t parent, std::int32_t kind) const {
        static const std::vector<std::int32_t> none;
        const auto it = links.find(parent);
        if (it == links.end())
            return none;
        const auto of = it->second.find(kind);
        return of == it->second.end() ? none : of->second;
    }
};

TSiteRows ReadSiteRows(TPlatformStore& store) {
    TSiteRows rows;
    TDatabase& db = store.Database();
    {
        auto s = db.Prepare("SELECT id, parent_id, type, number, name, link_state, state "
                            "FROM objects ORDER BY id");
        while (s.Step()) {
            TObjectRow row;
            row.id = s.Int32(0);
            row.parentId = s.OptInt32(1);
            row.type = s.Int32(2);
            row.number = s.Int32(3);
            row.name = s.Text(4);
            row.linkState = s.Int32(5);
            row.state = s.OptInt32(6);
            rows.index.emplace(row.id, rows.objects.size());
            if (row.parentId)
                rows.children[*row.parentId].push_back(row.id);
            rows.objects.push_back(std::move(row));
        }
    }
    {
        // Only the four link kinds the tree uses are read. They arrive grouped by parent and kind
        // and sorted by position, so each list in links keeps the stored order.
        auto s =
            db.Prepare("SELECT parent_id, kind, child_id FROM links WHERE kind IN (?, ?, ?, ?) "
                       "ORDER BY parent_id, kind, position, id");
        s.Bind(1, kinds::kZoneMember)
            .Bind(2, kinds::kPerimeterMember)
            .Bind(3, kinds::kPanelsFolder)
            .Bind(4, kinds::kPerimetersFolder);
        while (s.Step())
            rows.links[s.Int32(0)][s.Int32(1)].push_back(s.Int32(2));
    }
    {
        // A distance kept as a whole number or a real; a flag is no distance.
        auto s = db.Prepare("SELECT object_id, value FROM properties "
                            "WHERE scope = ? AND name_key = ? AND type IN (?, ?)");
        // The name is matched through the folded key kept in name_key, not as written.
        s.Bind(1, std::int32_t(TPropertyScope::Object))
            .Bind(2, FoldPropertyName("Distance"))
            .Bind(3, std::int32_t(TPropertyValue::Type::Integer))
            .Bind(4, std::int32_t(TPropertyValue::Type::Float));
        while (s.Step())
            rows.distances.emplace(s.Int32(0), s.Real(1));
    }
    return rows;
}

// The site's text is written directly: four full lines hold 200,000
// sensors, and a JSON object each (built, then printed) took over a second.
std::string Dump(const json& value) {
    // Compact output with no indent; invalid UTF-8 in a name is replaced instead of making dump
    // throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// An object's own fields, left open for the caller's to follow.
void OpenObject(std::string& out, const TObjectRow& row) {
    std::string text = Dump(ObjectJson(row));
    // A compact dump always ends in '}', so dropping it leaves "{..." open for appended ",key:..."
    // fields and a closing '}' from the caller.
    text.pop_back(); // its '}'
    out += text;
}

void AppendNumber(std::string& out, double value) {
    char buffer[32];
    // to_chars writes the shortest text that reads back as the same double, well within 32 bytes,
    // and it does not depend on the locale.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, written.ptr);
}

template <class Items, class Write>
void AppendArray(std::string& out, const char* key, const Items& items, Write write) {
    // The comma is written unconditionally: after OpenObject it separates fields, and at the start
    // of an object the caller erases it.
    out += ",\"";
    out += key;
    out += "\":[";
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += ',';
        first = false;
        write(item);
    }
    out += ']';
}

void AppendMembers(std::string& out, const TSiteRows& rows, std::int32_t parent,
                   std::int32_t kind) {
    AppendArray(out, "members", rows.LinksOf(parent, kind),
                [&](std::int32_t id) { out += std::to_string(id); });
}

// A line's sensors as one array a field, in number order: {ids, numbers,
// names, distances, states, links}, the n-th sensor at the n-th place of
// each; a state or distance the sensor lacks is null.
std::vector<const TObjectRow*> SensorsOf(const TSiteRows& rows, std::int32_t line) {
    // Find never fails here, since every id in the children map came from a row in objects.
    std::vector<const TObjectRow*> sensors;
    for (std::int32_t id : rows.ChildrenOf(line)) {
        const TObjectRow& row = *rows.Find(id);
        if (row.type == types::kSensor)
            sensors.push_back(&row);
    }
    // stable_sort keeps id order among sensors with the same number, so repeated reads give the
    // same columns.
    std::stable_sort(sensors.begin(), sensors.end(), [](const TObjectRow* a, const TObjectRow* b) {
        return a->number < b->number;
    });
    return sensors;
}

void AppendSensors(std::string& out, const TSiteRows& rows, std::int32_t line, bool names) {
    const std::vector<const TObjectRow*> sensors = SensorsOf(rows, line);
    // count comes first. Each array below then has count entries in the same order, so the n-th
    // entry of each belongs to one sensor.
    out += ",\"sensors\":{\"count\":" + std::to_string(sensors.size());
    AppendArray(out, "ids", sensors, [&](const TObjectRow* s) { out += std::to_string(s->id); });
    AppendArray(out, "numbers", sensors,
                [&](const TObjectRow* s) { out += std::to_string(s->number); });
    if (names)
        AppendArray(out, "names", sensors, [&](const TObjectRow* s) { out += Dump(s->name); });
    AppendArray(out, "distances", sensors, [&](const TObjectRow* s) {
        const auto distance = rows.distances.find(s->id);
        // JSON has no NaN or infinity, so a non-finite distance is written as null, like a missing
        // one.
        if (distance == rows.distances.end() || !std::isfinite(distance->second))
            out += "null";
        else
            AppendNumber(out, distance->second);
    });
    AppendArray(out, "states", sensors, [&](const TObjectRow* s) {
        out += s->state ? std::to_string(*s->state) : std::string("null");
    });
    AppendArray(out, "links", sensors,
                [&](const TObjectRow* s) { out += std::to_string(s->linkState); });
    out += '}';
}

// A panel's children are its two sensor lines (folders 1 and 2) and the
// folder of its zones.
bool IsSensorLine(const TObjectRow& folder) {
    // Only the folder number decides; any other child of a panel is taken to be the zones folder.
    return folder.number == 1 || folder.number == 2;
}

void AppendPanel(std::string& out, const TSiteRows& rows, const TObjectRow& row, bool names) {
    OpenObject(out, row);
    std::vector<std::int32_t> lines;
    std::vector<std::int32_t> zones;
    for (std::int32_t child : rows.ChildrenOf(row.id)) {
        if (IsSensorLine(*rows.Find(child))) {
            lines.push_back(child);
        } else {
            for (std::int32_t zoneId : rows.ChildrenOf(child))
                if (rows.Find(zoneId)->type == types::kZone)
                    zones.push_back(zoneId);
        }
    }
    // Each line or zone is opened with its own fields, extended with its sensors or members, and
    // then closed here.
    AppendArray(out, "lines", lines, [&](std::int32_t id) {
        OpenObject(out, *rows.Find(id));
        AppendSensors(out, rows, id, names);
        out += '}';
    });
    AppendArray(out, "zones", zones, [&](std::int32_t id) {
        OpenObject(out, *rows.Find(id));
        AppendMembers(out, rows, id, kinds::kZoneMember);
        out += '}';
    });
    out += '}';
}

void AppendDriver(std::string& out, const TSiteRows& rows, const TObjectRow& row, bool names) {
    OpenObject(out, row);
    std::vector<const TObjectRow*> ports;
    std::vector<const TObjectRow*> panels;
    std::vector<const TObjectRow*> perimeters;
    for (std::int32_t child : rows.ChildrenOf(row.id)) {
        const TObjectRow& port = *rows.Find(child);
        if (port.type == types::kSerialPort)
            ports.push_back(&port);
    }
    // Panels and perimeters are not direct children of the driver: they sit under folders that the
    // driver reaches through links of the folder kinds.
    for (std::int32_t folder : rows.LinksOf(row.id, kinds::kPanelsFolder))
        for (std::int32_t child : rows.ChildrenOf(folder)) {
            const TObjectRow& panel = *rows.Find(child);
            if (panel.type == types::kPanel)
                panels.push_back(&panel);
        }
    // Unlike panels, the children of a perimeters folder are taken whatever their type.
    for (std::int32_t folder : rows.LinksOf(row.id, kinds::kPerimetersFolder))
        for (std::int32_t child : rows.ChildrenOf(folder))
            perimeters.push_back(rows.Find(child));
    // Ports carry no nested arrays, so each one is dumped as a closed object.
    AppendArray(out, "ports", ports,
                [&](const TObjectRow* port) { out += Dump(ObjectJson(*port)); });
    AppendArray(out, "panels", panels,
                [&](const TObjectRow* panel) { AppendPanel(out, rows, *panel, names); });
    AppendArray(out, "perimeters", perimeters, [&](const TObjectRow* perimeter) {
        OpenObject(out, *perimeter);
        AppendMembers(out, rows, perimeter->id, kinds::kPerimeterMember);
        out += '}';
    });
    out += '}';
}

TSiteRows ReadSnapshot(TPlatformStore& store) {
    // One snapshot: a running host writes states meanwhile.
    TTransaction transaction(store.Database(), TTransaction::Mode::Read);
    TSiteRows rows = ReadSiteRows(store);
    // The snapshot ends once the rows are copied into memory; building the text needs no further
    // database access.
    transaction.Commit();
    return rows;
}

} // namespace

std::string SiteJson(TPlatformStore& store, const std::string& extraFields, bool sensorNames) {
    const TSiteRows rows = ReadSnapshot(store);
    std::vector<const TObjectRow*> drivers;
    for (const TObjectRow& row : rows.objects)
        if (row.type == types::kDriver)
            drivers.push_back(&row);
    std::string out = "{";
    // About 64 bytes per object avoids repeated growth of the string on large sites.
    out.reserve(64 * rows.objects.size());
    AppendArray(out, "drivers", drivers,
                [&](const TObjectRow* driver) { AppendDriver(out, rows, *driver, sensorNames); });
    // AppendArray began with a comma, so the text starts "{,". Erasing position 1 leaves "{"
    // followed directly by the drivers key.
    out.erase(1, 1); // the comma before the first field
    // extraFields is inserted verbatim, so it must already be valid JSON members with no leading
    // or trailing comma.
    if (!extraFields.empty())
        out += "," + extraFields;
    out += '}';
    return out;
}

std::string SensorNamesJson(TPlatformStore& store) {
    const TSiteRows rows = ReadSnapshot(store);
    std::vector<std::int32_t> lines;
    // Each line carries its own id, so the page can pair the names with SiteJson's columns
    // whatever order the lines come in. Within a line, SensorsOf gives the same sensor order as in
    // SiteJson.
    for (const TObjectRow& row : rows.objects)
        if (row.type == types::kPanel)
            for (std::int32_t child : rows.ChildrenOf(row.id))
                if (IsSensorLine(*rows.Find(child)))
                    lines.push_back(child);
    std::string out = "{";
    AppendArray(out, "lines", lines, [&](std::int32_t line) {
        out += "{\"id\":" + std::to_string(line);
        AppendArray(out, "names", SensorsOf(rows, line),
                    [&](const TObjectRow* s) { out += Dump(s->name); });
        out += '}';
    });
    out.erase(1, 1);
    out += '}';
    return out;
}

json EventJson(const TEventRow& row) {
    // "time" is the formatted text and "t" the raw platform value; a field without a value becomes
    // JSON null.
    json event = {{"id", row.id},
                  {"object", row.record.objectId},
                  {"name", row.objectName ? json(*row.objectName) : json(nullptr)},
                  {"event", row.record.event},
                  {"event_name", EventName(row.record.event)},
                  {"time", FormatIsoDateTime(row.record.time)},
                  {"t", row.record.time},
                  {"value", row.record.value ? json(*row.record.value) : json(nullptr)},
                  {"state", row.record.state ? json(*row.record.state) : json(nullptr)}};
    if (row.record.state)
        event["state_name"] = StateName(*row.record.state);
    return event;
}

namespace {

// A column's codes are named once per message, in a table beside it.
void NameOnce(json& names, std::int32_t code, std::string (*nameOf)(std::int32_t)) {
    // JSON object keys are strings, so a code is keyed by its decimal text; the first name stored
    // for a code is kept.
    const std::string key = std::to_string(code);
    if (!names.contains(key))
        names[key] = nameOf(code);
}

} // namespace

// Each call appends exactly once to every column, which keeps all eight arrays the same length. A
// code is named in the side tables only on its first appearance.
void TEventColumns::Add(const TEventRow& row) {
    m_ids.push_back(row.id);
    m_objects.push_back(row.record.objectId);
    m_names.push_back(row.objectName ? json(*row.objectName) : json(nullptr));
    m_events.push_back(row.record.event);
    m_times.push_back(FormatIsoDateTime(row.record.time));
    m_t.push_back(row.record.time);
    m_values.push_back(row.record.value ? json(*row.record.value) : json(nullptr));
    m_states.push_back(row.record.state ? json(*row.record.state) : json(nullptr));
    NameOnce(m_eventNames, row.record.event, EventName);
    if (row.record.state)
        NameOnce(m_stateNames, *row.record.state, StateName);
}

json TEventColumns::Json() const {
    return {{"ids", m_ids},
            {"objects", m_objects},
            {"names", m_names},
            {"events", m_events},
            {"times", m_times},
            {"t", m_t},
            {"values", m_values},
            {"states", m_states},
            {"event_names", m_eventNames},
            {"state_names", m_stateNames}};
}

json EventsPage(TPlatformStore& store, const TEventFilter& filter) {
    // One statement for every filter: an absent filter binds NULL and drops
    // out, so nothing from the request ever becomes SQL text. Keyset paging
    // by id keeps a page as cheap on the millionth row as on the first.
    const bool ascending = filter.afterId.has_value();
    // Numbered parameters let each of ?1 to ?7 appear twice but be bound once. The recursive
    // subtree starts at the given object and follows both parent ids and links of the listed
    // kinds; UNION drops repeats, so a loop in the links still ends.
    const std::string sql =
        std::string("SELECT ") + TPlatformStore::kEventColumns +
        " FROM events WHERE (?1 IS NULL OR id < ?1) AND (?2 IS NULL OR id > ?2)"
        " AND (?3 IS NULL OR object_id = ?3) AND (?4 IS NULL OR event = ?4)"
        " AND (?5 IS NULL OR time >= ?5) AND (?6 IS NULL OR time <= ?6)"
        " AND (?7 IS NULL OR object_id IN (WITH RECURSIVE subtree(id) AS (SELECT ?7"
        "   UNION SELECT o.id FROM objects o JOIN subtree ON o.parent_id = subtree.id"
        "   UNION SELECT l.child_id FROM links l JOIN subtree ON l.parent_id = subtree.id"
        "     WHERE l.kind IN (6, 7)) SELECT id FROM subtree))" +
        (ascending ? " ORDER BY id ASC LIMIT ?8" : " ORDER BY id DESC LIMIT ?8");
    auto s = store.Database().Prepare(sql);
    s.Bind(1, filter.beforeId)
        .Bind(2, filter.afterId)
        .Bind(3, filter.object)
        .Bind(4, filter.kind)
        .Bind(5, filter.from)
        .Bind(6, filter.to)
        .Bind(7, filter.line)
        .Bind(8, std::clamp<std::int64_t>(filter.limit, 1, kMostEventsPerPage));
    json rows = json::array();
    while (s.Step())
        rows.push_back(EventJson(TPlatformStore::ReadEventRow(s)));
    return rows;
}

std::optional<json> ObjectDetails(TPlatformStore& store, std::int32_t id) {
    // The read transaction spans the object, its properties and its events, so all three come from
    // one state of the database.
    TTransaction transaction(store.Database(), TTransaction::Mode::Read);
    const auto row = store.FindObject(id);
    if (!row)
        return std::nullopt;
    json details = ObjectJson(*row);
    details["type_name"] = ObjectTypeName(row->type);
    details["link_name"] = LinkStateName(row->linkState);
    details["parent"] = row->parentId ? json(*row->parentId) : json(nullptr);
    json properties = json::object();
    for (const TNamedValue& property : store.Properties(id, TPropertyScope::Object))
        switch (property.value.type) {
        case TPropertyValue::Type::Integer:
            properties[property.name] = property.value.integer;
            break;
        case TPropertyValue::Type::Float:
            properties[property.name] = property.value.real;
            break;
        case TPropertyValue::Type::Boolean:
            properties[property.name] = property.value.AsBool();
            break;
        }
    details["properties"] = std::move(properties);
    // Without afterId, EventsPage returns rows newest first, so these are the object's last 50
    // events.
    TEventFilter filter;
    filter.object = id;
    filter.limit = 50;
    details["events"] = EventsPage(store, filter);
    transaction.Commit();
    return details;
}

json StateJson(const TStateRow& row) {
    json state = {{"id", row.objectId}, {"link", row.linkState}};
    // state is always present, and is null when unknown; state_name appears only when there is a
    // state.
    state["state"] = row.state ? json(*row.state) : json(nullptr);
    if (row.state)
        state["state_name"] = StateName(*row.state);
    return state;
}

json StateColumnsJson(const std::vector<const TStateRow*>& rows) {
    json ids = json::array(), states = json::array(), links = json::array();
    json names = json::object();
    // The three arrays stay the same length, with one entry per row, and each state code is named
    // once.
    for (const TStateRow* row : rows) {
        ids.push_back(row->objectId);
        links.push_back(row->linkState);
        states.push_back(row->state ? json(*row->state) : json(nullptr));
        if (row->state)
            NameOnce(names, *row->state, StateName);
    }
    return {{"ids", ids}, {"states", states}, {"links", links}, {"state_names", names}};
}

} // namespace platform::web
