#pragma once
// The SIP registration of one signalling manager with its controller: discovery, REGISTER and its
// refresh, every REGISTER response, redirection, the un-REGISTER, link failures, the states the
// registration event package reports, the activate-login re-registration and the shared-control
// checks. Every SIP action goes through the facade; every outcome is a bus message. Runs on the
// master signalling manager's listener thread only.

#include "core/StringW.h"
#include "bus/MessageManager.h"
#include "manager/msm/MsmTypes.h"
#include "message/InternalMessages.h"

class ISignalInterface;
class CMessageListener;

namespace Msg {
class CBaseMessage;
class CSignalRegisterResponseEvent;
class CSignalRegisterRedirectEvent;
class CSignalUnregisterResponseEvent;
class CRegistrationStateChangeEvent;
class CSocketConnectionEvent;
class CContactsRegisteredEvent;
} // namespace Msg

namespace Control {

class ISharedControlManager;

// What one REGISTER response leads to, before the shared-control check and the facade's turn.
struct CRegisterOutcome {
    enum etAction { kSuccess, kRetryLater, kFail, kMinExpires } action;
    int loginCode;  // for kFail
    bool keepsState; // kFail that leaves the state at registering
};

// The response table: the code and reason of a REGISTER response, the retry-after (-1 when absent).
CRegisterOutcome ClassifyRegisterResponse(int code, const Utils::CStringW& reason, int retryAfter);

class CRegistrationManager : public IMessageListenerObserver {
public:
    static constexpr int kMinRefreshSeconds = 15;

    explicit CRegistrationManager(int id);
    ~CRegistrationManager() override;
    CRegistrationManager(const CRegistrationManager&) = delete;
    CRegistrationManager& operator=(const CRegistrationManager&) = delete;

    bool Initialize(const Utils::CStringW& userName, ISignalInterface* signal, CMessageListener* listener);
    bool Terminate();
    // Where shared-control addresses go; may be null.
    void SetSharedControlManager(ISharedControlManager* sharedControl) { m_pSharedControl = sharedControl; }

    int StartRegistration();
    int StopRegistration();
    int BeginActivateLogin();
    int PostUnregistration();
    int StopOutboundNetworkServices();
    void SendLoginStatusMessage(bool send, int status);

    void OnMessageReceived(Msg::CBaseMessage* message) override;

    // The controller is shut down while it waits out a registrar's Retry-After: the retry goes too.
    void CancelRetry();
    // A refusal with a Retry-After holds every REGISTER to this controller until its timer 1.
    bool IsWaitingRetryAfter() const { return m_bRetryAfterWait; }
    // A time-out or transport failure would move the registration to another server of the
    // controller's DNS resolution rather than fail it.
    bool CanMoveToNextServer() const;
    // The registration is still working through the servers of the controller's resolution.
    bool IsWorkingThroughServers() const;

    bool IsRegistered() const { return m_nState == eRegRegisteredActive || m_nState == eRegRegisteredInactive; }
    bool IsUnRegistered() const { return m_nState == eRegUnregistered; }
    int GetRegistrationState() const { return m_nState; }
    int GetNextRegistrationAttemptTimerVal() const;
    const Utils::CStringW& GetCurrentContact() const { return m_sCurrentContact; }
    bool IsMultipleContactsRegistered() const { return m_bMultipleContacts; }
    const Msg::CTimerMessage& NextAttemptTimer() const { return m_NextAttemptTimer; }
    const Msg::CTimerMessage& ResponseTimer() const { return m_ResponseTimer; }

private:
    int Discover();
    int Register();
    void OnRegistered();
    bool PostTimerMessage(Msg::CTimerMessage& timer, int seconds, bool randomize);
    // cause and answer say why a failed login failed (Msg::etLoginFailureCause).
    void CompleteLogin(int code, bool fatal, int cause = 0, const Utils::CStringW& answer = Utils::CStringW());
    // The registration stands: tells the bus which contacts are registered and completes the login.
    void AnnounceRegistered(Msg::CContactsRegisteredEvent& registered);
    void CompleteUnregister(int code);
    void IsUnregistrationComplete();
    void ProcessLinkFailure();
    // Tears the line down and discovers the next untried server; false when there is none.
    bool MoveToNextServer();
    bool IsAnonymous() const;
    void DispatchSignalingEvent(Msg::CBaseMessage* message);
    void OnSignalRegistrationUpdate(Msg::CSignalRegisterResponseEvent* event);
    // False when the check ended the login.
    bool CheckSharedControl(Msg::CSignalRegisterResponseEvent* event);
    void OnSignalRegistrationRedirect(Msg::CSignalRegisterRedirectEvent* event);
    void OnSignalUnregistrationUpdate(Msg::CSignalUnregisterResponseEvent* event);
    // True when the registration moved on to the next server of the controller.
    bool OnRegistrationResponseTimeout();
    void OnConnectEvent(Msg::CSocketConnectionEvent* event);
    void OnRegistrationStateChange(Msg::CRegistrationStateChangeEvent* event);
    void OnProbationWaitCompleted();
    void Broadcast(Msg::CBaseMessage& message, bool withTarget = true);

    int m_nId;
    ISignalInterface* m_pSignal;
    int m_nState;
    bool m_bInitialized;
    int m_nUnregistrationResult;
    Utils::CStringW m_sCurrentContact;
    Utils::CStringW m_sUserName;
    CMessageListener* m_pListener;
    Msg::CTimerMessage m_NextAttemptTimer;
    Msg::CTimerMessage m_ResponseTimer;
    bool m_bMultipleContacts;
    bool m_bActivateLoginPending;
    ISharedControlManager* m_pSharedControl;
    // The registrar put our contact on probation: register again when its wait is over.
    bool m_bProbationWait = false;
    bool m_bRetryAfterWait = false;
    // A server of this discovery has taken a REGISTER: its later failures are the controller's own.
    bool m_bRegisteredSinceDiscovery = false;
    // The registration has left a server of this discovery for the next one.
    bool m_bMovedToNextServer = false;
    // Our own wait ended the last server's REGISTER and moved on: the line library's transaction of
    // that REGISTER, as long as our wait, may still report its own time-out.
    bool m_bOwnWaitMovedOn = false;
};

} // namespace Control
