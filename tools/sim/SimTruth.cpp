/*
 * Writes a time-stamped, append-only text record of frames and sensor-code changes to the file
 * opened by Open. Every write is a no-op until a file is open. Codes keeps, per panel, the last
 * codes it wrote and writes only the differences, so each call records just what changed since the
 * previous call.
 */
#include "tools/sim/SimTruth.h"

#include <chrono>
#include <cstdio>

namespace tremlo_sim {

namespace {
// Seconds since the system clock's epoch with six decimals, i.e. to the microsecond, as in
// "1700000000.123456".
std::string WallStamp() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.6f", std::chrono::duration<double>(now).count());
    return stamp;
}
} // namespace

bool SimTruth::Open(const std::string& path) {
    m_out.open(path, std::ios::app);
    return m_out.is_open();
}

void SimTruth::Frame(const char* direction, const std::vector<std::uint8_t>& bytes) {
    if (!IsOpen())
        return;
    // The hex here has no spaces, unlike the simulator's own log, so a frame is a single word on
    // its line.
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    // Flushed line by line: the oracle reads the file while the simulator
    // may still be running, and a killed simulator must leave whole lines.
    m_out << WallStamp() << ' ' << direction << ' ' << hex << std::endl;
}

// A panel seen for the first time starts at all-zero codes, so the first call after Open writes
// every non-zero code and no zero one.
void SimTruth::Codes(const SimPanels& panels) {
    if (!IsOpen())
        return;
    std::string stamp;
    for (const auto& [address, panel] : panels.All()) {
        PanelCodes& known = m_known.try_emplace(address, PanelCodes{}).first->second;
        for (int line = 0; line < 2; ++line)
            for (int s = 0; s < 100; ++s) {
                const std::uint8_t code = panel.codes[std::size_t(line)][std::size_t(s)];
                std::uint8_t& was = known[std::size_t(line)][std::size_t(s)];
                if (code == was)
                    continue;
                was = code;
                // All changes found in one call share one time stamp, taken at the first change.
                if (stamp.empty())
                    stamp = WallStamp();
                m_out << stamp << " code " << int(address) << ' ' << line + 1 << ' ' << s << ' '
                      << int(code) << '\n';
            }
    }
    // Changes are written with '\n' and flushed once, and only when something was written.
    if (!stamp.empty())
        m_out.flush();
}

} // namespace tremlo_sim
