#include "platform/posix/child_processes.h"

#include "platform/child_processes.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long a request waits for its child to end after the output has ended,
// before the background reaper takes it over.
const int kEndWait = 10;

struct Child {
    bool leadsGroup;
    bool released;  // Its handle is closed: only the reaper looks after it now.
};

struct Registry {
    std::mutex mutex;
    std::condition_variable reaped;
    std::map<pid_t, Child> children;
    bool reaperRunning = false;
};

// Never destroyed: the detached reaper may still use it while the process exits.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

// Reaps this one child if it has ended. Called with the registry locked, so a
// pid is never signalled after it has been reaped (and possibly reused).
bool TryReap(Registry& registry, pid_t pid)
{
    const pid_t result = waitpid(pid, nullptr, WNOHANG);
    if (result == 0 || (result < 0 && errno == EINTR))
        return false;
    registry.children.erase(pid);
    registry.reaped.notify_all();
    return true;
}

void ReaperLoop()
{
    Registry& registry = TheRegistry();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> lock(registry.mutex);
        bool waiting = false;
        for (auto next = registry.children.begin(); next != registry.children.end();) {
            const auto current = next++;
            if (current->second.released && !TryReap(registry, current->first))
                waiting = true;
        }
        if (!waiting) {
            registry.reaperRunning = false;
            return;
        }
    }
}

void StartReaper(Registry& registry)
{
    if (registry.reaperRunning)
        return;
    std::thread(ReaperLoop).detach();
    registry.reaperRunning = true;
}

// Waits until the child has ended, at most `milliseconds`. The child is
// ours and not reaped yet, so its pid still names it.
void AwaitEnd(pid_t pid, int milliseconds)
{
    const int ending = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (ending >= 0) {
        // Readable once the child has ended: one wake-up, no polling.
        pollfd watched = {ending, POLLIN, 0};
        while (poll(&watched, 1, milliseconds) < 0 && errno == EINTR) {
        }
        close(ending);
        return;
    }
    // A kernel without pidfd_open: look now and then.
    const timespec pause = {0, 50 * 1000};
    for (int look = 0; look < milliseconds * 20; ++look) {
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
            return;
        nanosleep(&pause, nullptr);
    }
}

void SignalAll(Registry& registry, int signal)
{
    for (const auto& child : registry.children)
        kill(child.second.leadsGroup ? -child.first : child.first, signal);
}

bool WaitUntilAllReaped(Registry& registry, std::unique_lock<std::mutex>& lock, unsigned milliseconds)
{
    return registry.reaped.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [&registry] { return registry.children.empty(); });
}

}  // namespace

namespace posix_layer {

void RegisterChildProcess(pid_t pid, bool leadsGroup)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.children[pid] = Child{leadsGroup, false};
}

void ReleaseChildProcess(pid_t pid)
{
    Registry& registry = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (TryReap(registry, pid))
            return;
    }
    // A child closes its output as it exits and can be reaped an instant
    // later: a short wait catches that usual case without the reaper.
    AwaitEnd(pid, kEndWait);
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (TryReap(registry, pid))
        return;
    registry.children[pid].released = true;
    StartReaper(registry);
}

}  // namespace posix_layer

BOOL CreateChildProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                         LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                         LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                         LPPROCESS_INFORMATION processInformation)
{
    // CreateProcessA of this layer already passes the standard handles alone
    // and records the child.
    return CreateProcessA(applicationName, commandLine, processAttributes, threadAttributes, inheritHandles,
                          creationFlags, environment, currentDirectory, startupInfo, processInformation);
}

void EndChildProcesses(unsigned graceMilliseconds)
{
    Registry& registry = TheRegistry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    if (registry.children.empty())
        return;
    StartReaper(registry);
    SignalAll(registry, SIGTERM);
    if (WaitUntilAllReaped(registry, lock, graceMilliseconds))
        return;
    SignalAll(registry, SIGKILL);
    WaitUntilAllReaped(registry, lock, 2000);
}

std::size_t LiveChildProcessCount()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.children.size();
}
