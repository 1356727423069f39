// The call session's mid-call media from the far end: its re-INVITE or UPDATE with an offer, its
// re-INVITE without one (we offer in the 200 OK and its ACK answers), and its answer to our own
// re-INVITE. Each handler compares the call's media before and after, drives the media manager and
// answers through the facade.

#include "manager/session/CallSession.h"
#include "manager/session/CallSessionSupport.h"
#include "manager/session/SessionObservers.h"
#include "manager/signal/ISignalInterface.h"
#include "message/signal/SignalMessages.h"

namespace Control {

using namespace CallSessionSupport;

namespace {

// Used only for the trace lines. A missing connection gives "none", while "idle" is the fallback
// when no direction test matches, so the two can be told apart in a log.
const wchar_t* DirectionText(const Utils::CAudioConnection* audio)
{
    if (audio == nullptr)
        return L"none";
    const Utils::CMediaState state = audio->GetMediaState();
    return state.IsSendRecv()        ? L"sendrecv"
           : state.IsLocalSendOnly() ? L"sendonly"
           : state.IsLocalRecvOnly() ? L"recvonly"
           : state.IsInactive()      ? L"inactive"
                                     : L"idle";
}

// The far end holds its video: inactive at 0.0.0.0 with a port.
bool IsVideoHeldByFarEnd(const Utils::CVideoConnection* video)
{
    return video != nullptr && video->GetMediaState().IsInactive() && IsZeroAddress(video->GetRemoteAddress()) &&
           video->GetRemoteAddress().GetPort() != 0;
}

// Keeps the media type of a running call from becoming NONE: NONE turns into AUDIO, and any other
// value passes through unchanged.
Utils::etMediaType WithoutNone(Utils::etMediaType type) { return type == Utils::MEDIA_TYPE_NONE ? Utils::MEDIA_TYPE_AUDIO : type; }

} // namespace

// Only login mode 3 counts; the fallback of 1 gives false. The result is handed to the facade with
// the answer to a mid-call offer.
bool CCallSession::IsShuffleMode() const { return IntParameter(Config::eLoginMode, 1) == 3; }

// Cancels the timer and clears its armed flag together, so the flag can't go on claiming a
// confirmation is pending. Both the offer and the offerless re-INVITE handlers call this before
// they touch video.
void CCallSession::CancelActiveVideoConfirmationTimeout()
{
    m_ActiveVideoConfirmationTimer.Cancel();
    m_bActiveVideoConfirmationArmed = false;
}

// Handles an offer in a fixed order: snapshot, merge the offer, settle audio, settle video, then
// answer. It returns 0 once the answer is accepted by the facade, otherwise the code it also
// passed to ReportFailed.
int CCallSession::ProcessRemoteMediaChangeEvent(Msg::CSignalRemoteMediaChangeEvent* event)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ProcessRemoteMediaChangeEvent(). State= %ls.\n",
                   m_nSessionID, m_State.GetetSessionStateString());
    // The flag ensures that only ringback is stopped here; a tone started for another reason is
    // left to its own handler.
    if (m_bPlayingRingback) {
        StopTonePlay();
        m_bPlayingRingback = false;
    }
    CancelActiveVideoConfirmationTimeout();
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Current audio direction= %ls.\n", m_nSessionID,
                   DirectionText(m_MediaSession.GetAudioConnection()));

    // The snapshot has to come before the bit rates are reset and the offer is merged. Later steps
    // use it to tell a new stream from a changed one, and UpdateMediaSession needs both the old
    // and the new state.
    const Utils::CMediaSession previous(m_MediaSession);
    // The new offer's limits start from ours, not from what the last answer narrowed them to.
    PrepareInitialMaxBitRates(m_MediaSession);
    const etRemoteCapabilityContext context = eRCC_MID_CALL;
    Utils::etMediaType mask = ProcessRemoteMediaInformation(event->maxBitRate, event->mediaConnections, context);
    // Audio is mandatory: an offer whose usable media is video alone is declined with 488. The
    // session isn't ended on this path, and the hold state and m_eMediaType stay as they were.
    if ((mask & Utils::MEDIA_TYPE_AUDIO) == 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Unable to update new audio SDP information.\n", m_nSessionID);
        Decline(488, L"Not Acceptable Here");
        ReportFailed(static_cast<eReturnCode>(501), false);
        return 501;
    }

    // The call server recalls a call left on hold too long.
    if (event->alertInfoParams.GetSize() > 0 && m_State == eSS_HELD) {
        Utils::CArray<Utils::CStringW> alertInfo(event->alertInfoParams);
        const int mode = GetRingModeFromEvent(alertInfo);
        if (m_pMediaManager != nullptr)
            m_nToneId = m_pMediaManager->PlayAlert(static_cast<Media::etAlert>(mode), false, Utils::MEDIA_TYPE_AUDIO);
        // Set before SessionUpdated is raised, so an observer that looks at the session during the
        // callback already finds the hold-recall property.
        AddSessionProperty(CSessionProperty(L"hold-recall", L"on"));
        if (m_bGenerateEvents && m_pSessionObserver != nullptr)
            m_pSessionObserver->SessionUpdated(*this);
    }

    ProcessMidCallAudioOfferState(m_MediaSession.GetAudioConnection(), event->GetAudioConnection(),
                                  previous.GetAudioConnection());

    // Stays 0 unless a media manager call fails. A call that isn't active, has no earlier audio or
    // is linked to another session therefore still goes on to accept the offer.
    int result = 0;
    if (m_State == eSS_ACTIVE) {
        if (previous.GetAudioConnection() == nullptr) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CALL[%d]: ProcessRemoteMediaChangeEvent: VoIP information is not affected by the received "
                           L"re-INVITE. Keeping the current VoIP session settings.\n",
                           m_nSessionID);
        } else if (m_pLinkedSession != nullptr) {
            // A shuffled call runs no media of its own.
        } else if (m_pMediaManager != nullptr) {
            // A hold by the far end stops the audio session, while any other offer moves it from
            // the snapshot to the merged state. The flag must be read after
            // ProcessMidCallAudioOfferState has looked at the offer.
            result = m_bHeldByFarEnd ? m_pMediaManager->EndSession(m_MediaSession, true, Utils::MEDIA_TYPE_AUDIO)
                                     : m_pMediaManager->UpdateMediaSession(previous, m_MediaSession, Utils::MEDIA_TYPE_AUDIO);
        }
    }

    // Video is attempted only after audio has succeeded, and only in an active call. An audio
    // failure skips this block and reaches the common failure exit with its own result code.
    const bool videoStep = result == 0 && (mask & Utils::MEDIA_TYPE_VIDEO) != 0 && m_State == eSS_ACTIVE;
    if (videoStep) {
        Utils::CVideoConnection* current = m_MediaSession.GetVideoConnection();
        Utils::CVideoConnection* offered = event->GetVideoConnection();
        Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection();
        // The audio direction is read after the audio step, so video is judged against the call's
        // new audio state rather than the one in the snapshot.
        ProcessVideoOfferState(current, offered, previous.GetVideoConnection(),
                               audio != nullptr ? audio->GetMediaState() : Utils::CMediaState());
        if (current != nullptr && current->IsMediaActive() && m_pMediaManager != nullptr) {
            // Without video in the snapshot there is nothing to update, so the stream is started.
            // For example, an audio call that gains video takes StartSession, and a later change
            // of that video takes UpdateMediaSession.
            result = previous.GetVideoConnection() == nullptr
                         ? m_pMediaManager->StartSession(m_MediaSession, Utils::MEDIA_TYPE_VIDEO)
                         : m_pMediaManager->UpdateMediaSession(previous, m_MediaSession, Utils::MEDIA_TYPE_VIDEO);
        } else if (IsVideoHeldByFarEnd(offered)) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CALL[%d]: CCallSession:::ProcessRemoteMediaChangeEvent() detected remote hold for video "
                           L"media session.\n",
                           m_nSessionID);
            if (m_pMediaManager != nullptr)
                result = m_pMediaManager->UpdateMediaSession(previous, m_MediaSession, Utils::MEDIA_TYPE_VIDEO);
            // A video hold is temporary, so the call keeps the type it had: an audio and video
            // call stays one although no video flows. Taking AUDIO here would make the call look
            // downgraded.
            mask = WithoutNone(m_eMediaType);
        } else {
            // Reached when video is neither active nor held, for instance when it was offered with
            // port 0. The stream is removed and the mask reduced with it, so that m_eMediaType
            // doesn't claim video the session no longer has.
            DisableVideoFromSession();
            mask = Utils::MEDIA_TYPE_AUDIO;
        }
    } else if (m_State == eSS_HELD) {
        // This runs for every offer received while held, with or without video in it. The far
        // end's video capabilities are dropped but the connection itself stays.
        if (Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection())
            video->ClearFarEndCapabilities();
    } else if (m_State == eSS_HOLDING && (mask & Utils::MEDIA_TYPE_VIDEO) != 0) {
        // While our own hold is still pending, only a refused video stream (port 0) changes
        // anything. Other video offers leave the connection alone and keep the video bit in the
        // mask.
        if (Utils::CVideoConnection* offered = event->GetVideoConnection();
            offered != nullptr && offered->GetRemoteAddress().GetPort() == 0) {
            DisableVideoFromSession();
            mask = Utils::MEDIA_TYPE_AUDIO;
        }
    }
    m_eMediaType = mask;

    // Unlike the missing audio case above, a media failure ends the call. The 488 goes out before
    // End, while the offer can still be answered.
    if (result != 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: ProcessRemoteMediaChangeEvent: StartMedia failed.\n", m_nSessionID);
        Decline(488, L"Not Acceptable Here");
        ReportFailed(static_cast<eReturnCode>(result), false);
        End();
        return result;
    }

    GenerateEstablishedEvent(m_nLineAppearanceId);
    // A missing facade counts as a failure just like a nonzero return from it, because in both
    // cases the offer has not been answered.
    if (m_pSignalInterface == nullptr ||
        m_pSignalInterface->MediaAccept(static_cast<unsigned int>(m_nUALineID), m_MediaSession.GetMaxBitRate(),
                                        m_MediaSession.GetMediaConnections(), m_bUseAnonymousLineSet,
                                        IsShuffleMode()) != 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: ProcessRemoteMediaChangeEvent: Unable to accept the offered media.\n",
                       m_nSessionID);
        ReportFailed(static_cast<eReturnCode>(500), false);
        return 500;
    }
    // The far end's contact and display name are taken over only after the answer was accepted, so
    // a failed offer leaves the shown identity unchanged.
    UpdateRemoteContactAndDisplayName(event->pais, event->contacts, event->fromDisplayName);
    return 0;
}

// With no offer to compare against, this handler rebuilds our own capabilities, adjusts the
// directions to what the user wants and lets MediaAccept send them. The far end's choice arrives
// later, in ProcessRemoteAckEvent.
int CCallSession::ProcessRemoteMediaQueryEvent(Msg::CSignalRemoteMediaQueryEvent* event)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ProcessRemoteMediaQueryEvent(%ls). State= %ls.\n",
                   m_nSessionID, W(m_strDestinationURL), m_State.GetetSessionStateString());
    PrepareInitialMaxBitRates(m_MediaSession);
    CancelActiveVideoConfirmationTimeout();
    // Without a media manager there are no capabilities to offer, so the handler returns 1 without
    // calling MediaAccept or ReportFailed.
    if (m_pMediaManager == nullptr)
        return 1;
    m_pMediaManager->GetMediaCapabilities(m_MediaSession, true, Utils::MEDIA_TYPE_AUDIO_VIDEO);
    // A held call skips both the audio reset and the whole video block, so that answering the far
    // end's query doesn't take the call off hold.
    const bool held = m_State == eSS_HELD;
    if (m_MediaSession.GetAudioConnection() != nullptr && !held)
        m_pMediaManager->ResetMediaState(m_MediaSession, Utils::MEDIA_TYPE_AUDIO);
    Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection();
    Media::IVideoManager* videoManager = m_pMediaManager->GetVideoManager();
    if (video != nullptr && videoManager != nullptr && videoManager->IsEnabled() && !held) {
        // Read before SetRxState, which can change the state being tested. The STOPPED case below
        // needs to know whether video was in use when the request arrived.
        const bool wasIdle = video->GetMediaState().IsIdle();
        if (!wasIdle)
            video->SetRxState(Utils::MEDIA_STATE_ACTIVE, false);
        // The user's start mode decides what is offered: RUN resets video to its normal state,
        // MUTED offers to receive only, and STOPPED removes video that was in use but leaves idle
        // video untouched.
        switch (video->GetMediaUserStartMode()) {
        case Utils::MEDIA_USER_START_RUN:
            m_pMediaManager->ResetMediaState(m_MediaSession, Utils::MEDIA_TYPE_VIDEO);
            break;
        case Utils::MEDIA_USER_START_MUTED:
            video->SetMediaState(Utils::MEDIA_DIRECTION_RECVONLY, true);
            break;
        case Utils::MEDIA_USER_START_STOPPED:
            if (!wasIdle)
                DisableVideoFromSession();
            break;
        default:
            break;
        }
    }
    if (!MediaAccept()) {
        ReportFailed(static_cast<eReturnCode>(47), false);
        // After a failed answer the session gives up its line id, so this must follow any step
        // that still needs the line.
        m_nUALineID = -1;
        return 1;
    }
    UpdateRemoteContactAndDisplayName(event->pais, event->contacts, event->fromDisplayName);
    return 0;
}

// Works out from the audio direction of the answer whether our hold or resume went through.
// Receive-only or inactive means held, sendrecv means active, and other directions leave m_State
// alone.
int CCallSession::ProcessRemoteMediaOfferEvent(Msg::CSignalRemoteMediaOfferEvent* event)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"CALL[%d]: ProcessRemoteMediaOfferEvent(). Line id= %d. State= %ls.\n", m_nSessionID, m_nUALineID,
                   m_State.GetetSessionStateString());
    const etRemoteCapabilityContext context = eRCC_MID_CALL;
    const Utils::etMediaType mask = ProcessRemoteMediaInformation(event->maxBitRate, event->mediaConnections, context);
    if ((mask & Utils::MEDIA_TYPE_AUDIO) == 0) {
        Logger().Error(kSessionLogCategory,
                       L"CALL[%d]: ProcessRemoteMediaOfferEvent(). Non-audio media information received. Ignored.\n",
                       m_nSessionID);
        // Leaves before the contact and the state are touched, so an answer without usable audio
        // changes neither, and nothing is reported to the observer.
        return 501;
    }
    // An answer without a contact keeps the URL already stored.
    if (const Msg::CURLData* contact = event->contacts.GetAt(0))
        m_strRemoteContactURL = contact->url;

    Utils::CAudioConnection* answered = event->GetAudioConnection();
    const Utils::CMediaState answer = answered != nullptr ? answered->GetMediaState() : Utils::CMediaState();
    if (answer.IsRemoteRecvOnly() || answer.IsInactive()) {
        // An active call has no hold waiting to be confirmed, so the answer is only logged. From
        // another state, such as eSS_HOLDING, the call becomes eSS_HELD and the observer is told.
        if (m_State == eSS_ACTIVE) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"ProcessRemoteMediaOfferEvent(). Far-end's acceptance of a previous hold request is "
                           L"received while in active state. Not reporting this information to the application "
                           L"layer.\n");
        } else {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CALL[%d]: ProcessRemoteMediaOfferEvent(). Far-end accepted hold request.\n", m_nSessionID);
            m_State = eSS_HELD;
            if (m_bGenerateEvents && m_pSessionObserver != nullptr)
                m_pSessionObserver->SessionHeld(*this);
        }
    } else if (answer.IsSendRecv()) {
        if (m_State == eSS_UNHOLDING) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ProcessRemoteMediaOfferEvent(). Call resumes.\n",
                           m_nSessionID);
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CALL[%d]: 200 OK is received in response to re-INVITE that was previously sent to resume "
                           L"the call.\n",
                           m_nSessionID);
            // Raised only when a resume was pending; a sendrecv answer in another state activates
            // the call silently. The observer still sees eSS_UNHOLDING during this callback, as
            // m_State changes afterwards.
            if (m_bGenerateEvents && m_pSessionObserver != nullptr)
                m_pSessionObserver->SessionResumed(*this);
        }
        m_State = eSS_ACTIVE;
    }
    return 0;
}

// Completes an exchange in which our 200 OK carried the offer. Several exits return 0 without
// touching media, because an ACK can't be answered or declined.
int CCallSession::ProcessRemoteAckEvent(Msg::CSignalRemoteConnectAckEvent* event)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ProcessRemoteAckEvent(). State= %ls.\n",
                   m_nSessionID, m_State.GetetSessionStateString());
    if (m_bPlayingRingback) {
        StopTonePlay();
        m_bPlayingRingback = false;
    }
    // An empty body is the normal case when the far end's INVITE carried the offer: the media was
    // settled by our 200 OK, and nothing is left to apply.
    if (event->mediaConnections.GetSize() == 0) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: ProcessRemoteAckEvent(): ACK message has no Audio SDP body, it is acceptable\n",
                       m_nSessionID);
        return 0;
    }
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Current audio direction= %ls.\n", m_nSessionID,
                   DirectionText(m_MediaSession.GetAudioConnection()));
    // Taken before the answer is merged, so the steps below can tell whether audio and video
    // existed earlier.
    const Utils::CMediaSession previous(m_MediaSession);
    const etRemoteCapabilityContext context = eRCC_ACK_OR_EARLY_MEDIA;
    Utils::etMediaType mask = ProcessRemoteMediaInformation(event->maxBitRate, event->mediaConnections, context);
    if ((mask & Utils::MEDIA_TYPE_AUDIO) == 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: ProcessRemoteAckEvent: Could not process SDP body.\n", m_nSessionID);
        return 501;
    }

    if (m_pLinkedSession != nullptr) {
        // The linked session receives this side's media before it accepts or renegotiates, since
        // either step would otherwise work with its old media. This comes ahead of the direction
        // checks, so it happens even if the handler returns early below.
        m_pLinkedSession->SetMediaForShuffle(this);
        if (IntParameter(Config::ePrimaryProxyEnvironment, 0) == 2)
            m_pLinkedSession->MediaAccept();
        else
            m_pLinkedSession->RenegotiateMedia(Utils::MEDIA_TYPE_AUDIO_VIDEO, true, true);
    }

    Utils::CAudioConnection* acked = event->GetAudioConnection();
    const Utils::CMediaState answer = acked != nullptr ? acked->GetMediaState() : Utils::CMediaState();
    // Here a hold is confirmed only from eSS_HOLDING, which is narrower than in
    // ProcessRemoteMediaOfferEvent. A receive-only or inactive answer in another state falls
    // through to the direction check and is ignored.
    if (m_State == eSS_HOLDING && (answer.IsRemoteRecvOnly() || answer.IsInactive())) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: ProcessRemoteAckEvent(): Far-end accepted hold request.\n", m_nSessionID);
        m_State = eSS_HELD;
        if (m_bGenerateEvents && m_pSessionObserver != nullptr)
            m_pSessionObserver->SessionHeld(*this);
        return 0;
    }
    // From here on media is changed, which needs two-way audio in an active call. Anything else
    // counts as handled, with m_eMediaType and the running streams left alone.
    if (!answer.IsSendRecv() || m_State != eSS_ACTIVE) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: ProcessRemoteAckEvent(): Audio Connection not in the correct direction\n", m_nSessionID);
        return 0;
    }
    if (previous.GetAudioConnection() == nullptr) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: ProcessRemoteAckEvent(): No existing audio connection.\n", m_nSessionID);
        return 0;
    }
    // A sendrecv answer to our offer ends the far end's hold, as a sendrecv offer would.
    if (m_bHeldByFarEnd) {
        m_bHeldByFarEnd = false;
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Far-end resumed the call.\n", m_nSessionID);
    }
    Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection();
    // Our receive-only direction is left from the hold. It must be raised to sendrecv before
    // UpdateMediaSession, which is given this connection as the new state.
    if (audio != nullptr && audio->GetMediaState().IsLocalRecvOnly())
        audio->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, true);
    int result = m_pMediaManager != nullptr
                     ? m_pMediaManager->UpdateMediaSession(previous, m_MediaSession, Utils::MEDIA_TYPE_AUDIO)
                     : 0;
    if ((mask & Utils::MEDIA_TYPE_VIDEO) != 0) {
        Utils::CVideoConnection* ackedVideo = event->GetVideoConnection();
        ProcessVideoAnswerState(m_MediaSession.GetVideoConnection(), ackedVideo, answer);
        if (m_pMediaManager != nullptr) {
            // Same choice as for an offer: update video that existed in the snapshot, otherwise
            // start it. The outcome doesn't affect the result, so the call carries on with audio
            // if video can't run.
            const int video = previous.GetVideoConnection() != nullptr
                                  ? m_pMediaManager->UpdateMediaSession(previous, m_MediaSession, Utils::MEDIA_TYPE_VIDEO)
                                  : m_pMediaManager->StartSession(m_MediaSession, Utils::MEDIA_TYPE_VIDEO);
            (void)video;
        }
        // As with an offer, held video doesn't change the call's media type; an audio and video
        // call remains one during the hold.
        if (IsVideoHeldByFarEnd(ackedVideo))
            mask = WithoutNone(m_eMediaType);
    }
    if (result != 0) {
        Logger().Error(kSessionLogCategory,
                       L"CALL[%d]: ProcessRemoteAckEvent(). There is no match between local and far-end codec "
                       L"capabilities.\n",
                       m_nSessionID);
        ReportFailed(static_cast<eReturnCode>(result), false);
        return result;
    }
    // Stored only after audio was updated successfully, so a failure above leaves the earlier
    // media type in place.
    m_eMediaType = mask;
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ProcessRemoteAckEvent(). Media is started sucessfully\n",
                   m_nSessionID);
    GenerateEstablishedEvent(m_nLineAppearanceId);
    return 0;
}

} // namespace Control
