#pragma once
// A subscription owner built on the subscription base, in a subscription slot of a signalling
// manager: each call of the slot's interface goes to the owner, and the owner's extras (the
// probation timer, the message-waiting request, the login user name, its own messages) are passed
// on when it has them.

#include <utility>

#include "manager/msm/LineManagers.h"

namespace Control {

template <class Owner>
class CLineSubscription : public ILineSubscriptionManager {
public:
    template <class... Args>
    explicit CLineSubscription(Args&&... args) : m_Owner(std::forward<Args>(args)...)
    {
    }

    void SetUserName(const Utils::CStringW& userName) override { m_sUserName = userName; }
    bool Initialize(ISignalInterface* signal, int queueId) override
    {
        if constexpr (requires { m_Owner.Initialize(m_sUserName, signal, queueId); })
            return m_Owner.Initialize(m_sUserName, signal, queueId);
        else
            return m_Owner.Initialize(signal, queueId);
    }
    bool StartSubscription() override { return m_Owner.StartSubscription(); }
    bool EndSubscription() override { return m_Owner.EndSubscription(); }
    bool End() override { return m_Owner.End(); }
    void OnSubscriptionEnded() override { m_Owner.OnSubscriptionEnded(); }
    void OnTimeoutResubscription() override { m_Owner.OnTimeoutResubscription(); }
    void OnTimeoutSubscribe(const Utils::CStringW& managerName) override { m_Owner.OnTimeoutSubscribe(managerName); }
    bool SignalNotificationFilter(Msg::CBaseMessage* notification) override
    {
        return m_Owner.SignalNotificationFilter(notification);
    }
    bool SignalSubscriptionResponseFilter(Msg::CSignalSubscribeResponseEvent* response) override
    {
        return m_Owner.SignalSubscriptionResponseFilter(response);
    }
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        if constexpr (requires { m_Owner.OnMessageReceived(message); })
            m_Owner.OnMessageReceived(message);
    }
    void StopReRegistrationTimer() override
    {
        if constexpr (requires { m_Owner.StopReRegistrationTimer(); })
            m_Owner.StopReRegistrationTimer();
    }
    void GenerateRegistrationProbationWaitCompletedEvent() override
    {
        if constexpr (requires { m_Owner.GenerateRegistrationProbationWaitCompletedEvent(); })
            m_Owner.GenerateRegistrationProbationWaitCompletedEvent();
    }
    void OnGetMessageWaitingIndicationRequest(Msg::CBaseMessage* request) override
    {
        if constexpr (requires { m_Owner.OnGetMessageWaitingIndicationRequest(request); })
            m_Owner.OnGetMessageWaitingIndicationRequest(request);
    }

    Owner& Get() { return m_Owner; }

private:
    Owner m_Owner;
    Utils::CStringW m_sUserName;
};

} // namespace Control
