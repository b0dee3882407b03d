// Clients that misbehave, run in background threads until stopped: slow
// senders, resets mid-request, closes before the answer, header blocks past
// the bound, and requests for PHP that dies or never ends.
#pragma once

#include "soak/repeating_threads.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

/// How one kind of client fared.
struct HostileTally {
    std::string kind;
    /// What the server should do with it.
    std::string expected;
    /// The client cannot see it: whether the server let go of its connections
    /// is read from the server's side once the clients have stopped.
    bool judgedByServer = false;
    std::atomic<int> tried{0};
    /// The server did what was expected.
    std::atomic<int> asExpected{0};

    /// Keeps the client's port of one attempt, by which the server's side of
    /// its connection can be found afterwards.
    void Used(unsigned short port);
    /// Whether an attempt of this kind used `port`.
    bool UsedPort(unsigned short port);

private:
    std::mutex portsLock;
    std::set<unsigned short> ports;
};

class HostileClients {
public:
    /// Runs on 127.0.0.1:`port`; `slowClients` of the threads send one byte a second.
    HostileClients(unsigned short port, int slowClients);
    HostileClients(const HostileClients&) = delete;
    HostileClients& operator=(const HostileClients&) = delete;

    /// Asks every client to stop after its current attempt (a slow one takes
    /// up to half a minute) and waits for them.
    void Stop();
    const std::vector<HostileTally*>& Tallies() const { return tallies; }
    /// The requests for a PHP that is killed mid-output.
    const HostileTally& KilledPhp() const { return dying; }

private:
    template <typename Attempt>
    void Run(HostileTally& tally, Attempt attempt, int pauseMs);

    unsigned short port;
    HostileTally slow, resets, earlyCloses, oversized, dying, endless;
    std::vector<HostileTally*> tallies;
    RepeatingThreads clients;
};
