/*
 * Keeps one outbound subscription in record 0 of the CSubscriptionMgr list, with the package row
 * supplying timers, texts and switches. StartSubscription sends or refreshes the SUBSCRIBE and
 * arms a guard timer, which OnSingleSubscriptionAnswer cancels when the answer comes.
 * Notifications pass through the base's filter and reach the derived manager as a non-empty body.
 * EndSubscription sends the unsubscription, and the record goes when an answer, a terminating
 * notification or a failure calls OnSubscriptionEnded.
 */
#include "manager/subscribe/SingleSubscription.h"

#include "core/Logger.h"
#include "config/ConfigurationManager.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }

} // namespace

// The package row is held by reference, so it must outlive the manager. The duration of 0 makes
// the first StartSubscription read it from the configuration.
CSingleSubscription::CSingleSubscription(const CSingleSubscriptionPackage& package, int signalingManagerId)
    : CSubscriptionMgr(signalingManagerId), m_Package(package), m_sEventPackage(package.eventPackage), m_nDuration(0)
{
}

CSingleSubscription::~CSingleSubscription() = default;

void CSingleSubscription::InitializeResubscriptionTimer()
{
    // The period stays 0 here because StartResubscriptionTimer sets a new one before each post.
    m_ResubscriptionTimer.Cancel();
    m_ResubscriptionTimer.SetInfo(m_Package.resubscriptionTimerId, m_nQueueId, 0, m_Package.resubscriptionTimerName,
                                  m_nSignalingManagerId);
}

Utils::CStringW CSingleSubscription::SubscriptionTarget()
{
    // Without a configuration the target is empty, which Subscribe refuses, so the start ends in
    // its failure branch.
    return Cfg() != nullptr ? Cfg()->GetCurrentUserSIPURI() : Utils::CStringW();
}

bool CSingleSubscription::StartSubscription()
{
    // Must come before Subscribe, which sends nothing while the state is unregistered, as
    // OnSubscriptionEnded leaves it.
    m_nRegistrationState = eRegistrationRegisteredActive;
    m_sUserAddress = SubscriptionTarget();
    // A duration already held, such as 3600 from the Min-Expires of a 423 answer, is kept in place
    // of the configured one.
    if (m_nDuration == 0 && Cfg() != nullptr)
        m_nDuration = Cfg()->GetIntParameter(m_Package.durationParameter, m_Package.durationDefault);
    CancelTransactionTimer();
    if (Subscribe(m_sUserAddress, m_sEventPackage, m_nDuration, m_Package.subscribeStatus, -1)) {
        OnSubscribed();
        InitializeTransactionTimer(m_Package.guardTimerId, m_Package.guardTimerName, m_Package.guardSeconds);
        StartTransactionTimer();
    } else {
        if (m_Package.failuresAreWarnings)
            Log().Warning(m_Package.logCategory, m_Package.subscribeFailure);
        else
            Log().Error(m_Package.logCategory, m_Package.subscribeFailure);
        SendSubscriptionActivityEvent(m_Package.managerName, eSubscriptionTerminated);
    }
    return true;
}

void CSingleSubscription::OnTimeoutResubscription() { StartSubscription(); }

bool CSingleSubscription::EndSubscription()
{
    CancelTransactionTimer();
    OnEnding();
    CSubscriptionMgr::EndSubscription();
    // The count is tested first because GetOutboundSubscription returns null for an empty list.
    const bool onLine = GetNumOutboundSubscriptions() > 0 && GetOutboundSubscription(0)->m_nLineNumber >= 0;
    if (onLine) {
        if (Unsubscribe(m_sUserAddress, m_sEventPackage, 0) != 0) {
            if (m_Package.failuresAreWarnings)
                Log().Warning(m_Package.logCategory, m_Package.unsubscribeFailure);
            else
                Log().Error(m_Package.logCategory, m_Package.unsubscribeFailure);
            SendSubscriptionActivityEvent(m_Package.managerName, eSubscriptionUnsubscribeFailed);
            OnSubscriptionEnded();
        }
    } else if (m_Package.endsOnlyWithLine) {
        Log().Debug(m_Package.logCategory, L"No subscriptions. Sending eSUBSCRIPTION_TERMINATED");
        SendSubscriptionActivityEvent(m_Package.managerName, eSubscriptionTerminated);
        return true;
    } else if (GetNumOutboundSubscriptions() == 0) {
        SendSubscriptionActivityEvent(m_Package.managerName, eSubscriptionTerminated);
    }
    m_nRegistrationState = eRegistrationUnregistering;
    return true;
}

void CSingleSubscription::OnSubscriptionEnded()
{
    // With no record left this removal does nothing, so the method can run twice, for instance on
    // a terminating notification and then on the answer.
    RemoveOutboundSubscriptionInfo(0);
    m_nRegistrationState = eRegistrationUnregistered;
}

bool CSingleSubscription::OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event)
{
    return OnSingleSubscriptionAnswer(*event, m_Package.managerName, m_Package.logCategory, m_Package.answerSubject,
                                      m_Package.answerFailure, m_nDuration);
}

bool CSingleSubscription::TakesNotification(const Msg::CSignalRemoteNotificationEvent&)
{
    return IsRegistered() || IsUnregistering();
}

bool CSingleSubscription::OnSignalNotification(Msg::CBaseMessage* event)
{
    if (event == nullptr || event->messageType != m_Package.notificationType)
        return false;
    auto* notification = dynamic_cast<Msg::CSignalRemoteNotificationEvent*>(event);
    if (notification == nullptr || !TakesNotification(*notification))
        return false;
    if (notification->state == L"terminated") {
        // While registered no event goes out, as SignalNotificationFilter schedules a new
        // subscription after a termination that arrives in the active state.
        if (!IsRegistered())
            SendSubscriptionActivityEvent(m_Package.managerName, eSubscriptionTerminated);
        OnSubscriptionEnded();
        if (!m_Package.readsTerminatingBody)
            return false;
    }
    if (notification->attachments.GetSize() == 0 || notification->attachments[0].IsEmpty()) {
        Log().Debug(m_Package.logCategory, m_Package.emptyBodyLine);
        return false;
    }
    return OnNotificationBody(*notification, notification->attachments[0]);
}

} // namespace Control
