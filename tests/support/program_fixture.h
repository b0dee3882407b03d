// Tests of the program itself, which always listens on port 80: each holds
// the machine-wide port-80 lock, finds php-cgi and gets a fresh copy of the
// program next to the test pages. Only for the targets that define
// BRENVIK_BINARY and TEST_PAGES.
#pragma once

#include "support/php_cgi.h"
#include "support/port80_lock.h"
#include "support/program_run.h"
#include "support/test_client.h"

#include <gtest/gtest.h>

#include <string>

// The program's one port.
const unsigned short kPort = 80;

class ProgramFixture : public PhpCgiTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PhpCgiTest::SetUp());
        ASSERT_FALSE(TestClient(kPort).Connected()) << "something else listens on port 80";
    }

    Port80Lock port80;
    SiteCopy site{BRENVIK_BINARY, TEST_PAGES};
};
