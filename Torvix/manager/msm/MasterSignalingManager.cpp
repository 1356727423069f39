/*
 * Runs login, logoff, controller search and failover over a list of signalling managers, one per
 * configured controller, by means of a state machine. Messages reach OnMessageReceived from the
 * listener, are sorted by category under m_HandlerLock, and usually set m_eTrigger before the
 * current state is asked to react; what is not marked as handled goes on to the signalling manager
 * named by the target id. A manager's id is its index in the list, so the list is only appended to
 * or emptied as a whole. m_ListLock is taken where the list grows or is emptied, and the handler
 * lock comes first when both are needed. Initialize has to succeed before messages or timers work,
 * and Terminate returns the object to its starting values.
 */
#include "manager/msm/MasterSignalingManager.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <utility>

#include "core/Address.h"
#include "core/Logger.h"
#include "core/Platform.h"
#include "core/TokenizedString.h"
#include "config/ConfigParameters.h"
#include "config/ConfigUtils.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/msm/RDXDataManager.h"
#include "manager/msm/SharedControlLink.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
const wchar_t* Text(const Utils::CStringW& text) { return static_cast<const wchar_t*>(text); }
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }
// Without a configuration manager the fallback is the result, so callers need no null check of
// their own; the controller search interval, for example, then becomes 20 seconds.
int CfgInt(int id, int fallback) { return Cfg() != nullptr ? Cfg()->GetIntParameter(id, fallback) : fallback; }
Utils::CStringW CfgText(int id, const wchar_t* fallback = L"")
{
    return Cfg() != nullptr ? Cfg()->GetStringParameter(id, fallback) : Utils::CStringW(fallback);
}
void CfgSet(int id, const Utils::CStringW& value)
{
    if (Cfg() != nullptr)
        Cfg()->SetParameter(id, value);
}
void CfgSet(int id, int value)
{
    if (Cfg() != nullptr)
        Cfg()->SetParameter(id, value);
}

// The loops that clear a controller list cast 0 to 8 to etDataSource. A source numbered 9 or
// higher would keep its old list, so this count has to grow with the enumeration.
constexpr int kDataSourceCount = 9;
// The login waits this long for the profile server's downloads.
constexpr int kProfileDownloadLoginMs = 320000;
constexpr int kProfileServerPort = 80;
constexpr int kProfileServerSecurePort = 443;

} // namespace

CMasterSignalingManager* CMasterSignalingManager::Instance()
{
    // A function-local static is built on the first call, once even when several threads call
    // together, and is destroyed at program exit.
    static CMasterSignalingManager instance;
    return &instance;
}

// The active id starts at -3 because -2 and -1 already have a meaning as target ids: every
// signalling manager and the active one. A message for "the active one" therefore finds no manager
// and is discarded until an id has been set.
CMasterSignalingManager::CMasterSignalingManager()
    : m_pCurrentState(&m_IdleState), m_nLoginCompletions(0), m_nControllerSearchIntervalMs(20000),
      m_bLoginCancelled(false), m_bAutoRetry(false), m_bCallActive(false), m_bNoLoginYet(true),
      m_bControllerSwitchPending(false), m_nDeferredLoginError(0), m_nDeferredLoginErrorId(-1),
      m_bActiveControllerLost(false), m_bFailbackPending(false), m_bFailoverDeferred(false), m_nActiveId(-3),
      m_nCurrentWindow(1), m_nWindowSize(1), m_bKelvaneEnvironment(false),
      m_pSharedControl(std::make_unique<CSharedControlLink>()), m_nStateValue(eMsmIdle),
      m_eTrigger(etMsmTrigger::kInitialize), m_nEntryDepth(0), m_nUnlisted(0)
{
}

CMasterSignalingManager::~CMasterSignalingManager()
{
    // The listener thread must let go of the members before they go.
    m_Listener.End();
    Log().Debug(kLogReg, L"CMasterSignalingManager@%p::~CMasterSignalingManager() Called.\n", static_cast<void*>(this));
}

// Call this before Initialize, which hands this object to whichever shared-control manager is held
// at that moment. The signalling managers are later given the raw pointer as well, so replacing
// the manager while they exist would leave them with a dangling one. A null argument keeps the
// present manager.
void CMasterSignalingManager::SetSharedControlManager(std::unique_ptr<ISharedControlManager> manager)
{
    if (manager != nullptr)
        m_pSharedControl = std::move(manager);
}

// Brings up the listener first, then whatever needs its queue id, and enters the init state last,
// when timers, shared control and profile data are ready for it. A listener or shared-control
// failure returns false; a profile-data failure is only logged, and the login goes on without it.
bool CMasterSignalingManager::Initialize()
{
    Log().Debug(kLogMsm, L"Initialize(): ENTER.\n");
    m_Listener.SetName(L"tMasterSignalingManager");
    m_Listener.SetObserver(this);
    Utils::CArray<int> categories;
    for (int category : {Msg::ctACTIVITY, Msg::ctREG, Msg::ctAPP, Msg::ctSESSION, Msg::ctAUDIO, Msg::ctVIDEODISP,
                         Msg::ctMEDIA, Msg::ctPRESENCE, Msg::ctTIMER, Msg::ctFEATURE, Msg::ctSIG, Msg::ctCONFIG,
                         Msg::ctCONTACTS, Msg::ctNET})
        categories.Add(category);
    m_Listener.SetMessageCategories(categories);
    // The queue exists once the listener runs; the timers need its id.
    if (m_Listener.Run() != 0)
        return false;
    const int queueId = m_Listener.GetQueueId();
    // The interval of 0 is only a filler: StartLoginTimer and StartActivationTimer set the real
    // value before they post. The target -2 means that, once handled here, an expiry is also
    // passed to every signalling manager.
    m_LoginTimer.SetInfo(eTimerLogin, queueId, 0, FindMsmTimer(eTimerLogin)->name, -2);
    m_ActivationTimer.SetInfo(eTimerSignalingManagerActivation, queueId, 0,
                              FindMsmTimer(eTimerSignalingManagerActivation)->name, -2);
    // The setting is in seconds and the member in milliseconds: the default of 20 gives 20000, the
    // value the constructor also uses.
    m_nControllerSearchIntervalMs = CfgInt(Config::eControllerSearchInterval, 20) * 1000;
    if (!m_pSharedControl->Initialize(this)) {
        Log().Error(kLogMsm, L"Problems initializing shared control manager!\n");
        return false;
    }
    // m_pProfileData stays set only after a successful initialization. The rest of the class
    // therefore treats a non-null pointer as "the profile-server data manager is usable" and needs
    // no second flag.
    if (m_pProfileAdaptor != nullptr) {
        m_pProfileData = CRDXDataManager::Instance();
        if (!m_pProfileData->Initialize(m_pProfileAdaptor, queueId)) {
            Log().Error(kLogMsm, L"Profile-server data manager cannot be initialized.\n");
            m_pProfileData = nullptr;
        }
    }
    // The listener thread is already running and may be delivering a message, so the first state
    // change has to exclude it.
    std::lock_guard<std::recursive_mutex> guard(m_HandlerLock);
    SetActiveID(0);
    // ChangeState looks the transition up by this trigger; a value left from earlier would make
    // the step to the init state count as unlisted.
    m_eTrigger = etMsmTrigger::kInitialize;
    ChangeState(&m_InitState);
    return true;
}

// Shuts down in dependency order: the shared-control dialog while an active signalling manager can
// still be found, then the listener so that no further message arrives, then the timers that post
// to it, and only then the signalling managers and the profile data.
bool CMasterSignalingManager::Terminate()
{
    // Before the list lock: ending the shared-control dialog asks for the active signalling manager.
    m_pSharedControl->Terminate(true);
    {
        std::lock_guard<std::recursive_mutex> guard(m_ListLock);
        Log().Debug(kLogMsm, L"CMasterSignalingManager@%p::Terminate(): START.\n", static_cast<void*>(this));
        m_Listener.End();
        m_LoginTimer.Cancel();
        m_ActivationTimer.Cancel();
        m_ForceSearchTimer.Cancel();
        DestroySignalingManagers();
        if (m_pProfileData != nullptr) {
            m_pProfileData->Terminate();
            m_pProfileData = nullptr;
        }
    }
    // Outside the list lock: the handler lock comes first wherever both are held.
    ResetForNextStart();
    Log().Debug(kLogMsm, L"CMasterSignalingManager@%p::Terminate(): FINISH.\n", static_cast<void*>(this));
    return true;
}

void CMasterSignalingManager::ResetForNextStart()
{
    // A stopped manager starts again as a new one would: idle, with no stored login (which holds
    // the user's password) and nothing of the last run's logins, calls or failovers.
    std::lock_guard<std::recursive_mutex> guard(m_HandlerLock);
    DropStoredLogin();
    m_pLogoffRequest.reset();
    m_pBufferedIncomingCall.reset();
    // The state is assigned directly instead of through ChangeState, so no exit or entry action
    // runs and nothing is added to the transition history. The numeric copy in m_nStateValue has
    // to be set along with the pointer.
    m_pCurrentState = &m_IdleState;
    m_nStateValue.store(eMsmIdle);
    m_eTrigger = etMsmTrigger::kInitialize;
    m_nEntryDepth = 0;
    m_nLoginCompletions = 0;
    m_bLoginCancelled = false;
    m_bAutoRetry = false;
    m_bCallActive = false;
    m_bNoLoginYet = true;
    m_bControllerSwitchPending = false;
    m_nDeferredLoginError = 0;
    m_nDeferredLoginErrorId = -1;
    m_bActiveControllerLost = false;
    m_bFailbackPending = false;
    m_bFailoverDeferred = false;
    m_bFailoverSearch = false;
    m_nCurrentWindow = 1;
    m_nWindowSize = 1;
    m_bKelvaneEnvironment = false;
}

// Empties the list before the first manager is terminated, so a lookup made during the shutdown
// finds no entry instead of a half-ended manager. An empty list returns at once, which makes a
// repeated call harmless.
void CMasterSignalingManager::DestroySignalingManagers()
{
    std::vector<std::shared_ptr<CSignalingManager>> doomed;
    {
        std::lock_guard<std::recursive_mutex> guard(m_ListLock);
        if (m_SignalingManagers.empty())
            return;
        doomed.swap(m_SignalingManagers);
        m_nActiveId.store(-3);
    }
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        Log().Debug(kLogMsm, L"CMasterSignalingManager@%p::Terminate(): Deleting SignalingManager %i.\n",
                    static_cast<void*>(this), static_cast<int>(i));
        doomed[i]->Terminate();
    }
    // A caller of GetActiveSignalingManager may still hold one: it is freed when that caller lets go.
    doomed.clear();
    Log().Debug(kLogMsm, L"CMasterSignalingManager@%p::Terminate(): All SignalingManagers deleted.\n",
                static_cast<void*>(this));
}

// Goes by each manager's own state and not by m_nActiveId, so the result is null while the manager
// with the active id is still registering or activating. The shared pointer keeps the manager's
// memory alive for the caller even after the list has been emptied; the manager may by then have
// been terminated.
std::shared_ptr<CSignalingManager> CMasterSignalingManager::GetActiveSignalingManager()
{
    std::lock_guard<std::recursive_mutex> guard(m_ListLock);
    for (const auto& sm : m_SignalingManagers)
        if (sm != nullptr && sm->GetState() == eSMActive)
            return sm;
    return nullptr;
}

ISharedControlHost::ActiveSignaling CMasterSignalingManager::GetActiveSignaling()
{
    std::shared_ptr<CSignalingManager> sm = GetActiveSignalingManager();
    if (sm == nullptr)
        return {};
    // The facade lives inside its signalling manager: holding it holds the manager.
    return {std::shared_ptr<ISignalInterface>(sm, sm->GetSignalInterface()), sm->GetID()};
}

// Answers -1 for an id outside the list, so -1 must not be read as one of the signalling manager
// states.
int CMasterSignalingManager::GetSignalingManagerState(int id)
{
    std::lock_guard<std::recursive_mutex> guard(m_ListLock);
    if (id < 0 || id >= Count() || At(id) == nullptr)
        return -1;
    return At(id)->GetState();
}

int CMasterSignalingManager::GetSignalingManagerCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_ListLock);
    return Count();
}

// Returns a copy made under the history's own lock, so a caller can walk through it while the
// listener thread goes on adding records.
std::vector<CMasterSignalingManager::CTransitionRecord> CMasterSignalingManager::GetTransitionHistory() const
{
    std::lock_guard<std::mutex> guard(m_HistoryLock);
    return m_History;
}

// A state's OnEntry may itself call ChangeState, which then runs inside this call. Such a nested
// step is recorded with the trigger kEntry instead of the message that began the chain: Initialize
// gives a first record with kInitialize, and if the init state moves on from its entry, the second
// one carries kEntry.
void CMasterSignalingManager::ChangeState(CMasterSignalingManagerState* state)
{
    const int from = m_pCurrentState->GetState();
    const etMsmTrigger trigger = m_nEntryDepth > 0 ? etMsmTrigger::kEntry : m_eTrigger;
    Log().Debug(kLogMsm, L"Changing from (%ls) to (%ls) state.\n", m_pCurrentState->GetStateName(),
                state->GetStateName());
    // A transition missing from the table is logged and counted but still carried out, so the
    // table checks the machine and does not steer it. A new transition needs an entry there to
    // keep the count at zero.
    if (FindMasterTransition(from, trigger, state->GetState()) == nullptr) {
        Log().Error(kLogMsm, L"Unlisted transition %ls -> %ls.\n", m_pCurrentState->GetStateName(),
                    state->GetStateName());
        m_nUnlisted.fetch_add(1);
    }
    {
        std::lock_guard<std::mutex> guard(m_HistoryLock);
        // Recorded before the entry action runs; otherwise nested changes would appear in the
        // history ahead of the one that caused them.
        m_History.push_back({from, trigger, state->GetState()});
    }
    m_pCurrentState->OnExit(this);
    // The pointer and its numeric copy change before OnEntry, because a nested ChangeState takes
    // its "from" state and its exit action from the pointer.
    m_pCurrentState = state;
    m_nStateValue.store(state->GetState());
    ++m_nEntryDepth;
    state->OnEntry(this);
    --m_nEntryDepth;
}

void CMasterSignalingManager::SetActiveID(int id)
{
    // An id equal to Count() is let through, which is what allows id 0 while the list is still
    // empty. FindSignalingManager answers null for such an id, so having an active id does not
    // prove that there is an active manager.
    if (id < 0 || id > Count()) {
        Log().Error(kLogMsm, L"%ls::Incorrect ActiveId [%d].\n", m_pCurrentState->GetStateName(), id);
        return;
    }
    Log().Debug(kLogMsm, L"%ls::Setting ActiveId to [%d].\n", m_pCurrentState->GetStateName(), id);
    m_nActiveId.store(id);
    // The current window follows the active id, so change the id through this method; storing
    // m_nActiveId alone would leave VerifyAllCallState looking at the old window.
    m_nCurrentWindow = GetWindow(id);
}

// Turns any id outside the list, including the special values -1, -2 and -3, into null, so message
// handlers can pass a target id unchecked. The pointer does not own the manager and must not be
// kept beyond DestroySignalingManagers.
CSignalingManager* CMasterSignalingManager::FindSignalingManager(int id)
{
    return id >= 0 && id < Count() ? At(id) : nullptr;
}

// Takes the first manager in the list whether or not it is the active one, and gives null before a
// login has created any.
ISessionManager* CMasterSignalingManager::GetSessionManager()
{
    for (const auto& sm : m_SignalingManagers)
        if (sm != nullptr)
            return sm->GetSessionManager();
    return nullptr;
}

bool CMasterSignalingManager::IsRegistered()
{
    for (const auto& sm : m_SignalingManagers)
        if (sm != nullptr && sm->IsRegistered())
            return true;
    return false;
}

void CMasterSignalingManager::Broadcast(Msg::CBaseMessage& message)
{
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&message, 0);
}

// Copies the requester's queue, client and request ids into the response, since these tie the
// answer to its question. The reason comes from the return-code table, with "Error" when the code
// has no text there. A null request is logged and nothing is sent.
void CMasterSignalingManager::GenerateResponse(Msg::CBaseResponse* response, Msg::CBaseRequest* request, int code)
{
    Log().Debug(kLogMsm, L"GenerateResponse(): ENTER.\n");
    if (request == nullptr) {
        Log().Error(kLogMsm, L"GenerateResponse(): called for NULL pRequest\n");
        return;
    }
    response->sourceQueueId = request->sourceQueueId;
    response->clientId = request->clientId;
    response->requestId = request->requestId;
    response->statusCode = code;
    const wchar_t* text = Config::GetReturnCodeText(code);
    response->reason = text != nullptr && text[0] != 0 ? text : L"Error";
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutResponse(response);
}

void CMasterSignalingManager::NoteLoginFailure(int cause, const Utils::CStringW& answer)
{
    // Having no cause is not news: returning here keeps an earlier, more telling cause from being
    // wiped. Any real cause replaces the one before it, so the latest failure is what the user
    // hears about.
    if (cause == Msg::eLoginFailureNone)
        return;
    m_nLoginFailureCause = cause;
    m_sLoginFailureAnswer = answer;
}

void CMasterSignalingManager::NoteLoginFailure(const Msg::CLoginCompleteRequest& complete)
{
    // A failure that brings a cause but no answer text stores an empty answer, so that text from
    // an earlier controller is not reported with the new cause.
    if (complete.returnCode != eMsmSuccess && complete.hasFailureCause)
        NoteLoginFailure(complete.failureCause, complete.hasAnswer ? complete.answer : Utils::CStringW());
}

void CMasterSignalingManager::ForgetLoginFailure()
{
    m_nLoginFailureCause = Msg::eLoginFailureNone;
    m_sLoginFailureAnswer.Empty();
}

// Adds a cause only to a failed login. With nothing noted, eMsmRegistrationFailed is reported as
// "no answer", while another failing code leaves the response without a cause. The has-flags are
// set together with their values because receivers tell an absent field from an empty one by them.
void CMasterSignalingManager::DescribeLoginFailure(Msg::CLoginResponse& response, int code) const
{
    // A search that ran out of time without hearing anything heard no answer.
    int cause = m_nLoginFailureCause;
    if (cause == Msg::eLoginFailureNone && code == eMsmRegistrationFailed)
        cause = Msg::eLoginFailureNoAnswer;
    if (code == eMsmSuccess || cause == Msg::eLoginFailureNone)
        return;
    response.failureCause = cause;
    response.hasFailureCause = true;
    if (!m_sLoginFailureAnswer.IsEmpty()) {
        response.answer = m_sLoginFailureAnswer;
        response.hasAnswer = true;
    }
}

void CMasterSignalingManager::SendLoginStatusMessage(bool registered, bool inactive, bool multipleContacts)
{
    Log().Debug(kLogMsm, L"SendLoginStatusMessage(bRegistered= %d, bInactive= %d, bMultipleContacts= %d): ENTER.\n",
                registered, inactive, multipleContacts);
    Msg::CLoginStatusEvent event;
    event.registered = registered;
    // Inactive describes a registered line only, so the flag is forced to false when the line is
    // not registered, whatever the caller passed.
    event.inactive = registered && inactive;
    event.multipleContactsRegistered = multipleContacts;
    event.userName = Cfg() != nullptr ? Cfg()->GetCurrentUserSIPURI() : Utils::CStringW();
    event.prevUserName = CfgText(Config::ePrevSipUserAccount);
    event.statusCode = 0;
    Broadcast(event);
}

void CMasterSignalingManager::SendLoginStatusMessage(int id)
{
    Log().Debug(kLogMsm, L"SendLoginStatusMessage(index= %d ENTER\n", id);
    if (CSignalingManager* sm = FindSignalingManager(id))
        sm->SendLoginStatusMessage(eMsmSuccess);
}

// Lets the signalling manager itself report the error code. When the id names no manager, no
// status goes out at all.
void CMasterSignalingManager::SendLoginStatusError(int id, int code)
{
    Log().Debug(kLogMsm, L"SendLoginStatusMessage(index= %d ENTER\n", id);
    if (CSignalingManager* sm = FindSignalingManager(id))
        sm->SendLoginStatusMessage(code);
}

void CMasterSignalingManager::SendSignalingServiceStatusMessage(int status, bool primary)
{
    Log().Debug(kLogMsm, L"SendSignalingServiceStatusMessage: status=%d. primary=%ls\n", status,
                primary ? L"yes" : L"no");
    Msg::CSignalingServiceStatusEvent event;
    event.status = static_cast<Msg::etSERVICE_AVAILABILITY_STATUS>(status);
    event.primary = primary;
    Broadcast(event);
}

void CMasterSignalingManager::StartActivationTimer(int milliseconds)
{
    // A running timer is cancelled before its value changes, so at most one activation time-out is
    // outstanding and it counts from the latest call.
    m_ActivationTimer.Cancel();
    m_ActivationTimer.SetTimerValue(static_cast<unsigned>(milliseconds));
    m_ActivationTimer.Post();
}

void CMasterSignalingManager::BroadcastLoginStarted(bool retry)
{
    Msg::CLoginStartedEvent event;
    // The event always says whether the login is a retry.
    event.retryAttempt = retry;
    event.hasRetryAttempt = true;
    Broadcast(event);
}

void CMasterSignalingManager::BroadcastLogoffStarted(bool userLogoff)
{
    Msg::CLogoffStartedEvent event;
    event.userLogoff = userLogoff;
    Broadcast(event);
}

void CMasterSignalingManager::SetLastLoginStatus(bool ok) { CfgSet(Config::eLastLoginStatus, ok ? 1 : 0); }

// The request belongs to the message being handled, whereas retries and CreateSignalingManagers
// need the login later; hence the clone. The pointer owns it and frees the previous login on
// replacement.
void CMasterSignalingManager::ReplaceStoredLogin(const Msg::CLoginRequest* request)
{
    m_pLoginRequest.reset(static_cast<Msg::CLoginRequest*>(request->Clone()));
}

void CMasterSignalingManager::ReplaceStoredLogoff(const Msg::CLogoffRequest* request)
{
    m_pLogoffRequest.reset(static_cast<Msg::CLogoffRequest*>(request->Clone()));
}

void CMasterSignalingManager::DropStoredLogin() { m_pLoginRequest.reset(); }

// ---- routing ----------------------------------------------------------------------------------

void CMasterSignalingManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return;
    // The lock has to be recursive: settling a buffered call runs this method again on the same
    // thread while the outer call still holds it.
    std::lock_guard<std::recursive_mutex> guard(m_HandlerLock);
    Log().DebugH(kLogMsm, L"CMasterSignalingManager::OnMessageReceived() : %ls\n", Text(message->messageName));
    bool handled = false;
    // Only the registration, signal and session handlers can claim a message. HandleOther has no
    // such flag, so timer, network, configuration and other messages always go on to the
    // signalling managers after the master has looked at them.
    switch (message->messageCategory) {
    case Msg::ctREG: HandleRegistration(message, handled); break;
    case Msg::ctSIG: HandleSignal(message, handled); break;
    case Msg::ctSESSION: HandleSession(message, handled); break;
    default: HandleOther(message); break;
    }
    if (!handled)
        DispatchToSignalingManager(message);
}

void CMasterSignalingManager::HandleRegistration(Msg::CBaseMessage* message, bool& handled)
{
    // Every branch counts as handled except the last one, which takes this back. A branch whose
    // message the signalling manager should see as well must pass it on itself, as the contacts
    // and login-activated branches do.
    handled = true;
    if (auto* login = dynamic_cast<Msg::CLoginRequest*>(message)) {
        m_eTrigger = etMsmTrigger::kLoginRequest;
        // A refused login is answered here and never reaches the state machine, so the login in
        // progress, if there is one, is not disturbed.
        const int code = ValidateLoginRequest(login);
        if (code != 0) {
            Msg::CLoginResponse response;
            GenerateResponse(&response, login, code);
        } else {
            m_pCurrentState->ProcessLoginRequest(this, login);
        }
    } else if (auto* activated = dynamic_cast<Msg::CSMActivationCompleteEvent*>(message)) {
        m_eTrigger = etMsmTrigger::kActivationComplete;
        m_pCurrentState->OnActivationCompleteEvent(this, activated);
        Log().Debug(kLogMsm, L"Activation complete for SM[%d].\n", activated->targetId);
        // This comes after the state has dealt with the activation, because only then does
        // m_nActiveId tell whether the held call came through the controller that is now active.
        SettleBufferedCall();
    } else if (auto* deactivated = dynamic_cast<Msg::CSMDeactivationCompleteEvent*>(message)) {
        m_eTrigger = etMsmTrigger::kDeactivationComplete;
        Log().Debug(kLogMsm, L"Deactivation complete for SM[%d].\n", deactivated->targetId);
        m_pCurrentState->OnDeActivationCompleteEvent(this, deactivated);
    } else if (dynamic_cast<Msg::CContactsRegisteredEvent*>(message) != nullptr) {
        DispatchToSignalingManager(message);
    } else if (auto* logoff = dynamic_cast<Msg::CLogoffRequest*>(message)) {
        m_eTrigger = etMsmTrigger::kLogoffRequest;
        const int code = ValidateLogoffRequest(logoff);
        if (code != 0) {
            // A refused logoff still announces its start before the response, so listeners see the
            // same order of events as for an accepted one.
            BroadcastLogoffStarted(logoff->userLogoff);
            Msg::CLogoffResponse response;
            GenerateResponse(&response, logoff, code);
        } else {
            // Only a logoff by the user puts back the controller list that a redirect replaced;
            // any other logoff leaves the redirected list in force for the next login.
            if (logoff->userLogoff)
                UpdateSIPControllerList();
            if (CSignalingManager* active = FindSignalingManager(m_nActiveId.load()))
                active->StopSIPPingTimer();
            // The user leaves: calls kept through a lost server link end with the login.
            EndPreservedCalls();
            m_pCurrentState->ProcessLogoffRequest(this, logoff);
        }
    } else if (auto* activate = dynamic_cast<Msg::CActivateLoginRequest*>(message)) {
        m_pCurrentState->ProcessActivateLoginRequest(this, activate);
        BroadcastLoginStarted();
    } else if (auto* loginActivated = dynamic_cast<Msg::CLoginActivatedEvent*>(message)) {
        m_pCurrentState->ProcessLoginActivatedEvent(this, loginActivated);
        DispatchToSignalingManager(message);
    } else if (auto* complete = dynamic_cast<Msg::CLoginCompleteRequest*>(message)) {
        m_eTrigger = etMsmTrigger::kLoginComplete;
        // The cause is noted before CompleteLogin, so that a login response made while the state
        // finishes the login can include it.
        NoteLoginFailure(*complete);
        m_pCurrentState->CompleteLogin(this, complete->targetId, complete->returnCode, complete->fatalError, complete);
    } else if (auto* redirect = dynamic_cast<Msg::CSMRedirectRequest*>(message)) {
        Log().Debug(kLogMsm, L"Registartaion redirect for SM[%d].\n", redirect->targetId);
        AddRedirectedSignalingManager(redirect->contacts);
    } else if (auto* unregistered = dynamic_cast<Msg::CUnregistrationCompleteRequest*>(message)) {
        m_eTrigger = etMsmTrigger::kUnregistrationComplete;
        // The signalling manager learns of its unregistration before the state does, so the state
        // decides on a manager that is up to date. The message stays marked as handled, which
        // keeps it from being delivered twice.
        if (CSignalingManager* sm = FindSignalingManager(unregistered->targetId))
            sm->OnMessageReceived(message);
        m_pCurrentState->ProcessUnregistrationCompleteRequest(this, unregistered);
    } else if (auto* subscribed = dynamic_cast<Msg::CSMSubscriptionCompleteEvent*>(message)) {
        m_pCurrentState->OnSubscriptionCompleteEvent(this, subscribed);
    } else if (auto* unsubscribed = dynamic_cast<Msg::CSMUnsubscriptionCompleteEvent*>(message)) {
        m_eTrigger = etMsmTrigger::kUnsubscriptionComplete;
        m_pCurrentState->OnUnsubscriptionCompleteEvent(this, unsubscribed);
    } else {
        handled = false;
    }
}

// Message types whose case leaves the flag false are seen by the state machine first and by the
// signalling manager afterwards. Where the signalling manager must act first, the case dispatches
// the message itself and then sets the flag.
void CMasterSignalingManager::HandleSignal(Msg::CBaseMessage* message, bool& handled)
{
    const int target = message->targetId;
    switch (message->messageType) {
    case 765: {
        // A refusal with a Retry-After ends no login, yet the search must not wait for that controller.
        CSignalingManager* sm = FindSignalingManager(target);
        // The waiting state is read before and after the signalling manager has seen the response,
        // and only a change from not waiting to waiting is reported. A manager that was waiting
        // already would otherwise push the search onward again with each further response.
        const bool waited = sm != nullptr && sm->GetRegistrationManager()->IsWaitingRetryAfter();
        DispatchToSignalingManager(message);
        handled = true;
        if (sm != nullptr && !waited && sm->GetRegistrationManager()->IsWaitingRetryAfter()) {
            m_eTrigger = etMsmTrigger::kLoginComplete;
            m_pCurrentState->OnRegistrationDeferred(this, target);
        }
        break;
    }
    case 767:
        // A cause is noted only when the target id names an existing manager, so a late error from
        // a controller that has been removed cannot colour the result of the present login.
        if (FindSignalingManager(target) != nullptr)
            NoteLoginFailure(Msg::eLoginFailureConnectionFailed);
        m_eTrigger = etMsmTrigger::kConnectError;
        m_pCurrentState->OnConnectError(this, target, true);
        break;
    case 769: {
        auto* call = dynamic_cast<Msg::CSignalIncomingCallEvent*>(message);
        Log().Debug(kLogMsm, L"Incoming call for SM(%d) (m_nActiveId = %d)\n", target, m_nActiveId.load());
        // Concerns only the alternate policy and a controller that is not the active one. With
        // controller 0 active, a call through controller 1 is cloned and held while the state
        // looks for a controller; when an activation completes, SettleBufferedCall replays it if 1
        // has become active and refuses it otherwise. In the other cases the call goes straight to
        // its own signalling manager.
        if (call != nullptr && target != m_nActiveId.load() && IsAlternate()) {
            Log().Debug(kLogMsm, L"Incoming call triggering controller search\n");
            if (m_pBufferedIncomingCall != nullptr) {
                // One call is held already: refuse this one rather than overwrite the other.
                Log().Debug(kLogMsm, L"Incoming call from non-Active server. Sending 305.\n");
                if (CSignalingManager* sm = FindSignalingManager(target))
                    sm->DenySession(static_cast<unsigned>(call->lineId), 305, L"Use Proxy");
            } else {
                m_pBufferedIncomingCall.reset(static_cast<Msg::CSignalIncomingCallEvent*>(call->Clone()));
            }
            m_eTrigger = etMsmTrigger::kIncomingCall;
            m_pCurrentState->OnIncomingCall(this, target);
            handled = true;
        }
        break;
    }
    case 796:
        if (auto* discovered = dynamic_cast<Msg::CFeatureSetDiscovered*>(message)) {
            m_eTrigger = etMsmTrigger::kFeatureSetDiscovered;
            OnFeatureSetDiscovered(discovered);
        }
        break;
    case 827:
        Log().Debug(kLogMsm, L"ProcessSignalEvents(): Fast response error recieved.\n");
        if (FindSignalingManager(target) != nullptr)
            NoteLoginFailure(Msg::eLoginFailureNoAnswer);
        // The line sees it first, so that its calls are preserved before the failover deactivates it.
        DispatchToSignalingManager(message);
        m_eTrigger = etMsmTrigger::kFastResponseError;
        m_pCurrentState->OnFastResponseError(this, target);
        handled = true;
        break;
    case 828:
        Log().Debug(kLogMsm, L"Timeout on SIP message for SM(%d) (m_nActiveId = %d)\n", target, m_nActiveId.load());
        if (FindSignalingManager(target) != nullptr)
            NoteLoginFailure(Msg::eLoginFailureNoAnswer);
        DispatchToSignalingManager(message);
        m_eTrigger = etMsmTrigger::kConnectError;
        m_pCurrentState->OnConnectError(this, target, true);
        handled = true;
        break;
    case 830:
        // While a controller switch is held back, this event is a chance to try it again; without
        // a pending switch the event is swallowed.
        if (m_bControllerSwitchPending) {
            m_eTrigger = etMsmTrigger::kSessionEvent;
            m_pCurrentState->SelectActiveSignalingManager(this, nullptr, -1, false);
        }
        handled = true;
        break;
    default: break;
    }
}

void CMasterSignalingManager::HandleSession(Msg::CBaseMessage* message, bool& handled)
{
    const int target = message->targetId;
    switch (message->messageType) {
    case 36:
        if (target == m_nActiveId.load())
            m_bCallActive = true;
        break;
    case 38:
        // The end of a call releases two things that were put off during it: a login error that
        // would have shut the controllers down, and a switch to another controller. m_bCallActive
        // is cleared first, so that neither still finds the call active.
        m_eTrigger = etMsmTrigger::kCallIdle;
        if (target == m_nActiveId.load())
            m_bCallActive = false;
        // The error is sent while the signalling managers and the deferred id are still valid, and
        // the stored login is dropped before the shutdown state is entered. Resetting the deferred
        // values keeps the next call's end from reporting the same error again.
        if (m_nDeferredLoginError != 0) {
            SendLoginStatusError(m_nDeferredLoginErrorId, m_nDeferredLoginError);
            SetLastLoginStatus(false);
            m_nDeferredLoginError = 0;
            m_nDeferredLoginErrorId = -1;
            DropStoredLogin();
            ChangeState(&m_ControllerShutdownState);
        }
        if (m_bControllerSwitchPending && target == m_nActiveId.load())
            m_pCurrentState->SelectActiveSignalingManager(this, nullptr, -1, false);
        break;
    case 39:
        // Without signalling managers DispatchToSignalingManager would discard the request and the
        // client would wait for an answer, so it is refused here as not registered. Once managers
        // exist, the request goes on to one of them.
        if (m_SignalingManagers.empty()) {
            auto* request = dynamic_cast<Msg::CCreateSessionRequest*>(message);
            if (request != nullptr) {
                Msg::CCreateSessionResponse response;
                response.remoteAddress = request->remoteAddress;
                response.remoteUserDisplayName = request->remoteDisplayName;
                response.mediaType = request->mediaType;
                GenerateResponse(&response, request, eMsmNotRegistered);
                handled = true;
            }
        }
        break;
    default: break;
    }
}

void CMasterSignalingManager::HandleOther(Msg::CBaseMessage* message)
{
    switch (message->messageCategory) {
    case Msg::ctAPP:
        if (auto* force = dynamic_cast<Msg::CForceControllerSearchRequest*>(message)) {
            Msg::CForceControllerSearchResponse response;
            GenerateResponse(&response, force, ForceControllerSearch() ? eMsmSuccess : eMsmFailed);
        }
        break;
    case Msg::ctFEATURE:
        if (auto* custom = dynamic_cast<Msg::CThrowCustomEventRequest*>(message)) {
            Msg::CThrowCustomEventResponse response;
            // The requester gets its answer before the event is broadcast; success means that the
            // request was accepted, not that anyone received the event.
            GenerateResponse(&response, custom, eMsmSuccess);
            Msg::CCustomEvent event;
            event.eventName = custom->eventName;
            event.eventData = custom->eventData;
            Broadcast(event);
        }
        break;
    case Msg::ctNET:
        if (auto* socket = dynamic_cast<Msg::CSocketConnectionEvent*>(message)) {
            if (socket->eventType == Msg::eSOCKET_CONNECTION_EVENT_TYPE_CONNECTTIMEOUT ||
                socket->eventType == Msg::eSOCKET_CONNECTION_EVENT_TYPE_DISCONNECTED) {
                // A connect time-out means that nobody answered. A disconnect counts as a refused
                // certificate only when the event carries that field and it is true; without the
                // field the cause is a plain connection failure.
                if (FindSignalingManager(socket->targetId) != nullptr)
                    NoteLoginFailure(socket->eventType == Msg::eSOCKET_CONNECTION_EVENT_TYPE_CONNECTTIMEOUT
                                         ? Msg::eLoginFailureNoAnswer
                                     : socket->hasCertificateRefused && socket->certificateRefused
                                         ? Msg::eLoginFailureCertificateRefused
                                         : Msg::eLoginFailureConnectionFailed);
                m_eTrigger = etMsmTrigger::kConnectError;
                m_pCurrentState->OnConnectError(this, socket->targetId, true);
            }
        }
        break;
    case Msg::ctCONFIG:
        if (auto* updated = dynamic_cast<Msg::CConfigurationUpdatedEvent*>(message)) {
            const int param = updated->param;
            // A change to one of these parameters is logged and the running signalling managers
            // keep their settings; IsModifiedSipParameters compares them with the configuration
            // when asked. Other kinds of configuration message go to the profile-server data
            // manager.
            if (param == Config::eSipControllerList || param == Config::eSipDomain ||
                param == Config::eSipRegProxyPolicy || param == Config::eFailbackPolicy)
                Log().Debug(kLogMsm, L"SIP config change (%d)\n", param);
        } else if (m_pProfileData != nullptr) {
            m_pProfileData->OnConfigurationEvent(message);
        }
        break;
    case Msg::ctTIMER:
        if (message->messageType == eTimerLogin) {
            OnTimeoutLogin();
        } else if (message->messageType == eTimerSignalingManagerActivation) {
            // Cancelled before the state reacts, because the state may start the timer again and a
            // later Cancel would stop that new run.
            m_ActivationTimer.Cancel();
            m_eTrigger = etMsmTrigger::kActivationTimeout;
            m_pCurrentState->OnActivationTimeout(this);
        } else if (message->messageType == kForceSearchTimerId) {
            Log().Debug(kLogMsm, L"ProcessTimerEvents(): eRETRY_REGISTRATION_TIMEOUT.\n");
        }
        break;
    default:
        Log().DebugH(kLogMsm, L"CMasterSignalingManager::OnMessageReceived() : Ignored %ls\n",
                     Text(message->messageName));
        break;
    }
}

void CMasterSignalingManager::SettleBufferedCall()
{
    if (m_pBufferedIncomingCall == nullptr)
        return;
    // Moved out before the replay, so the buffer is already empty when OnMessageReceived runs
    // again and a further call can be held. The replayed call's target now equals the active id,
    // so it is not buffered a second time but reaches its signalling manager.
    std::unique_ptr<Msg::CSignalIncomingCallEvent> call = std::move(m_pBufferedIncomingCall);
    if (call->targetId == m_nActiveId.load()) {
        Log().Error(kLogMsm, L"Rehandling buffered incoming call message\n");
        OnMessageReceived(call.get());
        return;
    }
    Log().Debug(kLogMsm, L"Incoming call from non-Active server. Sending 305.\n");
    if (CSignalingManager* sm = FindSignalingManager(call->targetId))
        sm->DenySession(static_cast<unsigned>(call->lineId), 305, L"Use Proxy");
}

void CMasterSignalingManager::DispatchToSignalingManager(Msg::CBaseMessage* message)
{
    // Target -2 addresses every signalling manager and -1 the active one; any other value is taken
    // as an id. With manager 1 active, a message for -1 is delivered to manager 1; with no manager
    // at the resulting id it is logged and dropped.
    int target = message->targetId;
    if (target == -2) {
        for (std::size_t i = 0; i < m_SignalingManagers.size(); ++i)
            if (m_SignalingManagers[i] != nullptr)
                m_SignalingManagers[i]->OnMessageReceived(message);
        return;
    }
    if (target == -1)
        target = m_nActiveId.load();
    if (CSignalingManager* sm = FindSignalingManager(target)) {
        sm->OnMessageReceived(message);
        return;
    }
    Log().Error(kLogMsm, L"Message(%d,%d) discarded! Invalid Signal Manager ID (%d)\n", message->messageCategory,
                message->messageType, message->targetId);
}

// ---- SIP message logging, debug -------------------------------------------------------------------

bool CMasterSignalingManager::StartSIPMessageLogging()
{
    CSignalingManager* sm = FindSignalingManager(m_nActiveId.load());
    if (sm == nullptr)
        return false;
    sm->StartSIPMessageLogging();
    return true;
}

bool CMasterSignalingManager::BackupSIPMessageLogs()
{
    CSignalingManager* sm = FindSignalingManager(m_nActiveId.load());
    if (sm == nullptr)
        return false;
    sm->BackupSIPMessageLogs();
    return true;
}

bool CMasterSignalingManager::StopSIPMessageLogging()
{
    CSignalingManager* sm = FindSignalingManager(m_nActiveId.load());
    if (sm == nullptr)
        return false;
    sm->StopSIPMessageLogging();
    return true;
}

bool CMasterSignalingManager::ForceControllerSearch()
{
    m_ForceSearchTimer.Cancel();
    m_ForceSearchTimer.SetInfo(kForceSearchTimerId, m_Listener.GetQueueId(), Msg::CTimerMessage::kMinTimerValue,
                               L"MSM Debug Force Search Timer", -2);
    // False means that the timer could not be posted, which the request handler turns into a
    // failed response.
    return m_ForceSearchTimer.Post();
}

void CMasterSignalingManager::Show()
{
    std::printf("MSM:\n\tstate=%ls\n\tanon=%s\n\tfailback policy= %ls\n", m_pCurrentState->GetStateName(), "no",
                Text(CfgText(Config::eFailbackPolicy)));
    std::printf("\tActiveID = %d\n", m_nActiveId.load());
    for (int i = 0; i < Count(); ++i) {
        CSignalingManager* sm = At(i);
        std::printf("\tSM[%d]:\n\t\tstate=%ls\n\t\tregister=%s\n\t\tserver=%ls\n", i, sm->GetStateName(),
                    sm->IsRegistered() ? "yes" : "no", Text(sm->GetCurrentServerAddress()));
    }
}

// ---- login preparation, controller list and windows -------------------------------------------

int CMasterSignalingManager::ValidateLoginRequest(Msg::CLoginRequest* request)
{
    // The caller treats 0 as "go on" and sends anything else back as the response code, so
    // eMsmSuccess has to remain 0. Nothing is changed by this check; InitializeLogin does the
    // preparing.
    if (request->username.IsEmpty())
        return eMsmNoUserName;
    if (CfgInt(Config::eLoginMode, 1) == 3 && request->username == CfgText(Config::eTelecommuteNumber)) {
        Log().Error(kLogMsm, L"Login(): Failed Telecommuter number same as login number.\n");
        return eMsmTelecommuterSameNumber;
    }
    return eMsmSuccess;
}

int CMasterSignalingManager::ValidateLogoffRequest(Msg::CLogoffRequest* request)
{
    // A forced logoff skips the check for calls. Otherwise calls and conferences block the logoff
    // only while some signalling manager is active; without an active one the user can always
    // leave.
    if (request->forceLogoff)
        return eMsmSuccess;
    if (GetActiveSignalingManager() != nullptr &&
        (m_SessionList.HasCallSessions() || m_SessionList.HasConferenceSessions()))
        return eMsmActiveSessions;
    return eMsmSuccess;
}

// Writes the login's account, password and user id into the configuration and puts the resolved
// values back into the request, which is why the request is not const. A request that says nothing
// about automatic retry leaves the earlier choice in place.
void CMasterSignalingManager::InitializeLogin(Msg::CLoginRequest* request)
{
    Log().Debug(kLogMsm, L"InitializeLogin().\n");
    // This ends the effect of an earlier CancelLogin; while the flag is set, StartLoginTimer
    // refuses to run and an expiry is ignored.
    m_bLoginCancelled = false;
    if (request->hasAutoRetry)
        m_bAutoRetry = request->autoRetry;
    if (request->username.IsEmpty()) {
        Log().Error(kLogMsm, L"ProcessLoginRequest(): No user name provisioned.\n");
        return;
    }
    if (Utils::CURI(request->username).GetHandle() == L"anonymous") {
        // The anonymous user keeps no password.
        CfgSet(Config::eSipUserId, Utils::CStringW());
        CfgSet(Config::eSipUserAccount, Utils::CStringW());
        return;
    }
    // This also stores the bare handle as user id, so it has to run before the final user id is
    // written below.
    SetUserNameSIPDomain(&request->username);
    CfgSet(Config::eSipUserPassword, request->password);
    const Utils::CStringW handle = Utils::CURI(request->username).GetHandle();
    Utils::CStringW userId = handle;
    // A separate user id counts only when the setting allows it and the request has one. For the
    // account "1234" with the user id "abc", the result is "abc" with the setting on and "1234"
    // with it off.
    if (CfgInt(Config::eEnableSipUserId, 0) != 0 && !request->userId.IsEmpty())
        userId = request->userId;
    CfgSet(Config::eSipUserId, userId);
    request->userId = userId;
    CfgSet(Config::eVisitingUserPrimaryPhone, request->primaryDevice ? 1 : 0);
}

// Replaces whatever domain the user typed with the configured one, and reduces the account to its
// bare handle when none is configured. The caller's string is rewritten in place.
void CMasterSignalingManager::SetUserNameSIPDomain(Utils::CStringW* account)
{
    const Utils::CURI uri(*account);
    const Utils::CStringW domain = CfgText(Config::eSipDomain);
    const Utils::CStringW handle = uri.GetHandle();
    *account = domain.IsEmpty() ? handle : Utils::CURI(handle, domain).GetURI();
    Log().Debug(kLogMsm, L"Setting user account to: %ls\n", Text(*account));
    CfgSet(Config::eSipUserAccount, *account);
    CfgSet(Config::eSipUserId, handle);
}

void CMasterSignalingManager::ReadControllers(Utils::CArray<Config::CSipConfigParameter>& list)
{
    // The list is emptied first, so with neither a source function nor a configuration manager the
    // caller gets an empty list and not its old contents.
    list.RemoveAll();
    if (m_ControllerSource)
        m_ControllerSource(list);
    else if (Cfg() != nullptr)
        Cfg()->GetSipParameters(list);
}

// Needs a stored login, whose name and password every manager receives, and an empty list, because
// ids are counted from 0 and must equal list positions. It is all or nothing: if the second of
// three controllers fails, that one is terminated here, the first by DestroySignalingManagers, and
// the third is never built. An empty controller list succeeds with no managers.
bool CMasterSignalingManager::CreateSignalingManagers()
{
    Utils::CArray<Config::CSipConfigParameter> controllers;
    ReadControllers(controllers);
    for (unsigned i = 0; i < controllers.GetSize(); ++i) {
        const int id = static_cast<int>(i);
        auto sm = std::make_shared<CSignalingManager>(id, WithSessionManager(m_LineFactory, m_pMediaManager, this));
        // Set before Initialize, so the registration manager has its shared-control link from the
        // start.
        sm->GetRegistrationManager()->SetSharedControlManager(m_pSharedControl.get());
        const Config::CSipConfigParameter& record = controllers[i];
        if (!sm->Initialize(&m_Listener, &m_SessionList, m_pLoginRequest->username, m_pLoginRequest->password,
                            record.GetProxyServer(), m_pLoginRequest->userId, record.GetTransportType(),
                            record.GetTransportPort())) {
            // This manager is not in the list yet, so DestroySignalingManagers would miss it.
            sm->Terminate();
            Log().Error(kLogMsm, L"Failed init of Signal Mgr #%d\n", id);
            DestroySignalingManagers();
            return false;
        }
        // The list lock is held only for the append, not during Initialize, so a query from
        // another thread waits no longer than that.
        std::lock_guard<std::recursive_mutex> guard(m_ListLock);
        m_SignalingManagers.push_back(std::move(sm));
    }
    SetActiveID(0);
    return true;
}

// Replaces the controller list with the contacts of a redirect that match the first configured
// controller in port and, where the contact names one, in transport. The previous list goes into
// the permanent list, from which UpdateSIPControllerList restores it. Without a matching contact
// nothing is changed.
void CMasterSignalingManager::AddRedirectedSignalingManager(Utils::CArray<Utils::CStringW> contacts)
{
    Utils::CArray<Config::CSipConfigParameter> controllers;
    ReadControllers(controllers);
    if (controllers.GetSize() == 0)
        return;
    const int port = controllers[0].GetTransportPort();
    const etTransportType transport = controllers[0].GetTransportType();
    // Indexed by the value of etTransportType, so the order must follow that enumeration. The
    // names are in lower case because the contact's transport is lowered before the comparison.
    static const wchar_t* const kNames[] = {L"udp", L"tcp", L"tls", L"auto"};
    const int transportIndex = static_cast<int>(transport);
    const Utils::CStringW transportName = transportIndex >= 0 && transportIndex < 4 ? kNames[transportIndex] : L"";
    Utils::CArray<Config::CSipConfigParameter> redirected;
    // Walks backwards, so the last contact of the response becomes the first controller tried.
    for (int i = static_cast<int>(contacts.GetSize()) - 1; i >= 0; --i) {
        const Utils::CStringW text = Utils::CURI(contacts[static_cast<unsigned>(i)]).GetURIWithoutPrefix();
        Utils::CStringW host;
        Utils::CStringW portText;
        Utils::CStringW name;
        const bool namesTransport = text.Find(L"transport=") >= 0;
        Utils::CStringW address = text;
        // For "host:5061;transport=tls" the address becomes "host:5061" and the name "tls". The
        // contact is kept when the first controller uses port 5061 and TLS.
        if (namesTransport) {
            const int semicolon = text.Find(L';');
            if (semicolon < 0)
                continue;
            address = text.Left(static_cast<unsigned>(semicolon));
            Utils::CStringW parameter = text.Mid(semicolon + 1, text.GetLength() - semicolon - 1);
            const int equals = parameter.Find(L'=');
            name = equals >= 0 ? parameter.Mid(equals + 1, parameter.GetLength() - equals - 1) : Utils::CStringW();
            const int nextSemicolon = name.Find(L';');
            if (nextSemicolon >= 0)
                name = name.Left(static_cast<unsigned>(nextSemicolon));
            name.MakeLower();
        }
        const int colon = address.Find(L':');
        // A contact without an explicit port is skipped, since there is nothing to compare with
        // the configured port.
        if (colon < 0)
            continue;
        host = address.Left(static_cast<unsigned>(colon));
        portText = address.Mid(colon + 1, address.GetLength() - colon - 1);
        const int contactPort = static_cast<int>(std::wcstol(Text(portText), nullptr, 10));
        // A contact that names no transport is judged by its port alone and takes over the
        // transport of the first controller.
        if (contactPort != port || (namesTransport && name != transportName))
            continue;
        Config::CSipConfigParameter record;
        record.SetProxyServer(host);
        record.SetTransportPort(port);
        record.SetTransportType(transport);
        redirected.Add(record);
    }
    if (redirected.GetSize() == 0) {
        Log().Error(kLogMsm, L"No Matching Contacts in 301/302 Response.");
        return;
    }
    if (Cfg() == nullptr)
        return;
    for (int source = 0; source < kDataSourceCount; ++source) {
        // Both lists are removed from every source before the new values are set, so no source
        // keeps an older list. The configured controllers were read beforehand and survive in the
        // local array.
        Cfg()->ClearParameterFromSource(Config::eSipControllerList, static_cast<etDataSource>(source));
        Cfg()->ClearParameterFromSource(Config::ePermSipControllerList, static_cast<etDataSource>(source));
    }
    auto join = [](const Utils::CArray<Config::CSipConfigParameter>& list) {
        Utils::CStringW text;
        for (unsigned i = 0; i < list.GetSize(); ++i) {
            if (i > 0)
                text += L",";
            text += list[i].GetParameterString();
        }
        return text;
    };
    Cfg()->SetParameter(Config::ePermSipControllerList, join(controllers));
    Cfg()->SetParameter(Config::eSipControllerList, join(redirected));
}

// Undoes a redirect: the permanent list becomes the controller list again and is then removed. An
// empty permanent list means there is nothing to restore, so a second call changes nothing.
void CMasterSignalingManager::UpdateSIPControllerList()
{
    if (Cfg() == nullptr)
        return;
    Utils::CArray<Config::CSipConfigParameter> permanent;
    Cfg()->GetPermSipParameters(permanent);
    if (permanent.GetSize() == 0)
        return;
    Utils::CStringW text;
    for (unsigned i = 0; i < permanent.GetSize(); ++i) {
        if (i > 0)
            text += L",";
        text += permanent[i].GetParameterString();
    }
    for (int source = 0; source < kDataSourceCount; ++source)
        Cfg()->ClearParameterFromSource(Config::eSipControllerList, static_cast<etDataSource>(source));
    Cfg()->SetParameter(Config::eSipControllerList, text);
    // Cleared last, after its text has been stored as the controller list; its absence marks that
    // no redirect is in force.
    for (int source = 0; source < kDataSourceCount; ++source)
        Cfg()->ClearParameterFromSource(Config::ePermSipControllerList, static_cast<etDataSource>(source));
}

// Compares the running signalling managers with the configuration position by position, so a mere
// change of order counts as modified. A changed registration policy matters only with two or more
// managers, as a single controller behaves the same under either.
bool CMasterSignalingManager::IsModifiedSipParameters()
{
    Utils::CArray<Config::CSipConfigParameter> controllers;
    ReadControllers(controllers);
    if (static_cast<int>(controllers.GetSize()) != Count())
        return true;
    if (CfgText(Config::eSipRegProxyPolicy, L"alternate") != m_sRegistrationPolicy && Count() >= 2)
        return true;
    for (int i = 0; i < Count(); ++i) {
        CSignalingManager* sm = At(i);
        const Config::CSipConfigParameter& record = controllers[static_cast<unsigned>(i)];
        if (sm == nullptr || sm->GetCurrentServerAddress() != record.GetProxyServer() ||
            sm->GetTransportType() != record.GetTransportType() || sm->GetTransportPort() != record.GetTransportPort())
            return true;
    }
    // The window size is compared only under the simultaneous policy, because the alternate policy
    // forces it to 1 and the configured value would then differ for no reason.
    if (IsSimultaneous() && CfgInt(Config::eRegistrationWindow, 3) != m_nWindowSize)
        return true;
    // A new failback policy does not count as a modification: it is adopted on the spot and the
    // managers stay as they are.
    m_sFailbackPolicy = CfgText(Config::eFailbackPolicy, L"auto");
    return false;
}

// With a preserved call, the init state is bypassed so that the line carrying the call is kept;
// the default parameters are then read here before the search begins. Without one, the search
// starts over from the init state.
void CMasterSignalingManager::SearchAgain()
{
    if (!HoldsPreservedCalls()) {
        ChangeState(&m_InitState);
        return;
    }
    Log().Debug(kLogMsm, L"SearchAgain(): preserved calls keep their lines; the controllers register again.\n");
    SetDefaultParameters();
    ChangeState(&m_ControllerSearchState);
}

bool CMasterSignalingManager::HoldsPreservedCalls() const
{
    for (const auto& sm : m_SignalingManagers)
        if (sm != nullptr && sm->GetSessionManager() != nullptr && sm->GetSessionManager()->HasPreservedCalls())
            return true;
    return false;
}

void CMasterSignalingManager::EndPreservedCalls()
{
    for (const auto& sm : m_SignalingManagers)
        if (sm != nullptr && sm->GetSessionManager() != nullptr)
            sm->GetSessionManager()->EndPreservedCalls();
}

void CMasterSignalingManager::SetDefaultParameters()
{
    m_bKelvaneEnvironment = false;
    m_sRegistrationPolicy = CfgText(Config::eSipRegProxyPolicy, L"alternate");
    m_sFailbackPolicy = CfgText(Config::eFailbackPolicy, L"auto");
    m_nWindowSize = CfgInt(Config::eRegistrationWindow, 3);
    // Forcing the size to 1 makes each controller a window of its own, whatever window size is
    // configured.
    if (IsAlternate()) {
        Log().Debug(kLogMsm, L"Registration Policy is Alternate setting window size to 1\n");
        m_nWindowSize = 1;
    }
    CfgSet(Config::ePrimaryProxyEnvironment, 0);
    CfgSet(Config::eProxyServiceVersion, Utils::CStringW());
}

// Windows are numbered from 1. With 7 managers and a size of 3, index 4 passes the first end at 3,
// stops at 6 and gives window 2, while index 6 gives window 3. An index beyond the list gets the
// last window, and a size of 0 or less puts everything into window 1, which also keeps the loop
// from running forever.
int CMasterSignalingManager::GetWindow(int index) const
{
    if (m_nWindowSize <= 0)
        return 1;
    int window = 1;
    int end = m_nWindowSize;
    while (end < Count() && index >= end) {
        end += m_nWindowSize;
        ++window;
    }
    return window;
}

// Gives the first index of the next window: with a size of 3, index 4 becomes 4 - 1 + 3 = 6. The
// result can lie beyond the list, so the caller has to compare it with the number of managers. The
// test for a size of 0 or less also prevents a division by zero.
int CMasterSignalingManager::ApplySlidingWindow(int index) const
{
    if (m_nWindowSize <= 0)
        return -1;
    return index - (index % m_nWindowSize) + m_nWindowSize;
}

// Finds the first registered manager at or after start, so a lower index has priority. A negative
// start means the beginning of the list. The state argument is ignored unless checkState is true,
// and -1 means that none was found.
int CMasterSignalingManager::SearchControllers(int start, int state, bool checkState)
{
    for (int i = start < 0 ? 0 : start; i < Count(); ++i) {
        CSignalingManager* sm = At(i);
        if (sm == nullptr)
            continue;
        const int registration = sm->GetRegistrationManager()->GetRegistrationState();
        const bool registered = registration == eRegRegisteredActive || registration == eRegRegisteredInactive;
        if (registered && (!checkState || sm->GetState() == state))
            return i;
    }
    Log().Error(kLogMsm, L"Search Controllers: No Controllers found in registered or registered active state\n");
    return -1;
}

// Asks the same question as SearchControllers about one given controller; an index outside the
// list is simply false.
bool CMasterSignalingManager::VerifyController(int index, int state, bool checkState)
{
    CSignalingManager* sm = FindSignalingManager(index);
    if (sm == nullptr)
        return false;
    if (checkState && sm->GetState() != state)
        return false;
    return sm->GetRegistrationManager()->IsRegistered();
}

// Looks only at the managers in the current window and is false as soon as one of them reports a
// false call state. A window without managers gives true.
bool CMasterSignalingManager::VerifyAllCallState()
{
    for (int i = 0; i < Count(); ++i)
        if (GetWindow(i) == m_nCurrentWindow && At(i) != nullptr && !At(i)->GetCallState())
            return false;
    return true;
}

bool CMasterSignalingManager::StartLoginTimer(int milliseconds)
{
    Log().Debug(kLogMsm, L"StartLoginTimer(): ENTER.\n");
    // A pending timer keeps its first interval and the new one is ignored; use RestartLoginTimer
    // to replace it. The result tells whether a timer is running, not whether this call started
    // it.
    if (m_bLoginCancelled || m_LoginTimer.IsPending())
        return m_LoginTimer.IsPending();
    // An interval of 0 asks for a random delay, by default between 5000 and 30000 ms, which
    // spreads the retries of many clients that lost the same server.
    if (milliseconds == 0)
        milliseconds = static_cast<int>(Utils::CRandomNumberGenerator::GetIntRandomValue(
            static_cast<unsigned>(CfgInt(Config::eNetworkRecoveryAttemptMinDelay, 5) * 1000),
            static_cast<unsigned>(CfgInt(Config::eNetworkRecoveryAttemptMaxDelay, 30) * 1000)));
    Log().Debug(kLogMsm, L"Starting login timer.\n");
    m_LoginTimer.SetTimerValue(static_cast<unsigned>(milliseconds));
    m_LoginTimer.Post();
    return m_LoginTimer.IsPending();
}

bool CMasterSignalingManager::RestartLoginTimer(int milliseconds)
{
    Log().Debug(kLogMsm, L"RestartLoginTimer(nIntervalMs=%d ms): ENTER.\n", milliseconds);
    // StartLoginTimer leaves a pending timer alone, so without this the new interval would have no
    // effect. After CancelLogin the timer is stopped here and not started again.
    m_LoginTimer.Cancel();
    return StartLoginTimer(milliseconds);
}

bool CMasterSignalingManager::CancelLogin()
{
    Log().Debug(kLogMsm, L"CancelLogin(): ENTER.\n");
    // The flag is needed besides the Cancel: an expiry may already be waiting in the listener's
    // queue, and OnTimeoutLogin drops it when it sees the flag.
    m_bLoginCancelled = true;
    m_LoginTimer.Cancel();
    return true;
}

void CMasterSignalingManager::OnTimeoutLogin()
{
    Log().Debug(kLogMsm, L"OnTimeoutLogin(): ENTER.\n");
    // Cancelled before the login is retried, because StartLoginTimer would take a timer that still
    // counts as pending for a running one and refuse to start the next.
    m_LoginTimer.Cancel();
    if (m_bLoginCancelled)
        return;
    Log().Debug(kLogMsm, L"OnTimeoutLogin(): AutoLogin In Progress.\n");
    // Without automatic retry an expired login timer does nothing here except write a log line.
    if (m_bAutoRetry) {
        BroadcastLoginStarted(true);
        m_pCurrentState->Login(this);
    } else {
        Log().Debug(kLogMsm, L"OnTimeoutLogin(): Not in link recovery or auto-login - exiting().\n");
    }
}

void CMasterSignalingManager::OnFeatureSetDiscovered(Msg::CFeatureSetDiscovered* event)
{
    Log().Debug(kLogMsm, L"CMasterSignalingManager::OnFeatureSetDiscovered: ENTER\n");
    m_bKelvaneEnvironment = event->featureSetFound;
    if (m_bKelvaneEnvironment) {
        // An unknown target id gives an empty controller address, not a skipped download; the
        // address matters only when no profile server is configured.
        CSignalingManager* sm = FindSignalingManager(event->targetId);
        StartRDXDataDownload(sm != nullptr ? sm->GetCurrentServerAddress() : Utils::CStringW());
    } else if (m_pProfileData != nullptr) {
        m_pProfileData->InitializeOnStandby();
    }
}

void CMasterSignalingManager::StartRDXDataDownload(const Utils::CStringW& controllerAddress)
{
    if (CfgInt(Config::eDiscoverKelvaneEnvironment, 0) == 0)
        return;
    if (m_pProfileData != nullptr && m_pLoginRequest) {
        // Restarted and not merely started, since a shorter login timer may be running and would
        // expire during the downloads.
        RestartLoginTimer(kProfileDownloadLoginMs);
        // The first entry of the profile-server list: "host", "host:port", or either after
        // "http://" or "https://", which then decides the scheme; port 80 (443 for https) without one.
        std::wstring first = static_cast<const wchar_t*>(CfgText(Config::eConfigurationServerList));
        first = first.substr(0, first.find_first_of(L", ;"));
        int scheme = -1;
        for (const auto& [prefix, value] : {std::pair<const wchar_t*, int>{L"http://", 0}, {L"https://", 1}}) {
            const size_t n = std::wcslen(prefix);
            if (first.size() >= n && std::equal(prefix, prefix + n, first.begin(), [](wchar_t a, wchar_t b) {
                    return a == static_cast<wchar_t>(std::towlower(static_cast<wint_t>(b)));
                })) {
                scheme = value;
                first = first.substr(n);
            }
        }
        first = first.substr(0, first.find(L'/'));
        // Without a configured profile server, the controller itself is asked on port 80.
        if (first.empty()) {
            m_pProfileData->StartRDXDataDownload(controllerAddress, kProfileServerPort, true);
        } else {
            // Without a colon the port stays 0 and is replaced by the scheme's default, as is a
            // port outside 1 to 65535. The later substr then receives npos and keeps the whole
            // host name.
            const size_t colon = first.rfind(L':');
            int port = colon == std::wstring::npos ? 0 : std::wcstol(first.c_str() + colon + 1, nullptr, 10);
            if (port <= 0 || port > 65535)
                port = scheme == 1 ? kProfileServerSecurePort : kProfileServerPort;
            m_pProfileData->StartRDXDataDownload(first.substr(0, colon).c_str(), port, true, scheme);
        }
    }
    // Without a registered profile-server adaptor the configuration read cannot start.
    if (Cfg() == nullptr || Cfg()->StartRegistration() != 0)
        m_pCurrentState->CompleteLogin(this, 0, eMsmProfileAdaptorMissing, true, nullptr);
}

} // namespace Control
