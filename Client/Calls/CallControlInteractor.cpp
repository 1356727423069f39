/*
 * Connects one call's controls to the user agent in both directions. The constructor subscribes to
 * call, audio and video notifications and forwards those that concern this call to the delegate,
 * while the command methods pass the call on to the agent. Commands report nothing back
 * themselves; the delegate hears of changes only through the notifications.
 */
#include "Client/Calls/CallControlInteractor.h"

#include "Client/platform/WJUserAgentDelegate.h"
#include "useragent/UserAgent.h"

namespace Client::Calls {

// The call is kept twice: m_pCall is the target of the commands and m_pObservedCall the filter for
// notifications. Members initialise in declaration order, so m_pCall has to be declared first, or
// it would copy a reference already moved from. The handlers capture this and must not outlive the
// interactor.
CallControlInteractor::CallControlInteractor(WJCallRef call, NotificationCenter& center, const ICallModel& model,
                                             UserAgent& agent)
    : m_pCall(call), m_pObservedCall(std::move(call)), m_Center(center), m_Model(model), m_Agent(agent)
{
    using D = CallControlDelegate;
    // The call's own notifications (of every call when made without one).
    ObserveCall<Note::CallInitiated>(&D::callInitiated);
    ObserveFailure<Note::CallAnswerFailed>(&D::callAnswerFailed);
    ObserveCall<Note::CallEstablished>(&D::callAnswered);
    ObserveCall<Note::CallEnded>(&D::callEnded);
    ObserveCall<Note::CallWillHold>(&D::callWillHold);
    ObserveCall<Note::CallOnHold>(&D::callDidHold);
    ObserveFailure<Note::CallOnHoldFailed>(&D::callHoldFailed);
    ObserveCall<Note::CallResume>(&D::callDidResume);
    ObserveFailure<Note::CallResumeFailed>(&D::callResumeFailed);
    ObserveCall<Note::CallUpdated>(&D::callUpdated);
    ObserveCall<Note::CallEscalationToVideoInitiated>(&D::callEscalationToVideoInitiated);
    ObserveCall<Note::CallDeEscalationToAudioInitiated>(&D::callDeEscalationToAudioInitiated);
    ObserveCall<Note::VideoMidCallActionNotAllowedAtMoment>(&D::videoMidCallActionNotAllowedAtMoment);
    // A payload without the pop-up flag counts as false, so the delegate is not asked to show the
    // quality pop-up.
    Observe<Note::CallQualityUpdated>([this](const Note::CallQualityUpdated::Payload& p) {
        if (Mine(callOf(p)) && m_pDelegate)
            m_pDelegate->callQualityUpdated(callOf(p), p.kShowQualityPopUP.value_or(false));
    });
    Observe<Note::CallAudioMuted>([this](const Note::CallAudioMuted::Payload& p) {
        if (Mine(callOf(p)) && m_pDelegate)
            m_pDelegate->audioMuted();
    });
    Observe<Note::CallAudioUnMuted>([this](const Note::CallAudioUnMuted::Payload& p) {
        if (Mine(callOf(p)) && m_pDelegate)
            m_pDelegate->audioUnmuted();
    });
    // Decided once, from the facts at construction. The null test comes first because without an
    // observed call there are no facts to read.
    if (m_pObservedCall && m_Model.facts(m_pObservedCall).conference())
        ObserveCall<Note::ConferenceUpdated>(&D::conferenceUpdated);
    // Phone-wide audio.
    Observe<Note::PhoneAudioMuted>([this] {
        // The delegate is tested at each delivery, so it can be set after construction. Phone-wide
        // muting carries no call, skips the Mine filter and reaches the same audioMuted as muting
        // this call, so the delegate cannot tell the two apart.
        if (m_pDelegate)
            m_pDelegate->audioMuted();
    });
    Observe<Note::PhoneAudioUnMuted>([this] {
        if (m_pDelegate)
            m_pDelegate->audioUnmuted();
    });
    // Video.
    Observe<Note::VideoIsPaused>([this] {
        if (m_pDelegate)
            m_pDelegate->videoPaused();
    });
    Observe<Note::VideoIsUnPaused>([this] {
        if (m_pDelegate)
            m_pDelegate->videoUnPaused();
    });
    Observe<Note::CallVideoActivity>([this](const Note::CallVideoActivity::Payload& p) {
        // Only this interactor's own call, and only while it has video and video is active.
        if (!m_pDelegate || !m_pObservedCall || callOf(p) != m_pObservedCall)
            return;
        // The payload serves only to identify the call; whether video is active or paused is read
        // from the model at the moment of delivery.
        const CallFacts call = m_Model.facts(m_pObservedCall);
        if (!call.hasVideo || !call.videoActive)
            return;
        if (call.isLocalVideoPaused())
            m_pDelegate->videoPaused();
        else
            m_pDelegate->videoUnPaused();
    });
}

// Has no teardown code of its own, so ending the subscriptions rests with the destructors of
// members and bases.
CallControlInteractor::~CallControlInteractor() = default;

// The centre has no object filter: the call is compared by identity here.
bool CallControlInteractor::Mine(const WJCallRef& call) const { return !m_pObservedCall || call == m_pObservedCall; }

// This and the following commands use m_pCall, not the observed call, and hand it to the agent
// without a null check here.
void CallControlInteractor::answerAudioCall() { m_Agent.answerCallWithAudio(m_pCall); }
void CallControlInteractor::answerVideoCall() { m_Agent.answerCallWithVideo(m_pCall); }
void CallControlInteractor::hangUp() { m_Agent.endCall(m_pCall); }
void CallControlInteractor::hold() { m_Agent.holdCall(m_pCall); }
void CallControlInteractor::resume() { m_Agent.resumeCall(m_pCall); }
void CallControlInteractor::conference() { m_Agent.conferenceOtherCallsWithCall(m_pCall); }
void CallControlInteractor::escalateToVideo() { m_Agent.escalateCalltoVideo(m_pCall); }
void CallControlInteractor::deEscalateToAudio() { m_Agent.deEscalateCalltoAudio(m_pCall); }
void CallControlInteractor::muteAudio() { m_Agent.muteAudio(m_pCall); }
void CallControlInteractor::unmuteAudio() { m_Agent.unmuteAudio(m_pCall); }
void CallControlInteractor::pauseVideo() { m_Agent.pauseVideo(m_pCall); }
void CallControlInteractor::unPauseVideo() { m_Agent.unPauseVideo(m_pCall); }

} // namespace Client::Calls
