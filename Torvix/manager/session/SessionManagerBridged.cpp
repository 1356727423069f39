// Calls on shared and bridged line appearances taken over on this device: answering one that rings
// or is held there (the pick-up), and joining one that is going on (the barge). The new call keeps
// the remote session's id, so the interface sees one connection throughout.

#include "core/Address.h"
#include "core/Logger.h"
#include "manager/config/ConfigurationManager.h"
#include "manager/session/CallSession.h"
#include "manager/session/RemoteSessionManager.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/signal/ISignalInterface.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }
constexpr int kTransportTLS = 2;
constexpr int kInitiator = 1;

// The secure form of a plain SIP target when the line signals over TLS and may encrypt media.
Utils::CStringW SecureTarget(ISignalInterface* signal, const Utils::CStringW& target)
{
    const Utils::CURI uri(target);
    if (signal != nullptr && Configuration().IsSRTPCapable() && signal->GetCurrentTransportType() == kTransportTLS &&
        uri.GetPrefix() == L"sip")
        return uri.GetSipsURI();
    return target;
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
    auto* call = new CCallSession(this, this, SecureTarget(m_pSignalInterface, dialog.m_Remote.m_sTarget),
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
    CRemoteSession* remote =
        m_pRemoteSessions != nullptr ? m_pRemoteSessions->GetSessionFromSessionId(request->connectionId) : nullptr;
    if (remote == nullptr || m_pSessionList == nullptr) {
        Log().Error(kSessionLogCategory, L"OnRequestJoinSession(): Unable to locate remote session with session id= %d.\n",
                    request->connectionId);
        GenerateResponse(request, &response, 7);
        return;
    }
    const SipEvents::CDialogInfo dialog = remote->GetDialogInfo();
    Utils::CStringW identity = dialog.m_Remote.m_sIdentity;
    if (identity.IsEmpty())
        identity = dialog.m_Remote.m_sTarget;
    else if (Utils::CURI(identity).GetDomain().IsEmpty())
        identity = identity + L"@" + Utils::CURI(Configuration().GetCurrentUserSIPURI()).GetDomain();
    if (dialog.m_Remote.m_sTarget.IsEmpty() || identity.IsEmpty()) {
        Log().Error(kSessionLogCategory, L"OnRequestJoinSession(): Remote URL is not valid.\n");
        GenerateResponse(request, &response, 18);
        m_pRemoteSessions->RemoveSession(request->connectionId);
        return;
    }
    const bool initiator = dialog.m_nDirection == kInitiator;
    Utils::CStringW owner = dialog.m_Local.m_sIdentity;
    auto* call = new CCallSession(this, this, SecureTarget(m_pSignalInterface, dialog.m_Remote.m_sTarget), identity,
                                  dialog.m_Remote.m_sDisplay, m_nQueueId, dialog.m_Local.m_nLine, ConvertToURL(owner),
                                  remote->GetID(), false);
    call->AddSessionProperty(CSessionProperty(L"sipJoinType", L"bridge"));
    PrepareCallMedia(*call, 3, false, 0);
    const bool onCall = m_pSessionList->IsCurrentlyOnCall(m_pSignalInterface);
    int code = 0;
    if (call->Join(dialog.m_sCallId, initiator ? dialog.m_sLocalTag : dialog.m_sRemoteTag,
                   initiator ? dialog.m_sRemoteTag : dialog.m_sLocalTag, true) < 0) {
        delete call;
        code = 1;
    } else {
        m_pSessionList->m_aCallSessions.Add(call);
        if (!onCall) {
            PostCallStateActive();
            m_bOnCall = true;
        }
    }
    if (code != 0)
        m_pRemoteSessions->RemoveSession(request->connectionId);
    GenerateResponse(request, &response, code);
}

} // namespace Control
