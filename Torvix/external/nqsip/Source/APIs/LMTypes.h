#pragma once
// Records shared between the line library's transport and its message wrapper.

#include <cstdint>

// Where received bytes came from: address text, port, transport code (414 UDP, 313 TCP,
// 515 TLS) and the connection's opaque handle.
struct sLMTranspAddr {
    char addr[32];
    uint32_t port;
    int32_t transport;
    void* connection;
};
