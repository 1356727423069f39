#pragma once
// The SCEP HTTP exchange: one HTTP/1.0 GET per request on a connection of its own, directly or
// through an HTTP proxy, with bounded waits and a bounded reply.

#include <cstdint>

enum {
    SCEP_OP_GETCACERT = 1,
    SCEP_OP_GETCACAPS = 2,
    SCEP_OP_GETNEXTCACERT = 3,
    SCEP_OP_GETCACERTCHAIN = 4,
};

struct DCHttpTarget {
    uint32_t address;  // IPv4, network byte order
    int port;
    char* request;     // owned by the caller after digestURL
};

int digestURL(const char* url, const char* proxy, unsigned operation, const char* message, DCHttpTarget* target);
int HTTPDialogue(DCHttpTarget* target, char** reply, int* length);
int send_msg(int socket, const char* data, int length);
int recv_msg(int socket, char** data, int* length);
int url_encode(const char* data, int length, char** encoded, int* encodedLength);
int retrievePayload(char* reply, int* length);
