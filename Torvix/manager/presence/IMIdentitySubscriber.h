#pragma once
// Finds the instant-messaging (XMPP) address that goes with a user's SIP address in the presence
// documents of the presence notifications, and hands the pairs found to an identity observer; on
// request it subscribes once to one user's presence so that such a document arrives.

#include "core/Array.h"
#include "core/StringW.h"
#include "manager/presence/BasePresenceSubscriber.h"

namespace InstantMsg {

class CSIPXMPPAddress {
public:
    Utils::CStringW m_strSipAddress;
    Utils::CStringW m_strXmppAddress;
};

class IInstantMsgIdentityObserver {
public:
    virtual void OnIMIdentitiesUpdated(Utils::CArray<CSIPXMPPAddress> identities) = 0;
    virtual ~IInstantMsgIdentityObserver() = default;
};

} // namespace InstantMsg

namespace Msg {
class CSignalRemoteNotificationEvent;
}

namespace Control {

class ResourceUriInfo {
public:
    Utils::CStringW m_strCid;
    Utils::CStringW m_strUri;
};

class CIMIdentitySubscriber : public CBasePresenceSubscriber {
public:
    static constexpr int kDuration = 600;

    CIMIdentitySubscriber(IPresenceSubsystemObserver* observer, int signalingManagerId);
    ~CIMIdentitySubscriber() override;

    bool Initialize(ISignalInterface* signalInterface, int queueId, InstantMsg::IInstantMsgIdentityObserver* observer);
    bool End() override { return EndSubscription(); }
    bool StartSubscription() override { return false; }
    bool StartSubscription(Utils::CStringW userId);
    bool EndSubscription() override { return true; }
    bool RefreshSubscription() { return true; }
    bool OnSignalNotification(Msg::CBaseMessage* message) override;
    bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event) override;
    void SetRegistrationState(etRegistrationState state) override { m_nRegistrationState = state; }

    // The pairs of one notification, as handed to the observer.
    Utils::CArray<InstantMsg::CSIPXMPPAddress> ReadIdentities(const Msg::CSignalRemoteNotificationEvent& event);
    const Utils::CArray<ResourceUriInfo>& GetResourceUris() const { return m_arrResourceUris; }

private:
    void ReadSingleUser(const Msg::CSignalRemoteNotificationEvent& event,
                        Utils::CArray<InstantMsg::CSIPXMPPAddress>& identities);
    void ReadResourceList(const Msg::CSignalRemoteNotificationEvent& event,
                          Utils::CArray<InstantMsg::CSIPXMPPAddress>& identities);

    Utils::CStringW m_strPackage;
    ISignalInterface* m_pSignal;
    InstantMsg::IInstantMsgIdentityObserver* m_pIdentityObserver;
    Utils::CArray<ResourceUriInfo> m_arrResourceUris;
};

} // namespace Control
