# The table of one benchmark run: every figure the median of a point's
# rounds with their range (lowest–highest), its ratio the median's to the
# median of the floor of the same run, document and concurrency; whether
# each server's answer was right; then the light load's table
# (light_load.awk) and the goals, judged on the medians.
#
#   awk -f spread.awk -f light_load.awk -f table.awk RESULTS CHECKS MEMORY LIGHT
#
# RESULTS: group server document concurrency round requests seconds p50-us p99-us cpu-us errors
# CHECKS:  group server document ok|wrong [detail]
# MEMORY:  program connections rss-before-kB rss-held-kB threads status answer-ms
# LIGHT:   see light_load.awk

function name(group, server) {
    if (group == "tiny")
        return server == "floor" ? "tiny-CGI floor" : server == "brenvik" ? "Brenvik, tiny CGI" : \
            server == "brenvik-8" ? "Brenvik, tiny CGI, same requests at 8" : "lighttpd + mod_cgi, tiny CGI"
    if (server == "brenvik-8") return "Brenvik, same requests at 8"
    if (server == "floor") return "spawn floor (php-cgi)"
    if (server == "limit") return "php-cgi started earlier, fed by a bare program"
    if (server == "brenvik") return "Brenvik"
    if (server == "lighttpd") return "lighttpd + mod_cgi"
    if (server == "php-S-1") return "php -S, 1 worker"
    if (server == "php-S-2") return "php -S, 2 workers"
    if (server == "nginx-fpm") return "nginx + php-fpm"
    return server
}

function change(drop) { return sprintf("%.0f%% %s", (drop < 0 ? -drop : drop) * 100, drop < 0 ? "higher" : "lower") }
function ratio(value, floor) { return floor > 0 ? sprintf("%.2f", value / floor) : "-" }
function verdict(met) { return met ? "met" : "MISSED" }

# Median, lowest and highest of figure `f` of point `k`, into med[], lo[], hi[].
function summarize(f, k,    n, i, v) {
    n = runs[k]
    for (i = 1; i <= n; i++) v[i] = value[f, k, i]
    med[f, k] = median_of(v, n)
    lo[f, k] = spread_low
    hi[f, k] = spread_high
}

# "median (lowest–highest)", or the median alone after a single round.
function spread(f, k, format) {
    if (runs[k] < 2) return sprintf(format, med[f, k])
    return sprintf(format " (" format "–" format ")", med[f, k], lo[f, k], hi[f, k])
}

# Brenvik at 8 beside a point is the same server, checked once as Brenvik.
function answer(k,    a) {
    a = group[k] SUBSEP (server[k] == "brenvik-8" ? "brenvik" : server[k]) SUBSEP document[k]
    return !(a in checked) ? "unchecked" : checked[a] == "ok" ? "ok" : "WRONG"
}

FILENAME == ARGV[1] {
    key = $1 SUBSEP $2 SUBSEP $3 SUBSEP $4
    if (!(key in runs)) order[++rows] = key
    group[key] = $1; server[key] = $2; document[key] = $3; concurrency[key] = $4
    n = ++runs[key]
    value["rate", key, n] = $7 > 0 ? $6 / $7 : 0
    value["p50", key, n] = $8 / 1000
    value["p99", key, n] = $9 / 1000
    value["cpu", key, n] = $6 > 0 ? $10 / $6 : 0
    errors[key] += $11
    next
}
FILENAME == ARGV[2] {
    checked[$1 SUBSEP $2 SUBSEP $3] = $4
    if ($4 != "ok") wrong_answers = wrong_answers sprintf("\n- %s answers %s wrongly (%s)", name($1, $2), $3, $5)
    next
}
FILENAME == ARGV[3] {
    connections = $2; rss_before[$1] = $3; rss_held[$1] = $4; threads[$1] = $5; status[$1] = $6; answer_ms[$1] = $7
    next
}

# The table: floors first, then the servers in the order they were measured.
function print_table(    g, wanted, d, k, s, key, count) {
    printf "| Document | Conc. | Server | req/s | ×floor | p50 ms | ×floor | p99 ms | ×floor | server CPU µs/req | ×floor | errors | answer |\n"
    printf "|---|--:|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|\n"
    count = split("floor brenvik brenvik-8 lighttpd php-S-1 php-S-2 nginx-fpm", servers, " ")
    for (g = 1; g <= 2; g++) {
        wanted = g == 1 ? "php" : "tiny"
        for (d = 1; d <= rows; d++) {
            k = order[d]
            if (group[k] != wanted || server[k] != "floor") continue
            for (s = 1; s <= count; s++) {
                key = wanted SUBSEP servers[s] SUBSEP document[k] SUBSEP concurrency[k]
                if (key in runs) print_row(key, k)
            }
        }
    }
}

# One server's row of a point, with its ratios to the floor's row `floor`.
function print_row(key, floor) {
    printf "| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %d | %s |\n", \
        document[key], concurrency[key], name(group[key], server[key]), \
        spread("rate", key, "%.1f"), ratio(med["rate", key], med["rate", floor]), \
        spread("p50", key, "%.1f"), ratio(med["p50", key], med["p50", floor]), \
        spread("p99", key, "%.1f"), ratio(med["p99", key], med["p99", floor]), \
        spread("cpu", key, "%.0f"), ratio(med["cpu", key], med["cpu", floor]), errors[key], answer(key)
}

function point(k, who, c) { return group[k] SUBSEP who SUBSEP document[k] SUBSEP c }

# Brenvik's rows against the floor and lighttpd: the worst point of each goal.
# A point where Brenvik answered wrongly misses every goal it is part of.
function judge_goals(    d, k, where, rate) {
    worst_floor = worst_one = worst_lighttpd = worst_p99 = worst_p99_256 = 1e9; worst_tiny_floor = worst_tiny_lighttpd = 1e9
    worst_cpu = 0; delete worst_collapse; wrong_brenvik = ""
    for (d = 1; d <= rows; d++) {
        k = order[d]
        if (server[k] != "brenvik") continue
        where = document[k] " c=" concurrency[k]
        rate = answer(k) == "ok" ? med["rate", k] : 0
        if (answer(k) != "ok" && index(wrong_brenvik, group[k] " " document[k]) == 0)
            wrong_brenvik = wrong_brenvik " " group[k] " " document[k]
        if (group[k] == "php")
            judge_php(k, where, rate)
        else
            judge_tiny(k, where, rate)
        if (concurrency[k] >= 256)
            judge_collapse(k, rate)
    }
}

# Throughput against the floor: at 1, where processes started ahead gain
# most, and from 2 to 32; above that the bound on PHP processes holds the
# rate (judge_collapse).
function judge_php(k, where, rate,    floor, peer, p99_ratio, c) {
    floor = point(k, "floor", concurrency[k]); peer = point(k, "lighttpd", concurrency[k]); c = concurrency[k] + 0
    if (c == 1 && med["rate", floor] > 0 && rate / med["rate", floor] < worst_one) { worst_one = rate / med["rate", floor]; at_one = where }
    if (c >= 2 && c <= 32 && med["rate", floor] > 0 && rate / med["rate", floor] < worst_floor) { worst_floor = rate / med["rate", floor]; at_floor = where }
    if (med["rate", peer] > 0 && rate / med["rate", peer] < worst_lighttpd) { worst_lighttpd = rate / med["rate", peer]; at_lighttpd = where }
    p99_ratio = answer(k) == "ok" && med["p99", k] > 0 ? med["p99", floor] / med["p99", k] : 0
    if (med["p99", floor] > 0 && p99_ratio < worst_p99) { worst_p99 = p99_ratio; at_p99 = where }
    if (concurrency[k] == 256 && med["p99", floor] > 0 && p99_ratio < worst_p99_256) { worst_p99_256 = p99_ratio; at_p99_256 = where }
}

function judge_tiny(k, where, rate,    floor, peer) {
    floor = point(k, "floor", concurrency[k]); peer = point(k, "lighttpd", concurrency[k])
    if (med["rate", floor] > 0 && rate / med["rate", floor] < worst_tiny_floor) { worst_tiny_floor = rate / med["rate", floor]; at_tiny_floor = where }
    if (med["rate", peer] > 0 && rate / med["rate", peer] < worst_tiny_lighttpd) { worst_tiny_lighttpd = rate / med["rate", peer]; at_tiny_lighttpd = where }
    if (med["cpu", k] > worst_cpu) { worst_cpu = med["cpu", k]; at_cpu = where }
}

# Throughput at a high concurrency against Brenvik's own at 8 with the same
# requests in the same rounds, the worst point of each group.
function judge_collapse(k, rate,    g, at8, floor, floor8, drop) {
    g = group[k]
    at8 = point(k, "brenvik-8", concurrency[k])
    if (!(med["rate", at8] > 0)) return
    drop = 1 - rate / med["rate", at8]
    floor = point(k, "floor", concurrency[k]); floor8 = point(k, "floor", 8)
    if (!(g in worst_collapse) || drop > worst_collapse[g]) {
        worst_collapse[g] = drop; at_collapse[g] = document[k] " c=" concurrency[k]
        collapse_floor[g] = med["rate", floor8] > 0 ? 1 - med["rate", floor] / med["rate", floor8] : 0
    }
}

function print_goals() {
    printf "\nGoals (worst point of the run, on the medians):\n"
    print_light_goals()
    if (at_one == "") printf "- php-cgi: throughput at concurrency 1: not measured\n"
    else printf "- php-cgi: throughput at concurrency 1 ≥ 1.5× the spawn floor: %.2f× at %s, %s\n", worst_one, at_one, verdict(worst_one >= 1.5)
    if (at_floor == "") printf "- php-cgi: throughput at concurrency 2 to 32: not measured\n"
    else printf "- php-cgi: throughput at concurrency 2 to 32 ≥ 0.97× the spawn floor: %.2f× at %s, %s\n", worst_floor, at_floor, verdict(worst_floor >= 0.97)
    if (at_lighttpd == "") printf "- php-cgi: throughput against lighttpd, p99 against the floor: not measured\n"
    else {
    printf "- php-cgi: throughput ≥ lighttpd + mod_cgi: %.2f× at %s, %s\n", worst_lighttpd, at_lighttpd, verdict(worst_lighttpd >= 1)
    printf "- php-cgi: p99 ≤ 1.2× the floor's: %s at %s, %s\n", (worst_p99 > 0 ? sprintf("%.2f×", 1 / worst_p99) : "no answer"), at_p99, verdict(worst_p99 > 0 && 1 / worst_p99 <= 1.2)
    if (at_p99_256 != "")
        printf "- php-cgi: p99 at 256 no slower than the floor's at 256: %s at %s, %s\n", (worst_p99_256 > 0 ? sprintf("%.2f×", 1 / worst_p99_256) : "no answer"), at_p99_256, verdict(worst_p99_256 > 0 && 1 / worst_p99_256 <= 1)
    }
    if (at_tiny_floor == "") printf "- tiny CGI: not measured\n"
    else {
    printf "- tiny CGI: throughput ≥ 0.9× the tiny-CGI floor: %.2f× at %s, %s\n", worst_tiny_floor, at_tiny_floor, verdict(worst_tiny_floor >= 0.9)
    printf "- tiny CGI: throughput ≥ 1.1× lighttpd + mod_cgi: %.2f× at %s, %s\n", worst_tiny_lighttpd, at_tiny_lighttpd, verdict(worst_tiny_lighttpd >= 1.1)
    printf "- tiny CGI: server CPU < 150 µs per request: %.0f µs at %s, %s\n", worst_cpu, at_cpu, verdict(worst_cpu < 150)
    }
    print_light_tiny_figure()
    print_collapse("php", "php-cgi", 1)
    print_collapse("tiny", "tiny CGI", 0)
    print_memory_goal()
    if (wrong_brenvik != "")
        printf "- Brenvik answered wrongly (its rates count as 0 there):%s\n", wrong_brenvik
}

# The bound on PHP processes is what keeps php-cgi from collapsing: that is
# the goal. With the tiny CGI program the server's own work per connection
# (a thread each, 256 or 1000 at once) shows, and so does ab's: a figure.
function print_collapse(g, label, goal) {
    if (!(g in worst_collapse)) {
        if (goal) printf "- %s: no collapse: not measured\n", label
        return
    }
    printf "- %s: throughput at 256 and more %s the same requests at 8 in the same rounds: %s at %s (the unbounded floor there: %s than at its own point at 8)%s\n", \
        (goal ? label ": no collapse" : label " (a figure, not a goal)"), (goal ? "within 5% of" : "against"), \
        change(worst_collapse[g]), at_collapse[g], change(collapse_floor[g]), (goal ? ", " verdict(worst_collapse[g] <= 0.05) : "")
}

function print_memory_goal() {
    if (!(("bare" in rss_held) && ("brenvik" in rss_held))) {
        printf "- memory: not measured\n"
        return
    }
    printf "- memory: %d idle connections: Brenvik %.0f MiB (%d threads), bare thread-per-connection program %.0f MiB (%d threads): %.2f×, %s; request on another connection: status %s in %.0f ms\n", \
        connections, rss_held["brenvik"] / 1024, threads["brenvik"], rss_held["bare"] / 1024, threads["bare"], \
        rss_held["brenvik"] / rss_held["bare"], verdict(rss_held["brenvik"] <= 1.2 * rss_held["bare"] && status["brenvik"] == 200), \
        status["brenvik"], answer_ms["brenvik"]
}

END {
    for (d = 1; d <= rows; d++) {
        k = order[d]
        summarize("rate", k); summarize("p50", k); summarize("p99", k); summarize("cpu", k)
    }
    summarize_light()
    print_table()
    print_light_table()
    judge_goals()
    print_goals()
    if (wrong_answers != "")
        printf "\nWrong answers (those rows cannot be compared by speed):%s\n", wrong_answers
}
