#pragma once
// What the status strip shows for each registration state: one interface state per registration
// state, made fresh at every change of state, painting the strip through UIConnectionStatusDisplay.
// What each one shows is a row of one table (UIConnectionStates.cpp). Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "Client/platform/LocaleInteractor.h"
#include "Client/platform/Localizer.h"
#include "Client/platform/RunLoop.h"
#include "Client/platform/StateMachine.h"

namespace Client {

// The strip's operations, as the displayer implements them.
class UIConnectionStatusDisplay {
public:
    virtual ~UIConnectionStatusDisplay() = default;
    virtual void startProgressIndicator() = 0;
    virtual void stopProgressIndicator() = 0;
    virtual void setExtensionLabel(const std::string& extension) = 0;
    virtual void setConnectionStatusOnline() = 0;
    virtual void setConnectionStatusOffline() = 0;
    // A passing text in the pop-up ("Connecting..."), already localised.
    virtual void setConnectionStatus(const std::string& text) = 0;
    virtual void enableConnectionStatusChange() = 0;
    virtual void disableConnectionStatusChange() = 0;
    virtual void setStatusMessage(const std::string& text) = 0;
    virtual void setStatusMessageUsingCode(int code) = 0;
    // Why the sign-in failed, already localised: shown like a coded message, its details those of
    // the user agent's last login failure.
    virtual void setLoginFailureMessage(const std::string& text) = 0;
    virtual void clearStatusMessage() = 0;
    virtual void showAlertIcon() = 0;
    virtual void hideAlertIcon() = 0;
    virtual void showDetailedMessage() = 0;
};

// What the interface states read besides their registration state.
struct UIStateServices {
    StateMachine* stateMachine = nullptr;
    RunLoop* loop = nullptr;
    const Localizer* texts = nullptr;
    const LocaleInteractor* locale = nullptr;
};

class UIConnectionState {
public:
    virtual ~UIConnectionState() = default;
    virtual void updateUI() = 0;
    // Undoes what lasts beyond updateUI (the countdown); nothing for most states.
    virtual void clearUI() {}
    virtual UIConnectionStatusDisplay* delegate() = 0;
    virtual void setDelegate(UIConnectionStatusDisplay* delegate) = 0;
    virtual RegistrationState* registrationState() = 0;
    virtual void setRegistrationState(RegistrationState* state) = 0;
    // The class name ("LoggingInUIState").
    virtual const char* name() const = 0;
};

namespace UIStates {
struct Row;
}

// The strip's words for a failed sign-in: a short sentence the user can act on, empty when the core
// said no more than that it failed.
std::string loginFailureSentence(const WJLoginFailure& failure, const Localizer& texts);
// The details window's text: the sentence, then the server, the transport and its last answer.
std::string loginFailureDetails(const WJLoginFailure& failure, const Localizer& texts);
// The user agent's last login failure, when there is one with words to say.
std::optional<WJLoginFailure> lastLoginFailure(StateMachine* machine);

// Paints its table row.
class BaseConnectionUIState : public UIConnectionState {
public:
    BaseConnectionUIState(const UIStates::Row& row, RegistrationState* registrationState, UIStateServices services);
    void updateUI() override;
    UIConnectionStatusDisplay* delegate() override { return m_pDelegate; }
    void setDelegate(UIConnectionStatusDisplay* delegate) override { m_pDelegate = delegate; }
    RegistrationState* registrationState() override { return m_pRegistrationState; }
    void setRegistrationState(RegistrationState* state) override { m_pRegistrationState = state; }
    const char* name() const override;

protected:
    // The steps that depend on the machine or the registration state.
    virtual void Countdown() {}
    std::string Text(const char* key) const;

    const UIStates::Row& m_Row;
    UIConnectionStatusDisplay* m_pDelegate = nullptr;
    RegistrationState* m_pRegistrationState;
    UIStateServices m_Services;
};

// While failing over, a countdown to the next attempt, read from the registration state every second.
class ServerSelectionUIState final : public BaseConnectionUIState {
public:
    using BaseConnectionUIState::BaseConnectionUIState;
    ~ServerSelectionUIState() override;
    void clearUI() override;
    bool isCountingDown() const { return m_RetryDisplayTimer.has_value(); }

    // The text for that many seconds: "Retrying_s" below a minute, "Retrying_ms" below an hour,
    // "Retrying_hms" from an hour on, each a date-format pattern.
    static std::string retryingMessage(double seconds, const Localizer& texts, const LocaleInteractor& locale);

private:
    void Countdown() override;
    void SetStatusMessageRetry();
    void StartRetryTimer();
    void StopRetryTimer();

    std::optional<RunLoop::TimerId> m_RetryDisplayTimer;
};

} // namespace Client
