/*
 * Turns a number of seconds from the command line into milliseconds, for the run length and for
 * the wait on a running host. Both refuse NaN, infinities and values of zero or below, and round
 * to the nearest millisecond with one as the floor.
 */
#include "platform/cli/RunDuration.h"

#include <algorithm>
#include <cmath>

namespace platform {

std::chrono::milliseconds RunDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0)
        throw std::invalid_argument("the time must be a finite positive number of seconds");
    // Clamping before multiplying keeps the llround argument well inside long long. A longer run
    // asked for is shortened quietly; a wait past a day is refused instead.
    const double clamped = std::min(seconds, kLongestRunSeconds);
    // At least one millisecond: a tiny positive time still runs a pass.
    return std::chrono::milliseconds(std::max(1LL, std::llround(clamped * 1000)));
}

std::chrono::milliseconds WaitDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > kLongestWaitSeconds)
        throw std::invalid_argument("the time-out must be a finite number of seconds above 0 "
                                    "and at most 86400 (a day)");
    return std::chrono::milliseconds(std::max(1LL, std::llround(seconds * 1000)));
}

} // namespace platform
