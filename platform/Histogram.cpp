/*
 * Counts observations per bucket against ascending upper bounds and keeps their running sum. Count
 * and Cumulative derive totals from the per-bucket counts each time they are called.
 */
#include "platform/Histogram.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace platform {

// m_bounds is declared before m_counts, so its size is read after the move. adjacent_find refuses
// repeats such as {0.1, 0.1}, and empty bounds leave a single bucket.
THistogram::THistogram(std::vector<double> bounds)
    : m_bounds(std::move(bounds)), m_counts(m_bounds.size() + 1, 0) {
    if (!std::is_sorted(m_bounds.begin(), m_bounds.end()) ||
        std::adjacent_find(m_bounds.begin(), m_bounds.end()) != m_bounds.end())
        throw std::invalid_argument("a histogram's bounds must rise");
}

// Only the number of counts is checked; the bounds are checked by the constructor, while the count
// values and the sum are taken as given.
THistogram THistogram::FromCounts(std::vector<double> bounds, std::vector<std::uint64_t> counts,
                                  double sum) {
    THistogram histogram(std::move(bounds));
    if (counts.size() != histogram.m_counts.size())
        throw std::invalid_argument("a histogram needs one count a bound and one more");
    histogram.m_counts = std::move(counts);
    histogram.m_sum = sum;
    return histogram;
}

void THistogram::Observe(double seconds) {
    // Every comparison with NaN is false, so lower_bound would file it in bucket 0 and the sum
    // would become NaN. With bounds {0.1, 0.5}, 0.5 goes to index 1 and 0.7 to index 2.
    if (std::isnan(seconds))
        return;
    // The first bucket whose bound is not below the value (le: less or equal).
    const auto it = std::lower_bound(m_bounds.begin(), m_bounds.end(), seconds);
    ++m_counts[std::size_t(it - m_bounds.begin())];
    m_sum += seconds;
}

std::uint64_t THistogram::Count() const {
    return std::accumulate(m_counts.begin(), m_counts.end(), std::uint64_t(0));
}

// The last entry always equals Count().
std::vector<std::uint64_t> THistogram::Cumulative() const {
    std::vector<std::uint64_t> cumulative(m_counts.size());
    std::partial_sum(m_counts.begin(), m_counts.end(), cumulative.begin());
    return cumulative;
}

} // namespace platform
