// Fuzz target: the INI settings reader and writer on any file content.
//
// Input: section, key, value, a second section and key (another setting to
// watch) and the file content, separated by 0x1F (the content is the rest,
// so it may hold separators itself); missing fields are empty.
//
// Invariants, for a section and key that can be written as such (a key
// without '=', line breaks, a leading ';' or '['; a section without ']' or
// line breaks):
// - what was written reads back as the value with line breaks dropped,
//   blanks trimmed and one pair of quotes taken off;
// - writing the same value again changes nothing;
// - another setting reads the same before and after the write;
// - the file functions answer what the text functions answer for the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "FuzzScratch.h"
#include "support/IniFile.h"

namespace {

using support::IniLookup;
using support::IniSetValue;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "INI invariant broken: %s\n", what);
    std::abort();
}

std::vector<std::string_view> Fields(std::string_view input, std::size_t count) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < count) {
        const std::size_t at = input.find('\x1F');
        if (at == std::string_view::npos)
            break;
        fields.push_back(input.substr(0, at));
        input.remove_prefix(at + 1);
    }
    fields.push_back(input);
    fields.resize(count);
    return fields;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    a = Trim(a);
    b = Trim(b);
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

bool HasAny(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
}

bool WritableSection(std::string_view section) {
    return !HasAny(section, "]\r\n");
}

bool WritableKey(std::string_view key) {
    const std::string_view name = Trim(key);
    return !name.empty() && name.front() != ';' && name.front() != '[' &&
           !HasAny(name, std::string_view("=\r\n", 3));
}

// What reading a written value gives.
std::string ReadBack(std::string_view value) {
    std::string flat;
    for (const char c : value)
        if (c != '\r' && c != '\n')
            flat += c;
    std::string_view v = Trim(flat);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

void WriteFile(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size()) ||
        ::close(fd) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

std::string ReadFile(const std::string& path) {
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("the settings file is gone after a write");
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, std::size_t(n));
    ::close(fd);
    return content;
}

// A plain decimal of at most nine digits, which no reading may get wrong.
std::optional<long> PlainNumber(std::string_view value) {
    std::string_view v = Trim(value);
    const bool negative = !v.empty() && v.front() == '-';
    if (negative)
        v.remove_prefix(1);
    if (v.empty() || v.size() > 9 ||
        !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const long n = std::stol(std::string(v));
    return negative ? -n : n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto f = Fields(input, 6);
    const std::string_view section = f[0], key = f[1], value = f[2], otherSection = f[3],
                           otherKey = f[4], content = f[5];

    const std::optional<std::string> before = IniLookup(content, section, key);
    const std::optional<std::string> otherBefore = IniLookup(content, otherSection, otherKey);
    const std::string written = IniSetValue(content, section, key, value);
    const bool writable = WritableSection(section) && WritableKey(key);
    if (writable) {
        if (IniLookup(written, section, key) != ReadBack(value))
            Fail("a written value does not read back");
        if (IniSetValue(written, section, key, value) != written)
            Fail("writing the same value twice changed the file");
        if (!(SameName(section, otherSection) && SameName(key, otherKey)) &&
            IniLookup(written, otherSection, otherKey) != otherBefore)
            Fail("a write changed another setting");
    }

    // The same through a file, as the driver instance reads and writes it.
    static const std::string path = fuzz::ScratchDir() + "/settings.ini";
    WriteFile(path, content);
    const support::IniFile ini(path);
    if (ini.ReadString(section, key, "\x01-default") != before.value_or("\x01-default"))
        Fail("ReadString differs from the content's value");
    const int number = ini.ReadInteger(section, key, -7);
    if (!before || before->empty()) {
        if (number != -7)
            Fail("ReadInteger of a missing or empty value is not the default");
    } else if (const auto plain = PlainNumber(*before); plain && number != *plain) {
        Fail("ReadInteger misreads a plain number");
    }
    support::IniFile writer(path);
    if (!writer.WriteString(section, key, value))
        Fail("WriteString failed on a writable file");
    if (ReadFile(path) != written)
        Fail("WriteString wrote other content than IniSetValue gives");
    return 0;
}
