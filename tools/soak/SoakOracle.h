// Judges a soak run: sets the truth the simulators logged beside the journal,
// the final states and the operator's commands, and lists every discrepancy.
//
// Replies count when the master can take them: right sums and length, the
// panel's own address, sent within the line's reply time-out.
//
// What it tolerates, and nothing more:
// - an alarm, second alarm or fault onset that no clean reply carried (held
//   too briefly, or only while replies were spoilt) may stay unjournaled;
//   one held through a whole pass of a served line must be journaled. A pass
//   counts as served when the reply to its request was clean, sent within
//   the line's reply time-out less kTimelyMargin, and the host ran from that
//   request until kAnalysisGrace after the next one;
// - an onset still held when its line's driver instance starts (host start,
//   reload, replacement) may be journaled once more after that start;
// - an operator's command the host never answered may have reached its panel
//   once or not at all.
#pragma once

#include <vector>

#include "tools/soak/SoakRecord.h"

namespace soak {

// A reply sent this close to the time-out may or may not be taken in time.
constexpr double kTimelyMargin = 0.03;
// How long after a reply the host must still run for its analysis to count
// as done: the analysis thread takes it from a queue.
constexpr double kAnalysisGrace = 1.0;

std::vector<Discrepancy> Judge(const SoakRecord& record);

} // namespace soak
