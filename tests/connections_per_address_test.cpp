// The cap on connections per client address: its figure from the descriptor
// limit, what a burst of refusals is, and the counts that admit or refuse.
#include "mtsocket/connections_per_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using MTSocket::Admission;
using MTSocket::BeginsRefusalBurst;
using MTSocket::ConnectionsPerAddress;
using MTSocket::ConnectionsPerAddressLimit;

TEST(ConnectionsPerAddressLimit, AnEighthButAFewHundredAndNeverMoreThanHalf)
{
    struct Case {
        std::uint64_t descriptors;
        std::size_t cap;
    };
    const Case cases[] = {
        {20000, 2500},          // This machine: an eighth.
        {1048576, 131072},
        {2056, 257},
        {2048, 256},            // Below here an eighth would be under 256.
        {1024, 256},
        {512, 256},
        {400, 200},             // Lowered: half, so that the others keep the rest.
        {100, 50},
        {2, 1},
        {1, 1},                 // Never 0, which would mean no cap.
        {0, 2500},              // No limit (Windows): as with 20,000.
        {1ull << 40, 1ull << 37},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionsPerAddressLimit(c.descriptors), c.cap) << c.descriptors;
}

TEST(RefusalBurst, EndsAfterASecondWithoutARefusal)
{
    struct Case {
        bool refusedBefore;
        DWORD last, now;
        bool begins;
    };
    const Case cases[] = {
        {false, 0, 5000, true},                     // The first refusal ever.
        {false, 4990, 5000, true},                  // `last` means nothing without one.
        {true, 5000, 5000, false},
        {true, 4001, 5000, false},                  // 999 ms: the same burst.
        {true, 4000, 5000, true},                   // A full second: a new one.
        {true, 0xFFFFFFFFu - 99u, 400, false},      // 500 ms across the wrap.
        {true, 0xFFFFFFFFu - 99u, 900, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BeginsRefusalBurst(c.refusedBefore, c.last, c.now), c.begins)
            << c.refusedBefore << " " << c.last << " " << c.now;
}

}  // namespace

namespace MTSocket {

void PrintTo(Admission admission, std::ostream* out)
{
    *out << (admission == Admission::Admitted ? "admitted"
             : admission == Admission::Refused ? "refused" : "refused, first of a burst");
}

}  // namespace MTSocket

namespace {

// One step on the counts: a new connection (with what should become of it)
// or the end of one.
struct Step {
    enum { Connect, End } kind;
    std::string address;
    DWORD now;
    Admission expected;
};

void RunSteps(ConnectionsPerAddress& counts, const std::vector<Step>& steps)
{
    int index = 0;
    for (const Step& step : steps) {
        if (step.kind == Step::Connect)
            EXPECT_EQ(counts.Admit(step.address, step.now), step.expected) << "step " << index;
        else
            counts.Release(step.address);
        ++index;
    }
}

TEST(ConnectionsPerAddress, RefusesAtTheCapPerAddressAndAdmitsAgainOnceOneEnds)
{
    ConnectionsPerAddress counts;
    counts.SetCap(2);
    const Admission in = Admission::Admitted, out = Admission::Refused, first = Admission::RefusedFirstOfBurst;
    RunSteps(counts, {
        {Step::Connect, "10.0.0.1", 0, in},
        {Step::Connect, "10.0.0.1", 0, in},
        {Step::Connect, "10.0.0.1", 10, first},   // The cap: one line.
        {Step::Connect, "10.0.0.1", 500, out},
        {Step::Connect, "10.0.0.2", 600, in},     // Another address is not held up.
        {Step::Connect, "10.0.0.1", 1400, out},   // 900 ms after the last: the same burst.
        {Step::Connect, "10.0.0.1", 2400, first}, // A quiet second: a new one.
        {Step::End, "10.0.0.1", 2500, in},
        {Step::Connect, "10.0.0.1", 2600, in},    // Room again.
        {Step::Connect, "10.0.0.1", 2700, out},
        {Step::Connect, "", 2800, in},            // No address: neither counted nor refused.
        {Step::Connect, "", 2800, in},
        {Step::Connect, "", 2800, in},
    });
    EXPECT_EQ(counts.OpenFrom("10.0.0.1"), 2u);
    EXPECT_EQ(counts.OpenFrom("10.0.0.2"), 1u);
    EXPECT_EQ(counts.OpenFrom(""), 0u);
}

TEST(ConnectionsPerAddress, NoCapCountsAndKeepsNothingForAnAddressWithoutConnections)
{
    ConnectionsPerAddress counts;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(counts.Admit("10.0.0.1", 0), Admission::Admitted);
    EXPECT_EQ(counts.OpenFrom("10.0.0.1"), 1000u);
    counts.SetCap(1000);  // Set later, it holds for what is open already.
    EXPECT_EQ(counts.Admit("10.0.0.1", 0), Admission::RefusedFirstOfBurst);
    for (int i = 0; i < 1000; ++i)
        counts.Release("10.0.0.1");
    counts.Release("10.0.0.1");  // One too many, or never counted: ignored.
    EXPECT_EQ(counts.OpenFrom("10.0.0.1"), 0u);
    EXPECT_EQ(counts.Addresses(), 0u);
}

}  // namespace
