// Replies a test writes itself, sent by the simulator on the request they
// answer: "next-reply PANELS [wait MS] HEX... [then MS HEX...]..." makes the
// panels' next request answered with those bytes instead of the panel's own
// reply, the first piece MS after the request (at once without "wait"),
// each later piece MS after the one before has left. The timing is the simulator's,
// taken from the request as it arrives, so a test can place bytes inside
// the master's read window however busy the machine is. A scripted reply
// goes out also from a silenced panel; the panel itself does nothing with
// the request. Used by the simulator's event-loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tremlo_sim {

struct ReplyPiece {
    std::chrono::milliseconds after{0}; // since the request, or since the piece before left
    std::vector<std::uint8_t> bytes;
};
using ScriptedReply = std::vector<ReplyPiece>;

// The words after the panel list; an error text when they are no reply.
std::variant<ScriptedReply, std::string> ParseScriptedReply(const std::vector<std::string>& words);

// Each panel's scripted replies, oldest first.
class ScriptedReplies {
public:
    void Add(std::uint8_t panel, ScriptedReply reply) {
        m_queued[panel].push_back(std::move(reply));
    }
    // The reply for a request to the panel, taken from its queue.
    std::optional<ScriptedReply> Take(std::uint8_t panel);

private:
    std::map<std::uint8_t, std::deque<ScriptedReply>> m_queued;
};

} // namespace tremlo_sim
