#pragma once
// The presence hub of one signalling manager: creates and owns the presence subsystems, chooses
// the list or the per-contact subscriber, starts and ends them with the user's registration,
// hands them signal events, timers, contact and call changes, answers the presence requests of
// the bus and reports its subscription activity as "presence". Runs on the master signalling
// manager's thread; its lock guards only the cache of portal presentities.

#include <mutex>

#include "core/Array.h"
#include "core/StringW.h"
#include "manager/presence/PresenceSubsystem.h"
#include "manager/subscribe/SubscriptionMgr.h"
#include "manager/ztf/FeatureLineServices.h"
#include "message/catalogue/Directory.h"

class ISignalInterface;

namespace InstantMsg {
class IInstantMsgIdentityObserver;
}

namespace Msg {
class CBaseMessage;
class CBaseRequest;
class CBaseResponse;
} // namespace Msg

namespace Control {

class CBasePresenceSubscriber;
class CPresenceSubscriber;
class CPresenceListSubscriber;
class CWatcherInfoSubscriber;
class CPresencePublisher;
class CIMIdentitySubscriber;
class CSelfPresenceSubscriber;

// The presence manager as the signalling manager drives it; tests put a recorder in its place.
class IPresenceManager : public IFeaturePresence {
public:
    virtual bool Initialize(ISignalInterface* signal, int queueId, InstantMsg::IInstantMsgIdentityObserver* identity) = 0;
    virtual void StartSubscription(bool kelvaneEnvironment) = 0;
    virtual void EndSubscription() = 0;
    virtual void End() = 0;
    virtual bool OnMessageReceived(Msg::CBaseMessage* message) = 0;
};

// What a portal presence source would call; no such source exists, the base versions do nothing.
class IBQPPresenceObserver {
public:
    virtual ~IBQPPresenceObserver() = default;
    virtual void PresentityUpdated(Utils::CStringW, const Msg::CPersonPresence&, const Msg::CDevicePresence&) {}
    virtual void SubscriptionEnded() {}
    virtual void PresenceBlocked(Utils::CStringW) {}
    virtual void UserACLList(Msg::CUserACLEntry&) {}
    virtual void UserACLUpdate(Msg::CUserACLEntry&, Utils::CStringW) {}
    virtual void UserACLPending(Msg::CUserACLEntry&) {}
};

class CPresenceManager : public IPresenceSubsystemObserver, public IBQPPresenceObserver, public IPresenceManager {
public:
    explicit CPresenceManager(int signalingManagerId);
    ~CPresenceManager() override;
    CPresenceManager(const CPresenceManager&) = delete;
    CPresenceManager& operator=(const CPresenceManager&) = delete;

    // ---- IPresenceSubsystemObserver ----
    void OnSubsystemShutdown(etPresenceSubsystem subsystem) override;
    void OnLocalPresenceUpdated() override;
    void OnListSubscriptionNotSupported() override;

    // ---- IBQPPresenceObserver ----
    void PresentityUpdated(Utils::CStringW propertyType, const Msg::CPersonPresence& person,
                           const Msg::CDevicePresence& device) override;
    void SubscriptionEnded() override;
    void PresenceBlocked(Utils::CStringW userId) override;
    void UserACLList(Msg::CUserACLEntry& entry) override;
    void UserACLUpdate(Msg::CUserACLEntry& entry, Utils::CStringW action) override;
    void UserACLPending(Msg::CUserACLEntry& entry) override;

    // ---- driven by the signalling manager ----
    bool Initialize(ISignalInterface* signal, int queueId, InstantMsg::IInstantMsgIdentityObserver* identity) override;
    void StartSubscription(bool kelvaneEnvironment) override;
    void EndSubscription() override;
    void End() override;
    bool OnMessageReceived(Msg::CBaseMessage* message) override;

    void CheckForCompleteShutdown();
    void SendSubscriptionStateEvent(etSubscriptionState state);
    void SendResponse(Msg::CBaseRequest* request, Msg::CBaseResponse* response);
    void CleanResources();
    bool GetCachedBQCPresentity(Msg::CUserPresentity& presentity);
    bool GetCachedBQCPresentity(Utils::CStringW userId, Msg::CUserPresentity& presentity);

    // ---- for tests ----
    int GetState() const { return m_nState; }
    int GetPresenceServerKind() const { return m_nPresenceServerKind; }
    bool IsCapabilitiesHandled() const { return m_bCapabilitiesHandled; }
    bool HasSubsystems() const { return m_pPublisher != nullptr; }
    CBasePresenceSubscriber* GetActiveContactSubscriber() const { return m_pActiveSubscriber; }
    CPresenceSubscriber* GetPerContactSubscriber() const { return m_pPerContact; }
    CPresenceListSubscriber* GetListSubscriber() const { return m_pList; }
    CWatcherInfoSubscriber* GetWatcherInfoSubscriber() const { return m_pWatcherInfo; }
    CPresencePublisher* GetPublisher() const { return m_pPublisher; }
    CIMIdentitySubscriber* GetIMIdentitySubscriber() const { return m_pIMIdentity; }
    CSelfPresenceSubscriber* GetSelfPresenceSubscriber() const { return m_pSelf; }
    // How the subscribers wait between unsubscription attempts (tests record instead of sleeping).
    void SetDelayFunction(CSubscriptionMgr::DelayFunction delay);

    // One row of the dispatch: a message by category and type (or timer id), its action, and what
    // OnMessageReceived answers for it (the publish response answers the publisher's result).
    enum class etResult { kTrue, kFalse, kAction };
    struct SDispatchRow {
        int category;
        int type;
        bool (CPresenceManager::*action)(Msg::CBaseMessage*);
        etResult result;
    };
    static const SDispatchRow kDispatch[];
    static const unsigned kDispatchRows;

private:
    // Actions of the dispatch table.
    bool OnLoginStatus(Msg::CBaseMessage* message);
    bool OnLoginStarted(Msg::CBaseMessage* message);
    bool OnNotifyTimer(Msg::CBaseMessage* message);
    bool OnOfflineQueryTimer(Msg::CBaseMessage* message);
    bool OnListTimer(Msg::CBaseMessage* message);
    bool OnResubscriptionTimer(Msg::CBaseMessage* message);
    bool OnPeriodicPublishTimer(Msg::CBaseMessage* message);
    bool OnPublicationRefreshTimer(Msg::CBaseMessage* message);
    bool OnCallStateActive(Msg::CBaseMessage* message);
    bool OnCallStateIdle(Msg::CBaseMessage* message);
    bool ProcessCapabilitiesUpdatedEvent(Msg::CBaseMessage* message);
    bool OnContactListUpdated(Msg::CBaseMessage* message);
    bool OnSetLocalUserPresence(Msg::CBaseMessage* message);
    bool OnGetPresenceRequest(Msg::CBaseMessage* message);
    bool OnGetPresenceListRequest(Msg::CBaseMessage* message);
    bool ProcessGetUserPresentityRequest(Msg::CBaseMessage* message);
    bool ProcessPortalRequest(Msg::CBaseMessage* message);
    bool ProcessGetACLListRequest(Msg::CBaseMessage* message);
    bool OnRemoteSubscribe(Msg::CBaseMessage* message);
    bool OnSubscriberTerminated(Msg::CBaseMessage* message);
    bool OnSubscribeResponse(Msg::CBaseMessage* message);
    bool OnPublishResponse(Msg::CBaseMessage* message);
    bool OnPresenceNotification(Msg::CBaseMessage* message);
    bool OnPresenceListNotification(Msg::CBaseMessage* message);
    bool OnWatcherInfoNotification(Msg::CBaseMessage* message);

    // Subsystems are deleted only once no operation of theirs is under way: entries count their
    // depth, and a clean-up asked for inside one runs when the outermost entry returns.
    class CEntry {
    public:
        explicit CEntry(CPresenceManager& manager);
        ~CEntry();

    private:
        CPresenceManager& m_Manager;
    };

    CPresenceSubscriber* m_pPerContact;
    CPresenceListSubscriber* m_pList;
    CWatcherInfoSubscriber* m_pWatcherInfo;
    CPresencePublisher* m_pPublisher;
    CIMIdentitySubscriber* m_pIMIdentity;
    CSelfPresenceSubscriber* m_pSelf;
    CBasePresenceSubscriber* m_pActiveSubscriber;
    int m_nSignalingManagerId;
    int m_nStartedId;
    bool m_bKelvaneEnvironment;
    int m_nState;
    int m_nPresenceServerKind;
    bool m_bCapabilitiesHandled;
    Utils::CArray<Msg::CUserACLEntry> m_AccessList;
    Utils::CArray<Msg::CUserPresentity> m_PresentityCache;
    std::mutex m_Lock;

    int m_nDepth = 0;
    bool m_bCleanPending = false;
    CSubscriptionMgr::DelayFunction m_Delay;
};

} // namespace Control
