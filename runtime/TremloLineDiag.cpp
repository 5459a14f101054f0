// ITremloLineDiag of the driver instance: the line's figures as the polling
// thread counts them, copied out without stopping it.
#include <algorithm>
#include <chrono>

#include "runtime/TremloInt.h"

void TTremloInt::PublishLineDiag() {
    TLineDiagView view;
    if (m_portObj) {
        // The view is built outside the lock, so m_diagLock is held only for the move below. With
        // no port object, an empty view is published: port 0, no addresses and no statistics.
        view.PortNumber = m_portObj->PollThread().Settings().PortNumber;
        for (const auto& panel : m_portObj->PanelList())
            view.Addresses.push_back(panel->Address);
        view.Stats = m_portObj->Stats();
    }
    std::lock_guard guard(m_diagLock);
    m_diagView = std::move(view);
}

// The figures are copied out under m_diagLock, so a Reload that replaces the port object cannot
// pull them away halfway through.
HRESULT TTremloInt::GetLineInfo(TTremloLineInfo* info) {
    return ComGuard([&] {
        RequireResult(info);
        TTremloLineInfo out;
        std::lock_guard guard(m_diagLock);
        const auto& stats = m_diagView.Stats;
        out.PortNumber = m_diagView.PortNumber;
        out.PanelCount = std::int32_t(m_diagView.Addresses.size());
        // Without statistics, only the port number and panel count are filled in, and the other
        // fields keep TTremloLineInfo's defaults.
        if (stats) {
            using namespace std::chrono;
            out.PortState = std::int32_t(stats->Port());
            out.Passes = stats->Passes();
            // The port-down time is capped at INT32_MAX seconds so that a long outage does not
            // wrap negative when narrowed.
            out.PortDownS = std::int32_t(std::min<std::int64_t>(
                duration_cast<seconds>(stats->PortDownTime()).count(), INT32_MAX));
            // The age and end time of the last pass are filled in only once a pass has ended.
            if (stats->LastPassEndedAt() > 0) {
                out.LastPassAgeMs =
                    duration_cast<milliseconds>(steady_clock::now() - stats->LastPassEnded())
                        .count();
                out.LastPassEnded = stats->LastPassEndedAt();
            }
            out.LastPassUs = duration_cast<microseconds>(stats->LastPassTime()).count();
            out.SlowestPassUs = duration_cast<microseconds>(stats->SlowestPassTime()).count();
            out.BytesIn = stats->BytesIn();
            out.BytesOut = stats->BytesOut();
            out.PortLosses = stats->PortLosses();
        }
        *info = out;
    });
}

HRESULT TTremloInt::GetPanelInfo(std::int32_t maximum, TTremloPanelInfo* panels,
                                 std::int32_t* count) {
    return ComGuard([&] {
        RequireResult(count);
        // maximum 0 with a null array is a legal way to ask for the count alone.
        if (maximum < 0 || (maximum > 0 && !panels))
            throw EOleException(E_INVALIDARG, "No room for the panels");
        std::lock_guard guard(m_diagLock);
        const auto& addresses = m_diagView.Addresses;
        // Up to maximum entries are copied, but count always gets the total. Example: with 5
        // panels and maximum 3, entries 0..2 are filled and count is 5, so the caller can see that
        // the list was cut short.
        const std::size_t copied = std::min(addresses.size(), std::size_t(maximum));
        for (std::size_t i = 0; i < copied; ++i) {
            const tremlo_line::TPanelStats& stats = m_diagView.Stats->Panel(addresses[i]);
            using tremlo_line::RejectCause;
            TTremloPanelInfo& out = panels[i];
            // Each entry is reset first, so no field keeps a value from the caller's buffer.
            out = TTremloPanelInfo{};
            out.Address = addresses[i];
            out.LinkState = stats.LinkState();
            out.Replies = stats.Replies();
            out.Silences = stats.Silences();
            out.BadCheckSum = stats.RejectedFor(RejectCause::CheckSum);
            out.BadLength = stats.RejectedFor(RejectCause::Length);
            out.BadCode = stats.RejectedFor(RejectCause::Code);
            out.ForeignAddress = stats.RejectedFor(RejectCause::ForeignAddress);
            out.LateBytes = stats.LateBytes();
            out.LastRoundTripUs = stats.LastRoundTripUs();
            out.WorstRoundTripUs = stats.WorstRoundTripUs();
        }
        *count = std::int32_t(addresses.size());
    });
}

HRESULT TTremloInt::GetPassTimes(TTremloPassTimes* times) {
    return ComGuard([&] {
        RequireResult(times);
        using tremlo_line::kPassTimeBoundsS;
        static_assert(kPassTimeBoundsS.size() <= kTremloPassTimeBuckets);
        TTremloPassTimes out;
        // The bucket bounds are copied even without statistics, so the caller always gets the
        // bucket layout.
        out.BoundCount = std::int32_t(kPassTimeBoundsS.size());
        std::copy(kPassTimeBoundsS.begin(), kPassTimeBoundsS.end(), out.UpperBoundS);
        std::lock_guard guard(m_diagLock);
        if (const auto& stats = m_diagView.Stats) {
            // The loop reads one bucket more than there are bounds, which covers the passes beyond
            // the last bound.
            for (std::size_t i = 0; i <= kPassTimeBoundsS.size(); ++i)
                out.Counts[i] = stats->PassesInBucket(i);
            out.SumS = std::chrono::duration<double>(stats->TotalPassTime()).count();
        }
        *times = out;
    });
}
