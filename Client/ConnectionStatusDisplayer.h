#pragma once
// The registration status strip of the main window: the status pop-up, the progress indicator and
// the message button with its alert icon and detail sheet. It follows the registration machine
// ("kStateMachineStateDidChange": the new state's interface state paints the strip) and a few
// notifications that paint it directly. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "Client/UIConnectionStates/UIConnectionState.h"
#include "Client/platform/Notifications.h"
#include "Client/view/Views.h"

namespace Client {

class ConnectionStatusDisplayer final : public UIConnectionStatusDisplay {
public:
    static constexpr const char* kAlertImage = "popup_alert";
    static constexpr int kPlainMessage = -1;
    // The message button's tag while it says why the sign-in failed.
    static constexpr int kLoginFailure = -2;

    struct Environment {
        NotificationCenter* center = nullptr;
        View::IViewFactory* views = nullptr;
        View::IWindow* window = nullptr; // holds the strip; the detail sheet opens over it
        View::StatusStripLayout strip{};
        UIStateServices services; // the machine, the run loop and the texts
    };

    explicit ConnectionStatusDisplayer(Environment environment);
    ~ConnectionStatusDisplayer() override;
    ConnectionStatusDisplayer(const ConnectionStatusDisplayer&) = delete;
    ConnectionStatusDisplayer& operator=(const ConnectionStatusDisplayer&) = delete;

    // UIConnectionStatusDisplay
    void startProgressIndicator() override;
    void stopProgressIndicator() override;
    void setExtensionLabel(const std::string& extension) override;
    void setConnectionStatusOnline() override;
    void setConnectionStatusOffline() override;
    void setConnectionStatus(const std::string& text) override;
    void enableConnectionStatusChange() override;
    void disableConnectionStatusChange() override;
    void setStatusMessage(const std::string& text) override;
    void setStatusMessageUsingCode(int code) override;
    void setLoginFailureMessage(const std::string& text) override;
    void clearStatusMessage() override;
    void showAlertIcon() override;
    void hideAlertIcon() override;
    void showDetailedMessage() override;

    void displayInitializingStatus();
    // The window is up while the core still starts.
    void displaySigningInStatus();
    void displayTerminatingStatus();
    static std::string initializingMenuString(const Localizer& texts);
    static std::string terminatingMenuString(const Localizer& texts);

    UIConnectionState* connectionUIState() { return m_pConnectionUIState.get(); }
    void setConnectionUIState(std::unique_ptr<UIConnectionState> state);
    // The message button's code, kPlainMessage for a plain message or none.
    int messageTag() const { return m_nMessageTag; }
    // The open detail sheet, or null.
    View::IAlert* detailSheet() { return m_pDetailSheet.get(); }

private:
    void HandleStateChanged(RegistrationState* state);
    void UpdateAudioNote();
    void ShowAudioNote();
    void ShowDetailedMessage(int code);
    void RemoveLastItem();
    // The online item says "Sign in as" the extension, and "Signed in as" while it is selected.
    void TitleOnlineItem();
    void SetItems(std::vector<std::string> items, int selected);
    std::string Text(const char* key) const;

    Environment m_Env;
    View::IPopUp* m_pPopUpStatus;
    View::IProgressIndicator* m_pProgressIndicator;
    View::IButton* m_pMessageButton;
    std::unique_ptr<UIConnectionState> m_pConnectionUIState;
    int m_nMessageTag = kPlainMessage;
    std::string m_sExtension;
    // Whether a microphone or a speaker is missing, as the device lists last said.
    bool m_bAudioNote = false;
    std::unique_ptr<View::IAlert> m_pDetailSheet;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client
