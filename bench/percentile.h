// The percentiles that the benchmark's programs print.
#pragma once

#include <vector>

/// The value below which `percent` of `values` lie (nearest rank), 0
/// without any; sorts `values`.
double Percentile(std::vector<double>& values, double percent);
