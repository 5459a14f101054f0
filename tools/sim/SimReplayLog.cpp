/*
 * Parses a driver's exchange log text into time-stamped sent and received frames, skipping damaged
 * lines with a warning that names the file and line. ParseLine splits a line into its time stamp,
 * the sent or received word, the hex dump and the byte count. ParseLogDateTime converts the
 * stamp's date and time into milliseconds. ParseExchangeLog splits the text into lines and
 * converts each line to UTF-8 by itself. ReadExchangeLogs reads whole files, parses each one into
 * its own ExchangeLog, orders the files by their first frame time and concatenates frames and
 * warnings.
 */
#include "tools/sim/SimReplayLog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/TextEncoding.h"

namespace tremlo_sim {

namespace {

// The words the driver writes before a dump, as UTF-8.
constexpr std::string_view kSentWord = "Передано";
constexpr std::string_view kReceivedWord = "Принято";
constexpr std::string_view kBytesWord = "байт)";

// Removes leading and trailing white space, as classified by std::isspace; the result is a view
// into the same text.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Accepts only a text that is entirely one decimal int; a leading minus sign is accepted. An empty
// text, trailing characters or a value that overflows int give none.
std::optional<int> Number(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also fails on an empty range, so the empty check here only adds a second guard.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Splits "a.b.c" (any one separator) into exactly three numbers.
bool ThreeNumbers(std::string_view text, char separator, int out[3]) {
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? text.find(separator) : text.size();
        if (end == std::string_view::npos)
            return false;
        const auto value = Number(text.substr(0, end));
        if (!value)
            return false;
        out[i] = *value;
        // Skips the field and its separator; after the third field the view is empty.
        text.remove_prefix(i < 2 ? end + 1 : end);
    }
    return true;
}

// Counts days from 1970-01-01 in the proleptic Gregorian calendar, for negative years as well.
// Traced for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 +
// 135080 - 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // Treats January and February as the last months of the previous year, so that a leap day
    // falls at the end of the counted year.
    y -= m <= 2;
    // Rounds the era down for negative years, where plain division would round toward zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Each white-space-separated token must be exactly two hex digits, so "0A 1f" gives {0x0A, 0x1F}
// and "0A1F" or "0A:" fail. An empty text gives an empty vector; the caller rejects that.
std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in{std::string(text)};
    for (std::string token; in >> token;) {
        if (token.size() != 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
            !std::isxdigit(static_cast<unsigned char>(token[1])))
            return std::nullopt;
        // The token is already checked to be two hex digits, so stoi cannot throw here and the
        // value is at most 0xFF.
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(token, nullptr, 16)));
    }
    return bytes;
}

// Frame is a parsed frame. Other is a stamped line with some other text, passed over silently.
// Broken is skipped with a warning.
enum class LineKind { Frame, Other, Broken };

// One line: a frame, another text of the log, or a line that is broken
// (with why).
LineKind ParseLine(std::string_view line, LoggedFrame& frame, std::string& why) {
    // The stamp is expected as "DATE TIME:mmm > ". The milliseconds are the three characters
    // between the colon and " > ", and arrow >= 5 keeps the substrings below inside the line.
    const std::size_t arrow = line.find(" > ");
    if (arrow == std::string_view::npos || arrow < 5 || line[arrow - 4] != ':') {
        why = "no time stamp";
        return LineKind::Broken;
    }
    // Trim allows a padded millisecond field such as " 45" to be read.
    const auto milliseconds = Number(Trim(line.substr(arrow - 3, 3)));
    const auto wall = ParseLogDateTime(line.substr(0, arrow - 4));
    if (!milliseconds || *milliseconds < 0 || *milliseconds > 999 || !wall) {
        why = "a time stamp that cannot be read";
        return LineKind::Broken;
    }
    std::string_view text = line.substr(arrow + 3);
    if (text.substr(0, kSentWord.size()) == kSentWord) {
        frame.sent = true;
        text.remove_prefix(kSentWord.size());
    } else if (text.substr(0, kReceivedWord.size()) == kReceivedWord) {
        frame.sent = false;
        text.remove_prefix(kReceivedWord.size());
    } else if (!text.empty() && (kSentWord.starts_with(text) || kReceivedWord.starts_with(text))) {
        why = "the line is cut short";
        return LineKind::Broken;
    } else {
        return LineKind::Other;
    }
    // The date-time gives whole seconds and the three-digit field adds the milliseconds.
    frame.ms = *wall + *milliseconds;
    // The count is the last " (" group and must end with kBytesWord. The length check keeps the
    // subtraction below from going under zero.
    const std::size_t open = text.rfind(" (");
    if (open == std::string_view::npos || Trim(text.substr(open + 2)).size() < kBytesWord.size() ||
        !text.ends_with(kBytesWord)) {
        why = "the line is cut short";
        return LineKind::Broken;
    }
    // This is the text between " (" and kBytesWord, trimmed, e.g. "3" in "... 0A 0B 0C (3
    // <kBytesWord>".
    const std::string_view countText =
        Trim(text.substr(open + 2, text.size() - kBytesWord.size() - open - 2));
    const auto count = Number(countText);
    auto bytes = HexBytes(text.substr(0, open));
    if (!count || !bytes) {
        why = "the dump is garbled";
        return LineKind::Broken;
    }
    // The count written on the line must match the dump, so a dump cut short in the middle shows
    // up as a mismatch; an empty dump is rejected as well.
    if (bytes->empty() || std::size_t(*count) != bytes->size()) {
        why = "the dump holds " + std::to_string(bytes->size()) + " bytes but the line says " +
              std::string(countText);
        return LineKind::Broken;
    }
    frame.bytes = std::move(*bytes);
    return LineKind::Frame;
}

} // namespace

// The wall time is taken as written, with no time zone applied, so only differences between stamps
// mean anything. Seconds up to 60 are accepted.
std::optional<std::int64_t> ParseLogDateTime(std::string_view text) {
    text = Trim(text);
    const std::size_t space = text.find(' ');
    const std::string_view date = text.substr(0, space);
    std::string_view time =
        space == std::string_view::npos ? std::string_view() : Trim(text.substr(space + 1));
    int parts[3];
    int year = 0, month = 0, day = 0;
    // A date with dots is day.month.year and one with dashes is year-month-day; which one applies
    // is chosen from the separator alone.
    if (ThreeNumbers(date, '.', parts)) { // Russian: day.month.year
        day = parts[0], month = parts[1], year = parts[2];
    } else if (ThreeNumbers(date, '-', parts)) {
        year = parts[0], month = parts[1], day = parts[2];
    } else if (ThreeNumbers(date, '/', parts)) {
        // English: month/day/year, unless the first cannot be a month
        // (the British day/month/year).
        month = parts[0], day = parts[1], year = parts[2];
        // "13/03/2024" gives month 13, which is swapped to day 13 of month 3. "12/03/2024" is read
        // as month 12, day 3.
        if (month > 12)
            std::swap(month, day);
    } else {
        return std::nullopt;
    }
    // A two-digit year is taken as 20xx, so "12.03.24" is 2024.
    if (year < 100)
        year += 2000;
    // The day is checked only against 31 for every month, so 31.02 passes and runs on into March
    // through DaysFromCivil.
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;

    int hour = 0, minute = 0, second = 0;
    if (!time.empty()) {
        // A word after the time must be AM or PM, in any case; any other word makes the whole
        // stamp unreadable.
        int pm = -1; // -1: a 24-hour clock
        const std::size_t marker = time.find(' ');
        if (marker != std::string_view::npos) {
            std::string word(Trim(time.substr(marker + 1)));
            std::transform(word.begin(), word.end(), word.begin(),
                           [](unsigned char c) { return char(std::toupper(c)); });
            if (word == "AM")
                pm = 0;
            else if (word == "PM")
                pm = 1;
            else
                return std::nullopt;
            time = time.substr(0, marker);
        }
        // All three time fields are required; "10:15" alone is rejected.
        if (!ThreeNumbers(time, ':', parts))
            return std::nullopt;
        hour = parts[0], minute = parts[1], second = parts[2];
        if (pm >= 0) {
            if (hour < 1 || hour > 12)
                return std::nullopt;
            // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
            hour = hour % 12 + 12 * pm;
        }
        if (hour > 23 || minute > 59 || second > 60)
            return std::nullopt;
    }
    const std::int64_t days = DaysFromCivil(year, month, day);
    // For example, 1970-01-02 00:01:00 gives days 1 and ((1*24 + 0)*60 + 1)*60000 = 86460000.
    return ((days * 24 + hour) * 60 + minute) * 60000 + std::int64_t(second) * 1000;
}

// Appends to the log rather than replacing it, and names each warning after the file name and line
// number given here.
void ParseExchangeLog(std::string_view bytes, const std::string& name, ExchangeLog& log) {
    std::size_t lineNo = 0;
    while (!bytes.empty()) {
        // The last line need not end in a newline; find then returns npos and min clamps it to the
        // end of the text.
        const std::size_t end = std::min(bytes.find('\n'), bytes.size());
        std::string_view raw = bytes.substr(0, end);
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
        // The line number counts blank lines too, so warnings point at the real line of the file.
        ++lineNo;
        // Lines ending in CR LF lose the CR here, before the blank-line test and the conversion.
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        // A line of only white space gives neither a frame nor a warning.
        if (Trim(raw).empty())
            continue;
        // Line by line: one damaged line must not turn the others into
        // Windows-1251.
        const std::string line = support::Utf8OrCp1251ToUtf8(raw);
        LoggedFrame frame;
        std::string why;
        switch (ParseLine(line, frame, why)) {
        case LineKind::Frame:
            log.frames.push_back(std::move(frame));
            break;
        case LineKind::Other:
            break;
        case LineKind::Broken:
            log.warnings.push_back(name + ":" + std::to_string(lineNo) + ": skipped (" + why + ")");
            break;
        }
    }
}

// Returns false on the first file that cannot be read; the log is then left untouched, since
// merging starts only after every file is parsed.
bool ReadExchangeLogs(const std::vector<std::string>& paths, ExchangeLog& log, std::string& error) {
    std::vector<ExchangeLog> files;
    for (const std::string& path : paths) {
        // Binary mode keeps CR bytes and any Windows-1251 text as they are, for ParseExchangeLog
        // to deal with.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        if (in)
            text << in.rdbuf();
        // A file that opens but is empty is not an error; it just gives no frames.
        if (!in || in.bad()) {
            error = "cannot read '" + path + "': " + std::strerror(errno);
            return false;
        }
        files.emplace_back();
        ParseExchangeLog(text.str(), path, files.back());
    }
    // Files are compared by their first frame's time. Files with no frames sort after all others,
    // and the stable sort keeps ties in the order the paths were given.
    std::stable_sort(files.begin(), files.end(), [](const ExchangeLog& a, const ExchangeLog& b) {
        if (a.frames.empty() || b.frames.empty())
            return !a.frames.empty() && b.frames.empty();
        return a.frames.front().ms < b.frames.front().ms;
    });
    // Frames inside each file stay in their own order; only whole files are reordered.
    for (ExchangeLog& file : files) {
        log.frames.insert(log.frames.end(), file.frames.begin(), file.frames.end());
        log.warnings.insert(log.warnings.end(), file.warnings.begin(), file.warnings.end());
    }
    return true;
}

} // namespace tremlo_sim
