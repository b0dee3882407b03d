// Skipping a test whose tool is missing from the machine: loudly outside CI,
// and never under CI (CI=true), where a skipped test would let the run pass
// without checking what the test checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

/// Whether the tests run under CI, where every test must run.
inline bool RunningUnderCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

/// Fails the test under CI; elsewhere says so on standard error and skips it.
#define SKIP_OR_FAIL_UNDER_CI(reason)                                                                     \
    do {                                                                                                  \
        if (RunningUnderCi())                                                                             \
            FAIL() << (reason) << " (CI=true: no test may be skipped)";                                   \
        std::fprintf(stderr, "\n*** SKIPPED %s: %s ***\n\n",                                              \
                     testing::UnitTest::GetInstance()->current_test_info()->test_suite_name(), (reason));           \
        GTEST_SKIP() << (reason);                                                                         \
    } while (false)
