/*
 * Runs the transition table that decides how the softphone logs in and out. An event reaches
 * Dispatch, which takes the first row matching state, event and guard; RunActions then performs
 * that row's actions in order and changes state on the way. Events come from notifications, from
 * the network and sleep callbacks, and from delays on the run loop. Entering a state dispatches
 * Entry, whose row can register observers and start timers, and leaving it dispatches Exit before
 * those are dropped. A wait before system sleep can suspend a row halfway: its announcement and
 * remaining actions are stored, and EndSleepWait picks them up again.
 */
#include "Client/RegistrationStateMachine.h"

#include <algorithm>

#include "useragent/Account/WJAccount.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/UserAgent.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

using namespace Registration;

namespace {

// Indexed by the numeric value of RegistrationStateId, so the order must follow that enum. The
// states keep the bare pointers, which is fine for string literals.
constexpr const char* kStateNames[kRegistrationStateCount] = {
    "InitState",         "ServerSelectionState",    "LoggingInState",         "LoggedInState",
    "NetworkUnavailableState", "CallPreservationState", "LoggingOffState", "ServerDeactivatingState",
    "LoggedInElseWhereState",  "LoginProbationState",   "SystemSleepState",
};

using Deliver = std::function<void(const RegistrationEventContext&)>;

// The notification of an event, with what its payload carries into the table's actions.
template <class N>
ObserverToken ObserveEvent(NotificationCenter& center, Deliver deliver)
{
    return observe<N>(center, [deliver = std::move(deliver)](const typename N::Payload& p) {
        RegistrationEventContext context;
        // Tested per payload type at compile time: a payload without this member leaves the
        // context field empty instead of failing to compile.
        if constexpr (requires { p.kUserLogiFailReason; })
            context.reason = p.kUserLogiFailReason;
        // A payload that has the member but no value gives an empty address, the same as an event
        // that carries none.
        if constexpr (requires { p.kLocalNetworkInterface; })
            context.localAddress = p.kLocalNetworkInterface.value_or(std::string());
        deliver(context);
    });
}

// An empty token for the events that are no notification.
ObserverToken ObserveEvent(NotificationCenter& center, Event event, Deliver deliver)
{
    // An event that a table row wants to observe needs a case here. Through the default it would
    // get an empty token, and its notification would not reach the state.
    switch (event) {
    case Event::UserRequestToLogin: return ObserveEvent<Note::UserRequestToLogin>(center, std::move(deliver));
    case Event::UserRequestToLogoff: return ObserveEvent<Note::UserRequestToLogoff>(center, std::move(deliver));
    case Event::LoginSuccess: return ObserveEvent<Note::LoginSuccess>(center, std::move(deliver));
    case Event::LoginFailed: return ObserveEvent<Note::LoginFailed>(center, std::move(deliver));
    case Event::LoginRedirected: return ObserveEvent<Note::UserLoginRedirected>(center, std::move(deliver));
    case Event::ServerConnected: return ObserveEvent<Note::SIPServerConnected>(center, std::move(deliver));
    case Event::ServerConnectionLost: return ObserveEvent<Note::SIPServerConnectionLost>(center, std::move(deliver));
    case Event::LoggedInElsewhere: return ObserveEvent<Note::UserLoggedInElsewhere>(center, std::move(deliver));
    case Event::ProbationStarted: return ObserveEvent<Note::UserLoginProbationStarted>(center, std::move(deliver));
    case Event::ProbationCompleted: return ObserveEvent<Note::UserLoginProbationCompeted>(center, std::move(deliver));
    case Event::LogoffSuccessful: return ObserveEvent<Note::UserLogoffSuccessful>(center, std::move(deliver));
    case Event::ServerIdle: return ObserveEvent<Note::TorvixSIPServerHandlerIdleEvent>(center, std::move(deliver));
    case Event::CallEnded: return ObserveEvent<Note::CallEnded>(center, std::move(deliver));
    default: return {};
    }
}

} // namespace

// ---- States ----

BaseRegistrationState::~BaseRegistrationState() = default;

StateMachine& BaseRegistrationState::registrationStateMachine() { return m_Machine; }

// Called by setCurrentState once this state is already the current one, so the entry row may raise
// further events on it.
void BaseRegistrationState::didEnter() { m_Machine.Dispatch(*this, Event::Entry, {}); }

void BaseRegistrationState::didExit()
{
    // The exit row runs first, while the observers and delayed events of this state still exist;
    // Forget then removes them.
    m_Machine.Dispatch(*this, Event::Exit, {});
    Forget();
}

void BaseRegistrationState::networkUp() { m_Machine.Dispatch(*this, Event::NetworkUp, {}); }
void BaseRegistrationState::networkDown() { m_Machine.Dispatch(*this, Event::NetworkDown, {}); }
void BaseRegistrationState::networkChanged() { m_Machine.Dispatch(*this, Event::NetworkChanged, {}); }
void BaseRegistrationState::systemSleep() { m_Machine.Dispatch(*this, Event::SystemSleep, {}); }
void BaseRegistrationState::systemWake() { m_Machine.Dispatch(*this, Event::SystemWake, {}); }

// Leaving a state drops what its entry set up: observers, delayed events, the retry timer.
void BaseRegistrationState::Forget()
{
    m_Observers.clear();
    // Ids stay in the list after their event has run, so cancelPerform is also called for delays
    // that have already fired.
    for (RunLoop::TimerId id : m_Pending)
        m_Machine.runLoop().cancelPerform(id);
    m_Pending.clear();
    // The retry timer is kept in ServerSelectionState rather than in m_Pending, so it has to be
    // stopped separately.
    if (m_Id == RegistrationStateId::ServerSelection)
        m_Machine.StopRetryTimer();
}

ServerSelectionState::ServerSelectionState(RegistrationStateMachine& machine)
    : BaseRegistrationState(machine, RegistrationStateId::ServerSelection,
                            kStateNames[int(RegistrationStateId::ServerSelection)])
{
}

double ServerSelectionState::timeRemainingToCheckServerAvailabilty() const
{
    // The id is reset when the timer fires or is stopped, so a fire date left over from an earlier
    // timer is not used.
    if (!m_ServerSelectionTimer)
        return 0;
    // A timer that is due but has not run yet would give a negative result: with a fire date of
    // 100.0 and a clock at 100.4, the answer is 0 and not -0.4.
    return std::max(0.0, m_TimerFireDate - machine().runLoop().now());
}

// ---- The machine ----

RegistrationStateMachine::RegistrationStateMachine(UserAgent* userAgent, Environment environment)
    : m_pUserAgent(userAgent), m_pCenter(environment.center), m_pWorkspace(environment.workspace),
      m_pLoop(environment.loop)
{
    m_RetryTimer = kFirstRetryWait;
    m_nUserLoginState = kUserLoggedOff;
    m_pNetworkStateInteractor =
        std::make_unique<NetworkStateInteractor>(*m_pLoop, std::move(environment.networkChecker));
    m_pNetworkStateInteractor->setDelegate(this);
    // Pushing in id order makes the index equal to the id, which state() relies on.
    // ServerSelection must get its own class because the retry timer code casts to it.
    for (int i = 0; i < kRegistrationStateCount; ++i) {
        const auto id = RegistrationStateId(i);
        if (id == RegistrationStateId::ServerSelection)
            m_States.push_back(std::make_unique<ServerSelectionState>(*this));
        else
            m_States.push_back(std::make_unique<BaseRegistrationState>(*this, id, kStateNames[i]));
    }
    // What the core is doing, as far as a logoff is concerned: busy from a login request until it
    // reports itself idle, the logoff answered or the login refused. An idle report that comes
    // before the core has taken the login request is the end of the attempt before it (a failover
    // asks again at once): the core is about to take the new one.
    observeEach<Note::UserLoginInProgreess, Note::LoginSuccess>(*m_pCenter, m_MachineObservers,
                                                                [this] { m_bLoginAwaited = false; });
    m_MachineObservers.push_back(observe<Note::TorvixSIPServerHandlerIdleEvent>(*m_pCenter, [this] {
        if (!m_bLoginAwaited)
            m_bCoreIdle = true;
    }));
    // An answered logoff and a refused login both leave the core with nothing to log off from, so
    // a later disconnect is skipped rather than waited for.
    observeEach<Note::UserLogoffSuccessful, Note::LoginFailed>(*m_pCenter, m_MachineObservers, [this] {
        m_bLoginAwaited = false;
        m_bCoreIdle = true;
    });
    // Comes after the states, the network interactor and the observers above are in place, since
    // the entry row may use them. The state change is posted from inside the constructor unless
    // that entry holds it back.
    setCurrentState(initState());
    // Registered after the first state is set because both handlers use m_pCurrentState without a
    // null check. Without a workspace the machine gets no sleep or wake events.
    if (m_pWorkspace) {
        m_MachineObservers.push_back(observe<Note::SystemWillSleep>(
            *m_pWorkspace, [this](const Note::SystemWillSleep::Payload& p) { SystemSleepAnnounced(p.object.value_or(nullptr)); }));
        m_MachineObservers.push_back(observe<Note::SystemDidWake>(*m_pWorkspace, [this] { SystemWakeAnnounced(); }));
    }
}

RegistrationStateMachine::~RegistrationStateMachine()
{
    // The handlers capture this machine, so they go before the rest is taken apart.
    m_MachineObservers.clear();
    // A sleep still being held has to be let go here, as no later EndSleepWait will do it.
    if (m_pSleepHeld)
        m_pSleepHeld->releaseSleep();
    // Forget is called directly rather than didExit, so no exit row runs and no state change is
    // announced during destruction.
    for (auto& s : m_States)
        s->Forget();
    m_pNetworkStateInteractor->setDelegate(nullptr);
}

RegistrationState* RegistrationStateMachine::state(RegistrationStateId id)
{
    // An id outside the list yields null, including a negative one, which the cast turns into a
    // very large index.
    const auto index = size_t(id);
    return index < m_States.size() ? m_States[index].get() : nullptr;
}

bool RegistrationStateMachine::isConnected()
{
    const auto id = m_pCurrentState->stateId();
    return id == RegistrationStateId::LoggedIn || id == RegistrationStateId::LoggedInElseWhere ||
           id == RegistrationStateId::LoginProbation || id == RegistrationStateId::ServerDeactivating;
}

bool RegistrationStateMachine::isConnecting() { return m_pCurrentState->stateId() == RegistrationStateId::LoggingIn; }

bool RegistrationStateMachine::isDisconnecting()
{
    return m_pCurrentState->stateId() == RegistrationStateId::LoggingOff;
}

bool RegistrationStateMachine::isDisconnected()
{
    // CallPreservation and SystemSleep belong to none of the four queries: in those states
    // connected, connecting, disconnecting and disconnected are all false.
    const auto id = m_pCurrentState->stateId();
    return id == RegistrationStateId::Init || id == RegistrationStateId::NetworkUnavailable ||
           id == RegistrationStateId::ServerSelection;
}

void RegistrationStateMachine::setFailoverState(int state)
{
    // Ending a failover also puts the retry wait back to its first value; any other state leaves
    // the wait as it has grown.
    m_nFailoverState = state;
    if (state == kNotFailingOver)
        m_RetryTimer = kFirstRetryWait;
}

void RegistrationStateMachine::setCurrentState(RegistrationState* next)
{
    // Looks the state up by id and compares pointers, so null and a state belonging to another
    // machine are both turned away.
    auto* target = next ? static_cast<BaseRegistrationState*>(state(next->stateId())) : nullptr;
    if (!target || target != next)
        return; // not one of this machine's states
    const char* method = "RegistrationStateMachine::setCurrentState";
    // Null only on the first call, from the constructor. During didExit the old state is still the
    // current one, so events raised by its exit row are accepted.
    if (m_pCurrentState) {
        m_pCurrentState->didExit();
        WJCoreLogger::logTraceInMethod(method, "Did exit : %s\n", m_pCurrentState->name());
    }
    // Must be set before didEnter: a server selection run on entry dispatches its result at once,
    // and Dispatch drops events for a state that is not current.
    m_pCurrentState = target;
    // Lets EndSleepWait see that the entry has not finished, in which case the announcement is
    // left to the end of this method.
    m_bEntering = true;
    target->didEnter();
    m_bEntering = false;
    WJCoreLogger::logTraceInMethod(method, "Did Enter : %s\n", target->name());
    // BeginSleepWait sets this flag during the entry; EndSleepWait then makes the announcement
    // later.
    if (!m_bAnnouncementHeld)
        Announce();
}

void RegistrationStateMachine::Announce()
{
    Note::StateMachineStateDidChange::post(*m_pCenter, {.object = static_cast<RegistrationState*>(m_pCurrentState)});
}

bool RegistrationStateMachine::hasValidAccount()
{
    if (!m_pUserAgent)
        return false;
    WJAccountRef account = m_pUserAgent->account();
    return account && account->isValid();
}

void RegistrationStateMachine::placeAudioCall(const std::string& number, const std::string& name)
{
    if (!m_pUserAgent)
        return;
    // The number is the extension; the name is what the call shows (the number when it is blank).
    AddressOfRecordRef address = AddressOfRecord::addressOfRecordWithExtension(number, name);
    m_pUserAgent->placeAudioCallWithAddress(address, true);
}

void RegistrationStateMachine::networkAvailable()
{
    WJCoreLogger::logTraceInMethod("RegistrationStateMachine::networkAvailable", "Network is available");
    // Set before the event goes out, so that a selection started by the matching row begins with
    // the user's own server.
    setPreferredServerType(kUserPreferredServer);
    m_pCurrentState->networkUp();
}

void RegistrationStateMachine::networkUnavailable()
{
    WJCoreLogger::logTraceInMethod("RegistrationStateMachine::networkUnavailable", "Network is not available");
    m_pCurrentState->networkDown();
}

void RegistrationStateMachine::networkAvailabilityChanged()
{
    WJCoreLogger::logTraceInMethod("RegistrationStateMachine::networkAvailabilityChanged",
                                   "Network availibility changed");
    // Same order as in networkAvailable: the server type first, then the event that may lead to a
    // selection.
    setPreferredServerType(kUserPreferredServer);
    m_pCurrentState->networkChanged();
}

void RegistrationStateMachine::SystemSleepAnnounced(SleepDelay* delay)
{
    WJCoreLogger::logTraceInMethod("RegistrationStateMachine::systemWillSleep", "System sleep\n");
    // Offered just for the length of this dispatch. A BeginSleepWait action reached from here
    // copies the pointer to m_pSleepHeld; if no row does so, the sleep is not held up.
    m_pSleepOffered = delay;
    m_pCurrentState->systemSleep();
    m_pSleepOffered = nullptr;
}

void RegistrationStateMachine::SystemWakeAnnounced()
{
    WJCoreLogger::logTraceInMethod("RegistrationStateMachine::systemDidWake", "System wake\n");
    m_pCurrentState->systemWake();
}

// ---- Running the table ----

void RegistrationStateMachine::Dispatch(BaseRegistrationState& state, Event event, const RegistrationEventContext& context)
{
    // Entry and exit belong to the state being changed; everything else only to the current one.
    if (event != Event::Entry && event != Event::Exit && &state != m_pCurrentState)
        return;
    // The first matching row wins, so for one state and event the guarded rows must stand before
    // the unconditional one. An event without a matching row is ignored.
    for (size_t i = 0; i < kTransitionCount; ++i) {
        const Transition& row = kTransitions[i];
        if (row.state == state.stateId() && row.event == event && GuardHolds(state, row.guard, context)) {
            RunActions(state, row, 0, context);
            return;
        }
    }
}

bool RegistrationStateMachine::GuardHolds(BaseRegistrationState&, Guard guard, const RegistrationEventContext& context)
{
    switch (guard) {
    case Guard::Always: return true;
    case Guard::Available: return m_pNetworkStateInteractor->isAvailable();
    case Guard::UserLoggedOff: return m_nUserLoginState == kUserLoggedOff;
    case Guard::ActiveNonHeldCalls: return m_pUserAgent && m_pUserAgent->hasActiveNonHeldCalls();
    // With no user agent there are no calls: this guard and NoPresentCalls hold, while
    // ActiveNonHeldCalls does not.
    case Guard::NoCalls: return !m_pUserAgent || m_pUserAgent->findAllCalls().empty();
    case Guard::NoPresentCalls: return !m_pUserAgent || m_pUserAgent->presentCallsList().empty();
    // Reasons 3 to 7 match here and 0 to 2 match UnreachableReason. Reason 5 is a credential
    // failure, 2 an unreachable server; 8 or a missing reason matches neither, so the table needs
    // another row for those.
    case Guard::CredentialReason: return context.reason && *context.reason >= 3 && *context.reason <= 7;
    case Guard::UnreachableReason: return context.reason && *context.reason <= 2;
    case Guard::LogoffNotConfirmed: return !m_bLogoffConfirmed;
    }
    return false;
}

bool RegistrationStateMachine::RunActions(BaseRegistrationState& state, const Transition& row, size_t from,
                                          const RegistrationEventContext& context)
{
    // A row can place its state change with Op::Move: for A, Move, B the machine performs A,
    // changes state, then performs B. Without a Move the change comes after the last action.
    bool moved = false;
    for (size_t i = from; i < row.actions.size() && row.actions[i].op != Op::None; ++i) {
        const Action& action = row.actions[i];
        if (action.op != Op::Move) {
            Perform(state, row, action, context);
            continue;
        }
        moved = true;
        // Actions after the move still receive the state the row began in, so an observer or
        // delayed event added there would belong to the state that was left, not to the one
        // entered.
        setCurrentState(this->state(row.next));
        // The context is copied into the continuation because the reference does not outlive this
        // call; the row is part of the static table and can be kept by pointer.
        if (m_bAnnouncementHeld) {
            // The state entered holds its announcement back (the wait before sleep): the rest of
            // this row runs once it has been made.
            m_Continuation = Continuation{&state, &row, i + 1, context};
            return false;
        }
    }
    // A resumed row starts above 0 and has already made its move, so testing from keeps it from
    // changing state a second time.
    if (!moved && row.next != kStay && from == 0) {
        setCurrentState(this->state(row.next));
        // The move was the last step here, so the stored position is the end of the row and
        // resuming performs nothing more.
        if (m_bAnnouncementHeld)
            m_Continuation = Continuation{&state, &row, row.actions.size(), context};
    }
    return true;
}

void RegistrationStateMachine::Perform(BaseRegistrationState& state, const Transition& row, const Action& action,
                                       const RegistrationEventContext& context)
{
    const std::string method = std::string(state.name()) + "::" + eventName(row.event);
    switch (action.op) {
    case Op::None:
    case Op::Move: break;
    case Op::Observe: Observe(state, action.event); break;
    case Op::Log: WJCoreLogger::logTraceInMethod(method.c_str(), "%s", action.text); break;
    case Op::LogFailReason:
        WJCoreLogger::logTraceInMethod(method.c_str(), "Login failed with reason %s\n",
                                       context.reason ? std::to_string(*context.reason).c_str() : "(none)");
        break;
    // Logs the wait as it stands now, so in a row it matters whether this comes before or after
    // doubling or shortening.
    case Op::LogRetry: WJCoreLogger::logTraceInMethod(method.c_str(), "Will retry in %f seconds\n", m_RetryTimer); break;
    case Op::LogLogoffUnanswered:
        // This event arrives in two ways: at once when no logoff was sent, which is normal, or
        // after the full wait without an answer, which deserves a warning.
        if (m_bLogoffSkipped)
            WJCoreLogger::logTraceInMethod(method.c_str(), "No logoff was sent: the core is idle\n");
        else
            WJCoreLogger::logWarnInMethod(method.c_str(), "No answer to the logoff within %.0f s; going on\n",
                                          kLogoffAnswerWait);
        break;
    case Op::SetUserLoginState: setUserLoginState(action.value); break;
    case Op::SetPreferredServerType: setPreferredServerType(action.value); break;
    case Op::SetFailoverState: setFailoverState(action.value); break;
    case Op::StartMonitoring: m_pNetworkStateInteractor->startMonitoring(); break;
    case Op::StopMonitoring: m_pNetworkStateInteractor->stopMonitoring(); break;
    case Op::ChangeMonitoring: m_pNetworkStateInteractor->changeMonitoring(context.localAddress); break;
    case Op::Connect:
        // Both flags are set before connect(), so that a notification posted during that call,
        // such as a refused login, is not overwritten afterwards.
        m_bCoreIdle = false;
        m_bLoginAwaited = true;
        if (m_pUserAgent)
            m_pUserAgent->connect();
        break;
    case Op::UserDisconnect:
    case Op::SystemDisconnect:
        // An idle core ignores a logoff, so none would ever be answered.
        m_bLogoffSkipped = m_bCoreIdle;
        if (m_bLogoffSkipped)
            WJCoreLogger::logTraceInMethod(method.c_str(), "The core is idle: no logoff sent\n");
        else if (m_pUserAgent && action.op == Op::UserDisconnect)
            m_pUserAgent->userDisconnect();
        else if (m_pUserAgent)
            m_pUserAgent->systemDisconnect();
        break;
    case Op::ExecuteCallPreservation:
        if (m_pUserAgent)
            m_pUserAgent->executeCallPreservation();
        break;
    case Op::RestartSelection:
        if (m_pUserAgent)
            m_pUserAgent->restartSIPServerSelection();
        break;
    case Op::Post: action.post(*m_pCenter, std::nullopt, nullptr); break;
    case Op::PostWithReason: action.post(*m_pCenter, context.reason, nullptr); break;
    case Op::PostWithMachine: action.post(*m_pCenter, std::nullopt, static_cast<StateMachine*>(this)); break;
    case Op::RunSelectionOnEntry: RunSelection(state, true); break;
    case Op::RunSelection: RunSelection(state, false); break;
    case Op::StartRetryTimer: StartRetryTimer(state); break;
    case Op::StopRetryTimer: StopRetryTimer(); break;
    // A wait of 4 seconds becomes 8, or kLongestRetryWait if that is less. A timer already running
    // keeps its time; the new value applies from the next StartRetryTimer.
    case Op::DoubleRetryTimer: m_RetryTimer = std::min(m_RetryTimer * 2, kLongestRetryWait); break;
    case Op::ShortenRetryTimer: m_RetryTimer = kLostServerRetryWait; break;
    case Op::PerformLater: Later(state, kDelayedMoveSeconds, action.event); break;
    // A skipped logoff gets a delay of 0 because no answer can come. Either way the event is
    // cancelled if the state is left first.
    case Op::AwaitLogoff: Later(state, m_bLogoffSkipped ? 0.0 : kLogoffAnswerWait, Event::LogoffUnanswered); break;
    case Op::BeginSleepWait:
        // Cleared so that a confirmation from an earlier sleep does not count for this one.
        m_bLogoffConfirmed = false;
        m_bSleepWaiting = true;
        // Holds back the announcement in setCurrentState and suspends the row that led here until
        // EndSleepWait.
        m_bAnnouncementHeld = true;
        m_pSleepHeld = m_pSleepOffered;
        // Without an offered delay the wait still runs its course, but the system is not asked to
        // hold its sleep.
        if (m_pSleepHeld)
            m_pSleepHeld->holdSleep();
        // Bounds the wait: if no confirmation comes, this event lets the table end it after the
        // grace period.
        Later(state, kSleepGracePeriod, Event::SleepWaitEnded);
        break;
    // Read by the LogoffNotConfirmed guard and by the log line in EndSleepWait, so it has to be
    // set before the wait is ended.
    case Op::MarkLogoffConfirmed: m_bLogoffConfirmed = true; break;
    case Op::EndSleepWait: EndSleepWait(); break;
    }
}

void RegistrationStateMachine::Observe(BaseRegistrationState& state, Event event)
{
    // Capturing the state by reference works because the states live as long as the machine and
    // Forget drops the token when the state is left.
    ObserverToken token = ObserveEvent(*m_pCenter, event, [this, &state, event](const RegistrationEventContext& context) {
        Dispatch(state, event, context);
    });
    state.m_Observers.push_back(std::move(token));
}

void RegistrationStateMachine::Later(BaseRegistrationState& state, double seconds, Event event)
{
    // The event is sent with an empty context, so a row it triggers has no failure reason or local
    // address to work with.
    state.m_Pending.push_back(m_pLoop->performAfterDelay(seconds, [this, &state, event] { Dispatch(state, event, {}); }));
}

void RegistrationStateMachine::RunSelection(BaseRegistrationState& state, bool onEntry)
{
    const std::string method = std::string(state.name()) + "::selectServer";
    // Stays true for the user's preferred server, whose selection returns no result here. Only the
    // other branch can fail, when there is no user agent or it has no next server.
    bool found = true;
    if (m_nPreferredServerType == kUserPreferredServer) {
        WJCoreLogger::logTraceInMethod(method.c_str(), "User preferred server\n");
        if (m_pUserAgent)
            m_pUserAgent->selectUserPreferredServer();
    } else {
        WJCoreLogger::logTraceInMethod(method.c_str(), "Picked RDX server\n");
        found = m_pUserAgent && m_pUserAgent->selectNextSIPServer();
    }
    if (found) {
        const std::string server = m_pUserAgent ? m_pUserAgent->currentServer() : std::string();
        // The first selection never counts as another server. After that, going from A to B gives
        // true and B to B gives false; a failed selection leaves both fields as they were.
        m_bAnotherServer = !m_sLastServer.empty() && server != m_sLastServer;
        m_sLastServer = server;
    }
    // Comes last because the row it triggers may read the fields just set and may change the
    // state. It runs nested, before the remaining actions of the row that asked for the selection.
    Dispatch(state, found ? (onEntry ? Event::ServerFoundOnEntry : Event::ServerFound) : Event::ServerNotFound, {});
}

void RegistrationStateMachine::StartRetryTimer(BaseRegistrationState& state)
{
    auto& selection = static_cast<ServerSelectionState&>(*serverSelectionState());
    // Keeps at most one retry timer pending; otherwise the earlier one would still fire after its
    // id was overwritten.
    StopRetryTimer();
    selection.m_TimerFireDate = m_pLoop->now() + m_RetryTimer;
    selection.m_ServerSelectionTimer = m_pLoop->scheduleTimer(m_RetryTimer, false, [this, &selection, &state] {
        // Reset before the dispatch, so that a row which restarts the timer or leaves the state
        // does not invalidate one that has already fired.
        selection.m_ServerSelectionTimer.reset();
        Dispatch(state, Event::RetryTimerFired, {});
    });
}

void RegistrationStateMachine::StopRetryTimer()
{
    auto& selection = static_cast<ServerSelectionState&>(*serverSelectionState());
    // May be called with no timer pending, as happens when the state is left after the timer has
    // fired.
    if (selection.m_ServerSelectionTimer)
        m_pLoop->invalidateTimer(*selection.m_ServerSelectionTimer);
    selection.m_ServerSelectionTimer.reset();
}

void RegistrationStateMachine::EndSleepWait()
{
    // Several rows may end the wait; the first call counts and later ones do nothing.
    if (!m_bSleepWaiting)
        return;
    m_bSleepWaiting = false;
    WJCoreLogger::logTraceInMethod("SystemSleepState::waitForLogoffConfirmation", "%s",
                                   m_bLogoffConfirmed ? "Exiting by logoff confirmation\n"
                                                      : "Exiting by grace period expiration\n");
    // The pointer is cleared before the release, so neither a nested call nor the destructor can
    // release the same delay twice.
    if (m_pSleepHeld)
        std::exchange(m_pSleepHeld, nullptr)->releaseSleep();
    // Must be cleared before the stored row resumes, or the next state change would be held back
    // as well.
    m_bAnnouncementHeld = false;
    // With the flag already cleared, setCurrentState announces the state as usual and RunActions
    // carries on with its row, so there is no continuation to run.
    if (m_bEntering)
        return; // the entry is still running and announces the state itself
    // Announced before the remaining actions, the same order as in a row that was not suspended.
    Announce();
    // Emptied before it runs, because the resumed actions may store a new continuation.
    if (auto rest = std::exchange(m_Continuation, std::nullopt))
        RunActions(*rest->state, *rest->row, rest->next, rest->context);
}

} // namespace Client
