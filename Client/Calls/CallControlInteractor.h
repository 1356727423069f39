#pragma once
// The one object through which a window that shows a call acts on it and hears about it: requests
// go to the user agent with the call; the delegate notifications for that very call object come
// back as callbacks. Made without a call it hears the call notifications of every call. Every
// callback is optional (the defaults do nothing). Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "Client/Calls/CallModelAccess.h"
#include "Client/platform/Notifications.h"
#include "useragent/UserAgentTypes.h"

class UserAgent;

namespace Client::Calls {

class CallControlDelegate {
public:
    virtual ~CallControlDelegate() = default;
    // A reason is none when the notification carried no description.
    using Reason = std::optional<std::string>;
    virtual void callInitiated(const WJCallRef&) {}
    virtual void callAnswerFailed(const WJCallRef&, const Reason&) {}
    virtual void callAnswered(const WJCallRef&) {}
    virtual void callEnded(const WJCallRef&) {}
    virtual void callWillHold(const WJCallRef&) {}
    virtual void callDidHold(const WJCallRef&) {}
    virtual void callHoldFailed(const WJCallRef&, const Reason&) {}
    virtual void callDidResume(const WJCallRef&) {}
    virtual void callResumeFailed(const WJCallRef&, const Reason&) {}
    virtual void callUpdated(const WJCallRef&) {}
    virtual void callEscalationToVideoInitiated(const WJCallRef&) {}
    virtual void callDeEscalationToAudioInitiated(const WJCallRef&) {}
    virtual void videoMidCallActionNotAllowedAtMoment(const WJCallRef&) {}
    virtual void callQualityUpdated(const WJCallRef&, bool /*showPopUp*/) {}
    virtual void conferenceUpdated(const WJCallRef&) {}
    virtual void audioMuted() {}
    virtual void audioUnmuted() {}
    virtual void videoPaused() {}
    virtual void videoUnPaused() {}
};

class CallControlInteractor {
public:
    // The call may be none. Centre, model and agent outlive the interactor.
    CallControlInteractor(WJCallRef call, NotificationCenter& center, const ICallModel& model, UserAgent& agent);
    ~CallControlInteractor();
    CallControlInteractor(const CallControlInteractor&) = delete;
    CallControlInteractor& operator=(const CallControlInteractor&) = delete;

    void setDelegate(CallControlDelegate* delegate) { m_pDelegate = delegate; }
    CallControlDelegate* delegate() const { return m_pDelegate; }
    const WJCallRef& currentCall() const { return m_pCall; }
    // The notifications stay registered for the call given at creation.
    void setCurrentCall(WJCallRef call) { m_pCall = std::move(call); }

    void answerAudioCall();
    void answerVideoCall();
    void hangUp();
    void hold();
    void resume();
    void conference();
    void escalateToVideo();
    void deEscalateToAudio();
    void muteAudio();
    void unmuteAudio();
    void pauseVideo();
    void unPauseVideo();

private:
    template <class N, class F>
    void Observe(F handler)
    {
        m_Observers.push_back(observe<N>(m_Center, std::move(handler)));
    }
    template <class N>
    void ObserveCall(void (CallControlDelegate::*callback)(const WJCallRef&))
    {
        Observe<N>([this, callback](const typename N::Payload& p) {
            if (Mine(callOf(p)) && m_pDelegate)
                (m_pDelegate->*callback)(callOf(p));
        });
    }
    // A failure's text is its error's description.
    template <class N>
    void ObserveFailure(void (CallControlDelegate::*callback)(const WJCallRef&, const CallControlDelegate::Reason&))
    {
        Observe<N>([this, callback](const typename N::Payload& p) {
            if (Mine(callOf(p)) && m_pDelegate)
                (m_pDelegate->*callback)(callOf(p), p.kWJLocalizedErrorDescriptionKey);
        });
    }
    bool Mine(const WJCallRef& call) const;

    WJCallRef m_pCall;
    WJCallRef m_pObservedCall; // the call of creation, whose notifications are heard
    NotificationCenter& m_Center;
    const ICallModel& m_Model;
    UserAgent& m_Agent;
    CallControlDelegate* m_pDelegate = nullptr;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client::Calls
