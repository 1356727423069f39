// The registration handler group: login and log-off answers and the registration events.

#include <cctype>

#include "bus/MessageDispatch.h"
#include "message/LoginFailureCause.h"
#include "message/catalogue/Calls.h"
#include "useragent/TorvixService/TorvixService.h"
#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"
#include "useragent/WJSIPProxyServer.h"

namespace {

// The login response's status code and the reason the interface is given for it; any other code
// but 0, 2 and 35 is reason 7.
struct FailureReason {
    int status;
    int reason;
};

// Several statuses may share a reason, as 45 and 48 both give 6. Each status stands once, so the
// order of the rows does not matter.
constexpr FailureReason kFailureReasons[] = {
    {34, 0}, {25, 1}, {28, 2}, {33, 3}, {32, 4}, {44, 5}, {45, 6}, {48, 6},
};
constexpr int kOtherFailureReason = 7;

// Status 28 finds the third row and gives 2, while a status not in the table, such as 99, runs
// through the loop and gives 7.
int FailureReasonOf(int status)
{
    for (const FailureReason& row : kFailureReasons)
        if (row.status == status)
            return row.reason;
    return kOtherFailureReason;
}

} // namespace

// The log-off start has a row though it goes to ignoreMessage, which keeps its type among those
// RegistrationRowsTake answers for.
struct TorvixService::CRegistrationRows
    : Bus::CDispatch<TorvixService, Bus::On<Msg::CLoginResponse, &TorvixService::processLoginResponse>,
                     Bus::On<Msg::CLoginStatusEvent, &TorvixService::processLoginStatusEvent>,
                     Bus::On<Msg::CLoginStartedEvent, &TorvixService::processLoginStartedEvent>,
                     Bus::On<Msg::CLogoffStartedEvent, &TorvixService::ignoreMessage>,
                     Bus::On<Msg::CRegistrationProbationWaitCompletedEvent,
                             &TorvixService::processRegistrationProbationWaitCompletedEvent>,
                     Bus::On<Msg::CSMIdleStateEvent, &TorvixService::processSMIdleStateEvent>,
                     Bus::On<Msg::CLogoffResponse, &TorvixService::processLogoffResponse>> {};

void TorvixService::processRegistrationMessages(Msg::CBaseMessage* message)
{
    CRegistrationRows::Deliver(*this, message, Bus::kSilent);
}

bool TorvixService::RegistrationRowsTake(int category, int type) { return CRegistrationRows::Handles(category, type); }

// Fills a fresh record and stores it whole at the end, so nothing of an earlier failure stays in
// it. Parts the response or the interactor cannot supply keep their initial values.
void TorvixService::NoteLoginFailure(const Msg::CLoginResponse& response)
{
    using C = WJLoginFailure::Cause;
    WJLoginFailure failure;
    failure.statusCode = response.statusCode;
    // An absent cause is read as 0. A cause outside the list reaches the default and leaves the
    // record's initial cause, with the status code still noted.
    switch (response.hasFailureCause ? static_cast<int>(response.failureCause) : 0) {
    case Msg::eLoginFailureNoAnswer: failure.cause = C::NoAnswer; break;
    case Msg::eLoginFailureRefused: failure.cause = C::Refused; break;
    case Msg::eLoginFailureNameNotFound: failure.cause = C::NameNotFound; break;
    case Msg::eLoginFailureCertificateRefused: failure.cause = C::CertificateRefused; break;
    case Msg::eLoginFailureConnectionFailed: failure.cause = C::ConnectionFailed; break;
    default: break;
    }
    if (response.hasAnswer) {
        // The far end's words, kept short and on one line for the strip.
        constexpr size_t kMaxAnswer = 120;
        std::string answer = CString::stringWithSCString(response.answer);
        // Line breaks, tabs and other control bytes become spaces. The unsigned cast matters:
        // where char is signed, the bytes of UTF-8 characters would be negative and be blanked
        // too.
        for (char& c : answer)
            if (static_cast<unsigned char>(c) < 0x20)
                c = ' ';
        if (answer.size() > kMaxAnswer) {
            // The limit counts bytes, so the cut may land inside a UTF-8 character. If a
            // three-byte character fills bytes 119 to 121, byte 120 is a continuation byte, the
            // cut steps back to 119 and the whole character is dropped. The ellipsis is added
            // beyond the limit.
            size_t cut = kMaxAnswer;
            while (cut > 0 && (static_cast<unsigned char>(answer[cut]) & 0xC0) == 0x80)
                --cut; // not inside a character
            answer = answer.substr(0, cut) + "\u2026";
        }
        failure.answer = answer;
    }
    // With no interactor or no server in use, the server and transport texts stay empty.
    if (const WJSIPProxyServerRef server = m_pInteractor ? m_pInteractor->sipServerInUse() : nullptr) {
        failure.server = server->server() + ":" + std::to_string(server->port());
        // The name may be null and is then left out. The cast to unsigned char is needed because
        // toupper is undefined for negative values.
        if (const char* transport = WJTransport::transportTypeToString(server->transport()))
            for (const char* c = transport; *c; ++c)
                failure.transport += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    }
    m_LastLoginFailure = failure;
}

void TorvixService::processLoginResponse(Msg::CLoginResponse* response)
{
    WJCoreLogger::logTraceInMethod("-[TorvixService(Registration) processLoginResponse:]", "%s", "CALLED.\n");
    switch (response->statusCode) {
    case 0:
        m_LastLoginFailure.reset();
        // The selection learns of the login before the interface reacts to it.
        if (m_pServerSelector)
            m_pServerSelector->userLoggedIn();
        // Set before the callback. processLoginStatusEvent reads it later to tell a lost
        // registration from a login that never succeeded.
        m_bSignedIn = true;
        Report().userLoginSuccess(this);
        break;
    case 2:
        Report().userLoginInProgress(this);
        break;
    case 35:
        // Told before the interface, as with a successful login, so the selection is up to date
        // when the delegate reacts.
        if (m_pServerSelector)
            m_pServerSelector->userRedirected();
        Report().userLoginRedirected(this);
        break;
    default:
        // Read by the status strip when the failure moves the registration machine on.
        NoteLoginFailure(*response);
        // Status 44, for example, reaches the interface as reason 5, while the record made above
        // keeps the raw 44.
        Report().userLoginFailedWithReason(this, FailureReasonOf(response->statusCode));
        break;
    }
}

void TorvixService::processLoginStatusEvent(Msg::CLoginStatusEvent* event)
{
    constexpr const char* kTag = "-[TorvixService(Registration) processLoginStatusEvent:]";
    WJCoreLogger::logTraceInMethod(kTag, "%s", "CALLED.\n");
    // While registered, only status 0 (signed in) and 29 (signed in elsewhere) are reported, and
    // other codes pass silently. Unlike the login response, a success here does not tell the
    // server selector.
    if (event->registered) {
        if (event->statusCode == 0) {
            m_LastLoginFailure.reset();
            m_bSignedIn = true;
            Report().userLoginSuccess(this);
        } else if (event->statusCode == 29) {
            Report().userLoggedInElsewhere(this);
        }
        return;
    }
    // Reads the old value and clears it in one step, so a repeated event finds false and the loss
    // is reported once. Probation clears it too.
    const bool wasSignedIn = m_bSignedIn.exchange(false);
    // Tested before wasSignedIn, so a signed-in user entering probation is told of that and not of
    // a lost server.
    if (event->statusCode == 30) {
        Report().userLoginProbationStarted(this);
    } else if (wasSignedIn) {
        // The core lost the registrar it was signed in at (a refresh went unanswered) and keeps it
        // only for the calls on it: to the interface that is the server lost.
        WJCoreLogger::logDebugInMethod(kTag, "%s", "Registration lost while signed in.\n");
        // This event brings no server name, so an empty one is passed. The call also clears the
        // feature catalogue.
        ConnectionLostToServer(std::string());
    } else {
        WJCoreLogger::logWarnInMethod(kTag, "%s", "UNHANDLED CLoginStatusEvent.\n");
    }
}

// Login status 2 makes the same callback, so a delegate can hear of progress more than once in a
// single login.
void TorvixService::processLoginStartedEvent() { Report().userLoginInProgress(this); }

void TorvixService::processRegistrationProbationWaitCompletedEvent() { Report().userLoginProbationCompleted(this); }

void TorvixService::processSMIdleStateEvent()
{
    WJCoreLogger::logTraceInMethod("-[TorvixService(Registration) processSMIdleStateEvent:]", "%s", "CALLED.\n");
    Report().sipServerDidMoveToIdelState(this);
}

void TorvixService::processLogoffResponse() { Report().userLogoffSuccess(this); }
