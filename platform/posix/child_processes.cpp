#include "platform/child_processes.h"

#include "platform/win32_on_posix/child_registry.h"
#include "platform/win32_on_posix/child_start.h"
#include "platform/win32_on_posix/pipe_generation.h"
#include "platform/win32_on_posix/signal_exit_code.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// How long EndChildProcesses waits for killed children to be reaped: only a
// child stuck in the kernel takes longer.
const unsigned kKillWait = 1000;

}  // namespace

BOOL CreateChildProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                         LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                         LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                         LPPROCESS_INFORMATION processInformation)
{
    // CreateProcessA of platform/win32_on_posix/ already passes the standard
    // handles alone and records the child.
    return CreateProcessA(applicationName, commandLine, processAttributes, threadAttributes, inheritHandles,
                          creationFlags, environment, currentDirectory, startupInfo, processInformation);
}

void EndChildProcessesBeingStarted()
{
    posix_layer::KillChildrenBeingStarted();
}

void EndChildProcesses(unsigned graceMilliseconds)
{
    // Once their start returns, they are registered, ended and reaped below
    // or by their owners.
    EndChildProcessesBeingStarted();
    bool abandoned = false;
    if (posix_layer::RegisteredChildCount() > 0) {
        // Children whose handle is still open are reaped by the handle's
        // owner once their output ends; the released ones by the reaper.
        posix_layer::StartChildReaper();
        posix_layer::SignalChildProcesses(SIGTERM);
        if (!posix_layer::AwaitAllChildrenReaped(graceMilliseconds)) {
            posix_layer::SignalChildProcesses(SIGKILL);
            // What is still read from them is dropped anyway; their owners
            // need not wait for the end of their output to reap them.
            posix_layer::AbandonPipeGeneration();
            abandoned = true;
            posix_layer::AwaitAllChildrenReaped(kKillWait);
        }
    }
    // A descendant that left its child's process group may still hold a pipe
    // to us; no read or write waits on it any longer.
    if (!abandoned)
        posix_layer::AbandonPipeGeneration();
}

std::size_t LiveChildProcessCount()
{
    return posix_layer::RegisteredChildCount();
}

std::string CrashDescription(DWORD exitCode)
{
    using posix_layer::kEndedBySignal;
    using posix_layer::kSeverityAndCustomerBits;
    if ((exitCode & kSeverityAndCustomerBits) != kEndedBySignal)
        return std::string();
    const int signal = static_cast<int>(exitCode & ~kSeverityAndCustomerBits);
    const char* name = sigabbrev_np(signal);
    char description[64];
    std::snprintf(description, sizeof description, "signal %d (SIG%s)", signal, name != nullptr ? name : "?");
    return description;
}
