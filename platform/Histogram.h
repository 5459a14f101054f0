// A histogram of durations as monitoring reads it: fixed upper bounds in
// seconds, how many observations fell in each bucket, their sum. The
// metrics text shows it cumulatively (Prometheus' _bucket{le=...}, _sum,
// _count).
//
// Threads: a plain value; its owner guards it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace platform {

class THistogram {
public:
    THistogram() = default;
    // bounds: ascending upper bounds; one bucket more takes what lies above.
    explicit THistogram(std::vector<double> bounds);
    THistogram(std::initializer_list<double> bounds) : THistogram(std::vector<double>(bounds)) {}
    // From figures kept elsewhere: counts has one entry a bound and one
    // more; raises std::invalid_argument when they do not fit.
    static THistogram FromCounts(std::vector<double> bounds, std::vector<std::uint64_t> counts,
                                 double sum);

    void Observe(double seconds);

    const std::vector<double>& Bounds() const { return m_bounds; }
    // Per bucket, not cumulative; the last entry counts those above every bound.
    const std::vector<std::uint64_t>& Counts() const { return m_counts; }
    double Sum() const { return m_sum; }
    std::uint64_t Count() const;
    // How many observations were at most bound i, for i in 0..Bounds().size().
    std::vector<std::uint64_t> Cumulative() const;

private:
    std::vector<double> m_bounds;
    std::vector<std::uint64_t> m_counts = {0};
    double m_sum = 0.0;
};

// The buckets the host's latencies are kept in: from a tenth of a
// millisecond (a row written alone) to ten seconds (a database that is
// stuck), in seconds.
inline std::vector<double> LatencyBounds() {
    return {0.0001, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
            0.1,    0.25,   0.5,   1.0,    2.5,   5.0,  10.0};
}

} // namespace platform
