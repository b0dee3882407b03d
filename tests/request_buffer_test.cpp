// The buffer a request's header block collects in: how it grows.
#include "http/request_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(RequestBuffer, GrowsTo1024ThenDoubles)
{
    RequestBuffer buffer;
    EXPECT_EQ(buffer.data, nullptr);
    std::string sent;
    // The capacity holds at 1024 up to i = 1023, the append that fills the buffer, and the 1025th
    // byte takes it to 2048. The bytes vary so that one lost or moved in the growth shows in the
    // comparison at the end.
    for (int i = 0; i < 1025; ++i) {
        const char byte = static_cast<char>(i * 7);
        buffer.Append(&byte, 1);
        sent += byte;
        EXPECT_EQ(buffer.capacity, i < 1024 ? 1024u : 2048u) << i;
    }
    EXPECT_EQ(std::string(buffer.data, buffer.length), sent);
}

TEST(RequestBuffer, GrowthFollowsTheRequiredSize)
{
    const std::string bytes(600000, 'x');
    struct Case {
        std::vector<std::uint32_t> appends;
        std::uint32_t capacity;
    };
    // Doubling gives way when it falls short: 300 + 900 needs 1200 and gets 2048, but 1000 + 5000
    // needs 6000, more than twice 1024, and gets exactly that.
    const Case cases[] = {
        {{300}, 1024},
        {{300, 900}, 2048},
        {{1024}, 1024},  // An exact fill does not grow.
        {{524288}, 524288},
        {{1000, 5000}, 6000},
    };
    for (const Case& c : cases) {
        RequestBuffer buffer;
        for (std::uint32_t count : c.appends)
            buffer.Append(bytes.data(), count);
        EXPECT_EQ(buffer.capacity, c.capacity);
    }
    RequestBuffer full;
    full.Append(bytes.data(), 524288);
    // The zero counts in the length, so a full buffer must grow for it.
    full.AppendZero();
    EXPECT_EQ(full.capacity, 1048576u);
    EXPECT_EQ(full.data[524288], '\0');
    EXPECT_EQ(full.length, 524289u);
}

}  // namespace
