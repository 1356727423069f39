#pragma once
// The line's feature manager in the feature slot of a signalling manager: the signalling manager
// drives every line subscription through one interface, and this hands each call on to the
// feature manager. Its timers go through the feature manager's OnTimerExpired, because the
// subscription base's subscribe time-out is not virtual.

#include "manager/msm/LineManagers.h"
#include "manager/ztf/FeatureManager.h"
#include "manager/ztf/FeatureSubscriptionTables.h"

namespace Control {

class CLineFeatureManager : public ILineSubscriptionManager {
public:
    explicit CLineFeatureManager(int signalingManagerId) : m_Feature(signalingManagerId) {}

    void SetLineServices(IFeaturePresence* presence, IFeatureSessionManager* session,
                         IFeatureSessionList* sessions) override
    {
        m_pPresence = presence;
        m_pSession = session;
        m_pSessions = sessions;
    }
    // False without the line's presence or session manager.
    bool Initialize(ISignalInterface* signal, int queueId) override
    {
        return m_Feature.Initialize(m_pPresence, m_pSession, signal, m_pSessions, queueId);
    }
    ISessionFeatureManager* GetSessionFeatureManager() override { return m_Feature.GetSessionFeatureManager(); }
    bool StartSubscription() override { return m_Feature.StartSubscription(); }
    bool EndSubscription() override { return m_Feature.EndSubscription(); }
    bool End() override { return m_Feature.End(); }
    void OnSubscriptionEnded() override { m_Feature.OnSubscriptionEnded(); }
    void OnTimeoutResubscription() override { m_Feature.OnTimerExpired(eFeatureResubscriptionTimerId); }
    void OnTimeoutSubscribe(const Utils::CStringW&) override { m_Feature.OnTimerExpired(eFeatureSubscribeTimerId); }
    void OnTimeoutForFeatureInvocation() override { m_Feature.OnTimerExpired(eFeatureInvocationTimerId); }
    void OnTimeoutConfirmation() override { m_Feature.OnTimerExpired(eFeatureConfirmationTimerId); }
    bool SignalNotificationFilter(Msg::CBaseMessage* notification) override
    {
        return m_Feature.SignalNotificationFilter(notification);
    }
    bool SignalSubscriptionResponseFilter(Msg::CSignalSubscribeResponseEvent* response) override
    {
        return m_Feature.SignalSubscriptionResponseFilter(response);
    }
    void OnMessageReceived(Msg::CBaseMessage* message) override { m_Feature.OnMessageReceived(message); }

    CFeatureManager& Feature() { return m_Feature; }

private:
    CFeatureManager m_Feature;
    IFeaturePresence* m_pPresence = nullptr;
    IFeatureSessionManager* m_pSession = nullptr;
    IFeatureSessionList* m_pSessions = nullptr;
};

} // namespace Control
