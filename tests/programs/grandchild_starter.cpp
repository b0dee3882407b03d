// A child for the test of what outlives the server: it starts a long-running
// grandchild (the program named by its argument, with a second argument)
// through the platform layer, as the server starts PHP, from a thread of its
// own that ends at once. Once that thread is gone it says the grandchild's
// pid on its standard output and waits, 120 s at most, to be killed.
#include "platform/child_processes.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Started as the server starts PHP: detached, in a session of its own.
DWORD StartGrandchild(const std::string& program, const std::string& argument)
{
    std::string commandLine = program + " " + argument;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateChildProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                             nullptr, &startup, &process))
        return 0;
    return process.dwProcessId;  // Its handles stay open: this program never reaps it.
}

bool TaskGone(long thread)
{
    return access(("/proc/self/task/" + std::to_string(thread)).c_str(), F_OK) != 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    DWORD grandchild = 0;
    long thread = 0;
    std::thread starter([&] {
        thread = syscall(SYS_gettid);
        grandchild = StartGrandchild(argv[1], argv[2]);
    });
    starter.join();
    // Gone from the kernel too, not only joined: what its end does to its
    // children is done by then.
    for (int look = 0; look < 5000 && !TaskGone(thread); ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("%lu\n", static_cast<unsigned long>(grandchild));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(120));
    return 0;
}
