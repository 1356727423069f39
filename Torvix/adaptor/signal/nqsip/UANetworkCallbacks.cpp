// The line library's transport callbacks, the receive path and the report of a lost server link.

#include <chrono>
#include <cstring>

#include "adaptor/signal/nqsip/SignalLog.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "adaptor/signal/nqsip/UAUserInformation.h"
#include "core/TextConversion.h"
#include "external/nqsip/Source/APIs/LMRecords.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Utilities/Errors.h"

#include <type_traits>

using SignalAdaptor::Log;
using SignalAdaptor::Cat;
using SignalAdaptor::W;

namespace {

// The server connection whose loss is being reported. Only a callback that the report itself
// causes on this thread finds it: the report runs without the interface's lock, so that the
// line library's own lock is never taken under it.
thread_local CSocketContext* t_pSockContextClosed = nullptr;
thread_local bool t_bCloseOutboundPending = false;

// The line library's keep-alive (two line breaks, the ping of a connection).
bool IsKeepAlivePing(const char* data, int length)
{
    return length == 4 && std::memcmp(data, "\r\n\r\n", 4) == 0;
}

bool OnlyLineBreaks(const unsigned char* data, int length)
{
    for (int i = 0; i < length; ++i)
        if (data[i] != '\r' && data[i] != '\n')
            return false;
    return true;
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void CUANetworkInterface::HandlePendingClosedOutbound()
{
    if (t_bCloseOutboundPending && t_pSockContextClosed != nullptr) {
        if (CUANetworkContext* context = ContextAt(t_pSockContextClosed->GetSignalMgrId()))
            context->RemoveTempOutboundSocketContext(t_pSockContextClosed);
    }
    t_bCloseOutboundPending = false;
    t_pSockContextClosed = nullptr;
}

int CUANetworkInterface::SendData(const char* data, int length, sLMTranspAddr* to)
{
    return Instance()->Send(data, length, to);
}

void* CUANetworkInterface::OpenConnection(const char* host, int port, int protocol, int id, int queueId)
{
    return Instance()->Open(host, port, protocol, id, queueId);
}

int CUANetworkInterface::CloseConnection(void* context)
{
    return Instance()->Close(context);
}

int CUANetworkInterface::Send(const char* data, int length, sLMTranspAddr* to)
{
    Log().DebugSB(Cat(), "SendData(msglen= %d).\n", length);
    if (to == nullptr || to->connection == nullptr) {
        Log().ErrorSB(Cat(), "Connection context is NULL. Unable to send the message.\n");
        return 0;
    }
    if (data == nullptr || length <= 0)
        return 0;
    Utils::CBaseSocket* socket;
    IUAEventHandlerObserver* trace = nullptr;
    bool held = false;
    bool streamed = false;
    char address[sizeof to->addr + 1];
    std::memcpy(address, to->addr, sizeof to->addr);
    address[sizeof to->addr] = '\0';
    // Each message is traced before it leaves: traced after, the answer, which the receiving thread
    // traces, could stand above its request in the trace. A failed send is logged as an error.
    const auto traceSent = [&] {
        if (trace != nullptr)
            trace->OnRawSipMessageSent(data, length, address, static_cast<unsigned short>(to->port));
    };
    {
        Utils::CSyncAutoLock guard(m_lock);
        HandlePendingClosedOutbound();
        CSocketContext* context = FindContext(static_cast<CSocketContext*>(to->connection));
        if (context == nullptr) {
            Log().ErrorSB(Cat(), "Unable to locate socket context. Unable to send the message.\n");
            return 0;
        }
        socket = context->GetSocket();
        if (socket == nullptr) {
            Log().ErrorSB(Cat(), "Invalid socket pointer. Unable to send the message.\n");
            return 0;
        }
        // The keep-alive ping over a stream: a flow that answered the last one and is silent since
        // is lost (the server went away without a word). Closed, its receiver reports the loss
        // and the line registers again.
        if (socket->GetType() != Utils::eSocketTypeUDP && IsKeepAlivePing(data, length) && context->NotePingSent()) {
            Log().Error(Cat(), L"No answer from '%ls' to the last keep-alive: the connection is taken for lost.\n",
                        W(context->GetRemoteIP()));
            socket->Close();
            return 0;
        }
        bool overflow = false;
        held = context->HoldWhileConnecting(data, length, overflow);
        if (overflow) {
            Log().ErrorSB(Cat(), "Connection still under way and its store is full. Unable to send the message.\n");
            return 0;
        }
        if (m_pHelper != nullptr && m_pHelper->GetUserInformation() != nullptr)
            trace = m_pHelper->GetUserInformation()->m_pRawMessageObserver;
        // A stream never blocks its sender: what the peer does not take waits in the context's
        // outbox. A datagram goes out after the lock; this reference keeps its socket.
        if (!held && socket->GetType() != Utils::eSocketTypeUDP) {
            streamed = true;
            traceSent();
            if (!context->SendOnStream(data, length)) {
                Log().ErrorSB(Cat(), "Socket send returned error. Error code= %d.\n", socket->GetLastError());
                return 0;
            }
        } else if (!held) {
            socket->IncRefCount();
        }
    }
    // Kept for a connect under way (traced now, sent once the connect is done), or taken by the
    // stream's outbox (traced above).
    if (held) {
        traceSent();
        return 1;
    }
    if (streamed)
        return 1;
    traceSent();
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
    const int result =
        static_cast<Utils::CUDPSocket*>(socket)->Send(address, static_cast<unsigned short>(to->port), bytes, length);
    int error = socket->GetLastError();
    socket->DecRefCount();
    if (result < 1) {
        Log().ErrorSB(Cat(), "Socket send returned error. Error code= %d.\n", error);
        return 0;
    }
    return 1;
}

void* CUANetworkInterface::Open(const char* host, int port, int protocol, int id, int queueId)
{
    Utils::CSyncAutoLock guard(m_lock);
    HandlePendingClosedOutbound();
    CUANetworkContext* context = HelpedContextAt(id, "OpenConnection");
    if (context == nullptr)
        return nullptr;
    if (host == nullptr || port < 0 || port > 65535) {
        Log().ErrorSB(Cat(), "OpenConnection: Invalid peer address.\n");
        return nullptr;
    }
    Log().DebugSB(Cat(), "OpenConnection(ipAddr= %s, port= %d, protocol= %d).\n", host, port, protocol);
    Utils::etSocketType type = UAProtocolToSocketType(protocol);
    Utils::CStringW address = Utils::ConvertToUnicode(host);
    CSocketContext* existing = GetOutboundContext(address, 0, type, id);
    if (existing == nullptr)
        existing = FindOpenedContext(context, address, static_cast<unsigned short>(port), type);
    if (existing != nullptr) {
        context->AddTempOutboundSocketContext(existing);
        return existing;
    }
    // A stream connects through the connector: this runs under the line library's lock, and a
    // peer that drops the SYN must not hold every line for the kernel's connect time-out.
    CSocketContext* created = CreateOutboundContext(address, static_cast<unsigned short>(port), type, id,
                                                    type != Utils::eSocketTypeUDP, queueId);
    if (created == nullptr)
        return nullptr;
    context->AddTempOutboundSocketContext(created);
    created->DecrementReference();
    return created;
}

int CUANetworkInterface::Close(void* opaque)
{
    Log().DebugSB(Cat(), "CloseConnection().\n");
    Utils::CSyncAutoLock guard(m_lock);
    HandlePendingClosedOutbound();
    auto* context = static_cast<CSocketContext*>(opaque);
    // Only a context still held somewhere is looked into: the library may hand back one that a
    // clean-up has already released.
    if (context != nullptr && FindContext(context) != nullptr) {
        if (CUANetworkContext* network = ContextAt(context->GetSignalMgrId()))
            network->RemoveTempOutboundSocketContext(context);
    }
    return 1;
}

void CUANetworkInterface::OnConnectionReceived(Utils::CTCPSocket* socket)
{
    if (socket == nullptr) {
        Log().ErrorSB(Cat(), "OnConnectionReceived: Invalid socket pointer received.\n");
        return;
    }
    Utils::CStringW peer = socket->GetRemoteIP();
    Log().Debug(Cat(), L"%ls OnConnectionReceived: From '%ls'\n",
                GetSIPTransportTypeString(SocketTypeToUAProtocol(socket->GetType())), W(peer));
    Utils::CSyncAutoLock guard(m_lock);
    CSocketContext* owner = GetOutboundContext(peer, 0, socket->GetType(), -1);
    if (owner == nullptr)
        owner = FindDefaultContext(Utils::etSocketType(0));
    if (owner == nullptr) {
        Log().ErrorSB(Cat(), "OnConnectionReceived: No default context\n");
        return;
    }
    int id = owner->GetSignalMgrId();
    CUANetworkContext* network = ContextAt(id);
    if (network == nullptr)
        return;
    // Closed connections are freed by the watcher, without this lock.
    WakeInboundWatcher();
    if (!MakeRoomForInboundLocked(peer)) {
        Log().Error(Cat(), L"OnConnectionReceived: %d connections open toward us: refusing the one from '%ls'.\n",
                    m_maxInbound.load(), W(peer));
        socket->Close();
        return;
    }
    SetSignallingQoS(socket, id);
    auto* receiver = new Utils::CSocketReceiver(socket, this, Utils::CStringW(L"tUAInboundSocketReceiver"));
    receiver->SetPriority(kThreadPriority);
    receiver->SetStackSize(kThreadStackSize);
    auto* context = new CSocketContext(socket, nullptr, receiver, id);
    context->SetDeadline(NowMs() + m_inboundIdleMs.load(), false);
    // Listed before its receiver runs, so that its first bytes find it.
    network->AddTempInboundSocketContext(context);
    receiver->Run();
    context->DecrementReference();
}

void CUANetworkInterface::OnSocketDataReceived(Utils::CBaseSocket* socket, unsigned char* data, int length,
                                               char* fromAddress, unsigned short fromPort)
{
    if (socket == nullptr) {
        Log().ErrorSB(Cat(), "OnSocketDataReceived: Invalid socket pointer received.\n");
        return;
    }
    if (data == nullptr || length <= 0)
        return;
    const bool datagram = socket->GetType() == Utils::eSocketTypeUDP;
    if (datagram && (fromAddress == nullptr || fromAddress[0] == '\0' || fromPort == 0)) {
        Log().ErrorSB(Cat(), "OnSocketDataReceived: Remote peer address is not valid for this UDP socket.\n");
        return;
    }
    Log().Debug(Cat(), L"OnSocketDataReceived: to '%ls' in the port '%d'.\n", W(socket->GetLocalIP()),
                socket->GetLocalPort());

    sLMTranspAddr from;
    std::memset(&from, 0, sizeof from);
    from.transport = SocketTypeToUAProtocol(socket->GetType());
    Utils::CStringA peer;
    if (datagram) {
        peer = fromAddress;
        from.port = fromPort;
    } else {
        peer = socket->GetRemoteIPText();
        from.port = socket->GetRemotePort();
    }
    Log().DebugSB(Cat(), "OnSocketDataReceived: From '%s' in the port '%d'.\n", peer.GetBuffer(),
                  static_cast<int>(from.port));
    if (peer.GetLength() >= static_cast<int>(sizeof from.addr)) {
        Log().ErrorSB(Cat(), "OnSocketDataReceived line %d oversize.\n", 1);
        return;
    }
    std::memcpy(from.addr, peer.GetBuffer(), static_cast<size_t>(peer.GetLength()));

    IUAEventHandlerObserver* trace = nullptr;
    UAInputNetworkBufferFunction input;
    bool inbound = false;
    {
        Utils::CSyncAutoLock guard(m_lock);
        CSocketContext* context;
        if (datagram) {
            context = GetOutboundContext(Utils::ConvertToUnicode(peer.GetBuffer()), 0, Utils::eSocketTypeUDP, -1);
            if (context == nullptr)
                context = FindDefaultContext(Utils::eSocketTypeUDP);
        } else {
            context = FindContext(socket);
        }
        if (context == nullptr)
            context = FindDefaultContext(Utils::etSocketType(0));
        if (context == nullptr) {
            Log().ErrorSB(Cat(), "OnSocketDataReceived: No default context\n");
            return;
        }
        if (ContextAt(context->GetSignalMgrId()) == nullptr) {
            Log().ErrorSB(Cat(), "OnSocketDataReceived: Invalid Signal Mgr Id (%d)\n", context->GetSignalMgrId());
            return;
        }
        from.connection = context;
        if (m_pHelper != nullptr && m_pHelper->GetUserInformation() != nullptr)
            trace = m_pHelper->GetUserInformation()->m_pRawMessageObserver;
        input = m_pInput;
        if (!datagram) {
            context->NoteReceived(OnlyLineBreaks(data, length));
            inbound = ContextAt(context->GetSignalMgrId())->FindInboundSocketContext(socket) != nullptr;
        }
    }
    data[length] = 0;
    if (trace != nullptr)
        trace->OnRawSipMessageReceived(reinterpret_cast<char*>(data), length, from.addr,
                                       static_cast<unsigned short>(from.port));
    if (input == nullptr)
        return;
    sLMInputReport report{0, 0, 0};
    uint32_t result = input(reinterpret_cast<char*>(data), length, &from, &report);
    if (result != NQSIP::ConstructSuccess(1, 0, 0))
        Log().ErrorSB(Cat(), "UA InputNetworkBuffer returned error. Code= %d.\n", static_cast<int>(result));
    // A stream out of step (garbage, a message or a header line past the largest taken) has no next
    // message to find: it is closed, and its receiver reports the close.
    if (!datagram && report.framingLost != 0) {
        Log().ErrorSB(Cat(), "Closing the connection from '%s': what it sent is no SIP message within bounds.\n",
                      from.addr);
        socket->Close();
        return;
    }
    if (inbound) {
        bool headBegun = false;
        {
            Utils::CSyncAutoLock guard(m_lock);
            if (CSocketContext* context = FindContext(socket)) {
                const int64_t now = NowMs();
                if (report.wholeMessages > 0)
                    context->SetDeadline(now + m_spokenIdleMs.load(), true);
                headBegun = context->NoteHead(report.headPending != 0, now + m_headMs.load());
            }
        }
        // The watcher sleeps until the earliest deadline it knew: a nearer one wakes it.
        if (headBegun)
            WakeInboundWatcher();
    }
}

void CUANetworkInterface::OnSocketClosed(Utils::CBaseSocket* socket)
{
    if (socket == nullptr) {
        Log().ErrorSB(Cat(), "OnSocketClosed: Invalid socket pointer received.\n");
        return;
    }
    // Datagram sockets are the shared listening ones: their loss is not a server link's.
    if (socket->GetType() == Utils::eSocketTypeUDP) {
        Log().ErrorSB(Cat(), "OnSocketClosed(): datagram socket %d closed.\n", socket->GetHandle());
        return;
    }
    CSocketContext* lost = nullptr;
    int id = -1;
    CSocketContext* held = nullptr;
    UADropNetworkInputFunction drop = nullptr;
    {
        Utils::CSyncAutoLock guard(m_lock);
        held = FindContext(socket);
        drop = m_pDropInput;
    }
    // What the line library kept of the connection's incomplete message goes with it; done before
    // the context is marked closed, so that it cannot yet be freed and its address taken again.
    if (held != nullptr && drop != nullptr)
        drop(held);
    {
        Utils::CSyncAutoLock guard(m_lock);
        CSocketContext* context = FindContext(socket);
        if (context == nullptr) {
            Log().Error(Cat(), L"OnSocketClosed(): Unable to locate context for connection from '%ls'\n",
                        W(socket->GetRemoteIP()));
            return;
        }
        id = context->GetSignalMgrId();
        if (CUANetworkContext* network = ContextAt(id)) {
            if (network->GetOutboundSocketContext() == context) {
                lost = context;
                lost->IncrementReference(); // kept while the loss is reported
            } else if (network->FindInboundSocketContext(context) != nullptr) {
                context->SetObsolete(true);
                WakeInboundWatcher();
            }
        }
    }
    if (lost != nullptr) {
        t_pSockContextClosed = lost;
        t_bCloseOutboundPending = true;
        ReportOutboundSocketError(id);
        t_pSockContextClosed = nullptr;
        t_bCloseOutboundPending = false;
        lost->DecrementReference();
    }
    socket->Close();
}

void CUANetworkInterface::ReportOutboundSocketError(int id)
{
    ReportError(id, Msg::etNetworkErrorEventCategory(0), Msg::etSocketClass(2), 0, Utils::CStringW());
}

void CUANetworkInterface::ReportError(int id, Msg::etNetworkErrorEventCategory category,
                                      Msg::etSocketClass socketClass, int errorCode, Utils::CStringW address)
{
    IUAEventHandlerObserver* observer = nullptr;
    {
        Utils::CSyncAutoLock guard(m_lock);
        CUANetworkContext* context = ContextAt(id);
        if (context == nullptr) {
            Log().ErrorSB(Cat(), "ReportError: Invalid Signal Mgr Id (%d)", id);
            return;
        }
        IUAAdaptorHelper* helper = context->GetHelper();
        if (helper == nullptr)
            return;
        observer = helper->GetUAEventHandlerObserver();
    }
    Msg::CSignalNetworkErrorEvent event;
    event.targetId = id;
    event.errorCategory = category;
    event.socketClass = socketClass;
    event.errorCode = errorCode;
    if (address.IsEmpty() && t_pSockContextClosed != nullptr && t_pSockContextClosed->GetSocket() != nullptr)
        address = t_pSockContextClosed->GetSocket()->GetRemoteIP();
    event.remoteAddress = address;
    // Handed on without the interface's lock: the adaptor calls into the line library, whose
    // threads call back into this interface.
    if (observer != nullptr)
        observer->OnSipSignalEvent(&event);
}

// The callbacks go into the line library's network interface record as they are.
static_assert(std::is_same_v<decltype(&CUANetworkInterface::SendData), LMSendCallback>);
static_assert(std::is_same_v<decltype(&CUANetworkInterface::OpenConnection), LMOpenCallback>);
static_assert(std::is_same_v<decltype(&CUANetworkInterface::CloseConnection), LMCloseCallback>);
static_assert(std::is_same_v<decltype(&InputNetworkBufferCounted), UAInputNetworkBufferFunction>);
static_assert(std::is_same_v<decltype(&DropNetworkInput), UADropNetworkInputFunction>);
