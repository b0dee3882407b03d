// What a child of the POSIX layer's CreateProcessA starts with: its signal
// state, its session, its folder, and a clean failure when it cannot start.
#include "platform/child_processes.h"
#include "platform/sanitizer_build.h"
#include "platform/win32.h"
#include "support/piped_child.h"
#include "support/process_state.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Started {
    bool started;
    DWORD error;
    std::string output;
};

// Runs the command line with a pipe as its standard output and error and
// no standard input; what it wrote, once it has ended.
Started RunChild(const std::string& commandLine, const char* directory = nullptr, DWORD flags = DETACHED_PROCESS)
{
    PipedStart how;
    how.commandLine = commandLine;
    how.directory = directory;
    how.flags = flags;
    how.inputPipe = false;
    how.tracked = false;
    PipedChild child;
    if (!StartPiped(how, child))
        return {false, child.error, std::string()};
    return {true, 0, ReadToEnd(child.output.get())};
}

// The value of a "Name:\tvalue" line of /proc/PID/status.
std::string StatusLine(const std::string& status, const std::string& name)
{
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
    return std::string();
}

// What the rt_sigaction system call takes: the C library's own two signals
// (32 and 33) can be set through it only.
struct KernelSignalAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

class SignalStateOfTheTest {
public:
    SignalStateOfTheTest()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGHUP, &ignore, &previousHup);
        struct sigaction handle = {};
        handle.sa_handler = [](int) {};
        sigaction(SIGUSR2, &handle, &previousUsr2);
        // As a process started by posix_spawn (make, for one) inherits them.
        const KernelSignalAction ignored = {SIG_IGN, 0, nullptr, 0};
        for (int i = 0; i < 2; ++i)
            syscall(SYS_rt_sigaction, 32 + i, &ignored, &previousInternal[i], sizeof ignored.mask);
    }
    ~SignalStateOfTheTest()
    {
        for (int i = 0; i < 2; ++i)
            syscall(SYS_rt_sigaction, 32 + i, &previousInternal[i], nullptr, sizeof previousInternal[i].mask);
        sigaction(SIGUSR2, &previousUsr2, nullptr);
        sigaction(SIGHUP, &previousHup, nullptr);
        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    }

private:
    sigset_t previousMask;
    struct sigaction previousHup;
    struct sigaction previousUsr2;
    KernelSignalAction previousInternal[2];
};

TEST(PosixChildStart, NoSignalBlockedIgnoredOrCaught)
{
    // This thread blocks one signal, and the process ignores some and catches another.
    SignalStateOfTheTest state;
    const Started child = RunChild("/bin/cat /proc/self/status");
    ASSERT_TRUE(child.started) << child.error;
    EXPECT_EQ(StatusLine(child.output, "SigBlk"), "0000000000000000");
    // Sanitizer builds start children with posix_spawn, which leaves the C
    // library's own two signals ignored; the C library sets them when it uses them.
    EXPECT_EQ(StatusLine(child.output, "SigIgn"), kSanitizedBuild ? "0000000180000000" : "0000000000000000");
    EXPECT_EQ(StatusLine(child.output, "SigCgt"), "0000000000000000");
}

TEST(PosixChildStart, ADetachedChildLeadsASessionOfItsOwn)
{
    // /proc/self/stat: pid (comm) state ppid pgrp session ...
    for (const DWORD flags : {DWORD(DETACHED_PROCESS), DWORD(0)}) {
        const Started child = RunChild("/bin/cat /proc/self/stat", nullptr, flags);
        ASSERT_TRUE(child.started) << child.error;
        std::istringstream fields(child.output.substr(child.output.rfind(')') + 2));
        std::string state;
        pid_t parent = 0, group = 0, session = 0;
        fields >> state >> parent >> group >> session;
        const pid_t pid = std::stoi(child.output);
        EXPECT_EQ(parent, getpid());
        if (flags == DETACHED_PROCESS) {
            EXPECT_EQ(session, pid);
            EXPECT_EQ(group, pid);
        } else {
            EXPECT_EQ(session, getsid(0));
        }
    }
}

TEST(PosixChildStart, RunsInTheGivenFolder)
{
    const Started child = RunChild("/bin/pwd", "/");
    ASSERT_TRUE(child.started) << child.error;
    EXPECT_EQ(child.output, "/\n");
}

TEST(PosixChildStart, ProgramThatCannotStartIsAFailureAndLeavesNothing)
{
    struct Case {
        const char* commandLine;
        const char* directory;
        DWORD error;
    };
    const Case cases[] = {
        {"/nonexistent/program", nullptr, ERROR_FILE_NOT_FOUND},
        {"/etc/passwd", nullptr, ERROR_ACCESS_DENIED},  // Not executable.
        {"/bin/pwd", "/nonexistent-folder", ERROR_FILE_NOT_FOUND},
    };
    // What tests before this one in the same process started has gone.
    ASSERT_TRUE(WaitUntil([] { return ZombieChildCount() == 0 && LiveChildProcessCount() == 0; }));
    const int descriptors = OpenDescriptorCount();
    for (const Case& c : cases) {
        const Started child = RunChild(c.commandLine, c.directory);
        EXPECT_FALSE(child.started) << c.commandLine;
        EXPECT_EQ(child.error, c.error) << c.commandLine;
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(ZombieChildCount(), 0);
    EXPECT_EQ(LiveChildProcessCount(), 0u);
}

}  // namespace
