#pragma once
// One shared-control dialog with the paired device: its signal events, the registration handshake,
// the categories that go to the peer, the peer's messages turned back into bus messages, and the
// texts that wait while an earlier INFO is unanswered. Runs on the manager's listener thread with the
// manager's lock held; it has no lock of its own.

#include <memory>

#include "core/Array.h"
#include "core/StringW.h"
#include "manager/sharedcntrl/SharedControlMessageQueue.h"
#include "message/BaseMessages.h"
#include "message/MessageCategory.h"

namespace Msg {
class CSignalBaseEvent;
class CSignalSCIncomingSessionEvent;
} // namespace Msg

namespace Control {

class CSharedControlSession;

// What a session needs of the shared-control manager, which alone reaches SIP and the bus.
class ISharedControlSessionHost {
public:
    virtual ~ISharedControlSessionHost() = default;
    // 0 sent, 53 an earlier INFO is unanswered, 19 no line, 1 failure.
    virtual int SendSCMessage(CSharedControlSession* session, const Utils::CStringW& text) = 0;
    virtual int EndSession(int lineId) = 0;
    virtual int AnswerCallSession(int lineId) = 0;
    virtual int RegisterSession(CSharedControlSession* session) = 0;
    virtual int ReflectMessage(int originLineId, Msg::etMessageCategory category, Utils::CStringW& text) = 0;
    virtual int GetNextClientID() = 0;
    virtual int GetListnerQueueID() = 0;
    virtual void BeginEventProcessing() = 0;
    // Posts the peer's message to every queue of its category but the manager's; takes ownership.
    virtual void PostFromPeer(Msg::CBaseMessage* message) = 0;
};

class CSharedControlSession {
public:
    enum etState {
        eOffered = 0,
        eUnregistered = 1,
        eRegistered = 3,
        eConnected = 5,
        eAcknowledged = 6,
        eAnswerFailed = 8,
        eEnded = 9,
    };
    enum etType { eOutbound = 1, eInbound = 2 };

    // Inbound: the dialog the peer opened.
    CSharedControlSession(ISharedControlSessionHost* manager, const Msg::CSignalSCIncomingSessionEvent* event);
    // Outbound: the dialog opened here towards the peer contact; the own address is kept for the
    // caller's symmetry and not used.
    CSharedControlSession(ISharedControlSessionHost* manager, const Utils::CStringW& ownAddress,
                          const Utils::CStringW& peerContact, int lineId);
    ~CSharedControlSession();

    CSharedControlSession(const CSharedControlSession&) = delete;
    CSharedControlSession& operator=(const CSharedControlSession&) = delete;

    void OnSignalingEvent(Msg::CSignalBaseEvent* event);
    int ProcessInboundConnect();
    int ProcessRemoteConnectionEvent(Msg::CSignalBaseEvent* event);
    void ProcessRemoteAckEvent(Msg::CSignalBaseEvent* event);
    void ProcessRemoteAlertEvent(Msg::CSignalBaseEvent* event);
    void ProcessErrorEvent(Msg::CSignalBaseEvent* event);
    void ProcessRemoteDisconnectionEvent(Msg::CSignalBaseEvent* event);
    int ProcessLocalDisconnectionEvent(Msg::CSignalBaseEvent* event);
    void ProcessRemoteInfoEvent(Msg::CSignalBaseEvent* event);
    void ProcessInfoResponseEvent(Msg::CSignalBaseEvent* event);
    void ProcessRegisterApplicationRequest(Msg::CBaseRequest* request);
    void ProcessRegisterApplicationResponse(Msg::CBaseResponse* response);
    void ProcessUnregisterApplicationRequest(Msg::CBaseRequest* request);

    // Sends one serialised local message to the peer when this session carries its category.
    int ReflectMessage(int originLineId, Msg::etMessageCategory category, Utils::CStringW& text);
    bool AddToResendQueue(Utils::CStringW& text);
    bool SupportsMessageCategory(Msg::etMessageCategory category) const;
    bool IsSharedControlEnabled() const { return m_bEnabled; }
    int Terminate();

    int GetSessionID() const { return m_nLineId; }
    int GetSessionState() const { return m_nState; }
    int GetSessionType() const { return m_nType; }
    int GetClientID() const { return m_nClientId; }
    Utils::CStringW GetSessionURI() const { return m_sURI; }
    Utils::CStringW GetPeerContact() const { return m_sPeerContact; }
    int GetResendQueueSize() { return m_pResendQueue->GetQueueSize(); }

private:
    int m_nLineId;
    int m_nClientId;
    Utils::CStringW m_sURI;
    Utils::CStringW m_sPeerContact;
    bool m_bEnabled;
    Utils::CArray<int> m_Categories;
    std::unique_ptr<CSharedControlMessageQueue> m_pResendQueue;
    int m_nState;
    int m_nType;
    ISharedControlSessionHost* m_pManager;
};

} // namespace Control
