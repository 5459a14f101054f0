// Date-times as the platform passes them: days since 30.12.1899 as a double,
// local time, the fraction being the time of day.
#pragma once

#include <string>

namespace platform {

// The current local time as a date-time, to the millisecond.
double NowDateTime();

// A wall-clock time in seconds since the Unix epoch as a date-time.
double UnixToDateTime(double unixSeconds);

// ISO 8601 with milliseconds and the local offset in force at that time:
// "2024-03-12T10:15:30.123+03:00".
std::string FormatIsoDateTime(double dateTime);

// The same without the offset and with a space, for people:
// "2024-03-12 10:15:30.123".
std::string FormatLocalDateTime(double dateTime);

} // namespace platform
