/*
 * Turns a recorded exchange log into queues of exchanges, one queue per distinct request byte
 * string, and hands them out in recorded order each time the same request comes in again. Answer
 * returns each exchange's reply as a SimReply whose delay scales the recorded wait by the speed-up
 * and subtracts the simulator's own pacing. Counters and the set of requests asked for feed UsedUp
 * and PrintSummary. All the state is built once in the constructor and then only consumed.
 */
#include "tools/sim/SimReplay.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace tremlo_sim {

namespace {

// Formats the bytes as uppercase two-digit hex separated by single spaces, e.g. {0x0A, 0xFF} gives
// "0A FF"; an empty vector gives an empty string.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char digits[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += (text.empty() ? "" : " ") + std::string(digits);
    }
    return text;
}

} // namespace

// Frames received before the first sent frame belong to no request and are dropped. A request
// followed by nothing received becomes an exchange with no reply, which replays as silence.
SimReplay::SimReplay(const ExchangeLog& log, double speed, std::chrono::microseconds byteTime)
    : m_speed(speed), m_byteTime(byteTime) {
    // A request opens an exchange; what is received up to the next request
    // is its answer (a read may bring a reply in pieces).
    const LoggedFrame* request = nullptr;
    Exchange exchange;
    // Files the exchange being built under its request's bytes; the request pointer is only read
    // here, inside the constructor, while the log is still alive.
    const auto close = [&] {
        if (request) {
            m_pending[request->bytes].push_back(exchange);
            ++m_exchanges;
        }
    };
    // Frames are taken in log order, so each queue keeps the order in which that request was
    // answered at the site.
    for (const LoggedFrame& frame : log.frames) {
        // A sent frame ends the exchange before it, even one that got no answer, and opens a new
        // one.
        if (frame.sent) {
            close();
            request = &frame;
            exchange = Exchange();
        } else if (request) {
            // Received pieces are joined into one reply, so a reply logged over two reads replays
            // as one block of bytes.
            if (!exchange.reply)
                exchange.reply.emplace();
            exchange.reply->insert(exchange.reply->end(), frame.bytes.begin(), frame.bytes.end());
            // The wait is measured to the last piece received, so it covers the whole reply. A
            // negative difference, from out-of-order time stamps, counts as 0.
            exchange.wait =
                std::chrono::milliseconds(std::max<std::int64_t>(0, frame.ms - request->ms));
        }
    }
    // The last exchange of the log has no later request to close it.
    close();
}

// Each call consumes at most one exchange. Recording the request first lets UsedUp ignore the
// requests that were never asked for.
std::optional<SimReply> SimReplay::Answer(const Bytes& request) {
    m_asked.insert(request);
    const auto found = m_pending.find(request);
    // An unknown request and a request whose queue has run dry are both counted as unknown and
    // answered with silence.
    if (found == m_pending.end() || found->second.empty()) {
        ++m_unknown[request];
        return std::nullopt;
    }
    // Moved out before the pop, because pop_front destroys the element.
    Exchange exchange = std::move(found->second.front());
    found->second.pop_front();
    // A recorded silence still uses up its exchange.
    if (!exchange.reply) {
        ++m_silent;
        return std::nullopt;
    }
    ++m_replied;
    SimReply reply;
    // Byte 3 of the request is taken as the panel address, the same place the simulator reads it
    // from for scripted replies; a shorter request gives panel 0.
    reply.panel = request.size() > 3 ? request[3] : 0;
    reply.bytes = std::move(*exchange.reply);
    // The wire time truncates to whole milliseconds. For example, 10 bytes at 1042 µs each is
    // 10420 µs, which becomes 10 ms.
    const auto wire = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_byteTime * static_cast<std::int64_t>(reply.bytes.size()));
    // For example, a recorded wait of 120 ms at speed 2 becomes 60 ms. Less the 10 ms of wire time
    // above, the reply is delayed by 50 ms.
    const auto wait = std::chrono::milliseconds(
        static_cast<std::int64_t>(double(exchange.wait.count()) / m_speed));
    // Clamped at zero for a reply whose scaled wait is shorter than its own wire time.
    reply.delay = std::max(std::chrono::milliseconds(0), wait - wire);
    return reply;
}

// Requests from the log that are never asked for do not count. Before any request at all, the
// replay is not used up.
bool SimReplay::UsedUp() const {
    // A request never asked for (an arming map no operator sent this time)
    // does not keep the replay going.
    for (const auto& [request, exchanges] : m_pending)
        if (!exchanges.empty() && m_asked.count(request))
            return false;
    return !m_asked.empty();
}

// Counts the exchanges still queued and the requests answered for lack of an exchange, then lists
// each of them with its hex bytes.
void SimReplay::PrintSummary(std::ostream& out) const {
    std::size_t left = 0;
    for (const auto& [request, exchanges] : m_pending)
        left += exchanges.size();
    std::size_t unknown = 0;
    for (const auto& [request, count] : m_unknown)
        unknown += count;
    out << "replay: " << m_replied + m_silent << " of " << m_exchanges
        << " recorded exchanges replayed (" << m_replied << " with the recorded reply, " << m_silent
        << " with the recorded silence); " << left << " not replayed; " << unknown
        << " requests not in the log answered with silence" << std::endl;
    for (const auto& [request, exchanges] : m_pending)
        if (!exchanges.empty())
            out << "replay: not replayed: " << exchanges.size() << " x " << Hex(request)
                << std::endl;
    for (const auto& [request, count] : m_unknown)
        out << "replay: not in the log: " << count << " x " << Hex(request) << std::endl;
}

} // namespace tremlo_sim
