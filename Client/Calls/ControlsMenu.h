#pragma once
// The menu bar's Controls menu: its items act on the current call (the latest call that appeared,
// or the one left when it ends), carried out by a call-control interactor, and which of them are
// enabled follows the call's appearance state. Of two items that share a key (hold and resume,
// mute and unmute, pause and resume video) only the enabled one carries it, so the key always
// does the one thing available. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "Client/Calls/CallAppearance.h"
#include "Client/Calls/CallControlInteractor.h"
#include "Client/Calls/CallsEnvironment.h"
#include "Client/Calls/Transfer.h"

namespace Client::Calls {

// The keys, typed with Ctrl.
inline constexpr const char* kHoldKeyEquivalent = "h";
inline constexpr const char* kResumeKeyEquivalent = "h";
inline constexpr const char* kMuteKeyEquivalent = "m";
inline constexpr const char* kUnMuteKeyEquivalent = "m";
inline constexpr const char* kPauseVideoKeyEquivalent = "p";
inline constexpr const char* kUnPauseVideoKeyEquivalent = "p";
inline constexpr const char* kEmptyKeyEquivalent = "";

class ControlsMenuController final : public CallAppearance, public CallControlDelegate {
public:
    // Fills the menu and follows the calls from now on; the menu outlives the controller.
    ControlsMenuController(const CallsEnvironment& environment, View::IMenu& menu);
    ~ControlsMenuController() override;
    ControlsMenuController(const ControlsMenuController&) = delete;
    ControlsMenuController& operator=(const ControlsMenuController&) = delete;

    const WJCallRef& currentCall() const { return m_pCurrentCall; }
    TransferWindowController* transferWindow() { return m_pTransferWindow.get(); }

    void perform(CallAppearanceOp op) override;

    void callUpdated(const WJCallRef&) override { UpdateMenu(); }
    void callAnswerFailed(const WJCallRef&, const Reason&) override { UpdateMenu(); }
    void callWillHold(const WJCallRef&) override { UpdateMenu(); }
    void callDidHold(const WJCallRef&) override { UpdateMenu(); }
    void callHoldFailed(const WJCallRef&, const Reason&) override { UpdateMenu(); }
    void callResumeFailed(const WJCallRef&, const Reason&) override { UpdateMenu(); }
    void callDidResume(const WJCallRef& call) override;
    void conferenceUpdated(const WJCallRef&) override { UpdateMenu(); }
    void audioMuted() override { UpdateMenu(); }
    void audioUnmuted() override { UpdateMenu(); }
    // The core refused a video change for now: the item disabled at the press is offered again.
    void videoMidCallActionNotAllowedAtMoment(const WJCallRef&) override { UpdateMenu(); }

private:
    void MakeCurrent(WJCallRef call);
    void Release();
    void UpdateMenu();
    void RebuildTransferItem();
    void CallEnded(const WJCallRef& ended);
    void ShowTransferTargetInputWindow();
    void ProcessTransfer(int tag);
    // Enables the item with the key, or disables it and takes the key away.
    static void Enable(View::IMenuItem& item, const char* key);
    static void Disable(View::IMenuItem& item);

    const CallsEnvironment& m_Env;
    View::IMenu& m_Menu;
    View::IMenuItem* m_pAnswerAudio;
    View::IMenuItem* m_pAnswerVideo;
    View::IMenuItem* m_pStop;
    View::IMenuItem* m_pHold;
    View::IMenuItem* m_pResume;
    View::IMenuItem* m_pMute;
    View::IMenuItem* m_pUnmute;
    View::IMenuItem* m_pPauseVideo;
    View::IMenuItem* m_pUnpauseVideo;
    View::IMenuItem* m_pEscalate;
    View::IMenuItem* m_pDeescalate;
    View::IMenuItem* m_pTransfer;
    View::IMenuItem* m_pConference;
    WJCallRef m_pCurrentCall;
    std::unique_ptr<CallControlInteractor> m_pInteractor;
    std::unique_ptr<CallAppearanceUpdater> m_pUpdater;
    std::unique_ptr<TransferWindowController> m_pTransferWindow;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client::Calls
