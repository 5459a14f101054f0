// Date-times in the host's output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/CodeNames.h"
#include "platform/DateTime.h"

namespace {

class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

} // namespace

TEST(PlatformDateTime, FormatsLocalDateTimesWithMillisecondsAndOffset) {
    TimeZone utc("UTC0");
    const struct {
        double value;
        const char* iso;
        const char* local;
    } cases[] = {
        {45363.5, "2024-03-12T12:00:00.000+00:00", "2024-03-12 12:00:00.000"},
        {45363.0 + (10 * 3600 + 15 * 60 + 30.123) / 86400.0, "2024-03-12T10:15:30.123+00:00",
         "2024-03-12 10:15:30.123"},
        {25569.0, "1970-01-01T00:00:00.000+00:00", "1970-01-01 00:00:00.000"},
        {2.0, "1900-01-01T00:00:00.000+00:00", "1900-01-01 00:00:00.000"},
        {45351.999999999, "2024-03-01T00:00:00.000+00:00", "2024-03-01 00:00:00.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iso);
        EXPECT_EQ(platform::FormatIsoDateTime(c.value), c.iso);
        EXPECT_EQ(platform::FormatLocalDateTime(c.value), c.local);
    }
}

TEST(PlatformDateTime, TheOffsetIsTheOneInForceAtThatTime) {
    // A fixed rule, so that the test needs no time-zone database: +03:00 in
    // winter, +04:00 in summer (from the last Sunday of March).
    TimeZone zone("XXX-3YYY-4,M3.5.0,M10.5.0");
    EXPECT_EQ(platform::FormatIsoDateTime(45363.5), "2024-03-12T12:00:00.000+03:00");
    EXPECT_EQ(platform::FormatIsoDateTime(45458.5), "2024-06-15T12:00:00.000+04:00");
}

TEST(PlatformDateTime, NowIsLocalWallClockTime) {
    TimeZone zone("XXX-3");
    const std::time_t before = std::time(nullptr);
    const double now = platform::NowDateTime();
    const double expected = 25569.0 + (double(before) + 3 * 3600) / 86400.0;
    EXPECT_NEAR(now, expected, 2.0 / 86400);
}

TEST(PlatformCodeNames, CodesHaveReadableNamesAndUnknownOnesTheirNumber) {
    EXPECT_EQ(platform::StateName(4), "Alarm");
    EXPECT_EQ(platform::StateName(34), "Armed / normal");
    EXPECT_EQ(platform::StateName(77), "state 77");
    EXPECT_EQ(platform::EventName(7), "Alarm");
    EXPECT_EQ(platform::EventName(35), "Disarm command accepted");
    EXPECT_EQ(platform::EventName(1), "event 1");
    EXPECT_EQ(platform::LinkStateName(2), "Link lost");
}
