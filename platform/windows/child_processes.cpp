#include "platform/child_processes.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const DWORD kPollPause = 10;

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

}  // namespace

BOOL CreateChildProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                         LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                         LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                         LPPROCESS_INFORMATION processInformation)
{
    // With plain inheritance a child takes every inheritable handle of this
    // process, the pipe ends that other threads are handing to their own
    // children among them; an explicit list gives it its own and no others.
    STARTUPINFOEXA extended = {};
    extended.StartupInfo = *startupInfo;
    extended.StartupInfo.cb = sizeof extended;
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

std::size_t LiveChildProcessCount()
{
    return TheJob() != nullptr ? ActiveProcesses() : 0;
}

std::string CrashDescription(DWORD exitCode)
{
    // NTSTATUS codes of error severity: an access violation, a stack
    // overflow, an abort; exit codes a program chooses stay below them.
    if ((exitCode & 0xC0000000u) != 0xC0000000u)
        return std::string();
    char description[32];
    std::snprintf(description, sizeof description, "exception 0x%08lX", static_cast<unsigned long>(exitCode));
    return description;
}
