#include "protocol/TremloLineStats.h"

#include <algorithm>

namespace tremlo_line {

namespace {

// Only the polling thread writes, so a load and a store make a safe maximum.
void StoreMax(std::atomic<std::int64_t>& slot, std::int64_t value) {
    if (value > slot.load(std::memory_order_relaxed))
        slot.store(value, std::memory_order_relaxed);
}

} // namespace

void TPanelStats::Reply(std::chrono::microseconds roundTrip) {
    Bump(m_replies);
    m_lastRoundTripUs.store(roundTrip.count(), std::memory_order_relaxed);
    StoreMax(m_worstRoundTripUs, roundTrip.count());
}

void TPanelStats::Rejected(RejectCause cause) {
    Bump(m_rejected.at(std::size_t(cause)));
}

std::uint64_t TPanelStats::RejectedFor(RejectCause cause) const {
    return Load(m_rejected.at(std::size_t(cause)));
}

void TLineStats::Pass(std::chrono::nanoseconds took, SteadyClock::time_point ended,
                      double endedAt) {
    m_totalNs.fetch_add(took.count(), std::memory_order_relaxed);
    m_lastNs.store(took.count(), std::memory_order_relaxed);
    StoreMax(m_slowestNs, took.count());
    m_lastEndedNs.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(ended.time_since_epoch()).count(),
        std::memory_order_relaxed);
    m_lastEndedAt.store(endedAt, std::memory_order_relaxed);
    // Last, and released: whoever sees the new count sees the pass's times.
    m_passes.fetch_add(1, std::memory_order_release);
}

} // namespace tremlo_line
