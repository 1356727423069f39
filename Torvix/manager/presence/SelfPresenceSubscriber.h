#pragma once
// The user's own presence as the presence server holds it, so that a state set on another device
// of the same user reaches this softphone as the local-user presence event.

#include "manager/presence/BasePresenceSubscriber.h"
#include "message/InternalMessages.h"

namespace Msg {
class CPresenceData;
}

namespace Control {

class CSelfPresenceSubscriber : public CBasePresenceSubscriber {
public:
    static constexpr int kDefaultDuration = 43200;

    CSelfPresenceSubscriber(IPresenceSubsystemObserver* observer, int signalingManagerId);
    ~CSelfPresenceSubscriber() override = default;

    bool Initialize(ISignalInterface* signalInterface, int queueId) override;
    bool StartSubscription() override;
    bool EndSubscription() override;
    bool OnSignalNotification(Msg::CBaseMessage* event) override;
    bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event) override;
    void SetRegistrationState(etRegistrationState state) override { m_nRegistrationState = state; }

    bool RefreshSubscription();
    void SendLocalPresenceEvent(Msg::CPresenceData& item);

    int GetLineId() const { return m_nLineId; }
    int GetDuration() const { return m_nDuration; }
    const Utils::CStringW& GetOwnURI() const { return m_strOwnURI; }

private:
    ISignalInterface* m_pSignal;
    Msg::CTimerMessage m_SpareTimer;
    int m_nDuration;
    Utils::CStringW m_strOwnURI;
    int m_nLineId;
    Utils::CStringW m_strEventPackage;
};

} // namespace Control
