#include "support/process_state.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

int OpenDescriptorCount()
{
    int count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder) != nullptr)
            ++count;
        closedir(folder);
    }
    return count - 3;  // ".", ".." and the listing's own descriptor.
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
        if (!std::getline(stat, line))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so read after its ')'.
        const std::size_t close = line.rfind(')');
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
