// The light load on a server: asks for a page on 127.0.0.1 once every GAP
// milliseconds, each time on a connection of its own and whatever the
// answers before it are doing (an open loop), REQUESTS times.
//
//   paced_client PORT TARGET GAP-MS REQUESTS
//
// Prints one line: requests seconds p50-us p99-us errors, where requests
// counts the answers with status 200 that ended in an orderly close, and
// errors all others (including those not whole within 30 seconds). Each
// request is timed from the moment it was due to the end of its answer.
#include "bench/paced_requests.h"
#include "bench/percentile.h"
#include "support/test_client.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int kAnswerTimeoutMs = 30000;

bool IsOk(const std::string& statusLine)
{
    return statusLine.compare(0, 5, "HTTP/") == 0 && statusLine.find(" 200") == 8;
}

// One request on a new connection: whether a whole 200 answer came.
bool Ask(unsigned short port, const std::string& target)
{
    TestClient client(port);
    if (!client.Connected() ||
        !client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
        return false;
    const Received answer = client.ReadToEnd(kAnswerTimeoutMs);
    return answer.end == StreamEnd::Closed && IsOk(ParseResponse(answer.bytes).statusLine);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: paced_client PORT TARGET GAP-MS REQUESTS\n");
        return 2;
    }
    const unsigned short port = static_cast<unsigned short>(std::atoi(argv[1]));
    const std::string target = argv[2];
    PacedRun run = RunPaced(std::atol(argv[4]), std::chrono::milliseconds(std::atol(argv[3])),
                            [port, &target] { return Ask(port, target); });
    std::printf("%zu %.3f %.0f %.0f %ld\n", run.microseconds.size(), run.seconds, Percentile(run.microseconds, 50),
                Percentile(run.microseconds, 99), run.failures);
    return 0;
}
