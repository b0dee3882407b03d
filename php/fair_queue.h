// The order in which waiting requests get their PHP turn: round robin over
// the clients' addresses, first come first served within one address.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <string>

/// Waiters keyed by their client's address. The next turn goes to the
/// longest-waiting address in the rotation, and an address that is served
/// goes to the back of it, so that one busy client cannot hold back the
/// others; a single address still gets every turn. No locking: the owner
/// guards it.
template <typename Waiter>
class FairQueue {
public:
    /// `waiter` waits behind the earlier waiters of its address; an address
    /// new to the rotation joins at its back.
    void Push(const std::string& address, const Waiter& waiter)
    {
        std::deque<Waiter>& queue = byAddress[address];
        if (queue.empty())
            rotation.push_back(address);
        queue.push_back(waiter);
        ++size;
    }

    /// The waiter whose turn it is, taken out of the queue; none when empty.
    std::optional<Waiter> Pop()
    {
        if (rotation.empty())
            return std::nullopt;
        // The address that had the last turn may stand first (it was alone,
        // or got it without waiting): no address gets two turns in a row
        // while another waits.
        if (rotation.front() == lastServed && rotation.size() > 1)
            rotation.splice(rotation.end(), rotation, rotation.begin());
        const std::string address = rotation.front();
        rotation.pop_front();
        std::deque<Waiter>& queue = byAddress[address];
        const Waiter next = queue.front();
        queue.pop_front();
        --size;
        if (queue.empty())
            byAddress.erase(address);
        else
            rotation.push_back(address);
        lastServed = address;
        return next;
    }

    /// A turn given to `address` without a wait (nobody was waiting): its
    /// next waiter, if any, comes after the other addresses' next.
    void NoteServed(const std::string& address) { lastServed = address; }

    /// Takes `waiter` of `address` out of the queue (its client left, its
    /// wait ran out); false when it was not there.
    bool Remove(const std::string& address, const Waiter& waiter)
    {
        const auto found = byAddress.find(address);
        if (found == byAddress.end())
            return false;
        std::deque<Waiter>& queue = found->second;
        const auto position = std::find(queue.begin(), queue.end(), waiter);
        if (position == queue.end())
            return false;
        queue.erase(position);
        --size;
        if (queue.empty()) {
            byAddress.erase(found);
            rotation.remove(address);
        }
        return true;
    }

    /// Calls `visit` with every waiter, in no particular order.
    template <typename Visit>
    void ForEach(Visit visit) const
    {
        for (const auto& entry : byAddress) {
            for (const Waiter& waiter : entry.second)
                visit(waiter);
        }
    }

    bool Empty() const { return rotation.empty(); }
    std::size_t Size() const { return size; }

private:
    std::list<std::string> rotation;  // Addresses with waiters; the first has the next turn.
    std::map<std::string, std::deque<Waiter>> byAddress;
    std::string lastServed;
    std::size_t size = 0;
};
