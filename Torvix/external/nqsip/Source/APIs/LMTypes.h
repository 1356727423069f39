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

// One body the application hands over or fetches: data (the caller's buffer), content type,
// length (capacity on input, the part's length on output) and two further texts.
struct sLMContent {
    char* data;
    char contentType[128];
    int32_t length;
    char secondText[128];
    char thirdText[128];
};
