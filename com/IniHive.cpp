/*
 * Reads and writes an INI-style text file as a sorted map from full key paths such as
 * "group/sub/name" to each value's text as written in the file, still escaped. Parse walks logical
 * lines with ReadLine, turning section headers into a path prefix and unescaping names. Values are
 * stored as written, unescaped only when Value reads them and escaped when SetValue stores them.
 * Serialize groups keys into sections by the first part of their path, and Save writes that text
 * to a temporary file beside the target and renames it over the target. Group queries rely on the
 * map's ordering to scan only the keys under a prefix.
 */
#include "com/IniHive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "com/Bstr.h"
#include "com/Guid.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsLineSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Characters that end a run of plain text on a line.
bool IsLineSpecial(char c) {
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

using guid_detail::HexValue;

// Strips IsLineSpace characters from both ends; an input of only spaces becomes empty.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsLineSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsLineSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Only ASCII letters are folded; any other byte, including those of UTF-8 sequences, must match
// exactly.
bool EqualsAsciiCaseless(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// One logical line from pos on: its start and length without the line end
// or a comment; the position of its first '=' outside quotes (npos when it
// has none). A quoted value and a '\' before the line end carry the line on.
bool ReadLine(std::string_view data, std::size_t& pos, std::size_t& start, std::size_t& length,
              std::size_t& equals) {
    bool inQuotes = false;
    // Only the first unquoted '=' counts, so in "a=b=c" the key is "a" and the value "b=c".
    equals = std::string_view::npos;
    start = pos;
    // Leading whitespace, blank lines included, is skipped before the logical line starts.
    while (start < data.size() && IsLineSpace(data[start]))
        ++start;
    std::size_t i = start;
    while (i < data.size()) {
        // Jumps over plain text to the next character that needs a decision.
        while (i < data.size() && !IsLineSpecial(data[i]))
            ++i;
        if (i == data.size())
            break;
        const char c = data[i++];
        if (c == '=') {
            if (!inQuotes && equals == std::string_view::npos)
                equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            // A line end at the very start only moves start on; inside quotes a line end stays
            // part of the value; otherwise i steps back so pos stops on the line end and the next
            // call's leading-space skip passes it.
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            // A backslash takes the next character with it, so an escaped quote does not toggle
            // quoting and a backslash before the line end continues the line; a CR-LF or LF-CR
            // pair after it is taken whole.
            if (i < data.size()) {
                const char next = data[i++];
                if (i < data.size()) {
                    const char after = data[i];
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            // A ';' at the start makes the whole line a comment, skipped together with the
            // whitespace after it before reading starts again; an unquoted ';' later on ends the
            // line there, leaving the comment out of the value.
            if (i == start + 1) {
                while (i < data.size() && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < data.size() && IsLineSpace(data[i]))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    // pos stops on the line end or the ';' of a comment rather than past it; the next call skips
    // over them.
    pos = i;
    length = i - start;
    // False when the line is empty, as happens at the end of the data; Parse stops at the first
    // such call.
    return length > 0;
}

// A name as written: '\' separates groups, %XX and %UXXXX are UTF-16 units.
std::u16string UnescapeName(std::string_view written) {
    const std::u16string text = Utf8ToUtf16(written);
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        // '\' in a written name is the group separator, stored as '/' in keys, so "Window\Size"
        // becomes "Window/Size".
        if (c == u'\\') {
            out += u'/';
            ++i;
            continue;
        }
        // A '%' as the last character is kept as it is.
        if (c != u'%' || i + 1 == text.size()) {
            out += c;
            ++i;
            continue;
        }
        // %XX reads two hex digits and %UXXXX four: "%41" gives 'A', "%U00E9" gives U+00E9.
        std::size_t digitsAt = i + 1;
        std::size_t digits = 2;
        if (text[i + 1] == u'U') {
            ++digitsAt;
            digits = 4;
        }
        char16_t value = 0;
        bool ok = digitsAt + digits <= text.size();
        for (std::size_t k = 0; ok && k < digits; ++k) {
            const char16_t d = text[digitsAt + k];
            const int v = d < 0x80 ? HexValue(char(d)) : -1;
            ok = v >= 0;
            value = char16_t(value * 16 + (ok ? v : 0));
        }
        // A bad or short escape keeps the '%' literally and rescans from the next character, so
        // "%G1" stays "%G1".
        if (!ok) {
            out += u'%';
            ++i;
            continue;
        }
        out += value;
        i = digitsAt + digits;
    }
    return out;
}

// Inverse of UnescapeName, appending to out: '/' becomes '\', letters, digits and "_-." pass,
// other units up to 0xFF become %XX and the rest %UXXXX, so ' ' is written "%20" and U+00E9 "%E9".
void EscapeName(std::u16string_view name, std::string& out) {
    for (const char16_t c : name) {
        if (c == u'/') {
            out += '\\';
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                   (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u'.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0xF];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHexDigits[(c >> shift) & 0xF];
        }
    }
}

// Removes trailing spaces and tabs, but never shortens s below limit, so spaces produced by
// escapes or inside quotes survive.
void ChopTrailingSpaces(std::u16string& s, std::size_t limit) {
    while (s.size() > limit && (s.back() == u' ' || s.back() == u'\t'))
        s.pop_back();
}

// The text of a value as written, and whether the value was a list (an
// unquoted ',' in it); a list's items are not kept.
std::u16string UnescapeText(std::string_view s, bool& isList) {
    static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                           {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                           {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    std::u16string result;
    bool inQuotes = false;
    bool quoted = false;
    isList = false;
    std::size_t i = 0;
    const auto skipSpaces = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
    };
    // Appends a number escape (\x hex or octal) and the digits after it.
    const auto numberEscape = [&](char32_t value, int base) {
        // Consumes digits below base after the escape letter: "\101" gives 'A' (octal 65) and
        // "\x41" also 'A'.
        for (int d; i < s.size() && (d = HexValue(s[i])) >= 0 && d < base; ++i)
            value = value * char32_t(base) + char32_t(d);
        result += char16_t(value);
    };

    skipSpaces();
    // chopLimit marks how much of result trailing-space trimming may not touch: everything up to
    // the last escape or closing quote.
    std::size_t chopLimit = result.size();
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            ++i;
            if (i >= s.size())
                return result;
            const char e = s[i++];
            bool done = false;
            for (const auto& escape : kEscapes)
                if (e == escape[0]) {
                    result += char16_t(escape[1]);
                    done = true;
                    break;
                }
            if (!done && e == 'x') {
                if (i >= s.size())
                    return result;
                // "\x" with no hex digit after it adds nothing.
                if (HexValue(s[i]) >= 0)
                    numberEscape(0, 16);
            } else if (!done && e >= '0' && e <= '7') {
                numberEscape(char32_t(e - '0'), 8);
            } else if (!done && (e == '\n' || e == '\r')) {
                // Backslash before a line end is a continuation and adds nothing; a following
                // line-end character of the other kind is swallowed too, so CR-LF counts once.
                if (i < s.size() && (s[i] == '\n' || s[i] == '\r') && s[i] != e)
                    ++i;
            }
            chopLimit = result.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            // Closing a quote skips the spaces after it and protects the text so far from
            // trimming, so "\"a \"  " gives "a ".
            if (!inQuotes) {
                skipSpaces();
                chopLimit = result.size();
            }
        } else if (c == ',' && !inQuotes) {
            // An unquoted comma marks a list and drops the text so far, so "a, b" leaves "b" in
            // result with isList set; UnescapeValue then discards it.
            if (!quoted)
                ChopTrailingSpaces(result, chopLimit);
            isList = true;
            result.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
        } else {
            // A plain run up to the next backslash, quote or comma, converted from UTF-8 in one
            // piece.
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != '\\' && s[j] != '"' && s[j] != ',')
                ++j;
            result += Utf8ToUtf16(s.substr(i, j - i));
            i = j;
        }
    }
    // Unquoted values lose trailing spaces: "abc  " gives "abc".
    if (!quoted)
        ChopTrailingSpaces(result, chopLimit);
    return result;
}

bool StartsWith(std::u16string_view s, std::u16string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// QSettings' typed values, as QVariant::toString gave them.
std::u16string TextOfVariant(std::u16string s) {
    // Only texts starting with '@' carry a type tag.
    if (s.empty() || s[0] != u'@')
        return s;
    if (s.back() == u')') {
        // The bytes are the units up to 0xFF, others becoming '?', read as UTF-8; 11 and 12 are
        // the lengths of "@ByteArray(" and of that plus ')'.
        if (StartsWith(s, u"@ByteArray(")) {
            std::string bytes;
            for (const char16_t c : std::u16string_view(s).substr(11, s.size() - 12))
                bytes += c <= 0xFF ? char(c) : '?';
            return Utf8ToUtf16(bytes);
        }
        if (StartsWith(s, u"@String("))
            return s.substr(8, s.size() - 9);
        // Serialized Qt types have no text; a rectangle, size or point
        // with the wrong number of arguments stays text.
        if (StartsWith(s, u"@Variant(") || StartsWith(s, u"@DateTime(") || s == u"@Invalid()")
            return {};
        // "@Rect(1 2 3 4)" has three spaces and one ')', count 4, so it yields empty text;
        // "@Rect(1 2)" counts 2 and stays as text.
        for (const auto& [typed, arguments] : {std::pair{std::u16string_view(u"@Rect("), 4},
                                               std::pair{std::u16string_view(u"@Size("), 2},
                                               std::pair{std::u16string_view(u"@Point("), 2}})
            if (StartsWith(s, typed)) {
                const std::u16string_view rest = std::u16string_view(s).substr(typed.size());
                const auto count = std::count(rest.begin(), rest.end(), u' ') +
                                   std::count(rest.begin(), rest.end(), u')');
                if (count == arguments)
                    return {};
            }
    }
    // A doubled '@' is how a literal leading '@' is written; one of them is dropped.
    if (StartsWith(s, u"@@"))
        return s.substr(1);
    return s;
}

bool IsHexDigit(char16_t c) {
    return c < 0x80 && HexValue(char(c)) >= 0;
}

// Written in lower-case hex without padding: 0x1F gives "\x1f".
void AppendHexEscape(std::string& out, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\x%x", value);
    out += buffer;
}

} // namespace

// A list reads as empty text; otherwise type tags are resolved, so "@String(a)" reads "a".
std::u16string IniHive::UnescapeValue(std::string_view written) {
    bool isList = false;
    std::u16string text = UnescapeText(written, isList);
    return isList ? std::u16string() : TextOfVariant(std::move(text));
}

// Inverse of UnescapeValue: a value holding a NUL is wrapped as @String(...), and a leading '@' is
// doubled so it is not taken for a type tag.
std::string IniHive::EscapeValue(std::u16string_view value) {
    std::u16string text(value);
    if (text.find(u'\0') != std::u16string::npos)
        text = u"@String(" + text + u")";
    else if (!text.empty() && text[0] == u'@')
        text.insert(text.begin(), u'@');

    std::string out;
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u';' || c == u',' || c == u'=')
            needsQuotes = true;
        // A digit after a number escape would read as part of it.
        if (escapeNextIfDigit && IsHexDigit(c)) {
            AppendHexEscape(out, c);
            continue;
        }
        escapeNextIfDigit = false;
        switch (c) {
        case u'\0':
            out += "\\0";
            // NUL followed by '7' is written "\0\x37", because "\07" would read as one octal
            // escape.
            escapeNextIfDigit = true;
            break;
        case u'\a':
            out += "\\a";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\v':
            out += "\\v";
            break;
        case u'"':
        case u'\\':
            out += '\\';
            out += char(c);
            break;
        default:
            // Other control characters become \x escapes, 0x01 giving "\x1", and a hex digit right
            // after one is escaped as well.
            if (c <= 0x1F) {
                AppendHexEscape(out, c);
                escapeNextIfDigit = true;
            } else if (c < 0x80) {
                out += char(c);
            } else {
                // Runs of non-ASCII units are converted together, so a surrogate pair becomes one
                // UTF-8 sequence.
                std::size_t end = i + 1;
                while (end < text.size() && text[end] >= 0x80)
                    ++end;
                out += Utf16ToUtf8(std::u16string_view(text).substr(i, end - i));
                i = end - 1;
            }
        }
    }
    // Quotes are added when the text holds ';', ',' or '=', which ReadLine or UnescapeText would
    // take as syntax, or when it starts or ends with a space, which would be trimmed.
    if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' ')))
        out = '"' + out + '"';
    return out;
}

IniHive IniHive::Parse(std::string_view data) {
    IniHive hive;
    // A UTF-8 byte order mark is skipped.
    if (data.substr(0, 3) == "\xEF\xBB\xBF")
        data.remove_prefix(3);
    std::u16string section; // "" or "name/"
    std::size_t pos = 0;
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t equals = std::string_view::npos;
    while (ReadLine(data, pos, start, length, equals)) {
        const std::string_view line = data.substr(start, length);
        // A header sets the prefix for the keys after it: "[General]" in any case means the top
        // level, "[%General]" a group named by the text after '%', anything else its unescaped
        // name plus '/'; a header without ']' takes the rest of the line.
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            const std::string_view name = Trimmed(
                close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1));
            if (EqualsAsciiCaseless(name, "general"))
                section.clear();
            else if (EqualsAsciiCaseless(name, "%general"))
                section = Utf8ToUtf16(name.substr(1)) + u'/';
            else
                section = UnescapeName(name) + u'/';
            continue;
        }
        if (equals == std::string_view::npos)
            continue; // a line without '=' is skipped
        std::size_t keyEnd = equals;
        // The key ends before the spaces and tabs ahead of '='; the value keeps everything after
        // '=' as written, quotes and escapes included, up to the line end or comment.
        while (keyEnd > start && (data[keyEnd - 1] == ' ' || data[keyEnd - 1] == '\t'))
            --keyEnd;
        const std::u16string key = section + UnescapeName(data.substr(start, keyEnd - start));
        // A later duplicate key replaces the earlier one.
        hive.m_values[key] = std::string(data.substr(equals + 1, start + length - equals - 1));
    }
    return hive;
}

std::optional<IniHive> IniHive::Load(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file or a missing directory on the path loads as an empty hive; any other open
    // failure gives nullopt.
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? std::optional<IniHive>(IniHive())
                                                   : std::nullopt;
    std::string bytes;
    char buffer[8192];
    ssize_t n = 0;
    // Reads to end of file, retrying reads interrupted by a signal; any other read error gives
    // nullopt rather than a partial hive.
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        bytes.append(buffer, std::size_t(n));
    }
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    return Parse(bytes);
}

std::string IniHive::Serialize() const {
    // Section -> its keys in order (the map's order is the keys' order).
    std::map<std::u16string, std::vector<std::pair<std::u16string_view, const std::string*>>>
        sections;
    // Top-level keys go to the "" section, which sorts first; keys are split at their first '/'
    // only, so "a/b/c" is written under [a] as "b\c".
    for (const auto& [key, written] : m_values) {
        const std::size_t slash = key.find(u'/');
        std::u16string_view view(key);
        if (slash == std::u16string::npos)
            sections[u""].emplace_back(view, &written);
        else
            sections[key.substr(0, slash)].emplace_back(view.substr(slash + 1), &written);
    }
    std::string out;
    for (const auto& [section, keys] : sections) {
        std::string header;
        EscapeName(section, header);
        // The top level is headed General, and a group whose escaped name reads "general" in any
        // case gets a '%', so Parse can tell the two apart.
        if (header.empty())
            header = "General";
        else if (EqualsAsciiCaseless(header, "general"))
            header = "%General";
        // A blank line separates sections.
        if (!out.empty())
            out += '\n';
        out += '[' + header + "]\n";
        for (const auto& [name, written] : keys) {
            EscapeName(name, out);
            out += '=' + *written + '\n';
        }
    }
    return out;
}

bool IniHive::Save(const std::string& link) const {
    // A hive that is a link to a file elsewhere stays one: the file is replaced.
    std::error_code error;
    std::string path = link;
    if (std::filesystem::is_symlink(link, error)) {
        // If canonical fails, the link's own path is used.
        const auto target = std::filesystem::canonical(link, error);
        if (!error)
            path = target.string();
    }
    static std::atomic<unsigned> counter{0};
    // The process id and a per-process counter give concurrent saves distinct names, and O_EXCL
    // refuses a file that already exists.
    const std::string temporary =
        path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat old {};
    // The new file takes the old one's permission bits and, where allowed, its owner, so the
    // replacement keeps them.
    if (::stat(path.c_str(), &old) == 0) {
        ::fchmod(fd, old.st_mode & 07777);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only root may give the file away; the writer's own is fine.
        }
    }
    const std::string text = Serialize();
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    // fsync runs before rename so the data is written out before the new name appears; on any
    // failure the temporary file is removed and the target is left as it was.
    const bool ok = written == text.size() && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool IniHive::Contains(std::u16string_view key) const {
    return m_values.find(key) != m_values.end();
}

// nullopt only for a missing key; a list or a serialized typed value gives an empty string.
std::optional<std::u16string> IniHive::Value(std::u16string_view key) const {
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return UnescapeValue(it->second);
}

void IniHive::SetValue(std::u16string_view key, std::u16string_view value) {
    // Stores the escaped form, which Serialize writes unchanged.
    m_values[std::u16string(key)] = EscapeValue(value);
}

void IniHive::Remove(std::u16string_view key) {
    // Removes the key and every key under it as a group: for "a", "a/x" and "a/b/y" go but "ab"
    // stays, because the prefix ends in '/'.
    m_values.erase(std::u16string(key));
    const std::u16string prefix = std::u16string(key) + u'/';
    // Keys sharing a prefix sit together in the ordered map, so erasing from lower_bound until the
    // first mismatch covers them all.
    auto it = m_values.lower_bound(prefix);
    while (it != m_values.end() && StartsWith(it->first, prefix))
        it = m_values.erase(it);
}

// Lists each direct subgroup once, in key order: under group "g", keys "g/a/x", "g/a/y" and
// "g/b/z" give "a" and "b". Comparing with the last name suffices because keys of one subgroup are
// adjacent. An empty group means the top level.
std::vector<std::u16string> IniHive::ChildGroups(std::u16string_view group) const {
    const std::u16string prefix = group.empty() ? std::u16string() : std::u16string(group) + u'/';
    std::vector<std::u16string> groups;
    for (auto it = m_values.lower_bound(prefix);
         it != m_values.end() && StartsWith(it->first, prefix); ++it) {
        const std::u16string_view rest = std::u16string_view(it->first).substr(prefix.size());
        const std::size_t slash = rest.find(u'/');
        if (slash == std::u16string_view::npos)
            continue;
        const std::u16string_view name = rest.substr(0, slash);
        if (groups.empty() || groups.back() != name)
            groups.emplace_back(name);
    }
    return groups;
}

// Lists only keys directly in the group, with no further '/'; for group "" these are the top-level
// keys.
std::vector<std::u16string> IniHive::ChildKeys(std::u16string_view group) const {
    const std::u16string prefix = group.empty() ? std::u16string() : std::u16string(group) + u'/';
    std::vector<std::u16string> keys;
    for (auto it = m_values.lower_bound(prefix);
         it != m_values.end() && StartsWith(it->first, prefix); ++it) {
        const std::u16string_view rest = std::u16string_view(it->first).substr(prefix.size());
        if (rest.find(u'/') == std::u16string_view::npos)
            keys.emplace_back(rest);
    }
    return keys;
}
