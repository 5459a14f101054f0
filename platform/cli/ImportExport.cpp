/*
 * Reads and writes driver configurations as JSON descriptions. ImportConfiguration parses the text
 * while refusing repeated keys, then walks it through TNode. TNode gives typed access that knows
 * its path and raises TImportError naming the place at fault. TImporter creates, in one write
 * transaction, each driver with its serial ports, panel folders, line and zone folders, sensors,
 * zones and perimeters, and finally maps port devices. ImportPanel adds one panel to a driver that
 * already exists. TExporter walks the same tree inside a read transaction and rebuilds the same
 * JSON shape, leaving out and warning about what that shape cannot express.
 */
#include "platform/cli/ImportExport.h"

#include <cstdio>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/CodeNames.h"
#include "platform/ObjectLists.h"
#include "platform/cli/HostOutput.h"
#include "platform/store/MachineName.h"

namespace platform {

namespace {

// The panels folder's name when the description gives none.
constexpr const char* kPanelsFolderName = "Приборы";

// The caption the configurator gives an object it makes, for an object the
// description leaves unnamed, so that the tree, the journal and an export
// show the same name.
template <typename... Numbers> std::string Caption(const char* format, Numbers... numbers) {
    // Each number is cast to int to match %d. For example, a "%03d" in the format with 7 gives
    // "007". snprintf keeps the text within the 64-byte buffer.
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<int>(numbers)...);
    return text;
}

using nlohmann::json;
using nlohmann::ordered_json;

// What the serial component takes for each line setting (its codes, and
// time-outs in milliseconds; a read interval of -1 means "do not wait").
struct TPortSetting {
    const char* name;
    std::int32_t low, high;
    const char* meaning;
};
constexpr std::int32_t kMaxMs = std::numeric_limits<std::int32_t>::max();
const TPortSetting kPortSettings[] = {
    {"BaudRate", 0, 10, "baud-rate codes run from 0 (300) to 10 (230400)"},
    {"DataBits", 1, 4, "data-bits codes run from 1 (5 bits) to 4 (8 bits)"},
    {"ParityBits", 0, 4, "parity codes run from 0 to 4 (even, odd, mark, space, none)"},
    {"StopBits", 0, 2, "stop-bits codes run from 0 to 2 (one, one and a half, two)"},
    {"ReadInterval", -1, kMaxMs, "a time-out is 0 or more milliseconds (-1: no wait)"},
    {"ReadTotalMultiplier", 0, kMaxMs, "a time-out is 0 or more milliseconds"},
    {"ReadTotalConstant", 0, kMaxMs, "a time-out is 0 or more milliseconds"},
};
// Code 4 is 8 bits by the DataBits range above. It is what the stop-bits check assumes when
// DataBits is not given.
constexpr std::int32_t kDefaultDataBits = 4; // as the driver reads a port without it

// Counted in characters, not bytes; see TNode::Name.
constexpr std::size_t kLongestName = 255;

// "parse error at line 3, column 5: syntax error ..." -> line, column and the
// reason, worded for people.
std::string SyntaxErrorText(const std::string& text, const json::parse_error& e) {
    std::size_t line = 1;
    std::size_t column = 1;
    const std::size_t end = std::min<std::size_t>(e.byte > 0 ? e.byte - 1 : 0, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column; // count characters, not UTF-8 continuation bytes
        }
    }
    // Only the part after "column N: " in the library's message is kept. When that pattern is not
    // found, the whole message stays.
    std::string reason = e.what();
    const auto at = reason.find("column ");
    if (at != std::string::npos) {
        const auto colon = reason.find(": ", at);
        if (colon != std::string::npos)
            reason = reason.substr(colon + 2);
    }
    return "invalid JSON at line " + std::to_string(line) + ", column " + std::to_string(column) +
           ": " + reason;
}

// A number beyond the range of a double ("1e400") is refused by the parser
// as out of range, without a position; its text names the number.
std::string RangeErrorText(const json::out_of_range& e) {
    // Drops the library's bracketed exception id before "] ", keeping the text that names the
    // number.
    std::string reason = e.what();
    if (const auto close = reason.find("] "); close != std::string::npos)
        reason = reason.substr(close + 2);
    return "invalid JSON: " + reason;
}

// A field name as a message may show it: as it stands, or JSON-quoted
// when it holds a control character, so that a "\u0000" in a name does
// not cut the message short.
std::string PrintableKey(const std::string& key) {
    // For example, a key holding byte 0x01 is shown quoted with the byte escaped, while an
    // ordinary key is shown bare.
    for (const unsigned char c : key)
        if (c < 0x20 || c == 0x7F)
            return json(key).dump();
    return key;
}

// Parses a description; a key given twice in one object is refused with its
// path (the parser would keep the last silently).
json ParseDescription(const std::string& text, const std::string& top) {
    // One frame per open container, mirroring the nesting. An object frame keeps the keys seen so
    // far and the current key. An array frame counts the elements begun, so count-1 is the index
    // of the current element.
    struct TFrame {
        bool array = false;
        std::set<std::string> keys;
        std::string key;       // in an object: the field being read
        std::size_t count = 0; // in an array: elements begun
    };
    std::vector<TFrame> stack;
    // The innermost frame is left out, because its key is appended by the caller. For example,
    // {"drivers":[{"ports":[{"a":1,"a":2}]}]} gives "drivers[0].ports[0].a: the field is given
    // twice".
    const auto pathHere = [&] {
        std::string path = top;
        for (std::size_t i = 0; i + 1 < stack.size(); ++i) {
            if (stack[i].array)
                path += "[" + std::to_string(stack[i].count - 1) + "]";
            else
                path += (path.empty() ? "" : ".") + PrintableKey(stack[i].key);
        }
        return path;
    };
    // Both a scalar value and a new container count as an element when the enclosing frame is an
    // array. Inside an object they count for nothing.
    const auto elementBegins = [&] {
        if (!stack.empty() && stack.back().array)
            ++stack.back().count;
    };
    // Returning true keeps every value. A repeated key throws from within the callback, and that
    // aborts json::parse at once.
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            elementBegins();
            stack.push_back({event == json::parse_event_t::array_start, {}, {}, 0});
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            stack.pop_back();
            break;
        case json::parse_event_t::key: {
            TFrame& frame = stack.back();
            frame.key = parsed.get<std::string>();
            if (!frame.keys.insert(frame.key).second) {
                const std::string path = pathHere();
                throw TImportError((path.empty() ? "" : path + ".") + PrintableKey(frame.key) +
                                   ": the field is given twice");
            }
            break;
        }
        case json::parse_event_t::value:
            elementBegins();
            break;
        }
        return true;
    };
    // Library parse and range errors become TImportError with text written for people. The
    // TImportError thrown by the callback itself propagates.
    try {
        return json::parse(text, watch);
    } catch (const json::parse_error& e) {
        throw TImportError(SyntaxErrorText(text, e));
    } catch (const json::out_of_range& e) {
        throw TImportError(RangeErrorText(e));
    }
}

// A value of the description at a path, with typed, checked access.
class TNode {
public:
    TNode(const json& value, std::string path) : m_value(value), m_path(std::move(path)) {}

    const std::string& Path() const { return m_path; }

    [[noreturn]] void Fail(const std::string& what) const {
        // The root has an empty path, so its messages say "top level".
        throw TImportError((m_path.empty() ? std::string("top level") : m_path) + ": " + what);
    }

    // Refuses a value that is not an object, or one holding any key not in the list. Required keys
    // are checked by their own accessors, not here.
    void ExpectObject(std::initializer_list<const char*> fields) const {
        if (!m_value.is_object())
            Fail("expected an object");
        for (const auto& [key, value] : m_value.items()) {
            bool known = false;
            for (const char* field : fields)
                known = known || key == field;
            if (!known)
                Child(PrintableKey(key)).Fail("unknown field");
        }
    }

    bool Has(const char* key) const { return m_value.contains(key); }

    // A missing key gives a node over a shared null value. This lets a failure for an absent field
    // still name its path, as RequiredInt does.
    TNode Child(const std::string& key) const {
        static const json kNull;
        const auto it = m_value.find(key);
        return TNode(it != m_value.end() ? *it : kNull, m_path.empty() ? key : m_path + "." + key);
    }

    // An unsigned value above INT32_MAX and a signed value outside the int32 range are both
    // refused. For example, 3000000000 "does not fit 32 bits". A float such as 1.5, or a text, is
    // "expected an integer". Fail never returns, so no value is needed after it.
    std::optional<std::int32_t> Int(const char* key) const {
        if (!Has(key))
            return std::nullopt;
        const TNode child = Child(key);
        const json& v = child.m_value;
        if (v.is_number_unsigned()) {
            if (v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
                child.Fail("the number does not fit 32 bits");
            return static_cast<std::int32_t>(v.get<std::uint64_t>());
        }
        if (v.is_number_integer()) {
            const std::int64_t n = v.get<std::int64_t>();
            if (n < std::numeric_limits<std::int32_t>::min() ||
                n > std::numeric_limits<std::int32_t>::max())
                child.Fail("the number does not fit 32 bits");
            return static_cast<std::int32_t>(n);
        }
        child.Fail("expected an integer");
    }

    std::int32_t RequiredInt(const char* key) const {
        if (!Has(key))
            Child(key).Fail("missing (a number is required)");
        return *Int(key);
    }

    std::optional<std::string> Text(const char* key) const {
        if (!Has(key))
            return std::nullopt;
        const TNode child = Child(key);
        if (!child.m_value.is_string())
            child.Fail("expected a text");
        return child.m_value.get<std::string>();
    }

    // A name: a text of at most kLongestName characters (the running host
    // writes names into its report every second).
    std::optional<std::string> Name(const char* key) const {
        // Characters are counted as bytes that are not UTF-8 continuation bytes. For example, 200
        // Cyrillic letters take 400 bytes but count as 200 characters, and are accepted.
        auto text = Text(key);
        if (!text)
            return text;
        std::size_t characters = 0;
        for (const unsigned char c : *text)
            characters += (c & 0xC0) != 0x80;
        if (characters > kLongestName)
            Child(key).Fail("a name is at most " + std::to_string(kLongestName) +
                            " characters long (this one has " + std::to_string(characters) + ")");
        return text;
    }

    // An integer from the values given (the values the serial component
    // takes); what the component would refuse is refused here.
    std::optional<std::int32_t> IntIn(const char* key, std::int32_t low, std::int32_t high,
                                      const char* meaning) const {
        // An absent key gives nullopt. A value outside [low, high] fails with the table's meaning
        // text.
        const auto value = Int(key);
        if (value && (*value < low || *value > high))
            Child(key).Fail(std::string(meaning));
        return value;
    }

    std::optional<double> Number(const char* key) const {
        if (!Has(key))
            return std::nullopt;
        const TNode child = Child(key);
        if (!child.m_value.is_number())
            child.Fail("expected a number");
        // Any JSON number is accepted, and an integer is converted to double.
        return child.m_value.get<double>();
    }

    std::optional<bool> Flag(const char* key) const {
        if (!Has(key))
            return std::nullopt;
        const TNode child = Child(key);
        if (!child.m_value.is_boolean())
            child.Fail("expected true or false");
        return child.m_value.get<bool>();
    }

    // An absent key gives an empty list rather than an error. Element paths read "key[i]".
    std::vector<TNode> Array(const char* key) const {
        std::vector<TNode> elements;
        if (!Has(key))
            return elements;
        const TNode child = Child(key);
        if (!child.m_value.is_array())
            child.Fail("expected a list");
        for (std::size_t i = 0; i < child.m_value.size(); ++i)
            elements.emplace_back(child.m_value[i], child.m_path + "[" + std::to_string(i) + "]");
        return elements;
    }

private:
    const json& m_value;
    std::string m_path;
};

// Numbers must be unique among their siblings: they are how members and
// perimeter sensors are referred to.
class TNumberSet {
public:
    explicit TNumberSet(const char* what) : m_what(what) {}
    // Each sibling group builds its own set. A repeated number fails at that element's "number"
    // path.
    void Add(const TNode& node, std::int32_t number) {
        if (!m_numbers.insert(number).second)
            node.Child("number").Fail("a second " + std::string(m_what) + " numbered " +
                                      std::to_string(number));
    }

private:
    const char* m_what;
    std::set<std::int32_t> m_numbers;
};

// Holds what one import shares across drivers: the driver names used, the counts for the summary,
// and the port-to-device map. Driver serves a whole description and AddPanel serves a single
// panel. WritePortMap goes last, once every driver has been read.
class TImporter {
public:
    explicit TImporter(TPlatformStore& store, bool replace = false)
        : m_store(store), m_replace(replace) {}

    // The order matters: the name is claimed (which may delete an existing driver) before the new
    // driver object is created. Net keys are set when either one is given; a missing key1 defaults
    // to the new object's id and a missing key2 to 0. For example, only net_key2 = 5 gives
    // SetNetKeys(id, id, 5).
    void Driver(const TNode& node) {
        node.ExpectObject({"name", "number", "net_key1", "net_key2", "context_key", "machine",
                           "ports", "panels_name", "panels", "perimeters_name", "perimeters"});
        ClaimDriverName(node);
        const std::int32_t id = Create(std::nullopt, types::kDriver, node.Int("number").value_or(0),
                                       node.Name("name").value_or(""), 0);
        const auto key1 = node.Int("net_key1");
        const auto key2 = node.Int("net_key2");
        if (key1 || key2)
            m_store.SetNetKeys(id, key1.value_or(id), key2.value_or(0));
        if (const auto contextKey = node.Int("context_key"))
            m_store.SetContextKey(id, *contextKey);
        if (const auto machine = node.Text("machine")) {
            try {
                CheckMachineName(*machine);
            } catch (const std::invalid_argument& e) {
                // An invalid_argument from the machine check is turned into a failure at the
                // "machine" path.
                node.Child("machine").Fail(e.what());
            }
            m_store.AssignMachine(id, machine);
        }

        TNumberSet portNumbers("serial port");
        for (const TNode& port : node.Array("ports"))
            Port(port, id, portNumbers);

        // panel number -> (line, sensor number) -> sensor object
        std::map<std::int32_t, std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t>>
            sensors;
        // A panels folder is made when either "panels" or "panels_name" is present, and linked
        // from the driver under its own kind. The sensors gathered here are read by the perimeters
        // below, so panels must be imported first.
        if (node.Has("panels") || node.Has("panels_name")) {
            const std::int32_t folder = Create(
                id, types::kFolder, 0, node.Name("panels_name").value_or(kPanelsFolderName), 0);
            m_store.SetParentOfKind(folder, kinds::kPanelsFolder, id);
            TNumberSet panelNumbers("panel");
            for (const TNode& panel : node.Array("panels")) {
                const std::int32_t number = panel.RequiredInt("number");
                panelNumbers.Add(panel, number);
                sensors[number] = Panel(panel, folder, number);
            }
        }
        if (node.Has("perimeters") || node.Has("perimeters_name")) {
            const std::int32_t folder =
                Create(id, types::kFolder, 0, node.Name("perimeters_name").value_or(""), 0);
            m_store.SetParentOfKind(folder, kinds::kPerimetersFolder, id);
            TNumberSet perimeterNumbers("perimeter");
            for (const TNode& perimeter : node.Array("perimeters"))
                Perimeter(perimeter, folder, perimeterNumbers, sensors);
        }
        ++m_drivers;
    }

    // A driver's name tells it from the others (and two lines on one port
    // cannot both run): a name that exists is refused, or with replace the
    // driver of that name goes first.
    void ClaimDriverName(const TNode& node) {
        // A missing name counts as the empty name, so two unnamed drivers in one description also
        // collide. With replace, every stored driver of that name is deleted inside this import's
        // transaction. Without it, the first one found fails the import.
        const std::string name = node.Name("name").value_or("");
        if (!m_driverNames.insert(name).second)
            node.Child("name").Fail("a second driver named " + QuotedText(name) +
                                    " in this description");
        std::vector<std::int32_t> drivers;
        for (std::int32_t id : m_store.ObjectsNamed(name))
            if (m_store.GetObject(id).type == types::kDriver)
                drivers.push_back(id);
        for (std::int32_t existing : drivers) {
            if (!m_replace)
                node.Child("name").Fail("the database has a driver named " + QuotedText(name) +
                                        " already (object " + std::to_string(existing) +
                                        "; --replace replaces it)");
            m_store.DeleteObject(existing);
        }
    }

    // One more panel for a driver object that exists, under its panels
    // folder (made when it has none yet).
    void AddPanel(std::int32_t driverId, const TNode& node) {
        // The panel's fields are checked before the driver lookup, so a malformed panel fails on
        // its own path. A missing panels folder is made with the default name. When there are
        // several, the first linked one is used.
        node.ExpectObject({"number", "name", "zones_name", "lines", "zones"});
        const TObjectRow driver = m_store.GetObject(driverId);
        if (driver.type != types::kDriver)
            throw TImportError("object " + std::to_string(driverId) + " is not a driver object");
        const auto folders = m_store.LinksOf(driverId, kinds::kPanelsFolder);
        std::int32_t folder = 0;
        if (folders.empty()) {
            // Named as a whole import names it.
            folder = Create(driverId, types::kFolder, 0, kPanelsFolderName, 0);
            m_store.SetParentOfKind(folder, kinds::kPanelsFolder, driverId);
        } else {
            folder = folders.front().childId;
        }
        const std::int32_t number = node.RequiredInt("number");
        // The number must be unique among panels already stored in that folder. Panel then checks
        // its range and builds the panel.
        for (std::int32_t child : m_store.Children(folder)) {
            const TObjectRow panel = m_store.GetObject(child);
            if (panel.type == types::kPanel && panel.number == number)
                node.Child("number").Fail("the driver already has a panel numbered " +
                                          std::to_string(number));
        }
        Panel(node, folder, number);
    }

    void WritePortMap(TPortMap* portMap,
                      std::vector<std::pair<std::int32_t, std::optional<std::string>>>& previous) {
        // Each port's earlier device is recorded before it is overwritten, so the caller can
        // restore the map in reverse order when a later step fails.
        for (const auto& [port, device] : m_devices) {
            previous.emplace_back(port, portMap->Device(port));
            portMap->SetDevice(port, device.first);
        }
    }

    std::int32_t Drivers() const { return m_drivers; }
    std::int32_t Objects() const { return m_objects; }

private:
    std::int32_t Create(std::optional<std::int32_t> parent, std::int32_t type, std::int32_t number,
                        const std::string& name, std::int32_t flag) {
        // Every object made, folders included, counts toward the summary's object total.
        ++m_objects;
        return m_store.CreateObject(parent, type, number, name, flag);
    }

    void Port(const TNode& node, std::int32_t driver, TNumberSet& numbers) {
        node.ExpectObject({"number", "name", "device", "BaudRate", "DataBits", "ParityBits",
                           "StopBits", "ReadInterval", "ReadTotalMultiplier", "ReadTotalConstant"});
        // Port numbers start at 1 and are unique within a driver. A setting is written only when
        // the description gives it.
        const std::int32_t number = node.RequiredInt("number");
        if (number < 1)
            node.Child("number").Fail("serial ports are numbered from 1");
        numbers.Add(node, number);
        const std::int32_t id =
            Create(driver, types::kSerialPort, number, node.Name("name").value_or(""), -1);
        for (const TPortSetting& setting : kPortSettings)
            if (const auto value =
                    node.IntIn(setting.name, setting.low, setting.high, setting.meaning))
                m_store.WriteProperty(id, TPropertyScope::Object, setting.name,
                                      TPropertyValue::Int(*value));
        // One and a half stop bits go with 5-bit words only, two with longer.
        if (const auto stopBits = node.Int("StopBits"); stopBits && *stopBits != 0) {
            const bool fiveBits = node.Int("DataBits").value_or(kDefaultDataBits) == 1;
            if (fiveBits != (*stopBits == 1))
                node.Child("StopBits")
                    .Fail(fiveBits ? "5-bit words take one or one and a half stop bits (0 or 1)"
                                   : "6- to 8-bit words take one or two stop bits (0 or 2)");
        }
        if (const auto device = node.Text("device")) {
            try {
                CheckDevicePath(*device);
            } catch (const std::invalid_argument& e) {
                node.Child("device").Fail(e.what());
            }
            // m_devices spans the whole import, so a port number given in several drivers must
            // name the same device every time. A different device fails and names where the first
            // one was given.
            const auto [it, inserted] = m_devices.try_emplace(number, *device, node.Path());
            if (!inserted && it->second.first != *device)
                node.Child("device").Fail("port " + std::to_string(number) +
                                          " is already mapped to '" + it->second.first + "' at " +
                                          it->second.second);
        }
    }

    // Returns this panel's sensor objects keyed by (line, sensor number). Zone members here and
    // perimeters in Driver are resolved through this map.
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t>
    Panel(const TNode& node, std::int32_t folder, std::int32_t number) {
        node.ExpectObject({"number", "name", "zones_name", "lines", "zones"});
        // The driver polls addresses 0..254 only.
        if (number < 0 || number > 254)
            node.Child("number").Fail("panel numbers run from 0 to 254");
        const std::int32_t panel =
            Create(folder, types::kPanel, number,
                   node.Name("name").value_or(Caption("Прибор %03d", number)), -1);

        // A panel always has its two line folders and its zones folder, as
        // the configurator makes them; the description may name them.
        std::map<std::int32_t, const TNode*> lineNodes;
        // Lines are checked first (numbers 1 or 2, each at most once). Both line folders are then
        // always made, numbered 1 and 2, and the zones folder is numbered 4; the exporter finds
        // them again by these numbers.
        const std::vector<TNode> lines = node.Array("lines");
        for (const TNode& line : lines) {
            line.ExpectObject({"number", "name", "sensors"});
            const std::int32_t lineNumber = line.RequiredInt("number");
            if (lineNumber != 1 && lineNumber != 2)
                line.Child("number").Fail("a panel has sensor lines 1 and 2 only");
            if (!lineNodes.emplace(lineNumber, &line).second)
                line.Child("number").Fail("a second line numbered " + std::to_string(lineNumber));
        }
        std::map<std::int32_t, std::int32_t> lineFolders;
        for (std::int32_t lineNumber : {1, 2}) {
            const auto it = lineNodes.find(lineNumber);
            const std::string lineCaption = Caption("Линия %d", lineNumber);
            // A line's name falls back to the line caption when the line is absent or has no name.
            const std::string name = it != lineNodes.end()
                                         ? it->second->Text("name").value_or(lineCaption)
                                         : lineCaption;
            lineFolders[lineNumber] = Create(panel, types::kFolder, lineNumber, name, -1);
        }
        const std::int32_t zonesFolder =
            Create(panel, types::kFolder, 4, node.Name("zones_name").value_or("Список зон"), -1);

        std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> sensors;
        for (const TNode& line : lines) {
            const std::int32_t lineNumber = line.RequiredInt("number");
            TNumberSet sensorNumbers("sensor");
            for (const TNode& sensor : line.Array("sensors")) {
                sensor.ExpectObject({"number", "name", "distance"});
                // Sensor numbers run from 0 to 99 and are unique per line, so the same number may
                // appear on both lines. A negative distance is refused.
                const std::int32_t sensorNumber = sensor.RequiredInt("number");
                if (sensorNumber < 0 || sensorNumber > 99)
                    sensor.Child("number").Fail("sensor numbers run from 0 to 99");
                sensorNumbers.Add(sensor, sensorNumber);
                const std::int32_t id =
                    Create(lineFolders[lineNumber], types::kSensor, sensorNumber,
                           sensor.Name("name").value_or(
                               Caption("Датчик %03d.%d.%03d", number, lineNumber, sensorNumber)),
                           -1);
                const auto distance = sensor.Number("distance");
                if (distance && !(*distance >= 0))
                    sensor.Child("distance").Fail("a distance is 0 or more metres");
                if (distance)
                    m_store.WriteProperty(id, TPropertyScope::Object, "Distance",
                                          TPropertyValue::Float(*distance));
                // Keyed by (line, sensor), because sensor numbers repeat across the two lines.
                sensors[{lineNumber, sensorNumber}] = id;
            }
        }

        TNumberSet zoneNumbers("zone");
        // A sensor belongs to one zone at most. The holding zone's path is kept to name it in the
        // failure.
        std::map<std::int32_t, std::string> memberOf; // sensor -> the zone that holds it
        for (const TNode& zone : node.Array("zones")) {
            zone.ExpectObject({"number", "name", "armed", "members"});
            const std::int32_t zoneNumber = zone.RequiredInt("number");
            zoneNumbers.Add(zone, zoneNumber);
            const std::int32_t id =
                Create(zonesFolder, types::kZone, zoneNumber,
                       zone.Name("name").value_or(Caption("Зона %03d.%d", number, zoneNumber)), -1);
            if (const auto armed = zone.Flag("armed"))
                m_store.WriteProperty(id, TPropertyScope::State, "Armed",
                                      TPropertyValue::Bool(*armed));
            // The member's position in the list is stored as the sensor's own "Number" property
            // (0, 1, 2 ...), which the exporter reads back to restore the order. This works
            // because a sensor sits in one zone only.
            std::int32_t position = 0;
            for (const TNode& member : zone.Array("members")) {
                member.ExpectObject({"line", "sensor"});
                const std::int32_t line = member.RequiredInt("line");
                const std::int32_t sensorNumber = member.RequiredInt("sensor");
                const auto found = sensors.find({line, sensorNumber});
                if (found == sensors.end())
                    member.Fail("panel " + std::to_string(number) + " has no sensor " +
                                std::to_string(sensorNumber) + " on line " + std::to_string(line));
                const auto [holder, added] = memberOf.try_emplace(found->second, zone.Path());
                if (!added)
                    member.Fail("the sensor is already a member of " + holder->second);
                m_store.AddLink(id, kinds::kZoneMember, found->second);
                m_store.WriteProperty(found->second, TPropertyScope::Object, "Number",
                                      TPropertyValue::Int(position++));
            }
        }
        return sensors;
    }

    // Sensors are found by panel, line and sensor number among all of this driver's panels. A
    // sensor may appear only once within a perimeter, but it may sit in several perimeters, so its
    // position is stored on each link rather than on the sensor.
    void Perimeter(
        const TNode& node, std::int32_t folder, TNumberSet& numbers,
        const std::map<std::int32_t, std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t>>&
            sensors) {
        node.ExpectObject({"number", "name", "armed", "sensors"});
        const std::int32_t number = node.RequiredInt("number");
        numbers.Add(node, number);
        const std::int32_t id =
            Create(folder, types::kPerimeter, number, node.Name("name").value_or(""), -1);
        if (const auto armed = node.Flag("armed"))
            m_store.WriteProperty(id, TPropertyScope::State, "Armed", TPropertyValue::Bool(*armed));
        std::set<std::int32_t> seen;
        // For example, sensors listed as A, B give link "Number" 0 for A and 1 for B.
        std::int32_t position = 0;
        for (const TNode& sensor : node.Array("sensors")) {
            sensor.ExpectObject({"panel", "line", "sensor"});
            const std::int32_t panel = sensor.RequiredInt("panel");
            const std::int32_t line = sensor.RequiredInt("line");
            const std::int32_t sensorNumber = sensor.RequiredInt("sensor");
            const auto panelIt = sensors.find(panel);
            if (panelIt == sensors.end())
                sensor.Fail("the driver has no panel " + std::to_string(panel));
            const auto found = panelIt->second.find({line, sensorNumber});
            if (found == panelIt->second.end())
                sensor.Fail("panel " + std::to_string(panel) + " has no sensor " +
                            std::to_string(sensorNumber) + " on line " + std::to_string(line));
            if (!seen.insert(found->second).second)
                sensor.Fail("the sensor is listed twice");
            const std::int64_t link = m_store.AddLink(id, kinds::kPerimeterMember, found->second);
            m_store.WriteLinkProperty(link, "Number", TPropertyValue::Int(position++));
        }
    }

    TPlatformStore& m_store;
    bool m_replace;
    // Driver names seen in this description, so that a repeated name is refused even before the
    // store is searched.
    std::set<std::string> m_driverNames;
    std::int32_t m_drivers = 0;
    std::int32_t m_objects = 0;
    // port number -> (device, where it was given)
    std::map<std::int32_t, std::pair<std::string, std::string>> m_devices;
};

// ---------------------------------------------------------------- export

class TExporter {
public:
    TExporter(TPlatformStore& store, TPortMap* portMap, std::vector<std::string>* warnings)
        : m_store(store), m_portMap(portMap), m_warnings(warnings) {}

    ordered_json Driver(std::int32_t id) {
        const TObjectRow row = m_store.GetObject(id);
        ordered_json driver = ordered_json::object();
        Name(driver, row);
        // Default values are left out: number 0, context key 0 and an empty name, just as import
        // defaults them. net_key2 is written whenever net_key1 is, as 0 when none is stored.
        if (row.number != 0)
            driver["number"] = row.number;
        if (row.netKey1) {
            driver["net_key1"] = *row.netKey1;
            driver["net_key2"] = row.netKey2.value_or(0);
        }
        if (row.contextKey != 0)
            driver["context_key"] = row.contextKey;
        if (row.machine)
            driver["machine"] = *row.machine;

        ordered_json ports = ordered_json::array();
        // Only children of the serial port type become ports; other children are not written here.
        for (std::int32_t child : m_store.Children(id)) {
            const TObjectRow port = m_store.GetObject(child);
            if (port.type == types::kSerialPort)
                ports.push_back(Port(port));
        }
        if (!ports.empty())
            driver["ports"] = std::move(ports);

        // Sensors of the previous driver must not resolve this driver's perimeter members.
        m_sensors.clear();
        if (const auto folder = KindFolder(id, kinds::kPanelsFolder, "panels")) {
            const TObjectRow folderRow = m_store.GetObject(*folder);
            if (!folderRow.name.empty())
                driver["panels_name"] = folderRow.name;
            ordered_json panels = ordered_json::array();
            for (std::int32_t child : m_store.Children(*folder)) {
                const TObjectRow panel = m_store.GetObject(child);
                if (panel.type == types::kPanel)
                    panels.push_back(Panel(panel));
            }
            // "panels" is written even when the list is empty, so that re-importing it makes the
            // folder again.
            driver["panels"] = std::move(panels);
        }
        if (const auto folder = KindFolder(id, kinds::kPerimetersFolder, "perimeters")) {
            const TObjectRow folderRow = m_store.GetObject(*folder);
            if (!folderRow.name.empty())
                driver["perimeters_name"] = folderRow.name;
            ordered_json perimeters = ordered_json::array();
            // Every child of the perimeters folder is exported as a perimeter, whatever its type.
            for (std::int32_t child : m_store.Children(*folder))
                perimeters.push_back(Perimeter(m_store.GetObject(child), row));
            driver["perimeters"] = std::move(perimeters);
        }
        return driver;
    }

private:
    struct TSensorPlace {
        std::int32_t panel, line, sensor;
    };

    static void Name(ordered_json& out, const TObjectRow& row) {
        if (!row.name.empty())
            out["name"] = row.name;
    }

    void Warn(const std::string& text) {
        if (m_warnings)
            m_warnings->push_back(text);
    }

    std::optional<std::int32_t> KindFolder(std::int32_t driver, std::int32_t kind,
                                           const char* what) {
        // A description holds one folder of each kind, so only the first linked folder is
        // exported, with a warning when there are more.
        const auto links = m_store.LinksOf(driver, kind);
        if (links.empty())
            return std::nullopt;
        if (links.size() > 1)
            Warn("driver object " + std::to_string(driver) + " has " +
                 std::to_string(links.size()) + " " + what + " folders linked under kind " +
                 std::to_string(kind) + "; only the first is exported");
        return links.front().childId;
    }

    // Returns the first child with that number, of any type.
    std::optional<std::int32_t> NumberedChild(std::int32_t parent, std::int32_t number) {
        for (std::int32_t child : m_store.Children(parent))
            if (m_store.GetObject(child).number == number)
                return child;
        return std::nullopt;
    }

    ordered_json Port(const TObjectRow& row) {
        ordered_json port = ordered_json::object();
        port["number"] = row.number;
        Name(port, row);
        // The device is added only when a port map was given and it has an entry for this port
        // number.
        if (m_portMap)
            if (const auto device = m_portMap->Device(row.number))
                port["device"] = *device;
        for (const TPortSetting& setting : kPortSettings)
            if (const auto value =
                    m_store.ReadProperty(row.id, TPropertyScope::Object, setting.name))
                port[setting.name] = value->AsInt32(setting.name);
        return port;
    }

    // Links of a kind in the order a driver reads them: by "Number" (the
    // link's own, else the object's), as the sorter orders them.
    std::vector<std::int32_t> MembersByNumber(std::int32_t parent, std::int32_t kind) {
        // The sort key is the link's own "Number", else the member object's "Number", else none.
        // The link indices are then put in the order SortedOrder gives.
        const auto links = m_store.LinksOf(parent, kind);
        std::vector<std::optional<double>> keys;
        for (const TLinkRow& link : links) {
            auto value = m_store.ReadLinkProperty(link.id, "Number");
            if (!value)
                value = m_store.ReadProperty(link.childId, TPropertyScope::Object, "Number");
            keys.push_back(value ? std::optional<double>(value->AsDouble()) : std::nullopt);
        }
        std::vector<std::int32_t> members;
        for (std::size_t index : SortedOrder(keys, true))
            members.push_back(links[index].childId);
        return members;
    }

    ordered_json Panel(const TObjectRow& row) {
        ordered_json panel = ordered_json::object();
        panel["number"] = row.number;
        Name(panel, row);
        // Maps each sensor object of this panel to its (panel, line, sensor) place. Zone members
        // are resolved through it, and so, once merged into m_sensors, are perimeter members.
        std::map<std::int32_t, TSensorPlace> places; // of this panel's sensors

        ordered_json lines = ordered_json::array();
        for (std::int32_t lineNumber : {1, 2}) {
            // Line folders are found by numbers 1 and 2 and the zones folder by 4, the numbers the
            // importer gives them. A missing line folder is simply left out.
            const auto folder = NumberedChild(row.id, lineNumber);
            if (!folder)
                continue;
            ordered_json line = ordered_json::object();
            line["number"] = lineNumber;
            Name(line, m_store.GetObject(*folder));
            ordered_json sensors = ordered_json::array();
            for (std::int32_t child : m_store.Children(*folder)) {
                const TObjectRow sensorRow = m_store.GetObject(child);
                if (sensorRow.type != types::kSensor)
                    continue;
                ordered_json sensor = ordered_json::object();
                sensor["number"] = sensorRow.number;
                Name(sensor, sensorRow);
                if (const auto distance =
                        m_store.ReadProperty(child, TPropertyScope::Object, "Distance"))
                    sensor["distance"] = distance->AsDouble();
                sensors.push_back(std::move(sensor));
                places[child] = {row.number, lineNumber, sensorRow.number};
            }
            line["sensors"] = std::move(sensors);
            lines.push_back(std::move(line));
        }
        panel["lines"] = std::move(lines);

        ordered_json zones = ordered_json::array();
        if (const auto folder = NumberedChild(row.id, 4)) {
            const TObjectRow folderRow = m_store.GetObject(*folder);
            if (!folderRow.name.empty())
                panel["zones_name"] = folderRow.name;
            for (std::int32_t child : m_store.Children(*folder)) {
                const TObjectRow zoneRow = m_store.GetObject(child);
                if (zoneRow.type != types::kZone)
                    continue;
                ordered_json zone = ordered_json::object();
                zone["number"] = zoneRow.number;
                Name(zone, zoneRow);
                if (const auto armed = m_store.ReadProperty(child, TPropertyScope::State, "Armed"))
                    zone["armed"] = armed->AsBool();
                ordered_json members = ordered_json::array();
                for (std::int32_t member : MembersByNumber(child, kinds::kZoneMember)) {
                    const auto place = places.find(member);
                    // A member that is not a sensor of this panel cannot be written as (line,
                    // sensor), so it is left out with a warning.
                    if (place == places.end()) {
                        Warn("zone object " + std::to_string(child) + ": member object " +
                             std::to_string(member) +
                             " is not a sensor of its panel and is left out");
                        continue;
                    }
                    members.push_back(
                        {{"line", place->second.line}, {"sensor", place->second.sensor}});
                }
                zone["members"] = std::move(members);
                zones.push_back(std::move(zone));
            }
        }
        panel["zones"] = std::move(zones);
        m_sensors.insert(places.begin(), places.end());
        return panel;
    }

    ordered_json Perimeter(const TObjectRow& row, const TObjectRow& driver) {
        ordered_json perimeter = ordered_json::object();
        perimeter["number"] = row.number;
        Name(perimeter, row);
        if (const auto armed = m_store.ReadProperty(row.id, TPropertyScope::State, "Armed"))
            perimeter["armed"] = armed->AsBool();
        ordered_json sensors = ordered_json::array();
        // Members are resolved across all panels of the current driver. An object not found there
        // is left out with a warning.
        for (std::int32_t member : MembersByNumber(row.id, kinds::kPerimeterMember)) {
            const auto place = m_sensors.find(member);
            if (place == m_sensors.end()) {
                Warn("perimeter object " + std::to_string(row.id) + ": object " +
                     std::to_string(member) + " is not a sensor of driver object " +
                     std::to_string(driver.id) + " and is left out");
                continue;
            }
            sensors.push_back({{"panel", place->second.panel},
                               {"line", place->second.line},
                               {"sensor", place->second.sensor}});
        }
        perimeter["sensors"] = std::move(sensors);
        return perimeter;
    }

    TPlatformStore& m_store;
    TPortMap* m_portMap;
    std::vector<std::string>* m_warnings;
    std::map<std::int32_t, TSensorPlace> m_sensors; // of the driver being exported
};

} // namespace

// Parsing and the top-level check run before the transaction opens. An error from the store
// (TInvalidRequest) while the drivers are read is turned into TImportError.
TImportSummary ImportConfiguration(TPlatformStore& store, const std::string& jsonText,
                                   TPortMap* portMap, bool replace) {
    const json root = ParseDescription(jsonText, "");
    const TNode top(root, "");
    top.ExpectObject({"drivers"});

    TTransaction transaction(store.Database());
    TImporter importer(store, replace);
    try {
        for (const TNode& driver : top.Array("drivers"))
            importer.Driver(driver);
    } catch (const TInvalidRequest& e) {
        throw TImportError(e.what());
    }

    std::vector<std::pair<std::int32_t, std::optional<std::string>>> previous;
    try {
        // The port map is written after every object has been read and before the commit. If
        // either step throws, each recorded port gets its earlier device back in reverse order,
        // errors during that restore are swallowed, and the first exception is rethrown.
        if (portMap)
            importer.WritePortMap(portMap, previous);
        transaction.Commit();
    } catch (...) {
        // Put the map back as it was: the objects it belonged to are gone.
        for (auto it = previous.rbegin(); it != previous.rend(); ++it) {
            try {
                portMap->SetDevice(it->first, it->second);
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    store.Database().RefreshPlannerStatistics();
    // Counts of the drivers and of all objects created.
    return {importer.Drivers(), importer.Objects()};
}

// The description's root is the panel itself, and its paths begin with "panel". No port map is
// involved, and the summary counts no driver.
TImportSummary ImportPanel(TPlatformStore& store, std::int32_t driverId,
                           const std::string& jsonText) {
    const json root = ParseDescription(jsonText, "panel");
    TTransaction transaction(store.Database());
    TImporter importer(store);
    try {
        importer.AddPanel(driverId, TNode(root, "panel"));
    } catch (const TInvalidRequest& e) {
        throw TImportError(e.what());
    }
    // The notice for a running host goes with the panel: written apart, a
    // notice refused (the database locked meanwhile) reported a failure for
    // a panel that was stored, and trying again met "already has a panel".
    store.NotifyConfigSaved(store.GetObject(driverId).contextKey, true, driverId);
    transaction.Commit();
    return {0, importer.Objects()};
}

nlohmann::ordered_json ExportConfiguration(TPlatformStore& store, TPortMap* portMap,
                                           std::vector<std::string>* warnings) {
    // One snapshot: a running host may write states meanwhile, never halfway
    // into what is exported.
    TTransaction transaction(store.Database(), TTransaction::Mode::Read);
    TExporter exporter(store, portMap, warnings);
    ordered_json drivers = ordered_json::array();
    for (std::int32_t id : store.ObjectsOfType(types::kDriver))
        drivers.push_back(exporter.Driver(id));
    transaction.Commit();
    ordered_json result = ordered_json::object();
    result["drivers"] = std::move(drivers);
    return result;
}

} // namespace platform
