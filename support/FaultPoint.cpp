#include "support/FaultPoint.h"

#include <atomic>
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

} // namespace

void Arm(std::string_view name, int count) {
    std::lock_guard guard(g_lock);
    if (count <= 0)
        return;
    g_armed[std::string(name)] = count;
    g_anyArmed.store(true, std::memory_order_relaxed);
}

void DisarmAll() {
    std::lock_guard guard(g_lock);
    g_armed.clear();
    g_anyArmed.store(false, std::memory_order_relaxed);
}

void Hit(std::string_view name) {
    if (!g_anyArmed.load(std::memory_order_relaxed))
        return;
    std::lock_guard guard(g_lock);
    const auto it = g_armed.find(name);
    if (it == g_armed.end())
        return;
    if (--it->second == 0)
        g_armed.erase(it);
    if (g_armed.empty())
        g_anyArmed.store(false, std::memory_order_relaxed);
    throw std::bad_alloc();
}

} // namespace support::fault_point
