#pragma once
// The incoming-call alert: a frameless window on top that fades in with one panel per ringing call
// (the caller's picture, name and number, Answer, Answer with Video, Reject), and closes once no
// ringing call is left. Main thread only.

#include <memory>
#include <vector>

#include "Client/Calls/CallsEnvironment.h"
#include "Client/view/ContactEditorViews.h"
#include "Client/platform/UserDefaults.h"
#include "useragent/UserAgentTypes.h"

namespace Client::Calls {

inline constexpr const char* kAlertsForIncomingCalls = "kAlertsForIncomingCalls";

class AcceptRejectViewController {
public:
    static constexpr float kProfilePictureCornerRadius = 5.0f;
    static constexpr const char* kNoPicture = "callAlert_profile_no_icon";

    // The panel's controls, made before a call needs them.
    struct Controls {
        std::unique_ptr<View::IPanel> view;
        View::IImageDataView* picture = nullptr;
        View::ILabel* name = nullptr;
        View::ILabel* number = nullptr;
        View::IButton* answer = nullptr;
        View::IButton* answerVideo = nullptr;
        View::IButton* reject = nullptr;
    };
    static Controls MakeControls(const CallsEnvironment& environment);

    AcceptRejectViewController(WJCallRef call, const CallsEnvironment& environment);
    AcceptRejectViewController(WJCallRef call, const CallsEnvironment& environment, Controls controls);
    ~AcceptRejectViewController();
    AcceptRejectViewController(const AcceptRejectViewController&) = delete;
    AcceptRejectViewController& operator=(const AcceptRejectViewController&) = delete;

    const WJCallRef& incomingCall() const { return m_pCall; }
    View::IPanel& view() { return *m_pView; }
    View::ILabel& name() { return *m_pName; }
    View::ILabel& number() { return *m_pNumber; }
    View::IImageDataView& profilePicture() { return *m_pPicture; }
    View::IButton& btAnswerCallWithAudio() { return *m_pAnswer; }
    View::IButton& btAnswerCallWithVideo() { return *m_pAnswerVideo; }
    View::IButton& btEndCall() { return *m_pReject; }

    void answerCallWithAudio();
    void answerCallWithVideo();
    void rejectCall();
    // Hands the panel's controls on for another call (the view out of its window first), left as on
    // release: no longer observing, the buttons disabled and acting on nothing.
    Controls releaseControls();

private:
    void FillCaller();

    WJCallRef m_pCall;
    const CallsEnvironment& m_Env;
    std::unique_ptr<View::IPanel> m_pView;
    View::IImageDataView* m_pPicture = nullptr;
    View::ILabel* m_pName = nullptr;
    View::ILabel* m_pNumber = nullptr;
    View::IButton* m_pAnswer = nullptr;
    View::IButton* m_pAnswerVideo = nullptr;
    View::IButton* m_pReject = nullptr;
    ObserverToken m_Updated;
};

class AcceptRejectAlertController {
public:
    static constexpr double kFadeInSeconds = 0.5;

    AcceptRejectAlertController(const CallsEnvironment& environment, UserDefaults* preferences);
    ~AcceptRejectAlertController();
    AcceptRejectAlertController(const AcceptRejectAlertController&) = delete;
    AcceptRejectAlertController& operator=(const AcceptRejectAlertController&) = delete;

    View::IWindow& window() { return *m_pWindow; }
    // In order of arrival.
    const std::vector<std::unique_ptr<AcceptRejectViewController>>& incomingCalls() const { return m_Incoming; }

private:
    void IncomingCall(const WJCallRef& call);
    void AnsweredOrEnded(const WJCallRef& call);
    void LayoutPanels();
    bool AlertsWanted() const;
    void PrepareSparePanel();
    void MakeSparePanel();

    CallsEnvironment m_Env;
    UserDefaults* m_pPreferences;
    std::unique_ptr<View::IWindow> m_pWindow;
    std::vector<std::unique_ptr<AcceptRejectViewController>> m_Incoming;
    std::vector<ObserverToken> m_Observers;
    // Panels for the next calls, built while the alert is idle or handed back by a call that went,
    // so that a ringing call shows sooner; the last is the one used next.
    std::vector<AcceptRejectViewController::Controls> m_Spares;
    static constexpr size_t kSparePanels = 2;
    bool m_bSparePosted = false;
    // A spare handed back with its buttons disabled, to be enabled while idle.
    bool m_bSpareToReady = false;
    // Expires with the controller: a spare still posted to the loop then builds nothing.
    std::shared_ptr<int> m_pAlive = std::make_shared<int>(0);
};

} // namespace Client::Calls
