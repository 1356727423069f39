// A line set over the line manager's SIP server transport.

#include "external/nqsip/Source/Managers/LMLineSet.h"
#include "external/nqsip/Source/Managers/LMSipServer.h"

namespace {

// The line manager's SIP server transport seen through the calls a line set makes.
class CServerTransportAdapter : public ILineSetTransport {
public:
    explicit CServerTransportAdapter(CSIPServer* server) : m_server(server) {}
    void* OpenConnection(const char* host, int port, int transport, int clientId) override
    {
        return m_server->OpenConnection(const_cast<char*>(host ? host : ""), port, transport, clientId);
    }
    void CloseConnection(void* connection) override { m_server->CloseConnection(connection); }
    int ResolveDNSName(NQSIP::CStr& host, int& port) override { return m_server->ResolveDNSName(host, port); }
    int ResolveSipTarget(NQSIP::CStr& host, int& port, int transport) override
    {
        return m_server->ResolveDNSName(host, port, transport);
    }
    void NoteTargetFailed(const char* address, int port) override { m_server->NoteTargetFailed(address, port); }
    int SendMessage(CSipMessage* message, const char* host, int port, int transport, const sLineSetMessageInfo& info,
                    int flag) override
    {
        // The transport owns the context from here on, whatever the result.
        auto* context = new sMessageContext;
        context->isRequest = info.kind;
        context->pLineSet = info.lineSet;
        context->lineId = info.lineId;
        context->method.Copy(info.method);
        context->pConnection = info.connection;
        context->cseq = message != nullptr ? message->GetCSeqNum() : -1;
        return m_server->SendMessage(message, const_cast<char*>(host ? host : ""), port, transport, context, flag);
    }
    int SendRawMessage(const char* bytes, const char* address, int port, int transport, void* connection) override
    {
        return m_server->SendMessage(bytes, address, port, transport, connection);
    }

private:
    CSIPServer* m_server;
};

} // namespace

uint32_t CLineSet::Initialize(const char* address, const char* name, int transport, const char* type, int eventType,
                              CSIPServer* sipServer, int localPort, uint32_t regId, int fastResponseTimeout)
{
    mOwnedTransport.reset(sipServer ? new CServerTransportAdapter(sipServer) : nullptr);
    return Initialize(address, name, transport, type, eventType, mOwnedTransport.get(), localPort, regId,
                      fastResponseTimeout);
}

