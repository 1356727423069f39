#pragma once
// What the interface sees of the registration state machine, of its states and of its network
// watcher. The machine itself lives in the application shell; components below it (the call
// services, the service finder) reach it through these interfaces. Main thread only.

#include <string>

#include "Client/platform/CallServiceInteractor.h"

class UserAgent;

namespace Client {

// The eleven registration states, in the order the machine holds them.
enum class RegistrationStateId {
    Init,
    ServerSelection,
    LoggingIn,
    LoggedIn,
    NetworkUnavailable,
    CallPreservation,
    LoggingOff,
    ServerDeactivating,
    LoggedInElseWhere,
    LoginProbation,
    SystemSleep,
};
inline constexpr int kRegistrationStateCount = 11;

// One registration state. The machine enters and leaves it and hands it the network and sleep
// events; a state that has nothing to do for an event ignores it.
class RegistrationState {
public:
    virtual ~RegistrationState() = default;
    virtual RegistrationStateId stateId() const = 0;
    // The state's class name, for log lines.
    virtual const char* name() const = 0;
    virtual void didExit() = 0;
    virtual void didEnter() = 0;
    virtual void networkUp() = 0;
    virtual void networkDown() = 0;
    virtual void networkChanged() = 0;
    virtual void systemSleep() = 0;
    virtual void systemWake() = 0;
};

// Hears the network watcher's three events; each is optional.
class NetworkStateDelegate {
public:
    virtual ~NetworkStateDelegate() = default;
    virtual void networkAvailable() {}
    virtual void networkUnavailable() {}
    virtual void networkAvailabilityChanged() {}
};

// The network watcher the machine owns.
class NetworkInteractor {
public:
    virtual ~NetworkInteractor() = default;
    virtual bool startMonitoring() = 0;
    // Whether an active interface exists now, monitoring or not.
    virtual bool isAvailable() = 0;
    virtual void stopMonitoring() = 0;
    // From now on a change counts only when this local address goes; false for an address that is
    // not one of the active ones.
    virtual bool changeMonitoring(const std::string& localAddress) = 0;
    virtual NetworkStateDelegate* delegate() = 0;
    virtual void setDelegate(NetworkStateDelegate* delegate) = 0;
};

// The registration state machine as its states and the rest of the interface see it. It is also
// the call services' view of the login (ICallServiceBackend).
class StateMachine : public ICallServiceBackend {
public:
    // failoverState: 1 failing over (the retry wait runs), 2 not failing over; 0 at start.
    // userLoginState: 1 the user wants to be logged in, 2 logged off by the user.
    // preferredServerType: 1 the next selection takes the user-preferred server, 2 the next of the list.
    static constexpr int kFailingOver = 1;
    static constexpr int kNotFailingOver = 2;
    static constexpr int kUserWantsLogin = 1;
    static constexpr int kUserLoggedOff = 2;
    static constexpr int kUserPreferredServer = 1;
    static constexpr int kNextServer = 2;
    static constexpr double kFirstRetryWait = 30.0;
    // After a logged-in line lost its server: a registrar restarted is back within seconds, and the
    // waits double from here.
    static constexpr double kLostServerRetryWait = 2.0;
    static constexpr double kLongestRetryWait = 3600.0;

    // In LoggedIn, LoggedInElseWhere, LoginProbation and ServerDeactivating.
    bool isConnected() override = 0;
    virtual bool isConnecting() = 0;    // LoggingIn
    virtual bool isDisconnecting() = 0; // LoggingOff
    virtual bool isDisconnected() = 0;  // Init, NetworkUnavailable, ServerSelection
    virtual bool isFailingOver() = 0;
    virtual bool isUserPreferredLogin() = 0;
    // The login under way is at another server than the one tried before it (a failover with more
    // than one server to try); false for the first login and for the one server tried again.
    virtual bool isTryingAnotherServer() = 0;

    virtual double retryTimer() = 0;
    virtual void setRetryTimer(double seconds) = 0;
    virtual int failoverState() = 0;
    // 2 also brings the retry wait back to 30 s.
    virtual void setFailoverState(int state) = 0;
    virtual int userLoginState() = 0;
    virtual void setUserLoginState(int state) = 0;
    virtual int preferredServerType() = 0;
    virtual void setPreferredServerType(int type) = 0;

    virtual RegistrationState* currentState() = 0;
    // Leaves the current state, enters this one (one of the machine's own) and announces it.
    virtual void setCurrentState(RegistrationState* state) = 0;
    virtual RegistrationState* state(RegistrationStateId id) = 0;
    RegistrationState* initState() { return state(RegistrationStateId::Init); }
    RegistrationState* serverSelectionState() { return state(RegistrationStateId::ServerSelection); }
    RegistrationState* loggingInState() { return state(RegistrationStateId::LoggingIn); }
    RegistrationState* loggedInState() { return state(RegistrationStateId::LoggedIn); }
    RegistrationState* networkUnavailableState() { return state(RegistrationStateId::NetworkUnavailable); }
    RegistrationState* callPreservationState() { return state(RegistrationStateId::CallPreservation); }
    RegistrationState* loggingOffState() { return state(RegistrationStateId::LoggingOff); }
    RegistrationState* serverDeactivatingState() { return state(RegistrationStateId::ServerDeactivating); }
    RegistrationState* loggedInElseWhereState() { return state(RegistrationStateId::LoggedInElseWhere); }
    RegistrationState* loginProbationState() { return state(RegistrationStateId::LoginProbation); }
    RegistrationState* systemSleepState() { return state(RegistrationStateId::SystemSleep); }

    virtual UserAgent* userAgent() = 0;
    virtual NetworkInteractor& networkStateInteractor() = 0;
};

// The licence agreement's acceptance record for the running version.
class IEula {
public:
    virtual ~IEula() = default;
    virtual bool accepted() = 0;
    virtual void accept() = 0;
};

} // namespace Client
