#include "Client/Calls/VideoOverlayControls.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "Client/FeatureMenus.h"

namespace Client::Calls {

namespace {
// The fade moves the opacity in steps of this interval.
constexpr double kFadeStep = 1.0 / 50;
} // namespace

VideoControlsLayout buildVideoControls(View::IVideoWindow& window, const CallsEnvironment& env)
{
    VideoControlsLayout c;
    c.strip = &window.addOverlay("Call controls");
    c.strip->setBackgroundColour(0, 0, 0, 0.6f);
    View::IPanel& p = c.strip->panel();
    c.features = &p.addMenuButton("Features");
    c.videoPause = &p.addToggleButton("Pause video");
    c.audioMute = &p.addToggleButton("Mute");
    c.hold = &p.addToggleButton("Hold");
    c.showDialpad = &p.addToggleButton("Dial pad");
    c.showPip = &p.addToggleButton("Self view");
    c.deEscalate = &p.addButton("Drop video");
    c.endCall = &p.addButton("End call");
    c.endCall->setGuarded(true);
    const std::tuple<View::IButton*, const char*, const char*> looks[] = {
        {c.features, "Features", "call_appearance_features_BT"},
        {c.videoPause, "Pause Video", "video_overlay_pause_BT"},
        {c.audioMute, "Mute Audio", "call_appearance_mute_BT"},
        {c.hold, "Hold Call", "call_appearance_hold_BT"},
        {c.showDialpad, "kToolTipOpenDialPad", "video_overlay_dialpad_BT"},
        {c.showPip, "kToolTipShowSelfViewPIP", "video_overlay_selfview_BT"},
        {c.deEscalate, "Drop Video", "video_overlay_audioonly_BT"},
        {c.endCall, "End Call", "call_appearance_end_BT"},
    };
    for (auto& [button, title, image] : looks) {
        button->setTitle(env.text(title));
        button->setImageName(image);
    }
    // Muted, the blue picture: the pressed look alone is hard to see on the video.
    c.audioMute->setAlternateImageName("call_appearance_mute_AT");
    // Held, Hold offers the call back with a resume's picture.
    c.hold->setAlternateImageName("call_appearance_resume_BT");
    c.strip->setHidden(true);
    c.strip->setOpacity(0);
    return c;
}

OverlayWindowController::OverlayWindowController(WJCallRef call, const CallsEnvironment& env, View::IVideoWindow& window,
                                                 const VideoControlsLayout& controls)
    : m_pCall(std::move(call)), m_Env(env), m_Window(window), m_Controls(controls),
      m_pInteractor(std::make_unique<CallControlInteractor>(m_pCall, *env.center, *env.calls, *env.agent)),
      m_pEndCallFilter(std::make_unique<MultipleClickFilter>(*env.loop))
{
    m_pInteractor->setDelegate(this);
    // The keypad opens over the strip, whose panel is the window it belongs to on every backend.
    m_pDialPad = env.views->makePopover(controls.strip->panel(), "In-call dial pad");
    m_pKeypad = std::make_unique<DTMFDialPadController>(*m_pDialPad, env.agent);
    m_pDialPad->setDidCloseHandler([this] { DialPadWillClose(); });
    m_Observers.push_back(observe<Note::UserDidEnterCallPreservation>(*m_Env.center, [this] { PreservationState(); }));
    m_Observers.push_back(observe<Note::ReorderOverlayControlsWindowToTop>(*m_Env.center, [this] {
        if (m_bShown)
            m_Controls.strip->raise();
    }));
    auto& c = m_Controls;
    c.deEscalate->setAction([this] { m_pInteractor->deEscalateToAudio(); });
    c.videoPause->setAction([this] {
        m_Controls.videoPause->setEnabled(false);
        if (m_Controls.videoPause->state())
            m_pInteractor->pauseVideo();
        else
            m_pInteractor->unPauseVideo();
    });
    c.audioMute->setAction([this] {
        if (m_Controls.audioMute->state())
            m_pInteractor->muteAudio();
        else
            m_pInteractor->unmuteAudio();
    });
    c.hold->setAction([this] {
        m_Controls.hold->setEnabled(false);
        if (m_Controls.hold->state())
            m_pInteractor->hold();
        else
            m_pInteractor->resume();
    });
    c.showPip->setAction([this] {
        const bool on = m_Controls.showPip->state();
        if (on) {
            Note::ShowSelfView::post(*m_Env.center);
            Note::ShowSelfViewPause::post(*m_Env.center);
        } else {
            Note::HideSelfView::post(*m_Env.center);
            Note::HideSelfViewPause::post(*m_Env.center);
        }
        m_Controls.showPip->setToolTip(Text(on ? "kToolTipHideSelfViewPIP" : "kToolTipShowSelfViewPIP"));
    });
    c.showDialpad->setAction([this] {
        if (m_Controls.showDialpad->state())
            ShowDialPad();
        else
            CloseDialPad();
    });
    c.endCall->setAction([this] {
        if (m_pEndCallFilter->accept())
            m_pInteractor->hangUp();
    });
    // The call's own features, as its panel offers them.
    c.features->setMenu(FeatureMenuBuilder(*env.agent, *env.texts)
                            .buildMenuWithFeatureType(*env.views, kFeatureGroupActiveCall,
                                                      [this](const FeatureRef& f) {
                                                          InvokeFeature(*m_Env.agent, m_Env.inputWindow).invokeFeature(f);
                                                      },
                                                      true));
    c.features->setEnabled(!c.features->menu()->items().empty());
    for (View::IControl* b : std::initializer_list<View::IControl*>{c.deEscalate, c.videoPause, c.audioMute, c.hold,
                                                                    c.showDialpad, c.showPip, c.endCall})
        b->setEnabled(true);
    c.videoPause->setState(false);
    c.audioMute->setState(false);
    c.hold->setState(false);
    c.showDialpad->setState(false);
    // The strip is shared by the calls that become active in turn: every tool tip starts from this
    // call's state, also those the call's events never set.
    c.features->setToolTip(Text("Features"));
    c.videoPause->setToolTip(Text("kToolTipPauseVideo"));
    c.audioMute->setToolTip(Text("kToolTipMuteAudio"));
    c.hold->setToolTip(Text("kToolTipHoldCall"));
    c.showDialpad->setToolTip(Text("kToolTipOpenDialPad"));
    c.deEscalate->setToolTip(Text("Drop Video"));
    c.endCall->setToolTip(Text("End Call"));
    c.showPip->setToolTip(Text(c.showPip->state() ? "kToolTipHideSelfViewPIP" : "kToolTipShowSelfViewPIP"));
    SetInitialState();
}

OverlayWindowController::~OverlayWindowController()
{
    removeNotificationObserver();
    StopIdleTimer();
    StopFade();
    m_pInteractor->setDelegate(nullptr);
    m_pDialPad->setDidCloseHandler({});
    m_pDialPad->close();
    // The menu's items act on this controller: they go with it.
    m_Controls.features->setMenu(nullptr);
    for (View::IButton* b : std::initializer_list<View::IButton*>{m_Controls.deEscalate, m_Controls.videoPause,
                                                                  m_Controls.audioMute, m_Controls.hold, m_Controls.showPip,
                                                                  m_Controls.showDialpad, m_Controls.endCall})
        b->setAction({});
}

void OverlayWindowController::removeNotificationObserver() { m_Observers.clear(); }

void OverlayWindowController::SetInitialState()
{
    const CallFacts f = m_Env.calls->facts(m_pCall);
    if (f.isPreservedCall()) {
        PreservationState();
        return;
    }
    if (f.isOnHold())
        callDidHold(m_pCall);
    if (f.isLocalVideoPaused())
        videoPaused();
    if (f.muted())
        audioMuted();
    const bool selfView = m_pCall && m_pCall->showSelfViewPIP();
    m_Controls.showPip->setState(selfView);
    m_Controls.showPip->setToolTip(Text(selfView ? "kToolTipHideSelfViewPIP" : "kToolTipShowSelfViewPIP"));
}

void OverlayWindowController::updatePanelPosition()
{
    if (!m_bShown)
        return;
    const View::VideoRect w = m_Window.frame();
    m_Controls.strip->setFrame({std::floor((w.width - kStripWidth) * 0.5f), w.height - kStripBottomMargin - kStripHeight,
                                kStripWidth, kStripHeight});
}

void OverlayWindowController::showControlPanel()
{
    if (!m_bShown) {
        m_bShown = true;
        m_Controls.strip->setHidden(false);
        m_Controls.strip->raise();
        updatePanelPosition();
        FadeTo(1);
    }
    ResetIdleTimer();
}

void OverlayWindowController::hideControlPanel()
{
    if (m_bShown) {
        m_bShown = false;
        FadeTo(0);
    }
    if (m_Controls.showDialpad->state())
        m_Controls.showDialpad->setState(false);
    CloseDialPad();
    m_Controls.features->closeMenu();
    StopIdleTimer();
}

void OverlayWindowController::ShowDialPad()
{
    if (!m_pDialPad->isShown())
        m_pDialPad->show();
    m_Controls.showDialpad->setToolTip(Text("kToolTipCloseDialPad"));
    // While the pad is open the strip stays.
    StopIdleTimer();
}

void OverlayWindowController::CloseDialPad()
{
    // Closing a shown pad runs DialPadWillClose, which restarts the idle time.
    if (m_pDialPad->isShown())
        m_pDialPad->close();
    m_Controls.showDialpad->setToolTip(Text("kToolTipOpenDialPad"));
}

void OverlayWindowController::DialPadWillClose()
{
    m_Controls.showDialpad->setState(false);
    m_Controls.showDialpad->setToolTip(Text("kToolTipOpenDialPad"));
    ResetIdleTimer();
}

void OverlayWindowController::FadeTo(double target)
{
    StopFade();
    m_dFadeTarget = target;
    m_FadeTimer = m_Env.loop->scheduleTimer(kFadeStep, true, [this] {
        const double step = kFadeStep / kOverlayFadeDuration;
        double o = m_Controls.strip->opacity();
        o = m_dFadeTarget > o ? std::min(m_dFadeTarget, o + step) : std::max(m_dFadeTarget, o - step);
        m_Controls.strip->setOpacity(o);
        if (o == m_dFadeTarget) {
            if (m_dFadeTarget == 0)
                m_Controls.strip->setHidden(true);
            StopFade();
        }
    });
}

void OverlayWindowController::StopFade()
{
    if (m_FadeTimer)
        m_Env.loop->invalidateTimer(m_FadeTimer);
    m_FadeTimer = 0;
}

void OverlayWindowController::ResetIdleTimer()
{
    if (m_Controls.showDialpad->state())
        return;
    StopIdleTimer();
    m_IdleTimer = m_Env.loop->scheduleTimer(kIdleTimeOutInterval, false, [this] { IdleTimerExpired(); });
}

void OverlayWindowController::StopIdleTimer()
{
    if (m_IdleTimer)
        m_Env.loop->invalidateTimer(m_IdleTimer);
    m_IdleTimer = 0;
}

void OverlayWindowController::IdleTimerExpired()
{
    m_IdleTimer = 0;
    const auto [x, y] = m_Window.pointerLocation();
    const View::VideoRect f = m_Controls.strip->frame();
    const bool over = x >= f.x && x < f.x + f.width && y >= f.y && y < f.y + f.height;
    // The features menu open holds the pointer, as the strip under it does.
    if (!over && !m_Controls.features->isMenuOpen())
        hideControlPanel();
}

void OverlayWindowController::HeldSet(bool held)
{
    for (View::IControl* b : std::initializer_list<View::IControl*>{m_Controls.audioMute, m_Controls.videoPause,
                                                                    m_Controls.deEscalate, m_Controls.showDialpad})
        b->setEnabled(!held);
}

void OverlayWindowController::PreservationState()
{
    for (View::IControl* b : std::initializer_list<View::IControl*>{m_Controls.features, m_Controls.deEscalate,
                                                                    m_Controls.videoPause, m_Controls.hold,
                                                                    m_Controls.showDialpad})
        b->setEnabled(false);
    m_Controls.endCall->setEnabled(true);
}

void OverlayWindowController::audioMuted()
{
    m_Controls.audioMute->setState(true);
    m_Controls.audioMute->setToolTip(Text("kToolTipUnmuteAudio"));
}

void OverlayWindowController::audioUnmuted()
{
    m_Controls.audioMute->setState(false);
    m_Controls.audioMute->setToolTip(Text("kToolTipMuteAudio"));
}

void OverlayWindowController::videoPaused()
{
    m_Controls.videoPause->setState(true);
    m_Controls.videoPause->setEnabled(true);
    m_Controls.videoPause->setToolTip(Text("kToolTipUnpauseVideo"));
}

void OverlayWindowController::videoUnPaused()
{
    m_Controls.videoPause->setState(false);
    m_Controls.videoPause->setEnabled(true);
    m_Controls.videoPause->setToolTip(Text("kToolTipPauseVideo"));
}

void OverlayWindowController::callWillHold(const WJCallRef&)
{
    m_Controls.hold->setState(true);
    m_Controls.hold->setEnabled(false);
    HeldSet(true);
}

void OverlayWindowController::callDidHold(const WJCallRef&)
{
    m_Controls.hold->setState(true);
    m_Controls.hold->setEnabled(true);
    m_Controls.hold->setToolTip(Text("kToolTipResumeCall"));
    HeldSet(true);
}

void OverlayWindowController::callHoldFailed(const WJCallRef&, const Reason&)
{
    m_Controls.hold->setState(false);
    m_Controls.hold->setEnabled(true);
    m_Controls.hold->setToolTip(Text("kToolTipHoldCall"));
    HeldSet(false);
}

void OverlayWindowController::callDidResume(const WJCallRef& call) { callHoldFailed(call, {}); }

void OverlayWindowController::callResumeFailed(const WJCallRef& call, const Reason&) { callDidHold(call); }

void OverlayWindowController::videoMidCallActionNotAllowedAtMoment(const WJCallRef&)
{
    if (m_Env.calls->facts(m_pCall).isLocalVideoPaused())
        videoPaused();
    else
        videoUnPaused();
}

bool VideoCallControlTrackingPolicy::Inside(float x, float y) const
{
    const View::VideoRect f = m_pOverlay->videoWindow().frame();
    return x >= 0 && y >= 0 && x < f.width && y < f.height;
}

void VideoCallControlTrackingPolicy::mouseEntered(float x, float y)
{
    if (m_pOverlay && Inside(x, y))
        m_pOverlay->showControlPanel();
}

void VideoCallControlTrackingPolicy::mouseMoved(float x, float y) { mouseEntered(x, y); }

void VideoCallControlTrackingPolicy::mouseExited(float x, float y)
{
    if (m_pOverlay && !Inside(x, y))
        m_pOverlay->hideControlPanel();
}

void VideoCallControlTrackingPolicy::setOverlayWindowController(OverlayWindowController* overlay)
{
    if (!overlay && m_pOverlay)
        m_pOverlay->hideControlPanel();
    m_pOverlay = overlay;
}

} // namespace Client::Calls
