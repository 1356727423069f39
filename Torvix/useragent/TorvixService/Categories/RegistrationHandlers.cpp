// The registration handler group: login and log-off answers and the registration events.

#include "bus/MessageDispatch.h"
#include "message/catalogue/Calls.h"
#include "useragent/TorvixService/TorvixService.h"
#include "useragent/WJCoreLogger.h"

namespace {

// The login response's status code and the reason the interface is given for it; any other code
// but 0, 2 and 35 is reason 7.
struct FailureReason {
    int status;
    int reason;
};

constexpr FailureReason kFailureReasons[] = {
    {34, 0}, {25, 1}, {28, 2}, {33, 3}, {32, 4}, {44, 5}, {45, 6}, {48, 6},
};
constexpr int kOtherFailureReason = 7;

int FailureReasonOf(int status)
{
    for (const FailureReason& row : kFailureReasons)
        if (row.status == status)
            return row.reason;
    return kOtherFailureReason;
}

} // namespace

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

void TorvixService::processLoginResponse(Msg::CLoginResponse* response)
{
    WJCoreLogger::logTraceInMethod("-[TorvixService(Registration) processLoginResponse:]", "%s", "CALLED.\n");
    switch (response->statusCode) {
    case 0:
        // The selection learns of the login before the interface reacts to it.
        if (m_pServerSelector)
            m_pServerSelector->userLoggedIn();
        m_bSignedIn = true;
        Report().userLoginSuccess(this);
        break;
    case 2:
        Report().userLoginInProgress(this);
        break;
    case 35:
        if (m_pServerSelector)
            m_pServerSelector->userRedirected();
        Report().userLoginRedirected(this);
        break;
    default:
        Report().userLoginFailedWithReason(this, FailureReasonOf(response->statusCode));
        break;
    }
}

void TorvixService::processLoginStatusEvent(Msg::CLoginStatusEvent* event)
{
    constexpr const char* kTag = "-[TorvixService(Registration) processLoginStatusEvent:]";
    WJCoreLogger::logTraceInMethod(kTag, "%s", "CALLED.\n");
    if (event->registered) {
        if (event->statusCode == 0) {
            m_bSignedIn = true;
            Report().userLoginSuccess(this);
        } else if (event->statusCode == 29) {
            Report().userLoggedInElsewhere(this);
        }
        return;
    }
    const bool wasSignedIn = m_bSignedIn.exchange(false);
    if (event->statusCode == 30) {
        Report().userLoginProbationStarted(this);
    } else if (wasSignedIn) {
        // The core lost the registrar it was signed in at (a refresh went unanswered) and keeps it
        // only for the calls on it: to the interface that is the server lost.
        WJCoreLogger::logDebugInMethod(kTag, "%s", "Registration lost while signed in.\n");
        ConnectionLostToServer(std::string());
    } else {
        WJCoreLogger::logWarnInMethod(kTag, "%s", "UNHANDLED CLoginStatusEvent.\n");
    }
}

void TorvixService::processLoginStartedEvent() { Report().userLoginInProgress(this); }

void TorvixService::processRegistrationProbationWaitCompletedEvent() { Report().userLoginProbationCompleted(this); }

void TorvixService::processSMIdleStateEvent()
{
    WJCoreLogger::logTraceInMethod("-[TorvixService(Registration) processSMIdleStateEvent:]", "%s", "CALLED.\n");
    Report().sipServerDidMoveToIdelState(this);
}

void TorvixService::processLogoffResponse() { Report().userLogoffSuccess(this); }
