#include "support/IniFile.h"
#include "support/ReadWholeFd.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace support {

namespace {

struct Line {
    std::size_t begin; // first character
    std::size_t end;   // after the last character, before "\r\n" or "\n"
    std::size_t next;  // start of the following line (content size at the end)
};

std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t lf = content.find('\n', pos);
        if (lf == std::string_view::npos) {
            lines.push_back({pos, content.size(), content.size()});
            break;
        }
        const std::size_t end = lf > pos && content[lf - 1] == '\r' ? lf - 1 : lf;
        lines.push_back({pos, end, lf + 1});
        pos = lf + 1;
    }
    return lines;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool EqualsCaseless(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

// "[name]" -> name; nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return Trim(line.substr(1, close - 1));
}

// "key=value" -> key; nullopt for comments and lines without '='.
std::optional<std::string_view> KeyName(std::string_view line) {
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';')
        return std::nullopt;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return Trim(line.substr(0, eq));
}

// Where a section and a key sit in the content.
struct Location {
    std::optional<std::size_t> section; // index of the header line
    std::optional<std::size_t> key;     // index of the key line
    std::size_t lastEntry = 0;          // last non-blank line of the section
};

Location Find(std::string_view content, const std::vector<Line>& lines, std::string_view section,
              std::string_view key) {
    Location where;
    const std::string_view wantedSection = Trim(section);
    const std::string_view wantedKey = Trim(key);
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = content.substr(lines[i].begin, lines[i].end - lines[i].begin);
        if (const auto name = SectionName(text)) {
            if (inSection)
                break; // only the first section of that name counts
            if (EqualsCaseless(*name, wantedSection)) {
                inSection = true;
                where.section = i;
                where.lastEntry = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!Trim(text).empty())
            where.lastEntry = i;
        if (const auto name = KeyName(text); name && EqualsCaseless(*name, wantedKey)) {
            where.key = i;
            break;
        }
    }
    return where;
}

std::string WithoutLineBreaks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

// The line end to add after content whose last line has none. A bare CR
// there is part of that line's value: "\n" alone would make a CR LF of it
// and change the value, so it gets a whole CR LF after it.
std::string_view LineEndAfter(std::string_view content, std::string_view eol) {
    return !content.empty() && content.back() == '\r' ? std::string_view("\r\n") : eol;
}

// nullopt with the reason in error when the file cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path, int& error) {
    error = 0;
    // A symbolic link planted in the file's place is not followed (ELOOP).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    std::string content;
    error = support::ReadWholeFd(fd, content);
    ::close(fd);
    if (error != 0)
        return std::nullopt;
    return content;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

// Replaces an existing file through a temporary beside it, keeping its mode;
// creates a new one directly.
bool ReplaceFile(const std::string& path, std::string_view content, bool exists) {
    if (!exists) {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            return false;
        const bool ok = WriteAll(fd, content);
        return ::close(fd) == 0 && ok;
    }
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec)
        return false;
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0)
        return false;
    std::string temp = target.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, info.st_mode & 07777) == 0 && WriteAll(fd, content);
    if (::close(fd) != 0 || !ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

std::optional<std::string> IniLookup(std::string_view content, std::string_view section,
                                     std::string_view key) {
    const std::vector<Line> lines = SplitLines(content);
    const Location where = Find(content, lines, section, key);
    if (!where.key)
        return std::nullopt;
    const Line& line = lines[*where.key];
    const std::string_view text = content.substr(line.begin, line.end - line.begin);
    std::string_view value = Trim(text.substr(text.find('=') + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

std::string IniSetValue(std::string_view content, std::string_view section, std::string_view key,
                        std::string_view value) {
    const std::vector<Line> lines = SplitLines(content);
    const Location where = Find(content, lines, section, key);
    const std::string cleanValue = WithoutLineBreaks(value);

    // New lines follow the file's own line ends; a new file gets CR LF.
    std::string eol = "\r\n";
    if (const std::size_t lf = content.find('\n'); lf != std::string_view::npos)
        eol = lf > 0 && content[lf - 1] == '\r' ? "\r\n" : "\n";

    std::string result;
    result.reserve(content.size() + key.size() + value.size() + section.size() + 8);
    if (where.key) {
        const Line& line = lines[*where.key];
        const std::string_view text = content.substr(line.begin, line.end - line.begin);
        const std::size_t first = text.find_first_not_of(" \t"); // a key line is never blank
        result.append(content.substr(0, line.begin));
        result.append(text.substr(0, first));
        result.append(Trim(text.substr(0, text.find('='))));
        result += '=';
        result.append(cleanValue);
        result.append(content.substr(line.end));
        return result;
    }
    const std::string entry = WithoutLineBreaks(Trim(key)) + "=" + cleanValue;
    if (where.section) {
        const Line& after = lines[where.lastEntry];
        result.append(content.substr(0, after.next));
        if (after.next == after.end) // the section's last line had no line end
            result += LineEndAfter(content.substr(0, after.next), eol);
        result += entry;
        result += eol;
        result.append(content.substr(after.next));
        return result;
    }
    result.append(content);
    if (!content.empty() && content.back() != '\n')
        result += LineEndAfter(content, eol);
    result += '[';
    result += WithoutLineBreaks(Trim(section));
    result += ']';
    result += eol;
    result += entry;
    result += eol;
    return result;
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& path) {
    int error = 0;
    const auto content = ReadWholeFile(path, error);
    if (!content)
        return std::string(defaultValue);
    auto value = IniLookup(*content, section, key);
    return value ? std::move(*value) : std::string(defaultValue);
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::string& path) {
    int error = 0;
    const auto content = ReadWholeFile(path, error);
    if (!content)
        return defaultValue;
    const auto value = IniLookup(*content, section, key);
    if (!value || value->empty())
        return defaultValue;
    std::string_view text = Trim(*value);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::int64_t number = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        number = number * base + digit;
        if (number > std::int64_t(INT_MAX) + 1)
            number = std::int64_t(INT_MAX) + 1; // saturate; keeps the loop in range
    }
    if (negative)
        number = -number;
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return int(number);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path) {
    // Read, change, replace: two writers of this process must not interleave,
    // or one's change would be lost.
    static std::mutex writers;
    std::lock_guard guard(writers);
    int error = 0;
    std::optional<std::string> content = ReadWholeFile(path, error);
    const bool exists = content.has_value();
    if (!exists) {
        if (error != ENOENT)
            return false;
        content.emplace();
    }
    return ReplaceFile(path, IniSetValue(*content, section, key, value), exists);
}

} // namespace support
