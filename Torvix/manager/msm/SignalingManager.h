#pragma once
// One SIP controller's half of signalling control: holds its registration manager, facade and the
// managers of the controller, routes the messages the master signalling manager hands it, keeps
// the bookkeeping of the six subscriptions of an active controller and reports its progress on
// the bus. Its life cycle (IDLE, TRYING, ESTABLISHED, DEACTIVATING, ACTIVATING, ACTIVE) is a
// state machine of nested state classes. No thread of its own: it runs on the master signalling
// manager's listener thread. Only GetState may be read from another thread.

#include <array>
#include <atomic>
#include <cstddef>

#include "adaptor/signalapi/SignalAdaptorTypes.h"
#include "core/StringW.h"
#include "manager/msm/LineManagers.h"
#include "manager/msm/MsmTypes.h"
#include "manager/msm/RegistrationManager.h"
#include "manager/signal/SignalInterface.h"
#include "message/InternalMessages.h"

class CMessageListener;

namespace Msg {
class CBaseMessage;
class CFeatureSetDiscovered;
class CSubscriptionActivityEvent;
class CUnregistrationCompleteRequest;
} // namespace Msg

namespace Control {

// ---- routing tables -------------------------------------------------------------------------

enum class etRouteReceiver : uint8_t {
    kNone,
    kOwnRegistrationEvent, // the signalling manager's own OnRegistrationEvent
    kDispatchSignal,       // the signalling manager's DispatchSignalingEvent
    kRegistration,
    kSession,
    kFacade,
    kPresence, // only when presence is enabled
    kFeature,
    kRemoteSession,
    kActivity,
    kMwi,
    kProfile,
};

struct CCategoryRoute {
    int category;
    // Dropped in the shared-control login mode.
    bool droppedInSharedControl;
    std::array<etRouteReceiver, 7> receivers;
};

// Receivers of each category, in calling order; ctSESSION and ctTIMER have their own handling.
extern const CCategoryRoute kCategoryRoutes[];
extern const std::size_t kCategoryRouteCount;

enum class etSignalRoute : uint8_t {
    kDenySubscription,
    kPresenceOrDeny,
    kPresenceOnly,
    kSubscribeResponse,
    kPublishResponse,
    kMwiNotification,
    kFeatureSetDiscovered,
    kFeatureNotification,
    kProfileNotification,
    kDialogNotification,
    kRegStateNotification,
    kFastResponse,
    kTransactionTimeout,
};

struct CSignalRoute {
    int type;
    etSignalRoute route;
};

// Internal signal events by type; any other type goes to the session manager.
extern const CSignalRoute kSignalRoutes[];
extern const std::size_t kSignalRouteCount;

class CSignalingManager {
public:
    static constexpr unsigned kUnsubscribeWaitMs = 4000;

    // The state base: handlers do nothing unless a state overrides them.
    class CSignalingManagerState {
    public:
        virtual ~CSignalingManagerState() = default;
        virtual void Activate(CSignalingManager*, bool /*primary*/, bool /*kelvane*/) {}
        virtual void Deactivate(CSignalingManager*) {}
        virtual int StartRegistration(CSignalingManager* sm) = 0;
        virtual int ActivateLogin(CSignalingManager*) { return eMsmAlreadyRegistered; }
        virtual int StopRegistration(CSignalingManager* sm) = 0;
        virtual void OnContactsRegisteredEvent(CSignalingManager*) {}
        virtual void OnSignalFeatureSetDiscovered(CSignalingManager*, Msg::CFeatureSetDiscovered*) {}
        virtual bool IsRegistered(CSignalingManager* sm) = 0;
        virtual int GetState() const = 0;
        virtual const wchar_t* GetSMStateName() const = 0;
        virtual void SetCallStateIdle(CSignalingManager*, bool) {}
        virtual void OnUnregistrationCompleteEvent(CSignalingManager*, Msg::CUnregistrationCompleteRequest*) {}
        virtual void StopOutboundNetworkServices(CSignalingManager*) {}
        virtual void OnSubscriptionActivityEvent(CSignalingManager*) {}
    };

    class IdleState : public CSignalingManagerState {
    public:
        int StartRegistration(CSignalingManager* sm) override;
        int StopRegistration(CSignalingManager*) override { return eMsmInvalidState; }
        bool IsRegistered(CSignalingManager*) override { return false; }
        int GetState() const override { return eSMIdle; }
        const wchar_t* GetSMStateName() const override { return L"IDLE"; }
    };
    class TryingState : public CSignalingManagerState {
    public:
        int StartRegistration(CSignalingManager* sm) override;
        int StopRegistration(CSignalingManager* sm) override;
        void OnContactsRegisteredEvent(CSignalingManager* sm) override;
        bool IsRegistered(CSignalingManager*) override { return false; }
        int GetState() const override { return eSMTrying; }
        const wchar_t* GetSMStateName() const override { return L"TRYING"; }
    };
    class EstablishedState : public CSignalingManagerState {
    public:
        void Activate(CSignalingManager* sm, bool primary, bool kelvane) override;
        int StartRegistration(CSignalingManager* sm) override;
        int StopRegistration(CSignalingManager* sm) override;
        bool IsRegistered(CSignalingManager*) override { return true; }
        void StopOutboundNetworkServices(CSignalingManager* sm) override;
        void OnUnregistrationCompleteEvent(CSignalingManager* sm, Msg::CUnregistrationCompleteRequest*) override;
        int GetState() const override { return eSMEstablished; }
        const wchar_t* GetSMStateName() const override { return L"ESTABLISHED"; }
    };
    class DeactivatingState : public CSignalingManagerState {
    public:
        int StartRegistration(CSignalingManager*) override { return eMsmDeactivating; }
        int StopRegistration(CSignalingManager*) override { return eMsmDeactivating; }
        bool IsRegistered(CSignalingManager*) override { return true; }
        void OnSubscriptionActivityEvent(CSignalingManager* sm) override;
        int GetState() const override { return eSMDeactivating; }
        const wchar_t* GetSMStateName() const override { return L"DEACTIVATING"; }
    };
    class ActivatingState : public CSignalingManagerState {
    public:
        int StartRegistration(CSignalingManager*) override { return eMsmActivating; }
        int StopRegistration(CSignalingManager*) override { return eMsmActivating; }
        bool IsRegistered(CSignalingManager*) override { return true; }
        void OnSignalFeatureSetDiscovered(CSignalingManager* sm, Msg::CFeatureSetDiscovered* event) override;
        void OnSubscriptionActivityEvent(CSignalingManager* sm) override;
        int GetState() const override { return eSMActivating; }
        const wchar_t* GetSMStateName() const override { return L"ACTIVATING"; }
    };
    class ActiveState : public CSignalingManagerState {
    public:
        void Deactivate(CSignalingManager* sm) override;
        int StartRegistration(CSignalingManager*) override { return eMsmAlreadyRegistered; }
        int ActivateLogin(CSignalingManager* sm) override;
        int StopRegistration(CSignalingManager*) override { return eMsmInvalidState; }
        bool IsRegistered(CSignalingManager*) override { return true; }
        void OnSignalFeatureSetDiscovered(CSignalingManager* sm, Msg::CFeatureSetDiscovered* event) override;
        void StopOutboundNetworkServices(CSignalingManager* sm) override;
        void OnSubscriptionActivityEvent(CSignalingManager* sm) override;
        int GetState() const override { return eSMActive; }
        const wchar_t* GetSMStateName() const override { return L"ACTIVE"; }
    };

    // The managers come from the factory (stand-ins when it is empty).
    CSignalingManager(int id, const LineManagersFactory& factory);
    ~CSignalingManager();
    CSignalingManager(const CSignalingManager&) = delete;
    CSignalingManager& operator=(const CSignalingManager&) = delete;

    bool Initialize(CMessageListener* listener, ISessionList* sessions, const Utils::CStringW& userName,
                    const Utils::CStringW& password, const Utils::CStringW& controllerAddress,
                    const Utils::CStringW& userId, etTransportType transport, int port);
    bool Terminate();

    void Activate(bool primary, bool kelvane);
    void DeActivate();
    int StartRegistration();
    int StopRegistration();
    int ActivateLogin();
    bool IsRegistered();
    void StopOutboundNetworkServices();

    void OnMessageReceived(Msg::CBaseMessage* message);
    void DispatchSignalingEvent(Msg::CBaseMessage* message);
    void OnRegistrationEvent(Msg::CBaseMessage* message);

    void OnSubscriptionActivityEvent(Msg::CSubscriptionActivityEvent* event);
    bool InitiateSubscriptions();
    bool TerminateSubscriptions();
    bool IsSubscriptionComplete() const;
    bool IsUnsubscriptionComplete() const;
    bool DeactivationError() const;
    int OnUnsubscribeTimeout();
    bool IsSubscriptionsEnabled() const { return m_bSubscriptionsEnabled; }
    void SetSubscriptionsEnabled(bool enabled) { m_bSubscriptionsEnabled = enabled; }

    void SendSMActivationCompleteEvent();
    void SendSMDeactivationCompleteEvent();
    void SendSubscriptionCompleteEvent();
    void SendUnsubscriptionCompleteEvent();
    void SendSubscriptionActivityEvent(const Utils::CStringW& managerName, int state);
    void SendSessionEvent(bool callStateIdle);

    bool GetCallState() const { return m_bCallStateIdle; }
    bool IsDeActivationPending() const { return m_bDeactivationPending; }
    void SetDeActivationPending(bool pending) { m_bDeactivationPending = pending; }
    void ReAlign(bool kelvane);

    void StartSIPMessageLogging() { m_Signal.StartSIPMessageLogging(); }
    void BackupSIPMessageLogs() { m_Signal.BackupSIPMessageLogs(); }
    void StopSIPMessageLogging() { m_Signal.StopSIPMessageLogging(); }
    void StopSIPPingTimer() { m_Signal.StopSIPPingTimer(); }
    int DenySession(unsigned lineId, unsigned code, const Utils::CStringW& reason)
    {
        return m_Signal.DenySession(lineId, code, reason);
    }
    void SendLoginStatusMessage(int status) { m_Registration.SendLoginStatusMessage(true, status); }

    int GetID() const { return m_nId; }
    // Any thread.
    int GetState() const { return m_nState.load(); }
    const wchar_t* GetStateName() const { return m_pState->GetSMStateName(); }
    ISessionManager* GetSessionManager() { return m_Managers.session.get(); }
    IPresenceManager* GetPresenceManager() { return m_pPresence; }
    CRegistrationManager* GetRegistrationManager() { return &m_Registration; }
    CSignalInterface* GetSignalInterface() { return &m_Signal; }
    const Utils::CStringW& GetCurrentServerAddress() const { return m_sControllerAddress; }
    etTransportType GetTransportType() const { return m_eTransport; }
    int GetTransportPort() const { return m_nPort; }
    int GetSubscriptionState(int slot) const { return m_SubscriptionStates[static_cast<std::size_t>(slot)]; }
    bool IsTransactionTimedOut() const { return m_bTransactionTimedOut; }
    bool IsPresenceEnabled() const { return m_bPresenceEnabled; }

    void ChangeState(CSignalingManagerState* state);

private:
    void Deliver(etRouteReceiver receiver, Msg::CBaseMessage* message);
    void RouteSession(Msg::CBaseMessage* message);
    void RouteTimer(Msg::CBaseMessage* message);
    void SetSlots(std::initializer_list<int> slots, int state);
    void Post(Msg::CBaseMessage& message, const wchar_t* logLine);
    void SetServerInUse(const Utils::CStringW& address);

    Msg::CTimerMessage m_UnsubscribeWaitTimer;
    int m_nId;
    CSignalingManagerState* m_pState;
    std::atomic<int> m_nState;
    IdleState m_Idle;
    TryingState m_Trying;
    EstablishedState m_Established;
    ActivatingState m_Activating;
    DeactivatingState m_Deactivating;
    ActiveState m_Active;
    CRegistrationManager m_Registration;
    CSignalInterface m_Signal;
    CLineManagers m_Managers;
    CPresenceManager m_PresenceManager;
    // The presence manager in use: the own one, or a test's from the factory.
    IPresenceManager* m_pPresence;
    bool m_bPresenceEnabled;
    Utils::CStringW m_sControllerAddress;
    Utils::CStringW m_sUserName;
    // Handed to the facade only; never logged.
    Utils::CStringW m_sPassword;
    Utils::CStringW m_sUserId;
    std::array<int, eSlotCount> m_SubscriptionStates;
    etTransportType m_eTransport;
    int m_nPort;
    bool m_bTransactionTimedOut;
    bool m_bActivateLoginPending;
    bool m_bDeactivationPending;
    bool m_bCallStateIdle;
    bool m_bSubscriptionsEnabled;
    int m_nQueueId;
};

} // namespace Control
