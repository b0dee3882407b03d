/*
 * Caps concurrent PHP processes and queues the requests beyond the cap. Acquire takes a free slot
 * or queues a Waiter on its own stack and sleeps; Release hands its slot to the front Waiter or,
 * with none waiting or the slots closed, adds it to free. One mutex guards free, open and the
 * queue.
 */
#include "http/php_slots.h"

#include "platform/machine.h"

#include <algorithm>

namespace {

const std::uint64_t kProcessesPerProcessor = 16;
const std::uint64_t kMemoryPerProcess = 512ull * 1024 * 1024;
const std::uint64_t kFewest = 8;
const std::uint64_t kMost = 1024;

}  // namespace

unsigned PhpProcessLimit(unsigned processors, std::uint64_t memoryBytes)
{
    // 4 processors and 16 GiB give min(64, 32) = 32. A memory size of 0 skips the memory cap.
    std::uint64_t limit = kProcessesPerProcessor * std::max(processors, 1u);
    if (memoryBytes > 0)
        limit = std::min(limit, memoryBytes / kMemoryPerProcess);
    return static_cast<unsigned>(std::min(std::max(limit, kFewest), kMost));
}

unsigned PhpProcessLimitOfThisMachine()
{
    return PhpProcessLimit(ProcessorCount(), PhysicalMemoryBytes());
}

PhpSlots::PhpSlots(unsigned limit) : limit(limit), free(limit) {}

bool PhpSlots::Acquire()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!open)
        return false;
    if (free > 0 && waiting.empty()) {
        --free;
        return true;
    }
    Waiter waiter;
    waiting.push_back(&waiter);
    waiter.turn.wait(lock, [&] { return waiter.granted || !open; });
    if (waiter.granted)
        return true;  // Granted before the close: the caller gives it back.
    // Release dequeues only the Waiter it grants, so this one must remove itself before its stack
    // storage goes.
    waiting.erase(std::find(waiting.begin(), waiting.end(), &waiter));
    return false;
}

void PhpSlots::Release()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (waiting.empty() || !open) {
        ++free;
        return;
    }
    // Handed on directly, so that no later request can take it first.
    Waiter* next = waiting.front();
    waiting.pop_front();
    // free stays unchanged, as the slot passes straight on. Notifying under the lock keeps the
    // Waiter alive, since Acquire cannot return until the mutex is released.
    next->granted = true;
    next->turn.notify_one();
}

void PhpSlots::Close()
{
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
    for (Waiter* waiter : waiting)
        waiter->turn.notify_one();
}

void PhpSlots::Open()
{
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
}

bool PhpSlots::IsOpen() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return open;
}

std::size_t PhpSlots::Waiting() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return waiting.size();
}
