# The median and the range of a handful of figures, the rounds of one
# measurement: what the benchmark's tables print as "median (lowest–highest)".
# Loaded with -f before the program that uses it.

# Sorts values[1..n] in place (a handful of rounds: insertion sort).
function sort_values(values, n,    i, j, v) {
    for (i = 2; i <= n; i++) {
        v = values[i]
        for (j = i - 1; j >= 1 && values[j] > v; j--) values[j + 1] = values[j]
        values[j + 1] = v
    }
}

# The median of values[1..n]; sorts them, and leaves the lowest and the
# highest in spread_low and spread_high.
function median_of(values, n) {
    sort_values(values, n)
    spread_low = values[1]
    spread_high = values[n]
    return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
}
