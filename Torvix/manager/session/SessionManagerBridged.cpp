// Calls on shared and bridged line appearances taken over on this device: answering one that rings
// or is held there (the pick-up), and joining one that is going on (the barge). The new call keeps
// the remote session's id, so the interface sees one connection throughout.

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/session/CallSession.h"
#include "manager/session/RemoteSessionManager.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/TelecommuterSession.h"
#include "manager/signal/ISignalInterface.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }
constexpr int kTransportTLS = 2;
constexpr int kInitiator = 1;

constexpr int kJoinInvalid = 12;
constexpr int kJoinFailed = 18;
constexpr int kCallLimitReached = 527;

const wchar_t* Text(const Utils::CStringW& text)
{
    const wchar_t* raw = static_cast<const wchar_t*>(text);
    return raw != nullptr ? raw : L"";
}

} // namespace

int CSessionManager::AnswerRemoteCallSession(CRemoteSession* remote)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"AnswerRemoteCallSession.\n");
    m_bOnCall = m_pSessionList != nullptr && m_pSessionList->IsCurrentlyOnCall(m_pSignalInterface);
    if (int result = EndOffHookDialedSession(); result != 0)
        return result;
    if (int result = AutoHoldActiveSession(-1, false); result != 0)
        return result;
    const int remoteId = remote->GetID();
    const SipEvents::CDialogInfo dialog = remote->GetDialogInfo();
    if (dialog.m_Remote.m_sIdentity.Find(L"@") < 0)
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                    L"AnswerRemoteCallSession(): User handle of the remote URI is empty.\n");
    if (dialog.m_Remote.m_sTarget.IsEmpty() || dialog.m_Remote.m_sIdentity.IsEmpty()) {
        Log().Error(kSessionLogCategory, L"AnswerRemoteCallSession(): Remote URL is not valid.\n");
        m_pRemoteSessions->RemoveSession(remoteId);
        return 18;
    }
    const bool wasRinging = remote->GetState() == eSS_INCOMING_RINGING;
    Utils::CStringW owner = dialog.m_Local.m_sIdentity;
    auto* call = new CCallSession(this, this, SecureTarget(dialog.m_Remote.m_sTarget, true),
                                  dialog.m_Remote.m_sIdentity, dialog.m_Remote.m_sDisplay, m_nQueueId,
                                  dialog.m_Local.m_nLine, ConvertToURL(owner), remoteId, false);
    PrepareCallMedia(*call, 3, false, 0);
    const bool initiator = dialog.m_nDirection == kInitiator;
    const int result = call->Answer(dialog.m_sCallId, initiator ? dialog.m_sLocalTag : dialog.m_sRemoteTag,
                                    initiator ? dialog.m_sRemoteTag : dialog.m_sLocalTag);
    if (result != 0) {
        delete call;
        m_pRemoteSessions->RemoveSession(remoteId);
        Log().Error(kSessionLogCategory, L"AnswerRemoteCallSession(): New session creation failed.\n");
        return 18;
    }
    m_pSessionList->m_aCallSessions.Add(call);
    if (!m_bOnCall) {
        PostCallStateActive();
        m_bOnCall = true;
    }
    if (wasRinging)
        StopRinging();
    return 0;
}

Utils::CStringW CSessionManager::SecureTarget(const Utils::CStringW& target, bool requireTLS) const
{
    const Utils::CURI uri(target);
    if (!Configuration().IsSRTPCapable() || uri.GetPrefix() != L"sip")
        return target;
    if (requireTLS && (m_pSignalInterface == nullptr || m_pSignalInterface->GetCurrentTransportType() != kTransportTLS))
        return target;
    return uri.GetSipsURI();
}

Utils::CStringW CSessionManager::GetJoinTypeNameFromType(Msg::etJOIN_TYPE type)
{
    switch (static_cast<int>(type)) {
    case 0:
        return L"bridge";
    case 1:
        return L"single-step-conference";
    default:
        return Utils::CStringW();
    }
}

int CSessionManager::LocateBridgedJoin(int connectionId, CRemoteSession*& remote, Utils::CStringW& remoteURL)
{
    remote = m_pRemoteSessions != nullptr ? m_pRemoteSessions->GetSessionFromSessionId(connectionId) : nullptr;
    if (remote == nullptr) {
        Log().Error(kSessionLogCategory, L"OnRequestJoinSession(): Unable to locate remote session with session id= %d.\n",
                    connectionId);
        return kNoSuchAppearance;
    }
    const SipEvents::CDialogInfo dialog = remote->GetDialogInfo();
    remoteURL = dialog.m_Remote.m_sIdentity;
    if (remoteURL.IsEmpty())
        remoteURL = dialog.m_Remote.m_sTarget;
    else if (Utils::CURI(remoteURL).GetDomain().IsEmpty())
        remoteURL = remoteURL + L"@" + Utils::CURI(Configuration().GetCurrentUserSIPURI()).GetDomain();
    if (dialog.m_Remote.m_sTarget.IsEmpty() || remoteURL.IsEmpty()) {
        Log().Error(kSessionLogCategory, L"OnRequestJoinSession(): Remote URL is not valid.\n");
        m_pRemoteSessions->RemoveSession(connectionId);
        remote = nullptr;
        return kJoinFailed;
    }
    return 0;
}

void CSessionManager::OnRequestJoinSession(Msg::CJoinSessionRequest* request)
{
    Reached(L"OnRequestJoinSession");
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"OnRequestJoinSession(). Session id= %d.\n",
                request->connectionId);
    Msg::CJoinSessionResponse response;
    response.connectionId = request->connectionId;
    if (!m_bStarted) {
        GenerateResponse(request, &response, kInvalidState);
        return;
    }
    CRemoteSession* remote = nullptr;
    Utils::CStringW remoteURL;
    if (const int located = LocateBridgedJoin(request->connectionId, remote, remoteURL); located != 0) {
        GenerateResponse(request, &response, located);
        return;
    }
    if (Configuration().GetIntParameter(Config::eLoginMode, 1) == 3) {
        // The telecommuter phone is called first; the join is answered once that call is up.
        StartTelecommuterSession(nullptr, kTelecommuterJoinAlert);
        if (m_pTelecommuterSession == nullptr || m_pTelecommuterSession->GetTCSession() == nullptr) {
            Log().Error(kSessionLogCategory, L"OnRequestJoinSession(): The telecommuter phone cannot be called.\n");
            m_pRemoteSessions->RemoveSession(request->connectionId);
            GenerateResponse(request, &response, kJoinFailed);
            return;
        }
        m_pTelecommuterSession->SetJoinSessionRequest(request);
        // A telecommuter phone that answered before reports nothing more: the join goes ahead now.
        if (m_pTelecommuterSession->GetTCCallState() != eTCS_IDLE)
            CompleteTelecommuterJoin();
        return;
    }
    const SipEvents::CDialogInfo dialog = remote->GetDialogInfo();
    const bool initiator = dialog.m_nDirection == kInitiator;
    Utils::CStringW owner = dialog.m_Local.m_sIdentity;
    CCallSession* call = nullptr;
    const int code = StartJoinSession(Msg::eJOIN_TYPE_BRIDGE, remoteURL, dialog.m_Remote.m_sDisplay, dialog.m_sCallId,
                                      initiator ? dialog.m_sLocalTag : dialog.m_sRemoteTag,
                                      initiator ? dialog.m_sRemoteTag : dialog.m_sLocalTag, &call,
                                      dialog.m_Local.m_nLine, ConvertToURL(owner), remote->GetID(),
                                      SecureTarget(dialog.m_Remote.m_sTarget, true), -1, nullptr, false);
    if (code != 0)
        m_pRemoteSessions->RemoveSession(request->connectionId);
    GenerateResponse(request, &response, code);
}

int CSessionManager::StartJoinSession(Msg::etJOIN_TYPE joinType, const Utils::CStringW& remoteURL,
                                      const Utils::CStringW& displayName, const Utils::CStringW& callId,
                                      const Utils::CStringW& toTag, const Utils::CStringW& fromTag,
                                      CCallSession** ppSession, int lineAppearanceId,
                                      Utils::CStringW lineAppearanceOwner, int remoteSessionId,
                                      Utils::CStringW requestURL, int nObserverLineId, CCallSession* pLinkedSession,
                                      bool join)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                L"StartJoinSession(remote URL= %ls, join call id= %ls, join to tag= %ls, join from tag= %ls.\n",
                Text(remoteURL), Text(callId), Text(toTag), Text(fromTag));
    *ppSession = nullptr;
    if (lineAppearanceId < 0) {
        Log().Error(kSessionLogCategory, L"StartJoinSession(): Invalid Line appearence specified.\n");
        return kJoinInvalid;
    }
    if (remoteURL.IsEmpty() || callId.IsEmpty()) {
        Log().Error(kSessionLogCategory, L"StartJoinSession(): A Required Parameter is Empty.\n");
        return kJoinInvalid;
    }
    if (requestURL.IsEmpty())
        requestURL = remoteURL;
    EndFailedSession();
    Media::IAudioManager* audio = m_pMediaManager != nullptr ? m_pMediaManager->GetAudioManager() : nullptr;
    if (audio == nullptr || !audio->IsAvailable()) {
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                    L"InternalJoinSession(). Handsfree device disabled!!!, request rejected\n");
        return kAudioUnavailable;
    }
    m_bOnCall = m_pSessionList != nullptr && m_pSessionList->IsCurrentlyOnCall(m_pSignalInterface);
    if (!m_bLocalAudioReady) {
        Log().Error(kSessionLogCategory, L"InternalJoinSession(): Local audio resources have not been initialized.\n");
        return kLocalResourcesUnavailable;
    }
    const int limit = Configuration().GetIntParameter(Config::eMaxSessionAppearances, -1) +
                      (m_pTelecommuterSession != nullptr ? 1 : 0);
    const int held = m_pSessionList != nullptr ? static_cast<int>(m_pSessionList->m_aCallSessions.GetSize()) : 0;
    if (held >= limit) {
        Log().Error(kSessionLogCategory, L"InternalJoinSession(): Maximum number of call limits have been reached.\n");
        return kCallLimitReached;
    }
    if (EndOffHookDialedSession() != 0) {
        Log().Error(kSessionLogCategory, L"InternalJoinSession(): Unable to end the offhook session.\n");
        return kJoinFailed;
    }
    if (AutoHoldActiveSession(-1, false) != 0) {
        Log().Error(kSessionLogCategory, L"InternalJoinSession(): Unable to auto-hold existing active session.\n");
        return kJoinFailed;
    }
    auto* call = new CCallSession(this, this, requestURL, remoteURL, displayName, m_nQueueId, lineAppearanceId,
                                  ConvertToURL(lineAppearanceOwner), remoteSessionId, false);
    if (pLinkedSession != nullptr) {
        call->SetLinkedSession(pLinkedSession);
        pLinkedSession->SetLinkedSession(call);
        if (m_pTelecommuterSession != nullptr)
            m_pTelecommuterSession->JoinParticipant(call, false);
    }
    call->AddSessionProperty(CSessionProperty(L"sipJoinType", GetJoinTypeNameFromType(joinType)));
    PrepareCallMedia(*call, 3, true, 1);
    if (nObserverLineId >= 0 && m_pSignalInterface != nullptr)
        m_pSignalInterface->SetSessionObserver(call->GetUALineID(), nObserverLineId);
    if (call->Join(callId, toTag, fromTag, join) < 0) {
        // Nothing may keep pointing at the call that goes: its partner and the telecommuter session
        // let go of it first (which can end a telecommuter session left without participants).
        if (pLinkedSession != nullptr) {
            call->SetLinkedSession(nullptr);
            pLinkedSession->SetLinkedSession(nullptr);
            if (m_pTelecommuterSession != nullptr)
                m_pTelecommuterSession->DropParticipant(call->GetSessionID());
        }
        delete call;
        Log().Error(kSessionLogCategory, L"StartJoinSession(): New session creation failed.\n");
        return kJoinFailed;
    }
    *ppSession = call;
    if (m_pSessionList != nullptr)
        m_pSessionList->m_aCallSessions.Add(call);
    if (remoteSessionId < 0)
        CallSessionAutoCreated(*call);
    if (!m_bOnCall) {
        PostCallStateActive();
        m_bOnCall = true;
    }
    return 0;
}

} // namespace Control
