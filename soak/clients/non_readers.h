// Clients that ask for a page and never read a byte of the answer. Each
// connects with the segment size of an Ethernet link and a small receive
// buffer, as a client across a network would: on loopback, with its 64 KiB
// segments, the kernel takes an answer of some MiB whole into the server's
// send buffer, so the server would never wait on the client, and a few
// hundred such clients would hold the machine's TCP memory instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class NonReaders {
public:
    using Clock = std::chrono::steady_clock;

    /// Times are taken in milliseconds from `origin`.
    explicit NonReaders(Clock::time_point origin) : origin(origin) {}
    /// Closes every client (with a reset, as their answers lie unread).
    ~NonReaders();
    NonReaders(const NonReaders&) = delete;
    NonReaders& operator=(const NonReaders&) = delete;

    /// Connects `count` clients to 127.0.0.1:`port` and sends `request` on
    /// each; the number that could.
    std::size_t Ask(unsigned short port, const std::string& request, std::size_t count);
    /// Waits, up to `timeoutMs`, until the answer has begun to arrive at
    /// every client, without reading it; the number begun.
    std::size_t AwaitAnswers(int timeoutMs);
    /// When each answer began, earliest first; the refusals left out.
    std::vector<double> BegunMs() const;
    /// Answers that are a 503 (the request waited for PHP as long as the
    /// server lets it), told by a look at their status line that reads nothing.
    std::size_t Refused() const;
    /// Clients whose connection ended before any answer came.
    std::size_t EndedUnanswered() const { return endedUnanswered; }
    void CloseAll();

private:
    struct Client {
        int fd = -1;
        double begunMs = -1;
        bool refused = false;
    };

    /// Notes the answer's start, or that the connection ended without one.
    void NoteActivity(Client& client);

    const Clock::time_point origin;
    std::vector<Client> clients;
    std::size_t endedUnanswered = 0;
};
