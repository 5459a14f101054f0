// The node-data framework over the platform: numbering, reading new and
// unnamed objects, child filtering, ownership, member links, deleting.
#include "ConfigTreeFixture.h"
#include "config/NodeFactory.h"

namespace {

using namespace config;

// A folder of sensors that only takes children of one type.
class TypedFolder : public TListNodeData {
public:
    // Sets what the base folder filters by when it reads children. Per the cases below, a
    // childType of 0 admits every stored child, and any other value admits only rows of that
    // object type.
    explicit TypedFolder(std::int32_t childType) {
        m_captionTemplate = "Typed";
        m_childClass = &TTremloSensor::Class;
        m_childType = childType;
        m_maxNumber = 99;
    }
};

// Each case is one driver whose single panel (number 7) holds the listed zones. FindFreeNumber
// returns the lowest unused number from the folder's minimum of 1, or -1 once 1 to 4 are all
// taken. For example, {1, 2, 4} gives 3, and {4, 2} gives 1 whatever the stored order.
TEST_F(ConfigTreeTest, FreeNumberIsTheLowestGapOrNone) {
    struct Case {
        std::vector<int> zones;
        std::int32_t expected;
    };
    const Case cases[] = {{{1, 2, 4}, 3}, {{1, 2, 3, 4}, -1}, {{}, 1}, {{4, 2}, 1}};
    // One driver per case, each with one panel holding the zones.
    std::string drivers = "[";
    for (const Case& c : cases) {
        // The separator is added only once the text holds more than the opening bracket, so the
        // first zone gets none.
        std::string zones = "[";
        for (int z : c.zones)
            zones += std::string(zones.size() > 1 ? ", " : "") +
                     "{\"number\": " + std::to_string(z) + ", \"name\": \"Z" + std::to_string(z) +
                     "\"}";
        // Drivers are named by the case's index in the array, Line0 to Line3, which keeps them
        // apart.
        const std::string driver = NamedDriver({NamedPanel(7, "[]", "[]", zones + "]")},
                                               "Line" + std::to_string(&c - cases));
        // NamedDriver yields a one-element JSON array. Its outer brackets are cut off so the
        // driver object can be spliced into the combined array.
        drivers += (drivers.size() > 1 ? ", " : "") + driver.substr(1, driver.size() - 2);
    }
    Import(drivers + "]");

    const auto& driverNodes = Build().Children();
    ASSERT_EQ(driverNodes.size(), std::size(cases));
    // Drivers are expected in import order, so index i of the tree matches case i. The index is
    // streamed into each failure.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto* driver = static_cast<TTremloDriver*>(driverNodes[i]);
        auto* panel = static_cast<TTremloPanel*>(driver->PanelsFolder()->GetChild(0));
        EXPECT_EQ(panel->ZonesFolder()->FindFreeNumber(), cases[i].expected) << i;
    }
}

// Saves a subtree children first, as the configurator's Save does.
void SaveModified(TCustomNodeData* node) {
    // The walk is depth-first and post-order: a node is saved only after its whole subtree. Nodes
    // that are not modified are still walked but not saved.
    for (TCustomNodeData* child : node->Children())
        SaveModified(child);
    if (node->Modified())
        node->Save();
}

// Objects with empty names are read in full (number, distance and zone links) and shown under a
// caption generated from their numbers. They are flagged modified, and saving stores that caption
// as their name.
TEST_F(ConfigTreeTest, UnnamedObjectsAreReadWholeCaptionedAndNamedAtSave) {
    // Panel 7, its line 1, sensor 1 and zone 1 have no name.
    const std::string panel =
        "{\"number\": 7, \"name\": \"\", \"zones_name\": \"Z\", \"lines\": ["
        "{\"number\": 1, \"name\": \"\", \"sensors\": [{\"number\": 0, \"name\": \"S0\"}, "
        "{\"number\": 1, \"name\": \"\", \"distance\": 2.5}]}, "
        "{\"number\": 2, \"name\": \"L2\", \"sensors\": " +
        NamedSensors({3}) +
        "}], \"zones\": [{\"number\": 1, \"name\": \"\", \"members\": "
        "[{\"line\": 1, \"sensor\": 1}, {\"line\": 2, \"sensor\": 3}]}]}";
    Import(NamedDriver({panel}));
    TCustomNodeData* panelsFolder = Build().Children().front()->GetChild(0);
    auto* panelNode = static_cast<TTremloPanel*>(panelsFolder->GetChild(0));
    TTremloSensors* line1 = panelNode->Line1();
    ASSERT_EQ(line1->GetChildCount(), 2);
    auto* sensor1 = static_cast<TTremloSensor*>(line1->GetChild(1));
    auto* zone = static_cast<TTremloZone*>(panelNode->ZonesFolder()->GetChild(0));

    EXPECT_EQ(
        Captions({panelNode, line1, sensor1, zone}),
        (std::vector<std::string>{"Прибор 007", "Линия 1", "Датчик 007.1.001", "Зона 007.1"}));
    EXPECT_EQ(sensor1->Number(), 1);
    EXPECT_DOUBLE_EQ(sensor1->Value(), 2.5);
    // Zone members given by line and sensor number resolve to the sensor nodes; the unnamed one
    // appears under its generated caption.
    EXPECT_EQ(Captions(zone->Parts()), (std::vector<std::string>{"Датчик 007.1.001", "S3"}));
    EXPECT_EQ(line1->FindFreeNumber(), 2);
    EXPECT_TRUE(panelNode->Modified() && line1->Modified() && sensor1->Modified());
    EXPECT_FALSE(panelNode->Line2()->Modified());

    SaveModified(panelsFolder);
    // The save wrote each generated caption back as the stored name, and kept sensor 1's number
    // and distance as read.
    EXPECT_EQ(m_store->GetObject(line1->GetSubDeviceId()).name, "Линия 1");
    EXPECT_EQ(m_store->GetObject(panelNode->GetSubDeviceId()).name, "Прибор 007");
    EXPECT_EQ(m_store->GetObject(sensor1->GetSubDeviceId()).name, "Датчик 007.1.001");
    EXPECT_EQ(m_store->GetObject(sensor1->GetSubDeviceId()).number, 1);
    EXPECT_EQ(Distance(sensor1->GetSubDeviceId()), 2.5);
    EXPECT_EQ(Linked(zone->GetSubDeviceId(), link_kind::kZoneMember).size(), 2u);
}

// A number given to CreateNumberedNode wins over what the store holds. This covers -1 on an
// existing object, and 0 on an object made for a new node until its first save.
TEST_F(ConfigTreeTest, NumberMinusOneAndANewObjectsZeroKeepTheNodesNumber) {
    Import(NamedDriver({NamedPanel(7, NamedSensors({4}))}));
    const std::int32_t sensorId = Build().FindByCaption("S4")->GetSubDeviceId();
    auto* line = static_cast<TTremloPanel*>(FirstDriver().PanelsFolder()->GetChild(0))->Line1();
    m_store->SetNumber(sensorId, -1);

    TDeviceNodeData* existing =
        CreateNumberedNode(TTremloSensor::Class, Find(sensorId), 42, false, line);
    EXPECT_EQ(existing->Number(), 42);
    // Taking the given number does not mark an existing node modified.
    EXPECT_FALSE(existing->Modified());

    TDeviceNodeData* added = CreateNumberedNode(TTremloSensor::Class, nullptr, 9, true, line);
    EXPECT_EQ(added->Number(), 9);
    EXPECT_EQ(added->GetCaption(), "Датчик 007.1.009");
    EXPECT_EQ(m_store->GetObject(added->GetSubDeviceId()).number, 0); // not written yet
    // Save writes number 9, the sensor type, the generated caption as name, and the line as
    // parent.
    added->Save();
    const platform::TObjectRow row = m_store->GetObject(added->GetSubDeviceId());
    EXPECT_EQ(row.number, 9);
    EXPECT_EQ(row.type, object_type::kSensor);
    EXPECT_EQ(row.name, "Датчик 007.1.009");
    EXPECT_EQ(row.parentId, line->GetSubDeviceId());
}

TEST_F(ConfigTreeTest, FolderTakesOnlyChildrenOfItsChildType) {
    const std::int32_t folderId = m_store->CreateObject(std::nullopt, object_type::kFolder, 1, "F");
    m_store->CreateObject(folderId, object_type::kSensor, 2, "a");
    m_store->CreateObject(folderId, object_type::kPanel, 1, "b");
    m_store->CreateObject(folderId, object_type::kSensor, 0, "c");
    const std::int32_t emptyId = m_store->CreateObject(std::nullopt, object_type::kFolder, 1, "E");

    struct Case {
        std::int32_t folder;
        std::int32_t childType;
        std::vector<std::string> captions;
    };
    // Stored numbers are c 0, b 1 and a 2, so the unfiltered folder lists c, b, a. Filtering by
    // sensor drops b, type 13 matches nothing, and an empty folder yields nothing.
    const Case cases[] = {{folderId, 0, {"c", "b", "a"}}, // in "Address" (number) order
                          {folderId, object_type::kSensor, {"c", "a"}},
                          {folderId, 13, {}},
                          {emptyId, 0, {}}};
    for (const Case& c : cases) {
        // A fresh folder is constructed from the stored row for each case.
        TypedFolder folder(c.childType);
        folder.Construct(Find(c.folder), false, nullptr);
        EXPECT_EQ(Captions(folder.Children()), c.captions) << c.childType;
    }
}

TEST_F(ConfigTreeTest, DestroyingAChildDetachesItAndTheParentDestroysTheRestOnce) {
    Import(NamedDriver({NamedPanel(1, NamedSensors({0, 1, 2})), NamedPanel(2, "[]")}));
    Build();
    TTremloPanels* panels = FirstDriver().PanelsFolder();
    auto* panel = static_cast<TTremloPanel*>(panels->GetChild(0));
    TCustomNodeData* sensor = panel->Line1()->GetChild(1);

    // Destroying a child node takes it out of its parent's list; S1 was at index 1.
    delete sensor;
    EXPECT_EQ(Captions(panel->Line1()->Children()), (std::vector<std::string>{"S0", "S2"}));

    // The panel at index 0 is removed, 0 is returned, and P2 stays.
    EXPECT_EQ(panels->RemoveChild(panel, true), 0);
    EXPECT_EQ(Captions(panels->Children()), std::vector<std::string>{"P2"});
    // The panel is no longer a child, so the pointer is only compared and -1 comes back.
    EXPECT_EQ(panels->RemoveChild(panel, false), -1);
    // The root goes in TearDown; the sanitizers see any second destruction.
}

TEST_F(ConfigTreeTest, LinkedMemberWithoutNodeIsSkippedAtLoadAndUnlinkedAtSave) {
    const std::string zone1 =
        "[{\"number\": 1, \"name\": \"Z1\", \"members\": [{\"line\": 1, \"sensor\": 0}]}]";
    Import(NamedDriver(
        {NamedPanel(1, NamedSensors({0}), "[]", zone1), NamedPanel(2, NamedSensors({5}))}));
    Build();
    TCustomNodeData* foreign = m_drivers->FindByCaption("S5");
    auto* zone = static_cast<TTremloZone*>(m_drivers->FindByCaption("Z1"));
    const std::int32_t zoneId = zone->GetSubDeviceId();
    const std::int32_t ownId = m_drivers->FindByCaption("S0")->GetSubDeviceId();
    // A sensor of another panel linked to the zone behind the tree's back.
    m_store->AddLink(zoneId, link_kind::kZoneMember, foreign->GetSubDeviceId());

    // The tree is dropped and read again, so the load meets the extra link.
    m_drivers.reset();
    Build();
    zone = static_cast<TTremloZone*>(m_drivers->FindByCaption("Z1"));
    // The foreign sensor belongs to another panel and is left out of the zone's parts.
    ASSERT_EQ(zone->Parts().size(), 1u);
    EXPECT_EQ(zone->Parts()[0]->GetSubDeviceId(), ownId);
    EXPECT_EQ(m_drivers->FindByCaption("S5")->PartOf(), nullptr);
    // Loading leaves the store as it is: both links remain until the zone is saved.
    EXPECT_EQ(Linked(zoneId, link_kind::kZoneMember).size(), 2u);

    zone->Save();
    // Saving rewrites the zone's links from its parts, so the foreign link is gone.
    EXPECT_EQ(Linked(zoneId, link_kind::kZoneMember), std::vector<std::int32_t>{ownId});
}

TEST_F(ConfigTreeTest, SensorMovedToAnEarlierZoneKeepsItAfterTheSave) {
    const std::string zones =
        "[{\"number\": 1, \"name\": \"Z1\"}, {\"number\": 2, \"name\": \"Z2\", "
        "\"members\": [{\"line\": 1, \"sensor\": 0}]}]";
    Import(NamedDriver({NamedPanel(1, NamedSensors({0}), "[]", zones)}));
    Build();
    auto* z1 = static_cast<TTremloZone*>(m_drivers->FindByCaption("Z1"));
    auto* z2 = static_cast<TTremloZone*>(m_drivers->FindByCaption("Z2"));
    TCustomNodeData* sensor = m_drivers->FindByCaption("S0");
    ASSERT_EQ(sensor->PartOf(), z2);
    // What the zone frame does: the member leaves zone 2 and joins zone 1.
    z2->Parts().clear();
    z1->Parts().push_back(sensor);
    sensor->SetPartOf(z1);

    z1->Save(); // zones are saved in folder order
    // Zone 2 saves after zone 1 with no parts. The checks below expect that save to leave the
    // sensor in zone 1.
    z2->Save();
    EXPECT_EQ(sensor->PartOf(), z1);
    EXPECT_EQ(Linked(z1->GetSubDeviceId(), link_kind::kZoneMember),
              std::vector<std::int32_t>{sensor->GetSubDeviceId()});
    EXPECT_TRUE(Linked(z2->GetSubDeviceId(), link_kind::kZoneMember).empty());
}

TEST_F(ConfigTreeTest, DeletingRemovesTheObjectAndTheMembership) {
    const std::string zones = "[{\"number\": 1, \"name\": \"Z1\", \"members\": "
                              "[{\"line\": 1, \"sensor\": 0}, {\"line\": 1, \"sensor\": 1}]}]";
    Import(NamedDriver({NamedPanel(1, NamedSensors({0, 1}), "[]", zones)}));
    Build();
    auto* zone = static_cast<TTremloZone*>(m_drivers->FindByCaption("Z1"));
    TCustomNodeData* s0 = m_drivers->FindByCaption("S0");
    TCustomNodeData* s1 = m_drivers->FindByCaption("S1");
    ASSERT_EQ(s0->PartOf(), zone);
    const std::int32_t s0Id = s0->GetSubDeviceId();

    // Deleting a member removes its object from the store and removes it from the zone's parts,
    // leaving it unmodified.
    s0->Delete();
    EXPECT_FALSE(m_store->FindObject(s0Id));
    EXPECT_EQ(zone->Parts(), std::vector<TCustomNodeData*>{s1});
    EXPECT_FALSE(s0->Modified());

    const std::int32_t zoneId = zone->GetSubDeviceId();
    // Deleting the zone clears PartOf on its remaining member and marks that member modified.
    zone->Delete();
    EXPECT_FALSE(m_store->FindObject(zoneId));
    EXPECT_EQ(s1->PartOf(), nullptr);
    EXPECT_TRUE(s1->Modified());
}

} // namespace
