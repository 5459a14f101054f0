// What a running host says on stderr about its journal: when writes start
// to wait in memory (and why), how many still wait every little while, when
// they have all been written, and, loudly, when some were lost because too
// many waited: the host then stops with a failure so that its supervisor
// restarts it.
//
// Threads: the host's own thread.
#pragma once

#include <chrono>
#include <ostream>

#include "platform/store/PlatformStore.h"

namespace platform {

class TJournalReporter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kRepeatPeriod = std::chrono::seconds(10);

    // Says what changed since the last report; true when writes were lost
    // and the host must stop.
    bool Report(const TJournalHealth& health, Clock::time_point now, std::ostream& err);
    // The last words at the end of a run, after a last attempt to write:
    // true when writes are still waiting (and so are lost now).
    static bool ReportLeftOver(const TJournalHealth& health, std::ostream& err);

private:
    bool m_failing = false;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_written = 0;
    Clock::time_point m_nextRepeat{};
};

} // namespace platform
