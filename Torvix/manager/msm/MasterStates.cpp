// The seven states of the master signalling manager.

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/msm/MasterSignalingManager.h"
#include "manager/msm/RDXDataManager.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }
// The configuration manager can be null here, so each read in this file needs a value to fall back
// on. The search interval, for example, counts as 20 seconds without one.
int CfgInt(int id, int fallback) { return Cfg() != nullptr ? Cfg()->GetIntParameter(id, fallback) : fallback; }
// Stores 1 for a good login and 0 otherwise. Without a configuration manager nothing is stored and
// the caller is not told.
void SetLastLogin(bool ok)
{
    if (Cfg() != nullptr)
        Cfg()->SetParameter(Config::eLastLoginStatus, ok ? 1 : 0);
}
void Enter(const CMasterSignalingManager::CMasterSignalingManagerState* state, const wchar_t* operation)
{
    Log().Debug(kLogMsm, L"%ls::%ls(): ENTER.\n", state->GetStateName(), operation);
}

using M = CMasterSignalingManager;

// Keeps a copy of its own, because the login outlives the handling of the message that asked for
// it. The reset deletes the request stored before, so a pointer taken from m_pLoginRequest earlier
// is dead after this call.
void StoreLogin(M* m, Msg::CLoginRequest* request)
{
    m->m_pLoginRequest.reset(static_cast<Msg::CLoginRequest*>(request->Clone()));
}

// The copy stays until CONTROLLER_SHUTDOWN answers it. Until then its presence also decides there
// that the login ends instead of searching again.
void StoreLogoff(M* m, Msg::CLogoffRequest* request)
{
    m->m_pLogoffRequest.reset(static_cast<Msg::CLogoffRequest*>(request->Clone()));
}

void LoginStarted()
{
    Msg::CLoginStartedEvent event;
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&event, 0);
}

void LogoffStarted(bool userLogoff)
{
    Msg::CLogoffStartedEvent event;
    event.userLogoff = userLogoff;
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&event, 0);
}

// A buffered incoming call is answered before the controllers go: no INVITE stays unanswered.
void RefuseBuffered(M* m)
{
    if (m->m_pBufferedIncomingCall == nullptr)
        return;
    // The call is moved out first, so the member is already empty while the refusal is sent and
    // the event is freed on return. When no manager has the call's targetId, the event is dropped
    // without a refusal.
    std::unique_ptr<Msg::CSignalIncomingCallEvent> call = std::move(m->m_pBufferedIncomingCall);
    Log().Debug(kLogMsm, L"Incoming call from non-Active server. Sending 305.\n");
    if (CSignalingManager* sm = m->FindSignalingManager(call->targetId))
        sm->DenySession(static_cast<unsigned>(call->lineId), 305, L"Use Proxy");
}

} // namespace

// ---- IDLE ------------------------------------------------------------------------------------

void M::CIdleState::OnEntry(M* m)
{
    // The refusal is sent through the manager the call came in on, so it must run while that
    // manager can still be found. The active ID then goes back to 0, which is also the ID of the
    // first controller, so 0 alone does not prove that a controller is active.
    RefuseBuffered(m);
    m->SetActiveID(0);
    Msg::CSMIdleStateEvent event;
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&event, 0);
}

// The order matters: INIT reads the stored request as soon as it is entered and may answer it at
// once with eMsmNoController, so the request is stored and the start is announced before the state
// changes.
void M::CIdleState::ProcessLoginRequest(M* m, Msg::CLoginRequest* request)
{
    Enter(this, L"ProcessLoginRequest");
    StoreLogin(m, request);
    LoginStarted();
    m->ChangeState(&m->m_InitState);
}

// No search or registration depends on the old settings here, and INIT reads the controller list
// afresh at the next login, so there is nothing to do.
void M::CIdleState::OnSipConfigChange(M*) { Enter(this, L"OnSipConfigChange"); }

// ---- INIT ------------------------------------------------------------------------------------

void M::CInitState::OnEntry(M* m)
{
    Enter(this, L"OnEntry");
    Login(m);
}

// Builds a login from nothing: old managers go, defaults are set, and a stored request leads to
// new managers and CONTROLLER_SEARCH. Without a stored request, without controllers or when the
// managers cannot be created, it ends in IDLE.
void M::CInitState::Login(M* m)
{
    Log().Debug(kLogMsm, L"%ls::Login(req = %p): ENTER.\n", GetStateName(), static_cast<void*>(m->m_pLoginRequest.get()));
    // Must come before DestroySignalingManagers: the 305 is sent by the manager that received the
    // call, and once that manager has left the list the call could no longer be refused.
    RefuseBuffered(m);
    // A login that passes through here starts afresh, so a later shutdown must not take it for a
    // failover that is still searching.
    m->m_bFailoverSearch = false;
    m->DestroySignalingManagers();
    m->SetDefaultParameters();
    if (m->m_pLoginRequest != nullptr) {
        Log().Debug(kLogMsm, L"%ls::Login : Handling LoginRequest.\n", GetStateName());
        m->InitializeLogin(m->m_pLoginRequest.get());
        m->m_bNoLoginYet = false;
        Utils::CArray<Config::CSipConfigParameter> controllers;
        m->ReadControllers(controllers);
        const bool sipMode = Cfg() != nullptr && Cfg()->GetBoolParameter(Config::eSipMode, false);
        // An empty controller list ends the login here unless eSipMode is set. With it set, the
        // decision is left to CreateSignalingManagers.
        if (controllers.GetSize() == 0 && !sipMode) {
            Msg::CLoginResponse response;
            m->GenerateResponse(&response, m->m_pLoginRequest.get(), eMsmNoController);
            Utils::CArray<Utils::CTransportAddress> servers;
            if (Cfg() != nullptr)
                Cfg()->GetServerAddresses(Config::eConfigurationServerList, servers);
            // The stored user ID, account and password go back to their defaults, and the request
            // is dropped, when there is no configuration server either. With at least one such
            // server both are kept, though the login has been answered and the state still becomes
            // IDLE.
            if (servers.GetSize() == 0) {
                if (Cfg() != nullptr) {
                    Cfg()->RestoreDefaultParameterValue(Config::eSipUserId);
                    Cfg()->RestoreDefaultParameterValue(Config::eSipUserAccount);
                    Cfg()->RestoreDefaultParameterValue(Config::eSipUserPassword);
                }
                m->m_pLoginRequest.reset();
            }
            m->ChangeState(&m->m_IdleState);
            return;
        }
        if (m->CreateSignalingManagers()) {
            m->ChangeState(&m->m_ControllerSearchState);
        } else {
            Log().Error(kLogMsm, L"%ls::Login : Failed to create signaling managers.\n", GetStateName());
            m->ChangeState(&m->m_IdleState);
        }
        return;
    }
    // The three branches choose nothing but the log text. With no stored login request, each of
    // them ends in the change to IDLE below.
    if (m->m_pLogoffRequest != nullptr && !m->m_pLogoffRequest->userLogoff)
        Log().Debug(kLogMsm, L"%ls::Login : Handling system LogoffRequest (no anonymous login; moving to IDLE state).\n",
                    GetStateName());
    else if (m->m_pLogoffRequest != nullptr)
        Log().Debug(kLogMsm, L"%ls::Login : Applying anonymous login after user LogoffRequest.\n", GetStateName());
    else
        Log().Debug(kLogMsm, L"%ls::Login : Applying anonymous login.\n", GetStateName());
    m->ChangeState(&m->m_IdleState);
}

// ---- CONTROLLER_SEARCH -------------------------------------------------------------------------

void M::CControllerSearchState::OnEntry(M* m)
{
    Enter(this, L"OnEntry");
    if (m->Count() > 0) {
        StartRegistration(m);
        return;
    }
    Log().Debug(kLogMsm, L"Cannot start registration because no SM exist.\n");
    m->ChangeState(&m->m_IdleState);
}

void M::CControllerSearchState::StartRegistration(M* m)
{
    Log().Debug(kLogMsm, L"%ls::StartRegistration(): invoking StartRegistration().\n", GetStateName());
    // The count, the noted failure and the timer belong to one round of the search, so they are
    // reset before the first REGISTER is started. A count left over from an earlier round would
    // make CountCompletion decide too early.
    m->m_nLoginCompletions = 0;
    m->ForgetLoginFailure();
    m->StartActivationTimer(m->m_nControllerSearchIntervalMs);
    // A manager that cannot start is logged but not counted as a completion, so the search goes on
    // waiting for its report or for the timer.
    for (int i = 0; i < m->Count(); ++i) {
        const int result = m->At(i)->StartRegistration();
        if (result == eMsmInProgress || result == eMsmRegistrationInProgress)
            Log().Error(kLogMsm, L"Registration process for SM[%d] has been started.\n", i);
        else if (result != eMsmSuccess && result != eMsmAlreadyRegistered)
            Log().Error(kLogMsm, L"Failed to start registration process for SM[%d].\n", i);
    }
}

// ACTIVE uses the same timer for its failback retries. A search timeout left running would reach
// the next state as if it were that state's own.
void M::CControllerSearchState::OnExit(M* m) { m->m_ActivationTimer.Cancel(); }

void M::CControllerSearchState::ProcessLoginRequest(M* m, Msg::CLoginRequest* request)
{
    Enter(this, L"ProcessLoginRequest");
    StoreLogin(m, request);
    m->CancelLogin();
    LoginStarted();
}

void M::CControllerSearchState::ProcessLogoffRequest(M* m, Msg::CLogoffRequest* request)
{
    Enter(this, L"ProcessLogoffRequest");
    StoreLogoff(m, request);
    // With the stored login gone, a completion that still arrives makes CompleteLogin send neither
    // a login response nor a login status.
    m->m_pLoginRequest.reset();
    m->CancelLogin();
    // A system logoff leaves the last login status as it was; a logoff by the user sets it to 0.
    if (request->userLogoff)
        SetLastLogin(false);
    LogoffStarted(request->userLogoff);
}

// Answers the stored login with this controller's result, then either ends the whole login (fatal)
// or lets CountCompletion decide whether the search is over.
void M::CControllerSearchState::CompleteLogin(M* m, int id, int code, bool fatal, Msg::CLoginCompleteRequest*)
{
    Log().Debug(kLogMsm, L"%ls::CompleteLogin(id= %d, rc= %d, bFatalError= %d): ENTER.\n", GetStateName(), id, code,
                fatal);
    SetLastLogin(code == 0);
    if (m->m_pLoginRequest != nullptr) {
        Msg::CLoginResponse response;
        m->DescribeLoginFailure(response, code);
        m->GenerateResponse(&response, m->m_pLoginRequest.get(), code);
        m->SendLoginStatusMessage(!fatal, false, false);
    }
    if (fatal) {
        m->m_pLoginRequest.reset();
        m->ChangeState(&m->m_ControllerShutdownState);
        // The fatal report counts as well, because the shutdown state compares the same counter
        // with the number of managers. With three controllers and one earlier report this makes 2,
        // and the third report, arriving in CONTROLLER_SHUTDOWN, makes 3 and stops what is still
        // registered.
        ++m->m_nLoginCompletions;
        return;
    }
    CountCompletion(m, id);
}

void M::CControllerSearchState::CountCompletion(M* m, int id)
{
    ++m->m_nLoginCompletions;
    Log().Debug(kLogMsm, L"Checking conditions (responses=%d,size=%d,id=%d,active=%d,policy=%ls).\n",
                m->m_nLoginCompletions, m->Count(), id, m->m_nActiveId.load(),
                static_cast<const wchar_t*>(m->m_sFailbackPolicy));
    // Controller 0 is preferred, so its report ends the wait early, unless another controller is
    // active and failback is not "auto". With three controllers and active ID 0, a report from 1
    // waits (1 of 3), and a report from 0 then decides at 2 of 3. With active ID 1 and failback
    // not "auto", the report from 0 waits too. The last outstanding report decides in every case.
    const bool wait = m->m_nLoginCompletions < m->Count() &&
                      (id != 0 || (m->m_nActiveId.load() != 0 && !m->IsFailbackAuto()));
    if (wait)
        return;
    // A cancelled login must not activate a controller, even if one has registered, so it goes on
    // to unregister them.
    if (m->m_bLoginCancelled)
        m->ChangeState(&m->m_ControllerShutdownState);
    else
        SelectActiveSignalingManager(m, nullptr, -1, false);
}

// A controller that does not answer its REGISTER, or whose connection fails, counts as its failed
// completion: the search goes on with the others instead of waiting for it until the search times out.
void M::CControllerSearchState::OnConnectError(M* m, int id, bool)
{
    Enter(this, L"OnConnectError");
    CSignalingManager* sm = m->FindSignalingManager(id);
    // An established manager is no longer waiting for its REGISTER to be answered, so its
    // connection error is not a missing report. Counting it could end the search before the others
    // have had their turn.
    if (sm == nullptr || sm->GetState() == eSMEstablished)
        return;
    // It moves on to another server of its DNS resolution: it has not failed yet.
    if (sm->GetRegistrationManager()->CanMoveToNextServer())
        return;
    CountCompletion(m, id);
}

// A controller that asks to be tried later counts as reported, so that the search settles on one
// that has registered; its own timer brings its retry.
void M::CControllerSearchState::OnRegistrationDeferred(M* m, int id)
{
    Enter(this, L"OnRegistrationDeferred");
    CountCompletion(m, id);
}

// Picks the controller to use from those that have registered and starts activating it. It returns
// false and stays in this state when none has registered yet, leaving the decision to a later
// report or to the search timer.
bool M::CControllerSearchState::SelectActiveSignalingManager(M* m, Msg::CLoginCompleteRequest*, int, bool)
{
    Enter(this, L"SelectActiveSignalingManager");
    int candidate = -1;
    CSignalingManager* active = m->FindSignalingManager(m->m_nActiveId.load());
    // Without automatic failback the previous controller is kept if it has registered again;
    // otherwise the first registered one in list order wins. With 0 and 2 registered and 2 active
    // before, "auto" takes 0 and any other policy stays on 2.
    if (!m->IsFailbackAuto() && active != nullptr && active->GetState() == eSMEstablished) {
        candidate = m->m_nActiveId.load();
    } else {
        for (int i = 0; i < m->Count(); ++i)
            if (m->At(i)->GetState() == eSMEstablished) {
                candidate = m->At(i)->GetID();
                break;
            }
    }
    if (candidate < 0)
        return false;
    // The configured value is in seconds and the timer takes milliseconds: the fallback of 20
    // becomes 20000.
    m->m_nControllerSearchIntervalMs = CfgInt(Config::eControllerSearchInterval, 20) * 1000;
    m->m_ActivationTimer.Cancel();
    // The active ID must be set before Activate, because ACTIVATING compares the ID in the
    // completion event with it and deactivates a manager that does not match. The lookup that
    // follows needs no null check, since the candidate was just found in the list.
    m->SetActiveID(candidate);
    CSignalingManager* chosen = m->FindSignalingManager(candidate);
    if (Cfg() != nullptr)
        Cfg()->SetParameter(Config::eSipSignalTransportType, static_cast<int>(chosen->GetTransportType()));
    chosen->Activate(true, false);
    m->ChangeState(&m->m_ActivatingState);
    return true;
}

void M::CControllerSearchState::OnActivationTimeout(M* m)
{
    Enter(this, L"OnActivationTimeout");
    // A controller whose REGISTER waits on one of its servers, or moved on to the next, has not
    // failed: the search gives it the time of each server it tries.
    for (int i = 0; i < m->Count() && !m->m_bLoginCancelled; ++i) {
        // One such manager is enough to give the whole search another full interval. A cancelled
        // login skips this loop and is not prolonged.
        if (m->At(i)->GetRegistrationManager()->IsWorkingThroughServers()) {
            Log().Debug(kLogMsm, L"%ls::OnActivationTimeout(): SM[%d] is trying the servers of its controller.\n",
                        GetStateName(), i);
            m->StartActivationTimer(m->m_nControllerSearchIntervalMs);
            return;
        }
    }
    // Time is up, so controllers that stayed silent count as reported. Unless the login was
    // cancelled, it then fails as fatal with eMsmRegistrationFailed, which answers the stored
    // request and leads to the shutdown.
    m->m_nLoginCompletions = m->Count();
    if (m->m_bLoginCancelled)
        m->ChangeState(&m->m_ControllerShutdownState);
    else
        m->m_pCurrentState->CompleteLogin(m, 0, eMsmRegistrationFailed, true, nullptr);
}

void M::CControllerSearchState::OnSipConfigChange(M* m)
{
    // A configuration change that leaves the SIP parameters unmodified must not interrupt the
    // login under way. ACTIVATING and ACTIVE follow the same rule.
    if (m->IsModifiedSipParameters())
        m->ChangeState(&m->m_ControllerShutdownState);
}

// ---- ACTIVATING ------------------------------------------------------------------------------

void M::CActivatingState::ProcessLoginRequest(M* m, Msg::CLoginRequest* request)
{
    Enter(this, L"ProcessLoginRequest");
    StoreLogin(m, request);
    m->CancelLogin();
    LoginStarted();
}

void M::CActivatingState::ProcessLogoffRequest(M* m, Msg::CLogoffRequest* request)
{
    Enter(this, L"ProcessLogoffRequest");
    StoreLogoff(m, request);
    m->m_pLoginRequest.reset();
    m->CancelLogin();
    LogoffStarted(request->userLogoff);
    if (request->userLogoff)
        SetLastLogin(false);
}

void M::CActivatingState::CompleteLogin(M* m, int id, int code, bool fatal, Msg::CLoginCompleteRequest*)
{
    Log().Debug(kLogMsm, L"%ls::CompleteLogin(id= %d, rc= %d, bFatalError= %d): ENTER.\n", GetStateName(), id, code,
                fatal);
    if (fatal) {
        // A fatal error must not cut off a call in progress. The code and the controller ID are
        // set aside instead, and OnExit forgets them when the state is left.
        if (m->m_bCallActive) {
            m->m_nDeferredLoginError = code;
            m->m_nDeferredLoginErrorId = id;
            return;
        }
        m->SendLoginStatusError(id, code);
        SetLastLogin(code == 0);
        m->m_pLoginRequest.reset();
        m->ChangeState(&m->m_ControllerShutdownState);
        return;
    }
    // Only a controller placed before the active one is worth a switch, and only with failback
    // "auto". If 1 is being activated and 0 completes its registration late, the selection starts
    // over; a completion from 2 changes nothing here.
    if (!m->m_bLoginCancelled && id < m->m_nActiveId.load() && m->IsFailbackAuto())
        SelectActiveSignalingManager(m, nullptr, -1, false);
}

bool M::CActivatingState::SelectActiveSignalingManager(M* m, Msg::CLoginCompleteRequest*, int, bool)
{
    Enter(this, L"SelectActiveSignalingManager");
    // During a call the switch is only noted and the service status sent; the state stays as it
    // is. Without a call the failover starts at once.
    if (m->m_bCallActive) {
        m->m_bControllerSwitchPending = true;
        m->SendSignalingServiceStatusMessage(0, true);
    } else {
        m->ChangeState(&m->m_FailingOverState);
    }
    return true;
}

void M::CActivatingState::OnActivationCompleteEvent(M* m, const Msg::CSMActivationCompleteEvent* event)
{
    Enter(this, L"OnActivationCompleteEvent");
    const int activeId = m->m_nActiveId.load();
    // An activation of some other manager is left over from an earlier choice. It is undone, and
    // the state goes on waiting for the chosen one.
    if (event->targetId != activeId) {
        for (int i = 0; i < m->Count(); ++i)
            if (m->At(i)->GetID() == event->targetId)
                m->At(i)->DeActivate();
        return;
    }
    if (m->IsAlternate()) {
        // IDs serve as positions in the list throughout these states, so activeId + 1 is the next
        // controller. Under "alternate" one registration is kept, and the later controllers that
        // registered during the search are unregistered.
        for (int i = activeId + 1; i < m->Count(); ++i)
            if (m->At(i)->GetState() == eSMEstablished)
                m->At(i)->StopRegistration();
    } else if (m->IsSimultaneous()) {
        // The end is exclusive, and both loops share i, so the second starts where the first
        // stopped. With five controllers, active ID 0 and an end of 2, manager 1 is activated as
        // secondary if it is registered, and managers 2 to 4 stop their registration.
        const int end = m->ApplySlidingWindow(activeId);
        int i = activeId + 1;
        for (; i < end && i < m->Count(); ++i) {
            CSignalingManager* sm = m->At(i);
            if (sm->GetState() == eSMEstablished && sm->IsRegistered()) {
                Log().Debug(kLogMsm, L"%ls::Activating the secondary SM [%d].\n", GetStateName(), i);
                sm->Activate(false, m->m_bKelvaneEnvironment);
            }
        }
        for (; i < m->Count(); ++i)
            m->At(i)->StopRegistration();
    }
    m->ChangeState(&m->m_ActiveState);
}

void M::CActivatingState::OnConnectError(M* m, int id, bool)
{
    Enter(this, L"OnConnectError");
    if (id != m->m_nActiveId.load())
        return;
    // A cancelled login must not go to FAILING_OVER: that state clears m_bLoginCancelled on entry
    // and would search for a controller again.
    if (m->m_bLoginCancelled)
        m->ChangeState(&m->m_ControllerShutdownState);
    else
        m->ChangeState(&m->m_FailingOverState);
}

void M::CActivatingState::OnIncomingCall(M* m, int id)
{
    Enter(this, L"OnIncomingCall");
    if (id != m->m_nActiveId.load())
        m->ChangeState(&m->m_FailingOverState);
}

void M::CActivatingState::OnRegistrationTimeout(M* m) { SelectActiveSignalingManager(m, nullptr, -1, false); }

void M::CActivatingState::OnSipConfigChange(M* m)
{
    if (m->IsModifiedSipParameters())
        m->ChangeState(&m->m_ControllerShutdownState);
}

void M::CActivatingState::OnExit(M* m)
{
    // These flags describe a switch or an error postponed during this stay in the state, and
    // ACTIVE uses the same ones, so stale values would trigger a switch there. The error ID goes
    // back to -1 because 0 is a valid controller.
    m->m_bControllerSwitchPending = false;
    m->m_nDeferredLoginError = 0;
    m->m_nDeferredLoginErrorId = -1;
    m->m_bActiveControllerLost = false;
    m->m_bFailbackPending = false;
    m->m_bFailoverDeferred = false;
}

// ---- FAILING_OVER ----------------------------------------------------------------------------

void M::CFailingOverState::OnEntry(M* m)
{
    if (m->m_pProfileData != nullptr)
        m->m_pProfileData->CloseExistingHTTPConnection();
    // From here on the login is meant to continue, so an earlier cancellation is cleared.
    // Otherwise the coming search would go to the shutdown at its first decision.
    m->m_bLoginCancelled = false;
    m->m_bFailoverSearch = true;
    m->SendSignalingServiceStatusMessage(1, true);
    // Remembers whether there is a deactivation to wait for. If so, OnDeActivationCompleteEvent
    // moves on through the shutdown; if not, no such event can be expected and the search starts
    // directly with the existing managers. Stopping the session manager of an established manager
    // is not waited for.
    bool deactivated = false;
    for (int i = 0; i < m->Count(); ++i) {
        CSignalingManager* sm = m->At(i);
        if (sm->GetState() == eSMActive) {
            sm->DeActivate();
            deactivated = true;
        } else if (sm->GetState() == eSMEstablished && sm->GetSessionManager()->IsStarted()) {
            sm->GetSessionManager()->Stop(true);
        }
    }
    if (!deactivated)
        m->ChangeState(&m->m_ControllerSearchState);
}

void M::CFailingOverState::OnActivationCompleteEvent(M* m, const Msg::CSMActivationCompleteEvent* event)
{
    // An activation that was still under way when the failover began is undone as soon as it
    // completes.
    if (event->targetId == m->m_nActiveId.load())
        DeActivate(m);
}

void M::CFailingOverState::DeActivate(M* m)
{
    if (CSignalingManager* sm = m->FindSignalingManager(m->m_nActiveId.load()))
        sm->DeActivate();
}

void M::CFailingOverState::OnDeActivationCompleteEvent(M* m, const Msg::CSMDeactivationCompleteEvent* event)
{
    Log().Debug(kLogMsm, L"%ls::OnDeActivationCompleteEvent(%d): ENTER.\n", GetStateName(), event->targetId);
    // The shutdown waits for the slowest manager from the active one onwards. With 1 active and
    // both 1 and 2 deactivating, the event from 1 finds 2 unfinished and returns; the event from 2
    // then moves on. A negative active ID checks the list from its start.
    for (int i = m->m_nActiveId.load() < 0 ? 0 : m->m_nActiveId.load(); i < m->Count(); ++i) {
        const int state = m->At(i)->GetState();
        if (state == eSMActive || state == eSMDeactivating) {
            Log().Debug(kLogMsm, L"Delaying shutdown. SM[%d] is still registered.\n", i);
            return;
        }
    }
    m->ChangeState(&m->m_ControllerShutdownState);
}

void M::CFailingOverState::ProcessLogoffRequest(M* m, Msg::CLogoffRequest* request)
{
    Enter(this, L"ProcessLogoffRequest");
    // Storing the logoff and dropping the login is what turns the failover into an end:
    // m_bFailoverSearch is still set, and the shutdown searches again only with a login stored and
    // no logoff.
    StoreLogoff(m, request);
    m->m_pLoginRequest.reset();
    LogoffStarted(request->userLogoff);
    if (request->userLogoff)
        SetLastLogin(false);
    m->ChangeState(&m->m_ControllerShutdownState);
}

// ---- CONTROLLER_SHUTDOWN ---------------------------------------------------------------------

void M::CControllerShutdownState::OnEntry(M* m)
{
    Enter(this, L"OnEntry");
    bool busy = false;
    for (int i = 0; i < m->Count(); ++i) {
        CSignalingManager* sm = m->At(i);
        // Taking down goes in two steps. An active manager is deactivated first and unregistered
        // when OnDeActivationCompleteEvent reports it done; an established one is unregistered
        // directly. Either way the state waits for the unregistration to complete.
        if (sm->GetState() == eSMActive) {
            sm->DeActivate();
            busy = true;
        } else if (sm->GetState() == eSMEstablished) {
            sm->StopRegistration();
            busy = true;
        } else {
            // No REGISTER leaves after the login has ended.
            sm->GetRegistrationManager()->CancelRetry();
        }
    }
    // With nothing to take down no completion will arrive, so waiting would never end. INIT
    // discards the managers and starts the stored login, if there is one.
    if (!busy)
        m->ChangeState(&m->m_InitState);
}

void M::CControllerShutdownState::CompleteLogin(M* m, int, int, bool, Msg::CLoginCompleteRequest*)
{
    ++m->m_nLoginCompletions;
    // Continues the count begun in the search. When the last outstanding controller has reported,
    // those that registered in the meantime are unregistered; earlier reports are just counted.
    if (m->m_nLoginCompletions != m->Count())
        return;
    m->m_ActivationTimer.Cancel();
    for (int i = 0; i < m->Count(); ++i)
        if (m->At(i)->IsRegistered())
            m->At(i)->StopRegistration();
}

void M::CControllerShutdownState::OnActivationCompleteEvent(M* m, const Msg::CSMActivationCompleteEvent* event)
{
    Log().Debug(kLogMsm, L"%ls::OnActivationCompleteEvent() m_nActiveId[%d], m_nTargetId[%d]\n", GetStateName(),
                m->m_nActiveId.load(), event->targetId);
    // Whichever manager it is, an activation that completes during the shutdown is undone, which
    // leads on to its unregistration.
    if (CSignalingManager* sm = m->FindSignalingManager(event->targetId))
        sm->DeActivate();
}

void M::CControllerShutdownState::OnDeActivationCompleteEvent(M* m, const Msg::CSMDeactivationCompleteEvent* event)
{
    CSignalingManager* sm = m->FindSignalingManager(event->targetId);
    // Second step of the shutdown: the manager is deactivated but still registered at its
    // controller until this is sent.
    if (sm != nullptr && sm->IsRegistered())
        sm->StopRegistration();
}

void M::CControllerShutdownState::ProcessUnregistrationCompleteRequest(M* m,
                                                                       Msg::CUnregistrationCompleteRequest* request)
{
    Log().Debug(kLogMsm, L"%ls::ProcessUnregistrationCompleteRequest(%d)\n", GetStateName(), request->targetId);
    // A controller that did not answer the unregistration counts as gone. For these two results
    // the state waits for the other registered managers between the active one and the end of its
    // window; another return code skips that check and finishes at once.
    if (request->returnCode == 0 || request->returnCode == eMsmRequestTimeout) {
        const int start = m->m_nActiveId.load() < 0 ? 0 : m->m_nActiveId.load();
        const int end = m->ApplySlidingWindow(start);
        for (int i = start; i < end && i < m->Count(); ++i) {
            if (m->At(i)->IsRegistered()) {
                Log().Debug(kLogMsm, L"Delaying shutdown. SM[%d] is still registered.\n", i);
                return;
            }
        }
    }
    m->m_bLoginCancelled = false;
    m->m_nControllerSearchIntervalMs = CfgInt(Config::eControllerSearchInterval, 20) * 1000;
    // A failover or failback unregisters the controllers only to search again: the login goes on.
    if (m->m_bFailoverSearch && m->m_pLoginRequest != nullptr && m->m_pLogoffRequest == nullptr) {
        m->SendLoginStatusMessage(false, false, false);
        m->SearchAgain();
        return;
    }
    // The response is built from the stored logoff, so the request may be released only after it.
    // An unregistration without a stored logoff gets no such response.
    if (m->m_pLogoffRequest != nullptr) {
        Msg::CLogoffResponse response;
        m->GenerateResponse(&response, m->m_pLogoffRequest.get(), eMsmSuccess);
        m->m_pLogoffRequest.reset();
    }
    m->m_pLoginRequest.reset();
    m->SendLoginStatusMessage(false, false, false);
    m->ChangeState(&m->m_IdleState);
}

void M::CControllerShutdownState::ProcessLogoffRequest(M* m, Msg::CLogoffRequest* request)
{
    Enter(this, L"ProcessLogoffRequest");
    // The controllers are already being taken down, so no state change is needed. The stored
    // request is answered when the unregistration completes, and it also stops a failover from
    // searching again.
    StoreLogoff(m, request);
    m->m_pLoginRequest.reset();
    LogoffStarted(request->userLogoff);
    if (request->userLogoff)
        SetLastLogin(false);
}

// ---- ACTIVE ----------------------------------------------------------------------------------

void M::CActiveState::OnEntry(M* m)
{
    Enter(this, L"OnEntry");
    // The login has succeeded, so its timer must not run out and end it later. The failover flag
    // has served its purpose as well: the next shutdown is a real one unless FAILING_OVER sets the
    // flag again.
    m->m_LoginTimer.Cancel();
    m->m_bFailoverSearch = false;
    // The login was cancelled while the controller was being activated. It is taken down again
    // before the user is reported as registered or the service as available.
    if (m->m_bLoginCancelled) {
        DeActivate(m);
        return;
    }
    // The login status goes out before the service status, so that a listener sees the user
    // registered before it sees the service available.
    m->SendLoginStatusMessage(m->m_nActiveId.load());
    if (m->IsAlternate()) {
        // Under "alternate" the service counts as primary when controller 0 is the active one;
        // otherwise m_bKelvaneEnvironment decides.
        m->SendSignalingServiceStatusMessage(3, m->m_nActiveId.load() == 0);
    } else {
        Log().Debug(kLogMsm, L"MSM:ActiveState:OnEntry\n");
        m->SendSignalingServiceStatusMessage(3, m->m_bKelvaneEnvironment);
    }
    if (Cfg() != nullptr) {
        // Remembers who was logged in, but an empty URI or an anonymous user must not overwrite
        // the last real account.
        const Utils::CStringW uri = Cfg()->GetCurrentUserSIPURI();
        if (!uri.IsEmpty() && Utils::CURI(uri).GetHandle() != L"anonymous")
            Cfg()->SetParameter(Config::ePrevSipUserAccount, uri);
    }
    // Without a configuration manager the mode counts as 1, so no shared-control session is
    // created.
    if (CfgInt(Config::eLoginMode, 1) == 2)
        m->m_pSharedControl->CreateSharedControlSession();
    // Controller 0 has nothing before it to fail back to, so the timer starts for a later one.
    if (m->IsAlternate() && m->IsFailbackAuto() && m->m_nActiveId.load() > 0)
        m->StartActivationTimer(m->m_nControllerSearchIntervalMs);
}

// Under "alternate" with failback "auto", a controller before the active one is tried again every
// search interval: its registration completing is what fails back to it.
void M::CActiveState::OnActivationTimeout(M* m)
{
    Enter(this, L"OnActivationTimeout");
    // The active ID can change while the timer runs, so the conditions are checked again. If they
    // no longer hold, the timer is not restarted and the retries end.
    if (!m->IsAlternate() || !m->IsFailbackAuto() || m->m_nActiveId.load() <= 0)
        return;
    // With controller 2 active, 0 and 1 are tried if they are not registered. Whichever completes
    // arrives in CompleteLogin with an ID below the active one and starts the failback.
    for (int i = 0; i < m->m_nActiveId.load() && i < m->Count(); ++i)
        if (!m->At(i)->IsRegistered())
            m->At(i)->StartRegistration();
    m->StartActivationTimer(m->m_nControllerSearchIntervalMs);
}

void M::CActiveState::ProcessLoginRequest(M* m, Msg::CLoginRequest* request)
{
    Enter(this, L"ProcessLoginRequest");
    StoreLogin(m, request);
    LoginStarted();
    DeActivate(m);
}

void M::CActiveState::ProcessActivateLoginRequest(M* m, Msg::CActivateLoginRequest*)
{
    if (CSignalingManager* sm = m->FindSignalingManager(m->m_nActiveId.load()))
        sm->ActivateLogin();
}

void M::CActiveState::ProcessLoginActivatedEvent(M* m, Msg::CLoginActivatedEvent* event)
{
    // The data is fetched from the current server of controller 0, and only while that one is
    // active. A login activated on another controller starts no download.
    if (m->m_nActiveId.load() == 0 && event->targetId == 0)
        if (CSignalingManager* sm = m->FindSignalingManager(0))
            m->StartRDXDataDownload(sm->GetCurrentServerAddress());
}

void M::CActiveState::ProcessLogoffRequest(M* m, Msg::CLogoffRequest* request)
{
    Enter(this, L"ProcessLogoffRequest");
    StoreLogoff(m, request);
    m->m_LoginTimer.Cancel();
    m->m_pLoginRequest.reset();
    // Shared control is ended while the active manager is still up; DeActivate below begins to
    // take the controllers down.
    m->m_pSharedControl->Terminate(true);
    LogoffStarted(request->userLogoff);
    if (request->userLogoff)
        SetLastLogin(false);
    DeActivate(m);
}

void M::CActiveState::DeActivate(M* m)
{
    Enter(this, L"DeActivate");
    // Does not touch the managers itself: the entry of CONTROLLER_SHUTDOWN deactivates the active
    // ones and unregisters the rest.
    m->ChangeState(&m->m_ControllerShutdownState);
}

void M::CActiveState::OnExit(M* m)
{
    Enter(this, L"OnExit");
    m->m_ActivationTimer.Cancel();
    // Sent here so that each way out of this state, whether logoff, failover or a changed
    // configuration, reports the service as gone without its own code for it.
    m->SendSignalingServiceStatusMessage(0, true);
    m->m_bControllerSwitchPending = false;
    m->m_nDeferredLoginError = 0;
    m->m_nDeferredLoginErrorId = -1;
    m->m_bActiveControllerLost = false;
    m->m_bFailbackPending = false;
    m->m_bFailoverDeferred = false;
}

void M::CActiveState::CompleteLogin(M* m, int id, int code, bool fatal, Msg::CLoginCompleteRequest* request)
{
    Log().Debug(kLogMsm, L"%ls::CompleteLogin(id= %d, rc= %d, bFatalError= %d): ENTER.\n", GetStateName(), id, code,
                fatal);
    if (fatal) {
        // As in ACTIVATING, a call in progress outlives a fatal error, which is kept for later and
        // forgotten on exit.
        if (m->m_bCallActive) {
            m->m_nDeferredLoginError = code;
            m->m_nDeferredLoginErrorId = id;
            return;
        }
        m->SendLoginStatusError(id, code);
        SetLastLogin(code == 0);
        m->m_pLoginRequest.reset();
        m->ChangeState(&m->m_ControllerShutdownState);
        return;
    }
    if (m->m_bLoginCancelled)
        return;
    const int activeId = m->m_nActiveId.load();
    // A late answer from a controller after the active one: "alternate" allows one registration,
    // so it is given back. A completion from the active controller itself matches none of these
    // branches and changes nothing.
    if (id > activeId && m->IsAlternate()) {
        Log().Debug(kLogMsm, L"Delayed REGISTER Response received from secondary server - SigMgr ID = %d\n", id);
        if (CSignalingManager* sm = m->FindSignalingManager(id))
            sm->StopRegistration();
    } else if (id > activeId && m->IsSimultaneous()) {
        Log().Debug(kLogMsm, L"Delayed REGISTER Response received from secondary server - SigMgr ID = %d\n", id);
        CSignalingManager* sm = m->FindSignalingManager(id);
        // Under "simultaneous" a late controller joins as a secondary, but only within the window
        // in use and only if it has registered and is not yet active.
        if (sm != nullptr && m->GetWindow(id) == m->m_nCurrentWindow && sm->GetState() == eSMEstablished)
            sm->Activate(false, m->m_bKelvaneEnvironment);
    } else if (id < activeId && m->IsFailbackAuto()) {
        // The request is passed on because its targetId, being below the active ID, is how the
        // selection recognises a failback under "simultaneous".
        SelectActiveSignalingManager(m, request, -1, false);
    }
}

void M::CActiveState::OnConnectError(M* m, int id, bool flag)
{
    Enter(this, L"OnConnectError");
    // Under "simultaneous" the secondaries are in use too, so losing one matters. Under another
    // policy an error on a controller that is not active is ignored.
    if (id == m->m_nActiveId.load() || m->IsSimultaneous())
        SelectActiveSignalingManager(m, nullptr, id, flag);
}

void M::CActiveState::OnFastResponseError(M* m, int id)
{
    Enter(this, L"OnFastResponseError");
    // Cleared before the selection, which would otherwise put the switch off until the end of a
    // call.
    m->m_bCallActive = false;
    if (id == m->m_nActiveId.load())
        SelectActiveSignalingManager(m, nullptr, id, true);
}

void M::CActiveState::OnIncomingCall(M* m, int id)
{
    Enter(this, L"OnIncomingCall");
    // Under "alternate" this leads to a failover, or to a pending switch during a call. Under
    // "simultaneous" calls may arrive on a secondary, and without an error or a request the
    // selection just works off switches already pending.
    if (id != m->m_nActiveId.load())
        SelectActiveSignalingManager(m, nullptr, -1, false);
}

void M::CActiveState::OnRegistrationTimeout(M* m) { SelectActiveSignalingManager(m, nullptr, -1, false); }

void M::CActiveState::OnSipConfigChange(M* m)
{
    if (m->IsModifiedSipParameters())
        m->ChangeState(&m->m_ControllerShutdownState);
}

// The arguments tell why it is called: connectionError for a lost controller id, a request with a
// targetId below the active one for a failback, and neither to work off postponed deactivations.
// Under "alternate" the reason does not matter: it fails over, or waits for the call to end. The
// result is true on every path.
bool M::CActiveState::SelectActiveSignalingManager(M* m, Msg::CLoginCompleteRequest* request, int id,
                                                   bool connectionError)
{
    Enter(this, L"SelectActiveSignalingManager");
    const int activeId = m->m_nActiveId.load();
    CSignalingManager* active = m->FindSignalingManager(activeId);
    if (m->IsAlternate()) {
        if (active != nullptr)
            active->StopSIPPingTimer();
        if (m->m_bCallActive) {
            m->m_bControllerSwitchPending = true;
            m->SendSignalingServiceStatusMessage(0, true);
            m->SendLoginStatusMessage(false, false, false);
        } else {
            m->m_bControllerSwitchPending = false;
            m->ChangeState(&m->m_FailingOverState);
        }
        return true;
    }
    if (!m->IsSimultaneous())
        return true;
    if (connectionError) {
        Log().Debug(kLogMsm, L"%ls::SelectActiveSignalingManager(), SocketConnectionError[%d]: ENTER.\n",
                    GetStateName(), id);
        if (id == activeId) {
            // This flag makes the later deactivation, unsubscription and subscription events look
            // for a successor and move the active ID to it. Without it they would leave the active
            // ID unchanged.
            m->m_bActiveControllerLost = true;
            if (active != nullptr)
                active->StopSIPPingTimer();
            if (m->m_bCallActive) {
                Log().Debug(kLogMsm, L"SelectActiveSignalingManager:ControllerSwitchPending is true\n");
                m->m_bControllerSwitchPending = true;
                if (active != nullptr) {
                    // The call keeps its manager, which is only marked for deactivation. Ending
                    // its subscriptions lets OnUnsubscriptionCompleteEvent move the service to
                    // another controller in the meantime.
                    active->SetDeActivationPending(true);
                    active->TerminateSubscriptions();
                }
                m->SendSignalingServiceStatusMessage(2, false);
                m->SendLoginStatusMessage(false, false, false);
            } else if (active != nullptr && active->GetState() == eSMActive) {
                // Without a call the lost manager can go at once; OnDeActivationCompleteEvent then
                // looks for the next active controller.
                active->DeActivate();
                Log().Debug(kLogMsm, L"SelectActiveSignalingManager:DeActivating the Active id First\n");
                m->SendSignalingServiceStatusMessage(2, false);
            }
        } else {
            Log().Debug(kLogMsm,
                        L"%ls::SelectActiveSignalingManager(), SocketConnectionError on Secondary controller[%d]: "
                        L"ENTER.\n",
                        GetStateName(), id);
            CSignalingManager* sm = m->FindSignalingManager(id);
            if (sm != nullptr && sm->GetState() == eSMActive) {
                // GetCallState is true when the manager has no call: m_bCallActive is set to its
                // negation elsewhere. A secondary without a call is deactivated now; one with a
                // call is marked and taken down by a later pass through the pending branch below.
                if (sm->GetCallState()) {
                    sm->DeActivate();
                } else {
                    m->m_bControllerSwitchPending = true;
                    sm->SetDeActivationPending(true);
                }
            }
        }
    } else if (request != nullptr && request->targetId < activeId) {
        Log().Debug(kLogMsm, L"%ls::SelectActiveSignalingManager(), Registration Confirmation[%d]: ENTER.\n",
                    GetStateName(), request->targetId);
        m->m_bFailbackPending = true;
        // A controller in an earlier window, say 0 while window 1 is in use, is reached by a full
        // failover, put off while calls forbid it. Within the same window no new search is needed:
        // ending the subscriptions of the current controller is enough, and
        // OnUnsubscriptionCompleteEvent then brings in the preferred one.
        if (m->GetWindow(request->targetId) < m->m_nCurrentWindow) {
            if (m->VerifyAllCallState()) {
                m->ChangeState(&m->m_FailingOverState);
            } else {
                m->m_bFailoverDeferred = true;
                m->SendSignalingServiceStatusMessage(0, true);
                return true;
            }
        }
        if (CSignalingManager* current = m->FindSignalingManager(m->m_nActiveId.load()))
            current->TerminateSubscriptions();
        Log().Debug(kLogMsm, L"MSM:ActiveState:SelectActiveSignalingManager::Login completion event\n");
        m->SendSignalingServiceStatusMessage(2, false);
    } else if (request == nullptr && m->m_bControllerSwitchPending) {
        // Runs over the managers marked earlier and deactivates those whose calls have ended. The
        // switch stays pending while at least one manager still carries the mark.
        bool stillPending = false;
        for (int i = 0; i < m->Count(); ++i) {
            CSignalingManager* sm = m->At(i);
            if (sm->IsDeActivationPending() && sm->GetCallState() && sm->GetState() == eSMActive)
                sm->DeActivate();
            if (sm->IsDeActivationPending())
                stillPending = true;
        }
        m->m_bControllerSwitchPending = stillPending;
    }
    // Later passes pick up a failover that had to wait for calls. The check of the current state
    // is needed because a branch above may already have left ACTIVE, and a second change would
    // start from the wrong state.
    if (m->m_bFailoverDeferred && m->VerifyAllCallState() && m->m_pCurrentState == this)
        m->ChangeState(&m->m_FailingOverState);
    return true;
}

void M::CActiveState::OnActivationCompleteEvent(M* m, const Msg::CSMActivationCompleteEvent* event)
{
    Log().Debug(kLogMsm, L"%ls::OnActivationCompleteEvent() m_nActiveId[%d], m_nTargetId[%d]\n", GetStateName(),
                m->m_nActiveId.load(), event->targetId);
    // Moves the active role to another manager: its ping timer stops, and m_bCallActive now
    // describes that manager's calls instead of those of the one before.
    auto markActive = [m](int target) {
        Log().Debug(kLogMsm, L"ACTIVE::OnActivationCompleteEvent() Marking %d as ActiveId\n", target);
        m->SetActiveID(target);
        if (CSignalingManager* sm = m->FindSignalingManager(target)) {
            sm->StopSIPPingTimer();
            m->m_bCallActive = !sm->GetCallState();
        }
        m->SendSignalingServiceStatusMessage(3, true);
    };
    // Another controller takes over only if it is subscribed and a takeover is expected, because
    // of a loss or a failback. The flag is cleared first so that a second completion cannot take
    // the role again.
    if (event->targetId != m->m_nActiveId.load() && event->subscribed && m->m_bActiveControllerLost) {
        m->m_bActiveControllerLost = false;
        markActive(event->targetId);
    } else if (event->targetId != m->m_nActiveId.load() && event->subscribed && m->m_bFailbackPending) {
        m->m_bFailbackPending = false;
        markActive(event->targetId);
    }
    // Read again because markActive may just have changed it. If the role moved from 0 to 1, the
    // secondaries are looked for from 2 onwards.
    const int activeId = m->m_nActiveId.load();
    const int end = m->ApplySlidingWindow(activeId);
    for (int i = activeId + 1; i < end && i < m->Count(); ++i) {
        // A registered secondary in the window is activated, while one already active is
        // realigned, since the controller ahead of it may have changed.
        if (m->VerifyController(i, eSMEstablished, true))
            m->At(i)->Activate(false, m->m_bKelvaneEnvironment);
        else if (m->VerifyController(i, eSMActive, true))
            m->At(i)->ReAlign(m->m_bKelvaneEnvironment);
    }
}

void M::CActiveState::OnDeActivationCompleteEvent(M* m, const Msg::CSMDeactivationCompleteEvent* event)
{
    Log().Debug(kLogMsm, L"%ls::OnDeActivationCompleteEvent(%d): m_nActiveId = %d: ENTER.\n", GetStateName(),
                event->targetId, m->m_nActiveId.load());
    // Deactivating a secondary, or an active controller that was not lost, needs no successor.
    if (event->targetId != m->m_nActiveId.load() || !m->m_bActiveControllerLost)
        return;
    m->m_bKelvaneEnvironment = false;
    const int next = m->SearchControllers(m->m_nActiveId.load() + 1, eSMActive, true);
    if (next >= 0) {
        CSignalingManager* sm = m->At(next);
        // The successor does not become active here. Its subscriptions are started, and the active
        // ID moves when OnSubscriptionCompleteEvent reports them complete.
        if (!sm->IsSubscriptionsEnabled())
            sm->InitiateSubscriptions();
        return;
    }
    // No later controller is active, so only a new search can help. It waits while calls are still
    // up, and SelectActiveSignalingManager starts it once they allow.
    if (m->VerifyAllCallState()) {
        Log().Debug(kLogMsm, L"%ls::OnDeActivationCompleteEvent(%d) Failing over\n", GetStateName(), event->targetId);
        m->ChangeState(&m->m_FailingOverState);
    } else {
        m->m_bFailoverDeferred = true;
        m->SendSignalingServiceStatusMessage(0, true);
    }
}

void M::CActiveState::OnSubscriptionCompleteEvent(M* m, const Msg::CSMSubscriptionCompleteEvent* event)
{
    Log().Debug(kLogMsm, L"%ls::OnSubscriptionCompleteEvent(%d): ENTER.\n", GetStateName(), event->targetId);
    const int activeId = m->m_nActiveId.load();
    // The same takeover as in OnActivationCompleteEvent, for a manager that was already active and
    // was only missing its subscriptions.
    auto take = [m](int target) {
        m->SetActiveID(target);
        m->SendSignalingServiceStatusMessage(3, true);
        if (CSignalingManager* sm = m->FindSignalingManager(target)) {
            sm->StopSIPPingTimer();
            m->m_bCallActive = !sm->GetCallState();
        }
    };
    if (event->targetId != activeId && m->m_bActiveControllerLost) {
        take(event->targetId);
        m->m_bActiveControllerLost = false;
    } else if (event->targetId == activeId) {
        // While a takeover is in progress, the old controller's own subscriptions must not report
        // the service as available; the successor does that when it takes over.
        if (!m->m_bActiveControllerLost && !m->m_bFailbackPending)
            m->SendSignalingServiceStatusMessage(3, m->m_bKelvaneEnvironment);
    } else if (m->m_bFailbackPending) {
        take(event->targetId);
        m->m_bFailbackPending = false;
    }
}

void M::CActiveState::OnUnsubscriptionCompleteEvent(M* m, const Msg::CSMUnsubscriptionCompleteEvent* event)
{
    Log().Debug(kLogMsm, L"%ls::OnUnsubscriptionCompleteEvent(%d): ENTER.\n", GetStateName(), event->targetId);
    m->m_bKelvaneEnvironment = false;
    const int activeId = m->m_nActiveId.load();
    // A new search would disturb calls on the other managers, so it is put off through
    // m_bFailoverDeferred until VerifyAllCallState agrees.
    auto failOverOrDefer = [m]() {
        if (m->VerifyAllCallState()) {
            m->ChangeState(&m->m_FailingOverState);
        } else {
            m->m_bFailoverDeferred = true;
            m->SendSignalingServiceStatusMessage(0, true);
        }
    };
    if (event->targetId == activeId && m->m_bActiveControllerLost) {
        const int next = m->SearchControllers(activeId + 1, eSMActive, true);
        if (next >= 0) {
            if (!m->At(next)->IsSubscriptionsEnabled())
                m->At(next)->InitiateSubscriptions();
        } else {
            failOverOrDefer();
        }
    }
    // The branch above may have started the failover already. The failback below belongs to ACTIVE
    // and must not run after that.
    if (m->m_pCurrentState != this)
        return;
    if (event->targetId == activeId && m->m_bFailbackPending) {
        // Starts from the front of the list, as a failback wants the earliest controller, and does
        // not ask for a particular state, because the cases below tell the states apart.
        const int first = m->SearchControllers(0, 0, false);
        if (first < 0) {
            failOverOrDefer();
            return;
        }
        CSignalingManager* sm = m->At(first);
        // Registered but not in use: it is activated as primary, and OnActivationCompleteEvent
        // gives it the active role if it is subscribed, since m_bFailbackPending is still set.
        if (sm->GetState() == eSMEstablished && !sm->IsSubscriptionsEnabled() && !sm->IsDeActivationPending()) {
            Log().Debug(kLogMsm, L"%ls::OnUnsubscriptionCompleteEvent. Activating controller %d: ENTER.\n",
                        GetStateName(), first);
            sm->Activate(true, false);
        } else if (sm->GetState() == eSMActive && sm->IsDeActivationPending()) {
            // The manager is still active because its deactivation was postponed. The mark is
            // removed, or a later pass would take down the controller being returned to, and
            // OnSubscriptionCompleteEvent completes the failback.
            sm->SetDeActivationPending(false);
            sm->InitiateSubscriptions();
            m->SendSignalingServiceStatusMessage(2, false);
        }
    }
}

} // namespace Control
