/*
 * Runs a line's feature-status subscription from SUBSCRIBE to its end and turns each NOTIFY into
 * list entries, bus events and session or presence updates. StartSubscription sends the request;
 * the answer, a NOTIFY or a timer then settles the outcome, and every outcome is announced through
 * SendFeatureSetDiscoveredEvent, which also ends the wait for the first NOTIFY. A NOTIFY is
 * filtered by whose document it is, merged feature by feature into m_features and
 * m_reportedFeatures, and followed by one full list event. Initialize has to come before
 * StartSubscription, because it supplies the queue and the borrowed managers. Many of these
 * methods take m_lock and call one another while holding it.
 */
#include "manager/ztf/FeatureManager.h"

#include <algorithm>
#include <initializer_list>

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageDispatch.h"
#include "manager/session/BaseSession.h"
#include "manager/session/CallSession.h"
#include "manager/session/NumberFormatTable.h"
#include "message/sipevents/KelvaneFeatureStatusEvent.h"
#include "manager/subscribe/SubscriptionInfo.h"
#include "manager/ztf/FeatureSubscriptionTables.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Directory.h"
#include "message/catalogue/Media.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

// Seconds, as are the settings they stand in for; the timers are given milliseconds, so 30 becomes
// 30000 in the constructor.
constexpr int kDefaultInvocationCheckSeconds = 30;
constexpr int kDefaultConfirmationSeconds = 32;
constexpr int kDefaultSubscriptionDuration = 86400;
constexpr int kMinSessionAppearances = 3;
// Must be 1 or 3 for the pickup alert to sound when nothing is configured; see the test in
// MergeReportedFeature.
constexpr int kDefaultCallPickupIndication = 3;
constexpr int kDetailedLogLevel = 7;

// Features of another user's document that the line still shows: monitored forwarding,
// send-all-calls, busy lamps and pickup groups.
constexpr const wchar_t* kForeignFeatures[] = {L"call-forwarding-all", L"call-forwarding-busy-no-answer", L"sac",
                                               L"busy-indicator", L"group-call-pickup"};

Utils::CLogger& Logger() { return Utils::CLogger::Instance(); }
// Gives the log calls a valid string for %ls even when the text has no buffer. The pointer belongs
// to the argument, so that string must outlive the use of the result.
const wchar_t* Text(const Utils::CStringW& text)
{
    return text.GetBuffer() != nullptr ? static_cast<const wchar_t*>(text) : L"";
}

Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }

// The fallback serves two cases: the parameter is not configured, or there is no configuration
// manager at all.
int IntSetting(int id, int fallback)
{
    Config::CConfigurationManager* config = Settings();
    return config != nullptr ? config->GetIntParameter(id, fallback) : fallback;
}

// Without a bus the message is dropped silently, so callers get no sign that nobody was told.
void Post(Msg::CBaseMessage& message)
{
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&message, 0);
}

bool IsOneOf(const Utils::CStringW& name, std::initializer_list<const wchar_t*> names)
{
    return std::any_of(names.begin(), names.end(), [&name](const wchar_t* candidate) { return name == candidate; });
}

// Forwarding and send-all-calls are kept per monitored user.
bool IsPerUserFeature(const Utils::CStringW& name)
{
    return IsOneOf(name, {L"call-forwarding-all", L"call-forwarding-busy-no-answer", L"sac"});
}

// Without a configuration manager nothing counts as foreign, and every address is treated as the
// local user's own.
bool IsForeign(const Utils::CStringW& address)
{
    Config::CConfigurationManager* config = Settings();
    return config != nullptr && !config->AddressMatchesLocalUserIdentities(address);
}

} // namespace

CFeatureManager::CFeatureManager(int signalingManagerId)
    : CSubscriptionMgr(signalingManagerId),
      m_sEventPackage(kEventPackage),
      m_nSubscriptionDuration(0),
      m_pPresenceManager(nullptr),
      m_pSessionManager(nullptr),
      m_bFeatureSetDiscovered(false),
      m_bAwaitingFirstNotify(false),
      m_bTQXSupported(true),
      m_pSessionList(nullptr),
      m_sessionSide(*this)
{
    // The queue is not known before Initialize; the timer is given it there.
    int seconds = IntSetting(Config::ePeriodicCheckForZTFFeatureTimeout, kDefaultInvocationCheckSeconds);
    // Queue -1 is a placeholder. The interval set here survives, because Initialize reads it back
    // with GetTimerValue when it fills in the real queue.
    m_featureInvocationTimer.SetInfo(eFeatureInvocationTimerId, -1, static_cast<unsigned int>(seconds) * 1000u,
                                     FeatureTimerName(eFeatureInvocationTimerId), m_nSignalingManagerId);
    DiscoverTQXsupport();
}

CFeatureManager::~CFeatureManager()
{
    m_confirmationTimer.Cancel();
    m_featureInvocationTimer.Cancel();
}

// Only an exact match on the model switches the support off; with no configuration manager the
// model stays empty and the support stays on.
void CFeatureManager::DiscoverTQXsupport()
{
    Utils::CStringW model;
    if (Config::CConfigurationManager* config = Settings())
        model = config->GetStringParameter(Config::ePhoneModelIdentifierShortCode, L"");
    m_bTQXSupported = !(model == L"J470");
}

bool CFeatureManager::Initialize(IFeaturePresence* presenceManager, IFeatureSessionManager* sessionManager,
                                 ISignalInterface* signalInterface, IFeatureSessionList* sessionList, int queueId)
{
    // The pointers are stored before they are checked, so they are replaced even when the call
    // then returns false.
    m_pPresenceManager = presenceManager;
    m_pSessionManager = sessionManager;
    m_pSessionList = sessionList;
    if (presenceManager == nullptr || sessionManager == nullptr)
        return false;
    GenerateCapabilitiesUpdatedEvent();
    bool initialized = CSubscriptionMgr::Initialize(signalInterface, queueId);
    // The timer is stopped before its data is replaced. It is not started here; StartSubscription
    // does that.
    m_featureInvocationTimer.Cancel();
    m_featureInvocationTimer.SetInfo(eFeatureInvocationTimerId, queueId, m_featureInvocationTimer.GetTimerValue(),
                                     FeatureTimerName(eFeatureInvocationTimerId), m_nSignalingManagerId);
    return initialized;
}

void CFeatureManager::InitializeResubscriptionTimer()
{
    // Prepares the timer with an interval of 0 and does not start it.
    Utils::CSyncAutoLock lock(m_lock);
    m_ResubscriptionTimer.Cancel();
    m_ResubscriptionTimer.SetInfo(eFeatureResubscriptionTimerId, m_nQueueId, 0,
                                  FeatureTimerName(eFeatureResubscriptionTimerId), m_nSignalingManagerId);
}

void CFeatureManager::Activity(etSubscriptionState state) { SendSubscriptionActivityEvent(kManagerName, state); }

// ---- subscribing -----------------------------------------------------------------------------

bool CFeatureManager::StartSubscription()
{
    Utils::CSyncAutoLock lock(m_lock);
    Logger().Debug(kLogCategory, L"StartSubscription().\n");
    // Set before the attempt is made; each failure below goes through OnSubscriptionEnded, which
    // sets it back to unregistered.
    m_nRegistrationState = eRegistrationRegisteredActive;
    if (Config::CConfigurationManager* config = Settings())
        m_sUserName = config->GetCurrentUserSIPURI();
    Logger().Debug(kLogCategory, L"CFeatureManager::m_sUserName-> %ls\n", Text(m_sUserName));
    // Cancel followed by Post restarts the full check period, so a resubscription does not leave
    // two expiries running.
    m_featureInvocationTimer.Cancel();
    m_featureInvocationTimer.Post();

    bool discover = false;
    if (Config::CConfigurationManager* config = Settings())
        discover = config->GetBoolParameter(Config::eDiscoverKelvaneEnvironment, false);
    // With discovery switched off no SUBSCRIBE is sent. The line takes the same path as a failed
    // attempt, so whoever waits for the discovery event still gets its "not found" answer. The
    // result is true all the same: true here does not mean that a subscription exists.
    if (!discover) {
        SubcriptionAttemptError();
        return true;
    }
    // Zero means that no duration has been chosen yet. A value already held is kept, which is how
    // the minimum from a refused request reaches the next attempt.
    if (m_nSubscriptionDuration == 0)
        m_nSubscriptionDuration = IntSetting(Config::eOutboundSubscriptionRequestDuration, kDefaultSubscriptionDuration);
    // A 423 without a usable Min-Expires leaves no positive duration: fall back on the configured one.
    if (m_nSubscriptionDuration < 1)
        m_nSubscriptionDuration = IntSetting(Config::eOutboundSubscriptionRequestDuration, kDefaultSubscriptionDuration);

    // Stops the timer of an earlier attempt, whose expiry would otherwise be taken for a timeout
    // of this one.
    CancelTransactionTimer();
    if (!Subscribe(m_sUserName, m_sEventPackage, m_nSubscriptionDuration, -1, -1)) {
        Logger().Error(kLogCategory, L"Unable to subscribe for feature status event indication.\n");
        SubcriptionAttemptError();
    } else {
        Logger().Debug(kLogCategory, L"Starting SUBSCIBE timer.\n");
        InitializeTransactionTimer(eFeatureSubscribeTimerId, FeatureTimerName(eFeatureSubscribeTimerId),
                                   kFeatureSubscribeTimeoutSeconds);
        StartTransactionTimer();
        // From here the first "active" NOTIFY counts as proof of the feature set.
        // SendFeatureSetDiscoveredEvent clears the flag again, so later ones do not announce it
        // twice.
        m_bAwaitingFirstNotify = true;
    }
    if (GetNumOutboundSubscriptions() > 0)
        Logger().Debug(kLogCategory, L"ZTF feature status subscription session ID= %d.\n",
                    GetOutboundSubscription(0)->m_nLineNumber);
    return true;
}

void CFeatureManager::OnTimeoutResubscription() { StartSubscription(); }

// Common path for a SUBSCRIBE that was not sent, was refused or went unanswered. The discovery
// event goes out first, then the record is dropped, then the activity is reported. No
// resubscription is scheduled here.
void CFeatureManager::SubcriptionAttemptError()
{
    SendFeatureSetDiscoveredEvent(false);
    OnSubscriptionEnded();
    Activity(eSubscriptionTimedOut);
}

void CFeatureManager::OnSubscriptionEnded()
{
    // Callers such as StartSubscription already hold m_lock when they get here, so the lock has to
    // allow the same thread to take it again.
    Utils::CSyncAutoLock lock(m_lock);
    Logger().Debug(kLogCategory, L"OnSubscriptionEnded().\n");
    // The manager works with one outbound subscription, and index 0 is the one used throughout.
    RemoveOutboundSubscriptionInfo(0);
    m_nRegistrationState = eRegistrationUnregistered;
}

void CFeatureManager::SendFeatureSetDiscoveredEvent(bool discovered)
{
    // Whatever the result, the wait for confirmation is over. Were the timer left running,
    // OnTimeoutConfirmation could later tear down a subscription that has just been confirmed.
    m_confirmationTimer.Cancel();
    m_bAwaitingFirstNotify = false;
    // EndSubscription relies on this flag to decide whether there is anything to unsubscribe and
    // clear.
    m_bFeatureSetDiscovered = discovered;
    Msg::CFeatureSetDiscovered event(m_nSignalingManagerId, discovered);
    // The master signalling manager hands an event to the signalling manager its target names.
    event.targetId = m_nSignalingManagerId;
    Post(event);
}

void CFeatureManager::InitializeZTFConfirmationTimer()
{
    Utils::CSyncAutoLock lock(m_lock);
    int seconds = IntSetting(Config::eZTFConfirmationTimer, kDefaultConfirmationSeconds);
    // Only prepares the timer, with 32 seconds giving 32000 ms by default; the caller starts it
    // with Post.
    m_confirmationTimer.Cancel();
    m_confirmationTimer.SetInfo(eFeatureConfirmationTimerId, m_nQueueId, static_cast<unsigned int>(seconds) * 1000u,
                                FeatureTimerName(eFeatureConfirmationTimerId), m_nSignalingManagerId);
}

bool CFeatureManager::OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event)
{
    Utils::CSyncAutoLock lock(m_lock);
    if (event == nullptr)
        return false;
    Logger().Debug(kLogCategory, L"OnSignalSubscriptionResponse(response code= %d).\n", event->responseCode);
    // Any answer ends the wait for one, a refusal included, so this comes before the code is
    // examined.
    CancelTransactionTimer();

    // The table picks the action from the response code, the registration and the granted expiry.
    // The registration is read before any case runs, because OnSubscriptionEnded changes the
    // registration state.
    const FeatureResponseRow& row = FeatureResponseRowFor(event->responseCode, IsRegistered(), event->expires);
    switch (row.action) {
    case eFeatureResponseDiscovered:
        SendFeatureSetDiscoveredEvent(true);
        Activity(eSubscriptionActive);
        CancelResubscriptionTimer();
        break;
    case eFeatureResponseEnded:
        OnSubscriptionEnded();
        SendFeatureSetDiscoveredEvent(false);
        Activity(eSubscriptionTerminated);
        break;
    // The request was accepted but the feature set is not proven yet. The subscription is reported
    // active while discovery stays open until an "active" NOTIFY arrives or the confirmation timer
    // expires.
    case eFeatureResponseAwaitNotify:
        Activity(eSubscriptionActive);
        CancelResubscriptionTimer();
        InitializeZTFConfirmationTimer();
        m_confirmationTimer.Post();
        break;
    case eFeatureResponseRefusedUnregistered:
        Activity(eSubscriptionTerminated);
        OnSubscriptionEnded();
        SendFeatureSetDiscoveredEvent(false);
        break;
    case eFeatureResponseLengthen:
        Logger().Error(kLogCategory, L"Feature Status Subscription failed. Error code= %d.\n", event->responseCode);
        // Nothing is sent from here; the value waits for the next StartSubscription. With a
        // minimum of 7200 that attempt asks for 7200 seconds, while 0 makes it read the configured
        // duration again.
        m_nSubscriptionDuration = event->minExpires;
        break;
    case eFeatureResponseAttemptError:
        Logger().Error(kLogCategory, L"Feature Status Subscription failed. Error code= %d.\n", event->responseCode);
        SubcriptionAttemptError();
        break;
    }
    // The result comes from the table row and is independent of what the action above did.
    return row.baseContinues;
}

// ---- notifications ---------------------------------------------------------------------------

bool CFeatureManager::OnSignalNotification(Msg::CBaseMessage* event)
{
    // False is returned for another kind of event, a terminated subscription, and a missing, empty
    // or unparsable body. True means that a document was read, even if no feature in it concerned
    // this line.
    Utils::CSyncAutoLock lock(m_lock);
    auto* notification = dynamic_cast<Msg::CSignalFeatureStatusNotificationEvent*>(event);
    if (notification == nullptr)
        return false;
    Logger().Debug(kLogCategory,
                L"OnSignalNotification(\n\t line set name= %ls,\n\t line number= %d,\t\t\n\t from= %ls,\n\t to= %ls,\n\t "
                L"state= %ls,\n\t package= %ls,\n\t",
                Text(notification->lineSetName), notification->lineId, Text(notification->from),
                Text(notification->to), Text(notification->state), Text(notification->package));
    if (notification->attachments.GetSize() > 0)
        Logger().DebugNoTime(kLogCategory, L"info= {%ls)}.\n", Text(notification->attachments[0]));
    else
        Logger().DebugNoTime(kLogCategory, L"\n");

    if (notification->state == L"terminated") {
        // Tested before OnSubscriptionEnded, which sets the state to unregistered and would make
        // this condition hold every time.
        if (!IsRegistered())
            Activity(eSubscriptionTerminated);
        OnSubscriptionEnded();
        SendFeatureSetDiscoveredEvent(false);
        return false;
    }
    // Done before the body is looked at: the state alone confirms the feature set, even when the
    // body turns out empty or cannot be parsed.
    if (notification->state == L"active" && m_bAwaitingFirstNotify)
        SendFeatureSetDiscoveredEvent(true);

    if (notification->attachments.GetSize() == 0)
        return false;
    const Utils::CStringW& body = notification->attachments[0];
    if (body.IsEmpty()) {
        Logger().Debug(kLogCategory,
                    L"A notification with active subscription state and empty body reported. Ignoring the message.\n");
        return false;
    }
    SipEvents::CKelvaneFeatureStatusEvent document;
    if (!document.ParseXML(body)) {
        Logger().Error(kLogCategory, L"Unable to parse the feature status notification.\n");
        return false;
    }
    Utils::CStringW entity = Utils::CURI(document.GetEntity()).GetHandle();
    // An empty entity counts as the local user's document, so foreignEntity being true also
    // guarantees that entity is not empty.
    bool foreignEntity = !entity.IsEmpty() && IsForeign(entity);
    Utils::CArray<SipEvents::CFeature>& features = document.GetFeatureList();
    if (foreignEntity) {
        // Walks backwards because RemoveAt moves the later elements down. The test decrements
        // first, so three features give i = 2, 1, 0 and the unsigned index is never used after
        // wrapping.
        for (unsigned int i = features.GetSize(); i-- > 0;) {
            const Utils::CStringW& name = features[i].m_sName;
            bool kept = std::any_of(std::begin(kForeignFeatures), std::end(kForeignFeatures),
                                    [&name](const wchar_t* allowed) { return name == allowed; });
            if (!kept) {
                // Logged before the removal, since name refers into the element that RemoveAt
                // takes away.
                Logger().Debug(kLogCategory, L"Removing feature '%ls' for '%ls' from the list.\n", Text(name),
                            Text(entity));
                features.RemoveAt(i);
            }
        }
    }
    if (features.GetSize() == 0) {
        Logger().Debug(kLogCategory, L"Feature status notification does not have any local feature status information.\n");
        return true;
    }
    Logger().Debug(kLogCategory, L"Number of retrieved features: %d.\n", static_cast<int>(features.GetSize()));
    // Separate from foreignEntity, which looks at the document's entity; a per-user feature counts
    // as monitored only when both are true.
    bool foreignKvext = IsForeign(document.m_sKvext);
    for (unsigned int i = 0; i < features.GetSize(); ++i) {
        const SipEvents::CFeature& reported = features[i];
        Utils::CArray<Msg::CZTFFeatureAttribute> parameters;
        for (unsigned int p = 0; p < reported.m_Parameters.GetSize(); ++p) {
            Msg::CZTFFeatureAttribute attribute;
            attribute.name = reported.m_Parameters[p].m_sName;
            // Values pass the number formatting rules here, so both lists and the broadcast carry
            // the formatted form.
            attribute.value = CNumberFormatTable::Instance().ApplyFormattingRule(reported.m_Parameters[p].m_sValue);
            parameters.Add(attribute);
        }
        MergeReportedFeature(reported.m_sName, reported.m_sStatus, parameters, entity, foreignEntity, foreignKvext);
    }
    Log();
    // Sent once after the whole document is merged, so listeners do not see a half-updated list.
    // It carries m_features; features found only in m_reportedFeatures are not part of it.
    FeatureStatusChanged(nullptr, false);
    return true;
}

void CFeatureManager::MergeReportedFeature(const Utils::CStringW& name, const Utils::CStringW& status,
                                           const Utils::CArray<Msg::CZTFFeatureAttribute>& parameters,
                                           const Utils::CStringW& entity, bool foreignEntity, bool foreignKvext)
{
    // Built as a full entry first, because it serves both as the source of the new attributes and,
    // when m_features has no match, as the entry that goes into m_reportedFeatures.
    CBaseFeature reported;
    reported.Initialize(m_pSignalInterface);
    reported.SetFnu(name);
    reported.m_sState = status;
    reported.m_AttributeList = parameters;
    // A busy lamp is told apart by the user it watches, so the entity becomes its destination
    // attribute, which the lookup below uses as key. Other features reported without parameters
    // get their status as the action attribute.
    if (name == L"busy-indicator")
        reported.SetAttributeValue(kFeatureDestinationAttribute, entity);
    else if (parameters.GetSize() == 0)
        reported.SetAttributeValue(kFeatureActionAttribute, status);

    // Stays empty when no outgoing call is ringing. It then matches no foreign entity, as those
    // are not empty.
    Utils::CStringW ringingDestination;
    if (m_pSessionList != nullptr)
        if (CCallSession* ringing = m_pSessionList->GetRingingOutgoingCallSession())
            ringingDestination = Utils::CURI(ringing->GetDestinationURL()).GetHandle();

    CBaseFeature* entry = nullptr;
    if (name == L"busy-indicator") {
        entry = m_features.FindFeature(name, reported.GetDestinationAttributeValue());
    } else if (IsPerUserFeature(name)) {
        // Without both conditions the entry is looked up under an empty address, which stands for
        // the user's own feature. For a monitored user the handle is the key, so one user's
        // forwarding does not overwrite another's.
        bool monitored = foreignEntity && foreignKvext;
        entry = m_features.FindFeatureByAddress(name, monitored ? entity : Utils::CStringW());
        if (monitored && entry == nullptr)
            reported.m_sAddress = entity;
    } else if (name == L"group-call-pickup") {
        // The group's report has no entry of its own here: it drives the call-pickup entry, which
        // takes over the status and attributes at the end.
        CBaseFeature* pickup = m_features.FindFeature(Utils::CStringW(L"call-pickup"));
        if (status == L"alerting") {
            // Our own ringing call reaches the group too: that is no call to pick up.
            if (!foreignEntity || entity == ringingDestination)
                return;
            if (pickup != nullptr) {
                // Remembers whose call is alerting; the "off" branch compares against it.
                pickup->m_sAddress = entity;
                m_features.UpdateFeature(*pickup);
                int indication = IntSetting(Config::eCallPickupIndication, kDefaultCallPickupIndication);
                // The settings 1 and 3 sound the alert, and any other value leaves only the
                // changed entry to show it.
                if (indication == 1 || indication == 3) {
                    Utils::CStringW ringType;
                    if (Config::CConfigurationManager* config = Settings())
                        ringType = config->GetStringParameter(Config::eCallPickupRingType, L"1");
                    Msg::CPlayAlertRequest alert;
                    alert.alertId = L"PlayCallPickupAlerting";
                    // The setting counts from 1 and the alert value from 0: ring type "1" is sent
                    // as 0, "4" as 3.
                    alert.alertValue = ringType.ToInt() - 1;
                    alert.audio = true;
                    alert.video = false;
                    // The alert is continuous only while no call is active; without a session list
                    // it is taken that none is.
                    alert.continuous = m_pSessionList == nullptr || !m_pSessionList->HasActiveCallSession();
                    Post(alert);
                }
            }
            entry = pickup;
        } else if (status == L"on") {
            if (pickup != nullptr) {
                pickup->m_sAddress = entity;
                m_features.UpdateFeature(*pickup);
            }
            entry = pickup;
        } else if (status == L"off") {
            // Only the user recorded last may end the pickup. If 201 alerts and then 202, the
            // address is 202: an "off" for 201 returns here and changes nothing, and the "off" for
            // 202 stops the sound.
            if (pickup != nullptr && !(pickup->m_sAddress == entity))
                return;
            if (pickup != nullptr) {
                Msg::CPlayAlertRequest stop;
                stop.alertId = L"StopCallPickupAlerting";
                stop.audio = true;
                Post(stop);
            }
            entry = pickup;
        }
    } else {
        entry = m_features.FindFeature(name);
    }

    // The entry in m_features is changed in place and keeps its own name and address; only state
    // and attributes come from the report. The updated entry is then passed to m_reportedFeatures.
    if (entry != nullptr) {
        entry->m_sState = status;
        entry->m_AttributeList = reported.m_AttributeList;
        m_reportedFeatures.AddFeature(*entry, false);
    } else {
        // Makes the manager the observer of this entry, as no entry of m_features stands behind
        // it.
        reported.SetObserver(this);
        // The same FNU can occur for several users, so the check goes by name and address
        // together.
        if (IsPerUserFeature(name)) {
            if (m_reportedFeatures.FindFeatureByAddress(name, reported.m_sAddress) == nullptr)
                m_reportedFeatures.AddFeature(reported, true);
        } else {
            m_reportedFeatures.AddFeature(reported, false);
        }
    }

    if (IsOneOf(name, {L"call-park", L"mct", L"exclusion"}))
        UpdateSessionInformation(name, status);

    // Another user's send-all-calls is that user's business, not this user's presence.
    if (name == L"sac" && m_pPresenceManager != nullptr && !foreignEntity) {
        // Decides how send-all-calls appears to others: in environment 1 an "on" is sent as busy,
        // in environment 2 as do-not-disturb, and "off" as online in both. With any other value,
        // the default 0 included, no presence is sent.
        int environment = IntSetting(Config::ePrimaryProxyEnvironment, 0);
        bool off = status == L"off";
        if (environment == 1)
            SendPresenceUpdate(off ? Msg::ePRESENCE_STATE_ONLINE : Msg::ePRESENCE_STATE_BUSY,
                               Msg::ePRESENCE_CHANNEL_VOICE);
        else if (environment == 2)
            SendPresenceUpdate(off ? Msg::ePRESENCE_STATE_ONLINE : Msg::ePRESENCE_STATE_DONOTDISTURB,
                               Msg::ePRESENCE_CHANNEL_VOICE);
    }
}

// ---- what the lists tell the others --------------------------------------------------------

void CFeatureManager::FeatureStatusChanged(CBaseFeature* feature, bool serverDown)
{
    Utils::CSyncAutoLock lock(m_lock);
    Logger().Debug(kLogCategory, L"FeatureStatusChanged().\n");
    Msg::CZTFFeaturesListEvent event;
    event.serverDown = serverDown;
    if (feature != nullptr) {
        event.list.state = L"partial";
        // The cast passes on only the message part of the entry, without what CBaseFeature adds to
        // it.
        event.list.feature.Add(static_cast<const Msg::CZTFFeature&>(*feature));
        if (feature->m_sFnu == L"one-touch-recording")
            event.vocmirSessionId = feature->m_nSessionId;
    } else {
        event.list.state = L"full";
        for (unsigned int i = 0; i < m_features.GetSize(); ++i)
            event.list.feature.Add(static_cast<const Msg::CZTFFeature&>(m_features[i]));
    }
    Post(event);
}

void CFeatureManager::UpdateSessionInformation(Utils::CStringW fnu, Utils::CStringW state)
{
    Utils::CSyncAutoLock lock(m_lock);
    Logger().Debug(kLogCategory, L"UpdateSessionInformation(fnu= %ls, feature state= %ls).\n", Text(fnu), Text(state));
    CCallSession* session = m_pSessionList != nullptr ? m_pSessionList->GetActiveCallSession(false) : nullptr;
    if (session == nullptr)
        return;
    // Any state other than "on" counts as off and takes the property away if the session has it.
    // The session manager is told in either case, even when nothing was there to remove.
    if (state == L"on")
        session->AddSessionProperty(CSessionProperty(fnu, state));
    else if (session->IsPropertyInSession(fnu))
        session->RemoveSessionPropertyByName(fnu);
    if (m_pSessionManager != nullptr)
        m_pSessionManager->SessionUpdated(*session);
}

void CFeatureManager::SendPresenceUpdate(Msg::etPRESENCE_STATE state, Msg::etPRESENCE_CHANNEL channel)
{
    Msg::CSetLocalUserPresenceRequest request;
    request.sourceQueueId = m_nQueueId;
    // Without a bus the request keeps its initial id, which does no harm because Post then sends
    // nothing.
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        request.requestId = bus->GetNextRequestId();
    Msg::CPresenceElement element;
    element.state = state;
    element.channel = channel;
    request.presence.channelData.Add(element);
    Post(request);
}

void CFeatureManager::Log()
{
    // Leaves early so that the attribute lists are not serialized for a log level that would not
    // show them.
    if (Logger().GetLogLevel() < kDetailedLogLevel)
        return;
    Logger().Debug(kLogCategory, L"Available Features: \n{\n");
    for (unsigned int i = 0; i < m_features.GetSize(); ++i) {
        CBaseFeature& feature = m_features[i];
        if (feature.m_AttributeList.GetSize() > 0) {
            // Kept in a local because Text returns a pointer into it, which must stay valid
            // through the log call.
            Utils::CStringW arguments = feature.SerializeAttributeList();
            Logger().DebugNoTime(kLogCategory, L"\tFeature[%d]: FNU= %ls, State= %ls, Arguments= %ls, Session ID= %d.\n",
                                 static_cast<int>(i), Text(feature.m_sFnu), Text(feature.m_sState), Text(arguments),
                                 feature.m_nSessionId);
        } else {
            Logger().DebugNoTime(kLogCategory,
                                 L"\tFeature[%d]: FNU= %ls, State= %ls, Arguments= {n/a}, Session Id= %d.\n",
                                 static_cast<int>(i), Text(feature.m_sFnu), Text(feature.m_sState),
                                 feature.m_nSessionId);
        }
    }
    Logger().DebugNoTime(kLogCategory, L"}\n");
}

bool CFeatureManager::IsFeatureSupported(Utils::CStringW fnu)
{
    // Changes only the local copy. The search is then for the lower-case name, so repository names
    // have to be in lower case to be found.
    fnu.MakeLower();
    return Repository().FindFeature(fnu) != nullptr;
}

// ---- ending ----------------------------------------------------------------------------------

bool CFeatureManager::EndSubscription()
{
    Logger().DebugSB(kLogCategory, "CFeatureManager::EndSubscription(). ENTER\n");
    Logger().Debug(kLogCategory, L"CFeatureManager::EndSubscription(). ENTER\n");
    Utils::CSyncAutoLock lock(m_lock);
    // No report can come any more: the requesters must not wait for ever.
    AnswerPendingInvocations();
    CancelTransactionTimer();
    CSubscriptionMgr::EndSubscription();
    // Without a discovered feature set the method ends here; unsubscribing, clearing the lists and
    // the empty list event belong to the discovered case only.
    if (!m_bFeatureSetDiscovered) {
        Activity(eSubscriptionTerminated);
        return true;
    }
    bool recorded = GetNumOutboundSubscriptions() > 0;
    Logger().Debug(kLogCategory, L"EndSubscription(). Has active subscription= %d\n", recorded ? 1 : 0);
    m_featureInvocationTimer.Cancel();
    if (recorded) {
        // A negative line number means there is no line to unsubscribe, so the end is only
        // reported.
        if (GetOutboundSubscription(0)->m_nLineNumber >= 0) {
            int result = Unsubscribe(m_sUserName, m_sEventPackage, 0);
            // A subscription that has already ended counts as success. For other failures the
            // record is removed here, since no orderly end can be expected to do it.
            if (result != eSignalResultSuccess && result != eUnsubscribeAlreadyEnded) {
                Logger().Warning(kLogCategory, L"Unable to end ZTF feature status subscription.\n");
                Activity(eSubscriptionUnsubscribeFailed);
                OnSubscriptionEnded();
            }
        } else {
            Activity(eSubscriptionTerminated);
        }
    } else {
        Activity(eSubscriptionTerminated);
    }
    m_features.Reset();
    m_reportedFeatures.Reset();
    // Sent after both lists are reset, so it is a "full" list with no features and tells listeners
    // to drop what they show.
    FeatureStatusChanged(nullptr, false);
    m_nRegistrationState = eRegistrationUnregistered;
    return true;
}

// ---- timers ----------------------------------------------------------------------------------

void CFeatureManager::OnTimeoutSubscribe(const Utils::CStringW&) { SubcriptionAttemptError(); }

void CFeatureManager::OnTimeoutConfirmation()
{
    Logger().Debug(kLogCategory, L"CFeatureManager::OnTimeoutConfirmation(%d).\n", m_nSignalingManagerId);
    // The line number is read from the record, so this has to come before OnSubscriptionEnded
    // removes that record. The count is tested first to keep index 0 valid.
    if (GetNumOutboundSubscriptions() > 0 && GetOutboundSubscription(0)->m_nLineNumber > 0)
        RemoveOutboundSubscriptionLine(GetOutboundSubscription(0)->m_nLineNumber);
    OnSubscriptionEnded();
    SendFeatureSetDiscoveredEvent(false);
    // Started last, after the old attempt is cleared away; its expiry leads through
    // OnTimeoutResubscription to a fresh StartSubscription.
    StartResubscriptionTimer();
}

bool CFeatureManager::OnTimerExpired(int timerId)
{
    switch (timerId) {
    case eFeatureInvocationTimerId:
        OnTimeoutForFeatureInvocation();
        return true;
    case eFeatureResubscriptionTimerId:
        OnTimeoutResubscription();
        return true;
    case eFeatureSubscribeTimerId:
        OnTimeoutSubscribe(kManagerName);
        return true;
    case eFeatureConfirmationTimerId:
        OnTimeoutConfirmation();
        return true;
    default:
        return false;
    }
}

// ---- bus messages ----------------------------------------------------------------------------

void CFeatureManager::OnSignalFeatureSetDiscovered(Msg::CFeatureSetDiscovered* event)
{
    // This manager's own discovery event comes back to it over the bus. Events of other lines and
    // positive results need no action.
    if (event == nullptr || event->signalingManagerIndex != m_nSignalingManagerId || event->featureSetFound)
        return;
    // A line without the server's feature set still offers three session appearances.
    int appearances = IntSetting(Config::eMaxSessionAppearances, kMinSessionAppearances);
    // Raises the setting but does not lower it: 1 becomes 3, while 5 stays 5. It is stored before
    // the capabilities are generated anew below.
    if (Config::CConfigurationManager* config = Settings())
        config->SetParameter(Config::eMaxSessionAppearances, std::max(appearances, kMinSessionAppearances));
    GenerateCapabilitiesUpdatedEvent();
}

void CFeatureManager::OnFeaturesListMessage(Msg::CZTFFeaturesListRequest* request)
{
    Logger().Debug(kLogCategory, L"OnMessageReceived: eMSG_ZTF_FEATURES_LIST_REQUEST.\n");
    OnFeaturesListRequest(request);
}

void CFeatureManager::OnFeatureInvocationMessage(Msg::CZTFFeatureInvocationRequest* request)
{
    // Under shared control the controlling endpoint invokes; this one only mirrors.
    if (IntSetting(Config::eLoginMode, 1) == 2)
        return;
    OnFeatureInvocationRequest(request);
}

int CFeatureManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return 0;
    using Rows = Bus::CDispatch<CFeatureManager,
        Bus::On<Msg::CZTFFeaturesListRequest, &CFeatureManager::OnFeaturesListMessage>,
        Bus::On<Msg::CZTFFeatureInvocationRequest, &CFeatureManager::OnFeatureInvocationMessage>,
        Bus::On<Msg::CFeatureSetDiscovered, &CFeatureManager::OnSignalFeatureSetDiscovered>,
        Bus::On<Msg::CCapabilitiesUpdatedEvent, &CFeatureManager::OnCapabilitiesMessage>>;
    // Delivery goes by the rows listed above, so a new message type needs its own row to reach a
    // handler.
    Rows::Deliver(*this, message, Bus::kSilent);
    return 0;
}

} // namespace Control
