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
// (keep-alive line breaks are none), whether a stream's bytes stopped framing messages
// (garbage, a message or header past the largest taken), which no later byte can mend, and
// whether the stream now holds the start of a message whose head has not come whole.
struct sLMInputReport {
    int32_t wholeMessages;
    int32_t framingLost;
    int32_t headPending;
};

// How long a connection that a peer opened toward us may go without sending something useful
// before it is closed, on the library's own sockets and on the adaptor's alike: a message's head
// once its first byte has come (a head comes in one or two segments, so a few seconds are
// plenty); a connection that has completed no message yet; and one that has, since its last. A
// proxy's connection may carry an INVITE that rings for the no-answer time (180 s at most) with
// nothing else on it, and its final answer must still find the connection.
constexpr int kLMHeadCompletionMs = 5000;
constexpr int kLMInboundIdleMs = 32000;
constexpr int kLMSpokenIdleMs = 200000;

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
