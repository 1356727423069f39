// Making room for a new or resumed call: the other calls and conferences are put on hold (and may
// resume once the new one ends), the unanswered ones are dropped; and the local ringing of
// incoming calls.

#include <vector>

#include "core/Logger.h"
#include "core/media/IMediaManager.h"
#include "config/ConfigParameters.h"
#include "config/ConfigUtils.h"
#include "config/ConfigurationManager.h"
#include "manager/session/RemoteSessionManager.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/Sessions.h"
#include "manager/session/TelecommuterSession.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

constexpr int kAutoHoldFailed = 531;
constexpr int kAutoHeldWillResume = 532;

bool IsUnanswered(etSessionState state) { return state <= eSS_STARTING || state == eSS_RINGING; }

bool IsChangingMedia(etSessionState state)
{
    return state == eSS_JOINING || state == eSS_UNHOLDING || (state >= eSS_ADDING_VIDEO && state <= eSS_UNPAUSING_VIDEO);
}

} // namespace

std::vector<int> CSessionManager::CallSessionIds() const
{
    std::vector<int> ids;
    if (m_pSessionList == nullptr)
        return ids;
    Utils::CSyncAutoLock guard(m_pSessionList->m_aCallSessions.Lock());
    for (unsigned int i = 0; i < m_pSessionList->m_aCallSessions.GetSize(); ++i)
        if (CCallSession* call = m_pSessionList->m_aCallSessions[i])
            ids.push_back(call->GetSessionID());
    return ids;
}

int CSessionManager::AutoHoldActiveSession(int exceptSessionId, bool autoUnhold)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"AutoHoldActiveSession(nDoNotAutoHoldSessionID= %d).\n",
                exceptSessionId);
    return AutoHold(exceptSessionId, nullptr, autoUnhold);
}

int CSessionManager::AutoHoldActiveSession(CBaseConferenceSession* conference, bool autoUnhold)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"AutoHoldActiveSession(except conference Id= %d).\n",
                conference != nullptr ? conference->GetConferenceID() : -1);
    return AutoHold(-1, conference, autoUnhold);
}

int CSessionManager::AutoHold(int exceptSessionId, CBaseConferenceSession* exceptConference, bool autoUnhold)
{
    if (m_pSessionList == nullptr)
        return 0;
    // While a telecommuter arrangement runs, held calls are marked inactive and its phone call,
    // which is not listed, is never held here.
    const bool telecommuter = m_pTelecommuterSession != nullptr;
    const int tcCallId = telecommuter && m_pTelecommuterSession->GetTCSession() != nullptr
                             ? m_pTelecommuterSession->GetTCSession()->GetSessionID()
                             : -1;
    const int exceptConferenceId = exceptConference != nullptr ? exceptConference->GetConferenceID() : -1;
    // Ids, not pointers: ending an unanswered call takes it out of the list while we walk.
    for (int id : CallSessionIds()) {
        if ((exceptConference == nullptr && id == exceptSessionId) || id == tcCallId)
            continue;
        CCallSession* call = m_pSessionList->FindCallSession(id, false);
        if (call == nullptr)
            continue;
        const etSessionState state = call->GetState();
        if (IsUnanswered(state)) {
            if (exceptConference == nullptr && telecommuter) {
                Log().Error(kSessionLogCategory,
                            L"AutoHoldActiveSession: Can not invoke a new call session while call associated with TC "
                            L"call is RINGING (id= %d).\n",
                            id);
                return kAutoHoldFailed;
            }
            if (EndSession(id) != 0) {
                if (exceptConference == nullptr)
                    Log().Error(kSessionLogCategory, L"AutoHoldActiveSession: EndSession() failed for (id= %d).\n", id);
                else
                    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                                L"AutoHoldActiveSession(). EndSession() failed for session (id= %d).\n", id);
                return kAutoHoldFailed;
            }
            continue;
        }
        if (IsChangingMedia(state)) {
            Log().Error(kSessionLogCategory,
                        L"AutoHoldActiveSession: Auto-holding session (id= %d) in joining state is not allowed.\n", id);
            return kAutoHoldFailed;
        }
        if (state == eSS_HOLDING) {
            Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                        L"AutoHoldActiveSession: Session (id= %d) is already being held. Auto-hold is not needed.\n", id);
            return 0;
        }
        if (state != eSS_ACTIVE || call->GetConferenceID() != -1)
            continue;
        if (call->Hold(false, exceptConference == nullptr && telecommuter) != 0) {
            Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                        L"AutoHoldActiveSession(). Auto-hold of session (id= %d) failed.\n", id);
            return kAutoHoldFailed;
        }
        if (exceptConference == nullptr) {
            Msg::CAutoHoldSessionStartedEvent started;
            started.connectionId = id;
            Post(started);
            if (CCallSession* linked = call->GetLinkedSession()) {
                // The partner leg follows after a pause, as a timed step on this queue rather than
                // a sleep that would hold up every other line's events.
                linked->SetLinkedSession(call);
                const int linkedId = linked->GetSessionID();
                RunAfter(linkedId, kLinkedHoldPauseMs, [this, linkedId] {
                    CCallSession* partner = m_pSessionList->FindCallSession(linkedId, false);
                    if (partner != nullptr && partner->Hold(false, true) != 0)
                        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                                    L"AutoHoldActiveSession(). Auto-hold of session (id= %d) failed.\n", linkedId);
                });
            }
        }
        if (autoUnhold) {
            if (exceptConference == nullptr) {
                Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                            L"AutoHoldActiveSession(). Auto-hold of session (id= %d) will auto-unhold session (id=%d).\n",
                            id, exceptSessionId);
                call->SetAutoUnholdSession(exceptSessionId);
            } else {
                Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                            L"AutoHoldActiveSession(). Auto-hold of session (id= %d) will auto-unhold conference "
                            L"(id=%d).\n",
                            id, exceptConferenceId);
                call->SetAutoUnholdConference(exceptConferenceId);
            }
            return kAutoHeldWillResume;
        }
    }

    std::vector<CBaseConferenceSession*> conferences;
    {
        Utils::CSyncAutoLock guard(m_pSessionList->m_aConferenceSessions.Lock());
        for (unsigned int i = 0; i < m_pSessionList->m_aConferenceSessions.GetSize(); ++i)
            conferences.push_back(m_pSessionList->m_aConferenceSessions[i]);
    }
    for (CBaseConferenceSession* conference : conferences) {
        if (conference == nullptr) {
            Log().Error(kSessionLogCategory, L"AutoHoldActiveSession(): Conference object is not valid.\n");
            continue;
        }
        if (exceptConference != nullptr && conference->GetConferenceID() == exceptConferenceId)
            continue;
        const etSessionState state = conference->GetState();
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"AutoHoldActiveSession(). Conference (id= %d) is in '%ls' state.\n",
                    conference->GetConferenceID(), static_cast<const wchar_t*>(CSessionState::GetetSessionStateString(state)));
        if (state == eSS_ACTIVE || state == eSS_UNHOLDING) {
            if (conference->Hold() != 0) {
                Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                            L"AutoHoldActiveSession(). Auto-hold of conference (id= %d) failed.\n",
                            conference->GetConferenceID());
                return kAutoHoldFailed;
            }
            if (autoUnhold) {
                if (exceptConference == nullptr) {
                    conference->SetAutoUnholdSession(exceptSessionId);
                } else {
                    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                                L"AutoHoldActiveSession(). Auto-hold of conference (id= %d) will auto-unhold conference "
                                L"(id=%d).\n",
                                conference->GetConferenceID(), exceptConferenceId);
                    conference->SetAutoUnholdConference(exceptConferenceId);
                }
                return kAutoHeldWillResume;
            }
        } else if (state >= eSS_ADDING_VIDEO && state <= eSS_UNPAUSING_VIDEO) {
            return kAutoHoldFailed;
        }
    }
    return 0;
}

// ---- local ringing ----------------------------------------------------------------------------------------

void CSessionManager::StartRinging()
{
    if (m_bStopped || m_bRegistrationInactive || m_pSessionList == nullptr)
        return;
    for (int id : CallSessionIds()) {
        CCallSession* call = m_pSessionList->FindCallSession(id, false);
        if (call == nullptr || call->GetState() != eSS_INCOMING_RINGING)
            continue;
        // Another call going on: the new one shows without ringing over it.
        if (!m_pSessionList->GetActiveSessions(nullptr)) {
            Utils::CArray<Utils::CStringW> alertInfo = call->GetAlertInfo();
            RingCall(*call, alertInfo, true);
        }
        return;
    }
    if (m_pRemoteSessions == nullptr)
        return;
    CRemoteSession* remote = m_pRemoteSessions->GetIncomingSession();
    if (remote == nullptr || m_pSessionList->GetActiveSessions(nullptr))
        return;
    const SipEvents::CDialogInfo dialog = remote->GetDialogInfo();
    const bool ringer = m_pRemoteSessions->IsRingerOnForBridgeUser(Utils::CURI(dialog.m_Local.m_sIdentity).GetHandle(),
                                                                   dialog.m_Local.m_nLine);
    RingRemote(*remote, ringer ? remote->GetAlertType() : Media::eAlert8);
}

void CSessionManager::RingRemote(CRemoteSession& remote, Media::etAlert alert)
{
    StopRemoteTone(remote);
    remote.SetToneId(PlayRemoteAlert(alert, true));
    remote.SetState(eSS_INCOMING_RINGING);
}

void CSessionManager::StopRemoteTone(CRemoteSession& remote)
{
    if (remote.GetToneId() < 0)
        return;
    Media::IAudioManager* audio = m_pMediaManager != nullptr ? m_pMediaManager->GetAudioManager() : nullptr;
    if (audio != nullptr)
        audio->StopPlay(static_cast<unsigned int>(remote.GetToneId()));
    remote.SetToneId(-1);
}

int CSessionManager::PlayRemoteAlert(Media::etAlert alert, bool repeat)
{
    Media::IAudioManager* audio = m_pMediaManager != nullptr ? m_pMediaManager->GetAudioManager() : nullptr;
    return audio != nullptr ? audio->PlayAlert(alert, repeat) : -1;
}

void CSessionManager::StopRinging()
{
    if (m_pSessionList == nullptr)
        return;
    for (int id : CallSessionIds()) {
        CCallSession* call = m_pSessionList->FindCallSession(id, false);
        if (call == nullptr || call->GetState() != eSS_INCOMING_RINGING || call->GetToneId() < 0)
            continue;
        if (m_pMediaManager != nullptr)
            m_pMediaManager->StopPlay(static_cast<unsigned int>(call->GetToneId()), Utils::MEDIA_TYPE_AUDIO);
        call->SetToneId(-1);
    }
    // Only the bridged call's own tone is stopped: another play may hold any other id.
    if (CRemoteSession* remote = m_pRemoteSessions != nullptr ? m_pRemoteSessions->GetIncomingSession() : nullptr) {
        StopRemoteTone(*remote);
        remote->SetState(eSS_INACTIVE);
    }
}

} // namespace Control
