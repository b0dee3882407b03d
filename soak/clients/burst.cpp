/*
 * Opens many connections from one thread, sends a request on each, then collects the answers
 * through poll and records their times. RunBurst fills a vector of Pending records in sending
 * order, AwaitAll and ReadSome complete them, and a last pass turns them into counts and
 * latencies. An answer ends when the server closes the connection, so requests must lead to a
 * close. Overtaken works afterwards on the recorded times alone, to tell whether later requests
 * were served before earlier ones.
 */
#include "soak/clients/burst.h"

#include "support/loopback_sources.h"
#include "support/test_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// An fd of -1 means there is nothing to wait for: the connection failed or has ended. Only
// finished tells the two apart.
struct Pending {
    int fd = -1;
    Clock::time_point sent;
    Clock::time_point done;
    bool finished = false;
    std::string response;
};

// The `index`-th request of the burst, from its share of the crowd's sources.
int ConnectAndSend(unsigned short port, const std::string& request, std::size_t index)
{
    const int fd = ConnectFrom(CrowdSource(index), port);
    // The socket still blocks here, so a short send counts as a failure. It turns non-blocking
    // afterwards, because ReadSome reads until nothing is left and would otherwise hang.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that ends the process.
    if (fd < 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Reads what is there; the connection is finished when the server closes it.
void ReadSome(Pending& pending)
{
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::recv(pending.fd, buffer, sizeof buffer, 0);
        if (count > 0) {
            pending.response.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        // Nothing more for now, or interrupted: the next poll reports the socket again if bytes
        // are waiting.
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // Reached at the end of the stream and on errors such as a reset. What came before is
        // kept, and isRight decides whether it will do.
        pending.finished = true;
        pending.done = Clock::now();
        ::close(pending.fd);
        pending.fd = -1;
        return;
    }
}

// The time limit starts once all requests are out. The pointers in owners run parallel to watched
// and stay valid because the vector is not resized here.
void AwaitAll(std::vector<Pending>& all, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<pollfd> watched;
    std::vector<Pending*> owners;
    for (;;) {
        watched.clear();
        owners.clear();
        for (Pending& pending : all) {
            if (pending.fd >= 0) {
                watched.push_back({pending.fd, POLLIN, 0});
                owners.push_back(&pending);
            }
        }
        if (watched.empty() || Clock::now() >= deadline)
            break;
        // Waits 100 ms at most, so that the deadline is checked even when no answer comes.
        if (::poll(watched.data(), watched.size(), 100) <= 0)
            continue;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents != 0)
                ReadSome(*owners[i]);
        }
    }
    // These ran out of time: finished stays false, and their fd must not be used again.
    for (Pending& pending : all) {
        if (pending.fd >= 0)
            ::close(pending.fd);
    }
}

}  // namespace

void RunBurst(unsigned short port, const std::string& request, const std::string& expectedBody,
              std::size_t count, int timeoutMs, BurstResult& result)
{
    RunBurst(
        port, [&](std::size_t) { return request; },
        [&](const ParsedResponse& response) {
            return response.statusLine == "HTTP/1.1 200 OK" && response.body == expectedBody;
        },
        count, timeoutMs, result);
}

void RunBurst(unsigned short port, const std::function<std::string(std::size_t)>& requestOf,
              const std::function<bool(const ParsedResponse&)>& isRight, std::size_t count, int timeoutMs,
              BurstResult& result)
{
    std::vector<Pending> all(count);
    const Clock::time_point first = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        // Stamped before the connect, so the latency includes the time to connect.
        all[i].sent = Clock::now();
        all[i].fd = ConnectAndSend(port, requestOf(i), i);
        result.sent += all[i].fd >= 0 ? 1 : 0;
    }
    AwaitAll(all, timeoutMs);
    const Clock::time_point end = Clock::now();
    for (const Pending& pending : all) {
        const bool answered = pending.finished && isRight(ParseResponse(pending.response));
        result.answered += answered ? 1 : 0;
        // Requests without an end, failed connections among them, are logged as lasting until the
        // wait was over. The result is added to, not reset, so a reused one mixes bursts.
        result.latencies.Add((pending.finished ? pending.done : end) - pending.sent, answered);
        result.sentMs.push_back(std::chrono::duration<double, std::milli>(pending.sent - first).count());
        result.endedMs.push_back(
            pending.finished ? std::chrono::duration<double, std::milli>(pending.done - first).count() : -1);
    }
}

// The earliest end among the requests from each position on.
std::vector<double> EarliestEndFrom(const std::vector<double>& endedMs)
{
    // The extra last slot stands for "no request from here on". Ends of 50, -1, 30 and 70 give 30,
    // 30, 30, 70 and -1.
    std::vector<double> earliest(endedMs.size() + 1, -1);
    for (std::size_t i = endedMs.size(); i-- > 0;) {
        const double later = earliest[i + 1];
        earliest[i] = endedMs[i] < 0 ? later : later < 0 ? endedMs[i] : std::min(later, endedMs[i]);
    }
    return earliest;
}

bool QueueRefusal(const ParsedResponse& response)
{
    return response.statusLine == "HTTP/1.1 503 Service Unavailable" && !HeaderField(response, "Retry-After").empty();
}

// Needs both vectors equally long and sentMs ascending, as RunBurst leaves them after one burst.
// Sent at 0, 1 and 10, ended at 500, 20 and 40, with slack 100 and skew 5: the first is compared
// with the third only, 500 - 40 exceeds 100, and the count is 1.
std::size_t Overtaken(const std::vector<double>& sentMs, const std::vector<double>& endedMs, double slackMs,
                      double skewMs)
{
    const std::vector<double> earliest = EarliestEndFrom(endedMs);
    std::size_t overtaken = 0;
    for (std::size_t i = 0; i < endedMs.size(); ++i) {
        // The first request sent more than skewMs later; past the end, it picks the extra slot of
        // -1 and nothing is counted.
        const std::size_t later =
            std::upper_bound(sentMs.begin(), sentMs.end(), sentMs[i] + skewMs) - sentMs.begin();
        if (endedMs[i] >= 0 && earliest[later] >= 0 && endedMs[i] - earliest[later] > slackMs)
            ++overtaken;
    }
    return overtaken;
}
