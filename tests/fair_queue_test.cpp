// The order of the PHP turns among waiting requests: round robin over
// addresses, first come first served within one.
#include "php/fair_queue.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Runs `script` on a queue of named waiters whose address is their first
// letter: "A1" pushes waiter A1 of address A, "-A1" removes it, "*A" notes a
// turn that A got without a wait, "." pops. Returns what the pops gave,
// "-" for none, separated by spaces.
std::string TurnsOf(const std::string& script, FairQueue<std::string>& queue)
{
    std::istringstream steps(script);
    std::string step, popped;
    while (steps >> step) {
        if (step == ".") {
            const std::optional<std::string> next = queue.Pop();
            popped += (popped.empty() ? "" : " ") + next.value_or("-");
        } else if (step[0] == '-') {
            queue.Remove(step.substr(1, 1), step.substr(1));
        } else if (step[0] == '*') {
            queue.NoteServed(step.substr(1));
        } else {
            queue.Push(step.substr(0, 1), step);
        }
    }
    return popped;
}

TEST(FairQueue, TurnsGoRoundTheAddressesInOrderWithinEach)
{
    struct Case {
        const char* script;
        const char* turns;
        std::size_t left;  // Still waiting at the end.
    };
    const Case cases[] = {
        {".", "-", 0},
        {"A1 A2 A3 . . . .", "A1 A2 A3 -", 0},              // One address alone gets every turn.
        {"A1 A2 A3 B1 B2 . . . . .", "A1 B1 A2 B2 A3", 0},  // Round robin, FIFO within each.
        {"A1 A2 B1 C1 C2 . . . . .", "A1 B1 C1 A2 C2", 0},
        {"*A A1 A2 A3 B1 . . . .", "B1 A1 A2 A3", 0},       // A had the last turn: B goes first.
        {"A1 A2 . B1 . .", "A1 B1 A2", 0},                   // Served alone, A waits behind a newcomer.
        {"A1 B1 . A2 . .", "A1 B1 A2", 0},                   // An address back in the queue joins at its end.
        {"*A A1 . A2 .", "A1 A2", 0},                        // No other address: A still gets every turn.
        {"A1 A2 B1 -A1 . . .", "A2 B1 -", 0},                // A removed waiter gets no turn.
        {"A1 B1 C1 -B1 . . .", "A1 C1 -", 0},                // Nor does its address, once it has none.
        {"A1 -A1 -A1 B1 .", "B1", 0},                        // Removing twice does nothing more.
        {"A1 A2 B1 .", "A1", 2},
    };
    for (const Case& c : cases) {
        FairQueue<std::string> queue;
        EXPECT_EQ(TurnsOf(c.script, queue), c.turns) << c.script;
        EXPECT_EQ(queue.Size(), c.left) << c.script;
        EXPECT_EQ(queue.Empty(), c.left == 0) << c.script;
    }
}

TEST(FairQueue, RemoveTellsWhetherTheWaiterWasThere)
{
    FairQueue<std::string> queue;
    queue.Push("A", "A1");
    EXPECT_FALSE(queue.Remove("A", "A2"));
    EXPECT_FALSE(queue.Remove("B", "A1"));
    EXPECT_TRUE(queue.Remove("A", "A1"));
    EXPECT_FALSE(queue.Remove("A", "A1"));
    EXPECT_TRUE(queue.Empty());
}

}  // namespace
