// The JSON description: what an import builds, the round trip through
// export, and the errors that leave the database as it was.
#include "platform/cli/ImportExport.h"
#include "PlatformFixture.h"
#include "platform/CodeNames.h"
#include "platform/PortMap.h"

using nlohmann::json;
using platform::ExportConfiguration;
using platform::ImportConfiguration;
using platform::TImportError;
using platform::TPropertyScope;
using platform::TRegistryPortMap;

namespace {

const char* const kExample = R"json(
{"drivers": [{"name": "Line1",
  "ports": [{"number": 1, "device": "/dev/ttyUSB0", "BaudRate": 5, "DataBits": 4, "ParityBits": 4, "StopBits": 0,
             "ReadInterval": 50, "ReadTotalMultiplier": 0, "ReadTotalConstant": 200}],
  "panels": [{"number": 7, "name": "Прибор 007",
    "lines": [{"number": 1, "sensors": [{"number": 0, "name": "Датчик 007.1.000", "distance": 2.5}]},
              {"number": 2, "sensors": []}],
    "zones": [{"number": 1, "name": "Зона 007.1", "armed": true, "members": [{"line": 1, "sensor": 0}]}]}],
  "perimeters": [{"number": 1, "name": "P1", "armed": false, "sensors": [{"panel": 7, "line": 1, "sensor": 0}]}]}]}
)json";

class ImportTest : public PlatformTest {
protected:
    // Returns the import error's message, or the marker "(imported)" when the import succeeds. The
    // marker then appears in the failed expectation, while any other exception propagates.
    std::string ImportError(const std::string& text) {
        try {
            ImportConfiguration(*m_store, text, &m_portMap);
        } catch (const TImportError& e) {
            return e.what();
        }
        return "(imported)";
    }

    // The only child of parent with this number.
    std::int32_t NumberedChild(std::int32_t parent, std::int32_t number) {
        // Collects every child with the number rather than stopping at the first, so a duplicate
        // fails the count check. Returns 0 when none is found so the test can continue after
        // recording the failure.
        std::vector<std::int32_t> found;
        for (std::int32_t child : m_store->Children(parent))
            if (m_store->GetObject(child).number == number)
                found.push_back(child);
        EXPECT_EQ(found.size(), 1u) << "children numbered " << number;
        return found.empty() ? 0 : found[0];
    }

    // Receives the port-to-device mapping during import; the failure tests check it for leftovers.
    TRegistryPortMap m_portMap;
};

} // namespace

TEST_F(ImportTest, TheExampleBuildsTheTreeDriversRead) {
    // The summary counts drivers made, one for the single driver in kExample.
    const auto summary = ImportConfiguration(*m_store, kExample, &m_portMap);
    EXPECT_EQ(summary.drivers, 1);

    ComPtr<IKUnknownList> drivers;
    // The objects of type 261, which this test expects to be exactly the one imported driver.
    ASSERT_EQ(m_directory->GetObjectsOfType(261, drivers.GetAddressOf()), S_OK);
    const auto driverIds = Ids(drivers.Get());
    ASSERT_EQ(driverIds.size(), 1u);
    auto driver = Find(driverIds[0]);

    // The serial line: the first type-42 child with its settings, and its device.
    const auto children = Children(driver);
    ASSERT_FALSE(children.empty());
    auto port = Find(children[0]);
    std::int32_t type = 0, number = 0, value = 0;
    ASSERT_EQ(port->GetType(&type), S_OK);
    ASSERT_EQ(port->GetNumber(&number), S_OK);
    EXPECT_EQ(type, 42);
    EXPECT_EQ(number, 1);
    // The default of 0 differs from the expected 200, so a missing property cannot pass.
    ASSERT_EQ(Properties(port)->ReadInt(BString("ReadTotalConstant").get(), 0, &value), S_OK);
    EXPECT_EQ(value, 200);
    // The device goes into the port map under port number 1 rather than into the port's
    // properties.
    EXPECT_EQ(m_portMap.Device(1), "/dev/ttyUSB0");

    // Panels through the kind-6 folder, sensors and zones through folders 1, 2, 4.
    const auto panelsFolder = ChildrenOfKind(driver, 6);
    ASSERT_EQ(panelsFolder.size(), 1u);
    const auto panels = Children(Find(panelsFolder[0]));
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(m_store->GetObject(panels[0]).name, "Прибор 007");
    EXPECT_EQ(m_store->GetObject(panels[0]).number, 7);
    // Panel 7's folders are numbered 1 and 2 for its lines and 4 for its zones, which
    // NumberedChild relies on below.
    std::vector<std::int32_t> folderNumbers;
    for (std::int32_t folder : Children(Find(panels[0])))
        folderNumbers.push_back(m_store->GetObject(folder).number);
    EXPECT_EQ(folderNumbers, (std::vector<std::int32_t>{1, 2, 4}));

    const std::int32_t sensor = Children(Find(NumberedChild(panels[0], 1)))[0];
    EXPECT_EQ(m_store->GetObject(sensor).type, 6);
    std::int32_t distance = 0;
    // The description's 2.5 is read back as the integer 2. The default of 5 would show if the
    // property were missing.
    ASSERT_EQ(Properties(Find(sensor))->ReadInt(BString("distance").get(), 5, &distance), S_OK);
    EXPECT_EQ(distance, 2);
    EXPECT_TRUE(Children(Find(NumberedChild(panels[0], 2))).empty());

    const auto zones = Children(Find(NumberedChild(panels[0], 4)));
    ASSERT_EQ(zones.size(), 1u);
    auto zone = Find(zones[0]);
    EXPECT_EQ(ChildrenOfKind(zone, 2), std::vector<std::int32_t>{sensor});
    std::int16_t armed = 0;
    // A true boolean reads as -1, so "armed": true gives -1. The default of 0 keeps a missing
    // value from passing.
    ASSERT_EQ(StateProperties(zone)->ReadBool(BString("Armed").get(), 0, &armed), S_OK);
    EXPECT_EQ(armed, -1);
    ASSERT_EQ(Properties(Find(sensor))->ReadInt(BString("Number").get(), -1, &value), S_OK);
    EXPECT_EQ(value, 0);

    const auto perimetersFolder = ChildrenOfKind(driver, 7);
    ASSERT_EQ(perimetersFolder.size(), 1u);
    const auto perimeters = Children(Find(perimetersFolder[0]));
    ASSERT_EQ(perimeters.size(), 1u);
    auto perimeter = Find(perimeters[0]);
    EXPECT_EQ(ChildrenOfKind(perimeter, 5), std::vector<std::int32_t>{sensor});
    // Here the default is -1, so only a stored false reads as 0.
    ASSERT_EQ(StateProperties(perimeter)->ReadBool(BString("Armed").get(), -1, &armed), S_OK);
    EXPECT_EQ(armed, 0);
}

TEST_F(ImportTest, ExportThenImportGivesTheSameDescription) {
    const json original = json::parse(R"json(
{"drivers": [
  {"name": "Line1", "net_key1": 40, "net_key2": 2, "context_key": 9, "panels_name": "Приборы",
   "ports": [{"number": 3, "device": "/dev/serial/by-id/usb-FTDI_x-if00-port0", "BaudRate": 7},
             {"number": 4, "name": "spare"}],
   "panels": [
     {"number": 7, "name": "Прибор 007", "zones_name": "Список зон",
      "lines": [{"number": 1, "name": "Линия 1",
                 "sensors": [{"number": 3, "name": "a", "distance": 2.5}, {"number": 5, "name": "b"},
                             {"number": 4, "name": "c", "distance": 4}]},
                {"number": 2, "sensors": [{"number": 0, "name": "d"}]}],
      "zones": [{"number": 1, "name": "Z1", "armed": false,
                 "members": [{"line": 1, "sensor": 4}, {"line": 2, "sensor": 0}, {"line": 1, "sensor": 3}]},
                {"number": 4, "members": []}]},
     {"number": 0, "lines": [{"number": 1, "sensors": []}, {"number": 2, "sensors": []}], "zones": []}],
   "perimeters_name": "Периметры",
   "perimeters": [{"number": 2, "name": "P2", "armed": true,
                   "sensors": [{"panel": 7, "line": 1, "sensor": 5}, {"panel": 7, "line": 1, "sensor": 3}]}]},
  {"name": "Line2"}]}
)json");
    // Imports, then exports; no warnings means everything imported could be expressed in the
    // format.
    ImportConfiguration(*m_store, original.dump(), &m_portMap);
    std::vector<std::string> warnings;
    const auto exported = ExportConfiguration(*m_store, &m_portMap, &warnings);
    EXPECT_TRUE(warnings.empty());

    // A second in-memory store imported without a port map. Its export still uses m_portMap, which
    // holds the devices from the first import, so the two exports can be compared in full.
    auto second = std::make_shared<platform::TPlatformStore>(platform::TDatabase::OpenMemory());
    ImportConfiguration(*second, exported.dump(), nullptr);
    const auto again = ExportConfiguration(*second, &m_portMap, &warnings);
    EXPECT_EQ(again, exported);
    // Exported lists every line, and distances as floats; objects left
    // unnamed have the configurator's captions; otherwise it says what was
    // given.
    json expected = original;
    json& panels = expected["drivers"][0]["panels"];
    panels[0]["lines"][1]["name"] = "Линия 2";
    // The zone caption combines the panel number as three digits with the zone number: panel 7,
    // zone 4 gives "Зона 007.4".
    panels[0]["zones"][1]["name"] = "Зона 007.4";
    // Panel 0 gets "Прибор 000" by the same three-digit rule, along with the default zone-list
    // name and line captions.
    panels[1]["name"] = "Прибор 000";
    panels[1]["zones_name"] = "Список зон";
    panels[1]["lines"][0]["name"] = "Линия 1";
    panels[1]["lines"][1]["name"] = "Линия 2";
    EXPECT_EQ(json::parse(exported.dump()), expected);
}

TEST_F(ImportTest, NamesWithQuotesSemicolonsAndSqlRoundTrip) {
    // Quotes, semicolons, SQL fragments, a backslash, a newline and non-ASCII text must all be
    // stored and returned exactly as given.
    const std::vector<std::string> names = {"Robert'); DROP TABLE objects;--",
                                            "\"quoted\" ; name",
                                            "x' OR '1'='1",
                                            "back\\slash",
                                            "line\nbreak",
                                            "Прибор «один»; ёлка"};
    json description = {{"drivers", json::array()}};
    for (std::size_t i = 0; i < names.size(); ++i)
        description["drivers"].push_back(
            {{"name", names[i]},
             {"panels",
              {{{"number", 1},
                {"name", names[i]},
                {"lines",
                 {{{"number", 1}, {"sensors", {{{"number", 1}, {"name", names[i]}}}}}}}}}}});
    ImportConfiguration(*m_store, description.dump(), nullptr);
    const auto exported = ExportConfiguration(*m_store, nullptr, nullptr);
    ASSERT_EQ(exported["drivers"].size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& driver = exported["drivers"][i];
        EXPECT_EQ(driver["name"], names[i]);
        EXPECT_EQ(driver["panels"][0]["name"], names[i]);
        EXPECT_EQ(driver["panels"][0]["lines"][0]["sensors"][0]["name"], names[i]);
    }
    // Exactly one driver object per name, so no name split a statement or added or removed rows.
    EXPECT_EQ(m_store->ObjectsOfType(261).size(), names.size());
}

TEST_F(ImportTest, BadDescriptionsAreRefusedWithWhereAndWhy) {
    const struct {
        const char* label;
        const char* text;
        const char* message;
    } cases[] = {
        {"syntax", "{\"drivers\": [\n  {\"name\": \"x\",,}]}", "line 2, column 16"},
        {"not an object", "[]", "top level: expected an object"},
        {"number as text", R"({"drivers":[{"panels":[{"number":"7"}]}]})",
         "drivers[0].panels[0].number: expected an integer"},
        {"fraction for a number", R"({"drivers":[{"ports":[{"number":1.5}]}]})",
         "drivers[0].ports[0].number: expected an integer"},
        {"too large", R"({"drivers":[{"panels":[{"number":4294967296}]}]})", "32 bits"},
        {"missing number", R"({"drivers":[{"panels":[{"name":"p"}]}]})",
         "drivers[0].panels[0].number: missing"},
        {"unknown field", R"({"drivers":[{"nmae":"x"}]})", "drivers[0].nmae: unknown field"},
        {"line 3", R"({"drivers":[{"panels":[{"number":1,"lines":[{"number":3}]}]}]})",
         "lines 1 and 2 only"},
        {"panel twice", R"({"drivers":[{"panels":[{"number":1},{"number":1}]}]})",
         "drivers[0].panels[1].number: a second panel numbered 1"},
        {"unknown member",
         R"({"drivers":[{"panels":[{"number":7,"zones":[{"number":1,"members":[{"line":1,"sensor":3}]}]}]}]})",
         "panel 7 has no sensor 3 on line 1"},
        {"member of two zones",
         R"({"drivers":[{"panels":[{"number":7,"lines":[{"number":1,"sensors":[{"number":0}]}],
            "zones":[{"number":1,"members":[{"line":1,"sensor":0}]},
                     {"number":2,"members":[{"line":1,"sensor":0}]}]}]}]})",
         "already a member of drivers[0].panels[0].zones[0]"},
        {"perimeter of an unknown panel",
         R"({"drivers":[{"perimeters":[{"number":1,"sensors":[{"panel":9,"line":1,"sensor":0}]}]}]})",
         "the driver has no panel 9"},
        {"port 0", R"({"drivers":[{"ports":[{"number":0}]}]})", "numbered from 1"},
        {"device with a control character",
         R"({"drivers":[{"ports":[{"number":1,"device":"/dev/tty\u0007"}]}]})",
         "control character"},
        {"one port, two devices",
         R"({"drivers":[{"name":"a","ports":[{"number":1,"device":"/dev/a"}]},
                        {"name":"b","ports":[{"number":1,"device":"/dev/b"}]}]})",
         "already mapped to '/dev/a'"},
        // What the serial component would refuse when the line opens.
        {"baud rate 99", R"({"drivers":[{"ports":[{"number":1,"BaudRate":99}]}]})",
         "drivers[0].ports[0].BaudRate: baud-rate codes run from 0"},
        {"9 data bits", R"({"drivers":[{"ports":[{"number":1,"DataBits":9}]}]})",
         "drivers[0].ports[0].DataBits: data-bits codes run from 1"},
        {"parity 7", R"({"drivers":[{"ports":[{"number":1,"ParityBits":7}]}]})",
         "drivers[0].ports[0].ParityBits: parity codes"},
        {"stop bits 5", R"({"drivers":[{"ports":[{"number":1,"StopBits":5}]}]})",
         "drivers[0].ports[0].StopBits: stop-bits codes"},
        {"1.5 stop bits of 8-bit words", R"({"drivers":[{"ports":[{"number":1,"StopBits":1}]}]})",
         "drivers[0].ports[0].StopBits: 6- to 8-bit words"},
        {"negative time-out", R"({"drivers":[{"ports":[{"number":1,"ReadTotalConstant":-5}]}]})",
         "drivers[0].ports[0].ReadTotalConstant: a time-out is 0 or more"},
        {"negative interval", R"({"drivers":[{"ports":[{"number":1,"ReadInterval":-2}]}]})",
         "drivers[0].ports[0].ReadInterval"},
        {"negative distance",
         R"({"drivers":[{"panels":[{"number":1,"lines":[{"number":1,"sensors":[
            {"number":0,"distance":-1}]}]}]}]})",
         "drivers[0].panels[0].lines[0].sensors[0].distance: a distance is 0 or more"},
        {"a long name", nullptr, "drivers[0].panels[0].name: a name is at most 255 characters"},
        {"a key twice",
         R"({"drivers":[{"name":"a","panels":[{"number":1},{"number":2,"number":3}]}]})",
         "drivers[0].panels[1].number: the field is given twice"},
        {"a key twice at the top", R"({"drivers":[],"drivers":[]})",
         "drivers: the field is given twice"},
        {"a key twice below a key with a control character",
         R"({"\u0000d":[{"ports":[],"ports":8}]})",
         R"("\u0000d"[0].ports: the field is given twice)"},
    };
    // 256 characters is one more than the limit, and the case whose text is null uses this
    // description.
    const std::string longName =
        R"({"drivers":[{"panels":[{"number":1,"name":")" + std::string(256, 'x') + R"("}]}]})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every description goes to the same store, which is possible only because each refusal
        // leaves nothing behind.
        const std::string error = ImportError(c.text ? c.text : longName);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // After every refusal, both the store and the port map are still empty.
    EXPECT_TRUE(m_store->AllObjects().empty());
    EXPECT_TRUE(m_portMap.All().empty());
}

TEST_F(ImportTest, NothingOfAFailedImportStays) {
    // The state the failed import must leave untouched: one driver, plus port 2 mapped directly to
    // a device.
    ImportConfiguration(*m_store, R"({"drivers":[{"name":"before"}]})", &m_portMap);
    m_portMap.SetDevice(2, "/dev/ttyS9");
    const auto before = m_store->AllObjects();
    // The first driver is fine, the second refers to a missing sensor.
    const std::string error = ImportError(R"({"drivers":[
        {"name":"good","ports":[{"number":2,"device":"/dev/ttyUSB1"}],
         "panels":[{"number":1,"lines":[{"number":1,"sensors":[{"number":0}]}]}]},
        {"name":"bad","panels":[{"number":1,"zones":[{"number":1,"members":[{"line":2,"sensor":0}]}]}]}]})");
    EXPECT_NE(error.find("drivers[1].panels[0].zones[0].members[0]"), std::string::npos) << error;
    EXPECT_EQ(m_store->AllObjects(), before);
    EXPECT_EQ(m_portMap.Device(2), "/dev/ttyS9");
}

TEST_F(ImportTest, ExportNamesWhatTheFormatCannotHold) {
    ImportConfiguration(*m_store, R"({"drivers":[{"panels":[
        {"number":1,"lines":[{"number":1,"sensors":[{"number":0}]}],"zones":[{"number":1}]},
        {"number":2,"lines":[{"number":1,"sensors":[{"number":0}]}]}]}]})",
                        nullptr);
    // Link a sensor of panel 2 into the zone of panel 1.
    std::int32_t zone = 0, foreignSensor = 0;
    // Types 13 and 6 are the zone and the sensors. The description has one zone, so the zone is
    // unambiguous.
    for (std::int32_t id : m_store->AllObjects()) {
        const auto row = m_store->GetObject(id);
        if (row.type == 13)
            zone = id;
        if (row.type == 6)
            foreignSensor = id; // the last sensor made: panel 2's
    }
    // Link kind 2 is the one the zone test above reads members through; here it joins a sensor
    // from another panel.
    m_store->AddLink(zone, 2, foreignSensor);
    std::vector<std::string> warnings;
    const auto exported = ExportConfiguration(*m_store, nullptr, &warnings);
    // A member from another panel cannot be written as a line and sensor of the zone's own panel,
    // so it is left out. The only warning names the sensor's id.
    EXPECT_TRUE(exported["drivers"][0]["panels"][0]["zones"][0]["members"].empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(std::to_string(foreignSensor)), std::string::npos) << warnings[0];
}
