#include "platform/win32_on_posix/child_start.h"

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/sanitizer_build.h"

#ifdef BRENVIK_SANITIZED_BUILD
#define BRENVIK_SPAWN_WITH_POSIX_SPAWN 1
#include <spawn.h>
#endif

extern char** environ;

namespace posix_layer {

namespace {

// Tests only: a FIFO each child opens before it runs its program.
const char* volatile startGate = nullptr;

#ifndef BRENVIK_SPAWN_WITH_POSIX_SPAWN

// A child being started. The kernel writes its pid here as it makes the
// child, before the child runs, so that a stop can kill a child whose start
// never returns. Linked in a list of stack records: no allocation.
struct StartingChild {
    pid_t pid = 0;
    StartingChild* next = nullptr;
    StartingChild* previous = nullptr;
};

struct StartingChildren {
    std::mutex mutex;
    StartingChild* first = nullptr;
};

// Never destroyed: a start left behind at exit may still use it.
StartingChildren& TheStartingChildren()
{
    static StartingChildren* children = new StartingChildren;
    return *children;
}

// Lists a record for its scope, which ends before the child may be reaped,
// so that a pid is never killed after its reuse.
class ListedStart {
public:
    explicit ListedStart(StartingChild& child) : child(child)
    {
        StartingChildren& children = TheStartingChildren();
        std::lock_guard<std::mutex> lock(children.mutex);
        child.next = children.first;
        if (children.first != nullptr)
            children.first->previous = &child;
        children.first = &child;
    }
    ~ListedStart()
    {
        StartingChildren& children = TheStartingChildren();
        std::lock_guard<std::mutex> lock(children.mutex);
        if (child.previous != nullptr)
            child.previous->next = child.next;
        else
            children.first = child.next;
        if (child.next != nullptr)
            child.next->previous = child.previous;
    }
    ListedStart(const ListedStart&) = delete;
    ListedStart& operator=(const ListedStart&) = delete;

private:
    StartingChild& child;
};

// What the rt_sigaction system call takes.
struct KernelSignalAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// The child's stack: its steps are a few system calls.
const std::size_t kChildStackSize = 16 * 1024;

// The launcher's stack: the child's, and the few frames of its loop.
const std::size_t kLauncherStackSize = 64 * 1024;

struct ChildArguments {
    const ChildStart* start;
    pid_t parent;          // This process, which the child must still have once it asked for its death signal.
    volatile int failure;  // Written by the child, read by the parent once the child is gone.
};

// The child shares this process's memory until it has called execve, so the
// steps below make system calls only: no allocation, no lock, no return.
int BecomeChild(void* argument)
{
    ChildArguments& arguments = *static_cast<ChildArguments*>(argument);
    const ChildStart& start = *arguments.start;
    volatile int& failure = arguments.failure;
    // A handler of ours must not run in the child, and an ignored signal
    // would stay ignored in the new program; the mask is still full here.
    // The system call itself, as the C library's wrapper leaves its own two
    // signals alone, which this process may have inherited ignored.
    const KernelSignalAction byDefault = {SIG_DFL, 0, nullptr, 0};
    for (int signal = 1; signal < NSIG; ++signal)
        syscall(SYS_rt_sigaction, signal, &byDefault, nullptr, sizeof byDefault.mask);
    // The child dies with this process, even by SIGKILL, whatever it runs
    // then. Had the process died before the request, the child belongs to
    // another parent already, and ends here.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        failure = errno;
    else if (getppid() != arguments.parent)
        _exit(127);
    if (failure == 0 && start.newSession && setsid() < 0)
        failure = errno;
    for (int target = 0; target < 3 && failure == 0; ++target) {
        int source = start.standardDescriptors[target];
        if (source < 0)
            source = open("/dev/null", O_RDWR);
        if (source < 0 || (source != target && dup2(source, target) < 0))
            failure = errno;
        else if (source == target)
            fcntl(target, F_SETFD, 0);  // Kept across execve.
    }
    if (failure == 0 && syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
        // A kernel older than close_range: every descriptor the limit allows.
        rlimit limit;
        const rlim_t end = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 65536;
        for (rlim_t fd = 3; fd < end; ++fd)
            close(static_cast<int>(fd));
    }
    if (failure == 0 && start.directory != nullptr && chdir(start.directory) != 0)
        failure = errno;
    const char* gate = startGate;
    if (failure == 0 && gate != nullptr) {
        const int opened = open(gate, O_RDONLY);
        if (opened >= 0)
            close(opened);
    }
    if (failure == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(start.program, start.arguments, environ);
        failure = errno;
    }
    _exit(127);
}

// Like vfork, the child borrows this process's memory until it runs the
// program: unlike fork, nothing of this large, threaded process is copied.
// Its stack is a block of this thread's stack, where posix_spawn maps one and
// unmaps it afterwards, which costs every core of a busy server a TLB flush.
int CloneChild(const ChildStart& start, pid_t& pid)
{
    alignas(16) char childStack[kChildStackSize];
    ChildArguments arguments = {&start, getpid(), 0};
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int cloneError;
    {
        StartingChild child;
        const ListedStart listed(child);
        // This thread waits until the child has called execve or ended.
        pid = clone(BecomeChild, childStack + sizeof childStack, CLONE_VM | CLONE_VFORK | CLONE_PARENT_SETTID | SIGCHLD,
                    &arguments, &child.pid);
        cloneError = errno;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        return cloneError;
    if (arguments.failure != 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return arguments.failure;
    }
    return 0;
}

// Linux sends the death signal when the THREAD that started the child ends,
// not the process; and a request's thread ends while its PHP may run on
// (closed output, left to the reaper), as the spares' starter ends while the
// spares it started wait for requests. So every child is started by one
// thread that lives as long as the process, one start at a time: a start is
// over once the child runs its program, a fraction of a millisecond.
class Launcher {
public:
    static Launcher& The()
    {
        static Launcher* launcher = new Launcher;  // Never destroyed: its thread runs until the process ends.
        return *launcher;
    }

    /// As StartChild; EAGAIN when the launcher's thread cannot be had (tried again next time).
    int Start(const ChildStart& start, pid_t& pid)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!running && !StartThread())
            return EAGAIN;
        changed.wait(lock, [this] { return request == nullptr; });
        Request mine = {&start, -1, 0, false};
        request = &mine;
        changed.notify_all();
        changed.wait(lock, [&mine] { return mine.done; });
        pid = mine.pid;
        return mine.error;
    }

private:
    struct Request {
        const ChildStart* start;
        pid_t pid;
        int error;
        bool done;
    };

    // Not a thread of StartThread: a test that makes those fail must not take
    // the launcher with them. It runs with every signal blocked, so that no
    // handler of the process runs on its small stack.
    bool StartThread()
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kLauncherStackSize);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        pthread_t thread;
        running = pthread_create(&thread, &attributes, &Launcher::Run, this) == 0;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        pthread_attr_destroy(&attributes);
        return running;
    }

    static void* Run(void* self)
    {
        static_cast<Launcher*>(self)->Loop();
        return nullptr;
    }

    void Loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return request != nullptr && !request->done; });
            Request& next = *request;
            lock.unlock();
            next.error = CloneChild(*next.start, next.pid);
            lock.lock();
            next.done = true;
            request = nullptr;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    Request* request = nullptr;
    bool running = false;
};

#endif

}  // namespace

#ifndef BRENVIK_SPAWN_WITH_POSIX_SPAWN

int StartChild(const ChildStart& start, pid_t& pid)
{
    return Launcher::The().Start(start, pid);
}

void KillChildrenBeingStarted()
{
    StartingChildren& children = TheStartingChildren();
    std::lock_guard<std::mutex> lock(children.mutex);
    for (const StartingChild* child = children.first; child != nullptr; child = child->next) {
        const pid_t pid = __atomic_load_n(&child->pid, __ATOMIC_ACQUIRE);
        if (pid > 0)
            kill(pid, SIGKILL);
    }
}

#else

// Sanitizers keep books on this process's memory, and a child that borrows it
// would run their hooks on it behind their back: their builds start the child
// with posix_spawn, whose child makes raw system calls only.
int StartChild(const ChildStart& start, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const char* gate = startGate;
    if (gate != nullptr)
        posix_spawn_file_actions_addopen(&actions, 0, gate, O_RDONLY, 0);  // Replaced below.
    for (int target = 0; target < 3; ++target) {
        if (start.standardDescriptors[target] >= 0)
            posix_spawn_file_actions_adddup2(&actions, start.standardDescriptors[target], target);
        else
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (start.directory != nullptr)
        posix_spawn_file_actions_addchdir_np(&actions, start.directory);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                             (start.newSession ? POSIX_SPAWN_SETSID : 0)));
    const int error = posix_spawn(&pid, start.program, &actions, &attributes, start.arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

void KillChildrenBeingStarted()
{
    // posix_spawn tells the pid only once the start is done.
}

#endif

void SetChildStartGate(const char* fifoPath)
{
    startGate = fifoPath;
}

}  // namespace posix_layer
