#include "adaptor/signal/nqsip/UANetworkInterface.h"

#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "adaptor/signal/nqsip/SignalLog.h"
#include "adaptor/signal/nqsip/UAUserInformation.h"
#include "core/TextConversion.h"
#include "core/net/TransportManager.h"
#include "core/security/TLSSocket.h"
#include "external/nqsip/Source/Utilities/Errors.h"

using SignalAdaptor::Log;
using SignalAdaptor::Cat;
using SignalAdaptor::W;

namespace {

constexpr int kLevelDebug = 7;

Utils::CStringA Narrow(const Utils::CStringW& text)
{
    return Utils::ConvertToSingleByte(W(text));
}

// Keep-alive settings within their ranges; a value outside falls back to the default.
int Bounded(int value, int low, int high, int fallback)
{
    return value >= low && value <= high ? value : fallback;
}

} // namespace

Utils::etSocketType UAProtocolToSocketType(int protocol)
{
    switch (protocol) {
    case kUATransportTCP:
        return Utils::eSocketTypeTCP;
    case kUATransportUDP:
        return Utils::eSocketTypeUDP;
    case kUATransportTLS:
        return Utils::eSocketTypeTLS;
    default:
        return Utils::etSocketType(0);
    }
}

int SocketTypeToUAProtocol(Utils::etSocketType type)
{
    if (type == Utils::eSocketTypeTLS)
        return kUATransportTLS;
    if (type == Utils::eSocketTypeTCP)
        return kUATransportTCP;
    return kUATransportUDP;
}

const wchar_t* GetSIPTransportTypeString(int protocol)
{
    switch (protocol) {
    case kUATransportTCP:
        return L"TCP";
    case kUATransportUDP:
        return L"UDP";
    case kUATransportTLS:
        return L"TLS";
    default:
        return L"Unknown";
    }
}

// ---- CSocketContext ----

CSocketContext::CSocketContext(Utils::CBaseSocket* socket, Utils::CSocketListener* listener,
                               Utils::CSocketReceiver* receiver, int signalMgrId)
    : m_nSignalMgrId(signalMgrId), m_pSocket(socket), m_pListener(listener), m_pReceiver(receiver),
      m_nReferences(1), m_bObsolete(false)
{
    if (m_pSocket != nullptr)
        m_pSocket->IncRefCount();
}

CSocketContext::~CSocketContext()
{
    if (m_pListener != nullptr)
        m_pListener->End();
    if (m_pReceiver != nullptr)
        m_pReceiver->End(CUANetworkInterface::kThreadEndTimeoutMs);
    Utils::CSyncAutoLock guard(m_lock);
    if (m_pListener != nullptr)
        m_pListener->Release();
    if (m_pReceiver != nullptr)
        m_pReceiver->Release();
    m_pListener = nullptr;
    m_pReceiver = nullptr;
    if (m_pSocket != nullptr)
        m_pSocket->DecRefCount();
}

void CSocketContext::IncrementReference()
{
    int count;
    {
        Utils::CSyncAutoLock guard(m_lock);
        count = ++m_nReferences;
    }
    Log().DebugSB(Cat(), "CSocketContext::IncrementReference: Context %p has %d many references.\n",
                  static_cast<void*>(this), count);
}

void CSocketContext::DecrementReference()
{
    int count;
    {
        Utils::CSyncAutoLock guard(m_lock);
        count = --m_nReferences;
    }
    Log().DebugSB(Cat(), "CSocketContext::DecrementReference: Context %p has %d many references.\n",
                  static_cast<void*>(this), count);
    if (count < 1)
        delete this;
}

int CSocketContext::GetReferenceCount()
{
    Utils::CSyncAutoLock guard(m_lock);
    return m_nReferences;
}

void CSocketContext::SetObsolete(bool obsolete)
{
    Utils::CSyncAutoLock guard(m_lock);
    m_bObsolete = obsolete;
}

bool CSocketContext::IsObsolete()
{
    Utils::CSyncAutoLock guard(m_lock);
    return m_bObsolete;
}

void CSocketContext::SetReceiver(Utils::CSocketReceiver* receiver)
{
    Utils::CSocketReceiver* previous;
    {
        Utils::CSyncAutoLock guard(m_lock);
        previous = m_pReceiver;
        m_pReceiver = receiver;
    }
    if (previous != nullptr) {
        previous->End(CUANetworkInterface::kThreadEndTimeoutMs);
        previous->Release();
    }
}

// ---- CUANetworkContext ----

CUANetworkContext::~CUANetworkContext()
{
    ReleaseTempOutboundSocketContexts();
    ReleaseTempInboundSocketContexts();
    Replace(m_pOutboundSocketContext, nullptr);
}

void CUANetworkContext::Replace(CSocketContext*& held, CSocketContext* context)
{
    if (held == context)
        return;
    CSocketContext* previous = held;
    held = context;
    if (context != nullptr)
        context->IncrementReference();
    if (previous != nullptr)
        previous->DecrementReference();
}

void CUANetworkContext::SetOutboundSocketContext(CSocketContext* context)
{
    Replace(m_pOutboundSocketContext, context);
}

void CUANetworkContext::SetServSocketContext(CSocketContext* context)
{
    Replace(m_pServSocketContext, context);
}

void CUANetworkContext::AddTempOutboundSocketContext(CSocketContext* context)
{
    if (context == nullptr)
        return;
    context->IncrementReference();
    m_tempOutboundSocketContexts.Add(context);
}

void CUANetworkContext::AddTempInboundSocketContext(CSocketContext* context)
{
    if (context == nullptr)
        return;
    context->IncrementReference();
    m_tempInboundSocketContexts.Add(context);
}

void CUANetworkContext::RemoveTempOutboundSocketContext(CSocketContext* context)
{
    int index = m_tempOutboundSocketContexts.Find(context);
    if (index < 0)
        return;
    m_tempOutboundSocketContexts.RemoveAt(static_cast<unsigned int>(index));
    context->DecrementReference();
}

void CUANetworkContext::ReleaseAll(Utils::CArray<CSocketContext*>& contexts)
{
    // Emptied first, so that a thread ended by a release finds no stale entry.
    Utils::CArray<CSocketContext*> taken(contexts);
    contexts.RemoveAll();
    for (unsigned int i = 0; i < taken.GetSize(); ++i)
        taken[i]->DecrementReference();
}

void CUANetworkContext::ReleaseTempOutboundSocketContexts()
{
    ReleaseAll(m_tempOutboundSocketContexts);
}

void CUANetworkContext::ReleaseTempInboundSocketContexts()
{
    ReleaseAll(m_tempInboundSocketContexts);
}

CSocketContext* CUANetworkContext::FindOutboundSocketContext(CSocketContext* context)
{
    if (context == nullptr)
        return nullptr;
    if (context == m_pOutboundSocketContext || m_tempOutboundSocketContexts.Find(context) >= 0)
        return context;
    return nullptr;
}

CSocketContext* CUANetworkContext::FindOutboundSocketContext(Utils::CBaseSocket* socket)
{
    if (m_pOutboundSocketContext != nullptr && m_pOutboundSocketContext->GetSocket() == socket)
        return m_pOutboundSocketContext;
    for (unsigned int i = 0; i < m_tempOutboundSocketContexts.GetSize(); ++i)
        if (m_tempOutboundSocketContexts[i]->GetSocket() == socket)
            return m_tempOutboundSocketContexts[i];
    return nullptr;
}

CSocketContext* CUANetworkContext::FindInboundSocketContext(CSocketContext* context)
{
    if (context == nullptr)
        return nullptr;
    return m_tempInboundSocketContexts.Find(context) >= 0 ? context : nullptr;
}

CSocketContext* CUANetworkContext::FindInboundSocketContext(Utils::CBaseSocket* socket)
{
    for (unsigned int i = 0; i < m_tempInboundSocketContexts.GetSize(); ++i)
        if (m_tempInboundSocketContexts[i]->GetSocket() == socket)
            return m_tempInboundSocketContexts[i];
    return nullptr;
}

void CUANetworkContext::RemoveObsoleteInboundSocketContexts()
{
    Utils::CArray<CSocketContext*> obsolete;
    for (unsigned int i = 0; i < m_tempInboundSocketContexts.GetSize();) {
        CSocketContext* context = m_tempInboundSocketContexts[i];
        if (context->IsObsolete()) {
            m_tempInboundSocketContexts.RemoveAt(i);
            obsolete.Add(context);
        } else {
            ++i;
        }
    }
    for (unsigned int i = 0; i < obsolete.GetSize(); ++i)
        obsolete[i]->DecrementReference();
}

// ---- CUANetworkInterface: contexts and connections ----

CUANetworkInterface* CUANetworkInterface::Instance()
{
    static CUANetworkInterface instance;
    return &instance;
}

CUANetworkInterface::CUANetworkInterface()
    : m_pHelper(nullptr), m_pInput(nullptr)
{
}

CUANetworkInterface::~CUANetworkInterface()
{
    Terminate();
}

void CUANetworkInterface::SetInputFunction(UAInputNetworkBufferFunction function)
{
    Utils::CSyncAutoLock guard(m_lock);
    m_pInput = function;
}

CUANetworkContext* CUANetworkInterface::ContextAt(int id)
{
    if (id < 0 || static_cast<unsigned int>(id) >= m_networkContexts.GetSize())
        return nullptr;
    return m_networkContexts[static_cast<unsigned int>(id)];
}

CUANetworkContext* CUANetworkInterface::HelpedContextAt(int id, const char* caller)
{
    CUANetworkContext* context = ContextAt(id);
    if (context == nullptr) {
        Log().ErrorSB(Cat(), "%s: Invalid Signal Mgr Id (%d)", caller, id);
        return nullptr;
    }
    if (context->GetHelper() == nullptr) {
        Log().ErrorSB(Cat(), "%s: No Helper for (%d)", caller, id);
        return nullptr;
    }
    return context;
}

CUANetworkContext* CUANetworkInterface::GetNetworkContext(int id)
{
    Utils::CSyncAutoLock guard(m_lock);
    return ContextAt(id);
}

CUAUserInformation* CUANetworkInterface::UserInformation(int id)
{
    CUANetworkContext* context = ContextAt(id);
    if (context == nullptr || context->GetHelper() == nullptr)
        return nullptr;
    return context->GetHelper()->GetUserInformation();
}

void CUANetworkInterface::Initialize(IUAAdaptorHelper* helper, int id)
{
    if (id < 0) {
        Log().ErrorSB(Cat(), "Initialize: Invalid Signal Mgr Id (%d)", id);
        return;
    }
    Utils::CSyncAutoLock guard(m_lock);
    m_pHelper = helper;
    if (helper == nullptr)
        return;
    if (ContextAt(id) != nullptr)
        return;
    while (m_networkContexts.GetSize() <= static_cast<unsigned int>(id))
        m_networkContexts.Add(nullptr);
    m_networkContexts[static_cast<unsigned int>(id)] = new CUANetworkContext(helper);
}

void CUANetworkInterface::Cleanup(int id, bool all)
{
    Log().DebugSB(Cat(), "Cleanup(%d,%d).\n", id, all ? 1 : 0);
    Utils::CSyncAutoLock guard(m_lock);
    if (id < 0 || static_cast<unsigned int>(id) >= m_networkContexts.GetSize()) {
        Log().ErrorSB(Cat(), "Cleanup: Invalid Signal Mgr Id (%d)\n", id);
        return;
    }
    CUANetworkContext* context = ContextAt(id);
    if (context == nullptr)
        return;
    context->ReleaseTempOutboundSocketContexts();
    context->SetOutboundSocketContext(nullptr);
    if (!all)
        return;
    context->ReleaseTempInboundSocketContexts();
    context->SetServSocketContext(nullptr);
    m_networkContexts[static_cast<unsigned int>(id)] = nullptr;
    if (m_pHelper == context->GetHelper())
        m_pHelper = nullptr;
    delete context;
}

void CUANetworkInterface::Terminate()
{
    Utils::CSyncAutoLock guard(m_lock);
    for (unsigned int i = 0; i < m_networkContexts.GetSize(); ++i)
        if (m_networkContexts[i] != nullptr)
            Cleanup(static_cast<int>(i), true);
    m_networkContexts.RemoveAll();
    m_pHelper = nullptr;
}

int CUANetworkInterface::StartUASServices(int id)
{
    Utils::CSyncAutoLock guard(m_lock);
    CUANetworkContext* context = HelpedContextAt(id, "StartUASServices");
    if (context == nullptr)
        return 0;
    CUAUserInformation* info = context->GetHelper()->GetUserInformation();
    int transport = info->m_nLineTransport;
    Log().Debug(Cat(), L"StartUASServices(id=%d,nTransportType= %ls).\n", id, GetSIPTransportTypeString(transport));
    Utils::etSocketType type = UAProtocolToSocketType(transport);
    int port = transport == kUATransportTLS ? info->m_nSecureSipPort : info->m_nSipPort;
    const Utils::CPortRange& configured = info->m_SigPortRange;
    if (port < configured.GetLowPort() || port > configured.GetHighPort())
        port = configured.GetLowPort();
    Utils::CPortRange range(static_cast<unsigned short>(port), configured.GetHighPort());

    const Utils::CStringW& local = info->m_NativeLocalAddress.address;
    Utils::CStringW lookup = local.IsEmpty() ? Utils::CStringW(L"0.0.0.0") : local;
    CSocketContext* server = GetServContext(lookup, static_cast<unsigned short>(port), type);
    if (server != nullptr) {
        context->SetServSocketContext(server);
    } else {
        server = CreateServContext(local, range, type, id);
        if (server == nullptr)
            return 0;
        server->SetRequestedPort(static_cast<unsigned short>(port));
        context->SetServSocketContext(server);
        server->DecrementReference();
    }
    int bound = server->GetSocket()->GetLocalPort();
    Log().DebugSB(Cat(), "Server socket listening at port %d.\n", bound);
    return bound;
}

CSocketContext* CUANetworkInterface::GetServContext(const Utils::CStringW& address, unsigned short port,
                                                    Utils::etSocketType type)
{
    for (unsigned int i = 0; i < m_networkContexts.GetSize(); ++i) {
        CUANetworkContext* context = m_networkContexts[i];
        if (context == nullptr || context->GetServSocketContext() == nullptr)
            continue;
        CSocketContext* server = context->GetServSocketContext();
        Utils::CBaseSocket* socket = server->GetSocket();
        if (socket != nullptr && socket->GetLocalIP() == address && socket->GetType() == type &&
            (socket->GetLocalPort() == port || server->GetRequestedPort() == port))
            return server;
    }
    return nullptr;
}

CSocketContext* CUANetworkInterface::CreateServContext(const Utils::CStringW& address, Utils::CPortRange& range,
                                                       Utils::etSocketType type, int id)
{
    Utils::CBaseSocket* socket = SecurityUtils::CSocketFactory::Instance()->Instantiate(type);
    if (socket == nullptr)
        return nullptr;
    if (type != Utils::eSocketTypeUDP)
        static_cast<Utils::CTCPSocket*>(socket)->SetReuseAddress(true);
    Log().Debug(Cat(), L"Calling Create() for id=%d,nTransportType= %ls, PortLow = %d, PortHigh = %d ).\n", id,
                GetSIPTransportTypeString(SocketTypeToUAProtocol(type)), range.GetLowPort(), range.GetHighPort());
    Utils::CStringA narrow = Narrow(address);
    if (socket->Create(narrow.GetBuffer(), range) == -1) {
        Log().ErrorSB(Cat(), "OpenUASNetworkResources: Unable to create socket.\n");
        socket->DecRefCount();
        return nullptr;
    }
    SetSignallingQoS(socket, id);
    Utils::CSocketListener* listener = nullptr;
    Utils::CSocketReceiver* receiver = nullptr;
    if (type == Utils::eSocketTypeUDP) {
        receiver = new Utils::CSocketReceiver(socket, this, Utils::CStringW(L"tUAInboundUDPSocketReceiver"));
        receiver->SetPriority(kThreadPriority);
        receiver->SetStackSize(kThreadStackSize);
        receiver->Run();
    } else {
        // Listen before the port is reported, so that a peer that connects before the accept
        // thread runs is queued rather than refused.
        if (::listen(socket->GetHandle(), SOMAXCONN) != 0)
            Log().ErrorSB(Cat(), "OpenUASNetworkResources: Unable to listen on the socket.\n");
        listener = new Utils::CSocketListener(static_cast<Utils::CTCPSocket*>(socket), this,
                                              SecurityUtils::CSocketFactory::Instance(),
                                              Utils::CStringW(L"tUAInboundTCPSocketListener"));
        listener->SetPriority(kThreadPriority);
        listener->SetStackSize(kThreadStackSize);
        listener->Run();
    }
    CSocketContext* context = new CSocketContext(socket, listener, receiver, -1);
    socket->DecRefCount();
    return context;
}

int CUANetworkInterface::ConnectToServer(int id, int queueId)
{
    Utils::CSyncAutoLock guard(m_lock);
    Log().DebugSB(Cat(), "ConnectToServer: SM[%d]\n", id);
    CUANetworkContext* context = HelpedContextAt(id, "ConnectToServer");
    if (context == nullptr)
        return 1;
    CUAUserInformation* info = context->GetHelper()->GetUserInformation();
    Utils::CStringW address = info->GetCurrentServerAddress().GetAddress();
    unsigned short port = info->GetCurrentServerAddress().GetPort();
    Utils::etSocketType type = UAProtocolToSocketType(info->m_nLineTransport);
    CSocketContext* outbound = GetOutboundContext(address, port, type, id);
    if (outbound == nullptr) {
        outbound = CreateOutboundContext(address, port, type, id, type != Utils::eSocketTypeUDP, queueId);
        if (outbound == nullptr)
            return 1;
        context->SetOutboundSocketContext(outbound);
        outbound->DecrementReference();
    }
    Utils::CBaseSocket* socket = outbound->GetSocket();
    if (socket == nullptr) {
        Log().ErrorSB(Cat(), "ConnectToServer: No socket for (%d)", id);
        return 1;
    }
    if (!socket->IsConnected() && socket->GetType() != Utils::eSocketTypeUDP)
        return 2;
    return 0;
}

CSocketContext* CUANetworkInterface::GetOutboundContext(const Utils::CStringW& address, unsigned short port,
                                                        Utils::etSocketType type, int id)
{
    Utils::CSyncAutoLock guard(m_lock);
    for (unsigned int i = 0; i < m_networkContexts.GetSize(); ++i) {
        CUANetworkContext* context = m_networkContexts[i];
        if (context == nullptr || context->GetOutboundSocketContext() == nullptr)
            continue;
        CSocketContext* outbound = context->GetOutboundSocketContext();
        Utils::CBaseSocket* socket = outbound->GetSocket();
        if (socket == nullptr || socket->GetRemoteIP() != address || socket->GetType() != type)
            continue;
        if (port != 0 && socket->GetRemotePort() != port)
            continue;
        if (!socket->IsConnected())
            continue;
        if (id != -1 && outbound->GetSignalMgrId() != id)
            continue;
        return outbound;
    }
    return nullptr;
}

CSocketContext* CUANetworkInterface::GetOutboundContext(int handle)
{
    Utils::CSyncAutoLock guard(m_lock);
    for (unsigned int i = 0; i < m_networkContexts.GetSize(); ++i) {
        CUANetworkContext* context = m_networkContexts[i];
        if (context == nullptr || context->GetOutboundSocketContext() == nullptr)
            continue;
        CSocketContext* outbound = context->GetOutboundSocketContext();
        if (outbound->GetSocket() != nullptr && outbound->GetSocket()->GetHandle() == handle)
            return outbound;
    }
    return nullptr;
}

Utils::CBaseSocket* CUANetworkInterface::GetSocket(int handle)
{
    CSocketContext* context = GetOutboundContext(handle);
    return context != nullptr ? context->GetSocket() : nullptr;
}

CSocketContext* CUANetworkInterface::CreateOutboundContext(const Utils::CStringW& address, unsigned short port,
                                                           Utils::etSocketType type, int id, bool async, int queueId)
{
    Utils::CTransportManager* transport = Utils::CTransportManager::Instance();
    Utils::CBaseSocket* socket = transport->CreateSocket(type);
    if (socket == nullptr) {
        Log().ErrorSB(Cat(), "CreateOutboundContext: Failed to create socket for socket type %d.\n", type);
        return nullptr;
    }
    SetSignallingQoS(socket, id);
    Utils::CStringA host = Narrow(address);
    CUAUserInformation* info = UserInformation(id);
    if (type == Utils::eSocketTypeUDP) {
        socket->Connect(host.GetBuffer(), port, false);
    } else {
        bool on = true;
        int time = 60, interval = 10;
        if (info != nullptr) {
            const CSipSignalConfigData& config = info->m_ConfigData;
            on = config.m_bTcpKeepAlive;
            time = Bounded(config.m_nTcpKeepAliveTime, 10, 3600, 60);
            interval = Bounded(config.m_nTcpKeepAliveInterval, 5, 60, 10);
        }
        auto* stream = static_cast<Utils::CTCPSocket*>(socket);
        if (!stream->SetTcpKeepaliveOption(on, static_cast<unsigned short>(time), static_cast<unsigned short>(interval))) {
            Log().ErrorSB(Cat(), "ConnectToServer: Unable to set keepalive parameters.\n");
            socket->DecRefCount();
            return nullptr;
        }
        // The server's certificate must name the server as it was configured, not the address
        // it resolved to.
        if (type == Utils::eSocketTypeTLS && info != nullptr && info->m_ConfigData.m_Servers.GetSize() > 0 &&
            info->GetCurrentServerAddress().GetAddress().GetHostText() == address) {
            Utils::CStringA name = Narrow(info->m_ConfigData.m_Servers[0].GetAddress().GetHostText());
            if (!name.IsEmpty())
                static_cast<SecurityUtils::CTLSSocket*>(socket)->SetPeerName(name.GetBuffer());
        }
        bool started = async ? transport->AsyncConnect(socket, host.GetBuffer(), port, queueId, id,
                                                       kAsyncConnectTimeoutSeconds)
                             : transport->Connect(socket, host.GetBuffer(), port);
        if (!started) {
            Log().ErrorSB(Cat(), "CreateOutboundConnection: Unable to connect to '%s:%d'.\n", host.GetBuffer(), port);
            socket->Close();
            socket->DecRefCount();
            return nullptr;
        }
    }
    Utils::CSocketReceiver* receiver = nullptr;
    if (type != Utils::eSocketTypeUDP && !async) {
        receiver = new Utils::CSocketReceiver(socket, this, Utils::CStringW(L"tUANetworkIntfRecvObs"));
        receiver->SetPriority(kThreadPriority);
        receiver->SetStackSize(kThreadStackSize);
        receiver->Run();
    }
    CSocketContext* context = new CSocketContext(socket, nullptr, receiver, id);
    socket->DecRefCount();
    return context;
}

void CUANetworkInterface::OnSocketConnected(int handle)
{
    Utils::CSyncAutoLock guard(m_lock);
    CSocketContext* context = GetOutboundContext(handle);
    if (context == nullptr || context->GetSocket() == nullptr)
        return;
    Utils::CBaseSocket* socket = context->GetSocket();
    // The connector has normally finished the connect (and a TLS handshake) already.
    if (!socket->IsConnected() && !socket->FinishConnect()) {
        Log().ErrorSB(Cat(), "OnSocketConnected: Unable to finish the connect of handle %d.\n", handle);
        return;
    }
    auto* receiver = new Utils::CSocketReceiver(socket, this, Utils::CStringW(L"tUAOutboundSocketReceiver"));
    receiver->SetPriority(kThreadPriority);
    receiver->SetStackSize(kThreadStackSize);
    receiver->Run();
    context->SetReceiver(receiver);
}

void CUANetworkInterface::OnSocketConnectDisconnected(int handle)
{
    Utils::CSyncAutoLock guard(m_lock);
    Close(GetOutboundContext(handle));
}

CSocketContext* CUANetworkInterface::FindDefaultContext(Utils::etSocketType type)
{
    Utils::CSyncAutoLock guard(m_lock);
    for (unsigned int i = 0; i < m_networkContexts.GetSize(); ++i) {
        CUANetworkContext* context = m_networkContexts[i];
        if (context == nullptr || context->GetOutboundSocketContext() == nullptr)
            continue;
        CSocketContext* outbound = context->GetOutboundSocketContext();
        Utils::CBaseSocket* socket = outbound->GetSocket();
        if (socket == nullptr || !socket->IsConnected())
            continue;
        if (type != 0 && socket->GetType() != type)
            continue;
        return outbound;
    }
    return nullptr;
}

CSocketContext* CUANetworkInterface::FindContext(CSocketContext* wanted)
{
    Utils::CSyncAutoLock guard(m_lock);
    if (wanted == nullptr)
        return nullptr;
    for (unsigned int i = 0; i < m_networkContexts.GetSize(); ++i) {
        CUANetworkContext* context = m_networkContexts[i];
        if (context == nullptr)
            continue;
        if (context->FindOutboundSocketContext(wanted) != nullptr || context->FindInboundSocketContext(wanted) != nullptr)
            return wanted;
    }
    return nullptr;
}

CSocketContext* CUANetworkInterface::FindContext(Utils::CBaseSocket* socket)
{
    Utils::CSyncAutoLock guard(m_lock);
    for (unsigned int i = 0; i < m_networkContexts.GetSize(); ++i) {
        CUANetworkContext* context = m_networkContexts[i];
        if (context == nullptr)
            continue;
        if (CSocketContext* found = context->FindInboundSocketContext(socket))
            return found;
    }
    for (unsigned int i = 0; i < m_networkContexts.GetSize(); ++i) {
        CUANetworkContext* context = m_networkContexts[i];
        if (context == nullptr)
            continue;
        if (CSocketContext* found = context->FindOutboundSocketContext(socket))
            return found;
    }
    return nullptr;
}

void CUANetworkInterface::SetSignallingQoS(Utils::CBaseSocket* socket, int id)
{
    if (socket == nullptr) {
        Log().ErrorSB(Cat(), "SetSignalingQos: Invalid socket pointer received.\n");
        return;
    }
    CUAUserInformation* info = UserInformation(id);
    if (info == nullptr) {
        Log().ErrorSB(Cat(), "SetSignallingQoS: Invalid Signal Mgr Id (%d)", id);
        return;
    }
    if (!socket->SetSocketQoS(info->m_ConfigData.m_nLayer2Priority, info->m_ConfigData.m_nDscp))
        Log().ErrorSB(Cat(), "SetSignallingQoS: Failed to set Socket QoS values.\n");
}
