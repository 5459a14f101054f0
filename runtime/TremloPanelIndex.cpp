/*
 * Builds and queries the line's run-time index: one TPanelIdx per panel address, with fixed arrays
 * of sensor records for two lines and of zone records, plus the perimeter records, each holding an
 * object key and a 32-bit state word. TPanelIdx::Create resets every record, then reads the line
 * folders before the zones folder, because zone members are resolved among sensors that already
 * have keys. TTremloIndex turns an (address, kind, item) triple into a key or state word, and
 * turns a key back into its triple by searching the perimeters first and then each panel. The zone
 * and perimeter flag methods work out a combined state from the member sensors' words on every
 * call.
 */
#include "runtime/TremloPanelIndex.h"

#include <algorithm>

#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "config/ConfigLookups.h"
#include "host/korvath/KObjects.h"

namespace {

// Kinds arrive with flag bits above 0x7F from some callers; only the kind
// itself counts.
std::int32_t KindOf(std::int32_t kind) {
    // Example: a kind of 0x81 reduces to 1, so flagged and plain kinds reach the same switch case.
    return kind & 0x7F;
}

bool IsSensorKind(std::int32_t kind) {
    return kind == okLine1 || kind == okLine2;
}

std::int32_t IntOf(std::uint32_t word) {
    return static_cast<std::int32_t>(word);
}

// Sensor line folders and the zones folder of a panel object, by number.
constexpr std::int32_t kLine1Folder = 1;
constexpr std::int32_t kLine2Folder = 2;
constexpr std::int32_t kZonesFolder = 4;
// Links from a zone object to its member sensors.
constexpr std::int32_t kZoneMemberKind = 2;

// A new sorter is created for each zone that has members; OleCheck throws if creation fails, which
// stops the panel's load.
ComPtr<IKSubDeviceListSorter> NewSorter() {
    ComPtr<IKSubDeviceListSorter> sorter;
    OleCheck(CoCreateInstance(CLSID_KSubDeviceListSorter, nullptr, CLSCTX_INPROC_SERVER,
                              IKSubDeviceListSorter::iid, sorter.GetVoidAddressOf()));
    return sorter;
}

} // namespace

// ---- TPanelIdx

TSensorRec* TPanelIdx::Sensor(std::int32_t line, std::int32_t number) {
    // Valid lines are 1 and 2 and valid numbers are 0..kSensorCount-1; anything else gives
    // nullptr, which every caller treats as an unknown sensor.
    if ((line != 1 && line != 2) || number < 0 || number >= kSensorCount)
        return nullptr;
    return &Lines[line - 1][number];
}

const TSensorRec* TPanelIdx::Sensor(std::int32_t line, std::int32_t number) const {
    // Forwarding through const_cast is allowed because the non-const overload only computes an
    // address and never writes.
    return const_cast<TPanelIdx*>(this)->Sensor(line, number);
}

TZoneRec* TPanelIdx::Zone(std::int32_t zone) {
    // Zone numbers start at 1, so zone 1 is stored in Zones[0].
    if (zone < 1 || zone > kZoneCount)
        return nullptr;
    return &Zones[zone - 1];
}

const TZoneRec* TPanelIdx::Zone(std::int32_t zone) const {
    return const_cast<TPanelIdx*>(this)->Zone(zone);
}

void TPanelIdx::Create(IKSubDevice* panel) {
    // Every record is reset before reading, so numbers that no longer appear in the configuration
    // keep no key from an earlier load. A Distance, Zone or Position of -1 marks a value that has
    // not been assigned.
    for (auto& line : Lines) {
        for (TSensorRec& sensor : line) {
            sensor.Key = 0;
            sensor.State.Set(0);
            sensor.Line = 0;
            sensor.Number = 0;
            sensor.Distance = -1.0;
            sensor.Zone = -1;
            sensor.Position = -1;
        }
    }
    for (TZoneRec& zone : Zones) {
        zone.Key = 0;
        zone.State.Set(0);
        zone.Line = zone.First = zone.Last = -1;
    }
    Key = 0;
    State.Set(0);

    OleCheck(panel->GetId(&Key));
    // Both lines before the zones: a zone's members are looked up among the
    // sensors already read. Folder 3 carries nothing the run time reads.
    if (ComPtr<IKSubDevice> folder = config::FindNumberedChild(panel, kLine1Folder))
        LoadSensors(folder.Get(), 1);
    if (ComPtr<IKSubDevice> folder = config::FindNumberedChild(panel, kLine2Folder))
        LoadSensors(folder.Get(), 2);
    if (ComPtr<IKSubDevice> folder = config::FindNumberedChild(panel, kZonesFolder))
        LoadZones(folder.Get());
}

// A number outside the line's range skips the object. A duplicate number overwrites the earlier
// object's record, so the last one in the child list wins.
void TPanelIdx::LoadSensors(IKSubDevice* folder, std::int32_t line) {
    ComPtr<IKUnknownList> children;
    OleCheck(folder->GetChildren(children.GetAddressOf()));
    const std::int32_t count = config::ListCount(children.Get());
    const BString distanceName("distance");
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IKSubDevice> object = config::ListItemAsSubDevice(children.Get(), i);
        if (!object)
            continue;
        std::int32_t number = -1;
        OleCheck(object->GetNumber(&number));
        TSensorRec* sensor = Sensor(line, number);
        if (!sensor)
            continue;
        OleCheck(object->GetId(&sensor->Key));
        sensor->Number = number;
        sensor->Line = line;
        // The configurator stores the distance as a float (2.5 m); reading it
        // as an integer would move every alarm position of the zone.
        ComPtr<IKPropertyBag> bag;
        OleCheck(object->GetProperties(bag.GetAddressOf()));
        // 5.0 is used when the object has no property bag, and it is also the default passed to
        // ReadFloat.
        double distance = 5.0;
        if (bag)
            OleCheck(bag->ReadFloat(distanceName.get(), 5.0, &distance));
        sensor->Distance = distance;
    }
}

// Zone objects whose number is outside 1..kZoneCount are skipped.
void TPanelIdx::LoadZones(IKSubDevice* folder) {
    ComPtr<IKUnknownList> children;
    OleCheck(folder->GetChildren(children.GetAddressOf()));
    const std::int32_t count = config::ListCount(children.Get());
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IKSubDevice> object = config::ListItemAsSubDevice(children.Get(), i);
        if (!object)
            continue;
        std::int32_t number = -1;
        OleCheck(object->GetNumber(&number));
        if (Zone(number))
            LoadZone(object.Get(), number);
    }
}

void TPanelIdx::LoadZone(IKSubDevice* zoneObject, std::int32_t zone) {
    TZoneRec& rec = *Zone(zone);
    OleCheck(zoneObject->GetId(&rec.Key));

    ComPtr<IKUnknownList> members;
    // Sorting by the Number property makes a member's position follow the member numbering instead
    // of the child list order.
    OleCheck(zoneObject->GetChildrenOfKind(kZoneMemberKind, members.GetAddressOf()));
    if (members) {
        const BString numberName("Number");
        OleCheck(NewSorter()->SortByProperty(members.Get(), numberName.get(), -1));
    }
    const std::int32_t count = config::ListCount(members.Get());
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IKSubDevice> member = config::ListItemAsSubDevice(members.Get(), i);
        if (!member)
            continue; // keeps its place: the next member's position counts it
        std::int32_t id = 0;
        OleCheck(member->GetId(&id));
        const TKeySearch found = FindInPanel(id);
        // Only members found as sensors of this same panel are linked. A member that belongs to
        // another panel or to no sensor still takes up a position.
        if (!IsSensorKind(found.Kind))
            continue;
        // FindInPanel sets Kind to the line number itself, so it can be passed to Sensor as the
        // line.
        TSensorRec& sensor = *Sensor(found.Kind, found.Item);
        // The zone's line comes from its first linked member, and First and Last are the lowest
        // and highest sensor numbers among the members. Example: members 7, 3 and 5 give First 3
        // and Last 7.
        if (rec.Line == -1)
            rec.Line = found.Kind == okLine1 ? 1 : 2;
        rec.First = rec.First == -1 ? found.Item : std::min(rec.First, found.Item);
        rec.Last = rec.Last == -1 ? found.Item : std::max(rec.Last, found.Item);
        sensor.Zone = zone;
        sensor.Position = i + 1;
    }

    ComPtr<IKSubDeviceExtendedState> state;
    OleCheck(ComPtr<IKSubDevice>(zoneObject).As(&state));
    ComPtr<IKPropertyBag> bag;
    OleCheck(state->GetProperties(bag.GetAddressOf()));
    // armed starts at -1, and -1 is also ReadBool's default, so only an explicit false leaves the
    // zone disarmed; a missing bag leaves it armed.
    std::int16_t armed = -1;
    if (bag) {
        const BString armedName("Armed");
        OleCheck(bag->ReadBool(armedName.get(), -1, &armed));
    }
    if (armed != 0)
        rec.State.Set(rec.State.Get() | sfArmed);
}

// Unknown kinds answer -1; a sensor or zone out of range answers 0, the empty-record key.
std::int32_t TPanelIdx::KeyOf(std::int32_t kind, std::int32_t item) const {
    switch (KindOf(kind)) {
    case okPanel:
        return Key;
    case okLine1:
    case okLine2: {
        const TSensorRec* sensor = Sensor(KindOf(kind), item);
        return sensor ? sensor->Key : 0;
    }
    case okZone: {
        const TZoneRec* zone = Zone(item);
        return zone ? zone->Key : 0;
    }
    default:
        return -1;
    }
}

// -1 marks an unknown kind or an item out of range.
std::int32_t TPanelIdx::StateOf(std::int32_t kind, std::int32_t item) const {
    switch (KindOf(kind)) {
    case okPanel:
        return IntOf(State.Get());
    case okLine1:
    case okLine2: {
        const TSensorRec* sensor = Sensor(KindOf(kind), item);
        return sensor ? IntOf(sensor->State.Get()) : -1;
    }
    case okZone: {
        const TZoneRec* zone = Zone(item);
        return zone ? IntOf(zone->State.Get()) : -1;
    }
    default:
        return -1;
    }
}

// A kind or item out of range is ignored without error.
void TPanelIdx::SetStateOf(std::int32_t kind, std::int32_t item, std::int32_t value) {
    const auto word = static_cast<std::uint32_t>(value);
    switch (KindOf(kind)) {
    case okPanel:
        State.Set(word);
        break;
    case okLine1:
    case okLine2:
        if (TSensorRec* sensor = Sensor(KindOf(kind), item))
            sensor->State.Set(word);
        break;
    case okZone:
        if (TZoneRec* zone = Zone(item))
            zone->State.Set(word);
        break;
    default:
        break;
    }
}

TKeySearch TPanelIdx::FindInPanel(std::int32_t key) const {
    TKeySearch result;
    // Key 0 marks an empty record; it names no object.
    if (key <= 0)
        return result;
    // A match on the panel itself leaves Item at its default, which FindByKey uses to tell it
    // apart from a sensor or zone match.
    if (key == Key) {
        result.Kind = okPanel;
        result.State = IntOf(State.Get());
        return result;
    }
    for (std::int32_t line = 1; line <= 2; ++line) {
        for (const TSensorRec& sensor : Lines[line - 1]) {
            if (sensor.Key == key) {
                result.Kind = line;
                result.Item = static_cast<std::int32_t>(&sensor - Lines[line - 1].data());
                result.State = IntOf(sensor.State.Get());
                return result;
            }
        }
    }
    // Sensors are searched before zones, so a key on both would resolve to the sensor.
    for (std::int32_t zone = 1; zone <= kZoneCount; ++zone) {
        if (Zones[zone - 1].Key == key) {
            result.Kind = okZone;
            result.Item = zone;
            result.State = IntOf(Zones[zone - 1].State.Get());
            return result;
        }
    }
    return result;
}

// ---- TTremloIndex

void TTremloIndex::Clear() {
    // Only the records are released; the arrays keep their size.
    for (auto& perimeter : m_perimeters)
        perimeter.reset();
    for (auto& panel : m_panels)
        panel.reset();
}

// Addresses outside 0..kPanelCount-1 are dropped, and so are numbers outside 1..kPerimeterCount in
// SetPerimeter; perimeters are indexed by their number directly.
void TTremloIndex::SetPanel(std::int32_t address, std::unique_ptr<TPanelIdx> panel) {
    if (address >= 0 && address < kPanelCount)
        m_panels[address] = std::move(panel);
}

void TTremloIndex::SetPerimeter(std::int32_t number, std::unique_ptr<TPerimIdx> perimeter) {
    if (number >= 1 && number <= kPerimeterCount)
        m_perimeters[number] = std::move(perimeter);
}

bool TTremloIndex::PanelExists(std::int32_t address) const {
    return Panel(address) != nullptr;
}

TPanelIdx* TTremloIndex::Panel(std::int32_t address) {
    if (address < 0 || address >= kPanelCount)
        return nullptr;
    return m_panels[address].get();
}

const TPanelIdx* TTremloIndex::Panel(std::int32_t address) const {
    return const_cast<TTremloIndex*>(this)->Panel(address);
}

TPerimIdx* TTremloIndex::Perimeter(std::int32_t number) {
    if (number < 1 || number > kPerimeterCount)
        return nullptr;
    return m_perimeters[number].get();
}

const TPerimIdx* TTremloIndex::Perimeter(std::int32_t number) const {
    return const_cast<TTremloIndex*>(this)->Perimeter(number);
}

std::int32_t TTremloIndex::ObjectIdOf(std::int32_t address, std::int32_t kind,
                                      std::int32_t item) const {
    // Perimeters do not belong to a panel, so the address is ignored for them.
    if (KindOf(kind) == okPerimeter) {
        const TPerimIdx* perimeter = Perimeter(item);
        return perimeter ? perimeter->Key : 0;
    }
    const TPanelIdx* panel = Panel(address);
    if (!panel || item == -1)
        return 0;
    // KeyOf can answer -1 for an unknown kind; it is turned into 0, the same "no object" as an
    // empty record.
    const std::int32_t key = panel->KeyOf(kind, item);
    return key > 0 ? key : 0;
}

std::int32_t TTremloIndex::StateOf(std::int32_t address, std::int32_t kind,
                                   std::int32_t item) const {
    if (KindOf(kind) == okPerimeter) {
        const TPerimIdx* perimeter = Perimeter(item);
        return perimeter ? IntOf(perimeter->State.Get()) : -1;
    }
    const TPanelIdx* panel = Panel(address);
    return panel ? panel->StateOf(kind, item) : -1;
}

void TTremloIndex::SetStateOf(std::int32_t address, std::int32_t kind, std::int32_t item,
                              std::int32_t value) {
    if (KindOf(kind) == okPerimeter) {
        if (TPerimIdx* perimeter = Perimeter(item))
            perimeter->State.Set(static_cast<std::uint32_t>(value));
        return;
    }
    if (TPanelIdx* panel = Panel(address))
        panel->SetStateOf(kind, item, value);
}

TKeySearch TTremloIndex::FindByKey(std::int32_t key) const {
    TKeySearch result;
    if (key <= 0)
        return result;
    // Perimeters are searched first. A panel key is never returned, so callers only ever get a
    // perimeter, sensor or zone.
    for (std::int32_t number = 1; number <= kPerimeterCount; ++number) {
        const TPerimIdx* perimeter = m_perimeters[number].get();
        if (perimeter && perimeter->Key == key) {
            result.Kind = okPerimeter;
            result.Item = number;
            result.State = IntOf(perimeter->State.Get());
            return result;
        }
    }
    for (std::int32_t address = 0; address < kPanelCount; ++address) {
        const TPanelIdx* panel = m_panels[address].get();
        if (!panel)
            continue;
        // A match on the panel's own key has item -1 and does not count.
        const TKeySearch found = panel->FindInPanel(key);
        if (found.Item >= 0) {
            result = found;
            result.Address = address;
            return result;
        }
    }
    return result;
}

std::int32_t TTremloIndex::ZoneOf(std::int32_t address, std::int32_t line,
                                  std::int32_t number) const {
    const TPanelIdx* panel = Panel(address);
    const TSensorRec* sensor = panel ? panel->Sensor(line, number) : nullptr;
    return sensor ? sensor->Zone : -1;
}

std::uint32_t TTremloIndex::ZoneFlags(std::int32_t address, std::int32_t zone) const {
    const TPanelIdx* panel = Panel(address);
    const TZoneRec* rec = panel ? panel->Zone(zone) : nullptr;
    // A zone without members answers 0, with not even sfKnown set. Example: one armed member with
    // an alarm bit and one disarmed member give those alarm bits | sfArmed | sfMixed | sfKnown.
    if (!rec || !rec->HasMembers())
        return 0;
    std::uint32_t flags = 0;
    bool anyArmed = false;
    bool anyDisarmed = false;
    for (const auto& line : panel->Lines) {
        for (const TSensorRec& sensor : line) {
            // Key 0 marks a sensor number the configuration never filled.
            if (sensor.Key == 0 || sensor.Zone != zone)
                continue;
            const std::uint32_t word = sensor.State.Get();
            flags |= word & sfAnyAlarm;
            if (word & sfArmed)
                anyArmed = true;
            else
                anyDisarmed = true;
        }
    }
    if (anyArmed)
        flags |= sfArmed;
    if (anyArmed && anyDisarmed)
        flags |= sfMixed;
    return flags | sfKnown;
}

TZoneDistance TTremloIndex::ZoneDistance(std::int32_t address, std::int32_t zone, std::int32_t line,
                                         std::int32_t number) const {
    TZoneDistance result;
    const TPanelIdx* panel = Panel(address);
    // If the panel, zone or sensor is missing, both distances keep their default values.
    if (!panel || zone == -1 || number == -1)
        return result;
    result.Total = 0.0;
    result.UpTo = 0.0;
    // Positions 1..198: one per sensor of the panel's two lines.
    constexpr std::int32_t kMaxPosition = 198;
    std::array<const TSensorRec*, kMaxPosition + 1> byPosition{};
    for (const auto& records : panel->Lines) {
        for (const TSensorRec& sensor : records) {
            if (sensor.Zone != zone)
                continue;
            result.Total += sensor.Distance;
            if (sensor.Position >= 1 && sensor.Position <= kMaxPosition)
                byPosition[sensor.Position] = &sensor;
        }
    }
    const std::int32_t wantedLine = line == 1 ? 1 : 2;
    // The walk stops at the first gap in the positions. Example: positions 1..3 with 5, 2.5 and 5
    // metres and the sensor at position 2 give Total 12.5 and UpTo 7.5. If the sensor is not
    // found, UpTo is the sum of the unbroken run of positions.
    for (std::int32_t position = 1; position <= kMaxPosition && byPosition[position]; ++position) {
        const TSensorRec& sensor = *byPosition[position];
        result.UpTo += sensor.Distance;
        if (sensor.Number == number && sensor.Line == wantedLine)
            break;
    }
    return result;
}

// zone -1 clears the change mark on every sensor of the panel.
void TTremloIndex::ClearChangeMarks(std::int32_t address, std::int32_t zone) {
    TPanelIdx* panel = Panel(address);
    if (!panel)
        return;
    for (auto& line : panel->Lines) {
        for (TSensorRec& sensor : line) {
            if (zone == -1 || sensor.Zone == zone)
                sensor.State.Set(sensor.State.Get() & ~sfChanged);
        }
    }
}

// Both keys are resolved through the index, so the panels must already be in it before perimeters
// are filled. No duplicate check is made: a key added twice is stored twice.
bool TTremloIndex::AddSensorToPerimeter(std::int32_t perimeterKey, std::int32_t sensorKey) {
    const TKeySearch perimeter = FindByKey(perimeterKey);
    if (perimeter.Kind != okPerimeter)
        return false;
    if (!IsSensorKind(FindByKey(sensorKey).Kind))
        return false;
    Perimeter(perimeter.Item)->Sensors.push_back(sensorKey);
    return true;
}

std::uint32_t TTremloIndex::PerimeterFlags(std::int32_t number) const {
    const TPerimIdx* perimeter = Perimeter(number);
    // An empty perimeter answers 0. Keys that no longer resolve to a sensor are skipped, so if
    // every key is skipped the result is sfKnown alone.
    if (!perimeter || perimeter->Sensors.empty())
        return 0;
    bool alarm = false, fault = false, armed = false, disarmed = false;
    for (const std::int32_t key : perimeter->Sensors) {
        if (key <= 0)
            continue;
        const TKeySearch found = FindByKey(key);
        if (!IsSensorKind(found.Kind))
            continue;
        const auto word = static_cast<std::uint32_t>(found.State);
        if (word & sfKnown) {
            fault = fault || (word & sfFault);
            alarm = alarm || (word & sfAlarm);
        } else {
            fault = true; // a sensor without state counts as a fault
        }
        if (word & sfArmed)
            armed = true;
        else
            disarmed = true;
    }
    // sfMixed is set only together with sfArmed, when armed and disarmed members both occur.
    std::uint32_t flags = sfKnown;
    if (alarm)
        flags |= sfAlarm;
    if (armed) {
        flags |= sfArmed;
        if (disarmed)
            flags |= sfMixed;
    }
    if (fault)
        flags |= sfFault;
    return flags;
}
