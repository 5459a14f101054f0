/*
 * Updates the line's figures from the polling thread with relaxed atomic stores and adds, except
 * that Pass raises the pass count last with release order, so a reader that acquires Passes() sees
 * that pass's times. Port-down time is kept as a running total plus the start of the current
 * outage, so PortDownTime can add the ongoing part on the reader's side.
 */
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
    // at() raises std::out_of_range for a cause outside the four slots.
    Bump(m_rejected.at(std::size_t(cause)));
}

std::uint64_t TPanelStats::RejectedFor(RejectCause cause) const {
    return Load(m_rejected.at(std::size_t(cause)));
}

namespace {

// A steady-clock instant is kept as nanoseconds since the clock's epoch so that a 64-bit atomic
// can hold it.
std::int64_t SinceEpochNs(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

} // namespace

void TLineStats::RoundWhilePortDown(SteadyClock::time_point ended, double endedAt) {
    m_lastEndedNs.store(SinceEpochNs(ended), std::memory_order_relaxed);
    m_lastEndedAt.store(endedAt, std::memory_order_relaxed);
}

void TLineStats::SetPortState(PortState state, SteadyClock::time_point now) {
    m_portState.store(state, std::memory_order_relaxed);
    const std::int64_t since = m_downSinceNs.load(std::memory_order_relaxed);
    // Only the first change to Down records a start; a repeated Down keeps it, so one outage is
    // not restarted. Leaving Down adds the elapsed time to the total and resets the start to -1.
    if (state == PortState::Down && since < 0) {
        m_downSinceNs.store(SinceEpochNs(now), std::memory_order_relaxed);
    } else if (state != PortState::Down && since >= 0) {
        m_downNs.fetch_add(SinceEpochNs(now) - since, std::memory_order_relaxed);
        m_downSinceNs.store(-1, std::memory_order_relaxed);
    }
}

std::chrono::nanoseconds TLineStats::PortDownTime(SteadyClock::time_point now) const {
    const std::int64_t since = m_downSinceNs.load(std::memory_order_relaxed);
    const std::int64_t ongoing =
        since >= 0 ? std::max<std::int64_t>(SinceEpochNs(now) - since, 0) : 0;
    return std::chrono::nanoseconds(m_downNs.load(std::memory_order_relaxed) + ongoing);
}

void TLineStats::Pass(std::chrono::nanoseconds took, SteadyClock::time_point ended,
                      double endedAt) {
    m_totalNs.fetch_add(took.count(), std::memory_order_relaxed);
    m_lastNs.store(took.count(), std::memory_order_relaxed);
    StoreMax(m_slowestNs, took.count());
    const double seconds = std::chrono::duration<double>(took).count();
    // lower_bound picks the first bound not below the time, so a bound falls into its own bucket:
    // 0.05 s is bucket 0, 0.07 s bucket 1, and 61 s bucket 12, past every bound.
    const auto bucket = std::lower_bound(kPassTimeBoundsS.begin(), kPassTimeBoundsS.end(), seconds);
    m_passBuckets[std::size_t(bucket - kPassTimeBoundsS.begin())].fetch_add(
        1, std::memory_order_relaxed);
    m_lastEndedNs.store(SinceEpochNs(ended), std::memory_order_relaxed);
    m_lastEndedAt.store(endedAt, std::memory_order_relaxed);
    // Last, and released: whoever sees the new count sees the pass's times.
    m_passes.fetch_add(1, std::memory_order_release);
}

} // namespace tremlo_line
