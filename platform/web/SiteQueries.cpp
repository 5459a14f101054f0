#include "platform/web/SiteQueries.h"

#include "platform/CodeNames.h"
#include "platform/DateTime.h"

#include <algorithm>

namespace platform::web {

using nlohmann::json;

namespace {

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

std::optional<double> Distance(TPlatformStore& store, std::int32_t sensor) {
    const auto value = store.ReadProperty(sensor, TPropertyScope::Object, "Distance");
    if (!value)
        return std::nullopt;
    try {
        return value->AsDouble();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

json MemberIds(TPlatformStore& store, std::int32_t parent, std::int32_t kind) {
    json members = json::array();
    for (const TLinkRow& link : store.LinksOf(parent, kind))
        members.push_back(link.childId);
    return members;
}

json Panel(TPlatformStore& store, const TObjectRow& row) {
    json panel = ObjectJson(row);
    panel["lines"] = json::array();
    panel["zones"] = json::array();
    for (std::int32_t child : store.Children(row.id)) {
        const TObjectRow folder = store.GetObject(child);
        if (folder.number == 1 || folder.number == 2) {
            json line = ObjectJson(folder);
            line["sensors"] = json::array();
            for (std::int32_t sensorId : store.Children(child)) {
                const TObjectRow sensorRow = store.GetObject(sensorId);
                if (sensorRow.type != types::kSensor)
                    continue;
                json sensor = ObjectJson(sensorRow);
                const auto distance = Distance(store, sensorId);
                sensor["distance"] = distance ? json(*distance) : json(nullptr);
                line["sensors"].push_back(std::move(sensor));
            }
            panel["lines"].push_back(std::move(line));
        } else {
            for (std::int32_t zoneId : store.Children(child)) {
                const TObjectRow zoneRow = store.GetObject(zoneId);
                if (zoneRow.type != types::kZone)
                    continue;
                json zone = ObjectJson(zoneRow);
                zone["members"] = MemberIds(store, zoneId, kinds::kZoneMember);
                panel["zones"].push_back(std::move(zone));
            }
        }
    }
    return panel;
}

json Driver(TPlatformStore& store, const TObjectRow& row) {
    json driver = ObjectJson(row);
    driver["ports"] = json::array();
    driver["panels"] = json::array();
    driver["perimeters"] = json::array();
    for (std::int32_t child : store.Children(row.id)) {
        const TObjectRow port = store.GetObject(child);
        if (port.type == types::kSerialPort)
            driver["ports"].push_back(ObjectJson(port));
    }
    for (const TLinkRow& folder : store.LinksOf(row.id, kinds::kPanelsFolder))
        for (std::int32_t child : store.Children(folder.childId)) {
            const TObjectRow panel = store.GetObject(child);
            if (panel.type == types::kPanel)
                driver["panels"].push_back(Panel(store, panel));
        }
    for (const TLinkRow& folder : store.LinksOf(row.id, kinds::kPerimetersFolder))
        for (std::int32_t child : store.Children(folder.childId)) {
            json perimeter = ObjectJson(store.GetObject(child));
            perimeter["members"] = MemberIds(store, child, kinds::kPerimeterMember);
            driver["perimeters"].push_back(std::move(perimeter));
        }
    return driver;
}

} // namespace

json SiteTree(TPlatformStore& store) {
    // One snapshot: a running host writes states meanwhile.
    TTransaction transaction(store.Database(), TTransaction::Mode::Read);
    json drivers = json::array();
    for (std::int32_t id : store.ObjectsOfType(types::kDriver))
        drivers.push_back(Driver(store, store.GetObject(id)));
    transaction.Commit();
    return {{"drivers", std::move(drivers)}};
}

json EventJson(const TEventRow& row) {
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

json EventsPage(TPlatformStore& store, const TEventFilter& filter) {
    // One statement for every filter: an absent filter binds NULL and drops
    // out, so nothing from the request ever becomes SQL text. Keyset paging
    // by id keeps a page as cheap on the millionth row as on the first.
    const bool ascending = filter.afterId.has_value();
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
    TEventFilter filter;
    filter.object = id;
    filter.limit = 50;
    details["events"] = EventsPage(store, filter);
    transaction.Commit();
    return details;
}

json StateJson(const TStateRow& row) {
    json state = {{"id", row.objectId}, {"link", row.linkState}};
    state["state"] = row.state ? json(*row.state) : json(nullptr);
    if (row.state)
        state["state_name"] = StateName(*row.state);
    return state;
}

} // namespace platform::web
