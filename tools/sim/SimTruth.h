// The simulator's record of what really happened on its line, for an oracle
// that judges the master afterwards: every frame received and sent (as sent,
// spoilt or not) and every change of a sensor code, each with the wall-clock
// time, so that it can be set beside the times the platform journals. Used
// only by the simulator's event-loop thread.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/sim/SimPanels.h"

namespace tremlo_sim {

class SimTruth {
public:
    // Appends to PATH; false when it cannot be opened.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_out.is_open(); }

    // "TIME rx HEX" / "TIME tx HEX".
    void Frame(const char* direction, const std::vector<std::uint8_t>& bytes);
    // "TIME code PANEL LINE SENSOR CODE" for every code that differs from the
    // last one recorded (codes start at 0).
    void Codes(const SimPanels& panels);

private:
    using PanelCodes = std::array<std::array<std::uint8_t, 100>, 2>;
    std::ofstream m_out;
    std::map<std::uint8_t, PanelCodes> m_known;
};

} // namespace tremlo_sim
