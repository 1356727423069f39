#pragma once
// The one video call window: the far end's picture of the call whose video it follows (the active
// call), fitted to the window, with the user's camera as a self view in its lower right corner, the
// cover over the self view while the video is paused or the call held, the on-hold picture, the
// text overlay and the strip of call controls. It follows calls by itself through an interactor
// that hears every call and the user agent's video notifications, and hands its two views to the
// core while it shows video. Main thread only; the pictures arrive on the engine's threads.

#include <memory>
#include <vector>

#include "Client/Calls/CallControlInteractor.h"
#include "Client/Calls/CallsEnvironment.h"
#include "Client/Calls/VideoOverlayControls.h"
#include "Client/Calls/VideoRenderTarget.h"
#include "Client/view/VideoViews.h"

namespace Client::Calls {

inline constexpr int kTagForRemoteVideoRenderingView = 9999;

class VideoWindowController final : public CallControlDelegate {
public:
    // videoWindowState
    static constexpr int kNeverShown = 0, kShown = 1, kEnteringFullScreen = 2, kLeavingFullScreen = 3, kFullScreen = 4;
    // The camera picture's size before the camera reports one.
    static constexpr float kDefaultLocalWidth = 352, kDefaultLocalHeight = 288;

    explicit VideoWindowController(const CallsEnvironment& env);
    ~VideoWindowController() override;
    VideoWindowController(const VideoWindowController&) = delete;
    VideoWindowController& operator=(const VideoWindowController&) = delete;

    // The window and its parts, made on first use.
    View::IVideoWindow& window();
    View::IVideoView& remoteView();
    View::IVideoView& localView();
    View::IVideoOverlay& holdPicture();
    View::IVideoOverlay& selfViewCover();
    View::IVideoOverlay& textOverlay();
    std::string overlayText() const;
    const WJCallRef& activeCall() const { return m_pActiveCall; }
    int videoWindowState() const { return m_nState; }
    // The strip of the active call; null while none.
    OverlayWindowController* overlayWindowController() { return m_pOverlay.get(); }
    VideoCallControlTrackingPolicy& trackingPolicy() { return m_Tracking; }
    const VideoControlsLayout& controls() { return (Load(), m_Controls); }
    // Whether the views are handed to the core now.
    bool viewsHandedOver() const { return m_Remote && m_Remote->isRegistered(); }
    // F11: into full screen or out of it.
    void toggleFullScreen();

    void callAnswered(const WJCallRef& call) override;
    void callInitiated(const WJCallRef& call) override;
    void callEnded(const WJCallRef& call) override;
    void callWillHold(const WJCallRef& call) override;
    void callDidHold(const WJCallRef& call) override;
    void callDidResume(const WJCallRef& call) override;
    void callUpdated(const WJCallRef& call) override;
    void callEscalationToVideoInitiated(const WJCallRef& call) override;
    void callDeEscalationToAudioInitiated(const WJCallRef& call) override;
    void videoPaused() override { UpdateSelfView(); }
    void videoUnPaused() override { UpdateSelfView(); }

private:
    void Load();
    template <class N, class F>
    void Observe(F handler)
    {
        m_VideoObservers.push_back(observe<N>(*m_Env.center, std::move(handler)));
    }
    bool IsActive(const WJCallRef& call) const;
    bool IsActiveObject(const WJCallRef& call) const;
    CallFacts Facts(const WJCallRef& call) const { return m_Env.calls->facts(call); }
    bool RemoteVideoActive(const WJCallRef& call) const;
    void UserDidConnect();
    void UserDidDisconnect();
    void HandViewsOver();
    void WithdrawViews();
    void ShowVideo();
    void OpenWindow();
    void CloseWindow();
    void ResetWindow();
    void ShowBlank(const char* messageKey);
    void ShowOnHold();
    void ShowBlankRemote();
    void SetActiveCall(const WJCallRef& call);
    void ShowControls();
    void HideControls();
    void HideOverlaysNotApplicable();
    void Relayout();
    void UpdateSelfView();
    void ShowText(const std::string& text);
    void HideText();
    void SetTitle();
    void EndSheet();
    void FullScreenChanged(bool fullScreen);

    CallsEnvironment m_Env;
    WJCallRef m_pActiveCall;
    std::unique_ptr<CallControlInteractor> m_pInteractor;
    std::unique_ptr<View::IVideoWindow> m_pWindow;
    View::IVideoView* m_pRemoteView = nullptr;
    View::IVideoView* m_pLocalView = nullptr;
    View::IVideoOverlay* m_pHold = nullptr;
    View::IVideoOverlay* m_pCover = nullptr;
    View::IImageView* m_pPauseImage = nullptr;
    View::IVideoOverlay* m_pText = nullptr;
    View::ILabel* m_pTextLabel = nullptr;
    std::unique_ptr<VideoRenderTarget> m_Local, m_Remote;
    View::VideoRect m_InitialFrame;
    float m_RemoteWidth = 0, m_RemoteHeight = 0;
    float m_LocalWidth = kDefaultLocalWidth, m_LocalHeight = kDefaultLocalHeight;
    // The cover's flags, set before each placement.
    bool m_bVideoHeld = false, m_bVideoPaused = false, m_bSelfVideoDisplayed = true;
    VideoControlsLayout m_Controls;
    std::unique_ptr<OverlayWindowController> m_pOverlay;
    VideoCallControlTrackingPolicy m_Tracking;
    int m_nState = kNeverShown;
    std::vector<ObserverToken> m_LoginObservers, m_VideoObservers;
};

} // namespace Client::Calls
