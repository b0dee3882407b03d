#include "support/idle_connections.h"

std::size_t IdleConnections::Open(unsigned short port, std::size_t count, std::size_t batch,
                                  const std::function<bool(std::size_t)>& accepted)
{
    while (clients.size() < count) {
        if (clients.size() % batch == 0 && !clients.empty() && !accepted(clients.size()))
            break;
        std::unique_ptr<TestClient> client(new TestClient(port));
        if (!client->Connected())
            break;
        clients.push_back(std::move(client));
    }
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
