# The table of one benchmark run, with every figure's ratio to the floor of
# the same run and document and concurrency, then the goals.
#
#   awk -f table.awk RESULTS MEMORY
#
# RESULTS: group server document concurrency requests seconds p50-us p99-us cpu-us errors
# MEMORY:  program connections rss-before-kB rss-held-kB threads status answer-ms

function name(group, server) {
    if (group == "tiny")
        return server == "floor" ? "tiny-CGI floor" : server == "brenvik" ? "Brenvik, tiny CGI" : "lighttpd + mod_cgi, tiny CGI"
    if (server == "floor") return "spawn floor (php-cgi)"
    if (server == "brenvik") return "Brenvik"
    if (server == "lighttpd") return "lighttpd + mod_cgi"
    if (server == "php-S-1") return "php -S, 1 worker"
    if (server == "php-S-2") return "php -S, 2 workers"
    if (server == "nginx-fpm") return "nginx + php-fpm"
    return server
}

function ratio(value, floor) { return floor > 0 ? sprintf("%.2f", value / floor) : "-" }
function verdict(met) { return met ? "met" : "MISSED" }

FILENAME == ARGV[1] {
    key = $1 SUBSEP $2 SUBSEP $3 SUBSEP $4
    if (!(key in rate)) order[++rows] = key
    group[key] = $1; server[key] = $2; document[key] = $3; concurrency[key] = $4
    rate[key] = $6 > 0 ? $5 / $6 : 0
    p50[key] = $7 / 1000; p99[key] = $8 / 1000
    cpu[key] = $5 > 0 ? $9 / $5 : 0
    errors[key] = $10
    next
}
{ connections = $2; rss_before[$1] = $3; rss_held[$1] = $4; threads[$1] = $5; status[$1] = $6; answer_ms[$1] = $7 }

END {
    # Floors first, then the servers in the order they were measured.
    printf "| Document | Conc. | Server | req/s | ×floor | p50 ms | ×floor | p99 ms | ×floor | server CPU µs/req | ×floor | errors |\n"
    printf "|---|--:|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n"
    for (g = 1; g <= 2; g++) {
        wanted = g == 1 ? "php" : "tiny"
        split("floor brenvik lighttpd php-S-1 php-S-2 nginx-fpm", servers, " ")
        for (d = 1; d <= rows; d++) {
            k = order[d]
            if (group[k] != wanted || server[k] != "floor") continue
            for (s = 1; s <= 6; s++) {
                key = wanted SUBSEP servers[s] SUBSEP document[k] SUBSEP concurrency[k]
                if (!(key in rate)) continue
                printf "| %s | %d | %s | %.1f | %s | %.1f | %s | %.1f | %s | %.0f | %s | %d |\n", \
                    document[k], concurrency[k], name(wanted, servers[s]), rate[key], ratio(rate[key], rate[k]), \
                    p50[key], ratio(p50[key], p50[k]), p99[key], ratio(p99[key], p99[k]), \
                    cpu[key], ratio(cpu[key], cpu[k]), errors[key]
            }
        }
    }

    # Goals: the worst point of each.
    worst_floor = worst_lighttpd = worst_p99 = 1e9; worst_tiny_floor = worst_tiny_lighttpd = 1e9
    worst_cpu = 0; worst_collapse = 0
    for (d = 1; d <= rows; d++) {
        k = order[d]
        if (server[k] != "brenvik") continue
        floor = group[k] SUBSEP "floor" SUBSEP document[k] SUBSEP concurrency[k]
        peer = group[k] SUBSEP "lighttpd" SUBSEP document[k] SUBSEP concurrency[k]
        at8 = group[k] SUBSEP "brenvik" SUBSEP document[k] SUBSEP 8
        where = document[k] " c=" concurrency[k]
        if (group[k] == "php") {
            if (rate[floor] > 0 && rate[k] / rate[floor] < worst_floor) { worst_floor = rate[k] / rate[floor]; at_floor = where }
            if (rate[peer] > 0 && rate[k] / rate[peer] < worst_lighttpd) { worst_lighttpd = rate[k] / rate[peer]; at_lighttpd = where }
            if (p99[floor] > 0 && p99[floor] / p99[k] < worst_p99) { worst_p99 = p99[floor] / p99[k]; at_p99 = where }
        } else {
            if (rate[floor] > 0 && rate[k] / rate[floor] < worst_tiny_floor) { worst_tiny_floor = rate[k] / rate[floor]; at_tiny_floor = where }
            if (rate[peer] > 0 && rate[k] / rate[peer] < worst_tiny_lighttpd) { worst_tiny_lighttpd = rate[k] / rate[peer]; at_tiny_lighttpd = where }
            if (cpu[k] > worst_cpu) { worst_cpu = cpu[k]; at_cpu = where }
        }
        if (concurrency[k] == 256 && rate[at8] > 0) {
            drop = 1 - rate[k] / rate[at8]
            floor8 = group[k] SUBSEP "floor" SUBSEP document[k] SUBSEP 8
            floor_drop = rate[floor8] > 0 ? 1 - rate[floor] / rate[floor8] : 0
            if (drop > worst_collapse) {
                worst_collapse = drop; at_collapse = group[k] " " document[k]
                collapse_floor = floor_drop
            }
        }
    }
    printf "\nGoals (worst point of the run):\n"
    if (at_floor == "") printf "- php-cgi: not measured\n"
    else {
    printf "- php-cgi: throughput ≥ 0.97× the spawn floor: %.2f× at %s, %s\n", worst_floor, at_floor, verdict(worst_floor >= 0.97)
    printf "- php-cgi: throughput ≥ lighttpd + mod_cgi: %.2f× at %s, %s\n", worst_lighttpd, at_lighttpd, verdict(worst_lighttpd >= 1)
    printf "- php-cgi: p99 ≤ 1.2× the floor's: %.2f× at %s, %s\n", 1 / worst_p99, at_p99, verdict(1 / worst_p99 <= 1.2)
    }
    if (at_tiny_floor == "") printf "- tiny CGI: not measured\n"
    else {
    printf "- tiny CGI: throughput ≥ 0.9× the tiny-CGI floor: %.2f× at %s, %s\n", worst_tiny_floor, at_tiny_floor, verdict(worst_tiny_floor >= 0.9)
    printf "- tiny CGI: throughput ≥ 1.1× lighttpd + mod_cgi: %.2f× at %s, %s\n", worst_tiny_lighttpd, at_tiny_lighttpd, verdict(worst_tiny_lighttpd >= 1.1)
    printf "- tiny CGI: server CPU < 150 µs per request: %.0f µs at %s, %s\n", worst_cpu, at_cpu, verdict(worst_cpu < 150)
    }
    printf "- no collapse: throughput at 256 within 10%% of that at 8: %.0f%% lower (%s; the floor there: %.0f%% lower), %s\n", \
        worst_collapse * 100, (worst_collapse > 0 ? at_collapse : "no drop"), collapse_floor * 100, verdict(worst_collapse <= 0.1)
    if (("bare" in rss_held) && ("brenvik" in rss_held)) {
        printf "- memory: %d idle connections: Brenvik %.0f MiB (%d threads), bare thread-per-connection program %.0f MiB (%d threads): %.2f×, %s; request on another connection: status %s in %.0f ms\n", \
            connections, rss_held["brenvik"] / 1024, threads["brenvik"], rss_held["bare"] / 1024, threads["bare"], \
            rss_held["brenvik"] / rss_held["bare"], verdict(rss_held["brenvik"] <= 1.2 * rss_held["bare"] && status["brenvik"] == 200), \
            status["brenvik"], answer_ms["brenvik"]
    } else {
        printf "- memory: not measured\n"
    }
}
