#pragma once
// The "reg" subscription of one signalling line: follows the user's own address of record, finds
// this endpoint's contact among those the registrar lists and reports what the registrar says of
// it (active, inactive, unregistered and why), other devices on the same address, and the
// probation wait before the next registration. Runs on the master signalling manager's listener
// thread; no lock.

#include "core/StringW.h"
#include "manager/subscribe/SingleSubscription.h"
#include "message/InternalMessages.h"

namespace SipEvents {
class CRegistrationContact;
}

namespace Control {

class CRegistrationStateManager : public CSingleSubscription {
public:
    static constexpr const wchar_t* kEventPackage = L"reg";
    static constexpr const wchar_t* kManagerName = L"registration";
    static constexpr int kResubscriptionTimerId = 17;
    static constexpr int kReRegistrationTimerId = 26;
    static constexpr int kSubscribeTimerId = 31;
    static constexpr int kSubscribeGuardSeconds = 32;

    explicit CRegistrationStateManager(int signalingManagerId);
    ~CRegistrationStateManager() override;

    bool Initialize(ISignalInterface* signalInterface, int queueId) override;
    bool StartSubscription() override;
    bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event) override;

    bool IsSubscribed();
    void InitializeReRegistrationTimer(int seconds);
    void StartReRegistrationTimer();
    void StopReRegistrationTimer();
    void GenerateRegistrationProbationWaitCompletedEvent();

    static bool isValidUUIDInstanceID(const Utils::CStringW& text) { return !text.IsEmpty(); }
    static Utils::CStringW GetUUIDFromInstanceID(const Utils::CStringW& value);
    static Utils::CStringW GetContactStringFromRegContact(const SipEvents::CRegistrationContact& contact);

    const Msg::CTimerMessage& ReRegistrationTimer() const { return m_ReRegistrationTimer; }

protected:
    bool TakesNotification(const Msg::CSignalRemoteNotificationEvent& notification) override;
    bool OnNotificationBody(const Msg::CSignalRemoteNotificationEvent& notification,
                            const Utils::CStringW& body) override;

private:
    Msg::CTimerMessage m_ReRegistrationTimer;
};

} // namespace Control
