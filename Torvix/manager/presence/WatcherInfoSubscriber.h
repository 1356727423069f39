#pragma once
// The watcher information of the user's own presence: a "presence.winfo" subscription at the
// presence server, whose documents are read, logged and kept; the pending watchers they name are
// reported back with a "presence.wauth" PUBLISH. Runs on the master signalling manager's thread.

#include "core/Array.h"
#include "core/StringW.h"
#include "manager/presence/PresenceSubsystem.h"
#include "message/sipevents/WatcherInfoEvent.h"
#include "manager/subscribe/SubscriptionMgr.h"

namespace Control {

class CWatcherInfoSubscriber : public CSubscriptionMgr {
public:
    static constexpr int kResubscriptionTimerId = 32;

    CWatcherInfoSubscriber(IPresenceSubsystemObserver* observer, int signalingManagerId);
    ~CWatcherInfoSubscriber() override = default;

    bool Initialize(ISignalInterface* signalInterface, int queueId) override;
    bool End() override;
    bool StartSubscription() override;
    bool EndSubscription() override;
    bool OnSignalNotification(Msg::CBaseMessage* message) override;
    bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event) override;
    void InitializeResubscriptionTimer() override;

    void SendPublishForPresenceWatcherAuthorization(SipEvents::CWatcherInfoEvent& document);

    int GetLineNumber() const { return m_nLineNumber; }
    int GetDuration() const { return m_nDuration; }
    Utils::CStringW GetSubscriptionURI() const { return m_strSubscriptionURI; }
    const Utils::CArray<SipEvents::CWatcherList>& GetWatcherLists() const { return m_arrWatcherLists; }

private:
    void ShutDown();

    etPresenceSubsystem m_PresenceSubsystem;
    int m_nLineNumber;
    int m_nDuration;
    IPresenceSubsystemObserver* m_pObserver;
    Utils::CStringW m_strSubscriptionURI;
    Utils::CStringW m_strEventPackage;
    Utils::CArray<SipEvents::CWatcherList> m_arrWatcherLists;
};

} // namespace Control
