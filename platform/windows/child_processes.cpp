#include "platform/child_processes.h"

#include "platform/scoped_handle.h"
#include "platform/thread_start.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/thread/exceptions.hpp>

namespace {

const DWORD kPollPause = 10;
// What a console relay's pipe holds before a child's write waits for the
// relay, and the relay thread's stack.
const DWORD kRelayPipeSize = 65536;
const std::size_t kRelayStackSize = 64 * 1024;

// The job that holds every child. A child outlives no crash of the server:
// the job ends its processes when its last handle goes with this process.
HANDLE TheJob()
{
    static const HANDLE job = [] {
        const HANDLE created = CreateJobObjectA(nullptr, nullptr);
        if (created != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return created;
    }();
    return job;
}

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != FALSE;
}

// Copies what arrives on `readEnd` to `console` until the pipe ends, which it
// does not while this process holds the write end.
void CopyToConsole(HANDLE readEnd, HANDLE console)
{
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        DWORD written = 0;
        for (DWORD done = 0; done < count; done += written) {
            if (!WriteFile(console, buffer + done, count - done, &written, nullptr) || written == 0)
                break;
        }
    }
}

// A child that does not share this process's console (a detached one, or one
// with a console of its own) cannot write to a console handle it is given:
// its writes fail and its log lines are lost. It gets the write end of a pipe
// instead, whose read end one thread copies to the console. There is one
// relay per console handle ever handed to a child, started with the first
// such child and kept for the life of the process, so that requests share it.
class ConsoleRelays {
public:
    /// The write end that stands for `console`, or null when no relay could be started.
    static HANDLE WriteEndFor(HANDLE console)
    {
        static ConsoleRelays relays;
        const std::lock_guard<std::mutex> lock(relays.mutex);
        for (const Relay& relay : relays.started) {
            if (relay.console == console)
                return relay.writeEnd->get();
        }
        std::unique_ptr<ScopedHandle> writeEnd = Start(console);
        if (!writeEnd)
            return nullptr;
        relays.started.push_back({console, std::move(writeEnd)});
        return relays.started.back().writeEnd->get();
    }

private:
    struct Relay {
        HANDLE console;
        std::unique_ptr<ScopedHandle> writeEnd;
    };

    // Neither end is inheritable: a child gets a copy of the write end
    // (InheritableCopies), which goes with it.
    static std::unique_ptr<ScopedHandle> Start(HANDLE console)
    {
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        if (!CreatePipe(&read, &write, nullptr, kRelayPipeSize))
            return nullptr;
        const std::shared_ptr<void> readEnd(read, CloseHandle);
        std::unique_ptr<ScopedHandle> writeEnd(new ScopedHandle(write));
        try {
            StartThread([readEnd, console] { CopyToConsole(readEnd.get(), console); }, kRelayStackSize).detach();
        } catch (const boost::thread_resource_error&) {
            return nullptr;
        }
        return writeEnd;
    }

    std::mutex mutex;
    std::vector<Relay> started;
};

// Standard output and error on the console become a relay's pipe for a child
// that cannot write to the console itself. Without a relay the console
// handle stays: the child still runs, only its writes there fail.
void RelayConsoleOutput(STARTUPINFOA& startup, DWORD creationFlags)
{
    const bool sharesOurConsole = (creationFlags & (DETACHED_PROCESS | CREATE_NEW_CONSOLE | CREATE_NO_WINDOW)) == 0;
    if ((startup.dwFlags & STARTF_USESTDHANDLES) == 0 || sharesOurConsole)
        return;
    for (HANDLE* handle : {&startup.hStdOutput, &startup.hStdError}) {
        if (!IsConsole(*handle))
            continue;
        const HANDLE writeEnd = ConsoleRelays::WriteEndFor(*handle);
        if (writeEnd != nullptr)
            *handle = writeEnd;
    }
}

// The distinct standard handles that a child is to inherit.
std::vector<HANDLE> StandardHandles(const STARTUPINFOA& startup)
{
    std::vector<HANDLE> handles;
    if ((startup.dwFlags & STARTF_USESTDHANDLES) == 0)
        return handles;
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            continue;
        bool seen = false;
        for (HANDLE listed : handles)
            seen = seen || listed == handle;
        if (!seen)
            handles.push_back(handle);
    }
    return handles;
}

// Inheritable copies of the standard handles that are not inheritable
// themselves (the server's own standard error, say): only inheritable handles
// can be named in a child's handle list. The copies are closed once the child
// has its own.
class InheritableCopies {
public:
    explicit InheritableCopies(STARTUPINFOA& startup)
    {
        for (HANDLE* handle : {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError})
            *handle = Inheritable(*handle);
    }
    ~InheritableCopies()
    {
        for (HANDLE copy : copies)
            CloseHandle(copy);
    }
    InheritableCopies(const InheritableCopies&) = delete;
    InheritableCopies& operator=(const InheritableCopies&) = delete;

private:
    HANDLE Inheritable(HANDLE handle)
    {
        DWORD flags = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetHandleInformation(handle, &flags) ||
            (flags & HANDLE_FLAG_INHERIT) != 0)
            return handle;
        for (std::size_t i = 0; i < originals.size(); ++i) {
            if (originals[i] == handle)
                return copies[i];
        }
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            return handle;
        originals.push_back(handle);
        copies.push_back(copy);
        return copy;
    }

    std::vector<HANDLE> originals;
    std::vector<HANDLE> copies;
};

// A process attribute list that names the handles a child may inherit.
class InheritedHandleList {
public:
    explicit InheritedHandleList(std::vector<HANDLE> handles) : handles(std::move(handles))
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage.reset(new char[size]);
        list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            list = nullptr;
            return;
        }
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, this->handles.data(),
                                       this->handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list);
            list = nullptr;
        }
    }
    ~InheritedHandleList()
    {
        if (list != nullptr)
            DeleteProcThreadAttributeList(list);
    }
    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list; }

private:
    std::vector<HANDLE> handles;  // Read by CreateProcess, so kept alive with the list.
    std::unique_ptr<char[]> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
};

DWORD ActiveProcesses()
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!QueryInformationJobObject(TheJob(), JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                   nullptr))
        return 0;
    return accounting.ActiveProcesses;
}

bool WaitUntilNoneActive(unsigned milliseconds)
{
    const DWORD start = GetTickCount();
    while (ActiveProcesses() > 0) {
        if (GetTickCount() - start >= milliseconds)
            return false;
        Sleep(kPollPause);
    }
    return true;
}

// A child inherits this process's error mode: with it, a PHP that crashes
// ends at once, instead of waiting in an error dialog (or, under Wine, for
// a debugger) with its request.
void KeepCrashesQuiet()
{
    static std::once_flag once;
    std::call_once(once, [] { SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS); });
}

}  // namespace

BOOL CreateChildProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                         LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                         LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                         LPPROCESS_INFORMATION processInformation)
{
    // With plain inheritance a child takes every inheritable handle of this
    // process, the pipe ends that other threads are handing to their own
    // children among them; an explicit list gives it its own and no others.
    KeepCrashesQuiet();
    STARTUPINFOEXA extended = {};
    extended.StartupInfo = *startupInfo;
    extended.StartupInfo.cb = sizeof extended;
    RelayConsoleOutput(extended.StartupInfo, creationFlags);
    const InheritableCopies copies(extended.StartupInfo);
    const std::vector<HANDLE> handles =
        inheritHandles ? StandardHandles(extended.StartupInfo) : std::vector<HANDLE>();
    InheritedHandleList inherited(handles);
    if (!handles.empty() && inherited.get() == nullptr)
        return FALSE;
    extended.lpAttributeList = inherited.get();
    // Suspended until it is in the job, so that nothing it starts escapes it.
    const DWORD flags = creationFlags | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    if (!CreateProcessA(applicationName, commandLine, processAttributes, threadAttributes,
                        handles.empty() ? FALSE : TRUE, flags, environment, currentDirectory,
                        &extended.StartupInfo, processInformation))
        return FALSE;
    // A child that cannot join the job (this process runs in a job that
    // forbids it) still serves its request; only stopping cannot end it.
    if (TheJob() != nullptr)
        AssignProcessToJobObject(TheJob(), processInformation->hProcess);
    if ((creationFlags & CREATE_SUSPENDED) == 0)
        ResumeThread(processInformation->hThread);
    return TRUE;
}

void EndChildProcesses(unsigned graceMilliseconds)
{
    if (TheJob() == nullptr || ActiveProcesses() == 0)
        return;
    TerminateJobObject(TheJob(), 1);
    WaitUntilNoneActive(graceMilliseconds);
}

void EndChildProcessesBeingStarted()
{
    // A process is known here only once CreateProcess has returned it.
}

std::size_t LiveChildProcessCount()
{
    return TheJob() != nullptr ? ActiveProcesses() : 0;
}

std::string CrashDescription(DWORD exitCode)
{
    // An exception's code is an NTSTATUS of error severity with the reserved
    // bit clear: an access violation (0xC0000005), a stack overflow, a C++
    // exception (0xE06D7363). Small negative exit codes, such as exit(-1)
    // gives (0xFFFFFFFF), have the reserved bit set and are ordinary exits.
    if ((exitCode & 0xD0000000u) != 0xC0000000u)
        return std::string();
    char description[32];
    std::snprintf(description, sizeof description, "exception 0x%08lX", static_cast<unsigned long>(exitCode));
    return description;
}
