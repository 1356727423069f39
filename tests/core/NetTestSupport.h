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
#include <random>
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

// A TCP port of 127.0.0.1 free a moment ago, for a server that the test starts: chosen at random
// below the kernel's ephemeral range, so that no other program's connect or bind to port 0 is
// handed it before the server binds (which a port the system chose can be); 0 when none was found.
inline unsigned short ServerPort()
{
    static std::mt19937 pick(static_cast<unsigned>(std::random_device{}()) ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> below(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<unsigned short>(below(pick));
        const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in = Loopback(port);
        const bool free = bind(descriptor, reinterpret_cast<sockaddr*>(&in), sizeof(in)) == 0;
        close(descriptor);
        if (free)
            return port;
    }
    return 0;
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
