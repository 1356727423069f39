// Transfers through the session manager: the user's transfer of a call (blind, or to the party of
// a consultation call), answered when the call reports the outcome; and the far end moving one of
// our calls elsewhere (REFER with or without Replaces, a 3xx, the call server's screening), for
// which we place the new call and, when it cannot start, keep the old one as it was.

#include "core/Logger.h"
#include "core/media/IMediaManager.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/dial/DialingRulesMgr.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/Sessions.h"
#include "manager/signal/ISignalInterface.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }

const wchar_t* Text(const Utils::CStringW& text) { return static_cast<const wchar_t*>(text); }

constexpr int kFailed = 1;
constexpr int kDefaultTransferTimeoutSeconds = 32;
const wchar_t kTransferSubject[] = L"Session Created as a result of Incoming REFER for call transfer";

} // namespace

// ---- the user's transfer -------------------------------------------------------------------------

int CSessionManager::UnattendedTransferOfCallSession(int sessionId, Utils::CStringW& target)
{
    if (target.IsEmpty())
        return kFailed;
    CCallSession* call = m_pSessionList != nullptr ? m_pSessionList->FindCallSession(sessionId, false) : nullptr;
    if (call == nullptr)
        return kSessionNotFound;
    if (SecureAddressWithoutTls(target))
        return kSecureAddressNeedsTls;
    return call->UnattendedTransfer(target);
}

int CSessionManager::AttendedTransferOfCallSession(int sessionId, int targetSessionId)
{
    CCallSession* call = m_pSessionList != nullptr ? m_pSessionList->FindCallSession(sessionId, false) : nullptr;
    if (call == nullptr)
        return kSessionNotFound;
    CCallSession* target = m_pSessionList->FindCallSession(targetSessionId, false);
    if (target == nullptr)
        return kFailed;
    const int result = call->AttendedTransfer(target, false);
    if (result != 0)
        return result;
    if (target->GetState() == eSS_RINGING)
        target->SetState(eSS_TRANSFERRED_TO_WHILE_RINGING);
    // Only a transfer under way waits for its outcome: a timer armed for a refused one would
    // answer, and end the call of, whichever transfer is pending when it expires.
    int seconds = Configuration().GetIntParameter(Config::eFastResponseTimeout, -1);
    if (seconds < 0)
        seconds = kDefaultTransferTimeoutSeconds;
    StartSessionTimer(kAttendedTransferTimerId, sessionId, static_cast<unsigned int>(seconds) * 1000u);
    return result;
}

void CSessionManager::OnRequestTransferSession(Msg::CTransferSessionRequest* request)
{
    Reached(L"OnRequestTransferSession");
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"OnRequestTransferSession().\n");
    Msg::CTransferSessionResponse response;
    response.connectionId = request->connectionId;
    if (!m_bStarted) {
        GenerateResponse(request, &response, kInvalidState);
        return;
    }
    Media::IAudioManager* audio = m_pMediaManager != nullptr ? m_pMediaManager->GetAudioManager() : nullptr;
    if (audio == nullptr || !audio->IsAvailable()) {
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                    L"OnRequestTransferSession(). Handsfree device disabled!!!, request rejected\n");
        GenerateResponse(request, &response, kAudioUnavailable);
        return;
    }
    // Another line's call is not this manager's to transfer.
    CCallSession* call = m_pSessionList != nullptr ? m_pSessionList->FindCallSession(request->connectionId, false) : nullptr;
    if (call == nullptr || !OwnsSession(*call)) {
        GenerateResponse(request, &response, kSessionNotFound);
        return;
    }
    const int targetId = request->hasTransferTargetConnectionId ? request->transferTargetConnectionId : -1;
    CCallSession* target = targetId >= 0 ? m_pSessionList->FindCallSession(targetId, false) : nullptr;
    const bool attended = target != nullptr && (m_bKelvaneEnvironment || target->GetState() == eSS_ACTIVE);
    if (attended) {
        const int code = AttendedTransferOfCallSession(request->connectionId, targetId);
        if (code != 0) {
            GenerateResponse(request, &response, code);
            return;
        }
        AddPendingRequest(*request);
        return;
    }

    Utils::CStringW destination = request->transferTarget;
    if (target != nullptr) {
        // A consultation call that never came up: its far end is the one to send the call to.
        destination = target->GetDestinationURL();
        EndSession(targetId);
    }
    destination.Trim();
    if (destination.IsEmpty()) {
        GenerateResponse(request, &response, kFailed);
        return;
    }
    if (request->hasApplyDialingRules && request->applyDialingRules)
        if (CDialingRulesMgr* rules = CDialingRulesMgr::InstanceIfExists())
            destination = rules->ApplyDialingRulesToNumber(destination);
    request->transferTarget = ConvertToURL(destination);
    if (const int code = UnattendedTransferOfCallSession(request->connectionId, request->transferTarget); code != 0) {
        GenerateResponse(request, &response, code == kSecureAddressNeedsTls ? code : kFailed);
        return;
    }
    AddPendingRequest(*request);
}

Msg::CTransferSessionRequest* CSessionManager::TakePendingTransferRequest(int sessionId)
{
    // Matched by the call, not by age: with two transfers under way, the outcome of one must not
    // answer (or, on time-out, end the call of) the other.
    Utils::CSyncAutoLock guard(m_aPendingRequests.Lock());
    for (unsigned int i = 0; i < m_aPendingRequests.GetSize(); ++i) {
        auto* request = dynamic_cast<Msg::CTransferSessionRequest*>(m_aPendingRequests[i]);
        if (request != nullptr && request->connectionId == sessionId) {
            m_aPendingRequests.RemoveAt(i);
            return request;
        }
    }
    return nullptr;
}

// ---- the far end moves a call of ours ----------------------------------------------------------------

bool CSessionManager::RouteCallMovingEvent(Msg::CBaseMessage* message)
{
    if (auto* attended = dynamic_cast<Msg::CSignalInboundAttendedXferRequestEvent*>(message))
        OnCallBeingTransferred(attended);
    else if (auto* unattended = dynamic_cast<Msg::CSignalInboundUnattendedXferRequestEvent*>(message))
        OnCallBeingTransferred(unattended);
    else if (auto* redirect = dynamic_cast<Msg::CSignalRemoteRedirectEvent*>(message))
        OnCallBeingRedirected(redirect);
    else if (auto* screening = dynamic_cast<Msg::CSignalCallManagementScreeningEvent*>(message))
        OnCallBeingScreened(screening);
    else
        return false;
    return true;
}

void CSessionManager::ForgetTransferor(const CBaseSession& session)
{
    if (m_pSessionList == nullptr)
        return;
    Utils::CSyncAutoLock guard(m_pSessionList->m_aCallSessions.Lock());
    for (unsigned int i = 0; i < m_pSessionList->m_aCallSessions.GetSize(); ++i) {
        CCallSession* call = m_pSessionList->m_aCallSessions[i];
        if (call != nullptr && call->GetTransferorSessionInfo() == &session)
            call->SetTransferorSessionInfo(nullptr, false);
    }
}

namespace {

// The old call found on the event's line, or null with the operation's lines logged.
CCallSession* FindMovedCall(CSessionList* list, bool started, int line, const wchar_t* notStarted,
                            const wchar_t* notFound)
{
    if (!started) {
        Log().Error(kSessionLogCategory, notStarted);
        return nullptr;
    }
    CCallSession* call = list != nullptr ? dynamic_cast<CCallSession*>(list->FindSessionFromLineID(line)) : nullptr;
    if (call == nullptr)
        Log().Error(kSessionLogCategory, notFound);
    return call;
}

// A line the new call reserved and does not use (a redirect's or screening's new call gets a line
// of its own from the signalling layer, and a call that cannot start uses none) is given back.
void ReleaseLine(ISignalInterface* signal, int line)
{
    if (signal != nullptr && line >= 0)
        signal->EndSession(static_cast<unsigned int>(line), false);
}

// The new call could not start: the old one goes on as before, with its media running again.
void KeepOldCall(ISignalInterface* signal, CCallSession& old, CCallSession* fresh, int reservedLine)
{
    ReleaseLine(signal, reservedLine);
    delete fresh;
    old.ReserveMedia();
    old.StartMedia(old.GetMediaType());
}

// The call placed for a REFER carries on the call it comes from: an audio call (one whose video
// was declined too) offers no video to the target.
etSessionMediaType MediaOfTransferredCall(CCallSession& old)
{
    return (old.GetMediaType() & Utils::MEDIA_TYPE_VIDEO) != 0 ? eSessionMediaUnspecified : eSessionMediaAudio;
}

// The REFER's Referred-By, when it had one, names who transferred the new call (RFC 3892), in every
// environment: a call server that sends no other word of the transfer still passes the REFER on.
void KeepReferredBy(CCallSession& fresh, const Msg::CURLData& referredBy)
{
    if (referredBy.url.IsEmpty())
        return;
    fresh.AddSessionProperty(CSessionProperty(L"sipReferredBy", referredBy.url));
    fresh.AddSessionProperty(CSessionProperty(L"sipReferredByName", referredBy.displayText));
}

} // namespace

int CSessionManager::OnCallBeingTransferred(Msg::CSignalInboundAttendedXferRequestEvent* event)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"Attended transfer received. Information:");
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                L"\n{\n\t%ls= %ls\n\t%ls= %ls\n\t%ls= %d\n\t%ls= %ls\n\t%ls= %ls\n}\n", L"transferor",
                Text(event->from.url), L"transfer target", Text(event->referTo.url), L"line id", event->lineId,
                L"line set", Text(event->lineSetName), L"replaces", Text(event->replacesData));
    CCallSession* old = FindMovedCall(
        m_pSessionList, m_bStarted, event->lineId,
        L"Transfer request received while not started. Ignoring the transfer request.\n",
        L"Unable to locate the session with the transferor. Ignoring the transfer request.\n");
    if (old == nullptr)
        return kFailed;
    old->EndMedia(true);
    Utils::CStringW destination =
        m_pSignalInterface != nullptr ? m_pSignalInterface->GetURLFromSIPURL(event->referTo.url, true) : event->referTo.url;
    auto* fresh = new CCallSession(this, this, destination, event->referTo.displayText, m_nQueueId,
                                   GetNextAvailableLocalCallAppearanceID(), Utils::CStringW(), false);
    fresh->PrepareMediaCapabilities(m_VirtualLocalAddress, Utils::MEDIA_DIRECTION_SENDRECV, false,
                                    MediaOfTransferredCall(*old));
    fresh->SetTransferorSessionInfo(old, true);
    if (fresh->StartToTransferTarget(event->lineId, event->replacesData) < 0) {
        KeepOldCall(m_pSignalInterface, *old, fresh, fresh->GetUALineID());
        return kFailed;
    }
    if (!m_bKelvaneEnvironment) {
        fresh->AddSessionProperty(CSessionProperty(L"sipTransferType", L"Transfer"));
        fresh->SetAttendTransferComplete(true);
    }
    KeepReferredBy(*fresh, event->referredBy);
    // The old call is reported ended when its dialog ends (the transferor's BYE, or the user's End):
    // a transferor that never sends its BYE leaves a call the user must still be able to end.
    m_pSessionList->m_aCallSessions.Add(fresh);
    GenerateSessionCreatedEvent(*fresh, kTransferSubject, -1);
    return 0;
}

int CSessionManager::OnCallBeingTransferred(Msg::CSignalInboundUnattendedXferRequestEvent* event)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"Unattended transfer received. Information:");
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"\n{\n\t%ls= %ls\n\t%ls= %ls\n\t%ls= %d\n\t%ls= %ls\n}\n",
                L"transferor", Text(event->from.url), L"transfer target", Text(event->referTo.url),
                L"line id for call with transferor", event->lineId, L"line set", Text(event->lineSetName));
    CCallSession* old = FindMovedCall(
        m_pSessionList, m_bStarted, event->lineId,
        L"Transfer request received while not started. Ignoring the transfer request.\n",
        L"Unable to locate the session with the transferor. Ignoring the transfer request.\n");
    if (old == nullptr)
        return kFailed;
    old->EndMedia(true);
    Utils::CStringW destination = m_pSignalInterface != nullptr
                                      ? m_pSignalInterface->GetURLFromSIPURL(event->referTo.url, false)
                                      : event->referTo.url;
    auto* fresh = new CCallSession(this, this, destination, event->referTo.displayText, m_nQueueId,
                                   GetNextAvailableLocalCallAppearanceID(), Utils::CStringW(), false);
    fresh->PrepareMediaCapabilities(m_VirtualLocalAddress, Utils::MEDIA_DIRECTION_SENDRECV, false,
                                    MediaOfTransferredCall(*old));
    fresh->SetTransferorSessionInfo(old, false);
    if (fresh->StartToTransferTarget(event->lineId) < 0) {
        KeepOldCall(m_pSignalInterface, *old, fresh, fresh->GetUALineID());
        return kFailed;
    }
    if (!m_bKelvaneEnvironment) {
        fresh->AddSessionProperty(CSessionProperty(L"sipTransferType", L"Transfer"));
        fresh->SetUnAttendTransferComplete(true);
    }
    KeepReferredBy(*fresh, event->referredBy);
    // The old call is reported ended when its dialog ends (the transferor's BYE, or the user's End):
    // a transferor that never sends its BYE leaves a call the user must still be able to end.
    m_pSessionList->m_aCallSessions.Add(fresh);
    GenerateSessionCreatedEvent(*fresh, kTransferSubject, -1);
    return 0;
}

int CSessionManager::OnCallBeingRedirected(Msg::CSignalRemoteRedirectEvent* event)
{
    CCallSession* old = FindMovedCall(
        m_pSessionList, m_bStarted, event->lineId,
        L"Redirect request received while not started. Ignoring the Redirect request.\n",
        L"Unable to locate the session with the Redirect. Ignoring the Redirect request.\n");
    if (old == nullptr)
        return kFailed;
    // A call redirected once more has already been announced as delivered.
    Utils::CStringW redirectType;
    if (!old->GetPropertyValue(L"sipRedirectType", redirectType) || redirectType != L"Redirect")
        GenerateDeliveredEvent(old->GetSessionID(), old->GetRemoteUserDisplayName());
    old->EndMedia(true);
    Utils::CStringW destination = m_pSignalInterface != nullptr
                                      ? m_pSignalInterface->GetURLFromSIPURL(event->redirectUrl, false)
                                      : event->redirectUrl;
    Utils::CStringW owner = old->GetLocalURL();
    owner = ConvertToURL(owner);
    auto* fresh = new CCallSession(this, this, destination, destination, destination, m_nQueueId,
                                   old->GetLineAppearanceId(), owner, -1, false);
    fresh->PrepareMediaCapabilities(m_VirtualLocalAddress, Utils::MEDIA_DIRECTION_SENDRECV, false,
                                    eSessionMediaUnspecified);
    const int reservedLine = fresh->GetUALineID();
    if (fresh->StartToRedirectedTarget(event->lineId) < 0) {
        KeepOldCall(m_pSignalInterface, *old, fresh, reservedLine);
        return kFailed;
    }
    if (reservedLine != fresh->GetUALineID())
        ReleaseLine(m_pSignalInterface, reservedLine);
    fresh->AddSessionProperty(CSessionProperty(L"sipRedirectType", L"Redirect"));
    m_pSessionList->m_aCallSessions.Add(fresh);
    CallSessionAutoCreated(*fresh);
    const int oldId = old->GetSessionID();
    GenerateSessionEndedEvent(oldId, Utils::CStringW());
    old->End();
    // End may have reported the call ended, which takes it out of the list already.
    m_pSessionList->FindCallSession(oldId, true);
    if (m_pOffHookSession == old)
        m_pOffHookSession = nullptr;
    delete old;
    return 0;
}

int CSessionManager::OnCallBeingScreened(Msg::CSignalCallManagementScreeningEvent* event)
{
    CCallSession* old = FindMovedCall(
        m_pSessionList, m_bStarted, event->lineId,
        L"Call ManagementScreening request received while not started. Ignoring the request.\n",
        L"Unable to locate the session with the CallManagement Screening. Ignoring the  request.\n");
    if (old == nullptr)
        return kFailed;
    old->EndMedia(true);
    Utils::CStringW destination = m_pSignalInterface != nullptr
                                      ? m_pSignalInterface->GetURLFromSIPURL(event->screeningUrl, false)
                                      : event->screeningUrl;
    Utils::CStringW owner = old->GetLocalURL();
    owner = ConvertToURL(owner);
    auto* fresh = new CCallSession(this, this, destination, destination, destination, m_nQueueId,
                                   old->GetLineAppearanceId(), owner, -1, false);
    fresh->PrepareMediaCapabilities(m_VirtualLocalAddress, Utils::MEDIA_DIRECTION_SENDRECV, false,
                                    eSessionMediaUnspecified);
    const int reservedLine = fresh->GetUALineID();
    if (fresh->StartToScreenTarget(event->lineId) < 0) {
        KeepOldCall(m_pSignalInterface, *old, fresh, reservedLine);
        return kFailed;
    }
    if (reservedLine != fresh->GetUALineID())
        ReleaseLine(m_pSignalInterface, reservedLine);
    m_pSessionList->m_aCallSessions.Add(fresh);
    CallSessionAutoCreated(*fresh);
    GenerateSessionEndedEvent(old->GetSessionID(), Utils::CStringW());
    return 0;
}

} // namespace Control
