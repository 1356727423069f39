#pragma once
// The buddies' presence with one "presence" subscription each, XPIDF or PIDF documents in the
// NOTIFYs, told apart by their Content-Type.
// Buddies whose subscription failed or ended keep a record with line -1 and are subscribed again
// by the periodic offline-contact query, a few per tick.

#include "manager/presence/BasePresenceSubscriber.h"
#include "message/InternalMessages.h"

namespace Control {

class CPresenceSubscriber : public CBasePresenceSubscriber {
public:
    static constexpr int kOfflineQueryTimerId = 6;

    CPresenceSubscriber(IPresenceSubsystemObserver* observer, int signalingManagerId);
    ~CPresenceSubscriber() override;

    bool Initialize(ISignalInterface* signalInterface, int queueId) override;
    bool End() override;
    bool StartSubscription() override;
    bool EndSubscription() override;
    bool OnSignalNotification(Msg::CBaseMessage* event) override;
    bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event) override;
    // Every record made here is a presence record naming the buddy: "userId" its URI, "contactId"
    // its id (the record's data).
    bool AddOutboundSubscriptionInfo(CSubscriptionInfo& info) override;
    void OnContactsUpdated(Msg::CContactListUpdatedEvent*) override { StartSubscription(); }
    void SetRegistrationState(etRegistrationState state) override { m_nRegistrationState = state; }

    bool SubscribeTo(const Utils::CStringW& user, int contactId);
    void OnOfflineContactQueryTimerExpired();
    int CalculatePollingInterval();
    int GetNumberOfOfflineContacts();

    int GetQueryIndex() const { return m_nQueryIndex; }
    void SetQueryIndex(int index) { m_nQueryIndex = index; }
    const Msg::CTimerMessage& OfflineQueryTimer() const { return m_OfflineQueryTimer; }

private:
    // Takes the user off the list of those repeated after a 423; whether it was on it.
    bool ForgetLengthened(const Utils::CStringW& user);
    // The buddy's state from a notification's body; false when it gives none.
    bool ReadXpidfBody(const Utils::CStringW& body, Msg::CPresenceData& item);
    bool ReadPidfBody(const Utils::CStringW& body, Msg::CPresenceData& item);

    int m_nQueryIndex;
    int m_nDuration;
    Msg::CTimerMessage m_OfflineQueryTimer;
    Utils::CStringW m_strEventPackage;
    // The buddies whose SUBSCRIBE went out again after a 423, until it is accepted.
    Utils::CArray<Utils::CStringW> m_aLengthenedUsers;
};

} // namespace Control
