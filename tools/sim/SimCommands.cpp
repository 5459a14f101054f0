/*
 * Turns one line of the simulator's command language into a Command or an error text, without
 * running anything. ParseCommand splits the line into words, lowercases the verb, checks the
 * argument count for that verb and passes the arguments to the shared parsers: Panels for panel
 * lists, ParseNumberSet for lines and sensors, SensorCode for code words, ParseHexBytes for raw
 * bytes and ParseScriptedReply for next-reply. The parsers report a bad argument as a returned
 * string, and any input echoed back goes through Shown first. ParseSensorCode reuses SensorCode on
 * a scratch Command to build a single code starting from 0.
 */
#include "tools/sim/SimCommands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "protocol/TremloFrame.h"

namespace tremlo_sim {
namespace {
namespace tf = tremlo_frame;

// Words are runs of non-space characters; a '#' only ends the line when it starts a word, so "show
// # note" gives ["show"] while "a#b" stays one word.
std::vector<std::string> Split(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i >= line.size() || line[i] == '#')
            break;
        const std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// Input echoed in an error message, with anything unprintable as '?' so a
// line of binary noise cannot garble the answer stream.
std::string Shown(std::string_view text) {
    std::string s(text.substr(0, 60));
    for (char& c : s)
        if (!std::isprint(static_cast<unsigned char>(c)))
            c = '?';
    // The "..." is added only when text was actually cut, so a 60-character input comes back
    // unchanged.
    return text.size() > 60 ? s + "..." : s;
}

std::string Lower(std::string s) {
    // Each char goes through unsigned char first because std::tolower on a negative char value is
    // undefined.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string ArgCount(const std::string& verb, const char* usage) {
    return "wrong arguments; usage: " + verb + " " + usage;
}

// Fills cmd.panels / cmd.allPanels from a panel argument.
std::optional<std::string> Panels(Command& cmd, const std::string& text) {
    // "all" is matched case-insensitively and leaves cmd.panels empty; ParseNumberSet is called
    // with allowAll false because "all" has already been handled here.
    if (Lower(text) == "all") {
        cmd.allPanels = true;
        return std::nullopt;
    }
    auto set = ParseNumberSet(text, 0, 255, false);
    if (auto* err = std::get_if<std::string>(&set))
        return "panel " + *err;
    cmd.panels = std::get<std::vector<int>>(set);
    return std::nullopt;
}

// Collects armed/disarmed into cmd.armed and condition words into a bit set; repeating "armed" is
// accepted, but mixing it with "disarmed" is an error.
std::optional<std::string> SensorCode(Command& cmd, const std::vector<std::string>& words) {
    std::uint8_t conditions = 0;
    bool anyCondition = false;
    for (const std::string& raw : words) {
        const std::string w = Lower(raw);
        if (w == "armed" || w == "disarmed") {
            const bool armed = w == "armed";
            if (cmd.armed && *cmd.armed != armed)
                return std::string("both armed and disarmed given");
            cmd.armed = armed;
        } else if (w == "alarm") {
            conditions |= tf::kSensorAlarm;
            anyCondition = true;
        } else if (w == "alarm2") {
            conditions |= tf::kSensorAlarm2;
            anyCondition = true;
        } else if (w == "fault") {
            conditions |= tf::kSensorFault;
            anyCondition = true;
        } else if (w == "quiet") {
            // "quiet" adds no bit but counts as a condition word, so the stored conditions become
            // 0 and clear the alarm and fault bits.
            anyCondition = true;
        } else if (auto n = ParseInteger(w)) {
            // A number must be the only word: "5 armed" is rejected, while "5" alone sets
            // exactCode.
            if (words.size() != 1)
                return std::string("a numeric code stands alone");
            if (*n < 0 || *n > 15)
                return "sensor code " + raw + " out of range 0..15";
            cmd.exactCode = static_cast<std::uint8_t>(*n);
        } else {
            return "unknown sensor code word '" + Shown(raw) +
                   "' (use 0..15 or armed, disarmed, alarm, alarm2, fault, quiet)";
        }
    }
    // conditions is left empty when only armed/disarmed was given, so "armed" alone changes just
    // the armed bit; "armed alarm" gives armed = true and conditions = kSensorAlarm.
    if (anyCondition)
        cmd.conditions = conditions;
    return std::nullopt;
}

} // namespace

// Digits are gathered across all words before pairing, with ':' and ',' skipped, so byte
// boundaries need not match word boundaries: "1 00A" becomes "100A", which is 0x10 0x0A.
std::variant<std::vector<std::uint8_t>, std::string>
ParseHexBytes(const std::vector<std::string>& words) {
    std::string digits;
    for (const std::string& w : words)
        for (char c : w) {
            if (c == ':' || c == ',')
                continue;
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return "not a hex digit: '" + Shown(std::string_view(&c, 1)) + "'";
            digits += c;
        }
    if (digits.empty())
        return std::string("no bytes given");
    if (digits.size() % 2)
        return std::string("odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}
std::optional<long long> ParseInteger(std::string_view text) {
    int base = 10;
    // The prefix is taken only when a digit follows it; "0x" on its own goes to base 10 and fails
    // at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    long long value = 0;
    // from_chars accepts a leading '-' for a signed type, so "-5" parses and callers do the range
    // checks; a '+', trailing characters such as "12ab", or an out-of-range value all yield
    // nullopt.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::variant<std::uint8_t, std::string> ParseSensorCode(std::string_view text) {
    Command cmd;
    const std::vector<std::string> words = Split(text);
    if (words.empty())
        return std::string("empty sensor code");
    if (auto err = SensorCode(cmd, words))
        return *err;
    if (cmd.exactCode)
        return *cmd.exactCode;
    // Without a numeric code the result starts at 0 and is disarmed unless "armed" was given, so
    // "armed alarm" gives kSensorArmed | kSensorAlarm.
    return static_cast<std::uint8_t>((cmd.armed.value_or(false) ? tf::kSensorArmed : 0) |
                                     cmd.conditions.value_or(0));
}

std::variant<std::vector<int>, std::string> ParseNumberSet(std::string_view text, int lo, int hi,
                                                           bool allowAll) {
    // "all" expands to every number in lo..hi, but only where the caller allows it.
    if (allowAll && Lower(std::string(text)) == "all") {
        std::vector<int> all;
        for (int i = lo; i <= hi; ++i)
            all.push_back(i);
        return all;
    }
    std::set<int> numbers;
    std::size_t pos = 0;
    // The loop also runs at pos == size, so an empty text or a trailing comma produces an empty
    // item and an error; after the last item, pos becomes size + 1 and the loop ends.
    while (pos <= text.size()) {
        const std::size_t comma = std::min(text.find(',', pos), text.size());
        const std::string_view item = text.substr(pos, comma - pos);
        if (item.empty())
            return "'" + Shown(text) + "' is not a list of numbers";
        const std::size_t dash = item.find('-');
        // Everything before the first '-' is the start of the range, so "-5" fails because its
        // empty start is not a number.
        const auto first = ParseInteger(item.substr(0, dash));
        const auto last =
            dash == std::string_view::npos ? first : ParseInteger(item.substr(dash + 1));
        if (!first || !last)
            return "'" + Shown(item) + "' is not a number or range";
        if (*first > *last)
            return "range '" + std::string(item) + "' runs backwards";
        // This check comes after the backwards check, so first <= last holds here and testing both
        // ends covers the whole range.
        if (*first < lo || *last > hi)
            return "'" + std::string(item) + "' is outside " + std::to_string(lo) + ".." +
                   std::to_string(hi);
        // The std::set removes duplicates and sorts the result: "3,1-3" gives [1, 2, 3].
        for (long long i = *first; i <= *last; ++i)
            numbers.insert(static_cast<int>(i));
        pos = comma + 1;
    }
    return std::vector<int>(numbers.begin(), numbers.end());
}

std::optional<ParseResult> ParseCommand(std::string_view line) {
    const std::vector<std::string> w = Split(line);
    // A blank or comment-only line splits into no words and is reported as nothing, not as an
    // error.
    if (w.empty())
        return std::nullopt;
    const std::string verb = Lower(w[0]);
    const std::size_t args = w.size() - 1;
    Command cmd;

    if (verb == "set-sensor") {
        cmd.verb = Verb::SetSensor;
        if (args < 4)
            return ArgCount(verb, "PANELS LINES SENSORS CODE|WORD...");
        if (auto err = Panels(cmd, w[1]))
            return *err;
        auto lines = ParseNumberSet(w[2], 1, 2, true);
        if (auto* err = std::get_if<std::string>(&lines))
            return "line " + *err;
        cmd.lines = std::get<std::vector<int>>(lines);
        auto sensors = ParseNumberSet(w[3], 0, 99, true);
        if (auto* err = std::get_if<std::string>(&sensors))
            return "sensor " + *err;
        cmd.sensors = std::get<std::vector<int>>(sensors);
        // Every word after SENSORS is a code word, so "armed alarm" takes two arguments; args < 4
        // above makes sure there is at least one.
        if (auto err = SensorCode(cmd, std::vector<std::string>(w.begin() + 4, w.end())))
            return *err;
        return cmd;
    }
    if (verb == "set-status") {
        cmd.verb = Verb::SetStatus;
        if (args != 2)
            return ArgCount(verb, "PANELS BYTE");
        if (auto err = Panels(cmd, w[1]))
            return *err;
        // ParseInteger is used so that the byte may be written in hex, such as 0x20.
        const auto b = ParseInteger(w[2]);
        if (!b || *b < 0 || *b > 255)
            return "status byte '" + Shown(w[2]) + "' is not 0..255";
        cmd.value = static_cast<int>(*b);
        return cmd;
    }
    if (verb == "silence" || verb == "revive") {
        cmd.verb = verb == "silence" ? Verb::Silence : Verb::Revive;
        if (args != 1)
            return ArgCount(verb, "PANELS");
        if (auto err = Panels(cmd, w[1]))
            return *err;
        return cmd;
    }
    if (verb == "corrupt") {
        cmd.verb = Verb::Corrupt;
        if (args != 2)
            return ArgCount(verb, "PANELS crc8|crc16|length|start|none");
        if (auto err = Panels(cmd, w[1]))
            return *err;
        const std::string kind = Lower(w[2]);
        // "none" leaves cmd.corruption empty, which is the form that cancels a queued corruption.
        if (kind != "none") {
            cmd.corruption = CorruptionFromName(kind);
            if (!cmd.corruption)
                return "unknown corruption '" + Shown(w[2]) +
                       "' (crc8, crc16, length, start, none)";
        }
        return cmd;
    }
    if (verb == "delay") {
        cmd.verb = Verb::Delay;
        if (args != 2)
            return ArgCount(verb, "PANELS MS");
        if (auto err = Panels(cmd, w[1]))
            return *err;
        const auto ms = ParseInteger(w[2]);
        if (!ms || *ms < 0 || *ms > 600000)
            return "delay '" + Shown(w[2]) + "' is not 0..600000 ms";
        cmd.value = static_cast<int>(*ms);
        return cmd;
    }
    if (verb == "reply-address") {
        cmd.verb = Verb::ReplyAddress;
        if (args != 2)
            return ArgCount(verb, "PANELS ADDRESS|own");
        if (auto err = Panels(cmd, w[1]))
            return *err;
        if (Lower(w[2]) == "own") {
            // With "own", value keeps its default of 0 and ownAddress tells the two cases apart.
            cmd.ownAddress = true;
        } else {
            const auto a = ParseInteger(w[2]);
            if (!a || *a < 0 || *a > 255)
                return "address '" + Shown(w[2]) + "' is not 0..255";
            cmd.value = static_cast<int>(*a);
        }
        return cmd;
    }
    if (verb == "raw") {
        cmd.verb = Verb::Raw;
        // The argument count is not checked here: "raw" with nothing after it fails in
        // ParseHexBytes as "no bytes given".
        auto bytes = ParseHexBytes(std::vector<std::string>(w.begin() + 1, w.end()));
        if (auto* err = std::get_if<std::string>(&bytes))
            return "raw: " + *err;
        cmd.bytes = std::get<std::vector<std::uint8_t>>(bytes);
        return cmd;
    }
    if (verb == "next-reply") {
        cmd.verb = Verb::NextReply;
        if (args < 2)
            return ArgCount(verb, "PANELS [wait MS] HEX... [then MS HEX...]...");
        if (auto err = Panels(cmd, w[1]))
            return *err;
        // Everything after the panel list, including "wait" and "then", is passed to
        // ParseScriptedReply.
        auto reply = ParseScriptedReply(std::vector<std::string>(w.begin() + 2, w.end()));
        if (auto* err = std::get_if<std::string>(&reply))
            return "next-reply: " + *err;
        cmd.reply = std::get<ScriptedReply>(reply);
        return cmd;
    }
    if (verb == "frames") {
        cmd.verb = Verb::Frames;
        // The only argument accepted is "clear", in any case.
        if (args > 1 || (args == 1 && Lower(w[1]) != "clear"))
            return ArgCount(verb, "[clear]");
        cmd.clear = args == 1;
        return cmd;
    }
    if (verb == "show") {
        cmd.verb = Verb::Show;
        if (args > 1)
            return ArgCount(verb, "[PANELS]");
        // With no argument, show covers every panel, like "show all".
        if (args == 0)
            cmd.allPanels = true;
        else if (auto err = Panels(cmd, w[1]))
            return *err;
        return cmd;
    }
    // These verbs take no arguments and share a single check, so a new bare verb only needs a row
    // in this table.
    const struct {
        const char* name;
        Verb verb;
    } bare[] = {{"drop", Verb::Drop}, {"up", Verb::Up}, {"help", Verb::Help}, {"quit", Verb::Quit}};
    for (const auto& b : bare)
        if (verb == b.name) {
            if (args != 0)
                return verb + " takes no arguments";
            cmd.verb = b.verb;
            return cmd;
        }
    return "unknown command '" + Shown(w[0]) + "' (try help)";
}

const char* CommandHelp() {
    // This text repeats the verbs, words and ranges that ParseCommand accepts, so a change to
    // either one needs the same change in the other.
    return R"(Commands (one a line; each is answered "ok" or "error: ..."):
  set-sensor PANELS LINES SENSORS CODE|WORD...
                       set sensor codes. CODE 0..15 sets the whole code;
                       words alarm, alarm2, fault, quiet replace the condition
                       bits, armed / disarmed change only the armed bit
  set-status PANELS BYTE
                       set the panel status byte (0x20: all normal)
  silence PANELS       the panels stop answering (and ignore arming maps)
  revive PANELS        the panels answer again
  corrupt PANELS crc8|crc16|length|start|none
                       spoil the next reply of the panels (none cancels)
  delay PANELS MS      answer MS milliseconds late (0: at once)
  reply-address PANELS ADDRESS|own
                       answer under another address (own: the panel's own)
  raw HEX...           send bytes as given, e.g. raw 10 0A 00 01 2F
  next-reply PANELS [wait MS] HEX... [then MS HEX...]...
                       answer the panels' next request with these bytes
                       instead (also when silenced): the first piece MS after
                       the request, each later one MS after the one before
                       has left
  drop                 close the line: the master sees a hang-up
  up                   open the line again (same --link, re-pointed)
  frames [clear]       list the frames received and sent, or forget them
  show [PANELS]        show each panel's status byte, faults set up and
                       non-zero sensor codes
  help                 this text
  quit                 exit
PANELS: 7, 1-3,9 or all. LINES: 1, 2, 1,2 or all. SENSORS: 0..99, ranges, all.
Numbers may be written in hex as 0x1F.
)";
}

} // namespace tremlo_sim
