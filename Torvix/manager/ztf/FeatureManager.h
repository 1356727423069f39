#pragma once
// The owner of the call server's feature set on one signalling line: the subscription to the
// server's feature-status package (SUBSCRIBE, its answers, the wait for the first NOTIFY,
// resubscription and the end of the subscription, and the feature-set-discovered event that the
// line's activation waits for), and the merge of each NOTIFY's feature states into the line's
// feature lists, broadcast as the list event, with their effects on presence, pickup alerting and
// the active call; the line's buttons and appearances from the capabilities; the invocation of a
// feature by a feature call or a call session, answered to its requester. Everything runs on the
// listener thread of the master signalling manager, which routes the line's events and timer
// expiries here.

#include <memory>
#include <vector>

#include "core/StringW.h"
#include "core/SyncLock.h"
#include "manager/session/SessionManagerInterfaces.h"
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
class CBaseRequest;
class CBaseResponse;
class CCapabilitiesUpdatedEvent;
class CFeatureSetDiscovered;
class CSignalLineEvent;
class CSignalSubscribeResponseEvent;
class CZTFFeatureInvocationRequest;
class CZTFFeaturesListRequest;
} // namespace Msg

namespace Control {

// Completes an address without a domain with the configured SIP domain.
Utils::CStringW ConvertToURL(Utils::CStringW& address);
// The smallest media port range that a number of line appearances needs.
int DetermineMinPortRange(int appearances);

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
    // Timer 10: answers 5 to the invocations that the call server left unanswered, then goes round again.
    void OnTimeoutForFeatureInvocation();
    // Routes an expiry of one of the manager's timers by id; false for any other id.
    bool OnTimerExpired(int timerId);

    void SubcriptionAttemptError();
    void SendFeatureSetDiscoveredEvent(bool discovered);
    void InitializeZTFConfirmationTimer();
    void OnSignalFeatureSetDiscovered(Msg::CFeatureSetDiscovered* event);
    // The bus messages the signalling manager hands on; 0 whether handled or not.
    int OnMessageReceived(Msg::CBaseMessage* message);
    void OnCapabilitiesMessage(Msg::CCapabilitiesUpdatedEvent* event);
    void OnFeaturesListMessage(Msg::CZTFFeaturesListRequest* request);
    // Dropped while shared control mirrors the line.
    void OnFeatureInvocationMessage(Msg::CZTFFeatureInvocationRequest* request);
    void OnFeaturesListRequest(Msg::CZTFFeaturesListRequest* request);
    int OnFeatureInvocationRequest(Msg::CZTFFeatureInvocationRequest* request);
    // Completes a response from its request and puts it on the bus.
    bool GenerateResponse(Msg::CBaseResponse* response, Msg::CBaseRequest* request, eReturnCode code);
    // Answers the pending invocation request of that FNU, when there is one.
    void GenerateFeatureInvocationResponse(eReturnCode code, Utils::CStringW fnu);
    // Takes the first pending request of that type (and FNU, unless empty) out of the store.
    std::unique_ptr<Msg::CBaseMessage> GetPendingMessage(unsigned int type, Utils::CStringW fnu);
    std::unique_ptr<Msg::CBaseMessage> GetPendingMessage(unsigned int type);
    size_t PendingRequestCount() const { return m_pendingMessages.size(); }

    // ---- capabilities and labels ----
    // The default session appearances, labelled from the personal labels.
    void GenerateCapabilitiesUpdatedEvent();
    // The line appearances of an event's buttons, with the port range they need.
    void GenerateCapabilitiesUpdatedEvent(Msg::CCapabilitiesUpdatedEvent* event);
    void OnCapabilitiesUpdatedEvent(Msg::CCapabilitiesUpdatedEvent* event) { GenerateCapabilitiesUpdatedEvent(event); }
    // The feature list from an event's buttons, or from its home features when it has no buttons.
    void InitializeCapsData(Msg::CCapabilitiesUpdatedEvent* event);
    void UpdatePersonalizeLabels(Msg::CCapabilitiesUpdatedEvent* event);

    // ---- invocation ----
    // 2 when started, 0 when the session manager succeeded without a session, else a failure code.
    eReturnCode InvokeFeature(CBaseFeature& request);
    eReturnCode CancelInvokeFeature(Utils::CStringW fnu, Utils::CStringW address);
    CBaseFeature* FindFeature(int sessionId);
    CBaseFeature* FindFeature(Utils::CStringW fnu);
    CBaseFeature* FindFeatureByLocation(int location);
    Utils::CStringW GetFeatureState(Utils::CStringW fnu);
    void FeatureStatusUpdate(Utils::CStringW fnu, Utils::CStringW state);
    bool OnSignalingEvent(Msg::CSignalLineEvent* event);
    void FeatureInvocationFailed(Utils::CStringW fnu, Utils::CStringW state, Utils::CStringW address, eReturnCode code,
                                 int location) override;
    void FeatureInvocationSuccessful(Utils::CStringW fnu, Utils::CStringW state, Utils::CStringW address,
                                     int location) override;
    void FeatureInvocationInProgress(Utils::CStringW fnu, Utils::CStringW state, Utils::CStringW address) override;
    // The manager as the line's session manager sees it.
    ISessionFeatureManager* GetSessionFeatureManager() { return &m_sessionSide; }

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
    // The table of known features, filled when first needed: most logins never look at it.
    CZTFFeatureRepository& Repository()
    {
        if (m_repository.IsEmpty())
            m_repository.Create();
        return m_repository;
    }
    void Activity(etSubscriptionState state);
    // Merges one feature of a feature-status document into the lists.
    void MergeReportedFeature(const Utils::CStringW& name, const Utils::CStringW& status,
                              const Utils::CArray<Msg::CZTFFeatureAttribute>& parameters,
                              const Utils::CStringW& entity, bool foreignEntity, bool foreignKvext);
    // The list entry of a feature by the rule of its FNU; intercoms by location when one is given.
    CBaseFeature* FindEntry(CZTFFeatureList& list, const Utils::CStringW& fnu, const Utils::CStringW& address,
                            int location);
    // A call session for a feature; 2 with the session's id kept on the entry, else the refusal.
    eReturnCode StartFeatureSession(CBaseFeature& entry, const Utils::CStringW& fnu, const Utils::CStringW& destination,
                                    const Utils::CStringW& requestURI, const Utils::CStringW& property,
                                    const Utils::CStringW& address, int location);
    void EndCallSessionWithProperty(const Utils::CStringW& property);
    // Answers every running invocation with code 5.
    void AnswerPendingInvocations();

    // The session library reaches the manager only through its own interface.
    class CSessionSide : public ISessionFeatureManager {
    public:
        explicit CSessionSide(CFeatureManager& owner) : m_owner(owner) {}
        const Msg::CZTFFeature* FindFeature(int sessionId) override;
        void FeatureInvocationSuccessful(const Utils::CStringW& feature, const Utils::CStringW& state,
                                         const Utils::CStringW& address, int location) override;
        void FeatureInvocationFailed(const Utils::CStringW& feature, const Utils::CStringW& state,
                                     const Utils::CStringW& address, int status, int location) override;
        void FeatureStatusUpdate(const Utils::CStringW& feature, const Utils::CStringW& state) override;
        Utils::CStringW GetFeatureState(const Utils::CStringW& feature) override;
        void OnSignalingEvent(Msg::CSignalBaseEvent* event) override;

    private:
        CFeatureManager& m_owner;
    };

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
    // Clones of the invocation requests not answered yet.
    std::vector<std::unique_ptr<Msg::CBaseMessage>> m_pendingMessages;
    CSessionSide m_sessionSide;
};

} // namespace Control
