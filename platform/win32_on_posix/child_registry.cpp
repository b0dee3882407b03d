#include "platform/win32_on_posix/child_registry.h"

#include "platform/thread_start.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/thread/exceptions.hpp>

namespace {

// How long a request waits for its child to end after the output has ended,
// before the background reaper takes it over.
const int kEndWait = 10;
const std::size_t kReaperStackSize = 64 * 1024;

struct Child {
    bool leadsGroup;
    bool released;  // Its handle is closed: only the reaper looks after it now.
};

struct Registry {
    std::mutex mutex;
    std::condition_variable reaped;
    std::map<pid_t, Child> children;
    bool reaperRunning = false;
    // A released child waits for a reaper that could not be started.
    bool reaperWanted = false;
};

// Never destroyed: the detached reaper may still use it while the process exits.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

// Reaps this one child if it has ended. Called with the registry locked, so a
// pid is never signalled after it has been reaped (and possibly reused).
bool TryReap(Registry& registry, pid_t pid, int& status)
{
    const pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == 0 || (result < 0 && errno == EINTR))
        return false;
    registry.children.erase(pid);
    registry.reaped.notify_all();
    return true;
}

bool TryReap(Registry& registry, pid_t pid)
{
    int status;
    return TryReap(registry, pid, status);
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

// Called with the registry locked. Without a thread to be had, the released
// children wait until the next child is started or released, or until stop,
// which try again.
void StartReaper(Registry& registry)
{
    if (registry.reaperRunning)
        return;
    try {
        StartThread(ReaperLoop, kReaperStackSize).detach();
        registry.reaperRunning = true;
        registry.reaperWanted = false;
    } catch (const boost::thread_resource_error& error) {
        if (!registry.reaperWanted)
            std::printf("No thread to reap PHP processes: %s\n", error.what());
        registry.reaperWanted = true;
    }
}

}  // namespace

namespace posix_layer {

void RegisterChildProcess(pid_t pid, bool leadsGroup)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.children[pid] = Child{leadsGroup, false};
    if (registry.reaperWanted)
        StartReaper(registry);
}

bool AwaitChildEnd(pid_t pid, int milliseconds)
{
    const int ending = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (ending >= 0) {
        // Readable once the child has ended: one wake-up, no polling.
        pollfd watched = {ending, POLLIN, 0};
        int ready;
        while ((ready = poll(&watched, 1, milliseconds)) < 0 && errno == EINTR) {
        }
        close(ending);
        return ready > 0;
    }
    // A kernel without pidfd_open: look now and then.
    const timespec pause = {0, 50 * 1000};
    for (long look = 0; milliseconds < 0 || look <= milliseconds * 20L; ++look) {
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
            return true;
        nanosleep(&pause, nullptr);
    }
    return false;
}

bool CollectChildExit(pid_t pid, int& status)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return TryReap(registry, pid, status);
}

void ReleaseChildProcess(pid_t pid)
{
    Registry& registry = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (registry.reaperWanted)
            StartReaper(registry);
        if (TryReap(registry, pid))
            return;
    }
    // A child closes its output as it exits and can be reaped an instant
    // later: a short wait catches that usual case without the reaper.
    AwaitChildEnd(pid, kEndWait);
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (TryReap(registry, pid))
        return;
    registry.children[pid].released = true;
    StartReaper(registry);
}

std::size_t RegisteredChildCount()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.children.size();
}

void StartChildReaper()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    StartReaper(registry);
}

void SignalChildProcesses(int signal)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& child : registry.children)
        kill(child.second.leadsGroup ? -child.first : child.first, signal);
}

bool AwaitAllChildrenReaped(unsigned milliseconds)
{
    Registry& registry = TheRegistry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    return registry.reaped.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [&registry] { return registry.children.empty(); });
}

}  // namespace posix_layer
