// Order statistics of a sample (nearest-rank percentiles).
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// Both functions sort a copy, so the caller's sample may be unordered and stays unchanged; an
// empty one gives 0.
inline double Stats_percentile(std::vector<double> sample, double percent)
{
    if (sample.empty()) return 0;
    std::sort(sample.begin(), sample.end());
    const double rank = std::ceil(percent / 100.0 * static_cast<double>(sample.size()));
    // Ranks count from 1: 99 percent of 10 values gives rank 10, index 9. Percent 0 gives rank 0,
    // which would wrap if decremented.
    const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
    return sample[std::min(index, sample.size() - 1)];
}

inline double Stats_median(const std::vector<double>& sample)
{
    if (sample.empty()) return 0;
    std::vector<double> s = sample;
    std::sort(s.begin(), s.end());
    const size_t n = s.size();
    return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}
