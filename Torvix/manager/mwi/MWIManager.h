#pragma once
// The "message-summary" subscription of one signalling line: follows the user's mailbox, reports
// each change of its message-waiting state and of its count of new voice messages, reports every
// notification for the mailboxes of the call server's "aut-msg-wt" feature buttons, and answers the
// request for the last known state. A server's unsolicited summary of the user's own mailbox is
// reported as well. Runs on the master signalling manager's listener thread.

#include <vector>

#include "core/Array.h"
#include "core/StringW.h"
#include "core/SyncLock.h"
#include "manager/subscribe/SingleSubscription.h"

namespace Control {

class CMWIManager : public CSingleSubscription {
public:
    static constexpr const wchar_t* kEventPackage = L"message-summary";
    static constexpr const wchar_t* kManagerName = L"mwi";
    static constexpr int kResubscriptionTimerId = 13;
    static constexpr int kSubscribeTimerId = 27;
    static constexpr int kSubscribeGuardSeconds = 32;
    static constexpr int kLogCategory = 32; // MSM
    // The body's status words: 1 "yes", 2 "no".
    static constexpr int kStatusYes = 1;
    static constexpr int kStatusNo = 2;

    explicit CMWIManager(int signalingManagerId);
    ~CMWIManager() override;

    using CSubscriptionMgr::Initialize;
    // address: the line's login user name (a SIP URI or its user part), the SUBSCRIBE's target.
    virtual bool Initialize(const Utils::CStringW& address, ISignalInterface* signalInterface, int queueId);

    void OnSubscriptionEnded() override;

    void OnMessageReceived(Msg::CBaseMessage* message);
    void OnGetMessageWaitingIndicationRequest(Msg::CBaseMessage* request);

    bool IsMessageWaiting() const { return m_bMessageWaiting; }
    std::vector<Utils::CStringW> GetButtonMailboxes();

protected:
    Utils::CStringW SubscriptionTarget() override { return m_sGivenAddress; }
    void OnSubscribed() override;
    void OnEnding() override;
    bool TakesNotification(const Msg::CSignalRemoteNotificationEvent& notification) override;
    bool OnNotificationBody(const Msg::CSignalRemoteNotificationEvent& notification,
                            const Utils::CStringW& body) override;

private:
    void PostIndication(bool waiting, int primary, const Utils::CStringW& address, int newMessages = -1);

    Utils::CStringW m_sGivenAddress;
    Utils::CArray<Utils::CStringW> m_ButtonMailboxes;
    bool m_bMessageWaiting;
    // The own mailbox's count last reported (-1 none), and the status of its unsolicited summaries.
    int m_nNewMessages = -1;
    int m_nUnsolicitedStatus = kStatusNo;
    Utils::CSyncLock m_Lock;
};

} // namespace Control
