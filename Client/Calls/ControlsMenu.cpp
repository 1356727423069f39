#include "Client/Calls/ControlsMenu.h"

#include "useragent/Calls/WJCall.h"
#include "useragent/UserAgent.h"
#include "useragent/WJCoreLogger.h"

namespace Client::Calls {

namespace {

constexpr const char* kTag = "ControlsMenuController";

} // namespace

ControlsMenuController::ControlsMenuController(const CallsEnvironment& environment, View::IMenu& menu)
    : m_Env(environment), m_Menu(menu)
{
    auto add = [&](const char* title, std::function<void()> action) {
        View::IMenuItem& item = m_Menu.addItem(title);
        item.setTitle(m_Env.text(title));
        item.setAction(std::move(action));
        item.setEnabled(false);
        return &item;
    };
    m_pAnswerAudio = add("Answer", [this] { if (m_pInteractor) m_pInteractor->answerAudioCall(); });
    m_pAnswerVideo = add("Answer with Video", [this] { if (m_pInteractor) m_pInteractor->answerVideoCall(); });
    m_pStop = add("End Call", [this] { if (m_pInteractor) m_pInteractor->hangUp(); });
    m_Menu.addSeparator();
    // Hold and pause take their item's key away at once, before the call's state has changed.
    m_pHold = add("Hold", [this] {
        perform(CallAppearanceOp::disableHoldCall);
        if (m_pInteractor)
            m_pInteractor->hold();
    });
    m_pResume = add("Resume", [this] {
        perform(CallAppearanceOp::disableResumeCall);
        if (m_pInteractor)
            m_pInteractor->resume();
    });
    m_pMute = add("Mute", [this] { if (m_pInteractor) m_pInteractor->muteAudio(); });
    m_pUnmute = add("Unmute", [this] { if (m_pInteractor) m_pInteractor->unmuteAudio(); });
    m_Menu.addSeparator();
    m_pPauseVideo = add("Pause Video", [this] {
        perform(CallAppearanceOp::disablePauseVideo);
        if (m_pInteractor)
            m_pInteractor->pauseVideo();
    });
    m_pUnpauseVideo = add("Resume Video", [this] {
        perform(CallAppearanceOp::disableUnPauseVideo);
        if (m_pInteractor)
            m_pInteractor->unPauseVideo();
    });
    m_pEscalate = add("Add Video", [this] { if (m_pInteractor) m_pInteractor->escalateToVideo(); });
    m_pDeescalate = add("Drop Video", [this] { if (m_pInteractor) m_pInteractor->deEscalateToAudio(); });
    m_Menu.addSeparator();
    m_pTransfer = add("Transfer", [this] { ShowTransferTargetInputWindow(); });
    m_pConference = add("Conference", [this] { if (m_pInteractor) m_pInteractor->conference(); });

    NotificationCenter& center = *m_Env.center;
    observeEach<Note::CallIncoming, Note::CallInitiated, Note::CallEstablishedByBridgedUser, Note::CallInitiatedByFeature,
                Note::CallEstablished>(center, m_Observers, [this](const auto& p) {
        if (WJCallRef call = callOf(p)) {
            MakeCurrent(call);
            UpdateMenu();
        }
    });
    observeEach<Note::CallUpdated, Note::CallWillHold, Note::CallOnHold>(center, m_Observers, [this] { UpdateMenu(); });
    m_Observers.push_back(observe<Note::CallEnded>(center, [this](const Note::CallEnded::Payload& p) { CallEnded(callOf(p)); }));
    m_Observers.push_back(observe<Note::UserDidEnterCallPreservation>(center, [this] {
        if (m_pUpdater)
            m_pUpdater->execute();
    }));
}

ControlsMenuController::~ControlsMenuController()
{
    m_Observers.clear();
    m_pTransfer->setSubmenu(nullptr);
}

void ControlsMenuController::Enable(View::IMenuItem& item, const char* key)
{
    item.setEnabled(true);
    item.setKeyEquivalent(key);
}

void ControlsMenuController::Disable(View::IMenuItem& item)
{
    item.setKeyEquivalent(kEmptyKeyEquivalent);
    item.setEnabled(false);
}

void ControlsMenuController::perform(CallAppearanceOp op)
{
    using Op = CallAppearanceOp;
    switch (op) {
    case Op::enableAnswerCall: m_pAnswerAudio->setEnabled(true); break;
    case Op::hideAnswerCall: m_pAnswerAudio->setEnabled(false); break;
    case Op::enableAnswerCallWithVideo: m_pAnswerVideo->setEnabled(true); break;
    case Op::hideAnswerCallWithVideo: m_pAnswerVideo->setEnabled(false); break;
    case Op::enableRejectCall: m_pStop->setEnabled(true); break;
    case Op::hideRejectCall: m_pStop->setEnabled(false); break;
    case Op::enableTransferCall: m_pTransfer->setEnabled(true); break;
    case Op::disableTransferCall:
    case Op::hideTransferCall: m_pTransfer->setEnabled(false); break;
    case Op::enableEscalateToVideoCall: m_pEscalate->setEnabled(true); break;
    case Op::disableEscalateToVideoCall:
    case Op::hideEscalateToVideoCall: m_pEscalate->setEnabled(false); break;
    case Op::enableDeescalateToAudioCall: m_pDeescalate->setEnabled(true); break;
    case Op::disableDeescalateToAudioCall:
    case Op::hideDeescalateToAudioCall: m_pDeescalate->setEnabled(false); break;
    case Op::enableHoldCall:
        perform(Op::disableResumeCall);
        Enable(*m_pHold, kHoldKeyEquivalent);
        break;
    case Op::enableHoldConference:
        perform(Op::disableResumeCall);
        m_pHold->setEnabled(true);
        break;
    case Op::disableHoldCall: Disable(*m_pHold); break;
    case Op::enableResumeCall:
    case Op::enableResumeConference:
        perform(Op::disableHoldCall);
        Enable(*m_pResume, kResumeKeyEquivalent);
        break;
    case Op::disableResumeCall: Disable(*m_pResume); break;
    case Op::hideHoldCall:
        perform(Op::disableHoldCall);
        perform(Op::disableResumeCall);
        break;
    case Op::enableEndCall:
    case Op::enableEndConference: m_pStop->setEnabled(true); break;
    case Op::disableEndCall:
    case Op::hideEndCall: m_pStop->setEnabled(false); break;
    case Op::enableMuteAudio:
        perform(Op::disableUnMuteAudio);
        Enable(*m_pMute, kMuteKeyEquivalent);
        break;
    case Op::disableMuteAudio: Disable(*m_pMute); break;
    case Op::enableUnMuteAudio:
        perform(Op::disableMuteAudio);
        Enable(*m_pUnmute, kUnMuteKeyEquivalent);
        break;
    case Op::disableUnMuteAudio: Disable(*m_pUnmute); break;
    case Op::hideMuteAudio:
        perform(Op::disableMuteAudio);
        perform(Op::disableUnMuteAudio);
        break;
    case Op::enablePauseVideo:
        perform(Op::disableUnPauseVideo);
        Enable(*m_pPauseVideo, kPauseVideoKeyEquivalent);
        break;
    case Op::disablePauseVideo: Disable(*m_pPauseVideo); break;
    case Op::enableUnPauseVideo:
        perform(Op::disablePauseVideo);
        Enable(*m_pUnpauseVideo, kUnPauseVideoKeyEquivalent);
        break;
    case Op::disableUnPauseVideo: Disable(*m_pUnpauseVideo); break;
    case Op::hidePauseVideo:
        perform(Op::disablePauseVideo);
        perform(Op::disableUnPauseVideo);
        break;
    case Op::enableConference: m_pConference->setEnabled(true); break;
    case Op::hideConference:
    case Op::disableConference: m_pConference->setEnabled(false); break;
    default: break; // join and the feature menu are not in this menu
    }
}

void ControlsMenuController::callDidResume(const WJCallRef&)
{
    if (m_pTransferWindow)
        m_pTransferWindow->processCallResume(m_pCurrentCall);
    UpdateMenu();
}

void ControlsMenuController::MakeCurrent(WJCallRef call)
{
    m_pCurrentCall = std::move(call);
    m_pInteractor = std::make_unique<CallControlInteractor>(m_pCurrentCall, *m_Env.center, *m_Env.calls, *m_Env.agent);
    m_pInteractor->setDelegate(this);
    m_pUpdater = std::make_unique<CallAppearanceUpdater>(m_pCurrentCall, *m_Env.calls, *m_Env.agent);
    m_pUpdater->setDelegate(this);
}

void ControlsMenuController::Release()
{
    m_pUpdater.reset();
    m_pInteractor.reset();
    m_pCurrentCall.reset();
}

void ControlsMenuController::UpdateMenu()
{
    RebuildTransferItem();
    WJCoreLogger::logTraceInMethod(kTag, "Transfer menu updated");
    if (m_pUpdater)
        m_pUpdater->execute();
    WJCoreLogger::logTraceInMethod(kTag, "Call appearance updated for call : %d",
                                   m_pCurrentCall ? m_pCurrentCall->callId() : -1);
}

void ControlsMenuController::RebuildTransferItem()
{
    WJCoreLogger::logTraceInMethod(kTag, "Update Transfer Menu.");
    TransferMenuBuilder builder(m_Env);
    std::unique_ptr<View::IMenu> menu = builder.buildTransferMenu([this] { ShowTransferTargetInputWindow(); },
                                                                  [this](int tag) { ProcessTransfer(tag); }, true);
    if (!menu || menu->items().size() < 2) {
        m_pTransfer->setSubmenu(nullptr);
        m_pTransfer->setTitle(m_Env.text("Transfer"));
        WJCoreLogger::logTraceInMethod(kTag, "Transfer menu updated.");
        return;
    }
    m_pTransfer->setSubmenu(std::move(menu));
    m_pTransfer->setTitle(m_Env.text("Transfer To..."));
}

void ControlsMenuController::ShowTransferTargetInputWindow()
{
    if (!m_pCurrentCall)
        return;
    m_pCurrentCall->holdCall();
    m_pTransferWindow = std::make_unique<TransferWindowController>(m_pCurrentCall, m_Env);
    m_pTransferWindow->openSheet();
}

void ControlsMenuController::ProcessTransfer(int tag)
{
    if (WJCallRef held = m_Env.agent->lookupExpectedCallWithId(tag))
        held->transferToExistingCall(m_pCurrentCall);
}

void ControlsMenuController::CallEnded(const WJCallRef& ended)
{
    WJCoreLogger::logTraceInMethod(kTag, "Process End Call.");
    if (m_pTransferWindow) {
        WJCoreLogger::logTraceInMethod(kTag, "Ask transfer window to end call, %d.", ended ? ended->callId() : -1);
        m_pTransferWindow->processCallEnded(ended);
    }
    WJCallRef next = m_Env.agent->activeCall();
    if (!next) {
        const WJCallList present = m_Env.agent->presentCallsList();
        if (present.size() == 1)
            next = present.front();
    }
    WJCoreLogger::logTraceInMethod(kTag, "Next call in presentCallsList - %d", next ? next->callId() : -1);
    if (next && next == m_pCurrentCall)
        return;
    if (next) {
        Release();
        WJCoreLogger::logTraceInMethod(kTag, "Current call released.");
        MakeCurrent(next);
        WJCoreLogger::logTraceInMethod(kTag, "New current call");
        UpdateMenu();
        WJCoreLogger::logTraceInMethod(kTag, "Menu updated.");
        return;
    }
    UpdateMenu();
    WJCoreLogger::logTraceInMethod(kTag, "Menu updated.");
    Release();
    WJCoreLogger::logTraceInMethod(kTag, "Current call released.");
}

} // namespace Client::Calls
