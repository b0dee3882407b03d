// Tests that end inside a capture of their output, run by test_main_test.cpp:
// what they say must reach the real output all the same.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(CapturedFailure, AssertionFailsInsideTheCapture)
{
    testing::internal::CaptureStdout();
    std::printf("printed inside the capture\n");
    ASSERT_TRUE(false) << "the reason it failed";
    testing::internal::GetCapturedStdout();
}

TEST(CapturedFailure, NextTestCapturesAgain)
{
    testing::internal::CaptureStdout();
    std::printf("again");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "again");
}

}  // namespace
