// The run-time index: the driver instance's picture of its equipment. For
// every panel address the panel's record, its sensors on two lines and its
// zones; and the driver's perimeters. Records keep the id of the
// configuration object they stand for (the key) and a state word; the index
// holds no platform object.
//
// Threads: filled by Load on the platform's thread while the line's threads
// are inactive; afterwards only state words change. The analysis thread reads
// and writes them, the polling thread reads them to build arming maps, the
// platform's thread reads and writes them in ExecuteCommand and Wait. There
// is no lock: a state word is a 32-bit value read and written whole.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct IKSubDevice;

// Object kinds by which every lookup names an object (address, kind, item).
inline constexpr std::int32_t okPanel = 0;
inline constexpr std::int32_t okLine1 = 1;
inline constexpr std::int32_t okLine2 = 2;
inline constexpr std::int32_t okZone = 3;
inline constexpr std::int32_t okPerimeter = 4;
inline constexpr std::int32_t okNotFound = 6;

// Flags of sensor and zone state words; bits 16..23 hold the state code last
// shown for the object.
inline constexpr std::uint32_t sfArmed = 0x01;
inline constexpr std::uint32_t sfKnown = 0x02;
inline constexpr std::uint32_t sfChanged = 0x04;
inline constexpr std::uint32_t sfAlarm = 0x08;
inline constexpr std::uint32_t sfAlarm2 = 0x10;
inline constexpr std::uint32_t sfFault = 0x20;
inline constexpr std::uint32_t sfMixed = 0x40;
// Bits 8 and 9 of a sensor's word keep the alarm bits of its last reply
// (SensorAlarmRule.h).
// A word that was known when its panel's link was lost: it keeps what it
// knew, and the first reply after the link returns is compared with that
// instead of being taken for the first one ever.
inline constexpr std::uint32_t sfLost = 0x400;
inline constexpr std::uint32_t sfAnyAlarm = sfAlarm | sfAlarm2 | sfFault;

// Flags of a panel's state word.
inline constexpr std::uint32_t pfOnline = 0x02;
inline constexpr std::uint32_t pfCondition1 = 0x100;
inline constexpr std::uint32_t pfCondition2 = 0x200;
inline constexpr std::uint32_t pfCondition3 = 0x400;
inline constexpr std::uint32_t pfCondition4 = 0x800;
inline constexpr std::uint32_t pfCondition5 = 0x1000;
inline constexpr std::uint32_t pfCondition6 = 0x2000; // normal when set

inline constexpr std::int32_t kPanelCount = 255;    // addresses 0..254
inline constexpr std::int32_t kSensorCount = 100;   // sensor numbers 0..99 per line
inline constexpr std::int32_t kZoneCount = 4;       // zones 1..4
inline constexpr std::int32_t kPerimeterCount = 99; // perimeters 1..99

// A state word shared between threads without a lock.
class TStateWord {
public:
    std::uint32_t Get() const { return m_value.load(std::memory_order_relaxed); }
    void Set(std::uint32_t value) { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> m_value{0};
};

struct TSensorRec {
    std::int32_t Key = 0; // 0: no sensor at this number
    TStateWord State;
    std::int32_t Line = 0;
    std::int32_t Number = 0;
    double Distance = -1.0;     // metres from the previous sensor of the zone
    std::int32_t Zone = -1;     // 1..4, -1 = none
    std::int32_t Position = -1; // 1-based place in the zone
};

struct TZoneRec {
    std::int32_t Key = 0; // 0: no zone
    TStateWord State;
    std::int32_t Line = -1;  // line of the first member
    std::int32_t First = -1; // lowest member number
    std::int32_t Last = -1;  // highest member number

    bool HasMembers() const { return First != -1 && Last != -1; }
};

// What a key search answers. kind okNotFound (6) when nothing matched.
struct TKeySearch {
    std::int32_t Address = -1;
    std::int32_t State = 0;
    std::int32_t Item = -1;
    std::int32_t Kind = okNotFound;
};

struct TZoneDistance {
    double Total = -1.0; // the zone's length
    double UpTo = -1.0;  // from the zone's start up to and including the sensor
};

class TPerimIdx {
public:
    std::int32_t Key = 0;
    TStateWord State;                  // 1 when "Armed" was true at load
    std::vector<std::int32_t> Sensors; // sensor keys in the perimeter's order
};

class TPanelIdx {
public:
    TPanelIdx() = default;
    TPanelIdx(const TPanelIdx&) = delete;
    TPanelIdx& operator=(const TPanelIdx&) = delete;

    // Fills the record from a panel object: its line folders (1, 2) and its
    // zones folder (4). Platform failures raise.
    void Create(IKSubDevice* panel);

    // kind 0: the panel; 1, 2: sensor item of that line; 3: zone item.
    // Other kinds answer -1; an item outside its range answers 0.
    std::int32_t KeyOf(std::int32_t kind, std::int32_t item) const;
    // Out-of-range kinds and items answer -1.
    std::int32_t StateOf(std::int32_t kind, std::int32_t item) const;
    void SetStateOf(std::int32_t kind, std::int32_t item, std::int32_t value);
    // Kind, state and item of the object with the key; the panel itself
    // answers kind 0 with item -1.
    TKeySearch FindInPanel(std::int32_t key) const;

    // The record of a sensor (line 1 or 2, number 0..99) or zone (1..4);
    // null outside the ranges.
    TSensorRec* Sensor(std::int32_t line, std::int32_t number);
    const TSensorRec* Sensor(std::int32_t line, std::int32_t number) const;
    TZoneRec* Zone(std::int32_t zone);
    const TZoneRec* Zone(std::int32_t zone) const;

    std::int32_t Key = 0;
    TStateWord State;
    std::array<std::array<TSensorRec, kSensorCount>, 2> Lines;
    std::array<TZoneRec, kZoneCount> Zones; // zone z at Zones[z - 1]

private:
    void LoadSensors(IKSubDevice* folder, std::int32_t line);
    void LoadZones(IKSubDevice* folder);
    void LoadZone(IKSubDevice* zoneObject, std::int32_t zone);
};

class TTremloIndex {
public:
    TTremloIndex() = default;
    TTremloIndex(const TTremloIndex&) = delete;
    TTremloIndex& operator=(const TTremloIndex&) = delete;

    void Clear();
    // Addresses outside 0..254 and numbers outside 1..99 are not stored.
    void SetPanel(std::int32_t address, std::unique_ptr<TPanelIdx> panel);
    void SetPerimeter(std::int32_t number, std::unique_ptr<TPerimIdx> perimeter);

    bool PanelExists(std::int32_t address) const;
    TPanelIdx* Panel(std::int32_t address);
    const TPanelIdx* Panel(std::int32_t address) const;
    TPerimIdx* Perimeter(std::int32_t number);
    const TPerimIdx* Perimeter(std::int32_t number) const;

    // Key of an object; 0 when there is none.
    std::int32_t ObjectIdOf(std::int32_t address, std::int32_t kind, std::int32_t item) const;
    // State word of an object; -1 when there is none.
    std::int32_t StateOf(std::int32_t address, std::int32_t kind, std::int32_t item) const;
    void SetStateOf(std::int32_t address, std::int32_t kind, std::int32_t item, std::int32_t value);
    // Perimeters first, then panels in address order; panels themselves are
    // never found. Keys of 0 or less are never found.
    TKeySearch FindByKey(std::int32_t key) const;
    // The zone (1..4) of a sensor; -1 for none.
    std::int32_t ZoneOf(std::int32_t address, std::int32_t line, std::int32_t number) const;
    // Aggregate of a zone's members; 0 when the zone has none.
    std::uint32_t ZoneFlags(std::int32_t address, std::int32_t zone) const;
    TZoneDistance ZoneDistance(std::int32_t address, std::int32_t zone, std::int32_t line,
                               std::int32_t number) const;
    // Clears sfChanged of the sensors of a zone, or of all sensors for -1.
    void ClearChangeMarks(std::int32_t address, std::int32_t zone);
    bool AddSensorToPerimeter(std::int32_t perimeterKey, std::int32_t sensorKey);
    std::uint32_t PerimeterFlags(std::int32_t number) const;

private:
    std::array<std::unique_ptr<TPerimIdx>, kPerimeterCount + 1> m_perimeters; // 1..99
    std::array<std::unique_ptr<TPanelIdx>, kPanelCount> m_panels;             // 0..254
};
