/*
 * Lays out the registration life cycle as constant data: the small helpers build actions, the rows
 * combine them, and no operation is carried out here. A login goes from Init through
 * ServerSelection and LoggingIn to LoggedIn. Most ways out pass through LoggingOff or
 * ServerDeactivating, which wait for the core before going on to Init, ServerSelection or
 * NetworkUnavailable. Row order matters: where a state and event have several rows, the guarded
 * ones stand before the Always row, which would otherwise hide them.
 */
#include "Client/RegistrationTransitions.h"

#include <iterator>

namespace Client::Registration {

namespace {

using S = RegistrationStateId;
using E = Event;
using G = Guard;

// For operations that need no operand. The initialisers in these helpers are positional, so they
// must follow the order of Action's fields: op, text, value, event, post. Event::Count fills the
// event field where there is no event, and post stays null unless a helper sets it.
constexpr Action Do(Op op) { return Action{op, nullptr, 0, Event::Count}; }
// Keeps only the pointer, so the text must live as long as the table; string literals do.
constexpr Action Log(const char* text) { return Action{Op::Log, text, 0, Event::Count}; }
// Names an event whose notification the state wants to hear, which is why these stand in the Entry
// rows. A new row for a notified event needs a matching Observe in its state's Entry row. The
// network, sleep and wake events have rows but no Observe, since they come from the network
// watcher and the system.
constexpr Action Observe(Event event) { return Action{Op::Observe, nullptr, 0, event}; }
// The note type becomes a plain function pointer to its PostNote instance, so rows with different
// payload types fit in one array. Where it stands relative to kMove decides which state the
// observers find: UserDidDisconnect follows kMove in the rows that leave LoggingOff, so the change
// of state is already made when it goes out.
template <class N>
constexpr Action Post()
{
    return Action{Op::Post, nullptr, 0, Event::Count, &PostNote<N>};
}
// Stores the same function as Post would; only the op differs, and it tells the machine to hand
// over the failure reason. PostNote drops the reason without an error if the payload has no
// kUserLogiFailReason field, so use this only with notes that have one. Both rows using it post
// before kMove, while the machine is still in LoggingIn.
template <class N>
constexpr Action PostWithReason()
{
    return Action{Op::PostWithReason, nullptr, 0, Event::Count, &PostNote<N>};
}
// Like Post, but the op asks for the machine as the payload's object. SystemSleep uses it to
// report the disconnect while staying in its state. Both LogoffSuccessful and ServerIdle may
// arrive there, so MarkLogoffConfirmed runs first and the LogoffNotConfirmed guard keeps the
// second one from posting again.
template <class N>
constexpr Action PostWithMachine()
{
    return Action{Op::PostWithMachine, nullptr, 0, Event::Count, &PostNote<N>};
}
// The value outlives the row and steers later guards. A logoff request in LoggedIn sets 2 and
// moves to LoggingOff; when LogoffSuccessful arrives, UserLoggedOff holds and the next state is
// Init. NetworkDown in LoggingIn also leads to LoggingOff but leaves the value alone, so after a
// login request set it to 1 the same event goes to ServerSelection or NetworkUnavailable instead.
constexpr Action UserLogin(int v) { return Action{Op::SetUserLoginState, nullptr, v, Event::Count}; }
// The rows set 1 when a login request or a system wake starts the connection, and 2 after a
// redirect, an unreachable or lost server, or the start of probation.
constexpr Action Preferred(int v) { return Action{Op::SetPreferredServerType, nullptr, v, Event::Count}; }
// Only ServerNotFound sets 1; the other rows that touch it set 2. RetryTimerFired leaves it alone,
// so it stays 1 over repeated searches, and also when LoggingIn fails with an unreachable server,
// until LoggedIn is entered or another row sets 2.
constexpr Action Failover(int v) { return Action{Op::SetFailoverState, nullptr, v, Event::Count}; }
// Raises the event after the current one has been dealt with, so an Entry row can lead to a change
// of state without making it while the entry is still running. By then the state may have changed,
// and the event is ignored unless the new state has a row for it. If calls are still present at
// CallCheck, no row matches and LoggedInElseWhere waits for CallEnded, which checks again.
constexpr Action Later(Event event) { return Action{Op::PerformLater, nullptr, 0, event}; }

// Needed only where some action must run after the change of state. With LoginFailed and a
// credential reason, the log, Failover(2) and the failure note run in LoggingIn, then the state
// becomes Init, then UserDidDisconnect goes out. It belongs only in rows that name a next state,
// not in kStay rows.
constexpr Action kMove = Do(Op::Move);

} // namespace

// clang-format off
const Transition kTransitions[] = {
    // Init
    {S::Init, E::Entry, G::Always, kStay, {Observe(E::UserRequestToLogin)}},
    {S::Init, E::UserRequestToLogin, G::Available, S::ServerSelection,
        {UserLogin(1), Preferred(1), Failover(2), Do(Op::StartMonitoring), Log("User requested login\n")}},
    {S::Init, E::UserRequestToLogin, G::Always, S::NetworkUnavailable,
        {UserLogin(1), Preferred(1), Failover(2), Do(Op::StartMonitoring)}},

    // NetworkUnavailable
    {S::NetworkUnavailable, E::NetworkUp, G::Always, S::ServerSelection, {Log("Network is up"), Failover(2)}},

    // ServerSelection
    {S::ServerSelection, E::Entry, G::Always, kStay,
        {Observe(E::UserRequestToLogin), Observe(E::UserRequestToLogoff), Do(Op::RunSelectionOnEntry)}},
    {S::ServerSelection, E::ServerFoundOnEntry, G::Always, kStay, {Later(E::DelayedMove)}},
    {S::ServerSelection, E::DelayedMove, G::Always, S::LoggingIn, {}},
    {S::ServerSelection, E::ServerFound, G::Always, S::LoggingIn, {}},
    {S::ServerSelection, E::ServerNotFound, G::Always, kStay,
        {Do(Op::LogRetry), Failover(1), Do(Op::StartRetryTimer)}},
    {S::ServerSelection, E::RetryTimerFired, G::Always, kStay, {Do(Op::DoubleRetryTimer), Do(Op::RunSelection)}},
    {S::ServerSelection, E::NetworkDown, G::Always, S::NetworkUnavailable, {}},
    {S::ServerSelection, E::NetworkChanged, G::Always, kStay,
        {Do(Op::StopRetryTimer), Failover(2), Do(Op::RunSelection)}},
    {S::ServerSelection, E::UserRequestToLogin, G::Always, kStay,
        {Log("User login requested\n"), Preferred(1), UserLogin(1), Failover(2), Do(Op::RunSelection)}},
    {S::ServerSelection, E::UserRequestToLogoff, G::Always, S::Init, {Do(Op::StopMonitoring), UserLogin(2)}},

    // LoggingIn
    {S::LoggingIn, E::Entry, G::Always, kStay,
        {Post<Note::UserWillConect>(), Observe(E::LoginSuccess), Observe(E::LoginFailed), Observe(E::LoginRedirected),
         Observe(E::ServerConnected), Log("Connect initiated\n"), Do(Op::Connect)}},
    {S::LoggingIn, E::LoginSuccess, G::Always, S::LoggedIn, {Log("Login successful\n")}},
    {S::LoggingIn, E::LoginFailed, G::CredentialReason, S::Init,
        {Do(Op::LogFailReason), Failover(2), PostWithReason<Note::UserLoginDidFailedWithCredentialError>(), kMove,
         Post<Note::UserDidDisconnect>()}},
    {S::LoggingIn, E::LoginFailed, G::UnreachableReason, S::ServerSelection,
        {Do(Op::LogFailReason), PostWithReason<Note::UserLoginFailedWithServerNotReachableError>(), Preferred(2), kMove,
         Post<Note::UserDidDisconnect>()}},
    {S::LoggingIn, E::LoginFailed, G::Always, kStay, {Do(Op::LogFailReason), Post<Note::UserDidDisconnect>()}},
    {S::LoggingIn, E::LoginRedirected, G::Always, S::ServerSelection,
        {Preferred(2), Failover(2), kMove, Post<Note::UserDidDisconnect>()}},
    {S::LoggingIn, E::ServerConnected, G::Always, kStay, {Do(Op::ChangeMonitoring)}},
    {S::LoggingIn, E::NetworkDown, G::Always, S::LoggingOff, {}},
    {S::LoggingIn, E::NetworkChanged, G::Always, S::LoggingOff, {}},

    // LoggedIn
    {S::LoggedIn, E::Entry, G::Always, kStay,
        {Post<Note::UserDidConnect>(), Failover(2), Observe(E::UserRequestToLogoff), Observe(E::ServerConnectionLost),
         Observe(E::LoggedInElsewhere), Observe(E::ProbationStarted), Observe(E::ServerIdle)}},
    {S::LoggedIn, E::UserRequestToLogoff, G::Always, S::LoggingOff,
        {Log("User logout requested\n"), Do(Op::StopMonitoring), UserLogin(2)}},
    {S::LoggedIn, E::ServerConnectionLost, G::ActiveNonHeldCalls, S::CallPreservation,
        {Log("Server not reachable\n"), Preferred(2), Do(Op::ShortenRetryTimer), Do(Op::ExecuteCallPreservation)}},
    {S::LoggedIn, E::ServerConnectionLost, G::Always, S::ServerDeactivating,
        {Log("Server not reachable\n"), Preferred(2), Do(Op::ShortenRetryTimer), Do(Op::ExecuteCallPreservation),
         Do(Op::SystemDisconnect)}},
    {S::LoggedIn, E::LoggedInElsewhere, G::Always, S::LoggedInElseWhere, {Log("Client has Logged in elsewhere\n")}},
    {S::LoggedIn, E::ProbationStarted, G::ActiveNonHeldCalls, S::LoginProbation,
        {Log("Login Probation Started\n"), Preferred(2), Do(Op::ExecuteCallPreservation)}},
    {S::LoggedIn, E::ProbationStarted, G::Always, S::ServerDeactivating,
        {Log("Login Probation Started\n"), Preferred(2), Do(Op::ExecuteCallPreservation), Do(Op::SystemDisconnect)}},
    {S::LoggedIn, E::ServerIdle, G::Available, S::ServerSelection, {kMove, Post<Note::UserDidDisconnect>()}},
    {S::LoggedIn, E::ServerIdle, G::Always, S::NetworkUnavailable, {kMove, Post<Note::UserDidDisconnect>()}},
    {S::LoggedIn, E::NetworkDown, G::Always, S::ServerDeactivating, {Post<Note::UserWillDisconnect>(), Do(Op::UserDisconnect)}},
    {S::LoggedIn, E::NetworkChanged, G::Always, S::ServerDeactivating, {Post<Note::UserWillDisconnect>(), Do(Op::UserDisconnect)}},
    {S::LoggedIn, E::SystemSleep, G::Always, S::SystemSleep,
        {Do(Op::StopMonitoring), UserLogin(2), kMove, Log("Preparing for sleep is completed\n")}},

    // LoggingOff: answered by the logoff's success or the idle core, or after the bounded wait
    {S::LoggingOff, E::Entry, G::Always, kStay,
        {Log("Disconnect initiated\n"), Post<Note::UserWillDisconnect>(), Do(Op::UserDisconnect), Observe(E::LogoffSuccessful),
         Observe(E::ServerIdle), Do(Op::AwaitLogoff)}},
    {S::LoggingOff, E::LogoffSuccessful, G::UserLoggedOff, S::Init, {kMove, Post<Note::UserDidDisconnect>()}},
    {S::LoggingOff, E::LogoffSuccessful, G::Available, S::ServerSelection, {kMove, Post<Note::UserDidDisconnect>()}},
    {S::LoggingOff, E::LogoffSuccessful, G::Always, S::NetworkUnavailable, {kMove, Post<Note::UserDidDisconnect>()}},
    {S::LoggingOff, E::ServerIdle, G::UserLoggedOff, S::Init, {kMove, Post<Note::UserDidDisconnect>()}},
    {S::LoggingOff, E::ServerIdle, G::Available, S::ServerSelection, {kMove, Post<Note::UserDidDisconnect>()}},
    {S::LoggingOff, E::ServerIdle, G::Always, S::NetworkUnavailable, {kMove, Post<Note::UserDidDisconnect>()}},
    {S::LoggingOff, E::LogoffUnanswered, G::UserLoggedOff, S::Init,
        {Do(Op::LogLogoffUnanswered), kMove, Post<Note::UserDidDisconnect>()}},
    {S::LoggingOff, E::LogoffUnanswered, G::Available, S::ServerSelection,
        {Do(Op::LogLogoffUnanswered), kMove, Post<Note::UserDidDisconnect>()}},
    {S::LoggingOff, E::LogoffUnanswered, G::Always, S::NetworkUnavailable,
        {Do(Op::LogLogoffUnanswered), kMove, Post<Note::UserDidDisconnect>()}},

    // ServerDeactivating
    {S::ServerDeactivating, E::Entry, G::Always, kStay, {Observe(E::ServerIdle), Do(Op::AwaitLogoff)}},
    {S::ServerDeactivating, E::ServerIdle, G::Available, S::ServerSelection, {kMove, Post<Note::UserDidDisconnect>()}},
    {S::ServerDeactivating, E::ServerIdle, G::Always, S::NetworkUnavailable, {kMove, Post<Note::UserDidDisconnect>()}},
    {S::ServerDeactivating, E::LogoffUnanswered, G::Available, S::ServerSelection,
        {Do(Op::LogLogoffUnanswered), kMove, Post<Note::UserDidDisconnect>()}},
    {S::ServerDeactivating, E::LogoffUnanswered, G::Always, S::NetworkUnavailable,
        {Do(Op::LogLogoffUnanswered), kMove, Post<Note::UserDidDisconnect>()}},

    // CallPreservation
    {S::CallPreservation, E::Entry, G::Always, kStay,
        {Post<Note::UserDidEnterCallPreservation>(), Observe(E::CallEnded)}},
    {S::CallPreservation, E::CallEnded, G::NoCalls, S::ServerDeactivating,
        {Do(Op::RestartSelection), Do(Op::SystemDisconnect)}},
    {S::CallPreservation, E::NetworkDown, G::Always, S::LoggingOff, {}},
    {S::CallPreservation, E::NetworkChanged, G::Always, S::LoggingOff, {}},

    // LoggedInElseWhere
    {S::LoggedInElseWhere, E::Entry, G::Always, kStay,
        {Observe(E::CallEnded), Observe(E::UserRequestToLogoff), Later(E::CallCheck)}},
    {S::LoggedInElseWhere, E::CallCheck, G::NoPresentCalls, S::LoggingOff,
        {Log("Move to logoff \n"), Do(Op::StopMonitoring), UserLogin(2)}},
    {S::LoggedInElseWhere, E::CallEnded, G::NoPresentCalls, S::LoggingOff,
        {Log("Move to logoff \n"), Do(Op::StopMonitoring), UserLogin(2)}},
    {S::LoggedInElseWhere, E::UserRequestToLogoff, G::Always, S::LoggingOff,
        {Log("Move to logoff \n"), Do(Op::StopMonitoring), UserLogin(2)}},
    {S::LoggedInElseWhere, E::NetworkDown, G::Always, S::LoggingOff,
        {Log("Move to logoff \n"), Do(Op::StopMonitoring), UserLogin(2)}},
    {S::LoggedInElseWhere, E::NetworkChanged, G::Always, S::LoggingOff,
        {Log("Move to logoff \n"), Do(Op::StopMonitoring), UserLogin(2)}},

    // LoginProbation
    {S::LoginProbation, E::Entry, G::Always, kStay,
        {Post<Note::UserDidEnterCallPreservation>(), Observe(E::CallEnded), Observe(E::UserRequestToLogoff),
         Observe(E::ProbationCompleted)}},
    {S::LoginProbation, E::CallEnded, G::NoPresentCalls, S::ServerDeactivating,
        {Do(Op::SystemDisconnect), Do(Op::RestartSelection)}},
    {S::LoginProbation, E::ProbationCompleted, G::NoPresentCalls, S::ServerDeactivating,
        {Do(Op::SystemDisconnect), Do(Op::RestartSelection)}},
    {S::LoginProbation, E::UserRequestToLogoff, G::Always, S::LoggingOff,
        {Do(Op::StopMonitoring), UserLogin(2), Log("Move to logoff \n")}},
    {S::LoginProbation, E::NetworkDown, G::Always, S::LoggingOff, {Log("Move to logoff \n")}},
    {S::LoginProbation, E::NetworkChanged, G::Always, S::LoggingOff, {Log("Move to logoff \n")}},
    {S::LoginProbation, E::Exit, G::Always, kStay, {Failover(2)}},

    // SystemSleep: the sleep is held back until the logoff is confirmed or the grace period ends
    {S::SystemSleep, E::Entry, G::Always, kStay,
        {Observe(E::LogoffSuccessful), Observe(E::ServerIdle), Log("Disconnect before system sleep initiated\n"),
         Do(Op::BeginSleepWait), Post<Note::UserWillDisconnect>(), Do(Op::UserDisconnect)}},
    {S::SystemSleep, E::LogoffSuccessful, G::LogoffNotConfirmed, kStay,
        {Do(Op::MarkLogoffConfirmed), PostWithMachine<Note::UserDidDisconnect>(), Do(Op::EndSleepWait)}},
    {S::SystemSleep, E::ServerIdle, G::LogoffNotConfirmed, kStay,
        {Do(Op::MarkLogoffConfirmed), PostWithMachine<Note::UserDidDisconnect>(), Do(Op::EndSleepWait)}},
    {S::SystemSleep, E::SleepWaitEnded, G::Always, kStay, {Do(Op::EndSleepWait)}},
    {S::SystemSleep, E::SystemWake, G::Available, S::ServerSelection,
        {Log("Restoring connection on system wake\n"), UserLogin(1), Preferred(1), Failover(2),
         Do(Op::StartMonitoring)}},
    {S::SystemSleep, E::SystemWake, G::Always, S::NetworkUnavailable,
        {Log("Restoring connection on system wake\n"), UserLogin(1), Preferred(1), Failover(2),
         Do(Op::StartMonitoring)}},
    {S::SystemSleep, E::Exit, G::Always, kStay, {Do(Op::EndSleepWait)}},
};
// clang-format on
const size_t kTransitionCount = std::size(kTransitions);

// Gives a short readable name by using the event's numeric value as an index, so the result is a
// string literal that is never null and needs no freeing.
const char* eventName(Event event)
{
    // Must be in the enumerators' order: CallEnded has the value 14 and names[14] is "call ended".
    // A new event needs its name at the same position.
    static const char* const names[] = {
        "entry", "exit", "login request", "logoff request", "login success", "login failed", "redirect",
        "server connected", "connection lost", "logged in elsewhere", "probation started", "probation completed",
        "logoff successful", "server idle", "call ended", "network up", "network down", "network changed",
        "system sleep", "system wake", "server found on entry", "server found", "no server found", "retry timer",
        "delayed move", "call check", "logoff unanswered", "sleep wait ended"};
    // Stops the build when an event is added or removed without its name. It compares only the
    // counts, so the order has to be kept by hand.
    static_assert(std::size(names) == size_t(Event::Count));
    const auto index = size_t(event);
    // Event::Count, which actions without an event carry, lies just past the end and gives "?". A
    // negative value turns into a huge index and ends up here too.
    return index < std::size(names) ? names[index] : "?";
}

} // namespace Client::Registration
