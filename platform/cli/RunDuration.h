// The times the command line takes: how long `korvath-host run --for` gives
// the host, and how long a command waits for the running host's answer.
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

// The longest a command waits for the running host: a day.
inline constexpr double kLongestWaitSeconds = 24.0 * 3600;

// Seconds as milliseconds (at least one). Raises std::invalid_argument for
// what is not a finite number above 0 and at most the longest wait.
std::chrono::milliseconds WaitDuration(double seconds);

} // namespace platform
