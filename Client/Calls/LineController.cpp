#include "Client/Calls/LineController.h"

#include <algorithm>

#include "Client/platform/WJUserAgentDelegate.h"
#include "useragent/WJCoreLogger.h"

namespace Client::Calls {

namespace {
WJCallRef CallOf(const Notification& note)
{
    const WJCallRef* call = std::any_cast<WJCallRef>(&note.object);
    return call ? *call : WJCallRef();
}
} // namespace

LineController::LineController(Environment environment) : m_Env(std::move(environment))
{
    m_pAlert = std::make_unique<AcceptRejectAlertController>(m_Env.calls, m_Env.preferences);
    m_pSleep = std::make_unique<SystemSleepController>(*m_Env.power);
    m_pVideo = std::make_unique<VideoWindowController>(m_Env.calls);

    const auto added = [this](const char* line) {
        return [this, line](const WJCallRef& call, const Notification&) {
            WJCoreLogger::logTraceInMethod("LineController", line, m_Env.calls.calls->facts(call).callId);
            NotifyOthers(call);
            AddCallController(call);
            PauseMusic();
        };
    };
    Observe("kCallInitiated", added("Outgoing call initiated: %d.\n"));
    Observe("kCallInitiatedByFeature", added("Outgoing call initiated: %d.\n"));
    Observe("kCallEstablishedByBridgedUser", added("Outgoing call initiated: %d.\n"));
    Observe("kCallIncoming", added("Incoming call: %d.\n"));
    Observe("kCallEstablished", [this](const WJCallRef& call, const Notification&) {
        WJCoreLogger::logTraceInMethod("LineController", "Established call %d.\n", m_Env.calls.calls->facts(call).callId);
        NotifyOthers(call);
        if (m_Env.chat)
            m_Env.chat->changeiChatStatus();
        PauseMusic();
    });
    Observe("kCallOnHold", [this](const WJCallRef& call, const Notification&) {
        WJCoreLogger::logTraceInMethod("LineController", "call held: %d.\n", m_Env.calls.calls->facts(call).callId);
        NotifyOthers(call);
    });
    Observe("kCallUpdated", [this](const WJCallRef& call, const Notification&) {
        WJCoreLogger::logTraceInMethod("LineController", "Updated call: %d.\n", m_Env.calls.calls->facts(call).callId);
        NotifyOthers(call);
        PauseMusic();
    });
    Observe("kCallEnded", [this](const WJCallRef& call, const Notification&) {
        const CallFacts facts = m_Env.calls.calls->facts(call);
        WJCoreLogger::logTraceInMethod("LineController", "Ended call %d.\n", facts.callId);
        NotifyOthers(call);
        RemoveCallController(call);
        if (m_Env.music)
            m_Env.music->resumeITunesIfNeeded();
        if (m_Env.chat)
            m_Env.chat->revertiChatStatusIfNeeded();
        if (facts.missed && facts.incoming && !facts.bridged && m_Env.missedCall)
            m_Env.missedCall(call);
    });
    Observe("kCallJoinFailed", [this](const WJCallRef& call, const Notification&) {
        NotifyOthers(call);
        RemoveCallController(call);
    });
    Observe("kCallAnswerFailed", [this](const WJCallRef& call, const Notification& n) {
        NotifyOthers(call);
        std::string text = m_Env.calls.text("kCallAnswerFailed");
        if (auto it = n.userInfo.find(kWJLocalizedErrorDescriptionKey); it != n.userInfo.end())
            if (const auto* s = std::any_cast<std::string>(&it->second); s && !s->empty())
                text = *s;
        ShowSheet(text);
    });
    Observe("kCallTransferFailed", [this](const WJCallRef& call, const Notification&) {
        NotifyOthers(call);
        ShowSheet(m_Env.calls.text("Transfer failed"));
    });
    Observe("kCallVideoActivity", [this](const WJCallRef&, const Notification&) { UpdateDisplaySleepStatus(); });
    Observe("kCallMovedToConference", [this](const WJCallRef& call, const Notification&) { RemoveCallController(call); });
    Observe("kCallMoveToConferenceFailed",
            [this](const WJCallRef&, const Notification&) { ShowSheet(m_Env.calls.text("Conference failed")); });
    Observe("kConferenceSessionLimitReached", [this](const WJCallRef&, const Notification&) {
        ShowSheet(m_Env.calls.text("Failed: Conference Participant Limit Reached"));
    });
    Observe("kConferenceServiceUnavailable", [this](const WJCallRef&, const Notification&) {
        ShowSheet(m_Env.calls.text("Failed: Conferencing not allowed (Service unavilable)"));
    });
}

LineController::~LineController()
{
    m_Observers.clear();
    // The panels leave the window while it still stands.
    while (!m_Controllers.empty())
        RemoveCallController(m_Controllers.back()->call());
}

void LineController::PauseMusic()
{
    if (m_Env.music)
        m_Env.music->pauseITunes();
}

void LineController::Observe(const char* name, std::function<void(const WJCallRef&, const Notification&)> handler)
{
    NotificationCenter& center = *m_Env.calls.center;
    m_Observers.emplace_back(center, center.addObserver(name, [handler = std::move(handler)](const Notification& n) {
        handler(CallOf(n), n);
    }));
}

CallController* LineController::findCallControllerByCall(const WJCallRef& call) const
{
    // The call object, not its id, names the panel.
    for (const auto& c : m_Controllers)
        if (c->call() == call)
            return c.get();
    return nullptr;
}

int LineController::height() const
{
    int total = 0;
    for (int h : m_Heights)
        total += h;
    return total;
}

// Panels of held, ringing or alerting calls are not told.
void LineController::NotifyOthers(const WJCallRef& call)
{
    const int id = m_Env.calls.calls->facts(call).callId;
    // A panel may go while it hears of the change: walk a copy.
    std::vector<CallController*> panels;
    for (const auto& c : m_Controllers)
        panels.push_back(c.get());
    for (CallController* c : panels) {
        const CallFacts facts = m_Env.calls.calls->facts(c->call());
        if (facts.isStateOnCall() && facts.callId != id)
            c->otherCallsStateChanged();
    }
}

void LineController::AddCallController(const WJCallRef& call)
{
    if (!call)
        return;
    // One panel per call object: a second notification for a call that has one adds nothing.
    if (findCallControllerByCall(call))
        return;
    const int id = m_Env.calls.calls->facts(call).callId;
    WJCoreLogger::logTraceInMethod("LineController", "Adding CallController for %d\n", id);
    auto controller = std::make_unique<CallController>(call, m_Env.calls);
    controller->awakeFromNib();
    View::IPanel& panel = controller->view();
    if (panel.height() <= 0)
        panel.setHeight(kDefaultPanelHeight);
    const int h = panel.height();
    View::IWindow& window = *m_Env.calls.mainWindow;
    const int before = window.height();
    m_Controllers.push_back(std::move(controller));
    m_Heights.push_back(h);
    // Stacked below the others: the oldest call at the top, the newest at the bottom.
    window.addPanel(panel);
    window.setHeight(before);
    resizeWindowAndViewsByDelta(h);
    UpdateDisplaySleepStatus();
    m_pSleep->preventSleep();
    WJCoreLogger::logTraceInMethod("LineController", "Added CallController for %d\n", id);
}

void LineController::RemoveCallController(const WJCallRef& call)
{
    CallController* controller = findCallControllerByCall(call);
    View::IWindow& window = *m_Env.calls.mainWindow;
    if (!controller || controller->view().container() != &window)
        return;
    controller->prepareForClose();
    const auto at = size_t(std::find_if(m_Controllers.begin(), m_Controllers.end(),
                                        [&](const auto& c) { return c.get() == controller; }) -
                           m_Controllers.begin());
    const int h = m_Heights[at];
    const int before = window.height();
    window.removePanel(controller->view());
    window.setHeight(before);
    resizeWindowAndViewsByDelta(-h);
    m_Controllers.erase(m_Controllers.begin() + long(at));
    m_Heights.erase(m_Heights.begin() + long(at));
    m_pSleep->permitSleep();
    UpdateDisplaySleepStatus();
}

// The top edge stays; the window's minimum follows, so the user cannot hide a panel.
void LineController::resizeWindowAndViewsByDelta(int delta)
{
    View::IWindow& window = *m_Env.calls.mainWindow;
    window.setMinimumHeight(std::max(0, window.minimumHeight() + delta));
    window.setHeight(window.height() + delta);
}

void LineController::UpdateDisplaySleepStatus()
{
    bool video = false;
    for (const auto& c : m_Controllers)
        video = video || m_Env.calls.calls->facts(c->call()).videoActive;
    m_pSleep->updateDisplaySleepSatus(video);
}

void LineController::ShowSheet(const std::string& message)
{
    // The message is shown as it stands, never read as a format.
    m_pSheet = m_Env.calls.views->makeAlert(m_Env.calls.mainWindow, "Error");
    m_pSheet->setTitle(m_Env.calls.text("Error"));
    m_pSheet->setMessageText(message);
    m_pSheet->addButton(m_Env.calls.text("kOK"));
    m_pSheet->beginSheet();
}

} // namespace Client::Calls
