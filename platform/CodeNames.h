// Readable names of the state and event codes drivers report. The codes are
// the platform's; a driver only picks numbers, so the names live here, in the
// host's output.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// "Alarm" for 4 and so on; "state N" for a code without a name. 0 is the
// state after a reset.
std::string StateName(std::int32_t code);
// The journal's record of an operator's command given through the web view;
// its value names the command and the user.
inline constexpr std::int32_t kOperatorCommandEvent = 1000;

// The journal's events of an alarm and of a second alarm.
inline constexpr std::int32_t kAlarmEvent = 7;
inline constexpr std::int32_t kSecondAlarmEvent = 6;

// "Alarm" for 7 and so on; "event N" for a code without a name.
std::string EventName(std::int32_t code);
// 0 "Connected", 2 "Link lost"; "link state N" otherwise.
std::string LinkStateName(std::int32_t code);

// Type codes of the configuration objects the host knows by name ("driver",
// "panel", ...); "type N" otherwise.
std::string ObjectTypeName(std::int32_t type);

// Object types and link kinds of the configuration tree.
namespace types {
inline constexpr std::int32_t kPanel = 5;
inline constexpr std::int32_t kSensor = 6;
inline constexpr std::int32_t kZone = 13;
// The stand-in's own type for driver-level perimeters; drivers find them
// through the kind-7 folder and never look at their type.
inline constexpr std::int32_t kPerimeter = 14;
inline constexpr std::int32_t kSerialPort = 42;
inline constexpr std::int32_t kFolder = 43;
inline constexpr std::int32_t kDriver = 261;
} // namespace types

namespace kinds {
inline constexpr std::int32_t kZoneMember = 2;
inline constexpr std::int32_t kPerimeterMember = 5;
inline constexpr std::int32_t kPanelsFolder = 6;
inline constexpr std::int32_t kPerimetersFolder = 7;
} // namespace kinds

} // namespace platform
