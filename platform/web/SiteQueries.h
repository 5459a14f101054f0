// What the web view reads from the platform's database: the site as a tree
// for the picture, the journal page by page, one object's details.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/store/PlatformStore.h"

namespace platform::web {

// The site as JSON text:
// {"drivers": [{id, name, type, number, state, state_name, link, ports: [...],
//   panels: [{..., lines: [{..., sensors: {count, ids: [], numbers: [], names: [],
//                                            distances: [], states: [], links: []}}],
//             zones: [{..., members: [sensor ids]}]}],
//   perimeters: [{..., members: [sensor ids]}]}]}
// A line's sensors are columns, in number order, not an object each: four
// full lines hold 200,000 of them. extraFields ("\"key\": value, ...") are
// added to the outer object. Without sensorNames the sensors' "names" column
// is left out: they are most of the text, and the page draws without them
// and reads them with SensorNamesJson after its first picture.
std::string SiteJson(TPlatformStore& store, const std::string& extraFields = {},
                     bool sensorNames = true);

// Every line's sensors' names, in the order of SiteJson's columns:
// {"lines": [{"id": line id, "names": [...]}]}.
std::string SensorNamesJson(TPlatformStore& store);

struct TEventFilter {
    std::optional<std::int64_t> beforeId; // rows with a smaller id
    std::optional<std::int64_t> afterId;  // rows with a larger id
    std::int64_t limit = 100;
    std::optional<std::int32_t> line;   // a driver object: its whole subtree
    std::optional<std::int32_t> object; // this object only
    std::optional<std::int32_t> kind;   // this event code
    std::optional<double> from;         // platform date-times, inclusive
    std::optional<double> to;
};

inline constexpr std::int64_t kMostEventsPerPage = 500;

// One journal row for the page: {id, object, name, event, event_name, time,
// t (the platform date-time), value, state, state_name}.
nlohmann::json EventJson(const TEventRow& row);

// Journal rows as columns, the n-th row at the n-th place of each:
// {ids, objects, names, events, times, t, values, states: [...],
//  event_names: {code: name}, state_names: {code: name}}. A storm brings
// tens of thousands of rows a second, and a browser parses arrays of plain
// values several times faster than an object a row.
class TEventColumns {
public:
    void Add(const TEventRow& row);
    bool Empty() const { return m_ids.empty(); }
    nlohmann::json Json() const;

private:
    nlohmann::json m_ids = nlohmann::json::array(), m_objects = nlohmann::json::array(),
                   m_names = nlohmann::json::array(), m_events = nlohmann::json::array(),
                   m_times = nlohmann::json::array(), m_t = nlohmann::json::array(),
                   m_values = nlohmann::json::array(), m_states = nlohmann::json::array();
    nlohmann::json m_eventNames = nlohmann::json::object();
    nlohmann::json m_stateNames = nlohmann::json::object();
};

// Newest first (beforeId given or not); oldest first when afterId is given.
nlohmann::json EventsPage(TPlatformStore& store, const TEventFilter& filter);

// {id, name, type, type_name, number, state, state_name, link, link_name,
// parent, properties, events: [its last events]}; none for an unknown id.
std::optional<nlohmann::json> ObjectDetails(TPlatformStore& store, std::int32_t id);

// The object's state as the page shows it: {id, state, state_name, link}.
nlohmann::json StateJson(const TStateRow& row);

// Objects' states as columns: {ids, states, links: [...], state_names:
// {code: name}}; in a storm every alarm row comes with a state change.
nlohmann::json StateColumnsJson(const std::vector<const TStateRow*>& rows);

} // namespace platform::web
