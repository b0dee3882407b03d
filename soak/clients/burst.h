// Many requests at once, from one thread: every connection is opened and its
// request sent, in order, before any answer is read; then all answers are
// awaited together, each timed from its own request.
#pragma once

#include "soak/clients/latency.h"
#include "support/test_client.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct BurstResult {
    std::size_t sent = 0;
    /// Answered as expected (200 and the expected body, unless said otherwise).
    std::size_t answered = 0;
    /// From each request to the end of its answer (failures included).
    LatencyLog latencies;
    /// When each request was sent and when its answer ended, in
    /// milliseconds from the first request, in the order the requests were
    /// sent; ended is negative for one that never ended.
    std::vector<double> sentMs;
    std::vector<double> endedMs;
};

/// Sends `request` on `count` connections to 127.0.0.1:`port` and waits up to
/// `timeoutMs` for every answer.
void RunBurst(unsigned short port, const std::string& request, const std::string& expectedBody,
              std::size_t count, int timeoutMs, BurstResult& result);

/// The same with the `i`th request `requestOf(i)`, each answer judged by `isRight`.
void RunBurst(unsigned short port, const std::function<std::string(std::size_t)>& requestOf,
              const std::function<bool(const ParsedResponse&)>& isRight, std::size_t count, int timeoutMs,
              BurstResult& result);

/// Whether `response` is the 503 with Retry-After of a request that waited
/// for PHP as long as the server lets it.
bool QueueRefusal(const ParsedResponse& response);

/// The requests whose answer ended more than `slackMs` after that of a
/// request sent at least `skewMs` later: a queue kept in arrival order has
/// none. The skew allows for the server's own threads, which reach its queue
/// a little out of the order in which their connections came in when
/// thousands start at once; a queue out of order overtakes by seconds.
std::size_t Overtaken(const std::vector<double>& sentMs, const std::vector<double>& endedMs, double slackMs,
                      double skewMs);
