// The process start-up shared by the program and the tests' main: a write
// whose reader has gone fails instead of ending the process.
#include "platform/process_start_up.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool BrokenPipeSignalIgnored()
{
    struct sigaction current = {};
    return sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

TEST(ProcessStartUp, WriteWhoseReaderHasGoneFails)
{
    // The tests' main has made the call, as the program's does.
    EXPECT_TRUE(BrokenPipeSignalIgnored());
    // And the call alone does it.
    std::signal(SIGPIPE, SIG_DFL);
    PrepareThisProcess();
    ASSERT_TRUE(BrokenPipeSignalIgnored());
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    errno = 0;
    EXPECT_EQ(write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends[1]);
}

}  // namespace
