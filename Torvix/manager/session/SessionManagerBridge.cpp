// Conference legs and the bridge-conference reports. Nothing in the system calls these yet: a
// conference leg is a call the caller starts and registers itself, and the bridge reports name
// their conference by its bridge id.

#include "core/Logger.h"
#include "manager/session/CallSession.h"
#include "manager/session/ConferenceBase.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

} // namespace

int CSessionManager::StartConferenceLegSession(Utils::CStringW remoteAddress, Utils::CStringW displayName,
                                               CCallSession** newSession, CBaseConferenceSession* conference)
{
    *newSession = nullptr;
    if (!m_bLocalAudioReady)
        return kLocalResourcesUnavailable;
    m_bOnCall = m_pSessionList != nullptr && m_pSessionList->IsCurrentlyOnCall(m_pSignalInterface);
    int result = EndOffHookDialedSession();
    if (result != 0)
        return result;
    result = AutoHoldActiveSession(conference, false);
    if (result != 0)
        return result;
    auto* leg = new CCallSession(this, this, remoteAddress, displayName, m_nQueueId, -1, Utils::CStringW(), false);
    leg->SetGenerateCallHistoryRecord(false);
    leg->PrepareMediaCapabilities(m_VirtualLocalAddress, Utils::MEDIA_DIRECTION_SENDRECV, false,
                                  static_cast<etSessionMediaType>(0));
    *newSession = leg;
    if (!m_bOnCall) {
        PostCallStateActive();
        m_bOnCall = true;
    }
    return 0;
}

CBaseConferenceSession* CSessionManager::FindBridgeConference(const Utils::CStringW& bridgeConferenceId)
{
    if (m_pSessionList == nullptr)
        return nullptr;
    Utils::CSyncAutoLock guard(m_pSessionList->m_aConferenceSessions.Lock());
    for (unsigned int i = 0; i < m_pSessionList->m_aConferenceSessions.GetSize(); ++i) {
        CBaseConferenceSession* conference = m_pSessionList->m_aConferenceSessions[i];
        if (conference != nullptr && conference->GetConferenceIDString() == bridgeConferenceId)
            return conference;
    }
    return nullptr;
}

void CSessionManager::ConferenceStarted(const Msg::CConference&) {}

void CSessionManager::ConferenceUpdated(const Msg::CConference& record)
{
    if (FindBridgeConference(record.bridgeConferenceId) == nullptr)
        Log().Error(kSessionLogCategory, L"ConferenceUpdated: failed to find BQPConferenceSession.\n");
}

void CSessionManager::ConferenceEnded(const Msg::CConference& record)
{
    EndBridgeConference(record, false, L"ConferenceEnded: failed to find BQPConferenceSession.\n");
}

void CSessionManager::ConferenceFailed(const Msg::CConference& record)
{
    EndBridgeConference(record, true, L"ConferenceFailed: failed to find BQPConferenceSession.\n");
}

void CSessionManager::EndBridgeConference(const Msg::CConference& record, bool failed, const wchar_t* missing)
{
    CBaseConferenceSession* conference = FindBridgeConference(record.bridgeConferenceId);
    if (conference == nullptr) {
        Log().Error(kSessionLogCategory, missing);
        return;
    }
    const int conferenceId = conference->GetConferenceID();
    if (failed) {
        Msg::CConferenceFailedEvent event;
        event.conferenceId = conferenceId;
        event.conference = record;
        Post(event);
    } else {
        Msg::CConferenceEndedEvent event;
        event.conferenceId = conferenceId;
        event.conference = record;
        Post(event);
    }
    m_pSessionList->RemoveConferenceSession(conferenceId);
    conference->End();
    delete conference;
}

void CSessionManager::ConferenceParticipantEntered(const Msg::CBridgeConferenceParticipant& participant)
{
    if (FindBridgeConference(participant.bridgeConferenceId) == nullptr) {
        Log().Error(kSessionLogCategory, L"ConferenceParticipantEntered: failed to find BQPConferenceSession.\n");
        return;
    }
    Msg::CConferenceParticipantEnteredEvent event;
    event.conferenceParticipant = participant;
    event.hasConferenceParticipant = true;
    Post(event);
}

void CSessionManager::ConferenceParticipantUpdated(const Msg::CBridgeConferenceParticipant& participant)
{
    if (FindBridgeConference(participant.bridgeConferenceId) == nullptr) {
        Log().Error(kSessionLogCategory, L"ConferenceParticipantUpdated: failed to find BQPConferenceSession.\n");
        return;
    }
    Msg::CConferenceParticipantUpdatedEvent event;
    event.conferenceParticipant = participant;
    event.hasConferenceParticipant = true;
    Post(event);
}

void CSessionManager::ConferenceParticipantExited(const Msg::CBridgeConferenceParticipant& participant)
{
    if (FindBridgeConference(participant.bridgeConferenceId) == nullptr) {
        Log().Error(kSessionLogCategory, L"ConferenceParticipantExited: failed to find BQPConferenceSession.\n");
        return;
    }
    Msg::CConferenceParticipantExitedEvent event;
    event.bridgeConferenceId = participant.bridgeConferenceId;
    event.conferenceBridgeId = participant.conferenceBridgeId;
    event.participantId = participant.participantId;
    Post(event);
}

} // namespace Control
