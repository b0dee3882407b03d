// How many PHP processes run at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

/// The PHP processes that may run at once on a machine with `processors`
/// and `memoryBytes` of memory: 16 per processor, so that pages that wait
/// (on a database, on sleep) do not hold up the others, but no more than
/// leave three quarters of memory free when each one uses PHP's default
/// memory_limit of 128 MiB (one per 512 MiB); never fewer than 8 nor more
/// than 1024.
unsigned PhpProcessLimit(unsigned processors, std::uint64_t memoryBytes);

/// PhpProcessLimit of this machine.
unsigned PhpProcessLimitOfThisMachine();

/// Slots for PHP processes: a request takes one before it starts PHP and
/// gives it back when PHP is done. Requests beyond the limit wait, without
/// polling, and get their slot in the order they asked for it.
class PhpSlots {
public:
    explicit PhpSlots(unsigned limit);
    PhpSlots(const PhpSlots&) = delete;
    PhpSlots& operator=(const PhpSlots&) = delete;

    /// Waits for a slot; false, at once, when the slots are closed or close
    /// during the wait.
    bool Acquire();
    /// Gives a slot back; the longest waiting request gets it.
    void Release();

    /// Ends every wait and refuses slots until Open: the server stops.
    void Close();
    void Open();

    bool IsOpen() const;
    unsigned Limit() const { return limit; }
    /// Requests waiting for a slot.
    std::size_t Waiting() const;

private:
    struct Waiter {
        std::condition_variable turn;
        bool granted = false;
    };

    const unsigned limit;
    mutable std::mutex mutex;
    unsigned free;
    bool open = true;
    std::deque<Waiter*> waiting;
};

/// A slot held for a scope.
class PhpSlot {
public:
    explicit PhpSlot(PhpSlots& slots) : slots(slots), held(slots.Acquire()) {}
    ~PhpSlot()
    {
        if (held)
            slots.Release();
    }
    PhpSlot(const PhpSlot&) = delete;
    PhpSlot& operator=(const PhpSlot&) = delete;

    /// False when the slots closed before one was free.
    bool Held() const { return held; }

private:
    PhpSlots& slots;
    const bool held;
};
