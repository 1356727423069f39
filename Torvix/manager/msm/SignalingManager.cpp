/*
 * Runs one signalling line as a state machine: registration, activation, subscriptions and
 * deactivation move it through Idle, Trying, Established, Activating, Active and Deactivating.
 * Public calls go to the current state object, which changes the manager's state and posts
 * completion events on the bus. Incoming messages take the other path: OnMessageReceived sorts
 * them by category, and timers, session events and signalling events get a second sorting by type
 * before they reach the line's managers. The two paths meet in m_SubscriptionStates, one entry per
 * subscription slot, which tells Activating and Deactivating when they may finish. Initialize has
 * to run before messages are routed, because it hands the protocol interface and queue to the
 * managers.
 */
#include "manager/msm/SignalingManager.h"

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "manager/presence/BasePresenceSubscriber.h"
#include "manager/presence/PresenceListSubscriber.h"
#include "manager/presence/PresencePublisher.h"
#include "manager/presence/PresenceSubscriber.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/signal/SignalMessages.h"

namespace {

// The presence timers are posted by the presence library with its own constants; each must be
// routed to the presence manager, or its expiry goes elsewhere or nowhere.
constexpr bool RoutedToPresence(int id)
{
    // The first row with the id decides, and an id without a row gives false. Being constexpr, the
    // check runs in the static_assert below, so a wrong or missing row stops the build.
    for (const Control::CMsmTimerRow& row : Control::kMsmTimers)
        if (row.id == id)
            return row.receiver == Control::etTimerReceiver::kPresence;
    return false;
}
static_assert(RoutedToPresence(Control::CPresencePublisher::kNotifyTimerId) &&
              RoutedToPresence(Control::CPresencePublisher::kPeriodicPublishTimerId) &&
              RoutedToPresence(Control::CPresencePublisher::kRefreshTimerId) &&
              RoutedToPresence(Control::CPresenceSubscriber::kOfflineQueryTimerId) &&
              RoutedToPresence(Control::CPresenceListSubscriber::kListTimerId) &&
              RoutedToPresence(Control::CBasePresenceSubscriber::kResubscriptionTimerId),
              "a presence timer id is not routed to the presence manager");

} // namespace

namespace Control {

namespace {

// Cfg() may be null, and the helpers below then answer with the caller's fallback.
// SharedControlMode reads the login mode on each call instead of caching it: mode 2 is shared
// control, and with no configuration manager the fallback 1 makes it false.
Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
const wchar_t* Text(const Utils::CStringW& text) { return static_cast<const wchar_t*>(text); }
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }
int CfgInt(int id, int fallback) { return Cfg() != nullptr ? Cfg()->GetIntParameter(id, fallback) : fallback; }
bool CfgBool(int id, bool fallback) { return Cfg() != nullptr ? Cfg()->GetBoolParameter(id, fallback) : fallback; }
bool SharedControlMode() { return CfgInt(Config::eLoginMode, 1) == 2; }

using R = etRouteReceiver;

} // namespace

// Each row holds a category, whether it is dropped in shared-control mode, and its receivers in
// delivery order. OnMessageReceived stops at the first matching row, so a second row for the same
// category would have no effect. The order matters: for ctREG the line's own state machine handles
// the event first, so the registration and session managers get it after the state has changed.
const CCategoryRoute kCategoryRoutes[] = {
    {Msg::ctREG, false, {R::kOwnRegistrationEvent, R::kRegistration, R::kSession, R::kFacade, R::kPresence}},
    {Msg::ctAPP, false, {R::kSession, R::kRegistration}},
    {Msg::ctNET, false, {R::kRegistration, R::kSession}},
    // A fast-response error reaches the registration manager here only, not from the dispatch table
    // as well: its link-failure handling must run once.
    {Msg::ctSIG, false, {R::kDispatchSignal, R::kRegistration}},
    {Msg::ctCONFIG, false,
     {R::kFeature, R::kRemoteSession, R::kPresence, R::kActivity, R::kSession, R::kFacade, R::kMwi}},
    {Msg::ctPRESENCE, false, {R::kPresence, R::kProfile}},
    {Msg::ctCONTACTS, false, {R::kPresence}},
    {Msg::ctAUDIO, true, {R::kPresence, R::kSession}},
    {Msg::ctMEDIA, true, {R::kPresence, R::kSession}},
    {Msg::ctVIDEODISP, true, {R::kPresence, R::kSession}},
    {Msg::ctFEATURE, false, {R::kFeature}},
    {Msg::ctACTIVITY, false, {R::kActivity}},
};
const std::size_t kCategoryRouteCount = std::size(kCategoryRoutes);

// Maps a signalling message type to its handling in DispatchSignalingEvent. A type without a row,
// such as 795 or 801, goes to the session manager alone, so adding a row takes that type away from
// it unless the new route passes it on.
const CSignalRoute kSignalRoutes[] = {
    {786, etSignalRoute::kDenySubscription},   {787, etSignalRoute::kPresenceOrDeny},
    {788, etSignalRoute::kPresenceOnly},       {789, etSignalRoute::kSubscribeResponse},
    {790, etSignalRoute::kPublishResponse},    {791, etSignalRoute::kPresenceOnly},
    {792, etSignalRoute::kPresenceOnly},       {793, etSignalRoute::kPresenceOnly},
    {794, etSignalRoute::kMwiNotification},    {796, etSignalRoute::kFeatureSetDiscovered},
    {797, etSignalRoute::kFeatureNotification}, {800, etSignalRoute::kProfileNotification},
    {802, etSignalRoute::kDialogNotification}, {803, etSignalRoute::kRegStateNotification},
    {827, etSignalRoute::kFastResponse},       {828, etSignalRoute::kTransactionTimeout},
};
const std::size_t kSignalRouteCount = std::size(kSignalRoutes);

// The managers come from the factory, or from MakeLineManagers when the factory is empty.
// m_pPresence points to the factory's presence manager if there is one and otherwise to the member
// m_PresenceManager, so code here uses the pointer and not the member. Its initialiser reads
// m_Managers, which therefore has to be declared before it.
CSignalingManager::CSignalingManager(int id, const LineManagersFactory& factory)
    : m_nId(id), m_pState(&m_Idle), m_nState(eSMIdle), m_Registration(id),
      m_Managers(factory ? factory(id) : MakeLineManagers(id)), m_PresenceManager(id),
      m_pPresence(m_Managers.presence ? m_Managers.presence.get() : &m_PresenceManager), m_bPresenceEnabled(false),
      m_SubscriptionStates{}, m_eTransport(etTransportType(0)), m_nPort(0), m_bTransactionTimedOut(false),
      m_bActivateLoginPending(false), m_bDeactivationPending(false), m_bCallStateIdle(true),
      m_bSubscriptionsEnabled(false), m_nQueueId(0)
{
    // Terminated is the resting value: a line that has subscribed to nothing has nothing to wait
    // for.
    m_SubscriptionStates.fill(eSubTerminated);
    ChangeState(&m_Idle);
}

CSignalingManager::~CSignalingManager() = default;

// Switches the state object and stores its number in m_nState, which GetState() callers can read
// without touching the pointer. There are no entry or exit actions, so each caller does the work
// of the transition itself. The state objects are members of the manager, so nothing is allocated
// or freed.
void CSignalingManager::ChangeState(CSignalingManagerState* state)
{
    m_pState = state;
    m_nState.store(state->GetState());
    Log().Debug(kLogMsm, L"Changing to %ls state SM[%d]\n", state->GetSMStateName(), m_nId);
}

// Builds the line in dependency order: the protocol interface comes up before its address is given
// to the managers that use it, and the feature manager before the session manager that reads from
// it. The first failing step returns false and the later ones do not run. A null listener is
// accepted here and gives queue id 0.
bool CSignalingManager::Initialize(CMessageListener* listener, ISessionList* sessions, const Utils::CStringW& userName,
                                   const Utils::CStringW& password, const Utils::CStringW& controllerAddress,
                                   const Utils::CStringW& userId, etTransportType transport, int port)
{
    Log().Debug(kLogMsm, L"Initialize(): SM[%d]: Current State: %d\n", m_nId, GetState());
    m_sUserName = userName;
    m_sPassword = password;
    m_sUserId = userId;
    m_sControllerAddress = controllerAddress;
    m_eTransport = transport;
    m_nPort = port;
    m_nQueueId = listener != nullptr ? listener->GetQueueId() : 0;
    const bool sipMode = CfgBool(Config::eSipMode, false);
    if (!m_Managers.activity->Initialize(m_nQueueId))
        return false;
    // Zero means success here, unlike the bool results of the managers around it.
    if (m_Signal.InitializeSip(userName, password, userId, ISignalInterface::eAdaptorTypeSip, m_nId, controllerAddress,
                               transport, port, sipMode, m_nQueueId) != 0) {
        Log().Error(kLogMsm, L"Protocol interface cannot be initialized.\n");
        return false;
    }
    // Read once and kept, so that Terminate and the message routing agree with what was
    // initialised here. Changing the setting later has no effect until the next Initialize.
    m_bPresenceEnabled = CfgBool(Config::eEnablePresence, false);
    if (m_bPresenceEnabled)
        m_pPresence->Initialize(&m_Signal, m_nQueueId, nullptr);
    // The feature manager gets the presence manager, the session manager and the session list
    // before its own Initialize. The presence pointer is passed even when presence is disabled.
    m_Managers.feature->SetLineServices(m_pPresence, m_Managers.session.get(), sessions);
    if (!m_Managers.feature->Initialize(&m_Signal, m_nQueueId))
        return false;
    const Utils::CStringW domain = Cfg() != nullptr ? Cfg()->GetStringParameter(Config::eSipDomain, L"") : L"";
    // Comes after the feature manager's Initialize and before the session manager's, so the
    // session manager has its feature source in place when it starts up.
    m_Managers.session->SetFeatureManager(m_Managers.feature->GetSessionFeatureManager());
    if (!m_Managers.session->Initialize(userName, &m_Signal, sessions, domain, m_nQueueId))
        return false;
    if (!m_Managers.remoteSession->Initialize(&m_Signal, m_nQueueId))
        return false;
    m_Managers.mwi->SetUserName(userName);
    if (!m_Managers.mwi->Initialize(&m_Signal, m_nQueueId))
        return false;
    if (!m_Managers.profile->Initialize(&m_Signal, m_nQueueId))
        return false;
    if (!m_Registration.Initialize(userName, &m_Signal, listener)) {
        Log().Error(kLogMsm, L"User Manager cannot be initialized.\n");
        return false;
    }
    if (!m_Managers.registrationState->Initialize(&m_Signal, m_nQueueId)) {
        Log().Error(kLogMsm, L"Registration State Manager cannot be initialized.\n");
        return false;
    }
    // Only describes the timer; TerminateSubscriptions posts it. The lookup result is used without
    // a test, so the timer table must keep a row for eTimerWaitForUnsubscribe. That row also
    // decides that the expiry ends in OnUnsubscribeTimeout.
    m_UnsubscribeWaitTimer.SetInfo(eTimerWaitForUnsubscribe, m_nQueueId, kUnsubscribeWaitMs,
                                   FindMsmTimer(eTimerWaitForUnsubscribe)->name, m_nId);
    return true;
}

// Cancels the wait timer first, then ends the managers, and shuts down the protocol interface last
// because they hold its address. The line goes straight to Idle without posting a deactivation or
// unsubscription event, so this is no substitute for DeActivate when someone waits for those.
bool CSignalingManager::Terminate()
{
    m_UnsubscribeWaitTimer.Cancel();
    m_Managers.registrationState->End();
    m_Managers.activity->End();
    if (m_bPresenceEnabled)
        m_pPresence->End();
    m_Managers.feature->End();
    m_Managers.session->End();
    m_Managers.remoteSession->End();
    m_Managers.mwi->End();
    m_Managers.profile->End();
    m_Registration.Terminate();
    m_Signal.Terminate();
    ChangeState(&m_Idle);
    return true;
}

void CSignalingManager::Activate(bool primary, bool kelvane)
{
    Log().Debug(kLogMsm, L"Activate() SM[%d]: Current State: %d.\n", m_nId, GetState());
    // The state decides what activation means. The work is in EstablishedState::Activate, which
    // needs a registered line.
    m_pState->Activate(this, primary, kelvane);
}

void CSignalingManager::DeActivate()
{
    Log().Debug(kLogMsm, L"DeActivate(): SM[%d]: Current State: %d.\n", m_nId, GetState());
    m_pState->Deactivate(this);
}

int CSignalingManager::StartRegistration()
{
    Log().Debug(kLogMsm, L"StartRegistration() SM[%d]: ENTER.\n", m_nId);
    return m_pState->StartRegistration(this);
}

int CSignalingManager::StopRegistration()
{
    Log().Debug(kLogMsm, L"StopRegistration() SM[%d]: ENTER.\n", m_nId);
    return m_pState->StopRegistration(this);
}

int CSignalingManager::ActivateLogin()
{
    Log().Debug(kLogMsm, L"ActivateLogin() SM[%d]: ENTER.\n", m_nId);
    return m_pState->ActivateLogin(this);
}

bool CSignalingManager::IsRegistered() { return m_pState->IsRegistered(this); }

void CSignalingManager::StopOutboundNetworkServices()
{
    Log().Debug(kLogMsm, L"StopOutboundNetworkServices() SM[%d]: ENTER.\n", m_nId);
    m_pState->StopOutboundNetworkServices(this);
}

// ---- routing ----------------------------------------------------------------------------------

void CSignalingManager::Deliver(etRouteReceiver receiver, Msg::CBaseMessage* message)
{
    // Hands the message to one receiver, synchronously. Presence is skipped while disabled, since
    // Initialize did not set it up in that case; callers using R::kPresence need no test of their
    // own.
    switch (receiver) {
    case R::kNone: break;
    case R::kOwnRegistrationEvent: OnRegistrationEvent(message); break;
    case R::kDispatchSignal: DispatchSignalingEvent(message); break;
    case R::kRegistration: m_Registration.OnMessageReceived(message); break;
    case R::kSession: m_Managers.session->OnMessageReceived(message); break;
    case R::kFacade: m_Signal.OnMessageReceived(message); break;
    case R::kPresence:
        if (m_bPresenceEnabled)
            m_pPresence->OnMessageReceived(message);
        break;
    case R::kFeature: m_Managers.feature->OnMessageReceived(message); break;
    case R::kRemoteSession: m_Managers.remoteSession->OnMessageReceived(message); break;
    case R::kActivity: m_Managers.activity->OnMessageReceived(message); break;
    case R::kMwi: m_Managers.mwi->OnMessageReceived(message); break;
    case R::kProfile: m_Managers.profile->OnMessageReceived(message); break;
    }
}

void CSignalingManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return;
    const int category = message->messageCategory;
    // Timer and session categories are taken out before the table because their receivers depend
    // on the message type, not on the category alone. Session events are dropped entirely in
    // shared-control mode.
    if (category == Msg::ctTIMER) {
        RouteTimer(message);
        return;
    }
    if (category == Msg::ctSESSION) {
        if (!SharedControlMode())
            RouteSession(message);
        return;
    }
    // The same message object goes to the row's receivers one after the other. A category without
    // a row falls out of the loop and is ignored.
    for (std::size_t i = 0; i < kCategoryRouteCount; ++i) {
        const CCategoryRoute& route = kCategoryRoutes[i];
        if (route.category != category)
            continue;
        if (route.droppedInSharedControl && SharedControlMode())
            return;
        for (etRouteReceiver receiver : route.receivers)
            Deliver(receiver, message);
        return;
    }
}

// Applies type-specific steps first and then gives the event to activity, registration, session
// and presence, in that order. Type 38, for example, with subscriptions off: the line is marked
// call-idle, a session event is posted, the profile manager gets the message, and then the common
// four do. With subscriptions on, only the posted event is left out.
void CSignalingManager::RouteSession(Msg::CBaseMessage* message)
{
    if (message->messageType == 96)
        m_Managers.mwi->OnGetMessageWaitingIndicationRequest(message);
    switch (message->messageType) {
    case 38:
        m_bCallStateIdle = true;
        if (!m_bSubscriptionsEnabled)
            SendSessionEvent(true);
        // The profile-event manager reports the endpoint's idle state to the profile server.
        Deliver(R::kProfile, message);
        break;
    case 36:
        m_bCallStateIdle = false;
        Deliver(R::kProfile, message);
        break;
    // An empty telecommuter session uses up the event: it is ended and the method returns, so the
    // four common receivers do not see the message. Otherwise the event continues like the others.
    case 44:
        if (m_Managers.session->HasEmptyTelecommuterSession()) {
            m_Managers.session->EndTelecommuterSession();
            return;
        }
        break;
    case 40: m_Managers.feature->OnMessageReceived(message); break;
    default: break;
    }
    Deliver(R::kActivity, message);
    Deliver(R::kRegistration, message);
    Deliver(R::kSession, message);
    Deliver(R::kPresence, message);
}

// The message type of a timer message is the timer id. The timer table names the receiver, and an
// id without a row is ignored, so a new timer needs a row there as well as a case here.
void CSignalingManager::RouteTimer(Msg::CBaseMessage* message)
{
    const CMsmTimerRow* row = FindMsmTimer(message->messageType);
    if (row == nullptr)
        return;
    ILineSubscriptionManager& feature = *m_Managers.feature;
    switch (row->receiver) {
    case etTimerReceiver::kNone: break;
    case etTimerReceiver::kRegistration: m_Registration.OnMessageReceived(message); break;
    case etTimerReceiver::kPresence: m_pPresence->OnMessageReceived(message); break;
    case etTimerReceiver::kSession: m_Managers.session->OnMessageReceived(message); break;
    case etTimerReceiver::kFeatureInvocation: feature.OnTimeoutForFeatureInvocation(); break;
    case etTimerReceiver::kMwiResubscribe: m_Managers.mwi->OnTimeoutResubscription(); break;
    case etTimerReceiver::kFeatureResubscribe: feature.OnTimeoutResubscription(); break;
    case etTimerReceiver::kRemoteSessionResubscribe: m_Managers.remoteSession->OnTimeoutResubscription(); break;
    case etTimerReceiver::kProfileResubscribe: m_Managers.profile->OnTimeoutResubscription(); break;
    case etTimerReceiver::kRegStateResubscribe: m_Managers.registrationState->OnTimeoutResubscription(); break;
    case etTimerReceiver::kUnsubscribeWait: OnUnsubscribeTimeout(); break;
    case etTimerReceiver::kActivity: m_Managers.activity->OnMessageReceived(message); break;
    // The timer is stopped before the completed event is generated, so whatever handles the event
    // finds it already stopped.
    case etTimerReceiver::kReRegistration:
        m_Managers.registrationState->StopReRegistrationTimer();
        m_Managers.registrationState->GenerateRegistrationProbationWaitCompletedEvent();
        break;
    // The name passed here and in the cases below is the slot's entry in kSubscriptionOwnerNames,
    // the same string that OnSubscriptionActivityEvent compares to find the slot.
    case etTimerReceiver::kMwiSubscribe: m_Managers.mwi->OnTimeoutSubscribe(kSubscriptionOwnerNames[eSlotMwi]); break;
    case etTimerReceiver::kFeatureSubscribe: feature.OnTimeoutSubscribe(kSubscriptionOwnerNames[eSlotFeature]); break;
    case etTimerReceiver::kProfileSubscribe:
        m_Managers.profile->OnTimeoutSubscribe(kSubscriptionOwnerNames[eSlotProfile]);
        break;
    case etTimerReceiver::kRemoteSessionSubscribe:
        m_Managers.remoteSession->OnTimeoutSubscribe(kSubscriptionOwnerNames[eSlotDialog]);
        break;
    case etTimerReceiver::kRegStateSubscribe:
        m_Managers.registrationState->OnTimeoutSubscribe(kSubscriptionOwnerNames[eSlotRegState]);
        break;
    case etTimerReceiver::kFeatureConfirmation: feature.OnTimeoutConfirmation(); break;
    case etTimerReceiver::kFacade: m_Signal.OnMessageReceived(message); break;
    }
}

void CSignalingManager::DispatchSignalingEvent(Msg::CBaseMessage* message)
{
    Log().Debug(kLogMsm, L"DispatchSignalingEvent(%d): type = %ls\n", m_nId, Text(message->messageName));
    const CSignalRoute* found = nullptr;
    // The scan does not stop at a match, so if a type were listed twice the later row would win,
    // the opposite of the category table.
    for (std::size_t i = 0; i < kSignalRouteCount; ++i)
        if (kSignalRoutes[i].type == message->messageType)
            found = &kSignalRoutes[i];
    if (found == nullptr) {
        m_Managers.session->OnMessageReceived(message);
        return;
    }
    // Gives the line id needed to deny a subscription, or 0 when the message is not a line event.
    auto lineOf = [message]() -> unsigned {
        auto* line = dynamic_cast<Msg::CSignalLineEvent*>(message);
        return line != nullptr ? static_cast<unsigned>(line->lineId) : 0u;
    };
    switch (found->route) {
    case etSignalRoute::kDenySubscription: m_Signal.DenySubscription(lineOf()); break;
    // An incoming request of this kind needs an answer: with presence disabled nobody would handle
    // it, so it is denied. The kPresenceOnly types below are simply dropped in that case.
    case etSignalRoute::kPresenceOrDeny:
        if (m_bPresenceEnabled)
            m_pPresence->OnMessageReceived(message);
        else
            m_Signal.DenySubscription(lineOf());
        break;
    case etSignalRoute::kPresenceOnly:
        if (m_bPresenceEnabled)
            m_pPresence->OnMessageReceived(message);
        break;
    case etSignalRoute::kSubscribeResponse: {
        auto* response = dynamic_cast<Msg::CSignalSubscribeResponseEvent*>(message);
        if (response == nullptr)
            break;
        // Each subscription manager is asked in turn whether the response is its own, and the
        // first to return true ends the search. A response that nobody claims belongs to presence,
        // or to the session manager when presence is disabled. A filter that claimed too much
        // would starve the managers after it.
        for (ILineSubscriptionManager* owner : {m_Managers.feature.get(), m_Managers.mwi.get(), m_Managers.profile.get(),
                                                 m_Managers.registrationState.get(), m_Managers.remoteSession.get()})
            if (owner->SignalSubscriptionResponseFilter(response))
                return;
        if (m_bPresenceEnabled)
            m_pPresence->OnMessageReceived(message);
        else
            m_Managers.session->OnMessageReceived(message);
        break;
    }
    case etSignalRoute::kPublishResponse:
        // The feature manager is the second choice: it gets the publish response when presence is
        // disabled or when the presence manager returns false for it.
        if (!m_bPresenceEnabled || !m_pPresence->OnMessageReceived(message))
            m_Managers.feature->OnMessageReceived(message);
        break;
    case etSignalRoute::kMwiNotification: m_Managers.mwi->SignalNotificationFilter(message); break;
    // The state acts first, so during activation the session manager is started or realigned with
    // the discovered flag before the message itself reaches it. The feature and session managers
    // get the message even when the cast fails.
    case etSignalRoute::kFeatureSetDiscovered:
        if (auto* discovered = dynamic_cast<Msg::CFeatureSetDiscovered*>(message))
            m_pState->OnSignalFeatureSetDiscovered(this, discovered);
        m_Managers.feature->OnMessageReceived(message);
        m_Managers.session->OnMessageReceived(message);
        break;
    case etSignalRoute::kFeatureNotification: m_Managers.feature->SignalNotificationFilter(message); break;
    case etSignalRoute::kProfileNotification: m_Managers.profile->SignalNotificationFilter(message); break;
    case etSignalRoute::kDialogNotification: m_Managers.remoteSession->SignalNotificationFilter(message); break;
    case etSignalRoute::kRegStateNotification: m_Managers.registrationState->SignalNotificationFilter(message); break;
    case etSignalRoute::kFastResponse:
        // The registration manager takes it from the ctSIG row of the category table.
        m_Signal.OnMessageReceived(message);
        m_Managers.session->OnMessageReceived(message);
        break;
    // Only recorded here. EstablishedState::StartRegistration reads the flag, and the next
    // successful contact registration clears it.
    case etSignalRoute::kTransactionTimeout: m_bTransactionTimedOut = true; break;
    }
}

// Feeds the state machine from registration-category messages. The subscription activity events
// that this line posts to itself also come back through here, which is how a slot gets updated.
// Types not tested here are left to the other receivers of the category.
void CSignalingManager::OnRegistrationEvent(Msg::CBaseMessage* message)
{
    Log().Debug(kLogMsm, L"OnRegistrationEvent(%d): type = %ls.\n", m_nId, Text(message->messageName));
    if (auto* activity = dynamic_cast<Msg::CSubscriptionActivityEvent*>(message))
        OnSubscriptionActivityEvent(activity);
    else if (dynamic_cast<Msg::CContactsRegisteredEvent*>(message) != nullptr)
        m_pState->OnContactsRegisteredEvent(this);
    else if (dynamic_cast<Msg::CLoginActivatedEvent*>(message) != nullptr)
        m_bActivateLoginPending = false;
    else if (auto* unregistered = dynamic_cast<Msg::CUnregistrationCompleteRequest*>(message))
        m_pState->OnUnregistrationCompleteEvent(this, unregistered);
}

// ---- subscription bookkeeping -------------------------------------------------------------------

void CSignalingManager::SetSlots(std::initializer_list<int> slots, int state)
{
    // Writes the slots directly and does not check for completion. A caller that may have closed
    // the last pending slot has to call the state's OnSubscriptionActivityEvent itself.
    for (int slot : slots)
        m_SubscriptionStates[static_cast<std::size_t>(slot)] = state;
}

bool CSignalingManager::InitiateSubscriptions()
{
    Log().Debug(kLogMsm, L"InitiateSubscriptions SM[%d]: ENTER.\n", m_nId);
    // Without a real controller address there is nobody to subscribe to, so the method returns
    // before it touches the enabled flag or the slots.
    if (m_sControllerAddress.IsEmpty() || m_sControllerAddress == L"0.0.0.0")
        return false;
    m_bSubscriptionsEnabled = true;
    // Every slot becomes pending although only the feature subscription starts now. The others
    // wait for the feature-set discovery, and leaving them terminated would let activation finish
    // as soon as the feature manager answered.
    m_SubscriptionStates.fill(eSubPending);
    m_Managers.feature->StartSubscription();
    return true;
}

// Starts unsubscribing and returns at once. The answers arrive as activity events, and the wait
// timer bounds the time they may take. The current state decides what completion means, so
// DeActivate moves to Deactivating before calling this.
bool CSignalingManager::TerminateSubscriptions()
{
    Log().Debug(kLogMsm, L"TerminateSubscriptions SM[%d]: ENTER.\n", m_nId);
    if (m_bSubscriptionsEnabled) {
        m_bSubscriptionsEnabled = false;
        m_SubscriptionStates.fill(eSubPending);
        m_Managers.feature->EndSubscription();
        m_pPresence->EndSubscription();
        if (SharedControlMode()) {
            // These three are not subscribed in shared-control mode, so no answer would come;
            // their slots are closed here instead.
            SetSlots({eSlotMwi, eSlotProfile, eSlotDialog}, eSubTerminated);
        } else {
            m_Managers.mwi->EndSubscription();
            m_Managers.profile->EndSubscription();
            m_Managers.remoteSession->EndSubscription();
        }
        m_Managers.registrationState->EndSubscription();
        // Cancelling first gives the full waiting time again if an earlier wait is still running.
        m_UnsubscribeWaitTimer.Cancel();
        m_UnsubscribeWaitTimer.Post();
        return true;
    }
    // With no subscriptions there is nothing to wait for, and no activity event would come to
    // trigger the check, so it is made directly.
    m_SubscriptionStates.fill(eSubTerminated);
    m_pState->OnSubscriptionActivityEvent(this);
    return true;
}

void CSignalingManager::OnSubscriptionActivityEvent(Msg::CSubscriptionActivityEvent* event)
{
    Log().Debug(kLogMsm, L"CSignalingManager::OnSubscriptionActivityEvent at state %ls of SM[%d] (): ENTER\n",
                m_pState->GetSMStateName(), m_nId);
    Log().Debug(kLogMsm, L"CSignalingManager::OnSubscriptionActivityEvent for manager(%ls)\n", Text(event->ManagerName));
    bool known = false;
    // Stores the reported state in the slot whose owner name matches. An unknown name changes no
    // slot and is logged, but the state still runs its completion check afterwards.
    for (int slot = 0; slot < eSlotCount; ++slot) {
        if (event->ManagerName == kSubscriptionOwnerNames[slot]) {
            m_SubscriptionStates[static_cast<std::size_t>(slot)] = event->state;
            known = true;
        }
    }
    if (!known)
        Log().Debug(kLogMsm, L"OnSubscriptionActivityEvent(): UNKNOWN managerName (%ls).\n", Text(event->ManagerName));
    m_pState->OnSubscriptionActivityEvent(this);
}

bool CSignalingManager::IsSubscriptionComplete() const
{
    const auto& s = m_SubscriptionStates;
    Log().Debug(kLogMsm, L"ActivationComplete: SM(%d) subscription states (%d,%d,%d,%d,%d,%d)\n", m_nId, s[0], s[1],
                s[2], s[3], s[4], s[5]);
    // Only a pending slot holds activation back. A failed or terminated subscription counts as
    // answered, so the line can become active without it.
    for (int state : s)
        if (state == eSubPending)
            return false;
    Log().Debug(kLogMsm, L"AllSManagerStarted(): ALL sub-Managers responded.\n");
    return true;
}

// Stricter than IsSubscriptionComplete: a slot must have reached eSubTerminated or a later value.
// The test relies on the numeric order of the states, so a new state has to be placed on the
// correct side of eSubTerminated.
bool CSignalingManager::IsUnsubscriptionComplete() const
{
    for (int state : m_SubscriptionStates)
        if (state < eSubTerminated)
            return false;
    Log().Debug(kLogMsm, L"ALL sub-Managers responded for SM[%d].\n", m_nId);
    return true;
}

bool CSignalingManager::DeactivationError() const
{
    for (int state : m_SubscriptionStates)
        if (state == eSubUnsubscribeFailed)
            return true;
    return false;
}

// Closes the slots that did not answer in time. If only the MWI slot is still pending, one failure
// event is posted for it and its manager is told that the subscription ended. When the event comes
// back, the slot holds eSubUnsubscribeFailed and the state repeats its completion check.
int CSignalingManager::OnUnsubscribeTimeout()
{
    // Indexed by slot number, so the order must match the slot constants. The null entry has no
    // manager to notify here, but its failure event is still posted.
    ILineSubscriptionManager* owners[eSlotCount] = {m_Managers.feature.get(), m_Managers.mwi.get(), nullptr,
                                                    m_Managers.profile.get(), m_Managers.registrationState.get(),
                                                    m_Managers.remoteSession.get()};
    for (int slot = 0; slot < eSlotCount; ++slot) {
        if (m_SubscriptionStates[static_cast<std::size_t>(slot)] >= eSubTerminated)
            continue;
        SendSubscriptionActivityEvent(kSubscriptionOwnerNames[slot], eSubUnsubscribeFailed);
        if (owners[slot] != nullptr)
            owners[slot]->OnSubscriptionEnded();
    }
    return 0;
}

// ---- events ----------------------------------------------------------------------------------

void CSignalingManager::Post(Msg::CBaseMessage& message, const wchar_t* logLine)
{
    // Both arguments are passed to every log line, so a format given here must take a number and
    // then a wide string. A null line logs nothing.
    if (logLine != nullptr)
        Log().Debug(kLogMsm, logLine, m_nId, m_pState->GetSMStateName());
    message.targetId = m_nId;
    // Without a bus the event is dropped silently.
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&message, 0);
}

void CSignalingManager::SendSMActivationCompleteEvent()
{
    Msg::CSMActivationCompleteEvent event;
    // Tells the receiver which kind of activation finished: true after a primary one that started
    // subscriptions, false after the short path for secondary or anonymous lines.
    event.subscribed = m_bSubscriptionsEnabled;
    Post(event, L"SM[%d], in state %ls : Sending Activation Complete Event\n");
}

void CSignalingManager::SendSMDeactivationCompleteEvent()
{
    Msg::CSMDeactivationCompleteEvent event;
    Post(event, L"SM[%d], in state %ls : Sending DeActivation Complete Event\n");
}

// Reports subscriptions completed on a line that was already active, whereas an activation with
// subscriptions ends in the activation event instead.
void CSignalingManager::SendSubscriptionCompleteEvent()
{
    Msg::CSMSubscriptionCompleteEvent event;
    Post(event, L"SM[%d], in state %ls : Send Subscription Complete Event\n");
}

void CSignalingManager::SendUnsubscriptionCompleteEvent()
{
    Msg::CSMUnsubscriptionCompleteEvent event;
    Post(event, L"SM[%d], in state %ls : Send Unsubscription Complete Event\n");
}

void CSignalingManager::SendSubscriptionActivityEvent(const Utils::CStringW& managerName, int state)
{
    Msg::CSubscriptionActivityEvent event;
    event.ManagerName = managerName;
    event.state = state;
    Post(event, nullptr);
}

void CSignalingManager::SendSessionEvent(bool callStateIdle)
{
    Msg::CSignalManagerSessionEvent event;
    event.signalingManagerIndex = m_nId;
    event.sessionFlag = callStateIdle;
    Post(event, nullptr);
}

void CSignalingManager::ReAlign(bool kelvane)
{
    // Changes the environment of a running session manager without restarting it, which keeps its
    // calls. If it is not started, the flag is not applied and only an error is logged.
    if (m_Managers.session->IsStarted())
        m_Managers.session->SetKelvaneEnvironment(kelvane);
    else
        Log().Error(kLogMsm, L"Signaling Manager [%d] is in Un-desired state", m_nId);
}

void CSignalingManager::SetServerInUse(const Utils::CStringW& address)
{
    if (Cfg() != nullptr)
        Cfg()->SetParameter(Config::eSipProxyServerInUse, address);
}

// ---- states ----------------------------------------------------------------------------------

int CSignalingManager::IdleState::StartRegistration(CSignalingManager* sm)
{
    Log().Debug(kLogMsm, L"IdleState::StartRegistration(): ENTER.\n");
    // The state changes before the request goes out, so that anything the registration reports is
    // handled by Trying and not by Idle.
    sm->ChangeState(&sm->m_Trying);
    return sm->m_Registration.StartRegistration();
}

int CSignalingManager::TryingState::StartRegistration(CSignalingManager* sm)
{
    Log().Debug(kLogMsm, L"TryingState::StartRegistration(): ENTER.\n");
    return sm->m_Registration.StartRegistration();
}

int CSignalingManager::TryingState::StopRegistration(CSignalingManager* sm)
{
    Log().Debug(kLogMsm, L"TryingState::StopRegistration(): ENTER.\n");
    // Goes to Idle at once. An established line instead stays where it is until the
    // unregistration-complete event arrives.
    sm->ChangeState(&sm->m_Idle);
    return sm->m_Registration.StopRegistration();
}

void CSignalingManager::TryingState::OnContactsRegisteredEvent(CSignalingManager* sm)
{
    // A fresh registration makes an earlier timeout and a pending login activation obsolete. Left
    // set, they could make the next StartRegistration post an unneeded unregistration.
    sm->m_bTransactionTimedOut = false;
    sm->m_bActivateLoginPending = false;
    sm->ChangeState(&sm->m_Established);
}

void CSignalingManager::EstablishedState::Activate(CSignalingManager* sm, bool primary, bool kelvane)
{
    Log().Debug(kLogMsm, L"EstablishedState::Activate(): ENTER.\n");
    const bool anonymous = Utils::CURI(sm->m_sUserName).GetHandle() == L"anonymous";
    // Secondary and anonymous lines subscribe to nothing, so they become active in one step and
    // report it immediately. A secondary line starts its session manager with the caller's flag,
    // for example Start(true) for kelvane true, while an anonymous primary uses Start(false).
    if (anonymous || !primary) {
        sm->m_Signal.Activate();
        sm->m_Managers.session->Start(primary ? false : kelvane);
        sm->ChangeState(&sm->m_Active);
        sm->SendSMActivationCompleteEvent();
        return;
    }
    // Activating must be the current state before the subscriptions start, because its handlers
    // process the discovery and the activity events that finish the activation.
    sm->ChangeState(&sm->m_Activating);
    sm->m_Signal.Activate();
    // Calls go out while the feature-status subscription waits for its answer, which a silent
    // feature server delays up to the transaction's end; the discovery then tells the running
    // session manager whether the server's feature set is there.
    sm->InitiateSubscriptions();
    if (!sm->m_Managers.session->IsStarted())
        sm->m_Managers.session->Start(false);
    sm->m_Managers.activity->StartInactivityTimers();
}

int CSignalingManager::EstablishedState::StartRegistration(CSignalingManager* sm)
{
    Log().Debug(kLogMsm, L"EstablishedState::StartRegistration(): ENTER.\n");
    // Posts an unregistration before the new attempt only if all three hold: a transaction timed
    // out, a login activation is still pending, and the transport is type 0.
    if (sm->m_bTransactionTimedOut && sm->m_bActivateLoginPending && sm->m_eTransport == etTransportType(0))
        sm->m_Registration.PostUnregistration();
    sm->ChangeState(&sm->m_Trying);
    return sm->m_Registration.StartRegistration();
}

int CSignalingManager::EstablishedState::StopRegistration(CSignalingManager* sm)
{
    Log().Debug(kLogMsm, L"EstablishedState::StopRegistration(): ENTER.\n");
    // The state is left alone here; OnUnregistrationCompleteEvent below moves the line to Idle
    // once the unregistration is done.
    return sm->m_Registration.StopRegistration();
}

void CSignalingManager::EstablishedState::StopOutboundNetworkServices(CSignalingManager* sm)
{
    sm->m_Signal.StopOutboundNetworkServices();
}

void CSignalingManager::EstablishedState::OnUnregistrationCompleteEvent(CSignalingManager* sm,
                                                                         Msg::CUnregistrationCompleteRequest*)
{
    Log().Debug(kLogMsm, L"EstablishedState::OnRegistrationStateChangeEvent(): ENTER.\n");
    sm->ChangeState(&sm->m_Idle);
}

namespace {

// Starts the five subscriptions that wait for the server's feature set (activation steps 2 to 4).
void StartFeatureDependentSubscriptions(CSignalingManager* sm, CLineManagers& managers, bool featureSet,
                                        const std::function<void(std::initializer_list<int>, int)>& setSlots)
{
    // Three cases. In shared-control mode the four slots are closed. With the feature set the four
    // managers start and their slots stay pending until they report. Without it, only message
    // waiting may start, and only if a server list is configured; a missing configuration manager
    // counts as no list.
    if (SharedControlMode()) {
        setSlots({eSlotProfile, eSlotDialog, eSlotMwi, eSlotRegState}, eSubTerminated);
    } else if (featureSet) {
        managers.profile->StartSubscription();
        managers.remoteSession->StartSubscription();
        managers.mwi->StartSubscription();
        managers.registrationState->StartSubscription();
    } else {
        setSlots({eSlotProfile, eSlotDialog, eSlotRegState}, eSubTerminated);
        const bool noMwiServer = Cfg() == nullptr || Cfg()->GetStringParameter(Config::eMessageWaitingIndServerList, L"").IsEmpty();
        if (noMwiServer)
            setSlots({eSlotMwi}, eSubTerminated);
        else
            managers.mwi->StartSubscription();
    }
    (void)sm;
}

} // namespace

void CSignalingManager::ActivatingState::OnSignalFeatureSetDiscovered(CSignalingManager* sm,
                                                                       Msg::CFeatureSetDiscovered* event)
{
    const bool flag = event->featureSetFound;
    // The presence slot has been pending since InitiateSubscriptions, so with presence disabled it
    // must be closed here or activation would wait for an answer that cannot come.
    if (sm->m_bPresenceEnabled)
        sm->m_pPresence->StartSubscription(flag);
    else
        sm->SetSlots({eSlotPresence}, eSubTerminated);
    StartFeatureDependentSubscriptions(sm, sm->m_Managers, flag,
                                       [sm](std::initializer_list<int> slots, int state) { sm->SetSlots(slots, state); });
    // Started at activation: a second start would forget the calls already under way.
    if (sm->m_Managers.session->IsStarted())
        sm->ReAlign(flag);
    else
        sm->m_Managers.session->Start(flag);
    // Without the feature set nothing may report any more: check now, or the activation never ends.
    sm->m_pState->OnSubscriptionActivityEvent(sm);
}

void CSignalingManager::ActivatingState::OnSubscriptionActivityEvent(CSignalingManager* sm)
{
    // Suppose the feature set is missing, presence is disabled and no message-waiting server is
    // configured. The discovery then closes every slot except the feature one, so the line stays
    // in Activating until the feature manager's own report arrives, and that event completes the
    // activation.
    if (!sm->IsSubscriptionComplete())
        return;
    Log().Debug(kLogMsm, L"ActivatingState::OnSubscriptionActivityEvent activation complete.\n");
    sm->ChangeState(&sm->m_Active);
    sm->SendSMActivationCompleteEvent();
    sm->SetServerInUse(sm->m_sControllerAddress);
}

void CSignalingManager::ActiveState::Deactivate(CSignalingManager* sm)
{
    Log().Debug(kLogMsm, L"ActiveState::Deactivate(): ENTER.\n");
    const bool anonymous =
        Cfg() != nullptr && Cfg()->GetStringParameter(Config::eSipUserId, L"") == L"anonymous";
    // With no subscriptions to end, the line returns to Established and reports at once. Otherwise
    // Deactivating is set before TerminateSubscriptions so that the answers reach the state that
    // waits for them. In both cases the steps below run immediately, without waiting for the
    // unsubscriptions.
    if (anonymous || !sm->m_bSubscriptionsEnabled) {
        sm->ChangeState(&sm->m_Established);
        sm->SendSMDeactivationCompleteEvent();
    } else {
        sm->ChangeState(&sm->m_Deactivating);
        sm->TerminateSubscriptions();
    }
    sm->m_Managers.activity->StopInactivityTimers();
    // Sessions are ended before the protocol interface under them is deactivated.
    sm->m_Managers.session->Stop(true);
    sm->m_Signal.DeActivate();
    sm->m_bDeactivationPending = false;
}

int CSignalingManager::ActiveState::ActivateLogin(CSignalingManager* sm)
{
    // Set before the call and withdrawn if it fails. On success it stays set until the
    // login-activated event or a new contact registration clears it.
    sm->m_bActivateLoginPending = true;
    const int result = sm->m_Registration.BeginActivateLogin();
    // An unregistration already in progress counts as success: the login activation is under way,
    // and the caller gets eMsmSignalingActivated for both results.
    if (result == eMsmSuccess || result == eMsmUnregistrationInProgress)
        return eMsmSignalingActivated;
    Log().Error(kLogMsm, L"ActiveState::ActivateLogin(): BeginActivateLogin failed!\n");
    sm->m_bActivateLoginPending = false;
    return eMsmFailed;
}

void CSignalingManager::ActiveState::OnSignalFeatureSetDiscovered(CSignalingManager* sm,
                                                                   Msg::CFeatureSetDiscovered* event)
{
    const bool flag = event->featureSetFound;
    // A line that became active without subscriptions skips this block and only realigns its
    // session manager. Presence is stricter here than during activation: it starts only if the
    // feature set was found, otherwise its slot is closed.
    if (sm->m_bSubscriptionsEnabled) {
        if (sm->m_bPresenceEnabled && flag)
            sm->m_pPresence->StartSubscription(flag);
        else
            sm->SetSlots({eSlotPresence}, eSubTerminated);
        StartFeatureDependentSubscriptions(
            sm, sm->m_Managers, flag, [sm](std::initializer_list<int> slots, int state) { sm->SetSlots(slots, state); });
        // Without the feature set the slots may just have been closed directly, with no event to
        // follow, so completion is checked here. With it, the started managers report and trigger
        // the check themselves.
        if (!flag)
            sm->m_pState->OnSubscriptionActivityEvent(sm);
    }
    sm->ReAlign(flag);
}

void CSignalingManager::ActiveState::StopOutboundNetworkServices(CSignalingManager* sm)
{
    sm->m_Signal.StopOutboundNetworkServices();
}

void CSignalingManager::ActiveState::OnSubscriptionActivityEvent(CSignalingManager* sm)
{
    // The enabled flag says which direction is in progress. After InitiateSubscriptions the looser
    // test for answered slots applies; after TerminateSubscriptions the line waits for every slot
    // to be terminated and then stays active without subscriptions.
    if (sm->m_bSubscriptionsEnabled && sm->IsSubscriptionComplete()) {
        Log().Debug(kLogMsm, L"ActiveState::OnSubscriptionActivityEvent Subscription Complete.\n");
        sm->SendSubscriptionCompleteEvent();
        sm->SetServerInUse(sm->m_sControllerAddress);
    } else if (!sm->m_bSubscriptionsEnabled && sm->IsUnsubscriptionComplete()) {
        Log().Debug(kLogMsm, L"ActiveState::OnSubscriptionActivityEvent UnSubscription Complete.\n");
        sm->SendUnsubscriptionCompleteEvent();
        // The controller stays registered and carries on as a secondary: its address stays in use.
        sm->SetServerInUse(sm->m_sControllerAddress);
    }
}

void CSignalingManager::DeactivatingState::OnSubscriptionActivityEvent(CSignalingManager* sm)
{
    if (!sm->IsUnsubscriptionComplete())
        return;
    Log().Debug(kLogMsm, L"DeactivatingState::OnSubscriptionActivityEvent de-activation complete.\n");
    // Reached once every slot has ended, normally or through the timeout. A single slot with
    // eSubUnsubscribeFailed is enough to clear the dialogs, unless preserved calls still depend on
    // them.
    if (sm->DeactivationError()) {
        // Rebuilding the line sets would take the dialogs of calls preserved on this line with them.
        if (sm->m_Managers.session != nullptr && sm->m_Managers.session->HasPreservedCalls()) {
            Log().Debug(kLogMsm, L"SM[%d] keeps its dialogs: it carries preserved calls.\n", sm->m_nId);
        } else {
            Log().Debug(kLogMsm, L"Refreshing Dialogs for SM[%d]\n", sm->m_nId);
            sm->m_Signal.ClearDialogs();
        }
    }
    // The answers may all arrive before the timer expires, so it is stopped here; otherwise it
    // could fire during a later activation and mark newly pending slots as failed.
    sm->m_UnsubscribeWaitTimer.Cancel();
    sm->ChangeState(&sm->m_Established);
    sm->SendSMDeactivationCompleteEvent();
    // The controller in use is also the configured controller that the next login reads, so a
    // deactivation leaves it in place instead of writing "0.0.0.0" over it.
}

} // namespace Control
