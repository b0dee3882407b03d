/*
 * Finds a process's connections by matching two views in /proc: the socket inodes among its
 * descriptors, and the kernel's TCP table, which gives state and ports for each inode. Sockets are
 * counted from the first view and peers listed from the second, so the two numbers may differ.
 */
#include "soak/watches/server_connections.h"

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const char kListenState[] = "0A";

// The inodes of the sockets among the process's descriptors ("socket:[1234]").
std::set<unsigned long> SocketInodes(pid_t pid)
{
    std::set<unsigned long> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    // A process that has ended or may not be read yields an empty set, and so no sockets and no
    // peers.
    if (descriptors == nullptr)
        return inodes;
    while (dirent* entry = readdir(descriptors)) {
        char target[64];
        // readlink writes no terminating zero, so one byte is kept free for it. Entries that are
        // not links, such as "." and "..", fail here and are skipped.
        const ssize_t length = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
            inodes.insert(inode);
    }
    closedir(descriptors);
    return inodes;
}

// "0100007F:0050" -> 0x50.
unsigned PortOf(const std::string& address)
{
    return static_cast<unsigned>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
}

}  // namespace

HeldConnections ConnectionsHeldBy(pid_t pid, unsigned short port)
{
    const std::set<unsigned long> inodes = SocketInodes(pid);
    HeldConnections held;
    long listeners = 0;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // The column names.
    while (std::getline(table, line)) {
        // sl local remote state tx:rx tr:when retransmits uid timeout inode ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // Rows of other processes' sockets are dropped here, as is a row too short to hold an
        // inode.
        if (!fields || inodes.count(inode) == 0)
            continue;
        if (state == kListenState)
            ++listeners;
        else if (PortOf(local) == port)
            held.peers.push_back(static_cast<unsigned short>(PortOf(remote)));
    }
    // With 5 sockets, one of them listening, 4 remain; if one of those was reset, peers lists at
    // most 3.
    held.sockets = static_cast<long>(inodes.size()) - listeners;
    return held;
}
