#pragma once
// The local interface through which applications on this computer talk to the core: XML
// documents, each ended by one NUL byte, over TCP on the loopback address. A client proves it
// runs for this installation's user by presenting the token kept in a private file, registers,
// and then exchanges catalogue messages with the bus.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Array.h"
#include "core/StringW.h"
#include "core/SyncLock.h"
#include "core/Thread.h"
#include "core/net/Socket.h"
#include "core/net/SocketThreads.h"
#include "bus/MessageListener.h"
#include "bus/MessageManager.h"
#include "message/BaseMessages.h"

struct pollfd;

namespace Msg {
class CRegisterApplicationRequest;
}

// The root element's name of a document (after an XML declaration that ends in
// encoding="utf-8"?>); empty when there is none.
Utils::CStringW GetRootElementName(const Utils::CStringW& text);
// The value of the root element's xmlns attribute; empty when there is none.
Utils::CStringW GetSchemaName(const Utils::CStringW& text);

// One connection that has presented the installation's token.
class CExtAppContext {
public:
    explicit CExtAppContext(Utils::CTCPSocket* socket);
    CExtAppContext(const CExtAppContext&) = delete;
    CExtAppContext& operator=(const CExtAppContext&) = delete;
    ~CExtAppContext();
    // Ends the receiver (waiting up to 5 s) and drops the socket; safe to call again.
    void End();
    // Closes the connection from our side; the receiver then reports it closed.
    void Shut();
    bool SetScemaTypeByName(const Utils::CStringW& schema);

    Utils::CSocketReceiver* m_pReceiver = nullptr;
    std::unique_ptr<Msg::CRegisterApplicationRequest> m_pRegistration;
    int32_t m_nClientId = -1;
    bool m_bEnded = false;
    // Closed from our side; ended once the receiver reports the close, so that the
    // disconnection is still announced.
    bool m_bClosing = false;
    std::vector<int> m_ReflectedCategories;
    bool m_bReflectAll = false;
    bool m_bRecording = false;
    bool m_bRegistered = false;
    int m_nSchemaType = 0;
    std::vector<unsigned int> m_Blacklist;
    Utils::CTCPSocket* m_pSocket = nullptr;
    // Bytes of the document whose NUL has not arrived yet; decoded only when it is complete.
    std::string m_Pending;
    // Bytes written to the client that its socket has not taken yet, oldest first.
    std::string m_Outbox;
};

class CExtAppManager : public Utils::ISocketListenerObserver,
                       public Utils::ISocketReceiverObserver,
                       public IMessageListenerObserver,
                       public IMessageManagerHook {
public:
    // A document longer than this closes its connection.
    static constexpr size_t kMaxDocumentBytes = 256 * 1024;
    // Recording traces waiting for delivery beyond this are dropped.
    static constexpr size_t kMaxQueuedTraces = 4096;
    static constexpr int kPriority = 140;
    static constexpr int kEndTimeoutMs = 5000;
    // A connection that has not presented the token within this time is closed.
    static constexpr int kTokenDeadlineMs = 5000;
    // Connections waiting to present the token at once; a further one is closed as it comes.
    static constexpr size_t kMaxWaitingForToken = 16;
    // The token's document, declaration and white space included, is never longer than this.
    static constexpr size_t kMaxTokenDocumentBytes = 512;
    // Bytes queued for a client that does not read; beyond this the client is dropped.
    static constexpr size_t kMaxQueuedBytes = 1024 * 1024;
    // The root element of the document that carries the token.
    static constexpr const wchar_t* kTokenElement = L"ApplicationToken";

    static CExtAppManager* Instance();
    static void Destroy();

    bool Initialize();
    void Terminate();

    // The token file: "<XDG_RUNTIME_DIR or /run/user/<uid>>/orsavel/extapp.token".
    static std::string GetTokenPath();
    int GetListenPort() const { return m_nListenPort.load(); }

    void OnConnectionReceived(Utils::CTCPSocket* socket) override;
    void OnSocketDataReceived(Utils::CBaseSocket* socket, unsigned char* data, int length, char* address,
                              unsigned short port) override;
    void OnSocketClosed(Utils::CBaseSocket* socket) override;
    void OnMessageReceived(Msg::CBaseMessage* message) override;
    void IncomingMessage(Msg::CBaseMessage* message) override;

    bool IsClinetOnLocalHost(Utils::CTCPSocket* socket);
    // Writes what the socket takes now without waiting: the count sent, 0 when it takes nothing
    // now, -1 on a failed connection.
    int Send(Utils::CTCPSocket* socket, unsigned char* data, int length);

private:
    CExtAppManager();
    ~CExtAppManager() override;

    bool LoadOrCreateToken();
    // Binds and listens on 127.0.0.1 at the first free port of the range; the port or -1.
    int BindLoopback(int low, int high);
    // The bytes of a known connection, split into documents; under m_Lock.
    void Consume(CExtAppContext* context, const unsigned char* data, int length);
    void ProcessDocument(CExtAppContext* context, const std::string& bytes);
    // A bus message written to the clients that take it, by its kind; under m_Lock.
    void RelayToClients(Msg::CBaseMessage& message);
    bool CheckToken(const Utils::CStringW& text) const;
    void ProcessMessage(CExtAppContext* context, const Utils::CStringW& text);
    // A client's response: passed to the waiting queue when it answers a pending request of the
    // core to that client, dropped otherwise.
    void AdmitResponse(CExtAppContext* context, Msg::CBaseResponse* response);
    void ProcessClientRegisterRequest(CExtAppContext* context, Msg::CBaseRequest* request,
                                      const Utils::CStringW& text);
    void ProcessClientUnregisterRequest(CExtAppContext* context, Msg::CBaseRequest* request);
    void ProcessStartMessageRecordingRequest(CExtAppContext* context, Msg::CBaseRequest* request);
    void ProcessStopMessageRecordingRequest(CExtAppContext* context, Msg::CBaseRequest* request);
    void ProcessBlacklistEventsRequest(CExtAppContext* context, Msg::CBaseRequest* request);
    void ReflectMessage(CExtAppContext* source, int category, const std::string& document, unsigned int type);
    bool MessageFilter(CExtAppContext* context, unsigned int type);
    // Serialises the message and writes it to one client; the message stays the caller's.
    void Answer(CExtAppContext* context, Msg::CBaseMessage* message);
    // Queues one encoded document (NUL included) and writes what the socket takes now; a failed
    // write, or a queue over its bound, closes the connection. Under m_Lock, never waiting.
    void Write(CExtAppContext* context, const std::string& document);
    // Writes queued bytes until the socket takes no more; under m_Lock.
    void Flush(CExtAppContext* context);
    CExtAppContext* FindContext(Utils::CBaseSocket* socket);
    CExtAppContext* FindContextByClientId(int clientId);
    // Takes ended contexts out of the list; the caller destroys them once it holds no lock.
    std::vector<std::unique_ptr<CExtAppContext>> Cleanup();
    static void* TraceMethod(void* manager);

    // Connections that have not presented the token: one thread watches them all, so that a
    // connection has a thread of its own, and reaches the bus, only once it is known.
    struct SWaiting {
        Utils::CTCPSocket* socket;
        std::chrono::steady_clock::time_point deadline;
        std::string bytes;
    };
    static void* TokenMethod(void* manager);
    // Reads what the polled connections sent; admits those that presented the token.
    void TokenPass(const std::vector<struct pollfd>& polled);
    // Makes a known connection of a socket that presented the token; rest is what followed it.
    void Admit(Utils::CTCPSocket* socket, const std::string& rest);
    void WakeTokenThread();

    static CExtAppManager* m_pSelf;

    Utils::CTCPSocket* m_pListenSocket;
    std::vector<std::unique_ptr<CExtAppContext>> m_Connections;
    CMessageListener m_Listener;
    Utils::CSocketListener* m_pSocketListener = nullptr;
    Utils::CSyncLock m_Lock;
    int32_t m_nNextClientId = 1;
    int32_t m_nRecordingClients = 0;
    std::atomic<int> m_nListenPort{0};
    std::string m_Token;
    bool m_bHookInstalled = false;

    // Traces handed over by the bus hook, which runs under the bus's lock and so never writes
    // to a socket itself; a thread of our own delivers them. m_TraceLock is taken last.
    std::mutex m_TraceLock;
    std::condition_variable m_TraceReady;
    std::deque<std::string> m_Traces;
    bool m_bTraceStop = false;
    // Some client has bytes queued that its socket did not take; the trace thread writes them on.
    bool m_bOutboxPending = false;
    Utils::CThread* m_pTraceThread;

    std::mutex m_WaitLock;
    std::vector<SWaiting> m_Waiting;
    bool m_bWaitStop = false;
    int m_WakePipe[2] = {-1, -1};
    Utils::CThread* m_pTokenThread;
};
