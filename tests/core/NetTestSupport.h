#pragma once
// Helpers of the socket tests: raw loopback peers made with the plain BSD calls (so that what
// they check does not rest on the classes under test), free ports, and waiting with a limit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace NetTest {

inline sockaddr_in Loopback(unsigned short port, const char* address = "127.0.0.1")
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, address, &in.sin_addr);
    return in;
}

inline unsigned short PortOf(int descriptor)
{
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port);
}

// A raw socket bound to the address with a port chosen by the system; -1 on failure.
inline int BoundRaw(int type, const char* address = "127.0.0.1")
{
    const int descriptor = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in in = Loopback(0, address);
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&in), sizeof(in)) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

inline int RawListener(int backlog = 64)
{
    const int descriptor = BoundRaw(SOCK_STREAM);
    listen(descriptor, backlog);
    return descriptor;
}

// A port that nothing listens on right now (bound and released).
inline unsigned short ClosedPort()
{
    const int descriptor = BoundRaw(SOCK_STREAM);
    const unsigned short port = PortOf(descriptor);
    close(descriptor);
    return port;
}

// Polls the condition until it holds or the limit passes.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        usleep(2000);
    }
    return true;
}

} // namespace NetTest
