// A child that the platform layer started dies with the process that started
// it, however that process ends (SIGKILL too), and not before: not when the
// thread that started it ends. Built in the plain build only, whose start
// asks for the death signal (the sanitizer builds start with posix_spawn).
#include "support/child_launch.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A line of /proc/PID/status, as a number of the given base; 0 when missing.
unsigned long long StatusNumber(pid_t pid, const std::string& name, int base)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::stoull(line.substr(name.size() + 1), nullptr, base);
    }
    return 0;
}

// The state letter of /proc/PID/stat ('S', 'R', 'Z', ...); 0 once the process is gone.
char StateOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? '\0' : text[end + 2];
}

// Ended: gone, or a zombie that its new parent has yet to reap.
bool Ended(pid_t pid)
{
    const char state = StateOf(pid);
    return state == '\0' || state == 'Z' || state == 'X';
}

// Runs, and is not on its way out: no SIGKILL waits for it either.
bool RunsOn(pid_t pid)
{
    const unsigned long long kill = 1ull << (SIGKILL - 1);
    return !Ended(pid) && ((StatusNumber(pid, "SigPnd", 16) | StatusNumber(pid, "ShdPnd", 16)) & kill) == 0;
}

TEST(ChildDeath, AChildOutlivesTheThreadThatStartedItButNotItsProcess)
{
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    ChildLaunch launch;
    launch.arguments = {GRANDCHILD_STARTER, "/bin/sleep", "120"};
    launch.output = output[1];
    const pid_t starter = LaunchChild(launch);
    close(output[1]);
    ASSERT_GT(starter, 0);
    std::string said;
    char part[64];
    for (ssize_t count; said.find('\n') == std::string::npos && (count = read(output[0], part, sizeof part)) > 0;)
        said.append(part, static_cast<std::size_t>(count));
    close(output[0]);
    const pid_t grandchild = static_cast<pid_t>(std::atol(said.c_str()));
    const bool ranOn = grandchild > 0 && RunsOn(grandchild);
    kill(starter, SIGKILL);
    int status = 0;
    waitpid(starter, &status, 0);
    const bool ended = grandchild > 0 && WaitUntil([&] { return Ended(grandchild); }, 10000);
    if (grandchild > 0 && !ended)
        kill(grandchild, SIGKILL);
    ASSERT_GT(grandchild, 0) << said;
    EXPECT_TRUE(ranOn) << "the grandchild died with the thread that started it";
    EXPECT_TRUE(ended) << "the grandchild outlived the process that started it";
}

}  // namespace
