/*
 * The vector's size is the number opened, the place in the current batch and the crowd index at
 * once.
 */
#include "support/idle_connections.h"

#include "support/loopback_sources.h"

std::size_t IdleConnections::Open(unsigned short port, std::size_t count, std::size_t batch,
                                  const std::function<bool(std::size_t)>& accepted, const char* oneSource)
{
    while (clients.size() < count) {
        // `batch` must not be 0. With a count of 250 and a batch of 100, `accepted` is asked at
        // 100 and 200 here, then at 250 below.
        if (clients.size() % batch == 0 && !clients.empty() && !accepted(clients.size()))
            break;
        const std::string source = oneSource != nullptr ? oneSource : CrowdSource(clients.size());
        std::unique_ptr<TestClient> client(new TestClient(port, source));
        if (!client->Connected())
            break;
        clients.push_back(std::move(client));
    }
    // Lets the server take the last, perhaps partial, batch; the answer changes nothing.
    if (!clients.empty())
        accepted(clients.size());
    return clients.size();
}

std::size_t IdleConnections::StillOpen() const
{
    std::size_t open = 0;
    for (const std::unique_ptr<TestClient>& client : clients)
        open += client->WaitForActivity(0) ? 0 : 1;
    return open;
}

void IdleConnections::CloseAll()
{
    clients.clear();
}
