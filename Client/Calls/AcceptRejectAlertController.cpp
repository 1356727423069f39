#include "Client/Calls/AcceptRejectAlertController.h"

#include <algorithm>

#include "Client/Calls/CallDisplay.h"
#include "useragent/UserAgent.h"
#include "useragent/WJCoreLogger.h"

namespace Client::Calls {

// ---- One ringing call ----

AcceptRejectViewController::Controls AcceptRejectViewController::MakeControls(const CallsEnvironment& environment)
{
    Controls c;
    c.view = environment.views->makePanel("Incoming Call");
    c.picture = &environment.views->addImageDataView(*c.view, "Caller Picture");
    c.name = &c.view->addLabel("Caller Name");
    c.number = &c.view->addLabel("Caller Number");
    c.answer = &c.view->addButton("Answer");
    c.answer->setTitle(environment.text("Answer"));
    c.answerVideo = &c.view->addButton("Answer with Video");
    c.answerVideo->setTitle(environment.text("Answer with Video"));
    c.reject = &c.view->addButton("Reject");
    c.reject->setTitle(environment.text("Reject"));
    return c;
}

AcceptRejectViewController::AcceptRejectViewController(WJCallRef call, const CallsEnvironment& environment)
    : AcceptRejectViewController(std::move(call), environment, MakeControls(environment))
{
}

AcceptRejectViewController::AcceptRejectViewController(WJCallRef call, const CallsEnvironment& environment, Controls controls)
    : m_pCall(std::move(call)), m_Env(environment), m_pView(std::move(controls.view)), m_pPicture(controls.picture),
      m_pName(controls.name), m_pNumber(controls.number), m_pAnswer(controls.answer), m_pAnswerVideo(controls.answerVideo),
      m_pReject(controls.reject)
{
    m_pAnswer->setAction([this] { answerCallWithAudio(); });
    m_pAnswerVideo->setAction([this] { answerCallWithVideo(); });
    m_pReject->setAction([this] { rejectCall(); });
    // Controls handed on from an earlier call come disabled unless the alert readied them while idle.
    m_pAnswer->setEnabled(true);
    m_pReject->setEnabled(true);

    FillCaller();
    const bool video = m_Env.calls->facts(m_pCall).hasVideo && m_Env.agent->isVideoAllowed();
    m_pAnswerVideo->setHidden(!video);
    m_pAnswerVideo->setEnabled(video);
    m_Updated = observe<Note::CallUpdated>(*m_Env.center, [this](const Note::CallUpdated::Payload& p) {
        if (p.object && *p.object == m_pCall)
            FillCaller();
    });
}

AcceptRejectViewController::~AcceptRejectViewController()
{
    m_Updated = ObserverToken();
    if (!m_pView)
        return;
    m_pAnswer->setEnabled(false);
    m_pAnswerVideo->setEnabled(false);
    m_pReject->setEnabled(false);
}

AcceptRejectViewController::Controls AcceptRejectViewController::releaseControls()
{
    m_Updated = ObserverToken();
    for (View::IButton* button : {m_pAnswer, m_pAnswerVideo, m_pReject}) {
        button->setEnabled(false);
        button->setAction({});
    }
    return Controls{std::move(m_pView), m_pPicture, m_pName, m_pNumber, m_pAnswer, m_pAnswerVideo, m_pReject};
}

void AcceptRejectViewController::FillCaller()
{
    const CallFacts facts = m_Env.calls->facts(m_pCall);
    const CallerProfile profile(facts, *m_Env.calls, m_Env.addressBook);
    m_pName->setText(profile.callerName());
    m_pNumber->setText(profile.callerAddress().value_or(""));
    showCallerImage(*m_pPicture, profile.callerImage(), kNoPicture);
    m_pPicture->setCornerRadius(kProfilePictureCornerRadius);
}

// The panel stays until the call's state notification takes it away.
void AcceptRejectViewController::answerCallWithAudio() { m_Env.agent->answerCallWithAudio(m_pCall); }
void AcceptRejectViewController::answerCallWithVideo() { m_Env.agent->answerCallWithVideo(m_pCall); }
void AcceptRejectViewController::rejectCall() { m_Env.agent->endCall(m_pCall); }

// ---- The window ----

AcceptRejectAlertController::AcceptRejectAlertController(const CallsEnvironment& environment, UserDefaults* preferences)
    : m_Env(environment), m_pPreferences(preferences)
{
    m_pWindow = m_Env.views->makeWindow("Incoming Call");
    m_pWindow->setTitle(m_Env.text("Incoming Call"));
    m_pWindow->setFloating(true);
    // Its panels come and go with every call; each handed-back one serves the next.
    m_pWindow->setKeepsRemovedPanels(true);
    NotificationCenter& center = *m_Env.center;
    m_Observers.push_back(observe<Note::CallIncoming>(center, [this](const Note::CallIncoming::Payload& p) {
        if (WJCallRef c = callOf(p))
            IncomingCall(c);
    }));
    observeEach<Note::CallEstablished, Note::CallEnded>(center, m_Observers, [this](const auto& p) {
        if (WJCallRef c = callOf(p))
            AnsweredOrEnded(c);
    });
    MakeSparePanel();
}

AcceptRejectAlertController::~AcceptRejectAlertController()
{
    m_Observers.clear();
    // The panels leave the window before it goes.
    m_Incoming.clear();
}

bool AcceptRejectAlertController::AlertsWanted() const
{
    return !m_pPreferences || m_pPreferences->boolForKey(kAlertsForIncomingCalls);
}

void AcceptRejectAlertController::IncomingCall(const WJCallRef& call)
{
    if (m_Env.calls->facts(call).bridged)
        return;
    if (!m_Spares.empty()) {
        m_Incoming.push_back(std::make_unique<AcceptRejectViewController>(call, m_Env, std::move(m_Spares.back())));
        m_Spares.pop_back();
    } else {
        m_Incoming.push_back(std::make_unique<AcceptRejectViewController>(call, m_Env));
    }
    LayoutPanels();
    if (AlertsWanted() && m_Incoming.size() == 1) {
        // Return or Space answers the first call.
        m_pWindow->setDefaultButton(m_Incoming.front()->btAnswerCallWithAudio());
        m_pWindow->fadeIn(kFadeInSeconds);
        m_pWindow->makeFirstResponder(m_Incoming.front()->btAnswerCallWithAudio());
    }
    PrepareSparePanel();
}

// After the tasks of this turn of the loop, so that the alert is on the screen first. A panel handed
// back by a call that went gets its buttons enabled then (each change restyles the button), still
// acting on nothing until a call takes it.
void AcceptRejectAlertController::PrepareSparePanel()
{
    if ((!m_Spares.empty() && !m_bSpareToReady) || m_bSparePosted || !m_Env.loop)
        return;
    m_bSparePosted = true;
    m_Env.loop->post([this, alive = std::weak_ptr<int>(m_pAlive)] {
        if (alive.expired())
            return;
        m_bSparePosted = false;
        if (m_Spares.empty())
            MakeSparePanel();
        if (m_bSpareToReady)
            for (auto& spare : m_Spares) {
                spare.answer->setEnabled(true);
                spare.reject->setEnabled(true);
            }
        m_bSpareToReady = false;
    });
}

void AcceptRejectAlertController::MakeSparePanel()
{
    m_Spares.push_back(AcceptRejectViewController::MakeControls(m_Env));
    // Measured now, while idle: the toolkit keeps each control's size, so that showing the panel
    // for a call measures only what the call filled in.
    (void)m_Spares.back().view->height();
}

void AcceptRejectAlertController::AnsweredOrEnded(const WJCallRef& call)
{
    const int id = m_Env.calls->facts(call).callId;
    auto it = std::find_if(m_Incoming.begin(), m_Incoming.end(), [&](const auto& panel) {
        return m_Env.calls->facts(panel->incomingCall()).callId == id;
    });
    if (it == m_Incoming.end())
        return;
    m_pWindow->removePanel((*it)->view());
    // Its controls serve the next call first: they have been laid out in the window already.
    if (m_Spares.size() == kSparePanels)
        m_Spares.erase(m_Spares.begin());
    m_Spares.push_back((*it)->releaseControls());
    m_bSpareToReady = true;
    m_Incoming.erase(it);
    LayoutPanels();
    if (m_Incoming.empty())
        m_pWindow->close();
    PrepareSparePanel();
}

// The first call's panel at the bottom, later ones stacked above it; the window as tall as they are.
void AcceptRejectAlertController::LayoutPanels()
{
    for (auto& panel : m_Incoming)
        m_pWindow->removePanel(panel->view());
    int height = 0;
    for (auto it = m_Incoming.rbegin(); it != m_Incoming.rend(); ++it) {
        m_pWindow->addPanel((*it)->view());
        height += (*it)->view().height();
    }
    if (height > 0)
        m_pWindow->setHeight(height);
}

} // namespace Client::Calls
