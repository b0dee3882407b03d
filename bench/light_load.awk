# The light load's table and its goals: one request started every so many
# milliseconds whatever the answers before it (an open loop), so that each
# answer shows what one request costs. Each figure is the median of the
# rounds with their range, its ratio the median's to the floor's of the
# same group. Loaded with spread.awk and table.awk, whose helpers it uses.
#
# LIGHT: group server document gap-ms round requests seconds p50-us p99-us cpu-us errors

function light_key(g, who) { return g SUBSEP who SUBSEP light_document[g] SUBSEP "light" }

FILENAME == ARGV[4] {
    light_document[$1] = light_page = $3
    key = light_key($1, $2)
    if (!(key in runs)) light_order[++light_rows] = key
    group[key] = $1; server[key] = $2; document[key] = $3
    light_gap = $4
    # Every request asked for is either answered or an error.
    light_asked = $6 + $11
    n = ++runs[key]
    value["p50", key, n] = $8 / 1000
    value["p99", key, n] = $9 / 1000
    value["cpu", key, n] = $6 > 0 ? $10 / $6 : 0
    errors[key] += $11
    next
}

function summarize_light(    d, k) {
    for (d = 1; d <= light_rows; d++) {
        k = light_order[d]
        summarize("p50", k); summarize("p99", k); summarize("cpu", k)
    }
}

function print_light_table(    g, wanted, count, servers, s, key, floor) {
    if (light_rows == 0) return
    printf "\nLight load (an open loop): one request to the %s page started every %d ms whatever the answers before it, each on a connection of its own (the floor: a cold start on a thread of its own), %d per round, each timed from the moment it was due.\n\n", light_page, light_gap, light_asked
    printf "| Document | Server | p50 ms | ×floor | p99 ms | ×floor | server CPU µs/req | ×floor | errors | answer |\n"
    printf "|---|---|--:|--:|--:|--:|--:|--:|--:|---|\n"
    count = split("floor limit brenvik lighttpd php-S-1 nginx-fpm", servers, " ")
    for (g = 1; g <= 2; g++) {
        wanted = g == 1 ? "php" : "tiny"
        floor = light_key(wanted, "floor")
        for (s = 1; s <= count; s++) {
            key = light_key(wanted, servers[s])
            if (!(key in runs)) continue
            printf "| %s | %s | %s | %s | %s | %s | %s | %s | %d | %s |\n", document[key], name(wanted, server[key]), \
                spread("p50", key, "%.1f"), ratio(med["p50", key], med["p50", floor]), \
                spread("p99", key, "%.1f"), ratio(med["p99", key], med["p99", floor]), \
                spread("cpu", key, "%.0f"), ratio(med["cpu", key], med["cpu", floor]), errors[key], answer(key)
        }
    }
}

# Brenvik's light-load p50 against `who`'s: "0.25× (18.3 against 73.0 ms)",
# with whether it is at most `most`, in light_met.
function light_p50_against(g, who, most,    mine, theirs) {
    mine = light_key(g, "brenvik"); theirs = light_key(g, who)
    light_met = 0
    if (!(mine in runs) || !(theirs in runs) || !(med["p50", theirs] > 0)) return "not measured"
    if (answer(mine) != "ok") return "Brenvik answered wrongly"
    light_met = med["p50", mine] <= most * med["p50", theirs]
    return sprintf("%.2f× (%.1f against %.1f ms)", med["p50", mine] / med["p50", theirs], med["p50", mine], med["p50", theirs])
}

# The goal: with processes started ahead, a request waits for what PHP
# does, not for PHP's start-up.
function print_light_goals(    text) {
    text = light_p50_against("php", "limit", 1.1)
    if (text == "not measured") printf "- php-cgi: light-load p50 against php-cgi started earlier: not measured\n"
    else printf "- php-cgi: light-load p50 ≤ 1.1× php-cgi's started earlier and fed by a bare program: %s, %s\n", text, verdict(light_met)
    print_light_goal("the cold spawn floor's", "floor")
    print_light_goal("lighttpd + mod_cgi's", "lighttpd")
}

function print_light_goal(label, who,    text) {
    text = light_p50_against("php", who, 0.3)
    if (text == "not measured") printf "- php-cgi: light-load p50 against %s: not measured\n", label
    else printf "- php-cgi: light-load p50 ≤ 0.3× %s: %s, %s\n", label, text, verdict(light_met)
}

# With the tiny CGI program there is next to no start-up to hide: a figure.
function print_light_tiny_figure() {
    if (!(light_key("tiny", "brenvik") in runs)) return
    printf "- tiny CGI (a figure, not a goal): light-load p50 against the tiny-CGI floor's: %s; against lighttpd + mod_cgi's: %s\n", \
        light_p50_against("tiny", "floor", 0), light_p50_against("tiny", "lighttpd", 0)
}
