// The simulator's command language: one command a line, on standard input,
// on the control socket and in scripts. Parsing is separate from running so
// that a script is checked whole before the simulator starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/sim/ScriptedReply.h"
#include "tools/sim/SimPanels.h"

namespace tremlo_sim {

enum class Verb {
    SetSensor,
    SetStatus,
    Silence,
    Revive,
    Corrupt,
    Delay,
    ReplyAddress,
    Raw,
    NextReply,
    Drop,
    Up,
    Frames,
    Show,
    Help,
    Quit,
};

struct Command {
    Verb verb = Verb::Help;
    // Panel addresses; empty with allPanels meaning every emulated panel.
    std::vector<int> panels;
    bool allPanels = false;
    std::vector<int> lines;   // 1, 2
    std::vector<int> sensors; // 0..99
    std::optional<std::uint8_t> exactCode;
    std::optional<std::uint8_t> conditions; // alarm 2 / alarm / fault bits
    std::optional<bool> armed;
    int value = 0; // status byte, delay in ms, reply address
    std::optional<Corruption> corruption;
    bool ownAddress = false; // reply-address ... own
    bool clear = false;      // frames clear
    std::vector<std::uint8_t> bytes;
    ScriptedReply reply; // next-reply
};

using ParseResult = std::variant<Command, std::string>; // the command or an error text

// Nothing (std::nullopt) for a blank or comment line.
std::optional<ParseResult> ParseCommand(std::string_view line);

// "5", "0x1F", "1-3,7", "all". Numbers outside [lo, hi] are errors.
std::variant<std::vector<int>, std::string> ParseNumberSet(std::string_view text, int lo, int hi,
                                                           bool allowAll);
std::optional<long long> ParseInteger(std::string_view text);
// Bytes from hex words: "10 0A", "100A", "10:0A".
std::variant<std::vector<std::uint8_t>, std::string>
ParseHexBytes(const std::vector<std::string>& words);
// A sensor code from "0x0A", "10" or words such as "armed alarm" (built from 0).
std::variant<std::uint8_t, std::string> ParseSensorCode(std::string_view text);

// The command summary shown by "help" and at the end of --help.
const char* CommandHelp();

} // namespace tremlo_sim
