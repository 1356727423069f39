#include "manager/sharedcntrl/SharedControlManager.h"

#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigUtils.h"
#include "config/ConfigurationManager.h"
#include "manager/dial/DialingRulesMgr.h"
#include "bus/CoreMsgManager.h"
#include "bus/RemoteRequestRegistry.h"
#include "manager/sharedcntrl/SharedControlPeer.h"
#include "manager/sharedcntrl/SharedControlTables.h"
#include "manager/signal/ISignalInterface.h"
#include "message/APIMessageTypes.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"
#include "message/signal/SignalMessages.h"

namespace Control {

using namespace SharedControl;

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

constexpr int kLoginModeSharedControl = 2;
constexpr int kListenerPriority = 140;
// The device's bus client ids stay apart from those the external-application interface hands out
// from 1, so that neither can answer or disconnect for the other.
constexpr int kFirstDeviceClientId = 1 << 20;

int LoginMode()
{
    auto* config = Config::CConfigurationManager::Instance();
    return config != nullptr ? config->GetIntParameter(Config::eLoginMode, 1) : 1;
}

// Outside shared-control mode the manager acts on nothing, yet every call's signal and session
// events would be copied to its queue and wake its thread. So those two categories are taken only
// in that mode, read at each post as the handler reads it, so the first post after a change of
// mode follows it. While the configuration is busy on another thread the broadcast is taken and
// the handler decides. The rest (the feature set, registration and shared-control events among
// it) is rare and taken in every mode.
bool TakesBroadcast(int category, int type)
{
    if (category != Msg::ctSIG && category != Msg::ctSESSION)
        return true;
    if (category == Msg::ctSIG && type == Msg::CFeatureSetDiscovered::kMessageType)
        return true;
    int mode = 1;
    return !Config::CConfigurationManager::TryGetIntParameter(Config::eLoginMode, 1, mode) ||
           mode == kLoginModeSharedControl;
}

constexpr int kIncomingSession = Msg::CSignalSCIncomingSessionEvent::kMessageType;
constexpr int kRemoteDisconnect = Msg::CSignalSCRemoteDisconnectEvent::kMessageType;
constexpr int kLocalDisconnect = Msg::CSignalSCLocalDisconnectEvent::kMessageType;
constexpr int kInfoResponse = Msg::CSignalSCInfoResponseEvent::kMessageType;

} // namespace

CSharedControlManager::CSharedControlManager(ISharedControlHost* host)
    : m_pHost(host), m_nRememberedSignalingId(-1), m_nNextClientId(kFirstDeviceClientId),
      m_bFeatureSetDiscovered(false), m_bListening(false), m_nState(eManagerCreated)
{
}

CSharedControlManager::~CSharedControlManager()
{
    // The listener thread must be gone before the sessions and the lock it uses; it may be
    // waiting for the lock, so the lock is not held while it ends.
    m_Listener.End();
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    Cleanup(true);
}

bool CSharedControlManager::Initialize(ISharedControlHost* host)
{
    // A listener of an earlier start ends first, outside the lock its handler takes: its queue
    // may be one of a bus that a stop of the core has since replaced.
    bool listening = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        listening = m_bListening;
        m_bListening = false;
    }
    if (listening)
        m_Listener.End();
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_pHost.store(host);
    if (!m_bListening) {
        m_Listener.SetName(L"tSharedControlManger");
        m_Listener.SetObserver(this);
        Utils::CArray<int> categories;
        for (Msg::etMessageCategory category : kListenedCategories)
            categories.Add(static_cast<int>(category));
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetBroadcastFilter(&TakesBroadcast);
        m_Listener.SetPriority(kListenerPriority);
        m_bListening = m_Listener.Run() == 0;
    }
    m_nState = eManagerWaiting;
    return true;
}

void CSharedControlManager::Terminate(bool final)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    Log().DebugH(kLogCategory, L"SCManager::Terminate - %d session(s).\n", static_cast<int>(m_Sessions.size()));
    if (final)
        m_nState = eManagerEnding;
    for (auto& session : m_Sessions)
        session->Terminate();
    Cleanup(final);
}

void CSharedControlManager::SetSharedControlURIs(const Utils::CStringW& ownAddress, const Utils::CStringW& peerContact)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_sOwnAddress = ownAddress;
    m_sPeerContact = peerContact;
}

int CSharedControlManager::CreateSharedControlSession()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    int index = FindSession(m_sPeerContact);
    if (index < 0) {
        m_LoginQueue.RemoveAll();
        if (m_sPeerContact.IsEmpty())
            return eResultFailed;
        int lineId = SessionConnect(m_sPeerContact);
        if (lineId < 0)
            return eResultFailed;
        m_Sessions.push_back(std::make_unique<CSharedControlSession>(this, m_sOwnAddress, m_sPeerContact, lineId));
        return eResultConnecting;
    }
    return ResultOfSession(*m_Sessions[index]);
}

int CSharedControlManager::ResultOfSession(const CSharedControlSession& session)
{
    switch (session.GetSessionState()) {
    case CSharedControlSession::eConnected:
        return eResultConnecting;
    case CSharedControlSession::eRegistered:
        return eResultOk;
    default:
        return eResultFailed;
    }
}

ISharedControlHost::ActiveSignaling CSharedControlManager::Active() const
{
    ISharedControlHost* host = m_pHost.load();
    return host != nullptr ? host->GetActiveSignaling() : ISharedControlHost::ActiveSignaling{};
}

int CSharedControlManager::SessionConnect(const Utils::CStringW& uri)
{
    ISharedControlHost::ActiveSignaling active = Active();
    if (!active.facade)
        return -1;
    Utils::CStringW target = uri;
    target += L";kelvane-shared-control";
    return active.facade->StartSCSession(target);
}

int CSharedControlManager::RegisterSession(CSharedControlSession* session)
{
    Msg::CRegisterApplicationRequest request;
    request.applicationName = L"SharedControl";
    for (bool Msg::CRegisterApplicationRequest::*flag :
         {&Msg::CRegisterApplicationRequest::supportsSessionReflection,
          &Msg::CRegisterApplicationRequest::supportsFeatureReflection,
          &Msg::CRegisterApplicationRequest::supportsConfigurationReflection,
          &Msg::CRegisterApplicationRequest::supportsSessionHistoryReflection,
          &Msg::CRegisterApplicationRequest::supportsContactsReflection})
        request.*flag = true;
    request.hasSupportsSessionReflection = true;
    request.hasSupportsFeatureReflection = true;
    request.hasSupportsConfigurationReflection = true;
    request.hasSupportsSessionHistoryReflection = true;
    request.hasSupportsContactsReflection = true;
    request.targetId = Msg::eTargetAllManagers;
    return SendSCMessage(session, request.Serialize());
}

int CSharedControlManager::SendSCMessage(CSharedControlSession* session, const Utils::CStringW& text)
{
    int lineId = session != nullptr ? session->GetSessionID() : -1;
    Log().DebugH(kLogCategory, L"SendSCMessage: lineID [%d] - begin.\n", lineId);
    if (lineId < 1)
        return eResultNoLine;
    ISharedControlHost::ActiveSignaling active = Active();
    int result = active.facade ? active.facade->SendData(static_cast<unsigned int>(lineId), text, eInfoDataTypeTorvix)
                               : eResultFailed;
    if (result == eResultFailed)
        m_nState = eManagerEnding;
    return result;
}

int CSharedControlManager::ReflectMessage(int originLineId, Msg::etMessageCategory category, Utils::CStringW& text)
{
    for (auto& session : m_Sessions) {
        int result = session->ReflectMessage(originLineId, category, text);
        if (result != 0)
            return result;
    }
    return 0;
}

int CSharedControlManager::GenerateResponse(Msg::CBaseRequest* request, int code)
{
    if (request == nullptr)
        return code;
    Msg::CBaseResponse response;
    response.PrepareResponse(request);
    response.statusCode = code;
    response.reason = Config::GetReturnCodeText(code);
    CCoreMsgManager::Instance()->PutResponse(&response);
    return 0;
}

int CSharedControlManager::OnNewSCSession(Msg::CSignalSCIncomingSessionEvent* event)
{
    Log().DebugH(kLogCategory, L"SCManager::OnNewSCSession - ENTER.\n");
    if (event == nullptr)
        return eResultFailed;
    int index = FindSession(event->lineId);
    if (index >= 0)
        return ResultOfSession(*m_Sessions[index]);
    ISharedControlHost::ActiveSignaling active = Active();
    auto deny = [&](unsigned int code, const wchar_t* reason) {
        if (active.facade)
            active.facade->DenySession(static_cast<unsigned int>(event->lineId), code, reason);
        return eResultFailed;
    };
    // Only the paired device that the registration recorded may open a dialog here.
    if (!AcceptsIncomingSession(*event, m_sPeerContact)) {
        Log().Warning(kLogCategory, L"SCManager::OnNewSCSession - dialog on line <%d> is not from the paired device; refused.\n",
                      event->lineId);
        return deny(403, L"Forbidden");
    }
    // A second dialog does not take over one that already carries shared control.
    for (auto& session : m_Sessions)
        if (session->GetSessionState() == CSharedControlSession::eRegistered) {
            Log().Warning(kLogCategory, L"SCManager::OnNewSCSession - a registered session exists; line <%d> refused.\n",
                          event->lineId);
            return deny(486, L"Busy Here");
        }
    for (auto& session : m_Sessions)
        session->Terminate();
    Cleanup(false);
    auto session = std::make_unique<CSharedControlSession>(this, event);
    if (session->ProcessInboundConnect() == 0)
        m_Sessions.push_back(std::move(session));
    return eResultConnecting;
}

bool CSharedControlManager::OnSignalingEvent(Msg::CSignalLineEvent* event)
{
    if (event == nullptr)
        return false;
    Log().DebugH(kLogCategory, L"SCManager::OnSignalingEvent - shared control request for line ID <%d>.\n", event->lineId);
    int index = FindSession(event->lineId);
    if (index < 0)
        return false;
    if (event->messageType == kRemoteDisconnect) {
        Log().DebugH(kLogCategory, L"SCManager::OnSignalingEvent - remote disconnect received.  Ending SC session.\n");
        bool outbound = m_Sessions[index]->GetSessionType() == CSharedControlSession::eOutbound;
        RemoveSession(index);
        if (outbound) {
            // The device that this login steered has gone: the login goes with it.
            Msg::CLogoffRequest logoff;
            logoff.requestId = CCoreMsgManager::Instance()->GetNextRequestId();
            logoff.sourceQueueId = m_Listener.GetQueueId();
            CCoreMsgManager::Instance()->PutMessage(&logoff, 0);
        }
        return true;
    }
    m_nDeliveringLine = event->lineId;
    m_Sessions[index]->OnSignalingEvent(event);
    m_nDeliveringLine = -1;
    if (event->messageType == kLocalDisconnect) {
        index = FindSession(event->lineId);
        if (index >= 0)
            RemoveSession(index);
    }
    UpdateAdmissions();
    return true;
}

void CSharedControlManager::ReleaseQueuedRequests()
{
    Utils::CStringW text;
    while (m_LoginQueue.GetMessage(text)) {
        Msg::etAPI_MESSAGE_TYPE type = Msg::CAPIMessageType::GetTypeFromName(GetRootElementName(text));
        if (type == 0) {
            Log().Error(kLogCategory, L"SCManager::ReleaseQueuedRequests -  Unrecognized message type. Ignoring the message.\n");
            continue;
        }
        std::unique_ptr<Msg::CBaseMessage> made(Msg::CAPIMessageFactory::CreateMessage(type));
        if (!made) {
            Log().Error(kLogCategory,
                        L"SCManager::ReleaseQueuedRequests -  Unable to instantiate the message object. Ignoring the message.\n");
            continue;
        }
        Log().DebugH(kLogCategory,
                     L"SCManager::ReleaseQueuedRequests -  reflecting a queued login request with a message ID of <%d>.\n",
                     static_cast<int>(type));
        ReflectMessage(0, made->messageCategory, text);
    }
}

void CSharedControlManager::BeginEventProcessing()
{
    m_nState = eManagerActive;
    ReleaseQueuedRequests();
    Msg::CRemoteDataDownloadRequest download;
    download.type.Add(L"EndpointInfo");
    Utils::CStringW text = download.Serialize();
    ReflectMessage(0, download.messageCategory, text);
}

int CSharedControlManager::EndSession(int lineId)
{
    ISharedControlHost::ActiveSignaling active = Active();
    if (!active.facade) {
        Log().Error(kLogCategory,
                    L"SCManager::EndSession - No active signaling manager available - session <%d> not cleanly terminated.\n",
                    lineId);
        return eResultNotInitialized;
    }
    return active.facade->EndSession(static_cast<unsigned int>(lineId), false);
}

int CSharedControlManager::AnswerCallSession(int lineId)
{
    ISharedControlHost::ActiveSignaling active = Active();
    if (!active.facade) {
        Log().Error(kLogCategory,
                    L"SCManager::AnswerCallSession - No active signaling manager available - session <%d> not answered.\n",
                    lineId);
        return eResultNotInitialized;
    }
    return active.facade->AnswerCallSession(static_cast<unsigned int>(lineId), 0, CMediaConnectionList(), false);
}

int CSharedControlManager::FindSession(int lineId)
{
    for (std::size_t i = 0; i < m_Sessions.size(); ++i)
        if (m_Sessions[i]->GetSessionID() == lineId)
            return static_cast<int>(i);
    return -1;
}

int CSharedControlManager::FindSession(const Utils::CStringW& uri)
{
    for (std::size_t i = 0; i < m_Sessions.size(); ++i)
        if (m_Sessions[i]->GetSessionURI() == uri)
            return static_cast<int>(i);
    return -1;
}

int CSharedControlManager::GetNextClientID() { return m_nNextClientId++; }

int CSharedControlManager::GetListnerQueueID() { return m_Listener.GetQueueId(); }

void CSharedControlManager::PostFromPeer(Msg::CBaseMessage* message)
{
    std::unique_ptr<Msg::CBaseMessage> owned(message);
    if (!owned)
        return;
    if (owned->messageCategory == Msg::ctMEDIA) {
        const int clientId = AdmittedClient(m_nDeliveringLine);
        if (owned->messageKind == Msg::eMessageKindResponse) {
            // Only the answer to a request still waiting on this device, and only to its waiter.
            auto* response = dynamic_cast<Msg::CBaseResponse*>(owned.get());
            const int queue = response != nullptr && clientId > 0 && owned->clientId == clientId
                                  ? Bus::CRemoteRequestRegistry::Instance().ReplyQueueFor(
                                        clientId, response->requestId, owned->messageType)
                                  : 0;
            if (queue <= 0) {
                Log().Warning(kLogCategory, L"SCManager::PostFromPeer - response <%d> answers no pending request; dropped.\n",
                              owned->messageType);
                return;
            }
            CCoreMsgManager::Instance()->PutMessage(owned.get(), queue);
            return;
        }
        // The device speaks for itself alone.
        owned->clientId = clientId;
    }
    // The manager's own queue is the source, so the bus does not hand the message back to it.
    CCoreMsgManager::Instance()->PutMessage(owned.get(), 0);
}

int CSharedControlManager::AdmittedClient(int lineId) const
{
    for (const AdmittedDevice& device : m_Admitted)
        if (device.lineId == lineId)
            return device.clientId;
    return 0;
}

void CSharedControlManager::UpdateAdmissions()
{
    const int queue = m_Listener.GetQueueId();
    for (std::size_t i = 0; i < m_Admitted.size();) {
        const int index = FindSession(m_Admitted[i].lineId);
        if (index >= 0 && m_Sessions[index]->IsSharedControlEnabled()) {
            ++i;
            continue;
        }
        const AdmittedDevice device = m_Admitted[i];
        m_Admitted.erase(m_Admitted.begin() + static_cast<std::ptrdiff_t>(i));
        Bus::CRemoteRequestRegistry::Instance().ForgetClient(device.clientId, device.queueId);
        Msg::CClientDisconnectedEvent gone;
        gone.disconnectedClientId = device.clientId;
        CCoreMsgManager::Instance()->PutMessage(&gone, 0);
    }
    for (auto& session : m_Sessions) {
        if (!session->IsSharedControlEnabled() || session->GetSessionState() != CSharedControlSession::eRegistered ||
            AdmittedClient(session->GetSessionID()) > 0)
            continue;
        // An outbound session's own client id is the one the device gave this phone, not the device's.
        const int clientId = session->GetSessionType() == CSharedControlSession::eInbound && session->GetClientID() > 0
                                 ? session->GetClientID()
                                 : GetNextClientID();
        m_Admitted.push_back({session->GetSessionID(), clientId, queue});
        Bus::CRemoteRequestRegistry::Instance().AdmitClient(clientId, queue);
    }
}

bool CSharedControlManager::RouteToDevice(Msg::CBaseMessage* message)
{
    if (message->messageCategory != Msg::ctMEDIA || message->clientId <= 0)
        return false;
    const AdmittedDevice* device = nullptr;
    for (const AdmittedDevice& admitted : m_Admitted)
        if (admitted.clientId == message->clientId)
            device = &admitted;
    if (device == nullptr)
        return false;
    if (message->messageKind == Msg::eMessageKindRequest) {
        auto* request = dynamic_cast<Msg::CBaseRequest*>(message);
        if (request == nullptr || !Bus::CRemoteRequestRegistry::Instance().IsPending(device->clientId, request->requestId))
            return false;
    } else if (message->messageKind != Msg::eMessageKindResponse) {
        return false;
    }
    const int index = FindSession(device->lineId);
    if (index < 0)
        return true;
    Utils::CStringW text = SerializeForPeer(*message);
    const int result = SendSCMessage(m_Sessions[index].get(), text);
    if (result == eResultLineBusy)
        m_Sessions[index]->AddToResendQueue(text);
    return true;
}

void CSharedControlManager::Cleanup(bool final)
{
    while (!m_Sessions.empty())
        RemoveSession(0);
    if (final) {
        m_bFeatureSetDiscovered = false;
        m_nState = eManagerWaiting;
    }
}

void CSharedControlManager::RemoveSession(int index)
{
    std::unique_ptr<CSharedControlSession> doomed = std::move(m_Sessions[index]);
    m_Sessions.erase(m_Sessions.begin() + index);
    UpdateAdmissions();
}

void CSharedControlManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (LoginMode() != kLoginModeSharedControl || message == nullptr || message->messageType == 0)
        return;
    if (RouteToDevice(message)) {
        if (m_nState == eManagerEnding)
            Terminate(true);
        return;
    }
    switch (message->messageCategory) {
    case Msg::ctREG:
        ProcessRegistrationEvent(message);
        return;
    case Msg::ctSIG:
        Log().DebugH(kLogCategory, L"SCManager::OnMessageReceived - signaling event.\n");
        if (message->messageType == Msg::CFeatureSetDiscovered::kMessageType) {
            m_bFeatureSetDiscovered = true;
            Log().DebugH(kLogCategory, L"SCManager::OnMessageReceived - feature set discovered.\n");
        }
        return;
    case Msg::ctSCCNTRL:
        Log().DebugH(kLogCategory, L"SCManager::OnMessageReceived - shared control event.\n");
        if (message->messageType == kIncomingSession) {
            if (auto* incoming = dynamic_cast<Msg::CSignalSCIncomingSessionEvent*>(message))
                OnNewSCSession(incoming);
        } else if (message->messageType > kIncomingSession && message->messageType <= kInfoResponse) {
            if (auto* event = dynamic_cast<Msg::CSignalLineEvent*>(message))
                OnSignalingEvent(event);
        }
        return;
    case Msg::ctSESSION:
        Log().DebugH(kLogCategory, L"SCManager::OnMessageReceived - Create Session Request event.\n");
        if (auto* create = dynamic_cast<Msg::CCreateSessionRequest*>(message)) {
            // Made on first use: a call placed before anyone else asked for the rules has them too.
            CDialingRulesMgr* rules = create->hasApplyDialingRules && create->applyDialingRules
                                          ? CDialingRulesMgr::Instance()
                                          : nullptr;
            if (rules != nullptr) {
                create->applyDialingRules = false;
                create->remoteAddress = rules->ApplyDialingRulesToNumber(create->remoteAddress);
            }
        }
        break;
    default:
        break;
    }
    GenericPath(message);
    if (m_nState == eManagerEnding)
        Terminate(true);
}

void CSharedControlManager::ProcessRegistrationEvent(Msg::CBaseMessage* message)
{
    const int type = message->messageType;
    Log().DebugH(kLogCategory, L"SCManager::OnMessageReceived - Registration event message ID <%d>.\n", type);
    if (type == Msg::CLoginStatusEvent::kType) {
        Log().DebugH(kLogCategory, L"SCManager::OnMessageReceived - login status event recevied.\n");
    } else if (type == Msg::CLogoffStartedEvent::kType || type == Msg::CLogoffRequest::kType) {
        Log().DebugH(kLogCategory, L"SCManager::OnMessageReceived - logoff event recevied.\n");
        if (m_nState == eManagerActive)
            Terminate(true);
    } else if (type == Msg::CSMActivationCompleteEvent::kType) {
        Log().DebugH(kLogCategory, L"SCManager::OnMessageReceived - setting signaling interface.\n");
        if (!m_bFeatureSetDiscovered)
            return;
        ISharedControlHost::ActiveSignaling active = Active();
        if (!active.facade) {
            Log().Error(kLogCategory, L"SCManager::OnMessageReceived - No active signaling manager available.\n");
            return;
        }
        m_nRememberedSignalingId = active.id;
        if (m_nState == eManagerWaiting)
            m_nState = eManagerActive;
        m_bFeatureSetDiscovered = false;
    } else if (type == Msg::CSMDeactivationCompleteEvent::kType) {
        Log().DebugH(kLogCategory, L"SCManager::OnMessageReceived - deactivation completed event recevied.\n");
        ISharedControlHost::ActiveSignaling active = Active();
        if (active.facade && m_nRememberedSignalingId >= 0 && active.id == m_nRememberedSignalingId) {
            m_nRememberedSignalingId = -1;
            if (m_nState == eManagerActive)
                m_nState = eManagerEnding;
        }
    }
}

void CSharedControlManager::Queue(Msg::CBaseMessage* message)
{
    Log().DebugH(kLogCategory,
                 L"CSharedControlSession::ReflectMessage - queueing message ID <%d> during login until connection is established.\n",
                 message->messageType);
    Utils::CStringW text = SerializeForPeer(*message);
    m_LoginQueue.AddMessage(text);
}

void CSharedControlManager::GenericPath(Msg::CBaseMessage* message)
{
    switch (GenericPathAction(m_nState, *message)) {
    case eActionReflect: {
        if (m_Sessions.empty())
            return;
        Utils::CStringW text = SerializeForPeer(*message);
        ReflectMessage(0, message->messageCategory, text);
        return;
    }
    case eActionQueue:
        Queue(message);
        return;
    case eActionRefuse:
        GenerateResponse(dynamic_cast<Msg::CBaseRequest*>(message), eResultNotRegistered);
        return;
    case eActionDrop:
        return;
    }
}

int CSharedControlManager::GetState()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_nState;
}

int CSharedControlManager::GetSessionCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return static_cast<int>(m_Sessions.size());
}

int CSharedControlManager::GetSessionState(int index)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return index >= 0 && index < static_cast<int>(m_Sessions.size()) ? m_Sessions[index]->GetSessionState() : -1;
}

int CSharedControlManager::GetLoginQueueSize() { return m_LoginQueue.GetQueueSize(); }

int CSharedControlManager::GetResendQueueSize(int index)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return index >= 0 && index < static_cast<int>(m_Sessions.size()) ? m_Sessions[index]->GetResendQueueSize() : -1;
}

Utils::CStringW CSharedControlManager::GetOwnAddress()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_sOwnAddress;
}

Utils::CStringW CSharedControlManager::GetPeerContact()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_sPeerContact;
}

} // namespace Control
