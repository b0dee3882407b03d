// How many PHP processes run at once.
#pragma once

#include "php/fair_queue.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

/// The PHP processes that may run at once on a machine with `processors`
/// and `memoryBytes` of memory: 16 per processor, so that pages that wait
/// (on a database, on sleep) do not hold up the others, but no more than
/// leave three quarters of memory free when each one uses PHP's default
/// memory_limit of 128 MiB (one per 512 MiB); never fewer than 8 nor more
/// than 1024.
unsigned PhpProcessLimit(unsigned processors, std::uint64_t memoryBytes);

/// How a request's wait for a slot ended.
enum class SlotWait {
    Granted,
    Closed,         // The slots are closed, or closed during the wait: the server stops.
    ClientLeft,     // Its client closed or reset the connection meanwhile.
    WaitedTooLong,  // It waited its limit.
};

/// Who asks for a slot, and on what terms.
struct SlotClaim {
    /// The client's address: the turns go round the addresses that wait.
    std::string address;
    /// Asked now and then during a wait, and once more when its turn has
    /// come, without the slots' lock: whether the client has left. None:
    /// never asked.
    std::function<bool()> clientLeft;
    /// The longest wait; 0: no bound.
    unsigned waitLimitMilliseconds = 0;
};

/// Slots for PHP processes: a request takes one before it starts PHP and
/// gives it back when PHP is done. Requests beyond the limit wait, and get
/// their slot in turns: round robin over their clients' addresses, in the
/// order they asked within one address (FairQueue). A request that finds a
/// slot free takes it at once, whatever its client does.
class PhpSlots {
public:
    explicit PhpSlots(unsigned limit);
    PhpSlots(const PhpSlots&) = delete;
    PhpSlots& operator=(const PhpSlots&) = delete;

    /// Waits for a slot: woken at once by its turn or the close, and now
    /// and then to ask whether its client has left or its limit has passed.
    SlotWait Acquire(const SlotClaim& claim);
    /// Acquire for a claim with no address, no client and no limit; false
    /// when the slots are closed or close during the wait.
    bool Acquire();
    /// Gives a slot back; the waiter whose turn it is gets it.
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

    SlotWait Wait(std::unique_lock<std::mutex>& lock, Waiter& waiter, const SlotClaim& claim);
    /// Under the lock: hands a slot to the next waiter, or frees it.
    void HandOn();

    const unsigned limit;
    mutable std::mutex mutex;
    unsigned free;
    bool open = true;
    FairQueue<Waiter*> waiting;
};

/// A slot held for a scope.
class PhpSlot {
public:
    PhpSlot(PhpSlots& slots, const SlotClaim& claim) : slots(slots), wait(slots.Acquire(claim)) {}
    ~PhpSlot()
    {
        if (Held())
            slots.Release();
    }
    PhpSlot(const PhpSlot&) = delete;
    PhpSlot& operator=(const PhpSlot&) = delete;

    bool Held() const { return wait == SlotWait::Granted; }
    /// How the wait ended.
    SlotWait Wait() const { return wait; }

private:
    PhpSlots& slots;
    const SlotWait wait;
};
