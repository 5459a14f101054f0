/*
 * Checks locale-dependent formatting. FormatDateTime prints the locale's short date and time,
 * FormatNumber1 prints one decimal place with the locale's grouping and decimal mark, and
 * ToLocalInstant splits a time point into local calendar fields and milliseconds. UserLocale wraps
 * a named locale: an empty name takes the locale from the environment, and an unknown name is
 * invalid and formats like "C". Most cases need ru_RU.UTF-8 installed, which the first test
 * checks.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/LocaleFormat.h"

namespace {

// Months come in counting from 1 and tm_mon counts from 0; tm_isdst -1 lets mktime choose daylight
// saving itself.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    std::mktime(&t); // fills in the day of the week for formats that show it
    return t;
}

// Built once on first use and shared by every test.
const support::UserLocale& Russian() {
    static const support::UserLocale ru("ru_RU.UTF-8");
    return ru;
}

// glibc's ru_RU groups digits with U+202F NARROW NO-BREAK SPACE (not U+00A0
// and not a plain blank); the formatter keeps the locale's own character.
const std::string kRuGroup = "\u202F";

} // namespace

TEST(LocaleFormat, RussianLocaleIsInstalled) {
    ASSERT_TRUE(Russian().valid()) << "run ./run setup to generate ru_RU.UTF-8";
}

// The time is dropped only at exactly 00:00:00; one second or one minute past midnight keeps it.
TEST(LocaleFormat, DateTimeIsShortDateAndLongTimeExceptAtMidnight) {
    struct Case {
        std::tm when;
        const char* text;
    };
    const Case cases[] = {
        {At(2024, 3, 12, 10, 15, 30), "12.03.2024 10:15:30"},
        {At(2024, 3, 12, 0, 0, 0), "12.03.2024"},
        {At(2024, 3, 12, 0, 0, 1), "12.03.2024 00:00:01"},
        {At(2024, 3, 12, 0, 1, 0), "12.03.2024 00:01:00"},
        {At(1999, 12, 31, 23, 59, 59), "31.12.1999 23:59:59"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(support::FormatDateTime(c.when, Russian()), c.text);
}

TEST(LocaleFormat, DateTimeFollowsTheGivenLocale) {
    const support::UserLocale c("C");
    EXPECT_EQ(support::FormatDateTime(At(2024, 3, 12, 10, 15, 30), c), "03/12/24 10:15:30");
}

// LC_ALL is read when the locale is constructed, so unsetting it afterwards does not change
// fromEnvironment.
TEST(LocaleFormat, EnvironmentChoosesTheLocale) {
    setenv("LC_ALL", "ru_RU.UTF-8", 1);
    const support::UserLocale fromEnvironment("");
    unsetenv("LC_ALL");
    EXPECT_TRUE(fromEnvironment.valid());
    EXPECT_EQ(support::FormatDateTime(At(2024, 3, 12, 10, 15, 30), fromEnvironment),
              "12.03.2024 10:15:30");
    EXPECT_EQ(support::FormatNumber1(1234.5, fromEnvironment), "1" + kRuGroup + "234,5");
}

TEST(LocaleFormat, UnknownLocaleFallsBackToC) {
    const support::UserLocale unknown("xx_YY.NOPE");
    EXPECT_FALSE(unknown.valid());
    EXPECT_EQ(support::FormatNumber1(1234.5, unknown), "1234.5");
}

// Values round to one decimal (999.94 to "999,9", 0.04 to "0,0"), and groups of three use the
// locale's own separator; for negatives the separator comes after the sign.
TEST(LocaleFormat, NumberHasOneDecimalAndTheLocalesGrouping) {
    const std::pair<double, std::string> cases[] = {
        {1234.5, "1" + kRuGroup + "234,5"},
        {1234567.89, "1" + kRuGroup + "234" + kRuGroup + "567,9"},
        {999.94, "999,9"},
        {12, "12,0"},
        {0.04, "0,0"},
        {-1234.5, "-1" + kRuGroup + "234,5"},
        {100000, "100" + kRuGroup + "000,0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(support::FormatNumber1(value, Russian()), text) << value;
    EXPECT_EQ(support::FormatNumber1(1234567.89, support::UserLocale("C")), "1234567.9");
}

// One millisecond before the epoch gives 999 ms in the previous second, so the seconds of the two
// instants differ by exactly one modulo 60.
TEST(LocaleFormat, MillisecondsOfAnInstant) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    EXPECT_EQ(support::ToLocalInstant(epoch + milliseconds(47)).milliseconds, 47);
    EXPECT_EQ(support::ToLocalInstant(epoch + seconds(5) + milliseconds(999)).milliseconds, 999);
    const auto before = support::ToLocalInstant(epoch - milliseconds(1));
    EXPECT_EQ(before.milliseconds, 999);
    const auto after = support::ToLocalInstant(epoch);
    EXPECT_EQ((after.time.tm_sec + 60 - before.time.tm_sec) % 60, 1);
}
