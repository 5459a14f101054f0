/*
 * Keeps test fault points in two maps under one mutex: counts of hits left to throw, and holds
 * that park the next hitting thread. Hit first checks a relaxed flag, so it skips the mutex while
 * nothing is armed; the other calls keep that flag true whenever either map has work left. A held
 * thread waits on the same condition variable as WaitUntilHeld, until Release clears its flag or
 * DisarmAll empties the map.
 */
#include "support/FaultPoint.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace support::fault_point {

namespace {

std::atomic<bool> g_anyArmed{false};
std::mutex g_lock;
// Point name -> hits left to fail.
std::map<std::string, int, std::less<>> g_armed;

struct THold {
    bool armed = false; // the next hit waits
    bool held = false;  // a thread waits there now
};
std::map<std::string, THold, std::less<>> g_holds;
std::condition_variable g_holdChanged;

// Under g_lock.
void UpdateAnyArmed() {
    // The flag stays on while a hold is pending or occupied, so a parked thread still counts as
    // work.
    bool any = !g_armed.empty();
    for (const auto& [name, hold] : g_holds)
        any = any || hold.armed || hold.held;
    g_anyArmed.store(any, std::memory_order_relaxed);
}

} // namespace

void Arm(std::string_view name, int count) {
    std::lock_guard guard(g_lock);
    // A count of zero or less leaves any earlier arming of that name unchanged.
    if (count <= 0)
        return;
    g_armed[std::string(name)] = count;
    g_anyArmed.store(true, std::memory_order_relaxed);
}

void Hold(std::string_view name) {
    std::lock_guard guard(g_lock);
    g_holds[std::string(name)].armed = true;
    UpdateAnyArmed();
}

bool WaitUntilHeld(std::string_view name, std::chrono::milliseconds limit) {
    std::unique_lock lock(g_lock);
    return g_holdChanged.wait_for(lock, limit, [&] {
        const auto it = g_holds.find(name);
        return it != g_holds.end() && it->second.held;
    });
}

void Release(std::string_view name) {
    std::lock_guard guard(g_lock);
    const auto it = g_holds.find(name);
    if (it == g_holds.end())
        return;
    it->second.held = false;
    UpdateAnyArmed();
    g_holdChanged.notify_all();
}

void DisarmAll() {
    std::lock_guard guard(g_lock);
    g_armed.clear();
    g_holds.clear();
    g_anyArmed.store(false, std::memory_order_relaxed);
    g_holdChanged.notify_all();
}

void Hit(std::string_view name) {
    if (!g_anyArmed.load(std::memory_order_relaxed))
        return;
    std::unique_lock lock(g_lock);
    if (const auto hold = g_holds.find(name); hold != g_holds.end() && hold->second.armed) {
        hold->second.armed = false;
        hold->second.held = true;
        g_holdChanged.notify_all();
        // Released, or the entry gone with DisarmAll.
        g_holdChanged.wait(lock, [&] {
            const auto it = g_holds.find(name);
            return it == g_holds.end() || !it->second.held;
        });
        return;
    }
    const auto it = g_armed.find(name);
    if (it == g_armed.end())
        return;
    // Arm(name, 2): the first hit leaves 1, the second erases the entry, and each hit throws.
    if (--it->second == 0)
        g_armed.erase(it);
    UpdateAnyArmed();
    throw std::bad_alloc();
}

} // namespace support::fault_point
