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

// What one handing-over of received bytes found in them: the whole messages they completed
// (keep-alive line breaks are none), and whether a stream's bytes stopped framing messages
// (garbage, a message or header past the largest taken), which no later byte can mend.
struct sLMInputReport {
    int32_t wholeMessages;
    int32_t framingLost;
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

// The content types of the interface by number.
extern const char* const LMContentTypeStringTable[22];

// The application's preference list: entries of header kind (2 Accept), value (an index of
// LMContentTypeStringTable) and two unused integers.
struct sLMPreferenceHeaderEntry {
    int32_t kind;
    int32_t value;
    int32_t unused1;
    int32_t unused2;
};
struct sLMPreferenceHeaderData {
    int32_t count;
    sLMPreferenceHeaderEntry* entries;
};
