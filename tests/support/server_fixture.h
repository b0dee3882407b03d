// The set-up of the tests that run the real php-cgi in this process: PHP
// found and set (PhpFixture, which the runner's tests use alone), and on it
// a Brenvik on a port of its own, started with the bounds a test needs
// (ServerFixture). Only for targets linked with brenvik_http.
#pragma once

#include "http/brenvik.h"
#include "http/server_bounds.h"
#include "php/php_command.h"
#include "platform/child_processes.h"
#include "support/php_cgi.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

/// The system's php-cgi as the PHP to run (a test may set another before it
/// starts a server), once no child of an earlier test is left: tests count
/// the PHP processes they run.
class PhpFixture : public PhpCgiTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PhpCgiTest::SetUp());
        phpCommand = PhpCommandFor(php);
        ASSERT_TRUE(WaitUntil([] { return LiveChildProcessCount() == 0; }));
    }

    PhpCommand phpCommand;
};

/// A Brenvik with the real php-cgi on a port of its own, stopped at the end
/// of the test.
class ServerFixture : public PhpFixture {
protected:
    void TearDown() override { server.reset(); }

    /// Starts a server with the program's own figures, in place of the one
    /// before, if any.
    void StartServer() { StartServer(BoundsOfThisMachine()); }
    /// The same with `bounds`: the program's own (BoundsOfThisMachine) with
    /// the figures a test changes. The server sizes the process's budgets
    /// of PHP's output as it is made: a test holds them (HeldBudget) after.
    void StartServer(const ServerBounds& bounds)
    {
        server.reset(new Brenvik(phpCommand, bounds, 0));
        ASSERT_TRUE(server->Start());
        port = server->ListeningPort();
    }

    /// The server's answer to `request`, on a connection of its own.
    ParsedResponse Request(const std::string& request) { return ParseResponse(Exchange(port, request)); }

    std::unique_ptr<Brenvik> server;
    unsigned short port = 0;
};
