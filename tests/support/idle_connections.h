// Many connections to the server that send nothing and stay open: the
// benchmark's memory comparison (bench/idle_clients) and the soak's idle
// phases hold them.
#pragma once

#include "support/test_client.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class IdleConnections {
public:
    /// Opens up to `count` connections to 127.0.0.1:`port`, spread over
    /// loopback sources as a crowd (CrowdSource), `batch` at a
    /// time; before each further batch, `accepted(opened)` is asked whether
    /// the server has taken the ones opened so far (it may wait a while).
    /// Stops early when a connection cannot be made or the server does not
    /// catch up. Returns the number opened.
    /// With `oneSource`, every connection leaves from that address instead:
    /// one client that holds many.
    std::size_t Open(unsigned short port, std::size_t count, std::size_t batch,
                     const std::function<bool(std::size_t)>& accepted, const char* oneSource = nullptr);
    /// Connections that are still open at both ends: the server has neither
    /// closed nor reset them, nor sent anything.
    std::size_t StillOpen() const;
    void CloseAll();

private:
    std::vector<std::unique_ptr<TestClient>> clients;
};
