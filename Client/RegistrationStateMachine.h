#pragma once
// Decides when the softphone logs in, which server it tries next, when it waits and retries, and
// how it follows the user, the network, a lost server, a login elsewhere, a login probation and
// system sleep and wake. It drives the user agent, hears the results as the delegate's
// notifications, and announces every change of state with "kStateMachineStateDidChange" (the new
// state as object). The behaviour of the eleven states is the transition table
// (RegistrationTransitions.cpp); this class runs it. One machine per process, main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Client/NetworkAvailability.h"
#include "Client/RegistrationTransitions.h"
#include "Client/platform/Notifications.h"
#include "Client/platform/RunLoop.h"
#include "Client/platform/StateMachine.h"
#include "Client/platform/SystemSleepMonitor.h"

namespace Client {

// The names this machine owns (the misspellings are part of them).
inline constexpr const char* kStateMachineStateDidChange = Note::StateMachineStateDidChange::name;
inline constexpr const char* kUserRequestToLogoff = Note::UserRequestToLogoff::name;
inline constexpr const char* kUserWillConect = Note::UserWillConect::name;
inline constexpr const char* kUserDidConnect = Note::UserDidConnect::name;
inline constexpr const char* kUserWillDisconnect = Note::UserWillDisconnect::name;
inline constexpr const char* kUserDidDisconnect = Note::UserDidDisconnect::name;
inline constexpr const char* kUserDidEnterCallPreservation = Note::UserDidEnterCallPreservation::name;
inline constexpr const char* kUserLoginDidFailedWithCredentialError = Note::UserLoginDidFailedWithCredentialError::name;
inline constexpr const char* kUserLoginFailedWithServerNotReachableError = Note::UserLoginFailedWithServerNotReachableError::name;
inline constexpr const char* kLocalNetworkInterface = "kLocalNetworkInterface";

class RegistrationStateMachine;

// What an event carries into the table's actions.
struct RegistrationEventContext {
    std::optional<unsigned> reason; // kLoginFailed
    std::string localAddress;       // kSIPServerConnected
};

// One registration state: its place in the table, the observers it registered on entry and the
// timers and delayed events it started, all dropped when it is left.
class BaseRegistrationState : public RegistrationState {
public:
    BaseRegistrationState(RegistrationStateMachine& machine, RegistrationStateId id, const char* name)
        : m_Machine(machine), m_Id(id), m_Name(name)
    {
    }
    ~BaseRegistrationState() override;

    RegistrationStateId stateId() const override { return m_Id; }
    const char* name() const override { return m_Name; }
    void didExit() override;
    void didEnter() override;
    void networkUp() override;
    void networkDown() override;
    void networkChanged() override;
    void systemSleep() override;
    void systemWake() override;

    StateMachine& registrationStateMachine();

protected:
    RegistrationStateMachine& machine() const { return m_Machine; }

private:
    friend class RegistrationStateMachine;
    void Forget();

    RegistrationStateMachine& m_Machine;
    RegistrationStateId m_Id;
    const char* m_Name;
    std::vector<ObserverToken> m_Observers;
    std::vector<RunLoop::TimerId> m_Pending; // delayed events and timers of this entry
};

class ServerSelectionState final : public BaseRegistrationState {
public:
    explicit ServerSelectionState(RegistrationStateMachine& machine);
    // Seconds until the retry timer fires; 0 when none is pending.
    double timeRemainingToCheckServerAvailabilty() const;

private:
    friend class RegistrationStateMachine;
    std::optional<RunLoop::TimerId> m_ServerSelectionTimer;
    double m_TimerFireDate = 0;
};

class RegistrationStateMachine final : public StateMachine, public NetworkStateDelegate {
public:
    struct Environment {
        NotificationCenter* center = nullptr;    // the interface's notifications
        NotificationCenter* workspace = nullptr; // kSystemWillSleep and kSystemDidWake
        RunLoop* loop = nullptr;
        // The system's interfaces when none is given.
        std::unique_ptr<NetworkAvailabilityChecker> networkChecker;
    };

    // Starts in Init. The user agent is not owned and must outlive the machine.
    RegistrationStateMachine(UserAgent* userAgent, Environment environment);
    ~RegistrationStateMachine() override;
    RegistrationStateMachine(const RegistrationStateMachine&) = delete;
    RegistrationStateMachine& operator=(const RegistrationStateMachine&) = delete;

    // StateMachine
    bool isConnected() override;
    bool isConnecting() override;
    bool isDisconnecting() override;
    bool isDisconnected() override;
    bool isFailingOver() override { return m_nFailoverState == kFailingOver; }
    bool isUserPreferredLogin() override { return m_nPreferredServerType == kUserPreferredServer; }
    bool isTryingAnotherServer() override { return m_bAnotherServer; }
    double retryTimer() override { return m_RetryTimer; }
    void setRetryTimer(double seconds) override { m_RetryTimer = seconds; }
    int failoverState() override { return m_nFailoverState; }
    void setFailoverState(int state) override;
    int userLoginState() override { return m_nUserLoginState; }
    void setUserLoginState(int state) override { m_nUserLoginState = state; }
    int preferredServerType() override { return m_nPreferredServerType; }
    void setPreferredServerType(int type) override { m_nPreferredServerType = type; }
    RegistrationState* currentState() override { return m_pCurrentState; }
    void setCurrentState(RegistrationState* state) override;
    RegistrationState* state(RegistrationStateId id) override;
    UserAgent* userAgent() override { return m_pUserAgent; }
    NetworkInteractor& networkStateInteractor() override { return *m_pNetworkStateInteractor; }

    // ICallServiceBackend
    bool isNetworkAvailable() override { return m_pNetworkStateInteractor->isAvailable(); }
    bool hasValidAccount() override;
    void placeAudioCall(const std::string& number, const std::string& name) override;

    // NetworkStateDelegate
    void networkAvailable() override;
    void networkUnavailable() override;
    void networkAvailabilityChanged() override;

    // Whether the machine takes the core to be idle: not registered and not registering, so that a
    // logoff would go unanswered.
    bool isCoreIdle() const { return m_bCoreIdle; }
    NotificationCenter& notificationCenter() { return *m_pCenter; }
    RunLoop& runLoop() { return *m_pLoop; }

private:
    friend class BaseRegistrationState;
    struct Continuation {
        BaseRegistrationState* state = nullptr;
        const Registration::Transition* row = nullptr;
        size_t next = 0;
        RegistrationEventContext context;
    };

    void Dispatch(BaseRegistrationState& state, Registration::Event event, const RegistrationEventContext& context);
    bool GuardHolds(BaseRegistrationState& state, Registration::Guard guard, const RegistrationEventContext& context);
    // Runs the row's actions from the given one; false when a held announcement stopped them.
    bool RunActions(BaseRegistrationState& state, const Registration::Transition& row, size_t from,
                    const RegistrationEventContext& context);
    void Perform(BaseRegistrationState& state, const Registration::Transition& row, const Registration::Action& action,
                 const RegistrationEventContext& context);
    void RunSelection(BaseRegistrationState& state, bool onEntry);
    void StartRetryTimer(BaseRegistrationState& state);
    void Later(BaseRegistrationState& state, double seconds, Registration::Event event);
    void Observe(BaseRegistrationState& state, Registration::Event event);
    void Announce();
    void StopRetryTimer();
    void SystemSleepAnnounced(SleepDelay* delay);
    void SystemWakeAnnounced();
    void EndSleepWait();

    // Fields in the order the machine holds them.
    std::vector<std::unique_ptr<BaseRegistrationState>> m_States; // by RegistrationStateId
    BaseRegistrationState* m_pCurrentState = nullptr;
    UserAgent* m_pUserAgent;
    double m_RetryTimer = kFirstRetryWait;
    int m_nFailoverState = 0;
    int m_nUserLoginState = kUserLoggedOff;
    int m_nPreferredServerType = 0;
    // The server the last selection chose, and whether it was another than the one before.
    std::string m_sLastServer;
    bool m_bAnotherServer = false;
    std::unique_ptr<NetworkStateInteractor> m_pNetworkStateInteractor;

    NotificationCenter* m_pCenter;
    NotificationCenter* m_pWorkspace;
    RunLoop* m_pLoop;
    std::vector<ObserverToken> m_MachineObservers;
    bool m_bCoreIdle = true;
    bool m_bLoginAwaited = false; // a login request sent that the core has not yet reported taken
    bool m_bLogoffSkipped = false; // the last logoff was not sent, the core being idle
    bool m_bEntering = false;
    // The sleep that waits for the logoff: the delay it holds, whether the logoff was confirmed,
    // and the announcement and remaining actions held back until the wait ends.
    SleepDelay* m_pSleepOffered = nullptr; // during kSystemWillSleep only
    SleepDelay* m_pSleepHeld = nullptr;
    bool m_bSleepWaiting = false;
    bool m_bLogoffConfirmed = false;
    bool m_bAnnouncementHeld = false;
    std::optional<Continuation> m_Continuation;
};

} // namespace Client
