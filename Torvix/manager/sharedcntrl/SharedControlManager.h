#pragma once
// The owner of shared control: listens on the bus, reflects what passes its filters to the paired
// device, holds the first requests of a login until the device has registered, routes the
// shared-control signal events to their session and follows activation, deactivation and logoff.
// It reaches SIP only through the facade of the active signalling manager, which it asks its host
// for anew on every use.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/StringW.h"
#include "bus/MessageListener.h"
#include "manager/sharedcntrl/SharedControlMessageQueue.h"
#include "manager/sharedcntrl/SharedControlSession.h"
#include "message/BaseMessages.h"

class ISignalInterface;

namespace Msg {
class CSignalLineEvent;
class CSignalSCIncomingSessionEvent;
} // namespace Msg

namespace Control {

// How the shared-control manager reaches the master signalling manager back from its own thread:
// it finds the signalling manager that is active now.
class ISharedControlHost {
public:
    struct ActiveSignaling {
        // Null when no signalling manager is active. Holding it keeps the facade alive even when
        // its manager leaves the master's list meanwhile.
        std::shared_ptr<ISignalInterface> facade;
        int id = -1;
    };
    virtual ~ISharedControlHost() = default;
    virtual ActiveSignaling GetActiveSignaling() = 0;
};

class CSharedControlManager : public IMessageListenerObserver, public ISharedControlSessionHost {
public:
    enum etResult {
        eResultOk = 0,
        eResultFailed = 1,
        eResultConnecting = 2,
        eResultNotInitialized = 9,
        eResultNotRegistered = 15,
        eResultNoLine = 19,
        eResultLineBusy = 53,
    };

    // The host may also come with Initialize; a manager without one finds no signalling manager.
    explicit CSharedControlManager(ISharedControlHost* host = nullptr);
    // Deletes the sessions without ending their dialogs and ends the listener.
    ~CSharedControlManager() override;

    CSharedControlManager(const CSharedControlManager&) = delete;
    CSharedControlManager& operator=(const CSharedControlManager&) = delete;

    // Keeps the host, starts the listener on the bus of this start (ending one of an earlier
    // start); state waiting. Always true.
    bool Initialize(ISharedControlHost* host);
    // Ends every session; with final the manager waits for the next login. The listener keeps
    // running, so that a later login in shared-control mode is served without a new Initialize.
    void Terminate(bool final);

    // Opens the dialog to the peer contact, or reports on the session that exists:
    // 0 registered, 2 being set up, 1 failure.
    int CreateSharedControlSession();
    // The registration in shared-control mode found these: the own address and the paired
    // device's contact (with ";transport=tls").
    void SetSharedControlURIs(const Utils::CStringW& ownAddress, const Utils::CStringW& peerContact);

    int SessionConnect(const Utils::CStringW& uri);
    int GenerateResponse(Msg::CBaseRequest* request, int code);
    int OnNewSCSession(Msg::CSignalSCIncomingSessionEvent* event);
    bool OnSignalingEvent(Msg::CSignalLineEvent* event);
    void ReleaseQueuedRequests();
    int FindSession(int lineId);
    int FindSession(const Utils::CStringW& uri);
    void Cleanup(bool final);

    void OnMessageReceived(Msg::CBaseMessage* message) override;

    // ISharedControlSessionHost; the callers hold the manager's lock.
    int SendSCMessage(CSharedControlSession* session, const Utils::CStringW& text) override;
    int EndSession(int lineId) override;
    int AnswerCallSession(int lineId) override;
    int RegisterSession(CSharedControlSession* session) override;
    int ReflectMessage(int originLineId, Msg::etMessageCategory category, Utils::CStringW& text) override;
    int GetNextClientID() override;
    int GetListnerQueueID() override;
    void BeginEventProcessing() override;
    void PostFromPeer(Msg::CBaseMessage* message) override;

    // For tests and the master's reports; each takes the lock.
    int GetState();
    int GetSessionCount();
    int GetSessionState(int index);
    int GetLoginQueueSize();
    int GetResendQueueSize(int index);
    Utils::CStringW GetOwnAddress();
    Utils::CStringW GetPeerContact();

private:
    // What an existing session answers: ok once registered, connecting while set up, else failed.
    static int ResultOfSession(const CSharedControlSession& session);
    // The host's active signalling manager; none without a host.
    ISharedControlHost::ActiveSignaling Active() const;
    void ProcessRegistrationEvent(Msg::CBaseMessage* message);
    void GenericPath(Msg::CBaseMessage* message);
    void Queue(Msg::CBaseMessage* message);
    void RemoveSession(int index);
    // Admits the device of every registered session as a client of the bus, and forgets (with a
    // disconnect event, which removes its remote adaptor) the device whose session is gone.
    void UpdateAdmissions();
    // The bus client id of the device on this line; 0 when it is not admitted.
    int AdmittedClient(int lineId) const;
    // Sends a media request that waits on the device's answer, or the answer to the device's own
    // media request, straight to its session; false when the message is not one of these.
    bool RouteToDevice(Msg::CBaseMessage* message);

    struct AdmittedDevice {
        int lineId;
        int clientId;
        // The queue it was admitted with: the listener's, which may be gone when it is forgotten.
        int queueId;
    };
    std::vector<AdmittedDevice> m_Admitted;
    // The line whose peer message is being posted; -1 outside that.
    int m_nDeliveringLine = -1;

    Utils::CStringW m_sOwnAddress;
    Utils::CStringW m_sPeerContact;
    std::vector<std::unique_ptr<CSharedControlSession>> m_Sessions;
    std::atomic<ISharedControlHost*> m_pHost;
    // The signalling manager whose activation made the manager active; -1 for none.
    int m_nRememberedSignalingId;
    CMessageListener m_Listener;
    std::recursive_mutex m_Lock;
    int m_nNextClientId;
    bool m_bFeatureSetDiscovered;
    bool m_bListening;
    int m_nState;
    CSharedControlMessageQueue m_LoginQueue;
};

} // namespace Control
