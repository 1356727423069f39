/*
 * Carries one line's SIP registration through discovery, REGISTER, refresh and unregistration, as
 * a state machine held in m_nState. StartRegistration discovers a server and then calls Register;
 * bus messages enter at OnMessageReceived, which sorts answers, socket events, contact changes and
 * timer expiries to handlers that move the state on. Outcomes are broadcast on the core message
 * bus, not just returned. One timer waits for an answer, the other brings the next REGISTER, be it
 * a refresh or a retry. Initialize must come first, since it supplies the signalling interface and
 * prepares both timers.
 */
#include "manager/msm/RegistrationManager.h"

#include "core/Address.h"
#include "core/Logger.h"
#include "core/Platform.h"
#include "config/ConfigParameters.h"
#include "config/ConfigUtils.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "manager/msm/LineManagers.h"
#include "manager/signal/ISignalInterface.h"
#include "message/LoginFailureCause.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
const wchar_t* Text(const Utils::CStringW& text) { return static_cast<const wchar_t*>(text); }

Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }
// Like its two neighbours, this falls back when there is no configuration manager, so the
// registration code can read settings without testing for one.
int CfgInt(int id, int fallback) { return Cfg() != nullptr ? Cfg()->GetIntParameter(id, fallback) : fallback; }
bool CfgBool(int id, bool fallback) { return Cfg() != nullptr ? Cfg()->GetBoolParameter(id, fallback) : fallback; }
Utils::CStringW CfgText(int id) { return Cfg() != nullptr ? Cfg()->GetStringParameter(id, L"") : Utils::CStringW(); }

// The values of eLoginMode and eSipSignalTransportType that Register and CheckSharedControl
// compare with.
constexpr int kLoginModeSharedControl = 2;
constexpr int kTransportTls = 2;

// Takes its argument by value because MakeLower works in place; the caller's text keeps its case.
Utils::CStringW Lower(Utils::CStringW text)
{
    text.MakeLower();
    return text;
}

} // namespace

// Turns a REGISTER answer into an action, a login return code and keepsState, which tells the
// caller to leave the state as it is. The tests run from specific to general, and Retry-After is
// looked at last: a 404 with a Retry-After of 30 still fails, while a 503 "Service Unavailable"
// with the same value becomes kRetryLater.
CRegisterOutcome ClassifyRegisterResponse(int code, const Utils::CStringW& reason, int retryAfter)
{
    const Utils::CStringW lower = Lower(reason);
    switch (code) {
    case 200: return {CRegisterOutcome::kSuccess, eMsmSuccess, false};
    case 401:
    case 403:
    case 404:
    case 407:
        return {CRegisterOutcome::kFail,
                lower == L"foreign domain" ? int(eMsmForeignDomain) : Config::GetReturnCodeFromSignalCode(code), false};
    // Neither a success nor a failure of the login: OnSignalRegistrationUpdate passes the answer
    // to the signalling interface, which may try again.
    case 423: return {CRegisterOutcome::kMinExpires, eMsmSuccess, false};
    default: break;
    }
    // The reason decides, in any letter case. A 500 with other words falls through to the
    // Retry-After test and then to the general mapping.
    if (code == 500 && (lower == L"foreign domain" || lower == L"cannot determine realm"))
        return {CRegisterOutcome::kFail, eMsmForeignDomain, true};
    // Unlike the tests on the lower-cased text, this one needs the phrase exactly as written here.
    // It also stands before the Retry-After test, so a busy server ends the login even if it names
    // a time to retry.
    if (code == 503 && reason == L"Service Unavailable - System Busy")
        return {CRegisterOutcome::kFail, eMsmServerMaintenance, true};
    if (retryAfter > 0)
        return {CRegisterOutcome::kRetryLater, eMsmSuccess, false};
    return {CRegisterOutcome::kFail, Config::GetReturnCodeFromSignalCode(code), false};
}

CRegistrationManager::CRegistrationManager(int id)
    : m_nId(id), m_pSignal(nullptr), m_nState(eRegUnregistered), m_bInitialized(false), m_nUnregistrationResult(0),
      m_pListener(nullptr), m_bMultipleContacts(false), m_bActivateLoginPending(false), m_pSharedControl(nullptr)
{
    Log().Debug(kLogReg, L"CRegistrationManager@%p::CRegistrationManager(%i) Called.\n", static_cast<void*>(this), id);
}

CRegistrationManager::~CRegistrationManager()
{
    Log().Debug(kLogReg, L"CRegistrationManager@%p::~CRegistrationManager() Called.\n", static_cast<void*>(this));
}

// Stores its collaborators and prepares the two timers without starting either; PostTimerMessage
// does that. The configured seconds become milliseconds, so the default of 3600 gives 3,600,000.
// Both timers carry m_nId and the listener's queue.
bool CRegistrationManager::Initialize(const Utils::CStringW& userName, ISignalInterface* signal,
                                      CMessageListener* listener)
{
    Log().Debug(kLogMsm, L"Initialize(%d): ENTER.\n", m_nId);
    m_sUserName = userName;
    Log().Debug(kLogMsm, L"Setting user name to %ls\n", Text(userName));
    m_pListener = listener;
    m_pSignal = signal;
    m_nState = eRegUnregistered;
    m_bActivateLoginPending = false;
    m_bProbationWait = false;
    const int queueId = listener != nullptr ? listener->GetQueueId() : 0;
    m_NextAttemptTimer.SetInfo(eTimerNextRegistrationAttempt, queueId,
                               static_cast<unsigned>(CfgInt(Config::eRegistrationTimer, 3600)) * 1000u,
                               FindMsmTimer(eTimerNextRegistrationAttempt)->name, m_nId);
    m_ResponseTimer.SetInfo(eTimerRegistrationResponse, queueId,
                            static_cast<unsigned>(CfgInt(Config::eWaitForRegistrationTimer, 32)) * 1000u,
                            FindMsmTimer(eTimerRegistrationResponse)->name, m_nId);
    m_bInitialized = true;
    Log().Debug(kLogMsm, L"Initialize(): User control successfully initialized.\n");
    return true;
}

// Cancels the timers before it lets go of the listener and the signalling interface. No
// unregistration is sent from here, so one that is wanted must be run through StopRegistration
// while m_pSignal is still set. Later calls find m_pSignal null and report eMsmFailed or skip it,
// as each use tests it.
bool CRegistrationManager::Terminate()
{
    Log().Debug(kLogMsm, L"Terminate(): SM[%d].\n", m_nId);
    m_NextAttemptTimer.Cancel();
    m_ResponseTimer.Cancel();
    m_bProbationWait = false;
    m_bRetryAfterWait = false;
    m_bMovedToNextServer = false;
    m_pSignal = nullptr;
    m_pListener = nullptr;
    return true;
}

// In seconds. PostTimerMessage overwrites the timer's value, so after a randomised start this is
// the time drawn, not the configured one.
int CRegistrationManager::GetNextRegistrationAttemptTimerVal() const
{
    return static_cast<int>(m_NextAttemptTimer.GetTimerValue() / 1000u);
}

// An anonymous user sends no REGISTER: Register and StopRegistration answer for such a user at
// once.
bool CRegistrationManager::IsAnonymous() const { return Utils::CURI(m_sUserName).GetHandle() == L"anonymous"; }

// withTarget stamps the message with this line's id; the server date and the forced logoff go out
// without it. With no message bus the message is dropped silently.
void CRegistrationManager::Broadcast(Msg::CBaseMessage& message, bool withTarget)
{
    if (withTarget)
        message.targetId = m_nId;
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&message, 0);
}

// Ends the login for whoever waits on it. The cause and the registrar's answer are optional, and
// their flags are set only when a value was given, so a receiver can tell an absent value from an
// empty one.
void CRegistrationManager::CompleteLogin(int code, bool fatal, int cause, const Utils::CStringW& answer)
{
    Msg::CLoginCompleteRequest request;
    request.userId = CfgText(Config::eSipUserId);
    request.returnCode = code;
    request.fatalError = fatal;
    if (cause != Msg::eLoginFailureNone) {
        request.failureCause = cause;
        request.hasFailureCause = true;
    }
    if (!answer.IsEmpty()) {
        request.answer = answer;
        request.hasAnswer = true;
    }
    Broadcast(request);
}

// Puts the registered contacts on the bus ahead of the login result; both the answered and the
// immediate registrations end through here.
void CRegistrationManager::AnnounceRegistered(Msg::CContactsRegisteredEvent& registered)
{
    Broadcast(registered);
    CompleteLogin(eMsmSuccess, false);
}

void CRegistrationManager::CompleteUnregister(int code)
{
    Msg::CUnregistrationCompleteRequest request;
    request.returnCode = code;
    Broadcast(request);
}

// Reports the state as it stands at the call, so m_nState and m_bMultipleContacts must be updated
// first. The send flag lets callers pass an event's ActiveID straight in instead of testing it
// themselves.
void CRegistrationManager::SendLoginStatusMessage(bool send, int status)
{
    Log().Debug(kLogMsm, L"SendLoginStatusMessage(%d): ENTER.\n", m_nId);
    if (!send)
        return;
    Msg::CLoginStatusEvent event;
    event.registered = IsRegistered();
    event.inactive = m_nState == eRegRegisteredInactive;
    event.multipleContactsRegistered = m_bMultipleContacts;
    event.userName = m_sUserName;
    event.prevUserName = CfgText(Config::ePrevSipUserAccount);
    event.statusCode = status;
    Broadcast(event);
}

// Allowed only from the unregistered state. eMsmInProgress means the connection is still being
// made, and OnConnectEvent carries on from there.
int CRegistrationManager::Discover()
{
    Log().Debug(kLogMsm, L"Discover(%d) ENTER.\n", m_nId);
    if (m_nState != eRegUnregistered) {
        Log().Error(kLogMsm, L"Discover(): Failed - application not in 'unregistered' state (= %d).\n", m_nState);
        return eMsmNotInitialized;
    }
    return m_pSignal != nullptr ? m_pSignal->Discover() : int(eMsmFailed);
}

// The common entry for a first login, a refresh, a retry and a move to the next server; the state
// decides how much of the work is done. Unregistered begins with discovery, discovered or
// registered goes straight to Register, and a pending connection returns eMsmInProgress.
int CRegistrationManager::StartRegistration()
{
    Log().Debug(kLogMsm, L"CRegistrationManager@%p::StartRegistration(%d) ENTER.\n", static_cast<void*>(this), m_nId);
    if (m_bRetryAfterWait) {
        // RFC 3261 section 21.5.4: the refusing registrar is not asked again before its Retry-After.
        Log().Debug(kLogMsm, L"StartRegistration(%d): waiting for the registrar's Retry-After.\n", m_nId);
        return eMsmInProgress;
    }
    m_bActivateLoginPending = false;
    // With a REGISTER unanswered and no next attempt scheduled, the call is a duplicate and
    // changes nothing. If an attempt is scheduled, the registration is stopped, which brings the
    // state back to unregistered, and the code below starts over with discovery.
    if (m_nState == eRegRegistering) {
        if (!m_NextAttemptTimer.IsPending())
            return eMsmSuccess;
        StopRegistration();
    }
    if (m_nState == eRegUnregistered) {
        // Cleared before each discovery, because CanMoveToNextServer gives up on the remaining
        // servers once this flag is set.
        m_bRegisteredSinceDiscovery = false;
        const int result = Discover();
        if (result == eMsmSuccess) {
            m_nState = eRegDiscovered;
        } else if (result == eMsmInProgress) {
            // Register is not called yet: it runs when the socket's connected event finds this
            // state.
            m_nState = eRegConnectPending;
        } else {
            Log().Error(kLogMsm, L"StartRegistration(): Signaling discovery failed. Unable to register.\n");
            // Discovery is the server name's resolution.
            CompleteLogin(eMsmDiscoveryFailed, true, Msg::eLoginFailureNameNotFound);
            return result;
        }
    }
    // Being registered already is no obstacle: that is how a refresh is sent, without a new
    // discovery.
    if (m_nState == eRegDiscovered || IsRegistered()) {
        const int result = Register();
        if (result == eMsmFailed)
            Log().Error(kLogMsm, L"Register(): Signaling registration failed!\n");
        return result;
    }
    // Reached while the connection is pending or an unregistration is awaited; a later event moves
    // things on.
    return eMsmInProgress;
}

// Sends one REGISTER, or settles the matter without one. Success means the registration stands
// already, eMsmRegistrationInProgress that an answer will come as a signalling event or the
// response timer will run out. A plain failure here is only returned; no login result is broadcast
// for it.
int CRegistrationManager::Register()
{
    // Shared control is refused without TLS before anything is sent, and before the anonymous
    // shortcut. The login result is marked not fatal.
    if (CfgInt(Config::eLoginMode, 1) == kLoginModeSharedControl &&
        CfgInt(Config::eSipSignalTransportType, 0) != kTransportTls) {
        Log().Error(kLogMsm, L"Register(): Failed to register in shared control mode as local transport != TLS\n");
        CompleteLogin(eMsmSharedControlNeedsTls, false);
        return eMsmSharedControlNeedsTls;
    }
    if (IsAnonymous()) {
        Msg::CContactsRegisteredEvent registered;
        AnnounceRegistered(registered);
        return eMsmSuccess;
    }
    Log().Debug(kLogMsm, L"Register(%d): ENTER.\n", m_nId);
    if (m_nState == eRegRegistering) {
        Log().Error(kLogMsm, L"Register(): State machine error:  Register() shouldn't be invoked in state: %d\n",
                    m_nState);
        return eMsmInvalidState;
    }
    // An unregistration's wait may still be running: OnSignalUnregistrationUpdate comes straight
    // here when an activation is pending, without cancelling it.
    m_ResponseTimer.Cancel();
    if (m_pSignal == nullptr)
        return eMsmFailed;
    if (Cfg() != nullptr)
        Cfg()->SetParameter(Config::eVirtualIPAddress, Utils::CStringW(m_pSignal->GetVirtualLocalIPAddress()));
    m_bMultipleContacts = false;
    const int result = m_pSignal->StartRegistration();
    if (result == eMsmSuccess) {
        Log().Debug(kLogMsm, L"Register(): SM[%d]: Registration successful.\n", m_nId);
        // The facade registers nothing in permissive mode and says so at once: no answer will come,
        // so this is the login's registration (once; the refreshes only re-arm the timer).
        const bool first = !IsRegistered();
        PostTimerMessage(m_NextAttemptTimer, CfgInt(Config::eRegistrationTimer, 3600), true);
        if (first) {
            // State, flag and contact are set before the announcement, so they already hold when
            // it goes out. OnRegistrationStateChange later matches events against this contact.
            m_nState = eRegRegisteredActive;
            m_bRegisteredSinceDiscovery = true;
            m_sCurrentContact = m_pSignal->GetCurrentContactAddress();
            Msg::CContactsRegisteredEvent registered;
            AnnounceRegistered(registered);
        }
    } else if (result == eMsmRegistrationInProgress) {
        Log().Debug(kLogMsm, L"Register(): SM[%d]: Registration in progress.\n", m_nId);
        // A refresh passes through this state too. m_bRegisteredSinceDiscovery stays true then,
        // which keeps a failed refresh from being treated as a first set-up and moved to another
        // server.
        m_nState = eRegRegistering;
        PostTimerMessage(m_ResponseTimer, CfgInt(Config::eWaitForRegistrationTimer, 32), false);
    } else {
        Log().Debug(kLogMsm, L"Register(): SM[%d]: Registration failed!\n", m_nId);
    }
    return result;
}

// Ends the search for a server: from now on a time-out or link failure no longer moves on to the
// next one.
void CRegistrationManager::OnRegistered()
{
    if (m_nState == eRegRegistering)
        m_nState = eRegRegisteredActive;
    m_bRegisteredSinceDiscovery = true;
    m_bMovedToNextServer = false;
}

// Restarts a timer with a new duration in seconds. A zero or negative time is refused before
// anything is cancelled, so a running timer survives a bad value. The result tells whether the
// timer was really posted.
bool CRegistrationManager::PostTimerMessage(Msg::CTimerMessage& timer, int seconds, bool randomize)
{
    Log().Debug(kLogMsm, L"PostTimerMessage: SM[%d]: %ls Timer (time= %d sec, randomize= %ls).\n", m_nId,
                Text(timer.GetTimerName()), seconds, randomize ? L"true" : L"false");
    if (seconds <= 0) {
        Log().Error(kLogMsm, L"Attempt to post timer with non-positive time: %d.\n", seconds);
        return false;
    }
    // Draws a time between 50 and 90 percent of the one given, so that a refresh goes out before
    // the registration expires and lines do not all refresh together. For 600 seconds the bounds
    // are 300 and 540; for 32 they are 16 and 28, as the fraction is cut off.
    if (randomize) {
        const unsigned low = static_cast<unsigned>(seconds * 0.5);
        const unsigned high = static_cast<unsigned>(seconds * 0.9);
        seconds = static_cast<int>(Utils::CRandomNumberGenerator::GetIntRandomValue(low, high));
    }
    timer.Cancel();
    timer.SetTimerValue(static_cast<unsigned>(seconds) * 1000u);
    if (!timer.Post()) {
        Log().Error(kLogMsm, L"Failed to post timer message.\n");
        return false;
    }
    return true;
}

// Takes the line back from any state and broadcasts the end of the unregistration, at once or when
// the answer, a time-out or a link failure comes. An activation begun by BeginActivateLogin is the
// exception: its flag is left alone here, and it leads to a new registration instead.
int CRegistrationManager::StopRegistration()
{
    Log().Debug(kLogMsm, L"StopRegistration: ENTER.\n");
    if (!m_bInitialized) {
        Log().Error(kLogMsm, L"StopRegistration(): Initialize() must be called first.\n");
        return eMsmNotInitialized;
    }
    // Every wait is dropped first, the Retry-After one included. A flag left set would make
    // StartRegistration hold back for a timer that no longer runs.
    m_ResponseTimer.Cancel();
    m_bProbationWait = false;
    m_bRetryAfterWait = false;
    m_bMovedToNextServer = false;
    Log().Debug(kLogMsm, L"StopRegistration: SM[%d], Cancelling %ls Timer.\n", m_nId,
                Text(m_NextAttemptTimer.GetTimerName()));
    m_NextAttemptTimer.Cancel();
    // There is nothing to unregister for an anonymous user, so a result of 200 is filled in to
    // have success announced.
    if (IsAnonymous()) {
        m_nState = eRegUnregistered;
        StopOutboundNetworkServices();
        m_nUnregistrationResult = 200;
        IsUnregistrationComplete();
        return eMsmSuccess;
    }
    if (m_nState == eRegUnregistering || IsRegistered()) {
        // Assumed finished until the signalling interface says otherwise; the state goes back to
        // eRegUnregistering below when an answer is awaited.
        m_nState = eRegUnregistered;
        // In this mode no unregistration is started, and the result is announced as 200 at once.
        if (CfgBool(Config::eSipMode, false)) {
            m_nUnregistrationResult = 200;
            IsUnregistrationComplete();
            return eMsmSuccess;
        }
        const int result = m_pSignal != nullptr ? m_pSignal->StartUnregistration() : 0;
        // Any non-zero result counts as under way. Should no answer follow, the response timer
        // closes the unregistration with 408, so the line does not stay in this state. Without a
        // signalling interface the result is 0 and the line is done immediately.
        if (result != 0) {
            m_nState = eRegUnregistering;
            PostTimerMessage(m_ResponseTimer, CfgInt(Config::eWaitForUnregistrationTimer, 32), false);
        } else {
            m_nUnregistrationResult = 200;
            IsUnregistrationComplete();
        }
        return result;
    }
    Log().Error(kLogMsm,
                L"StopRegistration(): User is already in unregistered or unregistering state. Skipping "
                L"unregistration...\n");
    // Nothing was registered, though a REGISTER may still be unanswered. Resetting the state makes
    // OnSignalRegistrationUpdate drop a late answer to it, and the success broadcast keeps a
    // waiting logoff from hanging.
    m_nState = eRegUnregistered;
    Log().Debug(kLogMsm, L"StopRegistration: SM[%d], sending success to MSM.\n", m_nId);
    CompleteUnregister(eMsmSuccess);
    return eMsmSuccess;
}

// Unregisters in order to register again. The flag must be set before StopRegistration, because it
// makes the unregistration's answer lead to Register instead of an announced end, and the
// following success produce a CLoginActivatedEvent.
int CRegistrationManager::BeginActivateLogin()
{
    m_bActivateLoginPending = true;
    return StopRegistration();
}

// Clears up the signalling side after an unregistration or a given-up server. The state becomes
// unregistered whatever the result, so the next StartRegistration begins with discovery.
int CRegistrationManager::PostUnregistration()
{
    const int result = m_pSignal != nullptr ? m_pSignal->PostUnregistration() : int(eMsmFailed);
    m_nState = eRegUnregistered;
    return result;
}

// The refresh and the Retry-After wait share m_NextAttemptTimer. Without the test on the flag,
// this call would cancel a registered line's refresh.
void CRegistrationManager::CancelRetry()
{
    if (!m_bRetryAfterWait)
        return;
    Log().Debug(kLogMsm, L"CancelRetry(): SM[%d]: the retry after the registrar's Retry-After is cancelled.\n", m_nId);
    m_bRetryAfterWait = false;
    m_NextAttemptTimer.Cancel();
}

bool CRegistrationManager::CanMoveToNextServer() const
{
    // Only while the registration is first being set up: once a server has registered us, its
    // failure is the controller's, and the failover decides.
    const bool settingUp = m_nState == eRegConnectPending || m_nState == eRegRegistering;
    return settingUp && !m_bRegisteredSinceDiscovery && !m_bActivateLoginPending && m_pSignal != nullptr &&
           m_pSignal->HasUntriedServer();
}

// RFC 3263 section 4.3: a time-out or transport failure moves on to the next server of the
// resolution; the controller fails only when none is left.
bool CRegistrationManager::MoveToNextServer()
{
    if (!CanMoveToNextServer())
        return false;
    Log().Debug(kLogMsm, L"MoveToNextServer(): SM[%d]: no answer from the server; trying the next one.\n", m_nId);
    m_ResponseTimer.Cancel();
    // Must come before StartRegistration, which would otherwise see a registration still pending
    // and not discover again.
    PostUnregistration();
    // Set ahead of the new attempt so that IsWorkingThroughServers already answers true while that
    // attempt runs.
    m_bMovedToNextServer = true;
    StartRegistration();
    // True means that another attempt was started, not that it succeeded: StartRegistration's
    // result is not passed on.
    return true;
}

// Tells whether the first set-up is still trying servers. With two servers, the first attempt
// counts because one is left untried; during the second none is left, and m_bMovedToNextServer
// keeps the answer true until the set-up succeeds or is given up.
bool CRegistrationManager::IsWorkingThroughServers() const
{
    const bool settingUp = m_nState == eRegConnectPending || m_nState == eRegRegistering;
    return settingUp && !m_bRegisteredSinceDiscovery && (m_bMovedToNextServer || CanMoveToNextServer());
}

int CRegistrationManager::StopOutboundNetworkServices()
{
    return m_pSignal != nullptr ? m_pSignal->StopOutboundNetworkServices() : int(eMsmFailed);
}

// Despite its name it asks nothing: it announces the end. m_nUnregistrationResult must hold a SIP
// status beforehand; 200 becomes eMsmSuccess, while another, such as 408, is mapped to a return
// code.
void CRegistrationManager::IsUnregistrationComplete()
{
    int code = eMsmSuccess;
    if (m_nUnregistrationResult == 200) {
        Log().Debug(kLogMsm, L"IsUnregistrationComplete(): Unregistration was successful.\n");
    } else {
        code = Config::GetReturnCodeFromSignalCode(m_nUnregistrationResult);
        Log().Debug(kLogMsm, L"IsUnregistrationComplete(): Unregistration failed.\n");
    }
    CompleteUnregister(code);
    Log().Debug(kLogMsm, L"IsUnregistrationComplete(): Unregistration has been completed.\n");
}

// Sorts by category first and by concrete type after that; a message that matches nothing is
// ignored, and so is null.
void CRegistrationManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return;
    Log().Debug(kLogMsm, L"OnMessageReceived(%d): Message type= %ls.\n", m_nId, Text(message->messageName));
    switch (message->messageCategory) {
    case Msg::ctREG:
        if (auto* change = dynamic_cast<Msg::CRegistrationStateChangeEvent*>(message))
            OnRegistrationStateChange(change);
        else if (dynamic_cast<Msg::CRegistrationProbationWaitCompletedEvent*>(message) != nullptr)
            OnProbationWaitCompleted();
        break;
    case Msg::ctNET:
        if (auto* connect = dynamic_cast<Msg::CSocketConnectionEvent*>(message))
            OnConnectEvent(connect);
        break;
    case Msg::ctSIG: DispatchSignalingEvent(message); break;
    case Msg::ctTIMER:
        if (message->messageType == eTimerNextRegistrationAttempt) {
            // Cleared before the call, since StartRegistration refuses to do anything while the
            // flag is set.
            m_bRetryAfterWait = false;
            StartRegistration();
        }
        else if (message->messageType == eTimerRegistrationResponse) {
            // A wait cancelled after it fell due is still delivered: the wait in force is armed then.
            if (m_ResponseTimer.IsPending())
                Log().Debug(kLogMsm, L"OnMessageReceived(%d): an earlier wait's expiry, ignored.\n", m_nId);
            else
                m_bOwnWaitMovedOn = OnRegistrationResponseTimeout();
        }
        else if (message->messageType == eTimerInactivity)
            Log().Debug(kLogMsm, L"OnInActivityTimeout: ENTER.");
        break;
    case Msg::ctAPP:
        if (message->messageType == 157)
            Log().Error(kLogMsm, L"Shutdown\n");
        break;
    default: break;
    }
}

// A network error and a fast response are both treated as a lost link, whatever the registration
// state.
void CRegistrationManager::DispatchSignalingEvent(Msg::CBaseMessage* message)
{
    Log().Debug(kLogMsm, L"DispatchSignalingEvent(%d): type= %ls\n", m_nId, Text(message->messageName));
    if (auto* response = dynamic_cast<Msg::CSignalRegisterResponseEvent*>(message))
        OnSignalRegistrationUpdate(response);
    else if (auto* unregister = dynamic_cast<Msg::CSignalUnregisterResponseEvent*>(message))
        OnSignalUnregistrationUpdate(unregister);
    else if (auto* redirect = dynamic_cast<Msg::CSignalRegisterRedirectEvent*>(message))
        OnSignalRegistrationRedirect(redirect);
    else if (dynamic_cast<Msg::CSignalNetworkErrorEvent*>(message) != nullptr ||
             dynamic_cast<Msg::CSignalFastResponseEvent*>(message) != nullptr)
        ProcessLinkFailure();
}

// Handles the answer to a REGISTER in steps: drop what belongs to a given-up attempt, treat the
// line library's own time-out like ours, pass on the server's date, then act on the class of the
// answer. The signalling interface sees the event last, except on the paths that return early.
void CRegistrationManager::OnSignalRegistrationUpdate(Msg::CSignalRegisterResponseEvent* event)
{
    Log().Debug(kLogMsm, L"OnSignalRegistrationUpdate(%d,user name= %ls, response code= %d, expires= %d): ENTER.\n",
                m_nId, Text(event->userName), event->responseCode, event->expires);
    if (m_nState != eRegRegistering) {
        // The transaction was given up (response timer, link failure, unregistration): a late answer
        // to it must not end the login that carried on without it.
        Log().Error(kLogMsm, L"OnSignalRegistrationUpdate(): Bad state: %d\n", m_nState);
        return;
    }
    // Server A's wait runs out and B is asked; when A's transaction then reports its own time-out,
    // it is swallowed once. A second time-out is B's and is acted on. A real answer clears the
    // flag as well.
    if (event->localTimeout && m_bOwnWaitMovedOn) {
        // The end of the REGISTER that our wait gave up, not of the next server's.
        m_bOwnWaitMovedOn = false;
        Log().Debug(kLogMsm, L"OnSignalRegistrationUpdate(): SM[%d]: the given-up server's time-out, ignored.\n",
                    m_nId);
        return;
    }
    m_bOwnWaitMovedOn = false;
    // Cancelled only after the stale events are sorted out, so that an ignored one leaves the
    // current server's wait running.
    m_ResponseTimer.Cancel();
    if (event->localTimeout) {
        // The line library's transaction ran as long as our wait: the same time-out, whichever ends first.
        Log().Debug(kLogMsm, L"OnSignalRegistrationUpdate(): SM[%d]: no answer from the registrar.\n", m_nId);
        // The result is not kept in m_bOwnWaitMovedOn: this transaction has already reported its
        // end, so no late time-out from it needs to be swallowed.
        OnRegistrationResponseTimeout();
        return;
    }
    // Sent before the answer is classified, so even a refusal passes on the server's clock. A time
    // of zero or less is taken as no date.
    if (event->serverDate.GetTime() > 0) {
        Msg::CDateTimeInfoEvent date;
        date.dateTime = static_cast<uint32_t>(event->serverDate.GetTime());
        date.isGMT = true;
        date.sourceInfo = L"sipserver";
        Broadcast(date, false);
    }
    const int retryAfter = event->retryAfter > 0 ? event->retryAfter : -1;
    const CRegisterOutcome outcome = ClassifyRegisterResponse(event->responseCode, event->reason, retryAfter);
    switch (outcome.action) {
    case CRegisterOutcome::kSuccess: {
        Log().Debug(kLogMsm, L"OnSignalRegistrationUpdate(): SM[%d]: Registration was successful.\n", m_nId);
        // The floor is applied before the random draw, so the wait itself can be shorter than
        // kMinRefreshSeconds.
        PostTimerMessage(m_NextAttemptTimer, event->expires <= kMinRefreshSeconds ? kMinRefreshSeconds : event->expires,
                         true);
        // The re-registration begun by BeginActivateLogin is reported as a status and an
        // activation, without a second login result. The state is set first because
        // SendLoginStatusMessage reads it, and the return skips the signalling interface's update
        // below.
        if (m_bActivateLoginPending) {
            m_nState = eRegRegisteredActive;
            m_bRegisteredSinceDiscovery = true;
            m_bActivateLoginPending = false;
            SendLoginStatusMessage(true, eMsmSuccess);
            Msg::CLoginActivatedEvent activated;
            Broadcast(activated);
            return;
        }
        // Needed before CheckSharedControl, which recognises this device's own entry among the
        // contacts by it.
        if (m_pSignal != nullptr)
            m_sCurrentContact = m_pSignal->GetCurrentContactAddress();
        Msg::CContactsRegisteredEvent registered;
        // The part before the @ is announced, or the whole name if it has none.
        const int at = event->userName.Find(L'@');
        registered.userName = at >= 0 ? event->userName.Left(static_cast<unsigned>(at)) : event->userName;
        // Two or more contacts in the answer mean that the user is registered from somewhere else
        // as well.
        m_bMultipleContacts = event->contacts.GetSize() >= 2;
        if (event->contacts.GetSize() > 0 && !IsRegistered()) {
            Log().Debug(kLogMsm, L"OnSignalRegistrationUpdate():Current contact= %ls.\n", Text(m_sCurrentContact));
            // On false, CheckSharedControl has already ended the login and asked for a logoff, so
            // the success must not be announced too.
            if (CfgInt(Config::eLoginMode, 1) == kLoginModeSharedControl && !CheckSharedControl(event))
                return;
            for (unsigned i = 0; i < event->contacts.GetSize(); ++i)
                Log().Debug(kLogMsm, L"OnSignalRegistrationUpdate(): Registered contact[%d]= %ls.\n", static_cast<int>(i),
                            Text(event->contacts[i]));
        }
        OnRegistered();
        AnnounceRegistered(registered);
        break;
    }
    case CRegisterOutcome::kFail:
        if (outcome.loginCode == eMsmForeignDomain && outcome.keepsState)
            Log().Debug(kLogMsm, L"OnSignalRegistrationUpdate(): Registration failed: foreign domain.\n");
        else if (outcome.loginCode == eMsmServerMaintenance)
            Log().Debug(kLogMsm, L"OnSignalRegistrationUpdate(): Registration failed: Server is in maintenance(deny "
                                 L"service) mode.\n");
        else
            Log().Error(kLogMsm, L"OnSignalRegistrationUpdate(): Registration failed!\n");
        // From the discovered state the next StartRegistration sends a REGISTER without a new
        // discovery. Where keepsState is true, the line stays in eRegRegistering.
        if (!outcome.keepsState)
            m_nState = eRegDiscovered;
        {
            // The registrar's own words for the refusal: its status and reason phrase.
            Utils::CStringW answer;
            // Trimmed because an empty reason phrase would leave a space behind: "403 " becomes
            // "403".
            answer.Format(L"%d %ls", event->responseCode, Text(event->reason));
            answer.Trim();
            CompleteLogin(outcome.loginCode, true, Msg::eLoginFailureRefused, answer);
        }
        break;
    case CRegisterOutcome::kRetryLater:
        // No login result is sent: the login stays open until the retry. The state lets that retry
        // go straight to Register.
        m_nState = eRegDiscovered;
        Log().Debug(kLogMsm, L"OnSignalRegistrationUpdate(): SM[%d]: the registrar asks to be tried again in %d s.\n",
                    m_nId, retryAfter);
        // Not randomised, as a shorter draw would ask the registrar too early. The flag follows
        // the timer's success; set without a running timer, it would block StartRegistration until
        // something else cleared it.
        m_bRetryAfterWait = PostTimerMessage(m_NextAttemptTimer, retryAfter, false);
        break;
    case CRegisterOutcome::kMinExpires: break;
    }
    // The call stands first in the condition on purpose: the signalling interface must see
    // refusals and successes too, not just a 423. Only a 423 that it is retrying starts a new
    // wait, drawn from 16 to 28 seconds by default.
    if (m_pSignal != nullptr && m_pSignal->ProcessRegistrationUpdate(event) == eMsmRegistrationInProgress &&
        event->responseCode == 423) {
        PostTimerMessage(m_ResponseTimer, CfgInt(Config::eWaitForRegistrationTimer, 32), true);
        m_nState = eRegRegistering;
    }
}

// Looks through the registered contacts for exactly one other device that offers shared control
// over TLS, and hands both URIs on. This device plus one such contact passes; with a third contact
// of any kind the login fails with eMsmSharedControlNoDevice, even though a device was found. On
// failure the login is ended here and false returned.
bool CRegistrationManager::CheckSharedControl(Msg::CSignalRegisterResponseEvent* event)
{
    // One error is enough to fail, even when a suitable device was found; if several occur, the
    // last one is reported.
    int error = eMsmSuccess;
    bool found = false;
    Utils::CStringW local;
    Utils::CStringW remote;
    for (unsigned i = 0; i < event->contacts.GetSize(); ++i) {
        const Utils::CStringW& contact = event->contacts[i];
        // Parameters are cut off for the comparison and for the remote URI, while the marker and
        // "tls" are searched for in the whole contact.
        const int semicolon = contact.Find(L';');
        const Utils::CStringW address =
            semicolon > 0 ? contact.Left(static_cast<unsigned>(semicolon)) : contact;
        // Register made the same test before sending; the setting is read anew here.
        if (CfgInt(Config::eSipSignalTransportType, 0) != kTransportTls) {
            Log().Error(kLogMsm, L"OnSignalRegistrationUpdate(): Failed to register in shared control mode as local "
                                 L"transport != TLS\n");
            error = eMsmSharedControlNeedsTls;
        } else if (Utils::CURI(address).GetURIWithoutPrefix() != m_sCurrentContact &&
                   contact.Find(L"kelvane-sc-enabled") >= 0) {
            if (found) {
                Log().Error(kLogMsm, L"OnSignalRegistrationUpdate(): Failed to register in shared control mode as more "
                                     L"than 1 contact found with SC capabilities\n");
                error = eMsmSharedControlMultipleDevices;
            } else if (contact.Find(L"tls") >= 0) {
                found = true;
                local = L"sips:";
                local += m_sCurrentContact;
                local += L";transport=tls";
                remote = address;
                remote += L";transport=tls";
            } else {
                Log().Error(kLogMsm, L"OnSignalRegistrationUpdate(): Failed to register in shared control mode as "
                                     L"Remote contact is not registered over a TLS connection\n");
                error = eMsmSharedControlDeviceNotSecure;
            }
        }
    }
    auto fail = [this](int code) {
        // The registrar did accept the REGISTER, and StopRegistration starts an unregistration
        // only from a registered state. The state is therefore set before the logoff is requested.
        m_nState = eRegRegisteredActive;
        CompleteLogin(code, true);
        Msg::CLogoffRequest logoff;
        logoff.forceLogoff = true;
        logoff.userLogoff = false;
        Broadcast(logoff, false);
    };
    if (error != eMsmSuccess) {
        Log().Debug(kLogMsm, L"OnSignalRegistrationUpdate(): Failed to register in shared control mode...\n");
        fail(error);
        return false;
    }
    if (found && event->contacts.GetSize() <= 2) {
        Log().Debug(kLogMsm, L"OnSignalRegistrationUpdate(): Successfully registered shared control mode \n");
        // The result is true even when no receiver for the URIs has been set.
        if (m_pSharedControl != nullptr)
            m_pSharedControl->SetSharedControlURIs(local, remote);
        return true;
    }
    Log().Debug(kLogMsm, L"OnSignalRegistrationUpdate(): Failed to register in shared control mode (No SC Contacts "
                         L"Found %d OR Contact Count: %d > 2\n",
                found ? 1 : 0, static_cast<int>(event->contacts.GetSize()));
    fail(eMsmSharedControlNoDevice);
    return false;
}

// The registrar named other contacts: these go out in a redirect request first, and only then is
// the login ended with eMsmRedirected, so the target is on its way before the login closes.
void CRegistrationManager::OnSignalRegistrationRedirect(Msg::CSignalRegisterRedirectEvent* event)
{
    Log().Debug(kLogMsm, L"OnSignalRegistrationUpdate(%d,user name= %ls, response code= %d, expires= %d): ENTER.\n",
                m_nId, Text(event->userName), event->responseCode, event->expires);
    m_ResponseTimer.Cancel();
    Msg::CSMRedirectRequest redirect;
    redirect.userId = CfgText(Config::eSipUserId);
    redirect.returnCode = event->responseCode;
    redirect.contacts = event->contacts;
    redirect.registrar = event->registrar;
    Broadcast(redirect);
    CompleteLogin(eMsmRedirected, true);
}

// Any answer ends the unregistration, a refusal included; the code only shapes the result that is
// announced.
void CRegistrationManager::OnSignalUnregistrationUpdate(Msg::CSignalUnregisterResponseEvent* event)
{
    Log().Debug(kLogMsm, L"OnSignalUnRegistrationUpdate(line set= %ls, user name= %ls, response code= %d)\n",
                Text(event->lineSetName), Text(event->userName), event->responseCode);
    if (m_nState != eRegUnregistering) {
        Log().Error(kLogMsm, L"OnSignalUnRegistrationUpdate(): Bad state: %d\n", m_nState);
        return;
    }
    m_nState = eRegUnregistered;
    // An activation is pending, so no end is announced and the signalling side is not cleared up.
    // Marking the line discovered lets Register send at once.
    if (m_bActivateLoginPending) {
        m_nState = eRegDiscovered;
        Register();
        return;
    }
    m_ResponseTimer.Cancel();
    m_nUnregistrationResult = event->responseCode;
    IsUnregistrationComplete();
    PostUnregistration();
}

// Called when our wait ends or the line library reports its own time-out. It returns true only if
// another server is being tried, which the timer branch of OnMessageReceived remembers in order to
// recognise the old transaction's late end.
bool CRegistrationManager::OnRegistrationResponseTimeout()
{
    if (m_nState == eRegUnregistering) {
        m_nUnregistrationResult = 408;
        // The unregistration was only a step of the activation, so a transaction time-out is
        // broadcast instead of a completed unregistration.
        if (m_bActivateLoginPending) {
            m_nState = eRegUnregistered;
            Msg::CSignalTransactionTimeoutEvent timeout;
            Broadcast(timeout);
            return false;
        }
        IsUnregistrationComplete();
        PostUnregistration();
        m_nState = eRegUnregistered;
    } else if (m_nState == eRegRegistering) {
        if (MoveToNextServer())
            return true;
        m_bMovedToNextServer = false;
        // Resetting the state makes a late answer fail the state test in
        // OnSignalRegistrationUpdate. The broadcast reports the time-out; no login result is sent
        // here.
        m_nState = eRegUnregistered;
        Msg::CSignalTransactionTimeoutEvent timeout;
        Broadcast(timeout);
    } else {
        Log().Error(kLogMsm, L"OnRegistrationResponseTimeout(): Bad state: %d\n", m_nState);
    }
    return false;
}

void CRegistrationManager::OnConnectEvent(Msg::CSocketConnectionEvent* event)
{
    switch (event->eventType) {
    case Msg::eSOCKET_CONNECTION_EVENT_TYPE_CONNECTED:
        Log().Debug(kLogMsm, L"OnConnectEvent(): SM[%d]: Outbound socket connection to server is successful.\n", m_nId);
        // The signalling interface learns of the connection before Register asks it to send over
        // it.
        if (m_pSignal != nullptr)
            m_pSignal->OnMessageReceived(event);
        // A connection made in another state is only passed on and triggers no REGISTER.
        if (m_nState == eRegConnectPending) {
            m_nState = eRegDiscovered;
            Register();
        }
        break;
    case Msg::eSOCKET_CONNECTION_EVENT_TYPE_CONNECTTIMEOUT:
        Log().Debug(kLogMsm, L"OnConnectEvent(): SM[%d]: Outbound socket connection to server timed out.\n", m_nId);
        ProcessLinkFailure();
        break;
    case Msg::eSOCKET_CONNECTION_EVENT_TYPE_DISCONNECTED:
        Log().Debug(kLogMsm, L"OnConnectEvent(): SM[%d]: Outbound socket connection to server disconnected.\n", m_nId);
        ProcessLinkFailure();
        break;
    default: break;
    }
}

// Deals with a lost or refused connection in any state. A first set-up moves on to the next server
// if there is one; otherwise, for a registered line too, the outbound services stop and the login
// ends with a fatal failure.
void CRegistrationManager::ProcessLinkFailure()
{
    Log().Debug(kLogMsm, L"ProcessLinkFailure(): SM[%d]: Registration state= %d.\n", m_nId, m_nState);
    m_ResponseTimer.Cancel();
    // No answer can be expected over a lost link, so the unregistration is counted as done, with
    // 200.
    if (m_nState == eRegUnregistering) {
        m_nState = eRegUnregistered;
        m_nUnregistrationResult = 200;
        IsUnregistrationComplete();
        PostUnregistration();
        return;
    }
    // Tested before the state is reset, because moving on is allowed only while the state still
    // shows a registration being set up.
    if (MoveToNextServer())
        return;
    m_bMovedToNextServer = false;
    StopOutboundNetworkServices();
    CompleteLogin(eMsmRegistrationFailed, true);
    m_nState = eRegUnregistered;
}

// Follows what the registrar reports about contacts, but only for this device's own one. Until a
// registration has stored a contact, all such events are dropped.
void CRegistrationManager::OnRegistrationStateChange(Msg::CRegistrationStateChangeEvent* event)
{
    if (m_sCurrentContact.IsEmpty() || m_sCurrentContact != event->contact)
        return;
    switch (event->state) {
    case Msg::eREGISTRATION_STATE_REGISTEREDACTIVE: {
        Log().Debug(kLogMsm, L"OnRegisteredActive(%d): ENTER.", m_nId);
        if (!IsRegistered()) {
            Log().Debug(kLogMsm, L"Current registration state = %d", m_nState);
            return;
        }
        bool changed = false;
        // ActiveID decides only whether others are told; the state is updated either way.
        if (m_nState == eRegRegisteredInactive) {
            changed = true;
            if (event->ActiveID) {
                Msg::CLoginActivatedEvent activated;
                Broadcast(activated);
            }
        }
        if (event->MultipleContactsRegistered != m_bMultipleContacts) {
            m_bMultipleContacts = event->MultipleContactsRegistered;
            changed = true;
        }
        m_nState = eRegRegisteredActive;
        if (changed && event->ActiveID)
            SendLoginStatusMessage(true, eMsmSuccess);
        break;
    }
    case Msg::eREGISTRATION_STATE_REGISTEREDINACTIVE: {
        Log().Debug(kLogMsm, L"OnRegisteredInactive(%d): ENTER.", m_nId);
        // A repeated inactive event matters only if the multiple-contacts flag differs; a line
        // that is not registered ignores it.
        const bool acts = m_nState == eRegRegisteredActive ||
                          (m_nState == eRegRegisteredInactive && event->MultipleContactsRegistered != m_bMultipleContacts);
        if (!acts)
            return;
        const int visiting = CfgInt(Config::eVisitingUserMode, 0);
        // Under these settings the event has no effect and the line keeps its current state.
        if (visiting == 2 || (visiting == 1 && !CfgBool(Config::eVisitingUserPrimaryPhone, true)))
            return;
        m_nState = eRegRegisteredInactive;
        m_bMultipleContacts = event->MultipleContactsRegistered;
        SendLoginStatusMessage(event->ActiveID, eMsmSuccess);
        break;
    }
    case Msg::eREGISTRATION_STATE_UNREGISTERED: {
        Log().Debug(kLogMsm, L"OnUnregistered(%d): ENTER.", m_nId);
        // Taken only from the active state; a registered but inactive line ignores the event.
        if (m_nState != eRegRegisteredActive)
            return;
        if (event->RegistrationContactEvent == Msg::eREGISTRATION_CONTACT_EVENT_PROBATION) {
            m_nState = eRegUnregistered;
            // No refresh before the registrar's retry-after: its wait brings the next REGISTER.
            m_NextAttemptTimer.Cancel();
            m_bProbationWait = true;
            SendLoginStatusMessage(event->ActiveID, 30);
        } else if (event->RegistrationContactEvent != Msg::eREGISTRATION_CONTACT_EVENT_EXPIRED &&
                   event->RegistrationContactEvent != Msg::eREGISTRATION_CONTACT_EVENT_DEACTIVATED && event->ActiveID) {
            // Another cause is only reported when ActiveID is set: no new REGISTER is started
            // here.
            SendLoginStatusMessage(true, 29);
        } else {
            // Expired, deactivated, or not marked with ActiveID: the state is still
            // registered-active, so StartRegistration skips discovery and registers again.
            StartRegistration();
        }
        break;
    }
    default: break;
    }
}

// Resumes after a probation. StopRegistration and Terminate clear the flag, and a registration
// started in the meantime changes the state, so a completion that arrives late sends nothing.
void CRegistrationManager::OnProbationWaitCompleted()
{
    Log().Debug(kLogMsm, L"OnProbationWaitCompleted(%d): state= %d.\n", m_nId, m_nState);
    if (!m_bProbationWait || m_nState != eRegUnregistered)
        return;
    m_bProbationWait = false;
    // The line stays discovered through the probation: only the REGISTER is sent again.
    m_nState = eRegDiscovered;
    Register();
}

} // namespace Control
