// The receive loop's read buffer: whole, and kept for the next loop.
#include "mtsocket/read_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ReadBuffer, WholeAndKeptForTheNextLoop)
{
    char* first = nullptr;
    {
        const MTSocket::ReadBuffer buffer;
        first = buffer.Data();
        ASSERT_NE(first, nullptr);
        std::memset(first, 'r', MTSocket::ReadBuffer::kSize);
        const MTSocket::ReadBuffer another;
        EXPECT_NE(another.Data(), first);
    }
    // The last one given back is the next one taken, pages and all.
    const MTSocket::ReadBuffer again;
    EXPECT_EQ(again.Data(), first);
}

}  // namespace
