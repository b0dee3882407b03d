// Every bound the server keeps on what a client or a page may hold, in one
// table: built once from the machine, handed to the server, and read back by
// whatever must know the server's figures (the tests, the soak).
#pragma once

#include "mtsocket/send_pace.h"
#include "php/php_runner.h"
#include "php/php_spares.h"

#include <cstddef>
#include <cstdint>


/// What one connection may hold, from its connect to its close.
struct ConnectionBounds {
    /// The longest header block; a longer one is answered 431.
    std::uint32_t headerBlockBytes;
    /// From the connect, for the whole header block; then 408. 0: no deadline.
    unsigned headerDeadlineMilliseconds;
    /// An answer whose client takes nothing of it for this long is given up. 0: no bound.
    unsigned sendTimeoutMilliseconds;
    /// How long a client may take to read an answer of a given size.
    MTSocket::SendPace answerPace;
    /// After the answer, what the client still sends is read and dropped
    /// until it is quiet for the first, for the second at most.
    unsigned lingerQuietMilliseconds;
    unsigned lingerMilliseconds;
    /// Connections one client address may hold at once; 0: no cap.
    std::size_t perAddress;
};

/// How many PHP processes run, wait and stand ready.
struct PhpBounds {
    /// PHP processes that run at once: the slots.
    unsigned processes;
    /// How long a request may wait for its slot before it is answered 503.
    /// 0: no bound.
    unsigned queueWaitMilliseconds;
    /// With that 503: when the client may ask again.
    unsigned retryAfterSeconds;
    PhpSpareSettings spares;
};

/// Where PHP's output is kept while its answer goes out, and how much of it.
struct OutputBounds {
    /// The first bytes of every answer's output, kept in memory without
    /// drawing from the shared budget.
    std::size_t reservePerAnswer;
    /// Memory that all answers' outputs share past their reserves.
    std::size_t memoryBudget;
    /// Disk that all answers' outputs share in scratch files.
    std::uint64_t diskBudget;
    /// Each answer's own: in memory, in all, and the wait for disk room.
    PhpOutputLimits perAnswer;
};

/// The server's bounds, one figure per edge it keeps.
struct ServerBounds {
    ConnectionBounds connection;
    PhpBounds php;
    OutputBounds output;
};

/// What the bounds are made from.
struct MachineFigures {
    /// Processors this process may run on (its affinity).
    unsigned processors;
    /// Physical memory; 0 when the system does not say.
    std::uint64_t memoryBytes;
    /// Descriptors the process may hold; 0 when it has no such limit.
    std::uint64_t descriptorLimit;
    /// Free space of the folder where output goes past memory.
    std::uint64_t scratchFreeBytes;
};

/// How long a client may take to read its answer: 60 s, one second more for
/// every 16 KiB of the answer, and an hour at most.
MTSocket::SendPace AnswerPace();

/// The bounds of a server on `machine`.
ServerBounds BoundsFor(const MachineFigures& machine);

/// This process's machine now: its affinity, memory, descriptor limit (raise
/// it first) and the scratch folder's free space.
MachineFigures ThisMachine();

/// BoundsFor(ThisMachine()).
ServerBounds BoundsOfThisMachine();
