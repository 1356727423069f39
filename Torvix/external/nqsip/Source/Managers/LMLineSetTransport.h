#pragma once
// What a line set needs of the SIP server transport: connections per next hop, name
// resolution, and handing a message (with the context the transport keeps for it) to the
// stack's transaction layer. The line manager's transport implements it.

#include "external/nqsip/Source/Utilities/DataStructUtils.h"

class CLineSet;
class CSipMessage;

// What travels with every message a line set hands over: kind (1 request, 0 response), the
// line set, the line id (-1 none), the method text and the connection context.
struct sLineSetMessageInfo {
    int kind = 0;
    CLineSet* lineSet = nullptr;
    int lineId = -1;
    const char* method = "";
    void* connection = nullptr;
};

class ILineSetTransport {
public:
    virtual ~ILineSetTransport() = default;
    // The connection context for that next hop, or null when none can be had.
    virtual void* OpenConnection(const char* host, int port, int transport, int clientId) = 0;
    virtual void CloseConnection(void* connection) = 0;
    // Replaces a host name by its dotted address in place (may change the port); non-zero on success.
    virtual int ResolveDNSName(NQSIP::CStr& host, int& port) = 0;
    // As ResolveDNSName, where a port of 0 or less asks for the transport's SRV targets and
    // gets the chosen one's port.
    virtual int ResolveSipTarget(NQSIP::CStr& host, int& port, int transport)
    {
        if (port < 1)
            port = transport == 515 ? 5061 : 5060;
        return ResolveDNSName(host, port);
    }
    // A target that timed out or refused the connection; the next resolution passes it over.
    virtual void NoteTargetFailed(const char*, int) {}
    // 0 when the stack took the message, -1 otherwise. A REGISTER uses the line set's
    // registration response time-out for its transaction.
    virtual int SendMessage(CSipMessage* message, const char* host, int port, int transport,
                            const sLineSetMessageInfo& info, int flag) = 0;
    // Raw bytes (the keep-alive) to that address over the connection; the send's result.
    virtual int SendRawMessage(const char* bytes, const char* address, int port, int transport, void* connection) = 0;
};
