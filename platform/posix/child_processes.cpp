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
#include <sys/wait.h>

namespace {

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
    // A child closes its output as it exits and becomes reapable an instant
    // later; a short wait catches that usual case without the reaper.
    const timespec pause = {0, 50 * 1000};
    for (int attempt = 0; attempt < 100; ++attempt) {
        {
            std::lock_guard<std::mutex> lock(registry.mutex);
            if (TryReap(registry, pid))
                return;
        }
        nanosleep(&pause, nullptr);
    }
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
