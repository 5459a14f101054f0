// What the web view reads from the platform's database: the site as a tree
// for the picture, the journal page by page, one object's details.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
// added to the outer object.
std::string SiteJson(TPlatformStore& store, const std::string& extraFields = {});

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

// Newest first (beforeId given or not); oldest first when afterId is given.
nlohmann::json EventsPage(TPlatformStore& store, const TEventFilter& filter);

// {id, name, type, type_name, number, state, state_name, link, link_name,
// parent, properties, events: [its last events]}; none for an unknown id.
std::optional<nlohmann::json> ObjectDetails(TPlatformStore& store, std::int32_t id);

// The object's state as the page shows it: {id, state, state_name, link}.
nlohmann::json StateJson(const TStateRow& row);

} // namespace platform::web
