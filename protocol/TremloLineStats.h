// What a serial line has been through since its port object was created:
// per panel, replies, silences, rejected replies by cause, stray bytes thrown
// away before its requests and round-trip times; per line, passes, pass
// times, bytes each way, port losses and whether the port is open now.
//
// Threads: the polling thread is the only writer and never waits for a lock
// here: every figure is a relaxed atomic, written whole. Any thread may read
// them at any time (the driver instance's diagnostics, tests, benches); a
// reader may see one panel's figures from slightly different moments, which
// is all a diagnostic needs.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace tremlo_line {

inline constexpr int kAddressSlots = 255; // panel addresses 0..254

// Upper bounds of the pass-time histogram's buckets, in seconds: from a few
// panels at a fast rate to a full line at 9600 baud (about 43 s a pass).
inline constexpr std::array<double, 12> kPassTimeBoundsS{0.05, 0.1, 0.25, 0.5, 1.0, 2.5,
                                                         5.0,  10.0, 20.0, 30.0, 45.0, 60.0};

// Why a reply that arrived whole was not taken for the polled panel.
enum class RejectCause {
    CheckSum,       // CRC-8 or CRC-16 wrong
    Length,         // a length no reply has
    Code,           // a code no reply has, or not the answer to the command sent
    ForeignAddress, // a valid frame from another address (or 255)
};

// Whether the line's port serves now.
enum class PortState : std::int32_t {
    Inactive = 0, // not activated (or deactivated)
    Open = 1,     // open, the device reachable
    Down = 2,     // could not be opened, or the device went away: being retried
};

class TPanelStats {
public:
    using Counter = std::atomic<std::uint64_t>;

    void Reply(std::chrono::microseconds roundTrip);
    void Silence() { Bump(m_silences); }
    void Rejected(RejectCause cause);
    void LateBytes(std::uint64_t count) { m_lateBytes.fetch_add(count, std::memory_order_relaxed); }
    void SetLinkState(std::uint8_t state) { m_linkState.store(state, std::memory_order_relaxed); }

    std::uint64_t Replies() const { return Load(m_replies); }
    std::uint64_t Silences() const { return Load(m_silences); }
    std::uint64_t RejectedFor(RejectCause cause) const;
    std::uint64_t LateBytes() const { return Load(m_lateBytes); }
    // 1 not yet known, 2 offline, 3 answering.
    std::uint8_t LinkState() const { return m_linkState.load(std::memory_order_relaxed); }
    // -1 before the first reply.
    std::int64_t LastRoundTripUs() const {
        return m_lastRoundTripUs.load(std::memory_order_relaxed);
    }
    std::int64_t WorstRoundTripUs() const {
        return m_worstRoundTripUs.load(std::memory_order_relaxed);
    }

private:
    static void Bump(Counter& c) { c.fetch_add(1, std::memory_order_relaxed); }
    static std::uint64_t Load(const Counter& c) { return c.load(std::memory_order_relaxed); }

    Counter m_replies{0};
    Counter m_silences{0};
    std::array<Counter, 4> m_rejected{};
    Counter m_lateBytes{0};
    std::atomic<std::int64_t> m_lastRoundTripUs{-1};
    std::atomic<std::int64_t> m_worstRoundTripUs{-1};
    std::atomic<std::uint8_t> m_linkState{1};
};

class TLineStats {
public:
    using SteadyClock = std::chrono::steady_clock;

    // A pass ended at `ended` (steady clock) after taking `took`; endedAt is
    // the same instant as a platform date-time.
    void Pass(std::chrono::nanoseconds took, SteadyClock::time_point ended, double endedAt);
    // A round of the polling thread while the port is down: no pass (nothing
    // was sent), but the thread is alive; only when it ended is kept.
    void RoundWhilePortDown(SteadyClock::time_point ended, double endedAt);
    void BytesIn(std::uint64_t count) { m_bytesIn.fetch_add(count, std::memory_order_relaxed); }
    void BytesOut(std::uint64_t count) { m_bytesOut.fetch_add(count, std::memory_order_relaxed); }
    void PortLost() { m_portLosses.fetch_add(1, std::memory_order_relaxed); }
    // Also counts the time the port is down.
    void SetPortState(PortState state, SteadyClock::time_point now = SteadyClock::now());

    std::uint64_t Passes() const { return m_passes.load(std::memory_order_acquire); }
    std::chrono::nanoseconds TotalPassTime() const { return Ns(m_totalNs); }
    std::chrono::nanoseconds LastPassTime() const { return Ns(m_lastNs); }
    std::chrono::nanoseconds SlowestPassTime() const { return Ns(m_slowestNs); }
    // When the last pass ended (steady clock); the clock's epoch before the first.
    SteadyClock::time_point LastPassEnded() const {
        return SteadyClock::time_point(Ns(m_lastEndedNs));
    }
    double LastPassEndedAt() const { return m_lastEndedAt.load(std::memory_order_relaxed); }
    std::uint64_t BytesIn() const { return m_bytesIn.load(std::memory_order_relaxed); }
    std::uint64_t BytesOut() const { return m_bytesOut.load(std::memory_order_relaxed); }
    std::uint64_t PortLosses() const { return m_portLosses.load(std::memory_order_relaxed); }
    PortState Port() const { return m_portState.load(std::memory_order_relaxed); }
    // Passes whose time fell in bucket i (at most kPassTimeBoundsS[i], above
    // the one before); i == kPassTimeBoundsS.size(): above every bound.
    std::uint64_t PassesInBucket(std::size_t i) const {
        return m_passBuckets.at(i).load(std::memory_order_relaxed);
    }
    // How long the port has been down in all, up to now.
    std::chrono::nanoseconds PortDownTime(SteadyClock::time_point now = SteadyClock::now()) const;

    // The figures of the panel at an address 0..254.
    TPanelStats& Panel(int address) { return m_panels.at(std::size_t(address)); }
    const TPanelStats& Panel(int address) const { return m_panels.at(std::size_t(address)); }

private:
    static std::chrono::nanoseconds Ns(const std::atomic<std::int64_t>& v) {
        return std::chrono::nanoseconds(v.load(std::memory_order_relaxed));
    }

    std::atomic<std::uint64_t> m_passes{0};
    std::atomic<std::int64_t> m_totalNs{0};
    std::atomic<std::int64_t> m_lastNs{0};
    std::atomic<std::int64_t> m_slowestNs{0};
    std::atomic<std::int64_t> m_lastEndedNs{0};
    std::atomic<double> m_lastEndedAt{0.0};
    std::atomic<std::uint64_t> m_bytesIn{0};
    std::atomic<std::uint64_t> m_bytesOut{0};
    std::atomic<std::uint64_t> m_portLosses{0};
    std::array<std::atomic<std::uint64_t>, kPassTimeBoundsS.size() + 1> m_passBuckets{};
    std::atomic<PortState> m_portState{PortState::Inactive};
    std::atomic<std::int64_t> m_downNs{0};       // earlier times down, in all
    std::atomic<std::int64_t> m_downSinceNs{-1}; // steady clock; -1 while not down
    std::array<TPanelStats, kAddressSlots> m_panels{};
};

} // namespace tremlo_line
