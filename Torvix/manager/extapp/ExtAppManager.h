#pragma once
// The local interface through which applications on this computer talk to the core: XML
// documents, each ended by one NUL byte, over TCP on the loopback address. A client proves it
// runs for this installation's user by presenting the token kept in a private file, registers,
// and then exchanges catalogue messages with the bus.

#include <atomic>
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
#include "manager/message/MessageListener.h"
#include "manager/message/MessageManager.h"
#include "message/BaseMessages.h"

namespace Msg {
class CRegisterApplicationRequest;
}

// The root element's name of a document (after an XML declaration that ends in
// encoding="utf-8"?>); empty when there is none.
Utils::CStringW GetRootElementName(const Utils::CStringW& text);
// The value of the root element's xmlns attribute; empty when there is none.
Utils::CStringW GetSchemaName(const Utils::CStringW& text);

// One accepted connection.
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
    // The client presented the installation's token.
    bool m_bAuthenticated = false;
    // Bytes of the document whose NUL has not arrived yet; decoded only when it is complete.
    std::string m_Pending;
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
    // A client that does not take its data within this time is dropped.
    static constexpr int kSendTimeoutSeconds = 2;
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
    int Send(Utils::CTCPSocket* socket, unsigned char* data, int length);

private:
    CExtAppManager();
    ~CExtAppManager() override;

    bool LoadOrCreateToken();
    // Binds and listens on 127.0.0.1 at the first free port of the range; the port or -1.
    int BindLoopback(int low, int high);
    void ProcessDocument(CExtAppContext* context, const std::string& bytes);
    bool CheckToken(CExtAppContext* context, const Utils::CStringW& text);
    void ProcessMessage(CExtAppContext* context, const Utils::CStringW& text);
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
    // Writes one encoded document (NUL included); a failed or short write closes the connection.
    void Write(CExtAppContext* context, const std::string& document);
    CExtAppContext* FindContext(Utils::CBaseSocket* socket);
    CExtAppContext* FindContextByClientId(int clientId);
    // Takes ended contexts out of the list; the caller destroys them once it holds no lock.
    std::vector<std::unique_ptr<CExtAppContext>> Cleanup();
    static void* TraceMethod(void* manager);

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
    Utils::CThread* m_pTraceThread;
};
