// The driver's two log files.
//
// Driver log: one file next to the host executable (support::DriverLogPath),
// always on; any code appends a line, mostly "Class.Operation: Exception"
// from a handler that caught a failure. Exchange log: a file per driver
// instance (its path is the caller's), written by the polling threads with
// millisecond time stamps, started over when it passes about 10 MiB.
//
// Both files are Windows-1251 text with CR LF line ends; texts are given in
// UTF-8. Every line is one open, write and close, so no file stays open.
// None of these functions raises or reports a lost line (except the size
// measurement of WriteLogFile with a limit, see there). All are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "support/LocaleFormat.h"

// Appends "<date-time>> <text>" to the driver log; an empty text appends an
// empty line. A new file first gets the header: the executable's name in
// upper case, " Log of ", the date-time, and a line of 59 hyphens.
void WriteDriverLog(std::string_view text) noexcept;

// The writer behind WriteDriverLog. An empty path means the driver log. With
// sizeLimitMiB above 0, an existing file of at least that many MiB is deleted
// first; a failure to measure that file raises (std::filesystem_error).
//
// Writers exclude each other: inside the process through a lock, across
// processes through an exclusive flock() on the file, for which a writer
// waits up to one second before it gives the line up.
void WriteLogFile(const std::string& path, std::string_view text, int sizeLimitMiB);

// Appends "<date-time>:<ms, %3d> > <text>" to the exchange log at path (an
// empty text appends an empty line). A file of 10,485,888 bytes or more
// (more than 81,920 whole 128-byte blocks) is emptied first. No header.
void WriteLog(const std::string& path, std::string_view text) noexcept;

// The process-wide lock held through every WriteLog.
std::recursive_mutex& WriteLogCS();

// Hex dump of a frame: three blanks unless the first byte is 0xFF, then each
// byte as two upper-case digits and a blank ("   10 93 00 01 "). Empty input
// gives an empty text.
std::string BytesToHex(const std::uint8_t* bytes, std::size_t count);
inline std::string BytesToHex(std::span<const std::uint8_t> bytes) {
    return BytesToHex(bytes.data(), bytes.size());
}

namespace support {

// The texts of the log lines for a given instant and locale, in UTF-8 and
// without line end; the writers above use them with now and the environment.
std::string DriverLogHeader(std::string_view exeName, const std::tm& local,
                            const UserLocale& locale);
std::string DriverLogLine(std::string_view text, const std::tm& local, const UserLocale& locale);
std::string ExchangeLogLine(std::string_view text, const LocalInstant& when,
                            const UserLocale& locale);

// Exchange logs start over once size / 128 exceeds this many blocks.
constexpr std::uint64_t kExchangeLogBlockLimit = 81920;

} // namespace support
