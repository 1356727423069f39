// The call's video control and the user's media actions: the video start mode, adding and taking
// out video, the events that report it, the five-second wait for the far end to activate video,
// the camera check, the far end's RFC 5168 fast-update requests, and start, stop, mute and unmute.

#include "core/Markup.h"
#include "config/ConfigUtils.h"
#include "bus/CoreMsgManager.h"
#include "manager/session/CallSession.h"
#include "manager/session/CallSessionSupport.h"
#include "manager/session/SessionObservers.h"
#include "manager/signal/ISignalInterface.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Media.h"

namespace Control {

using namespace CallSessionSupport;

namespace {

constexpr unsigned int kActiveVideoConfirmationMs = 5000;
constexpr int kVideoConfirmationTimerId = 22;

void Broadcast(Msg::CBaseMessage& event)
{
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&event, 0);
}

Msg::etMEDIA_TYPE MessageMediaType(Utils::etMediaType type)
{
    switch (type) {
    case Utils::MEDIA_TYPE_AUDIO:
        return Msg::eMEDIA_TYPE_AUDIO;
    case Utils::MEDIA_TYPE_VIDEO:
        return Msg::eMEDIA_TYPE_VIDEO;
    case Utils::MEDIA_TYPE_AUDIO_VIDEO:
        return Msg::eMEDIA_TYPE_AUDIOANDVIDEO;
    case Utils::MEDIA_TYPE_APPLICATION:
        return Msg::eMEDIA_TYPE_APPLICATION;
    default:
        return Msg::eMEDIA_TYPE_CONTROL;
    }
}

bool HasVideo(Utils::etMediaType type) { return (type & Utils::MEDIA_TYPE_VIDEO) != 0; }
bool HasAudio(Utils::etMediaType type) { return (type & Utils::MEDIA_TYPE_AUDIO) != 0; }

} // namespace

// ---- video start mode, adding and removing ----------------------------------------------------------

void CCallSession::ApplyVideoMediaState(etSessionMediaType mediaType)
{
    Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection();
    if (video == nullptr) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: ApplyVideoMediaState(): Preparing Audio Only Call as no VideoConnection present.\n",
                       m_nSessionID);
        return;
    }
    const Utils::etMediaUserStartMode current = video->GetMediaUserStartMode();
    const Utils::CMediaState state = video->GetMediaState();
    const bool autoStart = IntParameter(Config::eVideoAutoStart, 1) != 0;
    Utils::etMediaUserStartMode mode = autoStart ? Utils::MEDIA_USER_START_RUN : Utils::MEDIA_USER_START_MUTED;
    if (mediaType == eSessionMediaAudioVideo) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ApplyVideoMediaState(): Preparing Audio Video Call.\n",
                       m_nSessionID);
        mode = Utils::MEDIA_USER_START_RUN;
    } else if (mediaType == eSessionMediaAudio) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: ApplyVideoMediaState(): Preparing Audio Only Call - Disabling Video.\n", m_nSessionID);
        mode = Utils::MEDIA_USER_START_STOPPED;
    } else {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: ApplyVideoMediaState(): Preparing Call of Unspecified media type.\n", m_nSessionID);
    }
    // What the user chose earlier wins: disabled video stays disabled, muted video stays muted.
    if (current == Utils::MEDIA_USER_START_STOPPED)
        mode = Utils::MEDIA_USER_START_STOPPED;
    else if (current == Utils::MEDIA_USER_START_MUTED && mode == Utils::MEDIA_USER_START_RUN)
        mode = Utils::MEDIA_USER_START_MUTED;
    if (m_pMediaManager != nullptr && m_pMediaManager->IsAdaptorMuted(Utils::MEDIA_TYPE_VIDEO) && !autoStart &&
        mode != Utils::MEDIA_USER_START_STOPPED)
        mode = Utils::MEDIA_USER_START_MUTED;
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ApplyVideoMediaState(): \t Applying USM: %d.\n",
                   m_nSessionID, static_cast<int>(mode));
    video->SetMediaUserStartMode(mode);
    if (state.IsInactive() || state.IsIdle())
        return;
    if (mode == Utils::MEDIA_USER_START_STOPPED) {
        DisableVideoFromSession();
    } else if (mode == Utils::MEDIA_USER_START_MUTED) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ApplyVideoMediaState(): Muting Video Stream.\n",
                       m_nSessionID);
        video->SetMuteState(true);
    }
}

bool CCallSession::AddNewMediaToSession(Utils::CBaseMediaConnection* connection)
{
    if (connection == nullptr) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: CCallSession::AddNewMediaToSession() called to for null media.\n",
                       m_nSessionID);
        return false;
    }
    switch (connection->MediaType()) {
    case Utils::MEDIA_TYPE_CONTROL:
    case Utils::MEDIA_TYPE_APPLICATION:
        // Streams we do not run stay described in the call, disabled.
        connection->DisableConnection();
        connection->SetMediaUserStartMode(Utils::MEDIA_USER_START_STOPPED);
        m_MediaSession.AddMediaConnection(connection);
        return true;
    case Utils::MEDIA_TYPE_VIDEO: {
        m_MediaSession.SetVideoConnection(*connection);
        if (m_pMediaManager == nullptr ||
            m_pMediaManager->CreateSession(m_MediaSession, false, Utils::MEDIA_TYPE_VIDEO, true) != 0) {
            Logger().Error(kSessionLogCategory,
                           L"CALL[%d]: CCallSession::AddNewMediaToSession() failed to CreateSession for Video%d.\n",
                           m_nSessionID, m_MediaSession.GetMediaResourceId());
            m_MediaSession.RemoveMediaConnection(Utils::MEDIA_TYPE_VIDEO);
            return false;
        }
        m_pMediaManager->GetMediaCapabilities(m_MediaSession, true, Utils::MEDIA_TYPE_VIDEO);
        PrepareInitialMaxBitRates(m_MediaSession);
        if (Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection())
            video->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, true);
        ApplyVideoMediaState(eSessionMediaAudioVideo);
        return true;
    }
    default:
        Logger().Error(kSessionLogCategory,
                       L"CALL[%d]: CCallSession::AddNewMediaToSession() called to for an unsupported media type %d.\n",
                       m_nSessionID, static_cast<int>(connection->MediaType()));
        return false;
    }
}

bool CCallSession::RemoveMediaFromSession(Utils::etMediaType type)
{
    if (m_pMediaManager != nullptr)
        m_pMediaManager->EndSession(m_MediaSession, false, type);
    m_MediaSession.RemoveMediaConnection(type);
    return true;
}

bool CCallSession::DisableMediaConnection(Utils::CBaseMediaConnection* connection)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: CCallSession:::DisableMediaConnection() called\n",
                   m_nSessionID);
    if (connection == nullptr) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: CCallSession:::DisableMediaConnection() Connection is NULL\n", m_nSessionID);
        return false;
    }
    connection->SetMediaUserStartMode(Utils::MEDIA_USER_START_STOPPED);
    connection->DisableConnection();
    return true;
}

void CCallSession::DisableVideoFromSession()
{
    Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection();
    if (!DisableMediaConnection(video)) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: CCallSession:::DisableVideoFromSession() either connection does not exist or "
                       L"already disabled\n",
                       m_nSessionID);
        return;
    }
    // The stream stops; its resources stay for a later start.
    if (m_pMediaManager != nullptr && !m_pMediaManager->Stop(m_MediaSession, Utils::MEDIA_TYPE_VIDEO))
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: CCallSession:::DisableVideoFromSession() Failed to Stop Video\n", m_nSessionID);
}

// ---- video events -------------------------------------------------------------------------------------

void CCallSession::GenerateAddMediaToSessionFailedEvent(Utils::etMediaType type)
{
    Msg::CAddMediaToSessionFailedEvent event;
    event.connectionId = m_nSessionID;
    event.mediaType = MessageMediaType(type);
    Broadcast(event);
}

void CCallSession::GenerateMediaRemovedFromSessionEvent(Utils::etMediaType type)
{
    Msg::CMediaRemovedFromSessionEvent event;
    event.connectionId = m_nSessionID;
    event.mediaType = MessageMediaType(type);
    Broadcast(event);
}

void CCallSession::GenerateVideoMuteStateEvent(bool muted)
{
    Msg::CMuteStateEvent event;
    event.connectionId = m_nSessionID;
    event.sessionId = m_MediaSession.GetMediaResourceId();
    event.videoMuted = muted;
    event.hasVideoMuted = true;
    Broadcast(event);
}

void CCallSession::NotifyVideoIdleState(const wchar_t* reason)
{
    Msg::CVideoSignalingIdleEvent event;
    event.connectionId = m_nSessionID;
    const Utils::CStringW text(reason);
    event.videoidleReason = text == L"LocalStop"     ? Msg::eVIDEO_IDLE_REASON_LOCALSTOP
                            : text == L"NoBandwidth" ? Msg::eVIDEO_IDLE_REASON_NOBANDWIDTH
                                                     : Msg::eVIDEO_IDLE_REASON_REMOTESTOP;
    Broadcast(event);
}

// ---- the active-video confirmation ----------------------------------------------------------------------

void CCallSession::PostActiveVideoConfirmationTimer()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"CALL[%d]:PostActiveVideoConfirmationTimer(). Staring Active Video confirmation timer. \n",
                   m_nSessionID);
    m_bActiveVideoConfirmationArmed = false;
    m_ActiveVideoConfirmationTimer.Cancel();
    m_ActiveVideoConfirmationTimer.SetInfo(kVideoConfirmationTimerId, m_nTimerQueueId, kActiveVideoConfirmationMs,
                                           L"ACTIVE VIDEO CONFIRMATION TIMEOUT", -2);
    m_ActiveVideoConfirmationTimer.clientId = m_nSessionID;
    m_ActiveVideoConfirmationTimer.Post();
}

void CCallSession::OnActiveVideoConfirmationTimeout()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"CALL[%d]:OnActiveVideoConfirmationTimeout(). Disabling the Active Video from the session \n",
                   m_nSessionID);
    DisableVideoFromSession();
    if (m_eMediaType != Utils::MEDIA_TYPE_AUDIO) {
        m_eMediaType = Utils::MEDIA_TYPE_AUDIO;
        GenerateAddMediaToSessionFailedEvent(Utils::MEDIA_TYPE_VIDEO);
        GenerateEstablishedEvent(m_nLineAppearanceId);
    }
}

// ---- camera check and the far end's fast-update requests --------------------------------------------------

void CCallSession::UpdateTxVideoState()
{
    Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection();
    if (video == nullptr || video->GetMediaState().GetTxState() != Utils::MEDIA_STATE_ACTIVE || m_pMediaManager == nullptr)
        return;
    Utils::CStringW camera;
    if (m_pMediaManager->GetCurrentDevice(camera, Media::eMediaDeviceCapture, Utils::MEDIA_TYPE_VIDEO) &&
        camera.IsEmpty())
        ApplyMediaAction(Msg::eMEDIA_ACTION_MUTE, Utils::MEDIA_TYPE_VIDEO);
}

bool CCallSession::ProcessMediaControlUpdate(const Utils::CStringW& body)
{
    XML::CMarkup document;
    bool fastUpdate = false;
    bool generalError = false;
    Utils::CStringW errorText;
    if (document.SetDoc(body) && document.FindElem() && document.GetTagName() == L"media_control" &&
        document.IntoElem() && document.FindElem()) {
        const Utils::CStringW first = document.GetTagName();
        if (first == L"vc_primitive") {
            document.IntoElem();
            while (!fastUpdate && document.FindElem()) {
                if (document.GetTagName() != L"to_encoder")
                    continue; // stream_id and the like
                if (document.IntoElem()) {
                    fastUpdate = document.FindElem() && document.GetTagName() == L"picture_fast_update";
                    document.OutOfElem();
                }
            }
        } else if (first == L"general_error") {
            generalError = true;
            errorText = document.GetData();
        }
    }
    if (generalError) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_WARNING,
                       L"ProcessMediaControlUpdate: Media Control General Error Received from the Remote end: %ls.\n",
                       W(errorText));
        return true;
    }
    if (fastUpdate && m_pMediaManager != nullptr) {
        if (Media::IVideoManager* video = m_pMediaManager->GetVideoManager();
            video != nullptr && video->SendVideoKeyFrame(m_MediaSession) == 0)
            return true;
    }
    Logger().Trace(kSessionLogCategory, Utils::eLOG_WARNING, L"ProcessMediaControlUpdate: Media Control Processing Failure.\n");
    return false;
}

// ---- the user's media actions ------------------------------------------------------------------------------

bool CCallSession::ApplyMediaAction(Msg::etMEDIA_ACTION action, Utils::etMediaType type)
{
    switch (action) {
    case Msg::eMEDIA_ACTION_UPDATE:
        return ProcessUpdateMediaAction(type);
    case Msg::eMEDIA_ACTION_START:
        return ProcessStartMediaAction(type);
    case Msg::eMEDIA_ACTION_STOP:
        return ProcessStopMediaAction(type);
    case Msg::eMEDIA_ACTION_MUTE:
        return ProcessMuteMediaAction(type);
    case Msg::eMEDIA_ACTION_UNMUTE:
        return ProcessUnMuteMediaAction(type);
    default:
        return false;
    }
}

bool CCallSession::ProcessUpdateMediaAction(Utils::etMediaType) { return false; }

bool CCallSession::ProcessStartMediaAction(Utils::etMediaType type)
{
    if (!HasVideo(type))
        return false;
    if (m_State != eSS_ACTIVE) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                       L"CALL[%d]: CCallSession::ProcessStartMediaAction - Invalid call state %ls. Can not execute action.",
                       m_nSessionID, m_State.GetetSessionStateString());
        return false;
    }
    if (Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection(); audio != nullptr && !audio->GetMediaState().IsSendRecv())
        return false;
    Utils::CVideoConnection* existing = m_MediaSession.GetVideoConnection();
    if (HasVideo(m_eMediaType) && existing != nullptr && existing->IsMediaActive()) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_WARNING,
                       L"CALL[%d]: CCallSession::ProcessStartMediaAction - Called on a session with video already active - "
                       L"Ignoring request",
                       m_nSessionID);
        return false;
    }
    if (HasVideo(m_eMediaType) && existing != nullptr && existing->GetMediaState().IsInactive() &&
        !existing->IsConnectionDisabled()) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                       L"CALL[%d]: CCallSession::ProcessStartMediaAction - Cannot execute the action at present as Video "
                       L"is Inactive.",
                       m_nSessionID);
        return false;
    }
    if (IsPartOfZJConferencing()) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                       L"CALL[%d]: CCallSession::ProcessStartMediaAction - Cannot execute the action at present as this "
                       L"call is part of ZJ conferencing.",
                       m_nSessionID);
        return false;
    }
    const bool hadVideo = existing != nullptr;
    Utils::CVideoConnection fresh;
    if (existing != nullptr)
        fresh = *existing;
    const Utils::etMediaUserStartMode mode =
        fresh.IsUserMuted() ? Utils::MEDIA_USER_START_MUTED : Utils::MEDIA_USER_START_RUN;
    fresh.SetMediaUserStartMode(mode);
    if (!AddNewMediaToSession(&fresh))
        return false;
    if (Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection()) {
        video->SetTxState(Utils::MEDIA_STATE_ACTIVE, true);
        video->SetRxState(Utils::MEDIA_STATE_ACTIVE, true);
        video->SetMuteState(mode == Utils::MEDIA_USER_START_MUTED);
        video->SetMediaUserStartMode(mode);
    }
    if (RenegotiateMedia(Utils::MEDIA_TYPE_VIDEO, false, false)) {
        m_State = eSS_ADDING_VIDEO;
        return true;
    }
    if (hadVideo)
        DisableVideoFromSession();
    else
        RemoveMediaFromSession(Utils::MEDIA_TYPE_VIDEO);
    return false;
}

bool CCallSession::ProcessStopMediaAction(Utils::etMediaType type)
{
    if (!HasVideo(type))
        return false;
    if (m_State != eSS_ACTIVE) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                       L"CALL[%d]: CCallSession::ProcessStopMediaAction - Invalid call state %ls. Can not execute action.",
                       m_nSessionID, m_State.GetetSessionStateString());
        return false;
    }
    if (Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection(); audio != nullptr && !audio->GetMediaState().IsSendRecv())
        return false;
    Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection();
    if (video == nullptr)
        return false;
    if (video->IsConnectionDisabled()) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                       L"CALL[%d]: CCallSession::ProcessStopMediaAction - Called on a session with video already stopped - "
                       L"Ignoring request",
                       m_nSessionID);
        video->SetMediaUserStartMode(Utils::MEDIA_USER_START_STOPPED);
        return true;
    }
    if (video->IsMediaActive()) {
        const Utils::CMediaState remembered = video->GetMediaState();
        video->SetMediaState(Utils::CMediaState());
        if (RenegotiateMedia(Utils::MEDIA_TYPE_AUDIO_VIDEO, false, false)) {
            DisableVideoFromSession();
            m_State = eSS_REMOVING_VIDEO;
            return true;
        }
        video->SetMediaState(remembered);
        return false;
    }
    Logger().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                   L"CALL[%d]: CCallSession::ProcessStopMediaAction - Cannot execute the action at present as Video is "
                   L"Inactive.",
                   m_nSessionID);
    return false;
}

bool CCallSession::ProcessMuteMediaAction(Utils::etMediaType type)
{
    if (HasAudio(type)) {
        if (m_MediaSession.GetAudioConnection() == nullptr || m_pMediaManager == nullptr)
            return false;
        return m_pMediaManager->MuteSession(m_MediaSession, type) == 0;
    }
    Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection();
    if (video == nullptr) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: CCallSession::ProcessMuteMediaAction - No Video conn is present for this session. So, "
                       L"cannot process requested mute operation",
                       m_nSessionID);
        return false;
    }
    if (m_State != eSS_ACTIVE) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                       L"CALL[%d]: CCallSession::ProcessMuteMediaAction - Invalid call state %ls. Can not execute action.",
                       m_nSessionID, m_State.GetetSessionStateString());
        return false;
    }
    if (video->IsConnectionDisabled()) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: CCallSession::ProcessMuteMediaAction -Cannot execute action at moment as video is not "
                       L"available for this session");
        return false;
    }
    if (m_pMediaManager == nullptr)
        return false;
    if (video->GetMediaState().IsInactive()) {
        // Nothing is sent while the far end holds the video: a local pause needs no re-INVITE.
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: CCallSession::ProcessMuteMediaAction - Video is Inactive. So, putting the call on "
                       L"local mute/pause",
                       m_nSessionID);
        if (!m_pMediaManager->Mute(Utils::MEDIA_TYPE_VIDEO, true))
            return false;
        video->SetMediaUserStartMode(Utils::MEDIA_USER_START_MUTED);
        GenerateVideoMuteStateEvent(true);
        return true;
    }
    if (OnMuteStateChanged(true, Utils::MEDIA_TYPE_VIDEO) == 0) {
        m_State = eSS_PAUSING_VIDEO;
        return m_pMediaManager->Mute(Utils::MEDIA_TYPE_VIDEO, true);
    }
    // The line refused the pause (another request of ours still open): put the video back and say
    // so, also when the undo went out, so that the user can pause again.
    OnMuteStateChanged(false, Utils::MEDIA_TYPE_VIDEO);
    return false;
}

bool CCallSession::ProcessUnMuteMediaAction(Utils::etMediaType type)
{
    if (HasAudio(type)) {
        if (m_MediaSession.GetAudioConnection() == nullptr || m_pMediaManager == nullptr)
            return false;
        return m_pMediaManager->UnMuteSession(m_MediaSession, type) == 0;
    }
    Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection();
    if (video == nullptr) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: CCallSession::ProcessMuteMediaAction - No Video conn is present for this session. So, "
                       L"cannot process requested unmute operation",
                       m_nSessionID);
        return false;
    }
    if (m_State != eSS_ACTIVE) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                       L"CALL[%d]: CCallSession::ProcessUnMuteMediaAction - Invalid call state %ls. Can not execute action.",
                       m_nSessionID, m_State.GetetSessionStateString());
        return false;
    }
    if (Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection(); audio != nullptr && !audio->GetMediaState().IsSendRecv())
        return false;
    if (!video->IsMediaActive() || video->IsConnectionDisabled()) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: CCallSession::ProcessUnMuteMediaAction -Cannot execute action at moment as Video is "
                       L"Inactive.",
                       m_nSessionID);
        return false;
    }
    if (m_pMediaManager == nullptr)
        return false;
    const Utils::CMediaSession kept(m_MediaSession);
    if (OnMuteStateChanged(false, Utils::MEDIA_TYPE_VIDEO) != 0) {
        // Refused by the line: the video stays paused, and that is a failure even when the undo
        // went out.
        OnMuteStateChanged(true, Utils::MEDIA_TYPE_VIDEO);
        return false;
    }
    m_State = eSS_UNPAUSING_VIDEO;
    if (m_pMediaManager->UnMuteSession(m_MediaSession, Utils::MEDIA_TYPE_VIDEO) != 0 &&
        m_pMediaManager->UpdateMediaSession(kept, m_MediaSession, Utils::MEDIA_TYPE_VIDEO) != 0)
        return false;
    return m_pMediaManager->Unmute(Utils::MEDIA_TYPE_VIDEO, true);
}

eReturnCode CCallSession::OnMuteStateChanged(bool muted, Utils::etMediaType type)
{
    int result = HasAudio(type) ? 0 : 1;
    Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection();
    if (!HasVideo(type) || video == nullptr || m_State != eSS_ACTIVE)
        return static_cast<eReturnCode>(result);
    video->SetMuteState(muted);
    if (video->GetMediaState().GetTxState() == Utils::MEDIA_STATE_IDLE)
        return static_cast<eReturnCode>(result);
    const Utils::etMediaUserStartMode mode = muted ? Utils::MEDIA_USER_START_MUTED : Utils::MEDIA_USER_START_RUN;
    if (video->GetMediaUserStartMode() == mode)
        return static_cast<eReturnCode>(result);
    video->SetMediaUserStartMode(mode);
    video->SetRxState(Utils::MEDIA_STATE_ACTIVE, true);
    if (m_pSignalInterface == nullptr)
        return static_cast<eReturnCode>(1);
    return static_cast<eReturnCode>(m_pSignalInterface->CallMute(static_cast<unsigned int>(m_nUALineID), muted,
                                                                 Utils::MEDIA_TYPE_VIDEO, m_MediaSession.GetMaxBitRate(),
                                                                 m_MediaSession.GetMediaConnections()));
}

bool CCallSession::IsPartOfZJConferencing()
{
    if (!IsPropertyInSession(L"isfocus"))
        return false;
    m_strRemoteUserDisplayName.Trim();
    return m_strRemoteUserDisplayName.Find(L"CONFERENCE ") == 0;
}

} // namespace Control
