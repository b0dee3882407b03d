# The table of bench/php-startup: for each configuration of PHP, the median
# and range of its rounds.
#
#   awk -f spread.awk -f php_startup.awk LINES
#
# LINES: the configuration's name (words), then the spawn floor's
# requests seconds p50-us p99-us own-cpu-us child-cpu-us errors.

# "median (lowest–highest)" of the space-separated figures in `list`.
function spread_of(list,    v, n, m) {
    n = split(list, v, " ")
    m = median_of(v, n)
    return sprintf("%.1f (%.1f–%.1f)", m, spread_low, spread_high)
}

{
    name = $1
    for (i = 2; i <= NF - 7; i++) name = name " " $i
    f = NF - 6
    if (!(name in seen)) { seen[name] = 1; names[++count] = name }
    rate[name] = rate[name] " " $f / $(f + 1)
    p50[name] = p50[name] " " $(f + 2) / 1000
    cpu[name] = cpu[name] " " $(f + 5) / $f / 1000
    errors[name] += $(f + 6)
}

END {
    print "| PHP | requests/s | p50 ms | PHP CPU ms per request | errors |"
    print "|---|--:|--:|--:|--:|"
    for (k = 1; k <= count; k++) {
        n = names[k]
        printf "| %s | %s | %s | %s | %d |\n", n, spread_of(rate[n]), spread_of(p50[n]), spread_of(cpu[n]), errors[n]
    }
}
