#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Who holds a local port, read from the kernel's socket tables rather than by binding or connecting:
// a probe bind could take the port from under the program, and a probe connection is a client that a
// server must serve and drop first.
namespace peertest {

// The inodes of the sockets bound to the local port for UDP (udp) and listening on it for TCP (tcp),
// over IPv4 and IPv6.
inline std::vector<unsigned long> PortSockets(unsigned port, bool udp, bool tcp)
{
    std::vector<const char*> tables;
    if (udp)
        tables.insert(tables.end(), {"/proc/net/udp", "/proc/net/udp6"});
    if (tcp)
        tables.insert(tables.end(), {"/proc/net/tcp", "/proc/net/tcp6"});
    std::vector<unsigned long> inodes;
    for (const char* table : tables) {
        const bool listens = std::strstr(table, "tcp") != nullptr;
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            // "N: ADDRESS:PORT REMOTE:PORT STATE QUEUES TIMER RETRANSMITS UID TIMEOUT INODE", in hexadecimal
            // but the last four; TCP state 0A listens.
            char local[64] = {};
            unsigned state = 0;
            unsigned long inode = 0;
            if (std::sscanf(line.c_str(), "%*d: %63s %*s %x %*s %*s %*s %*u %*u %lu", local, &state, &inode) != 3 ||
                (listens && state != 0x0A))
                continue;
            const char* colon = std::strrchr(local, ':');
            if (colon != nullptr && std::strtoul(colon + 1, nullptr, 16) == port)
                inodes.push_back(inode);
        }
    }
    return inodes;
}

// Whether the process holds the socket with that inode among its descriptors.
inline bool ProcessHoldsSocket(pid_t pid, unsigned long inode)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    bool held = false;
    while (dirent* entry = readdir(dir)) {
        char target[64] = {};
        if (readlink((folder + "/" + entry->d_name).c_str(), target, sizeof(target) - 1) > 0 && wanted == target) {
            held = true;
            break;
        }
    }
    closedir(dir);
    return held;
}

// Whether the process itself holds one of the port's sockets (another program that took the port
// first does not count).
inline bool PortHeldBy(pid_t pid, unsigned port, bool udp, bool tcp)
{
    for (unsigned long inode : PortSockets(port, udp, tcp))
        if (ProcessHoldsSocket(pid, inode))
            return true;
    return false;
}

} // namespace peertest
