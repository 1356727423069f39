#pragma once
// The base of every manager that owns SIP event subscriptions on one signalling line: the records
// of its outbound subscriptions and inbound subscribers, subscribing, refreshing and unsubscribing
// through the signalling facade, the resubscription and guard timers, and the NOTIFY and SUBSCRIBE
// response filters the signalling manager calls. It knows its owners only through the virtual
// hooks, and reaches the signalling manager only by events on the bus; everything runs on the
// listener thread of the master signalling manager.

#include <functional>

#include "adaptor/signalapi/SignalAdaptorTypes.h"
#include "core/Array.h"
#include "core/StringW.h"
#include "manager/subscribe/SubscriptionInfo.h"
#include "message/InternalMessages.h"

class ISignalInterface;

namespace Msg {
class CBaseMessage;
class CSignalSubscribeResponseEvent;
} // namespace Msg

namespace Control {

// The user's registration as a subscription owner follows it.
enum etRegistrationState : int32_t {
    eRegistrationUnregistered = 0,
    eRegistrationUnregistering = 3,
    eRegistrationRegistering = 4,
    eRegistrationRegisteredActive = 5,
};

// Results of Unsubscribe besides the facade's own.
enum etUnsubscribeResult : int32_t {
    eUnsubscribeInvalidArgument = 12, // empty far-end address
    eUnsubscribeNotRegistered = 17,
    eUnsubscribeInvalidIndex = 21,
    // A facade result that ends the retries as a success does: the subscription is already gone.
    eUnsubscribeAlreadyEnded = 61,
};

class CSubscriptionMgr {
public:
    typedef std::function<void(int milliseconds)> DelayFunction;

    static constexpr int kUnsubscribeAttempts = 3;
    static constexpr int kUnsubscribeRetryDelayMs = 1000;
    static constexpr int kResubscriptionBaseMs = 20000;
    static constexpr int kResubscriptionSpreadMs = 20000;

    explicit CSubscriptionMgr(int signalingManagerId);
    CSubscriptionMgr(const CSubscriptionMgr&) = delete;
    CSubscriptionMgr& operator=(const CSubscriptionMgr&) = delete;
    virtual ~CSubscriptionMgr();

    // ---- the hooks, in the order the owners rely on ----
    virtual bool Initialize(ISignalInterface* signalInterface, int queueId);
    virtual bool End();
    virtual bool StartSubscription();
    virtual void OnTimeoutResubscription();
    virtual bool EndSubscription();
    virtual void OnSubscriptionEnded();
    virtual bool AcceptSubscription(int lineNumber, int duration, bool authorizationPending);
    virtual bool DenySubscription(int lineNumber);
    virtual void RemoveOutboundSubscriptionInfo(int index);
    virtual void RemoveOutboundSubscriptionLine(int lineNumber);
    virtual bool AddOutboundSubscriptionInfo(CSubscriptionInfo& info);
    virtual bool RemoveSubscription(Utils::CStringW user, Utils::CStringW eventPackage);
    virtual bool RemoveSubscription(int lineNumber);
    virtual bool UpdateOutboundSubscriptionInfo(Utils::CStringW user, Utils::CStringW eventPackage, int state);
    virtual int GetStateFromSubscriptionInfo(Utils::CStringW user, Utils::CStringW eventPackage);
    virtual void AddSubscriber(Utils::CStringW localUser, Utils::CStringW user, int lineNumber);
    virtual void RemoveSubscriber(int lineNumber);
    virtual bool IsSubscriber(Utils::CStringW user);
    virtual bool OnSignalNotification(Msg::CBaseMessage* event);
    virtual bool CheckOutboundInfoOnSubscriptionResponse();
    virtual bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event);
    virtual void LogSubscribers();
    virtual void LogSubscriptions();
    virtual void InitializeResubscriptionTimer();

    // ---- the base's own operations ----
    bool Subscribe(const Utils::CStringW& uri, const Utils::CStringW& eventPackage, int duration, int status,
                   int data);
    // attempts: how many tries, one second apart, before the failure is returned.
    int Unsubscribe(const Utils::CStringW& uri, const Utils::CStringW& eventPackage, int index,
                    int attempts = kUnsubscribeAttempts);

    int FindOutboundSubscriptionInfo(Utils::CStringW user, Utils::CStringW eventPackage);
    int FindOutboundSubscriptionInfo(int lineNumber);
    int FindOutboundSubscriptionInfoByData(int data);
    int FindInboundSubscriptionInfo(int lineNumber);
    CSubscriptionInfo* GetOutboundSubscription(int index);
    int GetNumOutboundSubscriptions();
    int GetNumInboundSubscriptions();
    CSubscriptionInfo* GetInboundSubscription(int index);

    bool IsRegistered() const { return m_nRegistrationState == eRegistrationRegisteredActive; }
    bool IsUnregistered() const { return m_nRegistrationState == eRegistrationUnregistered; }
    bool IsUnregistering() const { return m_nRegistrationState == eRegistrationUnregistering; }
    int GetRegistrationState() const { return m_nRegistrationState; }
    bool IsInitialized() const { return m_bInitialized; }
    int GetQueueId() const { return m_nQueueId; }
    int GetSignalingManagerId() const { return m_nSignalingManagerId; }

    // -1 empties the list (deleting every record); an index inside it deletes that record.
    void RemoveOutboundSubscription(int index);
    void RemoveInboundSubcription(int index);

    void StartResubscriptionTimer();
    void CancelResubscriptionTimer();
    int GetResubscriptionTimerValueMs();

    void InitializeTransactionTimer(int timerId, const Utils::CStringW& name, int seconds);
    void StartTransactionTimer();
    void CancelTransactionTimer();
    void OnTimeoutSubscribe(const Utils::CStringW& managerName);

    void SendSubscriptionActivityEvent(const Utils::CStringW& managerName, etSubscriptionState state);

    // The answer to the SUBSCRIBE of a manager that keeps one outbound subscription: cancels the
    // transaction timer; while unsubscribing it ends the subscription; 200/202 make it active; 423
    // takes the server's minimum duration; anything else ends it, logged with failureFormat (given
    // the code). True for 423 and a refusal, which the base answers with a new SUBSCRIBE or its own
    // handling.
    bool OnSingleSubscriptionAnswer(const Msg::CSignalSubscribeResponseEvent& event, const Utils::CStringW& managerName,
                                    int logCategory, const wchar_t* what, const wchar_t* failureFormat, int& duration);

    bool SignalNotificationFilter(Msg::CBaseMessage* event);
    bool SignalSubscriptionResponseFilter(Msg::CSignalSubscribeResponseEvent* event);

    // How the thread waits between unsubscription attempts; tests put a recorder in place of sleeping.
    void SetDelayFunction(DelayFunction delay);

    const Msg::CTimerMessage& ResubscriptionTimer() const { return m_ResubscriptionTimer; }
    const Msg::CTimerMessage& TransactionTimer() const { return m_TransactionTimer; }

protected:
    Msg::CTimerMessage m_ResubscriptionTimer;
    Msg::CTimerMessage m_TransactionTimer;
    Utils::CArray<CSubscriptionInfo*> m_OutboundSubscriptions;
    Utils::CArray<CSubscriptionInfo*> m_InboundSubscriptions;
    bool m_bInitialized;
    int m_nRegistrationState;
    int m_nQueueId;
    ISignalInterface* m_pSignalInterface;
    int m_nSignalingManagerId;

private:
    static void DeleteAll(Utils::CArray<CSubscriptionInfo*>& list);
    DelayFunction m_Delay;
};

} // namespace Control
