// The Tremlo tree over the platform: folders, new panels, sensor distances,
// zone members and their order, number ranges.
#include "ConfigTreeFixture.h"
#include "config/NodeFactory.h"

namespace {

using namespace config;

// A driver stored with no panels folder gets one at Build, as a folder object linked to the driver
// by kPanelsFolder. A second Build finds that link and adds none.
TEST_F(ConfigTreeTest, DriverWithoutPanelsFolderGetsOneLinkedOnce) {
    const std::int32_t driverId =
        m_store->CreateObject(std::nullopt, object_type::kDriver, 1, "Линия А");

    Build();
    TTremloDriver& driver = FirstDriver();
    EXPECT_EQ(driver.GetCaption(), "Линия А");
    // A driver node is its own Driver().
    EXPECT_EQ(driver.Driver(), &driver);
    EXPECT_EQ(driver.FrameClass(), frame_class::kFrmDeviceDefault);
    ASSERT_NE(driver.PanelsFolder(), nullptr);
    EXPECT_EQ(driver.PanelsFolder()->GetCaption(), "Приборы");
    EXPECT_EQ(driver.PanelsFolder()->GetChildCount(), 0);
    const auto linked = Linked(driverId, link_kind::kPanelsFolder);
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(m_store->GetObject(linked[0]).type, object_type::kFolder);

    // Reading the tree again leaves the single link as it was.
    m_drivers.reset();
    Build();
    EXPECT_EQ(Linked(driverId, link_kind::kPanelsFolder), linked);
}

TEST_F(ConfigTreeTest, PanelAddedToADriverWithoutFolderIsShownAndKeepsItsNumber) {
    const std::int32_t driverId =
        m_store->CreateObject(std::nullopt, object_type::kDriver, 1, "Линия А");
    // The panel is imported for the driver before any panels folder exists.
    platform::ImportPanel(*m_store, driverId, NamedPanel(0, NamedSensors({0})));

    Build();
    TTremloPanels* panels = FirstDriver().PanelsFolder();
    EXPECT_EQ(m_store->GetObject(panels->GetSubDeviceId()).name, "Приборы");
    // The folder made at Build is stored with its name and is not left modified.
    EXPECT_FALSE(panels->Modified());
    // The imported panel keeps its number 0 under the new folder.
    ASSERT_EQ(Numbers(panels->Children()), std::vector<std::int32_t>{0});
    EXPECT_EQ(panels->FindFreeNumber(), 1); // Add takes the next address, not the polled one
}

TEST_F(ConfigTreeTest, NewPanelGetsItsThreeFolders) {
    Import(NamedDriver({NamedPanel(0, "[]"), NamedPanel(1, "[]"), NamedPanel(3, "[]")}));
    Build();
    TTremloPanels* panels = FirstDriver().PanelsFolder();
    // Panels 0, 1 and 3 leave 2 as the first gap.
    EXPECT_EQ(panels->FindFreeNumber(), 2);

    // Number -1 for a new node takes the folder's free number, here 2.
    auto* next = static_cast<TTremloPanel*>(
        CreateNumberedNode(TTremloPanel::Class, nullptr, -1, true, panels));
    EXPECT_EQ(next->Number(), 2);
    auto* seven = static_cast<TTremloPanel*>(
        CreateNumberedNode(TTremloPanel::Class, nullptr, 7, true, panels));
    EXPECT_EQ(seven->GetCaption(), "Прибор 007");
    // ExpandCaption builds the caption for a given number; -1 falls back to the node's own number,
    // 7.
    EXPECT_EQ(seven->ExpandCaption(20), "Прибор 020");
    EXPECT_EQ(seven->ExpandCaption(-1), "Прибор 007");
    EXPECT_EQ(Captions(seven->Children()),
              (std::vector<std::string>{"Линия 1", "Линия 2", "Список зон"}));
    EXPECT_EQ(seven->Line2()->OwnerDevice(), seven);

    // A new panel stores its three folders as child objects, numbered 1, 2 and 4 in that order.
    std::vector<std::int32_t> folderNumbers;
    for (std::int32_t id : m_store->Children(seven->GetSubDeviceId())) {
        EXPECT_EQ(m_store->GetObject(id).type, object_type::kFolder);
        folderNumbers.push_back(m_store->GetObject(id).number);
    }
    EXPECT_EQ(folderNumbers, (std::vector<std::int32_t>{1, 2, 4}));
    // The panel object is stored under the panels folder's object.
    EXPECT_EQ(m_store->GetObject(seven->GetSubDeviceId()).parentId, panels->GetSubDeviceId());
}

// Sensors read their stored distance and default to 5.0 without one. Numbers outside the import's
// 0..99 range are still shown, and an unnamed sensor keeps its number when saved.
TEST_F(ConfigTreeTest, SensorsLoadTheirDistanceAndCaptionsAndNumbersOutsideTheRange) {
    const std::string sensors =
        "[{\"number\": 15, \"name\": \"S15\"}, {\"number\": 16, \"name\": \"\"}]";
    Import(NamedDriver({NamedPanel(7, "[]", sensors)}));
    // The import refuses a sensor outside 0..99; one stored by other means
    // is still loaded and shown.
    Build();
    const std::int32_t line2Id =
        static_cast<TTremloPanel*>(FirstDriver().PanelsFolder()->GetChild(0))
            ->Line2()
            ->GetSubDeviceId();
    const std::int32_t s150 = m_store->CreateObject(line2Id, object_type::kSensor, 150, "S150", -1);
    m_store->WriteProperty(s150, platform::TPropertyScope::Object, "Distance",
                           platform::TPropertyValue::Float(2.5));
    // Build runs again so the tree reads the row added behind it.
    Build();
    auto* line2 = static_cast<TTremloPanel*>(FirstDriver().PanelsFolder()->GetChild(0))->Line2();
    // Children are listed by number, 150 included.
    ASSERT_EQ(Numbers(line2->Children()), (std::vector<std::int32_t>{15, 16, 150}));

    auto* s15 = static_cast<TTremloSensor*>(line2->GetChild(0));
    EXPECT_DOUBLE_EQ(s15->Value(), 5.0); // no "Distance" stored
    EXPECT_EQ(s15->FrameClass(), frame_class::kFormPerimSensor);
    // A sensor offers delete and properties, while the folders below offer add and delete.
    EXPECT_EQ(s15->Actions(), (std::vector<std::string>{"actDelete", "actProperties"}));
    EXPECT_DOUBLE_EQ(static_cast<TTremloSensor*>(line2->GetChild(2))->Value(), 2.5);
    // An unnamed sensor keeps its number and gets the generated caption.
    EXPECT_EQ(line2->GetChild(1)->GetCaption(), "Датчик 007.2.016");
    EXPECT_TRUE(line2->GetChild(1)->Modified());

    s15->Save();
    // Saving writes the default distance, which was not stored before.
    EXPECT_EQ(Distance(s15->GetSubDeviceId()), 5.0);
    line2->GetChild(1)->Save();
    // The unnamed sensor is saved under its read number, 16.
    EXPECT_EQ(m_store->GetObject(line2->GetChild(1)->GetSubDeviceId()).number, 16);
}

// Zone members are ordered by their stored Number property, not by line and sensor. After Save,
// each member's Number equals its position in the list.
TEST_F(ConfigTreeTest, ZoneListsMembersByNumberAndRenumbersThemAtSave) {
    const std::string zones =
        "[{\"number\": 3, \"name\": \"Z3\", \"members\": [{\"line\": 1, \"sensor\": 0}, "
        "{\"line\": 1, \"sensor\": 1}, {\"line\": 2, \"sensor\": 4}]}]";
    Import(NamedDriver({NamedPanel(7, NamedSensors({0, 1}), NamedSensors({4}), zones)}));
    const std::int32_t s0 = m_store->ObjectsOfType(object_type::kSensor)[0];
    const std::int32_t s1 = m_store->ObjectsOfType(object_type::kSensor)[1];
    const std::int32_t s4 = m_store->ObjectsOfType(object_type::kSensor)[2];
    // Member numbers 2, 0 and 1 sort the members to S1, S4, S0.
    const std::pair<std::int32_t, int> numbers[] = {{s0, 2}, {s1, 0}, {s4, 1}};
    for (const auto& [id, number] : numbers)
        m_store->WriteProperty(id, platform::TPropertyScope::Object, "Number",
                               platform::TPropertyValue::Int(number));

    Build();
    auto* zone = static_cast<TTremloZone*>(m_drivers->FindByCaption("Z3"));
    EXPECT_EQ(Captions(zone->Parts()), (std::vector<std::string>{"S1", "S4", "S0"}));
    for (TCustomNodeData* member : zone->Parts())
        EXPECT_EQ(member->PartOf(), zone);

    // Expected after the save: S1 gets 0, S4 gets 1 and S0 gets 2, their positions after the sort.
    zone->Save();
    const std::pair<std::int32_t, int> renumbered[] = {{s1, 0}, {s4, 1}, {s0, 2}};
    for (const auto& [id, number] : renumbered)
        EXPECT_EQ(m_store->ReadProperty(id, platform::TPropertyScope::Object, "Number")->integer,
                  number);
}

// A link from panel 2's zone to panel 1's sensor is ignored at load. Zone Y1 stays empty, and the
// sensor remains in its own panel's Z1.
TEST_F(ConfigTreeTest, ZoneMembersComeOnlyFromTheirOwnPanel) {
    const std::string zone =
        "[{\"number\": 1, \"name\": \"Z1\", \"members\": [{\"line\": 1, \"sensor\": 0}]}]";
    Import(NamedDriver(
        {NamedPanel(1, NamedSensors({0}), "[]", zone),
         NamedPanel(2, NamedSensors({1}), "[]", "[{\"number\": 1, \"name\": \"Y1\"}]")}));
    const std::int32_t sensorOfPanel1 = m_store->ObjectsOfType(object_type::kSensor)[0];
    // The second zone in creation order is panel 2's Y1.
    const std::int32_t zoneOfPanel2 = m_store->ObjectsOfType(object_type::kZone)[1];
    m_store->AddLink(zoneOfPanel2, link_kind::kZoneMember, sensorOfPanel1);

    Build();
    EXPECT_TRUE(static_cast<TTremloZone*>(m_drivers->FindByCaption("Y1"))->Parts().empty());
    EXPECT_EQ(m_drivers->FindByCaption("S0")->PartOf(), m_drivers->FindByCaption("Z1"));
}

TEST_F(ConfigTreeTest, FoldersHaveTheirRangesAndAFullZonesFolderTakesNoFifth) {
    const std::string zones = "[{\"number\": 1, \"name\": \"Z1\"}, {\"number\": 2, \"name\": "
                              "\"Z2\"}, {\"number\": 3, \"name\": \"Z3\"}, {\"number\": 4, "
                              "\"name\": \"Z4\"}]";
    Import(NamedDriver({NamedPanel(7, "[]", "[]", zones)}));
    Build();
    auto* panel = static_cast<TTremloPanel*>(FirstDriver().PanelsFolder()->GetChild(0));

    struct Range {
        TCustomNodeData* folder;
        std::int32_t min, max;
        std::string_view frame;
    };
    // Each folder's lowest number, highest number and frame. Panels run 0 to 254, line sensors 0
    // to 99, and zones 1 to 4.
    const Range ranges[] = {
        {FirstDriver().PanelsFolder(), 0, 254, frame_class::kFrmDeviceDefault},
        {panel->Line1(), 0, 99, frame_class::kFrmTremloPerimeterList},
        {panel->ZonesFolder(), 1, 4, frame_class::kFrmDeviceDefault},
    };
    for (const Range& r : ranges) {
        EXPECT_EQ(r.folder->MinNumber(), r.min);
        EXPECT_EQ(r.folder->GetMaxNumber(), r.max);
        EXPECT_EQ(r.folder->FrameClass(), r.frame);
        EXPECT_EQ(r.folder->Actions(), (std::vector<std::string>{"actAdd", "actDelete"}));
    }
    // Zones 1 to 4 are all taken, so there is no free number, and 5 lies outside the range.
    EXPECT_EQ(panel->ZonesFolder()->FindFreeNumber(), -1);
    EXPECT_FALSE(panel->ZonesFolder()->IsNumberInRange(5));
    EXPECT_EQ(panel->ZonesFolder()->GetCaption(), "Z"); // the stored name
}

TEST_F(ConfigTreeTest, AllSensorsGoPanelByPanelLineByLine) {
    Import(NamedDriver({NamedPanel(3, NamedSensors({7}), NamedSensors({1})),
                        NamedPanel(1, NamedSensors({2, 0}), NamedSensors({9}))}));
    Build();
    EXPECT_EQ(Captions(FirstDriver().GetAllSensors()),
              (std::vector<std::string>{"S0", "S2", "S9", "S7", "S1"}));
}

} // namespace
