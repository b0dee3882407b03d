// The child start that ships, the one that borrows this process's memory
// until execve (the sanitizer builds use posix_spawn instead, so only this
// plain build runs it): thousands of starts from many threads at once, each
// child checking that it holds its three standard descriptors alone and no
// signal blocked, ignored or caught; afterwards nothing is left behind: no
// descriptor, no zombie, no change to a thread's signal mask, no memory.
#include "platform/win32_on_posix/child_start.h"
#include "support/process_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int kThreads = 8;
const int kStartsPerThread = 300;
// A bound on a hang, not a goal: every start is made however slow the
// machine is (under load a round has taken 40 s), and the round gives up only
// here, which a start that never returns reaches.
const std::chrono::minutes kHangLimit(5);

struct Round {
    int started = 0;
    std::vector<std::string> failures;
};

bool SameSignalMask(const sigset_t& left, const sigset_t& right)
{
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&left, signal) != sigismember(&right, signal))
            return false;
    }
    return true;
}

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))
        text.append(buffer, count > 0 ? static_cast<std::size_t>(count) : 0);
    return text;
}

// Starts the probe with a pipe as its output (and /dev/null as its input)
// and reaps it; empty when it started, said "ok" and exited 0.
std::string StartAndReapProbe(bool newSession)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return "pipe2 failed";
    char program[] = CHILD_PROBE;
    char* const arguments[] = {program, nullptr};
    const posix_layer::ChildStart start = {program, arguments, {-1, output[1], output[1]}, nullptr, newSession};
    pid_t pid = -1;
    const int error = posix_layer::StartChild(start, pid);
    close(output[1]);
    const std::string said = ReadAll(output[0]);
    close(output[0]);
    if (error != 0)
        return "start failed: " + std::to_string(error);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || said != "ok\n")
        return "child said: " + said + " status " + std::to_string(status);
    return std::string();
}

// One thread's starts. The thread blocks a signal of its own: it must stay
// blocked in this thread, and reach no child.
void StartMany(Round& round, int index, int starts, std::chrono::steady_clock::time_point deadline)
{
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGRTMIN + index);
    pthread_sigmask(SIG_BLOCK, &own, nullptr);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    for (int i = 0; i < starts && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string failure = StartAndReapProbe(i % 2 == 0);
        sigset_t after;
        pthread_sigmask(SIG_SETMASK, nullptr, &after);
        if (!failure.empty())
            round.failures.push_back(failure);
        if (!SameSignalMask(before, after))
            round.failures.push_back("the starting thread's signal mask changed");
        ++round.started;
    }
}

// Starts from `kThreads` threads at once; the starts made and what failed.
Round StartFromThreads(int startsPerThread)
{
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    std::vector<Round> rounds(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(StartMany, std::ref(rounds[t]), t, startsPerThread, deadline);
    Round total;
    for (int t = 0; t < kThreads; ++t) {
        threads[t].join();
        total.started += rounds[t].started;
        total.failures.insert(total.failures.end(), rounds[t].failures.begin(), rounds[t].failures.end());
    }
    return total;
}

// Heap bytes in use, in every arena.
std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

int MappingCount()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line))
        ++count;
    return count;
}

TEST(ChildStartStress, ThousandsOfStartsFromManyThreadsLeaveNothingBehind)
{
    // A descriptor without close-on-exec, as a careless library might leave:
    // no child may receive it.
    const int careless = open("/dev/null", O_RDONLY);
    ASSERT_GE(careless, 3);
    // The first round settles what threads and their arenas keep.
    const Round warmUp = StartFromThreads(20);
    ASSERT_TRUE(warmUp.failures.empty()) << warmUp.failures.front();
    const int descriptors = OpenDescriptorCount();
    const std::size_t heap = HeapInUse();
    const int mappings = MappingCount();
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);

    const Round round = StartFromThreads(kStartsPerThread);
    EXPECT_EQ(round.started, kThreads * kStartsPerThread) << "a start hung: the round reached its bound";
    EXPECT_TRUE(round.failures.empty()) << round.failures.size() << " failures; the first: " << round.failures.front();
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_TRUE(ChildrenOf(getpid()).empty());
    EXPECT_LE(HeapInUse(), heap + 64 * 1024) << "heap in use before: " << heap;
    EXPECT_LE(MappingCount(), mappings + 2 * kThreads) << "mappings before: " << mappings;
    sigset_t maskAfter;
    pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
    EXPECT_TRUE(SameSignalMask(mask, maskAfter));
    close(careless);
}

}  // namespace
