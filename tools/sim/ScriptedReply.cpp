/*
 * Turns a word list such as "wait 100 AA then 20 BB" into timed reply pieces, and keeps queues of
 * such replies per panel. ParseScriptedReply returns either the pieces or an error text; Take
 * hands out a panel's queued replies oldest first.
 */
#include "tools/sim/ScriptedReply.h"

#include <algorithm>
#include <cctype>

#include "tools/sim/SimCommands.h"

namespace tremlo_sim {
namespace {

// 600000 ms is 10 minutes.
constexpr long long kLongestPause = 600000; // as for "delay"

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

std::variant<ScriptedReply, std::string> ParseScriptedReply(const std::vector<std::string>& words) {
    ScriptedReply reply;
    std::vector<std::string> hex;
    std::chrono::milliseconds after{0};
    // Closes the piece whose bytes were gathered in hex.
    const auto close = [&]() -> std::optional<std::string> {
        auto bytes = ParseHexBytes(hex);
        if (auto* err = std::get_if<std::string>(&bytes))
            return "piece " + std::to_string(reply.size() + 1) + ": " + *err;
        reply.push_back(ReplyPiece{after, std::get<std::vector<std::uint8_t>>(bytes)});
        hex.clear();
        return std::nullopt;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string word = Lower(words[i]);
        const bool wait = word == "wait";
        if (!wait && word != "then") {
            // Keywords match in any case, but byte words are kept as written.
            hex.push_back(words[i]);
            continue;
        }
        if (wait && (i != 0))
            return std::string("'wait' comes first, before the bytes");
        if (!wait) {
            if (i == 0)
                return std::string("'then' follows the bytes of a piece");
            // then closes the current piece with the pause read before it, and the number after
            // then sets the pause for the next piece: in "AA then 20 BB", AA gets 0 ms and BB gets
            // 20 ms.
            if (auto err = close())
                return *err;
        }
        const auto ms = i + 1 < words.size() ? ParseInteger(words[i + 1]) : std::nullopt;
        if (!ms || *ms < 0 || *ms > kLongestPause)
            return "'" + word + "' takes a pause of 0.." + std::to_string(kLongestPause) + " ms";
        after = std::chrono::milliseconds(*ms);
        // Skips the number just read.
        ++i;
    }
    if (auto err = close())
        return *err;
    return reply;
}

std::optional<ScriptedReply> ScriptedReplies::Take(std::uint8_t panel) {
    const auto it = m_queued.find(panel);
    // An unknown panel and an empty queue both give nullopt.
    if (it == m_queued.end() || it->second.empty())
        return std::nullopt;
    ScriptedReply reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
}

} // namespace tremlo_sim
