// Reading a driver's exchange log back: the frames it sent ("Передано") and
// the bytes it received ("Принято") with their millisecond times, from the
// files a site sends in (Windows-1251 or UTF-8, line by line; dates as the
// Russian or English regional settings write them), rotated files put in
// the order of their first time.
//
// Pure: the texts are handed in; reading files is left to the caller's
// ReadExchangeLogs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tremlo_sim {

struct LoggedFrame {
    std::int64_t ms = 0; // the log's local wall time, milliseconds since 1970
    bool sent = false;   // written by the driver (a request); else received
    std::vector<std::uint8_t> bytes;
};

struct ExchangeLog {
    std::vector<LoggedFrame> frames;
    std::vector<std::string> warnings; // lines skipped, each naming its file and line
};

// "12.03.2024 10:15:30", "3/12/2024 10:15:30 AM", "12/03/2024 10:15:30",
// "2024-03-12 10:15:30", or a date alone (midnight) -> milliseconds since
// 1970 of that wall time; none when the text is no such date-time.
std::optional<std::int64_t> ParseLogDateTime(std::string_view text);

// Adds the frames of one file's bytes; a line that looks like a frame
// line but is cut short or garbled is skipped with a warning, lines of
// other texts (a panel that stops answering) are passed over.
void ParseExchangeLog(std::string_view bytes, const std::string& name, ExchangeLog& log);

// Reads the files and puts them in the order of their first time stamp
// (rotated files may be named in any order). False with the reason when a
// file cannot be read.
bool ReadExchangeLogs(const std::vector<std::string>& paths, ExchangeLog& log, std::string& error);

} // namespace tremlo_sim
