#pragma once
// The managers a signalling manager holds besides its registration manager and facade, seen
// through interfaces so that this library depends on none of them: the session list and session
// manager, the feature, message-waiting, profile-event, registration-state,
// remote-session and activity managers, and the shared-control manager. Until their own libraries
// exist, inert stand-ins take their place: a stand-in that is asked to subscribe reports its
// subscription as ended (state 2), so an activation never waits for it.

#include <atomic>
#include <functional>
#include <memory>

#include "core/StringW.h"
#include "manager/presence/PresenceManager.h"
#include "manager/ztf/FeatureLineServices.h"

class ISignalInterface;
class IProfileServerAdaptor;

namespace Msg {
class CBaseMessage;
class CSignalSubscribeResponseEvent;
} // namespace Msg

namespace Control {

class CSignalingManager;
class ISessionFeatureManager;
// Declared with the shared-control manager.
class ISharedControlHost;

// The process-wide registry of sessions, as the login and logoff checks read it.
class ISessionList : public IFeatureSessionList {
public:
    virtual bool HasConferenceSessions() const = 0;
};

// One controller's session manager.
class ISessionManager : public IFeatureSessionManager {
public:
    virtual bool Initialize(const Utils::CStringW& userName, ISignalInterface* signal, ISessionList* sessions,
                            const Utils::CStringW& sipDomain, int queueId) = 0;
    virtual bool Start(bool kelvaneEnvironment) = 0;
    virtual bool Stop(bool endSessions) = 0;
    virtual bool IsStarted() const = 0;
    virtual void SetKelvaneEnvironment(bool kelvaneEnvironment) = 0;
    // A telecommuter session exists and has no participants left.
    virtual bool HasEmptyTelecommuterSession() const = 0;
    virtual void EndTelecommuterSession() = 0;
    virtual void OnMessageReceived(Msg::CBaseMessage* message) = 0;
    virtual bool End() = 0;
    // Calls preserved through the call server's silence outlive the line's deactivation; these
    // say whether the line still carries one and end them (a logoff).
    virtual bool HasPreservedCalls() const { return false; }
    virtual void EndPreservedCalls() {}
    // The line's feature manager as sessions see it, handed over before Initialize.
    virtual void SetFeatureManager(ISessionFeatureManager*) {}
};

// A manager that owns SIP event subscriptions of one controller (feature status, message waiting,
// profile events, registration state, bridged dialogs).
class ILineSubscriptionManager {
public:
    virtual ~ILineSubscriptionManager() = default;
    // The line's neighbours, handed over before Initialize; only the feature manager keeps them.
    virtual void SetLineServices(IFeaturePresence*, IFeatureSessionManager*, IFeatureSessionList*) {}
    // The feature manager's side that the session manager calls; null for every other manager.
    virtual ISessionFeatureManager* GetSessionFeatureManager() { return nullptr; }
    // The line's login user name, handed over before Initialize; the message-waiting owner keeps it.
    virtual void SetUserName(const Utils::CStringW&) {}
    virtual bool Initialize(ISignalInterface* signal, int queueId) = 0;
    virtual bool StartSubscription() = 0;
    virtual bool EndSubscription() = 0;
    virtual bool End() = 0;
    virtual void OnSubscriptionEnded() = 0;
    virtual void OnTimeoutResubscription() = 0;
    virtual void OnTimeoutSubscribe(const Utils::CStringW& managerName) = 0;
    virtual bool SignalNotificationFilter(Msg::CBaseMessage* notification) = 0;
    virtual bool SignalSubscriptionResponseFilter(Msg::CSignalSubscribeResponseEvent* response) = 0;
    virtual void OnMessageReceived(Msg::CBaseMessage* message) = 0;
    // The feature manager's own timers (10 and 33); others ignore them.
    virtual void OnTimeoutForFeatureInvocation() {}
    virtual void OnTimeoutConfirmation() {}
    // The registration-state manager's re-registration timer (26).
    virtual void StopReRegistrationTimer() {}
    virtual void GenerateRegistrationProbationWaitCompletedEvent() {}
    // The message-waiting manager's answer to a message-waiting request.
    virtual void OnGetMessageWaitingIndicationRequest(Msg::CBaseMessage*) {}
};

// The inactivity timers of one controller.
class IActivityManager {
public:
    virtual ~IActivityManager() = default;
    virtual bool Initialize(int queueId) = 0;
    virtual void StartInactivityTimers() = 0;
    virtual void StopInactivityTimers() = 0;
    virtual bool End() = 0;
    virtual void OnMessageReceived(Msg::CBaseMessage* message) = 0;
};

// The shared-control manager as the master signalling manager drives it.
class ISharedControlManager {
public:
    virtual ~ISharedControlManager() = default;
    virtual bool Initialize(ISharedControlHost* host) = 0;
    virtual bool CreateSharedControlSession() = 0;
    virtual void Terminate(bool final) = 0;
    // The local and remote shared-control addresses found at registration.
    virtual void SetSharedControlURIs(const Utils::CStringW& local, const Utils::CStringW& remote) = 0;
};

// ---- stand-ins --------------------------------------------------------------------------------

// Counts calls and conferences that a test or a later session library reports; any thread.
class CSessionListStandIn : public ISessionList {
public:
    bool HasCallSessions() const override { return m_nCalls.load() > 0; }
    bool HasConferenceSessions() const override { return m_nConferences.load() > 0; }
    void SetCallCount(int calls) { m_nCalls.store(calls); }
    void SetConferenceCount(int conferences) { m_nConferences.store(conferences); }

private:
    std::atomic<int> m_nCalls{0};
    std::atomic<int> m_nConferences{0};
};

// Places no calls; refuses every incoming call, so that no INVITE waits for an answer.
class CInertSessionManager : public ISessionManager {
public:
    static constexpr unsigned kRefusalCode = 480;

    bool Initialize(const Utils::CStringW&, ISignalInterface* signal, ISessionList*, const Utils::CStringW&,
                    int) override
    {
        m_pSignal = signal;
        return true;
    }
    bool Start(bool kelvaneEnvironment) override
    {
        m_bStarted = true;
        m_bKelvane = kelvaneEnvironment;
        return true;
    }
    bool Stop(bool) override
    {
        m_bStarted = false;
        return true;
    }
    bool IsStarted() const override { return m_bStarted; }
    void SetKelvaneEnvironment(bool kelvaneEnvironment) override { m_bKelvane = kelvaneEnvironment; }
    bool HasEmptyTelecommuterSession() const override { return false; }
    void EndTelecommuterSession() override {}
    void OnMessageReceived(Msg::CBaseMessage* message) override;
    bool End() override
    {
        m_bStarted = false;
        return true;
    }
    bool IsKelvaneEnvironment() const { return m_bKelvane; }

private:
    ISignalInterface* m_pSignal = nullptr;
    bool m_bStarted = false;
    bool m_bKelvane = false;
};

// Reports every subscription it is asked for as ended, under its owner's name.
class CInertSubscriptionManager : public ILineSubscriptionManager {
public:
    CInertSubscriptionManager(const wchar_t* managerName, int signalingManagerId)
        : m_sName(managerName), m_nId(signalingManagerId)
    {
    }
    bool Initialize(ISignalInterface*, int) override { return true; }
    bool StartSubscription() override;
    bool EndSubscription() override;
    bool End() override { return true; }
    void OnSubscriptionEnded() override {}
    void OnTimeoutResubscription() override {}
    void OnTimeoutSubscribe(const Utils::CStringW&) override {}
    bool SignalNotificationFilter(Msg::CBaseMessage*) override { return false; }
    bool SignalSubscriptionResponseFilter(Msg::CSignalSubscribeResponseEvent*) override { return false; }
    void OnMessageReceived(Msg::CBaseMessage*) override {}

private:
    Utils::CStringW m_sName;
    int m_nId;
};

class CInertActivityManager : public IActivityManager {
public:
    bool Initialize(int) override { return true; }
    void StartInactivityTimers() override {}
    void StopInactivityTimers() override {}
    bool End() override { return true; }
    void OnMessageReceived(Msg::CBaseMessage*) override {}
};

// The managers of one controller; built per signalling manager.
struct CLineManagers {
    std::unique_ptr<ISessionManager> session;
    std::unique_ptr<ILineSubscriptionManager> feature;
    // Empty: the signalling manager's own presence manager; a test may put a recorder here.
    std::unique_ptr<IPresenceManager> presence;
    std::unique_ptr<ILineSubscriptionManager> mwi;
    std::unique_ptr<ILineSubscriptionManager> profile;
    std::unique_ptr<IActivityManager> activity;
    std::unique_ptr<ILineSubscriptionManager> remoteSession;
    std::unique_ptr<ILineSubscriptionManager> registrationState;
};

using LineManagersFactory = std::function<CLineManagers(int signalingManagerId)>;

// Stand-ins for every manager.
CLineManagers MakeInertLineManagers(int signalingManagerId);
// The line's real managers, with stand-ins for those not built yet: what a signalling manager
// builds when it is given no factory. profileServer (not owned, may be null) serves the profile
// events' status reports.
CLineManagers MakeLineManagers(int signalingManagerId, IProfileServerAdaptor* profileServer = nullptr);

} // namespace Control
