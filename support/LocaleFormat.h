// Dates, times and numbers as the user's regional settings show them: the
// C locale categories of the environment (LANG, LC_ALL, LC_TIME, LC_NUMERIC).
// The process locale is never switched (setlocale is not thread-safe and the
// host owns it); each formatting call names its locale object instead.
//
// Every formatter takes the instant and the locale as arguments; the short
// helpers use the current time and the environment's locale.
#pragma once

#include <chrono>
#include <ctime>
#include <locale.h>
#include <string>

namespace support {

// A locale object of the C library (newlocale), owned. Move-only.
class UserLocale {
public:
    // name "" takes every category from the environment; a category whose
    // environment value names no installed locale falls back to "C".
    explicit UserLocale(const char* name);
    UserLocale(UserLocale&& other) noexcept;
    UserLocale& operator=(UserLocale&& other) noexcept;
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;
    ~UserLocale();

    // The environment's locale, built once per process.
    static const UserLocale& Environment();

    locale_t handle() const { return m_locale; }
    // False when the name given was not installed and "C" stood in for all.
    bool valid() const { return m_valid; }

private:
    locale_t m_locale = locale_t(0);
    bool m_valid = false;
};

// A local, broken-down instant with its milliseconds.
struct LocalInstant {
    std::tm time{};
    int milliseconds = 0;
};

LocalInstant ToLocalInstant(std::chrono::system_clock::time_point when);
LocalInstant LocalNow();

// The short date, then, unless hours, minutes and seconds are all zero, one
// blank and the long time: "12.03.2024 10:15:30" under ru_RU; "12.03.2024"
// at midnight. UTF-8 (the locale's own characters, e.g. of AM/PM markers).
std::string FormatDateTime(const std::tm& local, const UserLocale& locale);
// The same for now in the environment's locale.
std::string DateTimeText();

// A number with one decimal and the locale's digit grouping, decimal mark and
// group separator as the locale defines them: ru_RU gives "1 234,5" where the
// blank is glibc's U+202F (narrow no-break space), kept as UTF-8.
std::string FormatNumber1(double value, const UserLocale& locale);
std::string FormatNumber1(double value);

} // namespace support
