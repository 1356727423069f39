#pragma once
// The owner of the call server's feature set on one signalling line: the subscription to the
// server's feature-status package (SUBSCRIBE, its answers, the wait for the first NOTIFY,
// resubscription and the end of the subscription, and the feature-set-discovered event that the
// line's activation waits for), and the merge of each NOTIFY's feature states into the line's
// feature lists, broadcast as the list event, with their effects on presence, pickup alerting and
// the active call. Everything runs on the listener thread of the master signalling manager, which
// routes the line's events and timer expiries here.

#include "core/StringW.h"
#include "core/SyncLock.h"
#include "manager/subscribe/SubscriptionMgr.h"
#include "manager/ztf/BaseFeature.h"
#include "manager/ztf/FeatureLineServices.h"
#include "manager/ztf/FeatureList.h"
#include "manager/ztf/FeatureRepository.h"
#include "message/InternalMessages.h"
#include "message/catalogue/Directory.h"

class ISignalInterface;

namespace Msg {
class CBaseMessage;
class CFeatureSetDiscovered;
class CSignalSubscribeResponseEvent;
} // namespace Msg

namespace Control {

class CFeatureManager : public CSubscriptionMgr, public IBaseFeatureObserver {
public:
    static constexpr const wchar_t* kEventPackage = L"kelvane-zj-feature-status";
    static constexpr const wchar_t* kManagerName = L"ztf";
    static constexpr int kLogCategory = 5; // ZTF

    explicit CFeatureManager(int signalingManagerId);
    ~CFeatureManager() override;

    // The phone model J470 cannot take the button module.
    void DiscoverTQXsupport();
    bool IsTQXSupported() const { return m_bTQXSupported; }

    // The line's presence and session managers and the process-wide session list are borrowed;
    // false (nothing else done) without a presence or session manager.
    bool Initialize(IFeaturePresence* presenceManager, IFeatureSessionManager* sessionManager,
                    ISignalInterface* signalInterface, IFeatureSessionList* sessionList, int queueId);
    using CSubscriptionMgr::Initialize;

    void InitializeResubscriptionTimer() override;
    bool StartSubscription() override;
    void OnTimeoutResubscription() override;
    bool EndSubscription() override;
    void OnSubscriptionEnded() override;
    bool OnSignalNotification(Msg::CBaseMessage* event) override;
    bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event) override;

    // Timer 28: the SUBSCRIBE went unanswered.
    void OnTimeoutSubscribe(const Utils::CStringW& managerName);
    // Timer 33: no "active" NOTIFY after a 202.
    void OnTimeoutConfirmation();
    // Timer 10: no invocation is kept yet, so the check only goes round again.
    void OnTimeoutForFeatureInvocation();
    // Routes an expiry of one of the manager's timers by id; false for any other id.
    bool OnTimerExpired(int timerId);

    void SubcriptionAttemptError();
    void SendFeatureSetDiscoveredEvent(bool discovered);
    void InitializeZTFConfirmationTimer();
    void OnSignalFeatureSetDiscovered(Msg::CFeatureSetDiscovered* event);
    // The bus messages the signalling manager hands on; 0 whether handled or not.
    int OnMessageReceived(Msg::CBaseMessage* message);

    // Broadcasts the list event: that one feature ("partial") or, without one, the whole list ("full").
    void FeatureStatusChanged(CBaseFeature* feature, bool serverDown);
    // The active call carries the feature's state as a session property while it is "on".
    void UpdateSessionInformation(Utils::CStringW fnu, Utils::CStringW state);
    void SendPresenceUpdate(Msg::etPRESENCE_STATE state, Msg::etPRESENCE_CHANNEL channel);
    // The feature list in the log, at the detailed level only.
    void Log();
    bool IsFeatureSupported(Utils::CStringW fnu);
    CZTFFeatureList* GetFeatures() { return &m_features; }
    CZTFFeatureList* GetReportedFeatures() { return &m_reportedFeatures; }

    bool IsFeatureSetDiscovered() const { return m_bFeatureSetDiscovered; }
    bool IsAwaitingFirstNotify() const { return m_bAwaitingFirstNotify; }
    int GetSubscriptionDuration() const { return m_nSubscriptionDuration; }
    const Utils::CStringW& GetUserName() const { return m_sUserName; }
    const Msg::CTimerMessage& FeatureInvocationTimer() const { return m_featureInvocationTimer; }
    const Msg::CTimerMessage& ConfirmationTimer() const { return m_confirmationTimer; }

private:
    void Activity(etSubscriptionState state);
    // Merges one feature of a feature-status document into the lists.
    void MergeReportedFeature(const Utils::CStringW& name, const Utils::CStringW& status,
                              const Utils::CArray<Msg::CZTFFeatureAttribute>& parameters,
                              const Utils::CStringW& entity, bool foreignEntity, bool foreignKvext);
    // The default session appearances, labels left to the capabilities.
    void GenerateCapabilitiesUpdatedEvent();

    Msg::CTimerMessage m_featureInvocationTimer;
    Utils::CStringW m_sEventPackage;
    CZTFFeatureList m_features;
    CZTFFeatureList m_reportedFeatures;
    Utils::CStringW m_sUserName;
    int m_nSubscriptionDuration;
    CZTFFeatureRepository m_repository;
    IFeaturePresence* m_pPresenceManager;
    IFeatureSessionManager* m_pSessionManager;
    bool m_bFeatureSetDiscovered;
    Utils::CSyncLock m_lock;
    bool m_bAwaitingFirstNotify;
    bool m_bTQXSupported;
    Msg::CTimerMessage m_confirmationTimer;
    IFeatureSessionList* m_pSessionList;
};

} // namespace Control
