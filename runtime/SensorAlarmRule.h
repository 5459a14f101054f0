// Which alarm event a status reply raises for an armed sensor.
//
// A sensor may report the alarm bit, the second-alarm bit or both; its
// state word shows one of them. Whether a bit rises is judged against the
// bits the sensor reported in the previous reply, not against the one shown:
// a bit that was not reported before and is reported now gives its event
// once; both rising together give the alarm only; while a bit stays it gives
// nothing, so a sensor holding both does not flap between the two.
//
// Pure; any thread.
#pragma once

#include <cstdint>

namespace sensor_alarm {

// The alarm bits of a reply, as a sensor's state word keeps them for the
// next reply (outside the low byte the analysis compares).
inline constexpr std::uint32_t kReportedAlarm = 0x100;
inline constexpr std::uint32_t kReportedAlarm2 = 0x200;
inline constexpr std::uint32_t kReportedMask = kReportedAlarm | kReportedAlarm2;

inline constexpr std::int32_t kNoEvent = 0;
inline constexpr std::int32_t kAlarmEvent = 7;
inline constexpr std::int32_t kAlarm2Event = 6;

// before, now: kReported* bits of the previous reply and of this one.
constexpr std::int32_t RisingEvent(std::uint32_t before, std::uint32_t now) {
    const std::uint32_t rising = now & ~before & kReportedMask;
    if (rising & kReportedAlarm)
        return kAlarmEvent;
    if (rising & kReportedAlarm2)
        return kAlarm2Event;
    return kNoEvent;
}

} // namespace sensor_alarm
