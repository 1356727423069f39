#pragma once
// The registration state machine's transition table: for each state and event, the first row whose
// condition holds gives the next state and the actions, in order. "Move" marks where the change of
// state happens among them; a row with a next state and no Move changes state after its actions.
// An event without a matching row is ignored in that state.

#include <array>
#include <cstddef>

#include <optional>

#include "Client/platform/Notifications.h"
#include "Client/platform/StateMachine.h"

namespace Client::Registration {

enum class Event {
    Entry,
    Exit,
    // Notifications of the interface and of the user agent's delegate.
    UserRequestToLogin,
    UserRequestToLogoff,
    LoginSuccess,
    LoginFailed,
    LoginRedirected,
    ServerConnected,
    ServerConnectionLost,
    LoggedInElsewhere,
    ProbationStarted,
    ProbationCompleted,
    LogoffSuccessful,
    ServerIdle,
    CallEnded,
    // From the network watcher and the system.
    NetworkUp,
    NetworkDown,
    NetworkChanged,
    SystemSleep,
    SystemWake,
    // The machine's own.
    ServerFoundOnEntry, // the selection on entry found a server
    ServerFound,        // a later selection found one
    ServerNotFound,
    RetryTimerFired,
    DelayedMove,
    CallCheck,
    LogoffUnanswered, // the logoff wait ran out
    SleepWaitEnded,   // the grace period before sleep ran out
    Count
};

const char* eventName(Event event);

enum class Guard {
    Always,
    Available,          // the network watcher reports an active interface
    UserLoggedOff,      // userLoginState is 2
    ActiveNonHeldCalls, // asks the user agent
    NoCalls,            // findAllCalls is empty
    NoPresentCalls,     // presentCallsList is empty
    CredentialReason,   // the failure reason is 3 to 7
    UnreachableReason,  // the failure reason is 0 to 2
    LogoffNotConfirmed, // the first confirmation since entering SystemSleep
};

enum class Op {
    None,
    Move,
    Observe, // the notification of event
    Log,     // text, trace level
    LogFailReason,
    LogRetry,
    LogLogoffUnanswered,
    SetUserLoginState, // value
    SetPreferredServerType,
    SetFailoverState,
    StartMonitoring,
    StopMonitoring,
    ChangeMonitoring, // to the connection's local address
    Connect,
    UserDisconnect, // not sent while the core is idle
    SystemDisconnect,
    ExecuteCallPreservation,
    RestartSelection,
    Post,           // post, object nil
    PostWithReason, // post, the failure reason as user information
    PostWithMachine,
    RunSelectionOnEntry,
    RunSelection,
    StartRetryTimer,
    StopRetryTimer,
    DoubleRetryTimer,
    ShortenRetryTimer, // the first retry after a lost server comes soon: it may be back at once
    PerformLater, // event, 0.01 s later
    AwaitLogoff,  // the bounded wait for a logoff's answer
    BeginSleepWait,
    MarkLogoffConfirmed,
    EndSleepWait,
};

// Posts an action's notification with the failure reason or the machine, where its payload has room.
using NotePoster = void (*)(NotificationCenter& center, std::optional<unsigned> reason, StateMachine* machine);

template <class N>
void PostNote(NotificationCenter& center, std::optional<unsigned> reason, StateMachine* machine)
{
    typename N::Payload payload;
    if constexpr (requires { payload.kUserLogiFailReason = reason; })
        payload.kUserLogiFailReason = reason;
    if constexpr (requires { payload.object = machine; })
        if (machine)
            payload.object = machine;
    N::post(center, payload);
}

struct Action {
    Op op = Op::None;
    const char* text = nullptr;
    int value = 0;
    Event event = Event::Count;
    NotePoster post = nullptr;
};

inline constexpr size_t kMaxActions = 12;
inline constexpr RegistrationStateId kStay = RegistrationStateId(-1);

struct Transition {
    RegistrationStateId state;
    Event event;
    Guard guard;
    RegistrationStateId next; // kStay: no change of state
    std::array<Action, kMaxActions> actions;
};

extern const Transition kTransitions[];
extern const size_t kTransitionCount;

// The delay before a move or a call check that a state asks for on entry.
inline constexpr double kDelayedMoveSeconds = 0.01;
// How long a logoff may go unanswered before the machine goes on as if it had been answered.
inline constexpr double kLogoffAnswerWait = 10.0;
// How long sleep waits for the logoff to be confirmed.
inline constexpr double kSleepGracePeriod = 30.0;

} // namespace Client::Registration
