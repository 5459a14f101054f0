// Named places where a test makes the next pass fail as if memory had run
// out, to reach the handlers a healthy process never meets: a command copied
// out of a queue, a request built for the wire. Disarmed (always, outside
// tests), a point costs one relaxed atomic load. Thread-safe.
#pragma once

#include <string_view>

namespace support::fault_point {

// The next `count` hits of the named point throw std::bad_alloc.
void Arm(std::string_view name, int count = 1);
// Every point back to doing nothing.
void DisarmAll();
// Throws std::bad_alloc when the named point is armed.
void Hit(std::string_view name);

} // namespace support::fault_point
