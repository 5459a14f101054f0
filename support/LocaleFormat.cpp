/*
 * Formats dates, times and numbers through a locale_t owned by UserLocale, never the process
 * locale: nl_langinfo_l supplies each locale's patterns and symbols, which strftime_l or the
 * grouping code below applies. The environment's locale is a function-local static shared by the
 * short helpers. Instants are broken down into local time with milliseconds before FormatDateTime
 * sees them.
 */
#include "support/LocaleFormat.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <langinfo.h>
#include <utility>
#include <vector>

namespace support {

namespace {

// Categories the formatters read. Built category by category so that one
// misspelt variable (LC_TIME=xx) does not throw away the others.
constexpr int kCategories[] = {LC_TIME_MASK, LC_NUMERIC_MASK, LC_CTYPE_MASK};

// An empty or null pattern yields empty text; strftime_l answers 0 when the result does not fit
// 256 bytes, which also yields empty text.
std::string Strftime(const char* format, const std::tm& t, locale_t loc) {
    if (!format || !*format)
        return {};
    char buffer[256];
    const std::size_t n = strftime_l(buffer, sizeof buffer, format, &t, loc);
    return std::string(buffer, n);
}

} // namespace

UserLocale::UserLocale(const char* name) {
    // Starts from a full "C" locale so that each category outside kCategories, and each one whose
    // name fails, stays "C"; a failed newlocale leaves the base untouched, so only m_valid records
    // the failure.
    m_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    m_valid = true;
    for (const int mask : kCategories) {
        if (locale_t next = newlocale(mask, name, m_locale))
            m_locale = next; // newlocale reused (or freed) the base
        else
            m_valid = false;
    }
}

UserLocale::UserLocale(UserLocale&& other) noexcept
    : m_locale(std::exchange(other.m_locale, locale_t(0))), m_valid(other.m_valid) {}

UserLocale& UserLocale::operator=(UserLocale&& other) noexcept {
    std::swap(m_locale, other.m_locale);
    std::swap(m_valid, other.m_valid);
    return *this;
}

UserLocale::~UserLocale() {
    if (m_locale)
        freelocale(m_locale);
}

const UserLocale& UserLocale::Environment() {
    static const UserLocale environment("");
    return environment;
}

LocalInstant ToLocalInstant(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Truncating division leaves a negative remainder before the epoch, so it is borrowed from the
    // seconds: -1500 ms gives -1 s and -500, corrected to -2 s and 500 ms.
    const auto ms = time_point_cast<milliseconds>(when).time_since_epoch().count();
    std::time_t seconds = std::time_t(ms / 1000);
    int milli = int(ms % 1000);
    if (milli < 0) {
        milli += 1000;
        --seconds;
    }
    LocalInstant instant;
    localtime_r(&seconds, &instant.time);
    instant.milliseconds = milli;
    return instant;
}

LocalInstant LocalNow() {
    return ToLocalInstant(std::chrono::system_clock::now());
}

std::string FormatDateTime(const std::tm& local, const UserLocale& locale) {
    const locale_t loc = locale.handle();
    std::string text = Strftime(nl_langinfo_l(D_FMT, loc), local, loc);
    // Exact midnight prints the date alone; an empty time pattern falls back to 24-hour hours,
    // minutes and seconds.
    if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) {
        const char* timeFormat = nl_langinfo_l(T_FMT, loc);
        text += ' ';
        text += Strftime(timeFormat && *timeFormat ? timeFormat : "%H:%M:%S", local, loc);
    }
    return text;
}

std::string DateTimeText() {
    return FormatDateTime(LocalNow().time, UserLocale::Environment());
}

std::string FormatNumber1(double value, const UserLocale& locale) {
    // 400 bytes hold the longest fixed form of a double, about 309 integer digits plus sign, point
    // and one decimal.
    char digits[400];
    const auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
    if (ec != std::errc())
        return {};
    std::string_view plain(digits, std::size_t(end - digits));
    // inf and nan come back as to_chars wrote them, ungrouped and without the locale's decimal
    // mark.
    if (!std::isfinite(value))
        return std::string(plain);

    const locale_t loc = locale.handle();
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    const char* separator = nl_langinfo_l(THOUSEP, loc);
    const char* grouping = nl_langinfo_l(GROUPING, loc);

    std::string sign;
    if (!plain.empty() && plain.front() == '-') {
        sign = "-";
        plain.remove_prefix(1);
    }
    const std::size_t point = plain.find('.');
    const std::string_view whole = plain.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : plain.substr(point + 1);

    // Group from the right: each grouping byte is the size of the next group
    // to the left, the last one repeats, CHAR_MAX stops grouping.
    std::string grouped;
    // With grouping "\3", whole "1234567" is cut into "567", then "234" (the last size repeats
    // because g[1] is the terminator), then "1" since 3 >= 1; the parts are joined in reverse as
    // 1, 234, 567 with separators. A size equal to what remains takes it whole, so "123" gets no
    // separator.
    if (separator && *separator && grouping && *grouping) {
        std::size_t remaining = whole.size();
        const char* g = grouping;
        std::size_t size = std::size_t(static_cast<unsigned char>(*g));
        std::vector<std::string_view> parts;
        while (remaining > 0) {
            if (*g == CHAR_MAX || size == 0 || size >= remaining) {
                parts.push_back(whole.substr(0, remaining));
                break;
            }
            parts.push_back(whole.substr(remaining - size, size));
            remaining -= size;
            if (g[1] != '\0') {
                ++g;
                size = std::size_t(static_cast<unsigned char>(*g));
            }
        }
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            if (it != parts.rbegin())
                grouped += separator;
            grouped += *it;
        }
    } else {
        grouped = std::string(whole);
    }

    // The sign goes back ahead of the grouped digits so it never lands between groups; an empty
    // radix falls back to ".".
    std::string text = sign + grouped;
    if (!fraction.empty()) {
        text += radix && *radix ? radix : ".";
        text += fraction;
    }
    return text;
}

std::string FormatNumber1(double value) {
    return FormatNumber1(value, UserLocale::Environment());
}

} // namespace support
