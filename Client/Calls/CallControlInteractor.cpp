#include "Client/Calls/CallControlInteractor.h"

#include "Client/platform/WJUserAgentDelegate.h"
#include "useragent/UserAgent.h"

namespace Client::Calls {

WJCallRef notificationCall(const Notification& note)
{
    if (const auto* call = std::any_cast<WJCallRef>(&note.object))
        return *call;
    return nullptr;
}

std::optional<std::string> notificationText(const Notification& note, const char* key)
{
    auto it = note.userInfo.find(key);
    if (it == note.userInfo.end())
        return std::nullopt;
    if (const auto* text = std::any_cast<std::string>(&it->second))
        return *text;
    return std::nullopt;
}

bool notificationFlag(const Notification& note, const char* key)
{
    auto it = note.userInfo.find(key);
    if (it == note.userInfo.end())
        return false;
    if (const auto* b = std::any_cast<bool>(&it->second))
        return *b;
    if (const auto* i = std::any_cast<int>(&it->second))
        return *i != 0;
    return false;
}

CallControlInteractor::CallControlInteractor(WJCallRef call, NotificationCenter& center, const ICallModel& model,
                                             UserAgent& agent)
    : m_pCall(call), m_pObservedCall(std::move(call)), m_Center(center), m_Model(model), m_Agent(agent)
{
    using D = CallControlDelegate;
    // The call's own notifications (of every call when made without one).
    ObserveCall("kCallInitiated", &D::callInitiated);
    ObserveFailure("kCallAnswerFailed", &D::callAnswerFailed);
    ObserveCall("kCallEstablished", &D::callAnswered);
    ObserveCall("kCallEnded", &D::callEnded);
    ObserveCall("kCallWillHold", &D::callWillHold);
    ObserveCall("kCallOnHold", &D::callDidHold);
    ObserveFailure("kCallOnHoldFailed", &D::callHoldFailed);
    ObserveCall("kCallResume", &D::callDidResume);
    ObserveFailure("kCallResumeFailed", &D::callResumeFailed);
    ObserveCall("kCallUpdated", &D::callUpdated);
    ObserveCall("kCallEscalationToVideoInitiated", &D::callEscalationToVideoInitiated);
    ObserveCall("kCallDeEscalationToAudioInitiated", &D::callDeEscalationToAudioInitiated);
    ObserveCall("kVideoMidCallActionNotAllowedAtMoment", &D::videoMidCallActionNotAllowedAtMoment);
    Observe("kCallQualityUpdated", [this](const Notification& n) {
        if (Mine(n) && m_pDelegate)
            m_pDelegate->callQualityUpdated(notificationCall(n), notificationFlag(n, "kShowQualityPopUP"));
    });
    Observe("kCallAudioMuted", [this](const Notification& n) {
        if (Mine(n) && m_pDelegate)
            m_pDelegate->audioMuted();
    });
    Observe("kCallAudioUnMuted", [this](const Notification& n) {
        if (Mine(n) && m_pDelegate)
            m_pDelegate->audioUnmuted();
    });
    if (m_pObservedCall && m_Model.facts(m_pObservedCall).conference())
        ObserveCall("kConferenceUpdated", &D::conferenceUpdated);
    // Phone-wide audio.
    Observe("kPhoneAudioMuted", [this](const Notification&) {
        if (m_pDelegate)
            m_pDelegate->audioMuted();
    });
    Observe("kPhoneAudioUnMuted", [this](const Notification&) {
        if (m_pDelegate)
            m_pDelegate->audioUnmuted();
    });
    // Video.
    Observe("kVideoIsPaused", [this](const Notification&) {
        if (m_pDelegate)
            m_pDelegate->videoPaused();
    });
    Observe("kVideoIsUnPaused", [this](const Notification&) {
        if (m_pDelegate)
            m_pDelegate->videoUnPaused();
    });
    Observe("kCallVideoActivity", [this](const Notification& n) {
        // Only this interactor's own call, and only while it has video and video is active.
        if (!m_pDelegate || !m_pObservedCall || notificationCall(n) != m_pObservedCall)
            return;
        const CallFacts call = m_Model.facts(m_pObservedCall);
        if (!call.hasVideo || !call.videoActive)
            return;
        if (call.isLocalVideoPaused())
            m_pDelegate->videoPaused();
        else
            m_pDelegate->videoUnPaused();
    });
}

CallControlInteractor::~CallControlInteractor() = default;

void CallControlInteractor::Observe(const char* name, std::function<void(const Notification&)> handler)
{
    m_Observers.emplace_back(m_Center, m_Center.addObserver(name, std::move(handler)));
}

// The centre has no object filter: the call is compared by identity here.
bool CallControlInteractor::Mine(const Notification& note) const
{
    return !m_pObservedCall || notificationCall(note) == m_pObservedCall;
}

void CallControlInteractor::ObserveCall(const char* name, void (CallControlDelegate::*callback)(const WJCallRef&))
{
    Observe(name, [this, callback](const Notification& n) {
        if (Mine(n) && m_pDelegate)
            (m_pDelegate->*callback)(notificationCall(n));
    });
}

void CallControlInteractor::ObserveFailure(
    const char* name, void (CallControlDelegate::*callback)(const WJCallRef&, const CallControlDelegate::Reason&))
{
    Observe(name, [this, callback](const Notification& n) {
        if (Mine(n) && m_pDelegate)
            (m_pDelegate->*callback)(notificationCall(n), notificationText(n, kWJLocalizedErrorDescriptionKey));
    });
}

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
