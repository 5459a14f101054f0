// Named places where a test makes the next pass fail as if memory had run
// out, to reach the handlers a healthy process never meets: a command copied
// out of a queue, a request built for the wire. A test may instead hold the
// next pass at a point, to make another thread act exactly in between two
// steps that a race could otherwise only meet by chance. Disarmed (always,
// outside tests), a point costs one relaxed atomic load. Thread-safe.
#pragma once

#include <chrono>
#include <string_view>

namespace support::fault_point {

// The next `count` hits of the named point throw std::bad_alloc.
void Arm(std::string_view name, int count = 1);
// The next hit of the named point waits there until Release (or DisarmAll).
void Hold(std::string_view name);
// Waits until a thread is held at the named point; false after the limit.
bool WaitUntilHeld(std::string_view name, std::chrono::milliseconds limit);
// Lets the thread held at the named point go on.
void Release(std::string_view name);
// Every point back to doing nothing; held threads go on.
void DisarmAll();
// Throws std::bad_alloc when the named point is armed; waits when held.
void Hit(std::string_view name);

} // namespace support::fault_point
