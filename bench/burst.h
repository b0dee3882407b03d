// Many requests at once, from one thread: every connection is opened and its
// request sent, in order, before any answer is read; then all answers are
// awaited together, each timed from its own request.
#pragma once

#include "bench/latency.h"

#include <cstddef>
#include <string>

struct BurstResult {
    std::size_t sent = 0;
    /// Answered with 200 and the expected body.
    std::size_t answered = 0;
    /// From each request to the end of its answer (failures included).
    LatencyLog latencies;
    /// Requests whose answer came more than `slackMs` after that of a
    /// request sent later: a queue kept in arrival order has none.
    std::size_t overtaken = 0;
};

/// Sends `request` on `count` connections to 127.0.0.1:`port` and waits up to
/// `timeoutMs` for every answer.
void RunBurst(unsigned short port, const std::string& request, const std::string& expectedBody,
              std::size_t count, int timeoutMs, double slackMs, BurstResult& result);
