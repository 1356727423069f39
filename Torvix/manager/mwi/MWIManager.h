#pragma once
// The "message-summary" subscription of one signalling line: follows the user's mailbox, reports
// each change of its message-waiting state, reports every notification for the mailboxes of the
// call server's "aut-msg-wt" feature buttons, and answers the request for the last known state.
// Runs on the master signalling manager's listener thread.

#include <vector>

#include "core/Array.h"
#include "core/StringW.h"
#include "core/SyncLock.h"
#include "manager/subscribe/SubscriptionMgr.h"

namespace Control {

class CMWIManager : public CSubscriptionMgr {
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

    bool StartSubscription() override;
    void OnTimeoutResubscription() override;
    bool EndSubscription() override;
    void OnSubscriptionEnded() override;
    bool OnSignalNotification(Msg::CBaseMessage* event) override;
    bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event) override;
    void InitializeResubscriptionTimer() override;

    void OnMessageReceived(Msg::CBaseMessage* message);
    void OnGetMessageWaitingIndicationRequest(Msg::CBaseMessage* request);

    bool IsMessageWaiting() const { return m_bMessageWaiting; }
    int GetDuration() const { return m_nDuration; }
    std::vector<Utils::CStringW> GetButtonMailboxes();

private:
    void PostIndication(bool waiting, int primary, const Utils::CStringW& address);

    Utils::CStringW m_sEventPackage;
    Utils::CStringW m_sUserAddress;
    int m_nDuration;
    Utils::CArray<Utils::CStringW> m_ButtonMailboxes;
    bool m_bMessageWaiting;
    Utils::CSyncLock m_Lock;
};

} // namespace Control
