// The brenvik program itself, on port 80, with the real php-cgi: its
// messages, its key wait on a pipe, a terminal and no input, its signals,
// and how it stops.
#include "support/program_fixture.h"
#include "support/pid_file.h"
#include "support/process_state.h"
#include "support/program_run.h"
#include "support/temporary_folder.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs the program as a child process for each case and judges it from outside: by its exit code,
// its exact console output and its answers on kPort. A test usually waits for the start line
// before it sends a request, a key or a signal, since only then is the server known to be up. The
// program path and the PHP path come from the fixture. Because every run wants the same fixed
// port, two of these tests cannot run side by side.
class ProgramTest : public ProgramFixture {};

TEST_F(ProgramTest, WithoutArgumentAsksForThePhpPath)
{
    // Nothing is typed, so the exit also shows that this path does not wait for a key.
    ProgramRun run({site.Program()}, ProgramRun::Input::Pipe);
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(run.Output(), "require php-cgi.exe path");
}

TEST_F(ProgramTest, HelpDescribesTheCommandLine)
{
    ProgramRun run({site.Program(), "--help"}, ProgramRun::Input::Pipe);
    EXPECT_EQ(run.WaitForExit(), 0);
    // A reverse search limited to position 0 can only match at the very start, so the rest of the
    // help text may change freely.
    EXPECT_EQ(run.Output().rfind("Usage: brenvik PHP-CGI-PATH\n", 0), 0u);
}

TEST_F(ProgramTest, ServesUntilAByteArrivesOnItsInput)
{
    ProgramRun run({site.Program(), php, "ignored second argument"}, ProgramRun::Input::Pipe);
    ASSERT_TRUE(run.WaitForOutput("Brenvik Start\n"));
    const ParsedResponse response = ParseResponse(Exchange(kPort, Get("/sub/page.php")));
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.body, "sub page");
    run.Type("q");
    EXPECT_EQ(run.WaitForExit(), 0);
    // Comparing the whole output also proves that the extra argument draws no message.
    EXPECT_EQ(run.Output(), "Brenvik Start\nBrenvik Stop\n");
    // A refused connection shows that the listener ended with the process.
    EXPECT_FALSE(TestClient(kPort).Connected());
}

TEST_F(ProgramTest, WithoutConsoleInputStopsAtOnce)
{
    ProgramRun run({site.Program(), php}, ProgramRun::Input::None);
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(run.Output(), "Brenvik Start\nBrenvik Stop\n");
}

TEST_F(ProgramTest, OneKeyOnATerminalStopsItUnechoed)
{
    // One byte, two three-byte escape sequences (an arrow key and a function key) and the byte
    // Ctrl-C sends. The sequences matter because a program that took only their first byte would
    // leave two behind.
    for (const std::string key : {"x", "\x1b[A", "\x1bOP", "\x03"}) {
        ProgramRun run({site.Program(), php}, ProgramRun::Input::Terminal);
        // The terminal's output processing turns each "\n" into "\r\n", unlike the pipe in the
        // other tests.
        ASSERT_TRUE(run.WaitForOutput("Brenvik Start\r\n"));
        // Typed once the program reads raw, or the terminal would echo it.
        ASSERT_TRUE(WaitUntil([&] {
            termios mode;
            return tcgetattr(run.TerminalFd(), &mode) == 0 && (mode.c_lflag & ECHO) == 0;
        }));
        run.Type(key);
        EXPECT_EQ(run.WaitForExit(), 0) << testing::PrintToString(key);
        EXPECT_EQ(run.Output(), "Brenvik Start\r\nBrenvik Stop\r\n") << testing::PrintToString(key);
        // The terminal is back in its usual mode, and no part of the key is left behind.
        termios mode;
        ASSERT_EQ(tcgetattr(run.TerminalFd(), &mode), 0);
        EXPECT_NE(mode.c_lflag & ECHO, 0u);
        EXPECT_NE(mode.c_lflag & ICANON, 0u);
        EXPECT_NE(mode.c_lflag & ISIG, 0u);
        // Without this, the read below would block when nothing is left, which is the expected
        // case. Non-blocking, it returns -1 instead, and a leftover byte would give a positive
        // count.
        fcntl(run.TerminalFd(), F_SETFL, O_NONBLOCK);
        char left[8];
        EXPECT_LE(read(run.TerminalFd(), left, sizeof left), 0) << testing::PrintToString(key);
    }
}

TEST_F(ProgramTest, StopSignalsEndItLikeAKey)
{
    // SIGHUP: the terminal it runs in was closed.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ProgramRun run({site.Program(), php}, ProgramRun::Input::Pipe);
        ASSERT_TRUE(run.WaitForOutput("Brenvik Start\n"));
        const TemporaryFolder pids("brenvik-pid-");
        TestClient client(kPort);
        ASSERT_TRUE(client.Send(Get("/sleep.php?s=60&pidfile=" + (pids / "page"))));
        // Having the pid means the page is already running, so the signal arrives in the middle of
        // a request.
        const pid_t page = PidFromFile(pids / "page");
        ASSERT_GT(page, 0) << signal;
        // Taken before the signal, because the children can no longer be found through their
        // parent once it has ended. From here to the end of the loop body this name hides the
        // fixture's PHP path.
        const std::vector<pid_t> php = ChildrenOf(run.Pid());  // The page's, and the spares.
        kill(run.Pid(), signal);
        EXPECT_EQ(run.WaitForExit(), 0) << signal;
        EXPECT_EQ(run.Output(), "Brenvik Start\nBrenvik Stop\n") << signal;
        // Signal 0 sends nothing and only asks whether the process exists. A zombie still counts
        // as existing, so failure means it was reaped too.
        EXPECT_NE(kill(page, 0), 0) << signal;  // Ended with the server, and reaped.
        for (pid_t each : php)
            EXPECT_NE(kill(each, 0), 0) << signal;
    }
}

TEST_F(ProgramTest, StopSignalsEndItEvenWhenItStartsWithThemBlocked)
{
    // A parent may start it with signals blocked; the key wait takes them all the same.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stopSignals, signal);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigset_t before;
        // A child inherits the signal mask across fork and exec, so blocking here, before the
        // start, is what hands it to the program. The old mask is put back right after, leaving
        // the test process as it was.
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stopSignals, &before), 0);
        ProgramRun run({site.Program(), php}, ProgramRun::Input::Pipe);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        ASSERT_TRUE(run.WaitForOutput("Brenvik Start\n"));
        kill(run.Pid(), signal);
        EXPECT_EQ(run.WaitForExit(), 0) << signal;
    }
}

TEST_F(ProgramTest, ConsoleWhoseReaderHasGoneDoesNotEndIt)
{
    // With pages run first, and with none: "Brenvik Stop" is then the first
    // line that goes nowhere.
    for (const bool pagesFirst : {true, false}) {
        ProgramRun run({site.Program(), php}, ProgramRun::Input::Pipe);
        ASSERT_TRUE(run.WaitForOutput("Brenvik Start\n"));
        // With the reading end gone, the program's next console write fails with EPIPE and raises
        // SIGPIPE, whose default action would end it; the exit code of 0 below rules that out.
        run.CloseOutput();
        if (pagesFirst) {
            // A crashed PHP makes a console line, which now goes nowhere.
            EXPECT_EQ(ParseResponse(Exchange(kPort, Get("/dies.php"))).statusLine,
                      "HTTP/1.1 500 Internal Server Error");
            // A second page shows that the server still works after the lost line.
            EXPECT_EQ(ParseResponse(Exchange(kPort, Get("/sub/page.php"))).body, "sub page");
        }
        kill(run.Pid(), SIGTERM);
        EXPECT_EQ(run.WaitForExit(), 0) << pagesFirst;
    }
}

TEST_F(ProgramTest, PhpPathThatIsNoProgramIsReportedAndAnswers500)
{
    ProgramRun run({site.Program(), "/nonexistent/php-cgi"}, ProgramRun::Input::Pipe);
    ASSERT_TRUE(run.WaitForOutput("Brenvik Start\n"));
    EXPECT_EQ(ParseResponse(Exchange(kPort, Get("/sub/page.php"))).statusLine, "HTTP/1.1 500 Internal Server Error");
    run.Type("q");
    EXPECT_EQ(run.WaitForExit(), 0);
    // The first two lines come before the start line, at start-up; the single "Fail to run PHP"
    // after it belongs to the one request.
    EXPECT_EQ(run.Output(),
              "Warning: /nonexistent/php-cgi is not an executable file; every request will answer 500\n"
              "Spare PHP processes cannot be started (Fail to run PHP): trying again now and then\n"
              "Brenvik Start\n"
              "Fail to run PHP\n"
              "Brenvik Stop\n");
}

TEST_F(ProgramTest, PortInUseEndsWithTheReason)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Lets the bind succeed even while connections from earlier runs linger on the port.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Needed for the conflict: on Linux, two sockets that both set SO_REUSEADDR may share a port
    // as long as neither is listening.
    ASSERT_EQ(listen(listener, 1), 0);
    ProgramRun run({site.Program(), php}, ProgramRun::Input::Pipe);
    EXPECT_EQ(run.WaitForExit(), 1);
    EXPECT_EQ(run.Output(), "Brenvik: cannot listen on port 80: bind: Address already in use\n");
    close(listener);
}

// The soft "Max open files" limit of a process, from /proc.
std::string SoftOpenFileLimit(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        // The limit's name is padded so that the soft value starts at column 26. For a value of
        // 256 the next space is at 29, and 29 - 26 = 3 characters are returned.
        if (line.rfind("Max open files", 0) == 0)
            return line.substr(26, line.find(' ', 26) - 26);
    }
    // An empty result, as when the process has gone, matches no number and so fails the
    // comparison.
    return std::string();
}

TEST_F(ProgramTest, RaisesItsOpenFileLimitToTheHardLimit)
{
    // Every connection holds a descriptor: a soft limit of 256 would cap it near 250.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // If the hard limit were 256 or less, a raised limit could not be told from the lowered one.
    ASSERT_GT(saved.rlim_max, 256u);
    // Only the soft limit changes: the child inherits both, and an unprivileged process could not
    // raise a lowered hard limit again.
    rlimit lowered = saved;
    lowered.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ProgramRun run({site.Program(), php}, ProgramRun::Input::Pipe);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(run.WaitForOutput("Brenvik Start\n"));
    EXPECT_EQ(SoftOpenFileLimit(run.Pid()), std::to_string(saved.rlim_max));
    run.Type("q");
    EXPECT_EQ(run.WaitForExit(), 0);
}

TEST_F(ProgramTest, StoppingIsNotHeldUpByRunningPhp)
{
    ProgramRun run({site.Program(), php}, ProgramRun::Input::Pipe);
    ASSERT_TRUE(run.WaitForOutput("Brenvik Start\n"));
    const TemporaryFolder pids("brenvik-pid-");
    TestClient client(kPort);
    ASSERT_TRUE(client.Send(Get("/sleep.php?s=60&pidfile=" + (pids / "page"))));
    const pid_t page = PidFromFile(pids / "page");
    ASSERT_GT(page, 0);
    run.Type("q");
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_NE(kill(page, 0), 0);  // Ended and reaped.
    // The client gets no bytes at all, not even an error answer, before its connection closes.
    EXPECT_EQ(client.ReadToEnd(), (Received{"", StreamEnd::Closed}));
}

}  // namespace
