// tremlo-sim --replay: answers the driver with what a site's panels
// answered. Each request is matched with the next exchange of the log that
// has the same request bytes, and answered with the bytes the site's driver
// received for it, after the time it waited for them (divided by the
// speed-up, less the wire time the simulator adds); an exchange without an answer in the log is
// answered with silence, and so is a request the log has no more exchanges for.
//
// Threads: the simulator's event-loop thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include "tools/sim/SimPanels.h"
#include "tools/sim/SimReplayLog.h"

namespace tremlo_sim {

class SimReplay {
public:
    using Bytes = std::vector<std::uint8_t>;

    // speed: 1 the recorded pace, 2 twice as fast, ... byteTime: how long
    // the simulator's pacing takes per byte, which the recorded wait held
    // already.
    SimReplay(const ExchangeLog& log, double speed, std::chrono::microseconds byteTime);

    // The reply for a request frame; none: silence.
    std::optional<SimReply> Answer(const Bytes& request);
    // True once every exchange of every request asked for has been used:
    // from here on the driver hears silence.
    bool UsedUp() const;
    std::size_t Exchanges() const { return m_exchanges; }
    // What was replayed and what was not.
    void PrintSummary(std::ostream& out) const;

private:
    struct Exchange {
        std::optional<Bytes> reply; // none: the panel kept silent
        std::chrono::milliseconds wait{0};
    };
    std::map<Bytes, std::deque<Exchange>> m_pending;
    std::set<Bytes> m_asked;
    std::map<Bytes, std::size_t> m_unknown; // requests the log had no exchange left for
    std::size_t m_exchanges = 0;
    std::size_t m_replied = 0;
    std::size_t m_silent = 0;
    double m_speed;
    std::chrono::microseconds m_byteTime;
};

} // namespace tremlo_sim
