// The one statistic every benchmark program reports: a median resists the
// odd round that another process slowed down.
#pragma once

#include <algorithm>
#include <vector>

// The middle value of `v`, or the mean of the middle two for an even
// count; 0 for none.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
