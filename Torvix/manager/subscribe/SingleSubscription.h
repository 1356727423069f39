#pragma once
// The base of a manager that keeps one outbound subscription of one event package for the line
// (message waiting, the profile event, the registration state): start with its guard timer, end
// with the unsubscription and its failure, the answers, and the notification filter, driven by the
// package's row. A manager adds only what its own package does with a notification's body.

#include "core/StringW.h"
#include "manager/subscribe/SubscriptionMgr.h"

namespace Msg {
class CSignalRemoteNotificationEvent;
}

namespace Control {

// What tells the single subscriptions apart.
struct CSingleSubscriptionPackage {
    const wchar_t* eventPackage;
    const wchar_t* managerName; // in the subscription activity events
    int durationParameter;      // the configuration parameter of the duration, taken while it is 0
    int durationDefault;
    int resubscriptionTimerId;
    const wchar_t* resubscriptionTimerName;
    int guardTimerId; // the SUBSCRIBE's transaction timer
    const wchar_t* guardTimerName;
    int guardSeconds;
    int notificationType; // the signal event type of the package's NOTIFY
    int subscribeStatus;  // the status the outbound record starts with
    int logCategory;
    bool failuresAreWarnings; // else errors
    // True: without a subscription on a line, ending only reports it terminated and leaves the
    // state; false: the state becomes "unsubscribing" whatever was sent.
    bool endsOnlyWithLine;
    // True: the body of a terminating notification is still read.
    bool readsTerminatingBody;
    const wchar_t* subscribeFailure;
    const wchar_t* unsubscribeFailure;
    const wchar_t* answerSubject;     // names the subscription in the unsubscription's answer line
    const wchar_t* answerFailure;     // "... Error code= %d.\n"
    const wchar_t* emptyBodyLine;
};

class CSingleSubscription : public CSubscriptionMgr {
public:
    CSingleSubscription(const CSingleSubscriptionPackage& package, int signalingManagerId);
    ~CSingleSubscription() override;

    bool StartSubscription() override;
    void OnTimeoutResubscription() override;
    bool EndSubscription() override;
    void OnSubscriptionEnded() override;
    bool OnSignalNotification(Msg::CBaseMessage* event) override;
    bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event) override;
    void InitializeResubscriptionTimer() override;

    int GetDuration() const { return m_nDuration; }
    const CSingleSubscriptionPackage& Package() const { return m_Package; }

protected:
    // The SUBSCRIBE's target, taken at every start: the current user's SIP URI unless the manager
    // was given one.
    virtual Utils::CStringW SubscriptionTarget();
    // After a SUBSCRIBE went out (a refresh too).
    virtual void OnSubscribed() {}
    // At the start of EndSubscription, before the unsubscription.
    virtual void OnEnding() {}
    // Whether a notification is taken in the present state: subscribed or unsubscribing.
    virtual bool TakesNotification(const Msg::CSignalRemoteNotificationEvent& notification);
    // The notification's first body, not empty; the result is OnSignalNotification's.
    virtual bool OnNotificationBody(const Msg::CSignalRemoteNotificationEvent& notification,
                                    const Utils::CStringW& body) = 0;

    const CSingleSubscriptionPackage& m_Package;
    Utils::CStringW m_sEventPackage;
    Utils::CStringW m_sUserAddress;
    int m_nDuration;
};

} // namespace Control
