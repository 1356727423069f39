#include "manager/ztf/FeatureManager.h"

#include <algorithm>

#include "core/Address.h"
#include "core/Logger.h"
#include "manager/config/ConfigParameters.h"
#include "manager/config/ConfigurationManager.h"
#include "manager/message/CoreMsgManager.h"
#include "manager/sipevents/KelvaneFeatureStatusEvent.h"
#include "manager/subscribe/SubscriptionInfo.h"
#include "manager/ztf/FeatureSubscriptionTables.h"
#include "message/catalogue/Devices.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

constexpr int kDefaultInvocationCheckSeconds = 30;
constexpr int kDefaultConfirmationSeconds = 32;
constexpr int kDefaultSubscriptionDuration = 86400;
constexpr int kMinSessionAppearances = 3;

// Features of another user's document that the line still shows: monitored forwarding,
// send-all-calls, busy lamps and pickup groups.
constexpr const wchar_t* kForeignFeatures[] = {L"call-forwarding-all", L"call-forwarding-busy-no-answer", L"sac",
                                               L"busy-indicator", L"group-call-pickup"};

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
const wchar_t* Text(const Utils::CStringW& text)
{
    return text.GetBuffer() != nullptr ? static_cast<const wchar_t*>(text) : L"";
}

Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }

int IntSetting(int id, int fallback)
{
    Config::CConfigurationManager* config = Settings();
    return config != nullptr ? config->GetIntParameter(id, fallback) : fallback;
}

void Post(Msg::CBaseMessage& message)
{
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&message, 0);
}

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
      m_pSessionList(nullptr)
{
    // The queue is not known before Initialize; the timer is given it there.
    int seconds = IntSetting(Config::ePeriodicCheckForZTFFeatureTimeout, kDefaultInvocationCheckSeconds);
    m_featureInvocationTimer.SetInfo(eFeatureInvocationTimerId, -1, static_cast<unsigned int>(seconds) * 1000u,
                                     FeatureTimerName(eFeatureInvocationTimerId), m_nSignalingManagerId);
    DiscoverTQXsupport();
}

CFeatureManager::~CFeatureManager()
{
    m_confirmationTimer.Cancel();
    m_featureInvocationTimer.Cancel();
}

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
    m_pPresenceManager = presenceManager;
    m_pSessionManager = sessionManager;
    m_pSessionList = sessionList;
    if (presenceManager == nullptr || sessionManager == nullptr)
        return false;
    GenerateCapabilitiesUpdatedEvent();
    bool initialized = CSubscriptionMgr::Initialize(signalInterface, queueId);
    m_featureInvocationTimer.Cancel();
    m_featureInvocationTimer.SetInfo(eFeatureInvocationTimerId, queueId, m_featureInvocationTimer.GetTimerValue(),
                                     FeatureTimerName(eFeatureInvocationTimerId), m_nSignalingManagerId);
    return initialized;
}

void CFeatureManager::InitializeResubscriptionTimer()
{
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
    Log().Debug(kLogCategory, L"StartSubscription().\n");
    m_nRegistrationState = eRegistrationRegisteredActive;
    if (Config::CConfigurationManager* config = Settings())
        m_sUserName = config->GetCurrentUserSIPURI();
    Log().Debug(kLogCategory, L"CFeatureManager::m_sUserName-> %ls\n", Text(m_sUserName));
    m_featureInvocationTimer.Cancel();
    m_featureInvocationTimer.Post();

    bool discover = false;
    if (Config::CConfigurationManager* config = Settings())
        discover = config->GetBoolParameter(Config::eDiscoverKelvaneEnvironment, false);
    if (!discover) {
        SubcriptionAttemptError();
        return true;
    }
    if (m_nSubscriptionDuration == 0)
        m_nSubscriptionDuration = IntSetting(Config::eOutboundSubscriptionRequestDuration, kDefaultSubscriptionDuration);
    // A 423 without a usable Min-Expires leaves no positive duration: fall back on the configured one.
    if (m_nSubscriptionDuration < 1)
        m_nSubscriptionDuration = IntSetting(Config::eOutboundSubscriptionRequestDuration, kDefaultSubscriptionDuration);

    CancelTransactionTimer();
    if (!Subscribe(m_sUserName, m_sEventPackage, m_nSubscriptionDuration, -1, -1)) {
        Log().Error(kLogCategory, L"Unable to subscribe for feature status event indication.\n");
        SubcriptionAttemptError();
    } else {
        Log().Debug(kLogCategory, L"Starting SUBSCIBE timer.\n");
        InitializeTransactionTimer(eFeatureSubscribeTimerId, FeatureTimerName(eFeatureSubscribeTimerId),
                                   kFeatureSubscribeTimeoutSeconds);
        StartTransactionTimer();
        m_bAwaitingFirstNotify = true;
    }
    if (GetNumOutboundSubscriptions() > 0)
        Log().Debug(kLogCategory, L"ZTF feature status subscription session ID= %d.\n",
                    GetOutboundSubscription(0)->m_nLineNumber);
    return true;
}

void CFeatureManager::OnTimeoutResubscription() { StartSubscription(); }

void CFeatureManager::SubcriptionAttemptError()
{
    SendFeatureSetDiscoveredEvent(false);
    OnSubscriptionEnded();
    Activity(eSubscriptionTimedOut);
}

void CFeatureManager::OnSubscriptionEnded()
{
    Utils::CSyncAutoLock lock(m_lock);
    Log().Debug(kLogCategory, L"OnSubscriptionEnded().\n");
    RemoveOutboundSubscriptionInfo(0);
    m_nRegistrationState = eRegistrationUnregistered;
}

void CFeatureManager::SendFeatureSetDiscoveredEvent(bool discovered)
{
    m_confirmationTimer.Cancel();
    m_bAwaitingFirstNotify = false;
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
    m_confirmationTimer.Cancel();
    m_confirmationTimer.SetInfo(eFeatureConfirmationTimerId, m_nQueueId, static_cast<unsigned int>(seconds) * 1000u,
                                FeatureTimerName(eFeatureConfirmationTimerId), m_nSignalingManagerId);
}

bool CFeatureManager::OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event)
{
    Utils::CSyncAutoLock lock(m_lock);
    if (event == nullptr)
        return false;
    Log().Debug(kLogCategory, L"OnSignalSubscriptionResponse(response code= %d).\n", event->responseCode);
    CancelTransactionTimer();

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
        Log().Error(kLogCategory, L"Feature Status Subscription failed. Error code= %d.\n", event->responseCode);
        m_nSubscriptionDuration = event->minExpires;
        break;
    case eFeatureResponseAttemptError:
        Log().Error(kLogCategory, L"Feature Status Subscription failed. Error code= %d.\n", event->responseCode);
        SubcriptionAttemptError();
        break;
    }
    return row.baseContinues;
}

// ---- notifications ---------------------------------------------------------------------------

bool CFeatureManager::OnSignalNotification(Msg::CBaseMessage* event)
{
    Utils::CSyncAutoLock lock(m_lock);
    auto* notification = dynamic_cast<Msg::CSignalFeatureStatusNotificationEvent*>(event);
    if (notification == nullptr)
        return false;
    Log().Debug(kLogCategory,
                L"OnSignalNotification(\n\t line set name= %ls,\n\t line number= %d,\t\t\n\t from= %ls,\n\t to= %ls,\n\t "
                L"state= %ls,\n\t package= %ls,\n\t",
                Text(notification->lineSetName), notification->lineId, Text(notification->from),
                Text(notification->to), Text(notification->state), Text(notification->package));
    if (notification->attachments.GetSize() > 0)
        Log().DebugNoTime(kLogCategory, L"info= {%ls)}.\n", Text(notification->attachments[0]));
    else
        Log().DebugNoTime(kLogCategory, L"\n");

    if (notification->state == L"terminated") {
        if (!IsRegistered())
            Activity(eSubscriptionTerminated);
        OnSubscriptionEnded();
        SendFeatureSetDiscoveredEvent(false);
        return false;
    }
    if (notification->state == L"active" && m_bAwaitingFirstNotify)
        SendFeatureSetDiscoveredEvent(true);

    if (notification->attachments.GetSize() == 0)
        return false;
    const Utils::CStringW& body = notification->attachments[0];
    if (body.IsEmpty()) {
        Log().Debug(kLogCategory,
                    L"A notification with active subscription state and empty body reported. Ignoring the message.\n");
        return false;
    }
    SipEvents::CKelvaneFeatureStatusEvent document;
    if (!document.ParseXML(body)) {
        Log().Error(kLogCategory, L"Unable to parse the feature status notification.\n");
        return false;
    }
    Utils::CStringW entity = Utils::CURI(document.GetEntity()).GetHandle();
    bool foreignEntity = !entity.IsEmpty() && IsForeign(entity);
    Utils::CArray<SipEvents::CFeature>& features = document.GetFeatureList();
    if (foreignEntity) {
        for (unsigned int i = features.GetSize(); i-- > 0;) {
            const Utils::CStringW& name = features[i].m_sName;
            bool kept = std::any_of(std::begin(kForeignFeatures), std::end(kForeignFeatures),
                                    [&name](const wchar_t* allowed) { return name == allowed; });
            if (!kept) {
                Log().Debug(kLogCategory, L"Removing feature '%ls' for '%ls' from the list.\n", Text(name),
                            Text(entity));
                features.RemoveAt(i);
            }
        }
    }
    if (features.GetSize() == 0) {
        Log().Debug(kLogCategory, L"Feature status notification does not have any local feature status information.\n");
        return true;
    }
    // The feature lists that these states merge into come with the feature buttons.
    Log().Debug(kLogCategory, L"Number of retrieved features: %d.\n", static_cast<int>(features.GetSize()));
    return true;
}

// ---- ending ----------------------------------------------------------------------------------

bool CFeatureManager::EndSubscription()
{
    Log().DebugSB(kLogCategory, "CFeatureManager::EndSubscription(). ENTER\n");
    Log().Debug(kLogCategory, L"CFeatureManager::EndSubscription(). ENTER\n");
    Utils::CSyncAutoLock lock(m_lock);
    CancelTransactionTimer();
    CSubscriptionMgr::EndSubscription();
    if (!m_bFeatureSetDiscovered) {
        Activity(eSubscriptionTerminated);
        return true;
    }
    bool recorded = GetNumOutboundSubscriptions() > 0;
    Log().Debug(kLogCategory, L"EndSubscription(). Has active subscription= %d\n", recorded ? 1 : 0);
    m_featureInvocationTimer.Cancel();
    if (recorded) {
        if (GetOutboundSubscription(0)->m_nLineNumber >= 0) {
            int result = Unsubscribe(m_sUserName, m_sEventPackage, 0);
            if (result != eSignalResultSuccess && result != eUnsubscribeAlreadyEnded) {
                Log().Warning(kLogCategory, L"Unable to end ZTF feature status subscription.\n");
                Activity(eSubscriptionUnsubscribeFailed);
                OnSubscriptionEnded();
            }
        } else {
            Activity(eSubscriptionTerminated);
        }
    } else {
        Activity(eSubscriptionTerminated);
    }
    Msg::CZTFFeaturesListEvent empty;
    empty.list.state = L"full";
    empty.serverDown = false;
    Post(empty);
    m_nRegistrationState = eRegistrationUnregistered;
    return true;
}

// ---- timers ----------------------------------------------------------------------------------

void CFeatureManager::OnTimeoutSubscribe(const Utils::CStringW&) { SubcriptionAttemptError(); }

void CFeatureManager::OnTimeoutConfirmation()
{
    Log().Debug(kLogCategory, L"CFeatureManager::OnTimeoutConfirmation(%d).\n", m_nSignalingManagerId);
    if (GetNumOutboundSubscriptions() > 0 && GetOutboundSubscription(0)->m_nLineNumber > 0)
        RemoveOutboundSubscriptionLine(GetOutboundSubscription(0)->m_nLineNumber);
    OnSubscriptionEnded();
    SendFeatureSetDiscoveredEvent(false);
    StartResubscriptionTimer();
}

void CFeatureManager::OnTimeoutForFeatureInvocation() { m_featureInvocationTimer.Post(); }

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
    if (event == nullptr || event->signalingManagerIndex != m_nSignalingManagerId || event->featureSetFound)
        return;
    // A line without the server's feature set still offers three session appearances.
    int appearances = IntSetting(Config::eMaxSessionAppearances, kMinSessionAppearances);
    if (Config::CConfigurationManager* config = Settings())
        config->SetParameter(Config::eMaxSessionAppearances, std::max(appearances, kMinSessionAppearances));
    GenerateCapabilitiesUpdatedEvent();
}

int CFeatureManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (auto* discovered = dynamic_cast<Msg::CFeatureSetDiscovered*>(message))
        OnSignalFeatureSetDiscovered(discovered);
    return 0;
}

void CFeatureManager::GenerateCapabilitiesUpdatedEvent()
{
    Msg::CCapabilitiesUpdatedEvent event;
    int appearances = IntSetting(Config::eMaxSessionAppearances, kMinSessionAppearances);
    for (int i = 1; i <= appearances; ++i) {
        Msg::CLineAppearance appearance;
        appearance.id = i;
        appearance.location = -1;
        event.lineAppearance.Add(appearance);
    }
    Post(event);
}

} // namespace Control
