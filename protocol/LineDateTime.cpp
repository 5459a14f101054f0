/*
 * Converts a broken-down local instant to the platform date-time: whole days since 30.12.1899 from
 * a calendar count, plus the time of day, to the millisecond, as a fraction of a day.
 */
#include "protocol/LineDateTime.h"

#include <cstdint>

namespace tremlo_line {
namespace {
// Days from 01.01.1970 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the previous year, so the leap day ends a year and
    // doy needs no leap test; 01.01.1970 runs as month 1 of 1969 (doy 306, era 4, yoe 369) and
    // comes out as 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
constexpr std::int64_t kDayZero = -25569; // 30.12.1899 counted from 01.01.1970
} // namespace

double ToDateTime(const support::LocalInstant& local) {
    const std::tm& t = local.time;
    // tm_year counts from 1900 and tm_mon from 0; subtracting the negative kDayZero adds 25569, so
    // 01.01.1970 12:00:00.000 gives 25569 + 43200000 / 86400000 = 25569.5.
    const std::int64_t days =
        DaysFromCivil(std::int64_t(t.tm_year) + 1900, unsigned(t.tm_mon + 1), unsigned(t.tm_mday)) -
        kDayZero;
    const double ms =
        ((t.tm_hour * 60.0 + t.tm_min) * 60.0 + t.tm_sec) * 1000.0 + double(local.milliseconds);
    return double(days) + ms / 86400000.0;
}

double NowDateTime() {
    return ToDateTime(support::LocalNow());
}

} // namespace tremlo_line
