/*
 * Sorts the samples in place and picks one by nearest rank, so the result is always a measured
 * value.
 */
#include "bench/percentile.h"

#include <algorithm>
#include <cmath>

double Percentile(std::vector<double>& values, double percent)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(percent / 100 * values.size()));
    // Of 4 values, percent 50 gives rank 2, index 1; percent 0 is raised to rank 1.
    return values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1];
}
