// A child for the child start stress test: looks at what it was started
// with and says "ok" on its standard output, and exits 0, when that is
// exactly its three standard descriptors, no signal blocked, ignored or
// caught; otherwise it says what differs and exits 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

namespace {

// The lines of /proc/self/status that name a signal set, with any signal in them.
std::string SignalsSet()
{
    std::string found;
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return "no /proc/self/status";
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        const bool signalSet = std::strncmp(line, "SigBlk:", 7) == 0 || std::strncmp(line, "SigIgn:", 7) == 0 ||
                               std::strncmp(line, "SigCgt:", 7) == 0;
        if (signalSet && std::strspn(line + 7, "\t 0\n") != std::strlen(line + 7))
            found += line;
    }
    std::fclose(status);
    return found;
}

// Descriptors open besides 0, 1, 2 (and the listing's own).
std::string OtherDescriptors()
{
    std::string found;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return "no /proc/self/fd";
    bool standard[3] = {false, false, false};
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd >= 0 && fd < 3)
            standard[fd] = true;
        else if (fd != dirfd(folder))
            found += std::string("descriptor ") + entry->d_name + "\n";
    }
    closedir(folder);
    for (int fd = 0; fd < 3; ++fd) {
        if (!standard[fd])
            found += "standard descriptor " + std::to_string(fd) + " missing\n";
    }
    return found;
}

}  // namespace

int main()
{
    const std::string wrong = SignalsSet() + OtherDescriptors();
    std::fputs(wrong.empty() ? "ok\n" : wrong.c_str(), stdout);
    return wrong.empty() ? 0 : 1;
}
