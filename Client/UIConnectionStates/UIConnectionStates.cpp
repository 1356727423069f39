/*
 * Turns a registration state into calls on the status strip. The table gives each state its steps,
 * and updateUI runs them in order against the delegate, asking the state machine only where a step
 * depends on it. ServerSelectionUIState adds a timer that repaints the remaining wait every
 * second, and the login failure functions supply the words shown beside it. A delegate must be set
 * before updateUI, or nothing is painted.
 */
#include <cmath>
#include <iterator>

#include "Client/RegistrationStateMachine.h"
#include "Client/UIConnectionStates/UIConnectionState.h"
#include "Client/UIConnectionStates/UIConnectionStateTable.h"
#include "useragent/UserAgent.h"

namespace Client {

namespace UIStates {

namespace {
using S = RegistrationStateId;
constexpr StepArg Do(Step s) { return StepArg{s, 0, nullptr}; }
constexpr StepArg Code(int code) { return StepArg{Step::Code, code, nullptr}; }
constexpr StepArg Status(const char* key) { return StepArg{Step::Status, 0, key}; }
} // namespace

// clang-format off
const Row kRows[] = {
    {S::Init, "InitUIState", {Do(Step::Offline), Do(Step::EnableChange), Do(Step::ProgressStop)}},
    {S::NetworkUnavailable, "NetworkUnavailableUIState",
        {Do(Step::Offline), Do(Step::DisableChange), Do(Step::AlertIcon), Code(1002), Do(Step::ProgressStop)}},
    {S::ServerSelection, "ServerSelectionUIState",
        {Do(Step::Offline), Do(Step::EnableChange), Do(Step::ProgressStop), Do(Step::Countdown)}},
    {S::LoggingIn, "LoggingInUIState",
        {Status("Connecting..."), Do(Step::DisableChange), Do(Step::ProgressStart), Do(Step::PreferredOrTrying),
         Do(Step::HideAlertIcon)}},
    {S::LoggedIn, "LoggedInUIState",
        {Do(Step::Online), Do(Step::EnableChange), Do(Step::ClearMessage), Do(Step::ProgressStop)}},
    {S::LoggingOff, "LoggingOffUIState",
        {Status("Disconnecting..."), Do(Step::DisableChange), Do(Step::ClearMessage), Do(Step::ProgressStart)}},
    {S::ServerDeactivating, "ServerDeactivatingUIState",
        {Do(Step::DisableChange), Do(Step::ProgressStart), Do(Step::AlertIcon), Do(Step::RetryOrDisconnecting)}},
    {S::CallPreservation, "PreservedCallUIState",
        {Do(Step::Online), Do(Step::DisableChange), Do(Step::ProgressStop), Do(Step::AlertIcon), Code(1005),
         Do(Step::ShowDetail)}},
    {S::LoggedInElseWhere, "LoggedInElseWhereUIState",
        {Do(Step::Online), Do(Step::EnableChange), Do(Step::ClearMessage), Do(Step::ProgressStop)}},
    {S::LoginProbation, "LoginProbationUIState",
        {Do(Step::Online), Do(Step::DisableChange), Do(Step::ProgressStop), Do(Step::AlertIcon), Code(1005),
         Do(Step::ShowDetail)}},
    {S::SystemSleep, "SystemSleepUIState",
        {Status("kSystemSleep"), Do(Step::DisableChange), Do(Step::ProgressStop), Do(Step::ClearMessage)}},
};
// clang-format on
const size_t kRowCount = std::size(kRows);

const Row* rowFor(RegistrationStateId state)
{
    // A linear search is enough for so short a table, and it leaves the rows free of any tie to
    // the enum's order.
    for (const Row& row : kRows)
        if (row.state == state)
            return &row;
    return nullptr;
}

} // namespace UIStates

using UIStates::Step;

namespace {

// Replaces only the first "%@". A translation without the placeholder comes back unchanged, so the
// value is then simply not shown.
std::string Fill(std::string text, const std::string& value)
{
    if (const size_t at = text.find("%@"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

std::string Localized(const Localizer& texts, const char* key) { return texts.localizedString(key, Localizer::kMainTable); }

} // namespace

// A refusal with no recorded answer gets a general text, since the "refused" sentence would have
// nothing to put in its placeholder. Unknown gives an empty string, which callers must expect.
std::string loginFailureSentence(const WJLoginFailure& failure, const Localizer& texts)
{
    using C = WJLoginFailure::Cause;
    switch (failure.cause) {
    case C::NoAnswer: return Localized(texts, "kSignInNoAnswer");
    case C::Refused:
        return failure.answer.empty() ? Localized(texts, "kCODMessageRegisterSettings")
                                      : Fill(Localized(texts, "kSignInRefused"), failure.answer);
    case C::NameNotFound: return Localized(texts, "kSignInNameNotFound");
    case C::CertificateRefused: return Localized(texts, "kSignInCertificateRefused");
    case C::ConnectionFailed: return Localized(texts, "kSignInConnectionFailed");
    case C::Unknown: break;
    }
    return {};
}

// Builds the sentence, a space and the advice, then a blank line, then one line each for server,
// transport and last answer. Empty fields get a substitute text, so the three lines are there for
// every cause. With an Unknown cause both sentence and advice are missing and the text starts with
// the line breaks.
std::string loginFailureDetails(const WJLoginFailure& failure, const Localizer& texts)
{
    using C = WJLoginFailure::Cause;
    std::string text = loginFailureSentence(failure, texts);
    const char* advice = failure.cause == C::Refused              ? "kSignInRefusedAdvice"
                         : failure.cause == C::NoAnswer           ? "kSignInNoAnswerAdvice"
                         : failure.cause == C::NameNotFound       ? "kSignInNameNotFoundAdvice"
                         : failure.cause == C::CertificateRefused ? "kSignInCertificateRefusedAdvice"
                         : failure.cause == C::ConnectionFailed   ? "kSignInConnectionFailedAdvice"
                                                                  : nullptr;
    if (advice)
        text += " " + Localized(texts, advice);
    const auto line = [&](const char* key, const std::string& value) { text += "\n" + Fill(Localized(texts, key), value); };
    // Each line starts with its own break, so this extra one makes the blank line.
    text += "\n";
    line("kSignInServer", failure.server.empty() ? Localized(texts, "kSignInUnknown") : failure.server);
    line("kSignInTransport", failure.transport.empty() ? Localized(texts, "kSignInUnknown") : failure.transport);
    line("kSignInLastAnswer", failure.answer.empty() ? Localized(texts, "kSignInNoAnswerAtAll") : failure.answer);
    return text;
}

std::optional<WJLoginFailure> lastLoginFailure(StateMachine* machine)
{
    UserAgent* agent = machine ? machine->userAgent() : nullptr;
    std::optional<WJLoginFailure> failure = agent ? agent->lastLoginFailure() : std::nullopt;
    // An Unknown cause has no sentence, so it counts as no failure and the caller falls back to
    // its plain message.
    if (failure && failure->cause == WJLoginFailure::Cause::Unknown)
        return std::nullopt;
    return failure;
}

BaseConnectionUIState::BaseConnectionUIState(const UIStates::Row& row, RegistrationState* registrationState,
                                             UIStateServices services)
    : m_Row(row), m_pRegistrationState(registrationState), m_Services(services)
{
}

const char* BaseConnectionUIState::name() const { return m_Row.name; }

// Without a localizer the key itself is shown, which reads well for keys such as "Connecting...".
std::string BaseConnectionUIState::Text(const char* key) const
{
    return m_Services.texts ? m_Services.texts->localizedString(key, Localizer::kMainTable) : key;
}

void BaseConnectionUIState::updateUI()
{
    UIConnectionStatusDisplay* d = m_pDelegate;
    if (!d)
        return;
    StateMachine* machine = m_Services.stateMachine;
    for (const UIStates::StepArg& s : m_Row.steps) {
        switch (s.step) {
        // Unused places in a row's eight steps are filled with End, so the first one finishes the
        // row: LoggedIn has four steps and stops at the fifth place. A step written after an End
        // would not run.
        case Step::End: return;
        case Step::Offline: d->setConnectionStatusOffline(); break;
        case Step::Online: d->setConnectionStatusOnline(); break;
        case Step::EnableChange: d->enableConnectionStatusChange(); break;
        case Step::DisableChange: d->disableConnectionStatusChange(); break;
        case Step::ProgressStart: d->startProgressIndicator(); break;
        case Step::ProgressStop: d->stopProgressIndicator(); break;
        case Step::AlertIcon: d->showAlertIcon(); break;
        case Step::HideAlertIcon: d->hideAlertIcon(); break;
        case Step::Code: d->setStatusMessageUsingCode(s.code); break;
        case Step::ClearMessage: d->clearStatusMessage(); break;
        case Step::Status: d->setConnectionStatus(Text(s.key)); break;
        case Step::ShowDetail: d->showDetailedMessage(); break;
        case Step::PreferredOrTrying:
            // "Trying another server" only where there is another: one server is tried again silently.
            if (machine && !machine->isUserPreferredLogin() && machine->isTryingAnotherServer())
                d->setStatusMessage(Text("Trying"));
            else
                d->clearStatusMessage();
            break;
        // Countdown does nothing in the base class, so a row with this step needs a class that
        // overrides it. Without a machine, or when it is not failing over, any old message is
        // cleared instead.
        case Step::Countdown:
            if (machine && machine->isFailingOver())
                Countdown();
            else
                d->clearStatusMessage();
            break;
        case Step::RetryOrDisconnecting:
            if (machine && machine->networkStateInteractor().isAvailable()) {
                d->setConnectionStatus(Text("Preparing to retry..."));
                d->setStatusMessageUsingCode(1001);
            } else {
                d->setConnectionStatus(Text("Disconnecting..."));
                d->setStatusMessageUsingCode(1002);
            }
            break;
        }
    }
}

// The timer's callback holds this object's address, so it must be cancelled before the object
// goes. The run loop therefore has to outlive the state.
ServerSelectionUIState::~ServerSelectionUIState() { StopRetryTimer(); }

void ServerSelectionUIState::clearUI()
{
    StopRetryTimer();
    if (m_pDelegate)
        m_pDelegate->clearStatusMessage();
}

// Paints once directly, because the timer's first tick comes only after a second.
void ServerSelectionUIState::Countdown()
{
    SetStatusMessageRetry();
    StartRetryTimer();
}

void ServerSelectionUIState::SetStatusMessageRetry()
{
    if (!m_pDelegate || !m_Services.texts || !m_Services.locale)
        return;
    // Read afresh each second, so a new retry wait shows without a new change of state.
    double remaining = 0;
    // Rounds up, so 4.2 seconds left shows as 5 and zero appears only when the wait is over. If
    // the registration state is of another type, the wait shown is 0.
    if (auto* selection = dynamic_cast<ServerSelectionState*>(m_pRegistrationState))
        remaining = std::ceil(selection->timeRemainingToCheckServerAvailabilty());
    m_pDelegate->showAlertIcon();
    const std::string retrying = retryingMessage(remaining, *m_Services.texts, *m_Services.locale);
    // Why it waits, before how long: the last sign-in's failure, with its details behind the button.
    if (const std::optional<WJLoginFailure> failure = lastLoginFailure(m_Services.stateMachine))
        m_pDelegate->setLoginFailureMessage(loginFailureSentence(*failure, *m_Services.texts) + " " + retrying);
    else
        m_pDelegate->setStatusMessage(retrying);
}

std::string ServerSelectionUIState::retryingMessage(double seconds, const Localizer& texts,
                                                    const LocaleInteractor& locale)
{
    // The limits apply to the rounded value: 59.4 seconds arrives here as 60 and already uses the
    // minutes pattern, and 3600 uses the hours pattern.
    const char* key = seconds < 60 ? "Retrying_s" : seconds < 3600 ? "Retrying_ms" : "Retrying_hms";
    return locale.stringForTimeOfDay(seconds, texts.localizedString(key, Localizer::kMainTable));
}

void ServerSelectionUIState::StartRetryTimer()
{
    // A repeated updateUI would otherwise lose the old timer's id and leave two timers running.
    StopRetryTimer();
    if (m_Services.loop)
        m_RetryDisplayTimer = m_Services.loop->scheduleTimer(1.0, true, [this] { SetStatusMessageRetry(); });
}

// May be called at any time and more than once, since the id is forgotten after the first call;
// isCountingDown is false from then on.
void ServerSelectionUIState::StopRetryTimer()
{
    if (m_RetryDisplayTimer && m_Services.loop)
        m_Services.loop->invalidateTimer(*m_RetryDisplayTimer);
    m_RetryDisplayTimer.reset();
}

} // namespace Client
