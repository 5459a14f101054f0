// The run-time index as Load fills it from the platform's configuration,
// and its lookups, aggregates and distances.
#include "RuntimeFixture.h"

namespace {

// Panel 3: line 1 sensors 0 (no distance), 3, 4, 5, 6 (2.5 m), line 2 sensor
// 7; zone 1 = line-1 sensors 3, 5, 4 in this order (10, 20 and 30 m), zone 2
// without members, zone 3 = line-2 sensor 7 then line-1 sensor 6; perimeter
// 1 = line-1 sensor 0 and line-2 sensor 7.
constexpr const char* kConfig = R"({"drivers": [{"name": "Line1",
  "ports": [{"number": 1}],
  "panels": [{"number": 3,
    "lines": [{"number": 1, "sensors": [{"number": 0}, {"number": 3, "distance": 10},
                                        {"number": 4, "distance": 30},
                                        {"number": 5, "distance": 20},
                                        {"number": 6, "distance": 2.5}]},
              {"number": 2, "sensors": [{"number": 7}]}],
    "zones": [{"number": 1, "members": [{"line": 1, "sensor": 3}, {"line": 1, "sensor": 5},
                                        {"line": 1, "sensor": 4}]},
              {"number": 2, "armed": false},
              {"number": 3, "members": [{"line": 2, "sensor": 7}, {"line": 1, "sensor": 6}]}]}],
  "perimeters": [{"number": 1, "armed": true,
                  "sensors": [{"panel": 3, "line": 1, "sensor": 0},
                              {"panel": 3, "line": 2, "sensor": 7}]}]}]})";

// Each test starts an instance on kConfig, so Load has already filled the index. The panel-3
// assertion ends the test at once if the configuration did not load.
class TremloIndexTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        Start(Import(kConfig));
        m_index = &m_instance->Index();
        ASSERT_TRUE(m_index->PanelExists(3));
    }
    // Answers the object id of an item on panel 3. It is 0 for an item that is not configured, as
    // the out-of-range test checks.
    std::int32_t Key(std::int32_t kind, std::int32_t item) {
        return m_index->ObjectIdOf(3, kind, item);
    }
    // Writes a chosen state word straight into the index, with no panel reply involved, so the
    // aggregates can be checked against known inputs.
    void SetWord(std::int32_t kind, std::int32_t item, std::uint32_t word) {
        m_index->SetStateOf(3, kind, item, static_cast<std::int32_t>(word));
    }

    // Borrowed from the index of m_instance, which owns it.
    TTremloIndex* m_index = nullptr;
};

TEST_F(TremloIndexTest, SensorsCarryTheirObjectLineNumberAndDistance) {
    const TPanelIdx& panel = *m_index->Panel(3);
    const TSensorRec& sensor6 = panel.Lines[0][6];
    EXPECT_EQ(sensor6.Line, 1);
    EXPECT_EQ(sensor6.Number, 6);
    EXPECT_GT(sensor6.Key, 0);
    EXPECT_EQ(m_store->GetObject(sensor6.Key).number, 6);
    // The configurator's float distance is kept; without one a sensor has 5 m.
    EXPECT_DOUBLE_EQ(sensor6.Distance, 2.5);
    // Sensors 0 and 7 carry no distance in kConfig, so each takes the 5 m default.
    EXPECT_DOUBLE_EQ(panel.Lines[0][0].Distance, 5.0);
    EXPECT_DOUBLE_EQ(panel.Lines[1][7].Distance, 5.0);
    // Numbers without a sensor stay empty.
    EXPECT_EQ(panel.Lines[0][1].Key, 0);
    // A slot with no configured sensor has Key 0, Distance -1 and Zone -1.
    EXPECT_DOUBLE_EQ(panel.Lines[0][1].Distance, -1.0);
    EXPECT_EQ(panel.Lines[1][0].Zone, -1);
}

TEST_F(TremloIndexTest, ZoneMembersTakeTheirPlacesInTheOrderOfTheirNumber) {
    const TPanelIdx& panel = *m_index->Panel(3);
    // Positions count from 1 in the order the members are listed, not by sensor number: members 3,
    // 5, 4 get 1, 2, 3.
    EXPECT_EQ(panel.Lines[0][3].Position, 1);
    EXPECT_EQ(panel.Lines[0][5].Position, 2);
    EXPECT_EQ(panel.Lines[0][4].Position, 3);
    for (int s : {3, 4, 5})
        EXPECT_EQ(panel.Lines[0][s].Zone, 1) << s;
    const TZoneRec& zone1 = panel.Zones[0];
    EXPECT_EQ(zone1.Line, 1);
    // First and Last are the smallest and largest member numbers, not the first and last listed:
    // members 3, 5, 4 give 3 and 5. Line is the line of the first listed member.
    EXPECT_EQ(zone1.First, 3);
    EXPECT_EQ(zone1.Last, 5);

    // A zone starting on line 2 has Line 2, and First / Last span both lines.
    const TZoneRec& zone3 = panel.Zones[2];
    EXPECT_EQ(zone3.Line, 2);
    EXPECT_EQ(zone3.First, 6);
    EXPECT_EQ(zone3.Last, 7);
    EXPECT_EQ(panel.Lines[1][7].Position, 1);
    EXPECT_EQ(panel.Lines[0][6].Position, 2);

    const TZoneRec& zone2 = panel.Zones[1];
    // A zone with no members still has an object id.
    EXPECT_GT(zone2.Key, 0);
    EXPECT_FALSE(zone2.HasMembers());
}

TEST_F(TremloIndexTest, ZoneArmedStateComesFromTheArmedPropertyDefaultingToTrue) {
    // The armed property is read differently for zones and perimeters: zone 1 has no armed key and
    // shows sfArmed, zone 2 says false and shows 0, and perimeter 1 with armed true shows 1.
    EXPECT_EQ(m_index->StateOf(3, okZone, 1), static_cast<std::int32_t>(sfArmed)); // absent
    EXPECT_EQ(m_index->StateOf(3, okZone, 2), 0);                                  // false
    EXPECT_EQ(m_index->StateOf(3, okPerimeter, 1), 1);                             // perimeter
}

TEST_F(TremloIndexTest, ZoneDistanceSumsTheZoneAndWalksUpToTheSensor) {
    struct Case {
        std::int32_t zone, line, number;
        double total, upTo;
    };
    // Zone 1 walks 3, 5, 4 (10, 20 and 30 m), so Total is 60 and UpTo sums up to and including the
    // sensor asked: 10 for sensor 3, 30 for sensor 5, 60 for sensor 4. Zone 3 walks line-2 sensor
    // 7 (5 m default), then line-1 sensor 6 (2.5 m), so Total is 7.5. A member that is not found
    // makes UpTo the whole walk.
    const Case cases[] = {
        {1, 1, 5, 60.0, 30.0},                          // the second member
        {1, 1, 3, 60.0, 10.0},                          // the first
        {1, 1, 4, 60.0, 60.0},                          // the last
        {1, 2, 5, 60.0, 60.0},                          // no such member on line 2: the whole walk
        {3, 1, 6, 7.5, 7.5},                            // line 2 then line 1
        {3, 2, 7, 7.5, 5.0},                            // any line but 1 means line 2
        {3, 9, 7, 7.5, 5.0},    {1, 1, -1, -1.0, -1.0}, // no sensor
        {-1, 1, 5, -1.0, -1.0},                         // no zone
        {2, 1, 5, 0.0, 0.0},                            // a zone without members
    };
    for (const Case& c : cases) {
        const TZoneDistance d = m_index->ZoneDistance(3, c.zone, c.line, c.number);
        EXPECT_DOUBLE_EQ(d.Total, c.total) << c.zone << "/" << c.line << "/" << c.number;
        EXPECT_DOUBLE_EQ(d.UpTo, c.upTo) << c.zone << "/" << c.line << "/" << c.number;
    }
    // Panel 4 is not configured, so the answer is -1.
    EXPECT_DOUBLE_EQ(m_index->ZoneDistance(4, 1, 1, 5).Total, -1.0);
}

TEST_F(TremloIndexTest, ZoneFlagsAggregateTheMembers) {
    // Zone 2 has no members, zone 5 and panel 9 do not exist, and each of them aggregates to 0.
    EXPECT_EQ(m_index->ZoneFlags(3, 2), 0u); // no members
    EXPECT_EQ(m_index->ZoneFlags(3, 5), 0u);
    EXPECT_EQ(m_index->ZoneFlags(9, 1), 0u);

    SetWord(okLine1, 3, sfKnown | sfArmed);
    SetWord(okLine1, 5, sfKnown);
    SetWord(okLine1, 4, sfKnown);
    // Three known members with only sensor 3 armed give 0x43 for the partly armed zone.
    EXPECT_EQ(m_index->ZoneFlags(3, 1), 0x43u);

    SetWord(okLine1, 5, sfKnown | sfArmed | sfAlarm);
    SetWord(okLine1, 4, sfKnown | sfArmed | sfFault | sfChanged);
    // With every member armed, the alarm of one member and the fault of another both reach the
    // zone, while sfChanged does not.
    EXPECT_EQ(m_index->ZoneFlags(3, 1), sfKnown | sfArmed | sfAlarm | sfFault);

    SetWord(okLine1, 3, 0);
    SetWord(okLine1, 5, 0);
    SetWord(okLine1, 4, sfAlarm2);
    // Zeroed words add nothing, and the sfAlarm2 of one member is carried up. No member is armed,
    // so sfArmed is absent.
    EXPECT_EQ(m_index->ZoneFlags(3, 1), sfKnown | sfAlarm2); // known whenever there are members
}

TEST_F(TremloIndexTest, FindByKeyAnswersKindItemAddressAndState) {
    SetWord(okLine2, 7, sfKnown | sfArmed);
    // For a sensor, FindByKey answers the line kind, the sensor number as Item, the panel number
    // as Address, and the current word as State.
    const TKeySearch sensor = m_index->FindByKey(Key(okLine2, 7));
    EXPECT_EQ(sensor.Kind, okLine2);
    EXPECT_EQ(sensor.Item, 7);
    EXPECT_EQ(sensor.Address, 3);
    EXPECT_EQ(sensor.State, static_cast<std::int32_t>(sfKnown | sfArmed));

    const TKeySearch zone = m_index->FindByKey(Key(okZone, 3));
    EXPECT_EQ(zone.Kind, okZone);
    EXPECT_EQ(zone.Item, 3);

    // Perimeters are addressed with address 0, not with a panel number. Perimeter 1 reads state 1
    // because kConfig sets it armed.
    const TKeySearch perimeter = m_index->FindByKey(m_index->ObjectIdOf(0, okPerimeter, 1));
    EXPECT_EQ(perimeter.Kind, okPerimeter);
    EXPECT_EQ(perimeter.Item, 1);
    EXPECT_EQ(perimeter.State, 1);

    // Panels are never found by key; nor are unknown keys or the empty key.
    for (std::int32_t key : {Key(okPanel, 3), 999999, 0, -1})
        EXPECT_EQ(m_index->FindByKey(key).Kind, okNotFound) << key;
}

TEST_F(TremloIndexTest, AKeyOfAPerimeterAndASensorIsFoundAsThePerimeter) {
    // Perimeter 5 gets the same Key as line-1 sensor 0. FindByKey then answers the perimeter, so
    // the perimeter takes precedence for a shared key.
    auto shared = std::make_unique<TPerimIdx>();
    shared->Key = Key(okLine1, 0);
    m_index->SetPerimeter(5, std::move(shared));
    const TKeySearch found = m_index->FindByKey(Key(okLine1, 0));
    EXPECT_EQ(found.Kind, okPerimeter);
    EXPECT_EQ(found.Item, 5);
}

TEST_F(TremloIndexTest, PerimeterSensorsAreLoadedInTheirOrder) {
    const TPerimIdx* perimeter = m_index->Perimeter(1);
    ASSERT_TRUE(perimeter);
    // Sensors holds object ids in the order the configuration lists them.
    EXPECT_EQ(perimeter->Sensors, (std::vector<std::int32_t>{Key(okLine1, 0), Key(okLine2, 7)}));
    // Only sensors join a perimeter, and only perimeters take them.
    EXPECT_FALSE(m_index->AddSensorToPerimeter(perimeter->Key, Key(okZone, 1)));
    // The id of line-1 sensor 3 is no perimeter key, so nothing can be added under it.
    EXPECT_FALSE(m_index->AddSensorToPerimeter(Key(okLine1, 3), Key(okLine1, 4)));
    EXPECT_TRUE(m_index->AddSensorToPerimeter(perimeter->Key, Key(okLine1, 3)));
    // A successful add appends to the list, giving three sensors.
    EXPECT_EQ(m_index->Perimeter(1)->Sensors.size(), 3u);
}

TEST_F(TremloIndexTest, PerimeterFlagsAggregateItsSensors) {
    // Perimeter -1 and perimeter 2 do not exist, so both aggregate to 0.
    EXPECT_EQ(m_index->PerimeterFlags(-1), 0u);
    EXPECT_EQ(m_index->PerimeterFlags(2), 0u);
    // Neither sensor has reported: both lack state, which counts as a fault.
    EXPECT_EQ(m_index->PerimeterFlags(1), sfKnown | sfFault);
    SetWord(okLine1, 0, sfKnown | sfArmed);
    SetWord(okLine2, 7, sfKnown);
    // One armed sensor and one sensor that is only known give sfMixed alongside sfArmed.
    EXPECT_EQ(m_index->PerimeterFlags(1), sfKnown | sfArmed | sfMixed);
    SetWord(okLine2, 7, sfKnown | sfArmed | sfAlarm);
    // With both sensors armed, sfMixed drops and the alarm of one sensor passes up.
    EXPECT_EQ(m_index->PerimeterFlags(1), sfKnown | sfArmed | sfAlarm);
}

TEST_F(TremloIndexTest, ArgumentsOutOfRangeAnswerNotFound) {
    struct Case {
        std::int32_t address, kind, item;
    };
    // Perimeters are looked up with address 0, so any lookup with address 3 and kind 4 finds
    // nothing, even for a perimeter number that exists.
    const Case cases[] = {
        {-1, 1, 0},  {255, 1, 0}, {4, 1, 0},    // no panel
        {3, 1, 100}, {3, 2, -1},  {3, 1, -5},   // no sensor number
        {3, 3, 0},   {3, 3, 5},                 // no zone number
        {3, 5, 0},   {3, 6, 0},   {3, 0x7F, 0}, // no kind
        {3, 4, 0},   {3, 4, 100}, {3, 4, 2},    // no perimeter
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_index->ObjectIdOf(c.address, c.kind, c.item), 0)
            << c.address << "/" << c.kind << "/" << c.item;
        EXPECT_EQ(m_index->StateOf(c.address, c.kind, c.item), -1)
            << c.address << "/" << c.kind << "/" << c.item;
        // The loop after this one checks that no sensor word moved from 0 despite the 0x55 written
        // here.
        m_index->SetStateOf(c.address, c.kind, c.item, 0x55); // must touch nothing
    }
    for (const auto& line : m_index->Panel(3)->Lines)
        for (const TSensorRec& sensor : line)
            EXPECT_EQ(sensor.State.Get(), 0u);
    EXPECT_EQ(m_index->ZoneOf(3, 1, 100), -1);
    EXPECT_EQ(m_index->ZoneOf(3, 3, 4), -1);
    EXPECT_EQ(m_index->ZoneOf(255, 1, 4), -1);
    EXPECT_EQ(m_index->ZoneOf(3, 1, 4), 1);
    // Kinds are compared without their flag bits.
    EXPECT_EQ(m_index->ObjectIdOf(3, 0x82, 7), Key(okLine2, 7));
}

TEST_F(TremloIndexTest, ClearChangeMarksClearsOnlyTheZoneAsked) {
    SetWord(okLine1, 3, sfKnown | sfChanged);
    SetWord(okLine1, 0, sfKnown | sfChanged);
    // Zone 1 holds sensor 3 but not sensor 0, so only sensor 3 loses sfChanged.
    m_index->ClearChangeMarks(3, 1);
    EXPECT_EQ(m_index->StateOf(3, okLine1, 3), static_cast<std::int32_t>(sfKnown));
    EXPECT_EQ(m_index->StateOf(3, okLine1, 0), static_cast<std::int32_t>(sfKnown | sfChanged));
    // Zone -1 reaches sensor 0, which belongs to no zone.
    m_index->ClearChangeMarks(3, -1);
    EXPECT_EQ(m_index->StateOf(3, okLine1, 0), static_cast<std::int32_t>(sfKnown));
    m_index->ClearChangeMarks(200, -1); // no panel: nothing
}

TEST_F(TremloIndexTest, AfterClearNoKeyIsFound) {
    const std::int32_t keys[] = {Key(okLine1, 3), Key(okLine2, 7), Key(okZone, 1),
                                 m_index->ObjectIdOf(0, okPerimeter, 1)};
    // The keys are taken before Clear, so these lookups show that Clear dropped the panels, zones
    // and perimeters together.
    m_index->Clear();
    EXPECT_FALSE(m_index->PanelExists(3));
    for (std::int32_t key : keys)
        EXPECT_EQ(m_index->FindByKey(key).Kind, okNotFound) << key;
    EXPECT_EQ(m_index->ObjectIdOf(0, okPerimeter, 1), 0);
}

} // namespace
