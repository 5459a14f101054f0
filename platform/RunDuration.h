// The time `korvath-host run --for` gives the host.
#pragma once

#include <chrono>
#include <stdexcept>

namespace platform {

// The longest run --for asks for: a hundred years, far below where the
// clock's arithmetic would overflow.
inline constexpr double kLongestRunSeconds = 100.0 * 365.25 * 24 * 3600;

// Seconds as milliseconds; a longer time is clamped to the longest run.
// Raises std::invalid_argument for what is not a finite positive number.
std::chrono::milliseconds RunDuration(double seconds);

} // namespace platform
