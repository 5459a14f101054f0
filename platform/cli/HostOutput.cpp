/*
 * Turns store contents and journal rows into printable output: an indented object tree, and one
 * line per event or state row, as text for people or as compact JSON for scripts. Every JSON value
 * goes through one dump helper, and names in the text forms are quoted with it so each stays one
 * token. PrintTree walks the whole tree inside one read transaction, so every object, link and
 * property it prints comes from the same snapshot.
 */
#include "platform/cli/HostOutput.h"

#include <nlohmann/json.hpp>

#include <sstream>

#include "platform/CodeNames.h"
#include "platform/DateTime.h"

namespace platform {

namespace {

using nlohmann::ordered_json;

// Indent -1 gives a single line. ensure_ascii false keeps non-ASCII text as UTF-8. The replace
// handler puts a replacement character where bytes are not valid UTF-8 instead of throwing, so a
// damaged name still prints.
std::string Dump(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A float goes through the JSON dump and gets a " (float)" suffix, so 2.5 prints as "2.5 (float)"
// and never looks like the integer 2. A boolean is read from the integer field, and any nonzero
// value is true. A type not listed here yields an empty text.
std::string ValueText(const TPropertyValue& value) {
    switch (value.type) {
    case TPropertyValue::Type::Integer:
        return std::to_string(value.integer);
    case TPropertyValue::Type::Float:
        return Dump(ordered_json(value.real)) + " (float)";
    case TPropertyValue::Type::Boolean:
        return value.integer ? "true" : "false";
    }
    return {};
}

void PrintObject(TPlatformStore& store, std::ostream& out, std::int32_t id, int depth,
                 bool withProperties) {
    const TObjectRow row = store.GetObject(id);
    // Two spaces per level: an object at depth 2 is indented by 4 spaces, and its link and
    // property lines by 8.
    const std::string indent(std::size_t(depth) * 2, ' ');
    out << indent << '[' << row.id << "] " << ObjectTypeName(row.type) << " (" << row.type
        << ") no. " << row.number << ' ' << QuotedText(row.name) << '\n';

    // Links of every kind are fetched. Consecutive links of the same kind share one line, and the
    // inner loop advances i, so the outer loop has no increment of its own. For example, kinds 3,
    // 3, 5 print "kind 3: [a], [b]" and then "kind 5: [c]".
    const auto links = store.LinksOf(id, std::nullopt);
    for (std::size_t i = 0; i < links.size();) {
        const std::int32_t kind = links[i].kind;
        out << indent << "    kind " << kind << ':';
        for (const char* separator = " "; i < links.size() && links[i].kind == kind; ++i) {
            out << separator << '[' << links[i].childId << ']';
            separator = ", ";
        }
        out << '\n';
    }
    if (withProperties) {
        for (const TNamedValue& v : store.Properties(id, TPropertyScope::Object))
            out << indent << "    property " << QuotedText(v.name) << " = " << ValueText(v.value)
                << '\n';
        for (const TNamedValue& v : store.Properties(id, TPropertyScope::State))
            out << indent << "    state property " << QuotedText(v.name) << " = "
                << ValueText(v.value) << '\n';
        // Link properties are listed per link, reusing the links fetched above, so they match the
        // kind lines.
        for (const TLinkRow& link : links)
            for (const TNamedValue& v : store.LinkProperties(link.id))
                out << indent << "    link kind " << link.kind << " [" << link.childId
                    << "] property " << QuotedText(v.name) << " = " << ValueText(v.value) << '\n';
    }
    // Children are printed after the object's own lines, one level deeper, each with its whole
    // subtree.
    for (std::int32_t child : store.Children(id))
        PrintObject(store, out, child, depth + 1, withProperties);
}

// An empty optional becomes JSON null, so the key is still written and a script always finds the
// same keys.
template <class T> ordered_json OrNull(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

} // namespace

std::string QuotedText(const std::string& text) {
    return Dump(ordered_json(text));
}

void PrintTree(TPlatformStore& store, std::ostream& out, std::optional<std::int32_t> rootId,
               bool withProperties) {
    // One read snapshot for the whole walk, so a host writing meanwhile cannot mix old and new
    // rows in one tree.
    TTransaction snapshot(store.Database(), TTransaction::Mode::Read);
    if (rootId) {
        // Called only for its check: an unknown root raises before any line is printed.
        store.GetObject(*rootId);
        PrintObject(store, out, *rootId, 0, withProperties);
    } else {
        for (std::int32_t id : store.RootObjects())
            PrintObject(store, out, id, 0, withProperties);
    }
    snapshot.Commit();
}

std::string EventJsonLine(const TEventRow& row) {
    ordered_json line = ordered_json::object();
    line["id"] = row.id;
    line["object"] = row.record.objectId;
    line["name"] = OrNull(row.objectName);
    line["event"] = row.record.event;
    line["event_name"] = EventName(row.record.event);
    line["time"] = FormatIsoDateTime(row.record.time);
    line["value"] = OrNull(row.record.value);
    line["state"] = OrNull(row.record.state);
    // "walktest" is the one key that is left out entirely when it has no value; every other key is
    // written, as null when empty.
    if (row.walkTestId)
        line["walktest"] = *row.walkTestId;
    line["machine"] = OrNull(row.machine);
    line["driver"] = OrNull(row.driverId);
    return Dump(line);
}

// Optional parts are left out of the text line, not printed as empty.
std::string EventTextLine(const TEventRow& row) {
    std::ostringstream out;
    out << row.id << "  " << FormatLocalDateTime(row.record.time) << "  object "
        << row.record.objectId;
    if (row.objectName)
        out << ' ' << QuotedText(*row.objectName);
    out << "  event " << row.record.event << " (" << EventName(row.record.event) << ')';
    if (row.record.value)
        out << "  value " << QuotedText(*row.record.value);
    if (row.record.state)
        out << "  state " << *row.record.state << " (" << StateName(*row.record.state) << ')';
    if (row.walkTestId)
        out << "  walk test " << *row.walkTestId;
    if (row.machine)
        out << "  machine " << *row.machine;
    return out.str();
}

std::string StateJsonLine(const TStateRow& row) {
    ordered_json line = ordered_json::object();
    line["object"] = row.objectId;
    line["name"] = row.name;
    line["state"] = OrNull(row.state);
    // "state_name" is null whenever "state" is null, so the two keys always agree.
    line["state_name"] = row.state ? ordered_json(StateName(*row.state)) : ordered_json(nullptr);
    line["link"] = row.linkState;
    return Dump(line);
}

std::string StateTextLine(const TStateRow& row) {
    std::ostringstream out;
    out << "object " << row.objectId << ' ' << QuotedText(row.name) << " ("
        << ObjectTypeName(row.type) << ')';
    if (row.state) {
        out << "  state " << *row.state << " (" << StateName(*row.state) << ')';
        if (row.time)
            out << " at " << FormatLocalDateTime(*row.time);
    } else {
        // Said outright, so a missing state cannot be mistaken for state 0.
        out << "  no state shown";
    }
    out << "  link " << row.linkState << " (" << LinkStateName(row.linkState) << ')';
    return out.str();
}

} // namespace platform
