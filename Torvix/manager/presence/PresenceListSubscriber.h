#pragma once
// The buddies' presence through one subscription to a resource list on the presence server: each
// NOTIFY carries an RLMI part and one presence document per resource (PIDF, or XPIDF in the
// older environment), or short text parts for resources whose subscription ended. Every
// presentity found keeps one presence record and is broadcast as a presence event.

#include "manager/presence/BasePresenceSubscriber.h"
#include "message/InternalMessages.h"

namespace SipEvents {
class CPresenceTuple;
class CRichPresenceEvent;
} // namespace SipEvents

namespace Msg {
class CPresenceElement;
class CPresenceData;
class CSignalRemoteNotificationEvent;
} // namespace Msg

namespace Control {

class CPresenceListSubscriber : public CBasePresenceSubscriber {
public:
    static constexpr int kListTimerId = 7;

    CPresenceListSubscriber(IPresenceSubsystemObserver* observer, int signalingManagerId);
    ~CPresenceListSubscriber() override;

    bool Initialize(ISignalInterface* signalInterface, int queueId) override;
    bool End() override;
    bool StartSubscription() override;
    bool EndSubscription() override;
    bool OnSignalNotification(Msg::CBaseMessage* event) override;
    bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event) override;
    void OnContactsUpdated(Msg::CContactListUpdatedEvent* event) override;
    void SetRegistrationState(etRegistrationState state) override { m_nRegistrationState = state; }

    bool RefreshSubscription();
    void OnPresenceListSubscriptionTimerExpired();
    void OnResubscriptionExpired();

    unsigned int GetLineId() const { return m_nLineId; }
    int GetDuration() const { return m_nDuration; }
    const Utils::CStringW& GetEventPackage() const { return m_strEventPackage; }
    const Msg::CTimerMessage& ListTimer() const { return m_ListTimer; }

private:
    // Not subscribed: the list timer subscribes anew.
    void RetryWithTimer();
    void ReadTextPart(const Utils::CStringW& part, Msg::CPresenceData& shared, Msg::CPresenceElement& element,
                      const Msg::CSignalRemoteNotificationEvent& event);
    bool ReadEndedResource(const Utils::CStringW& part, Msg::CPresenceData& shared, Msg::CPresenceElement& element,
                           const Msg::CSignalRemoteNotificationEvent& event);
    void ReadXpidfPart(const Utils::CStringW& part, Msg::CPresenceData& shared, Msg::CPresenceElement& element,
                       const Msg::CSignalRemoteNotificationEvent& event);
    void ReadPidfPart(SipEvents::CRichPresenceEvent& document);
    void Store(const Utils::CStringW& presentity, Msg::CPresenceData& shared, const Msg::CPresenceElement& element,
               const Utils::CStringW& notificationPackage);
    Utils::CStringW UrlOf(const Utils::CStringW& sipUrl);

    unsigned int m_nLineId;
    int m_nDuration;
    Utils::CStringW m_strEventPackage;
    Msg::CTimerMessage m_ListTimer;
};

// The id of the contact whose URI is the text; -1 when there is none (or the list is not loaded).
int FindContactIdByUri(const Utils::CStringW& uri);

} // namespace Control
