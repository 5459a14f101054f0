/*
 * Converts between the platform's local date-times (days since 30.12.1899 as a double) and the
 * system clock or Unix seconds, and formats them as text. Each conversion adds or removes the
 * local UTC offset once, so the day arithmetic in ToCivil and CivilFromDays can treat wall-clock
 * time as if it were UTC. Only FormatIsoDateTime asks the C library again for the offset in force
 * at the time it formats.
 */
#include "platform/DateTime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace platform {

namespace {

constexpr std::int64_t kUnixEpochDay = 25569; // 01.01.1970 counted from 30.12.1899
constexpr std::int64_t kMsPerDay = 86400000;

struct TCivil {
    std::int64_t year;
    int month, day, hour, minute, second, millisecond;
};

// Days since 01.01.1970 -> calendar date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
    // Counts days from 1 March of year 0 in 400-year eras of 146097 days, so each leap day falls
    // at the end of a counted year; the shift keeps the era division right for negative days.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March (0 is March, 10 is January), so January and February belong to
    // the next calendar year, hence the ++y below.
    m = int(mp < 10 ? mp + 3 : mp - 9);
    if (m <= 2)
        ++y;
}

// Local wall-clock milliseconds since 01.01.1970 (as if it were UTC).
std::int64_t WallMilliseconds(double dateTime) {
    return std::llround((dateTime - double(kUnixEpochDay)) * double(kMsPerDay));
}

TCivil ToCivil(double dateTime) {
    const std::int64_t ms = WallMilliseconds(dateTime);
    std::int64_t days = ms / kMsPerDay;
    std::int64_t rest = ms % kMsPerDay;
    // Floors toward earlier days: ms = -1 gives days -1 and rest 86399999, which is 31.12.1969
    // 23:59:59.999.
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    TCivil c{};
    CivilFromDays(days, c.year, c.month, c.day);
    c.hour = int(rest / 3600000);
    c.minute = int(rest / 60000 % 60);
    c.second = int(rest / 1000 % 60);
    c.millisecond = int(rest % 1000);
    return c;
}

// Offset of local time from UTC, in minutes, at a local wall-clock time.
long LocalOffsetMinutes(const TCivil& c) {
    std::tm tm{};
    tm.tm_year = int(c.year - 1900);
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    // -1 lets mktime decide whether daylight saving applies; an instant it cannot form makes the
    // offset 0.
    tm.tm_isdst = -1;
    const std::time_t instant = std::mktime(&tm);
    if (instant == std::time_t(-1))
        return 0;
    std::tm local{};
    localtime_r(&instant, &local);
    return local.tm_gmtoff / 60;
}

} // namespace

double NowDateTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    localtime_r(&ts.tv_sec, &local);
    // Adds the offset now in force, so 12:00 local on 01.01.1970 gives 25569.5.
    const std::int64_t wallSeconds = std::int64_t(ts.tv_sec) + local.tm_gmtoff;
    const std::int64_t ms = wallSeconds * 1000 + ts.tv_nsec / 1000000;
    return double(kUnixEpochDay) + double(ms) / double(kMsPerDay);
}

double UnixToDateTime(double unixSeconds) {
    // Truncated to whole seconds only to look up the offset; the fraction still reaches the
    // result.
    const auto seconds = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    const double wallSeconds = unixSeconds + double(local.tm_gmtoff);
    return double(kUnixEpochDay) + wallSeconds / (double(kMsPerDay) / 1000.0);
}

std::string FormatIsoDateTime(double dateTime) {
    const TCivil c = ToCivil(dateTime);
    const long offset = LocalOffsetMinutes(c);
    const long absOffset = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second,
                  c.millisecond, offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return text;
}

std::string FormatLocalDateTime(double dateTime) {
    const TCivil c = ToCivil(dateTime);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d.%03d",
                  static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second,
                  c.millisecond);
    return text;
}

} // namespace platform
