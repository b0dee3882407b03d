/*
 * Answers questions about a process by reading /proc afresh at each call, so a result is a
 * snapshot that may be stale by the time it is used. Entries that cannot be opened are passed over
 * without an error. ChildrenOf does the search by parent that ZombieChildCount and
 * AChildWaitsToWriteAPipe build on, both for the calling process.
 */
#include "support/process_state.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

int OpenDescriptorCount()
{
    return DescriptorCountOf(getpid()) - 1;  // Less the listing's own descriptor.
}

int DescriptorCountOf(pid_t pid)
{
    int count = 0;
    if (DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* entry = readdir(folder))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir(folder);
    }
    return count;
}

int ThreadsNamed(pid_t pid, const std::string& name)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    int named = 0;
    if (DIR* folder = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(folder)) {
            std::string comm;
            // A thread may end between the listing and this read, and is then not counted. Linux
            // keeps at most 15 characters of a thread's name, so a longer `name` matches nothing.
            if (entry->d_name[0] != '.' && std::getline(std::ifstream(tasks + entry->d_name + "/comm"), comm))
                named += comm == name ? 1 : 0;
        }
        closedir(folder);
    }
    return named;
}

long StatusField(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon makes the whole field name match, not just its start. For "Threads" 8
        // characters are compared, and atol skips the blanks after them.
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::atol(line.c_str() + name.size() + 1);
    }
    return -1;
}

std::vector<pid_t> ChildrenOf(pid_t parent, bool zombiesOnly)
{
    std::vector<pid_t> children;
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return children;
    while (dirent* entry = readdir(processes)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        // Passes over entries without a stat file and processes that ended since the listing.
        if (!std::getline(stat, line))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so read after its ')'.
        const std::size_t close = line.rfind(')');
        // Keeps the two reads below inside the line. In "12 (sh) Z 7" the bracket is at 6, the
        // state at 8 and the parent's id at 10.
        if (close == std::string::npos || close + 4 > line.size())
            continue;
        const char state = line[close + 2];
        if (std::atoi(line.c_str() + close + 4) == parent && (!zombiesOnly || state == 'Z'))
            children.push_back(std::atoi(entry->d_name));
    }
    closedir(processes);
    return children;
}

int ZombieChildCount()
{
    return static_cast<int>(ChildrenOf(getpid(), true).size());
}

bool AChildWaitsToWriteAPipe()
{
    for (const pid_t child : ChildrenOf(getpid())) {
        std::string channel;
        std::ifstream wchan("/proc/" + std::to_string(child) + "/wchan");
        // A search within the name, as the kernel's function may carry a prefix, as in
        // anon_pipe_write.
        if (std::getline(wchan, channel) && channel.find("pipe_write") != std::string::npos)
            return true;
    }
    return false;
}
