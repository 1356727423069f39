#include "manager/sharedcntrl/SharedControlSession.h"

#include "core/Logger.h"
#include "manager/sharedcntrl/SharedControlTables.h"
#include "message/APIMessageTypes.h"
#include "message/catalogue/Calls.h"
#include "message/signal/SignalMessages.h"

namespace Control {

using SharedControl::kLogCategory;

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

enum {
    kRegisterRequest = 1,
    kRegisterResponse = 2,
    kUnregisterRequest = 3,
    kUnregisterResponse = 4,
};

enum {
    kRemoteDisconnect = 816 + 1,
    kLocalDisconnect,
    kRemoteAlert,
    kRemoteConnect,
    kRemoteConnectAck,
    kRemoteError,
    kRemoteInfo,
    kInfoResponse,
};

constexpr int kResultOk = 0;
constexpr int kResultFailed = 1;
constexpr int kResultNoLine = 19;
constexpr int kResultLineBusy = 53;

} // namespace

CSharedControlSession::CSharedControlSession(ISharedControlSessionHost* manager,
                                             const Msg::CSignalSCIncomingSessionEvent* event)
    : m_nLineId(event != nullptr ? event->lineId : -1), m_nClientId(0), m_bEnabled(false),
      m_pResendQueue(std::make_unique<CSharedControlMessageQueue>()), m_nState(eOffered), m_nType(eInbound),
      m_pManager(manager)
{
    if (event == nullptr)
        return;
    m_sURI = event->to;
    if (!event->contacts.IsEmpty() && event->contacts.GetAt(0) != nullptr)
        m_sPeerContact = event->contacts.GetAt(0)->url;
}

CSharedControlSession::CSharedControlSession(ISharedControlSessionHost* manager, const Utils::CStringW& /*ownAddress*/,
                                             const Utils::CStringW& peerContact, int lineId)
    : m_nLineId(lineId), m_nClientId(0), m_sURI(peerContact), m_sPeerContact(peerContact), m_bEnabled(false),
      m_pResendQueue(std::make_unique<CSharedControlMessageQueue>()), m_nState(eConnected), m_nType(eOutbound),
      m_pManager(manager)
{
}

CSharedControlSession::~CSharedControlSession()
{
    Log().DebugH(kLogCategory, L"SCSession[%d]::~CSharedControlSession.\n", m_nLineId);
}

void CSharedControlSession::OnSignalingEvent(Msg::CSignalBaseEvent* event)
{
    if (event == nullptr)
        return;
    switch (event->messageType) {
    case kRemoteDisconnect:
        Log().DebugH(kLogCategory, L"SCSession[%d]: OnSignalingEvent() - Remote Disconnect.\n", m_nLineId);
        ProcessRemoteDisconnectionEvent(event);
        break;
    case kLocalDisconnect:
        Log().DebugH(kLogCategory, L"SCSession[%d]: OnSignalingEvent() - Local Disconnect.\n", m_nLineId);
        ProcessLocalDisconnectionEvent(event);
        break;
    case kRemoteAlert:
        Log().DebugH(kLogCategory, L"SCSession[%d]: OnSignalingEvent() - Remote Alert.\n", m_nLineId);
        ProcessRemoteAlertEvent(event);
        break;
    case kRemoteConnect:
        Log().DebugH(kLogCategory, L"SCSession[%d]: OnSignalingEvent() - Remote Connect.\n", m_nLineId);
        ProcessRemoteConnectionEvent(event);
        break;
    case kRemoteConnectAck:
        Log().DebugH(kLogCategory, L"SCSession[%d]: OnSignalingEvent() - Remote Connect Ack.\n", m_nLineId);
        ProcessRemoteAckEvent(event);
        break;
    case kRemoteError:
        Log().DebugH(kLogCategory, L"SCSession[%d]: OnSignalingEvent() - Remote Error.\n", m_nLineId);
        ProcessErrorEvent(event);
        break;
    case kRemoteInfo:
        Log().DebugH(kLogCategory, L"SCSession[%d]: OnSignalingEvent() - Remote Info.\n", m_nLineId);
        ProcessRemoteInfoEvent(event);
        break;
    case kInfoResponse:
        Log().DebugH(kLogCategory, L"SCSession[%d]: OnSignalingEvent() - Info Response.\n", m_nLineId);
        ProcessInfoResponseEvent(event);
        break;
    default:
        Log().DebugH(kLogCategory, L"SCSession[%d]: OnSignalingEvent() - UNKNOWN MESSAGE TYPE RECEIVED.\n", m_nLineId);
        break;
    }
}

int CSharedControlSession::ProcessInboundConnect()
{
    Log().DebugH(kLogCategory, L"SCSession[%d]: ProcessInboundConnect().\n", m_nLineId);
    int result = m_pManager->AnswerCallSession(m_nLineId);
    m_nState = result != 0 ? eAnswerFailed : eConnected;
    return result;
}

int CSharedControlSession::ProcessRemoteConnectionEvent(Msg::CSignalBaseEvent*)
{
    Log().DebugH(kLogCategory, L"SCSession[%d]: ProcessRemoteConnectionEvent() - ENTER.\n", m_nLineId);
    m_nState = eConnected;
    return m_pManager->RegisterSession(this);
}

void CSharedControlSession::ProcessRemoteAckEvent(Msg::CSignalBaseEvent*) { m_nState = eAcknowledged; }

void CSharedControlSession::ProcessRemoteAlertEvent(Msg::CSignalBaseEvent*) {}

void CSharedControlSession::ProcessErrorEvent(Msg::CSignalBaseEvent*) {}

void CSharedControlSession::ProcessRemoteDisconnectionEvent(Msg::CSignalBaseEvent*)
{
    m_nState = eEnded;
    m_bEnabled = false;
}

int CSharedControlSession::ProcessLocalDisconnectionEvent(Msg::CSignalBaseEvent*)
{
    int result = m_pManager->EndSession(m_nLineId);
    m_nState = eEnded;
    m_bEnabled = false;
    return result;
}

int CSharedControlSession::Terminate()
{
    m_nState = eEnded;
    m_bEnabled = false;
    return m_pManager->EndSession(m_nLineId);
}

void CSharedControlSession::ProcessRemoteInfoEvent(Msg::CSignalBaseEvent* event)
{
    Log().DebugH(kLogCategory, L"SCSession[%d]: ProcessRemoteInfoEvent() - ENTER.\n", m_nLineId);
    auto* info = dynamic_cast<Msg::CSignalRemoteInfoEvent*>(event);
    if (info == nullptr)
        return;
    const Utils::CStringW& body = info->text;
    Msg::etAPI_MESSAGE_TYPE type = Msg::CAPIMessageType::GetTypeFromName(SharedControl::GetRootElementName(body));
    if (type == 0)
        return;
    std::unique_ptr<Msg::CBaseMessage> message(Msg::CAPIMessageFactory::CreateMessage(type));
    if (!message)
        return;
    // Checked before the body is read: a refused type is never filled from the peer's text.
    if (!SharedControl::IsAllowedFromPeer(type, message->messageCategory)) {
        Log().Warning(kLogCategory, L"SCSession[%d]: ProcessRemoteInfoEvent() - message ID <%d> not accepted from the peer; dropped.\n",
                      m_nLineId, static_cast<int>(type));
        return;
    }
    if (!message->Deserialize(body))
        return;

    switch (static_cast<int>(type)) {
    case kRegisterRequest:
        ProcessRegisterApplicationRequest(dynamic_cast<Msg::CBaseRequest*>(message.get()));
        return;
    case kRegisterResponse:
        // Only the dialog opened here sent a registration; an unasked answer would open the fixed
        // category list to a peer that never registered.
        if (m_nType != eOutbound) {
            Log().Warning(kLogCategory, L"SCSession[%d]: ProcessRemoteInfoEvent() - unasked registration response dropped.\n",
                          m_nLineId);
            return;
        }
        // A device that refused the registration gets nothing reflected: the dialog is ended.
        if (auto* answer = dynamic_cast<Msg::CBaseResponse*>(message.get()); answer != nullptr && answer->statusCode != 0) {
            Log().Error(kLogCategory, L"SCSession[%d]: ProcessRemoteInfoEvent() - registration refused with <%d>; ending.\n",
                        m_nLineId, answer->statusCode);
            Terminate();
            return;
        }
        ProcessRegisterApplicationResponse(dynamic_cast<Msg::CBaseResponse*>(message.get()));
        m_nState = eRegistered;
        m_bEnabled = true;
        m_pManager->BeginEventProcessing();
        return;
    case kUnregisterRequest:
        ProcessUnregisterApplicationRequest(dynamic_cast<Msg::CBaseRequest*>(message.get()));
        return;
    case kUnregisterResponse:
        m_nState = eUnregistered;
        m_bEnabled = false;
        return;
    default:
        break;
    }
    if (!m_bEnabled)
        return;
    message->sourceQueueId = m_pManager->GetListnerQueueID();
    message->targetId = Msg::eTargetActiveManager;
    bool isEvent = message->messageKind == Msg::eMessageKindEvent;
    Msg::etMessageCategory category = message->messageCategory;
    m_pManager->PostFromPeer(message.release());
    if (isEvent) {
        // Passed on to any other session; this session's own line id keeps it from coming back here.
        Utils::CStringW text = body;
        int result = m_pManager->ReflectMessage(m_nLineId, category, text);
        if (result == kResultNoLine || result == kResultFailed)
            m_bEnabled = false;
    }
}

void CSharedControlSession::ProcessInfoResponseEvent(Msg::CSignalBaseEvent* event)
{
    Log().DebugH(kLogCategory, L"SCSession[%d]: ProcessInfoResponseEvent() - ENTER.\n", m_nLineId);
    auto* response = dynamic_cast<Msg::CSignalInfoResponseEvent*>(event);
    if (response == nullptr)
        return;
    if (response->responseCode != 200) {
        Log().Error(kLogCategory,
                    L"Session[%d] : CSharedControlSession::ProcessInfoResponseEvent() - error code <%d> received.\n",
                    m_nLineId, response->responseCode);
        return;
    }
    int waiting = m_pResendQueue->GetQueueSize();
    if (waiting == 0)
        return;
    Log().DebugH(kLogCategory,
                 L"SCSession[%d]: ProcessInfoResponseEvent() - resend queue size is <%d>: re-issuing a queued request.\n",
                 m_nLineId, waiting);
    Utils::CStringW text;
    if (!m_pResendQueue->GetMessage(text))
        return;
    int result = m_pManager->SendSCMessage(this, text);
    if (result == kResultOk) {
        Log().DebugH(kLogCategory, L"SCSession[%d]: ProcessInfoResponseEvent() - re-issue of queued request successful.\n",
                     m_nLineId);
    } else if (result == kResultLineBusy) {
        Log().DebugH(kLogCategory,
                     L"SCSession[%d]: ProcessInfoResponseEvent() - re-issue of queued request failed - putting back on queue.\n",
                     m_nLineId);
        m_pResendQueue->AddMessage(text, 0);
    } else {
        m_nState = eEnded;
        m_bEnabled = false;
    }
}

void CSharedControlSession::ProcessRegisterApplicationRequest(Msg::CBaseRequest* request)
{
    auto* registration = dynamic_cast<Msg::CRegisterApplicationRequest*>(request);
    if (registration == nullptr)
        return;
    m_Categories.Add(Msg::ctSCCNTRL);
    // Only the value counts: a flag that the peer left out reads false.
    for (const SharedControl::ReflectionFlag& entry : SharedControl::kReflectionFlags)
        if (registration->*(entry.flag))
            m_Categories.Add(entry.category);

    std::unique_ptr<Msg::CBaseMessage> made(Msg::CAPIMessageFactory::CreateMessage(Msg::etAPI_MESSAGE_TYPE(kRegisterResponse)));
    auto* response = dynamic_cast<Msg::CBaseResponse*>(made.get());
    if (response == nullptr)
        return;
    response->requestId = registration->requestId;
    m_nClientId = m_pManager->GetNextClientID();
    response->clientId = m_nClientId;
    m_pManager->SendSCMessage(this, response->Serialize());
    m_nState = eRegistered;
    m_bEnabled = true;
}

void CSharedControlSession::ProcessRegisterApplicationResponse(Msg::CBaseResponse* response)
{
    if (response == nullptr)
        return;
    m_nClientId = response->clientId;
    for (Msg::etMessageCategory category : SharedControl::kRegisteredCategories)
        m_Categories.Add(category);
}

void CSharedControlSession::ProcessUnregisterApplicationRequest(Msg::CBaseRequest* request)
{
    if (request == nullptr)
        return;
    std::unique_ptr<Msg::CBaseMessage> made(
        Msg::CAPIMessageFactory::CreateMessage(Msg::etAPI_MESSAGE_TYPE(kUnregisterResponse)));
    if (auto* response = dynamic_cast<Msg::CBaseResponse*>(made.get())) {
        response->requestId = request->requestId;
        response->clientId = request->clientId;
        m_pManager->SendSCMessage(this, response->Serialize());
    }
    m_nState = eUnregistered;
    m_bEnabled = false;
}

int CSharedControlSession::ReflectMessage(int originLineId, Msg::etMessageCategory category, Utils::CStringW& text)
{
    Log().DebugH(kLogCategory, L"SCSession[%d]: ReflectMessage().\n", m_nLineId);
    if (originLineId == m_nLineId || !m_bEnabled || !SupportsMessageCategory(category))
        return 0;
    int result = m_pManager->SendSCMessage(this, text);
    if (result == kResultLineBusy)
        AddToResendQueue(text);
    return result;
}

bool CSharedControlSession::AddToResendQueue(Utils::CStringW& text) { return m_pResendQueue->AddMessage(text); }

bool CSharedControlSession::SupportsMessageCategory(Msg::etMessageCategory category) const
{
    return m_Categories.Find(static_cast<int>(category)) >= 0;
}

} // namespace Control
