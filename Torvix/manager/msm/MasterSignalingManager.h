#pragma once
// The process-wide owner of SIP signalling: logs the user in and out, creates one signalling
// manager per SIP controller, chooses the active one, fails over and back between controllers and
// routes every bus message of its categories to the signalling managers. A state machine of seven
// nested states; everything runs on its listener thread "tMasterSignalingManager" except
// GetActiveSignalingManager, GetActiveID, GetState and the test accessors, which any thread may call.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Array.h"
#include "core/StringW.h"
#include "config/SipConfigParameter.h"
#include "bus/MessageListener.h"
#include "manager/msm/LineManagers.h"
#include "manager/msm/MasterTransitions.h"
#include "manager/msm/MsmTypes.h"
#include "manager/msm/SessionManagerLine.h"
#include "manager/msm/SignalingManager.h"
#include "manager/sharedcntrl/SharedControlManager.h"
#include "message/BaseMessages.h"
#include "message/InternalMessages.h"
#include "message/LoginFailureCause.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/signal/SignalMessages.h"

class IProfileServerAdaptor;

namespace Control {

class CRDXDataManager;

class CMasterSignalingManager : public IMessageListenerObserver,
                                public ISharedControlHost,
                                public ISignalingControl {
public:
    static constexpr int kListenerPriority = 121;
    static constexpr int kProfileDownloadLoginTimerMs = 320000;

    class CMasterSignalingManagerState {
    public:
        virtual ~CMasterSignalingManagerState() = default;
        virtual void OnEntry(CMasterSignalingManager*) {}
        virtual void Login(CMasterSignalingManager*) {}
        virtual void StartRegistration(CMasterSignalingManager*) {}
        virtual void ProcessLoginRequest(CMasterSignalingManager*, Msg::CLoginRequest*) {}
        virtual void ProcessActivateLoginRequest(CMasterSignalingManager*, Msg::CActivateLoginRequest*) {}
        virtual void ProcessLoginActivatedEvent(CMasterSignalingManager*, Msg::CLoginActivatedEvent*) {}
        virtual void ProcessUnregistrationCompleteRequest(CMasterSignalingManager*, Msg::CUnregistrationCompleteRequest*)
        {
        }
        virtual bool SelectActiveSignalingManager(CMasterSignalingManager*, Msg::CLoginCompleteRequest*, int, bool)
        {
            return true;
        }
        virtual void OnActivationCompleteEvent(CMasterSignalingManager*, const Msg::CSMActivationCompleteEvent*) {}
        virtual void ProcessLogoffRequest(CMasterSignalingManager*, Msg::CLogoffRequest*) {}
        virtual void OnConnectError(CMasterSignalingManager*, int, bool) {}
        virtual void OnActivationTimeout(CMasterSignalingManager*) {}
        virtual void OnFastResponseError(CMasterSignalingManager*, int) {}
        virtual void OnRegistrationTimeout(CMasterSignalingManager*) {}
        virtual void OnSipConfigChange(CMasterSignalingManager*) {}
        virtual void OnDeActivationCompleteEvent(CMasterSignalingManager*, const Msg::CSMDeactivationCompleteEvent*) {}
        virtual void OnIncomingCall(CMasterSignalingManager*, int) {}
        virtual void DeActivate(CMasterSignalingManager*) {}
        virtual void CompleteLogin(CMasterSignalingManager*, int, int, bool, Msg::CLoginCompleteRequest*) {}
        virtual void OnExit(CMasterSignalingManager*) {}
        virtual int GetState() const = 0;
        virtual const wchar_t* GetStateName() const = 0;
        virtual void OnSubscriptionCompleteEvent(CMasterSignalingManager*, const Msg::CSMSubscriptionCompleteEvent*) {}
        virtual void OnUnsubscriptionCompleteEvent(CMasterSignalingManager*, const Msg::CSMUnsubscriptionCompleteEvent*)
        {
        }
        // Controller id refused its REGISTER with a Retry-After and waits before it tries again.
        virtual void OnRegistrationDeferred(CMasterSignalingManager*, int) {}
    };

    class CIdleState : public CMasterSignalingManagerState {
    public:
        void OnEntry(CMasterSignalingManager* m) override;
        void ProcessLoginRequest(CMasterSignalingManager* m, Msg::CLoginRequest* request) override;
        void OnSipConfigChange(CMasterSignalingManager* m) override;
        int GetState() const override { return eMsmIdle; }
        const wchar_t* GetStateName() const override { return L"IDLE"; }
    };
    class CInitState : public CMasterSignalingManagerState {
    public:
        void OnEntry(CMasterSignalingManager* m) override;
        void Login(CMasterSignalingManager* m) override;
        int GetState() const override { return eMsmInit; }
        const wchar_t* GetStateName() const override { return L"INIT"; }
    };
    class CControllerSearchState : public CMasterSignalingManagerState {
    public:
        void OnEntry(CMasterSignalingManager* m) override;
        void StartRegistration(CMasterSignalingManager* m) override;
        void OnConnectError(CMasterSignalingManager* m, int id, bool flag) override;
        void OnRegistrationDeferred(CMasterSignalingManager* m, int id) override;
        // One more controller has reported (registered or failed); decides when due.
        void CountCompletion(CMasterSignalingManager* m, int id);
        void ProcessLoginRequest(CMasterSignalingManager* m, Msg::CLoginRequest* request) override;
        bool SelectActiveSignalingManager(CMasterSignalingManager* m, Msg::CLoginCompleteRequest*, int, bool) override;
        void ProcessLogoffRequest(CMasterSignalingManager* m, Msg::CLogoffRequest* request) override;
        void OnActivationTimeout(CMasterSignalingManager* m) override;
        void OnSipConfigChange(CMasterSignalingManager* m) override;
        void CompleteLogin(CMasterSignalingManager* m, int id, int code, bool fatal,
                           Msg::CLoginCompleteRequest* request) override;
        void OnExit(CMasterSignalingManager* m) override;
        int GetState() const override { return eMsmControllerSearch; }
        const wchar_t* GetStateName() const override { return L"CONTROLLER_SEARCH"; }
    };
    class CControllerShutdownState : public CMasterSignalingManagerState {
    public:
        void OnEntry(CMasterSignalingManager* m) override;
        void ProcessUnregistrationCompleteRequest(CMasterSignalingManager* m,
                                                  Msg::CUnregistrationCompleteRequest* request) override;
        void OnActivationCompleteEvent(CMasterSignalingManager* m, const Msg::CSMActivationCompleteEvent* e) override;
        void ProcessLogoffRequest(CMasterSignalingManager* m, Msg::CLogoffRequest* request) override;
        void OnDeActivationCompleteEvent(CMasterSignalingManager* m, const Msg::CSMDeactivationCompleteEvent* e) override;
        void CompleteLogin(CMasterSignalingManager* m, int id, int code, bool fatal,
                           Msg::CLoginCompleteRequest* request) override;
        int GetState() const override { return eMsmControllerShutdown; }
        const wchar_t* GetStateName() const override { return L"CONTROLLER_SHUTDOWN"; }
    };
    class CActivatingState : public CMasterSignalingManagerState {
    public:
        void ProcessLoginRequest(CMasterSignalingManager* m, Msg::CLoginRequest* request) override;
        bool SelectActiveSignalingManager(CMasterSignalingManager* m, Msg::CLoginCompleteRequest*, int, bool) override;
        void OnActivationCompleteEvent(CMasterSignalingManager* m, const Msg::CSMActivationCompleteEvent* e) override;
        void ProcessLogoffRequest(CMasterSignalingManager* m, Msg::CLogoffRequest* request) override;
        void OnConnectError(CMasterSignalingManager* m, int id, bool flag) override;
        void OnRegistrationTimeout(CMasterSignalingManager* m) override;
        void OnSipConfigChange(CMasterSignalingManager* m) override;
        void OnIncomingCall(CMasterSignalingManager* m, int id) override;
        void CompleteLogin(CMasterSignalingManager* m, int id, int code, bool fatal,
                           Msg::CLoginCompleteRequest* request) override;
        void OnExit(CMasterSignalingManager* m) override;
        int GetState() const override { return eMsmActivatingState; }
        const wchar_t* GetStateName() const override { return L"ACTIVATING"; }
    };
    class CActiveState : public CMasterSignalingManagerState {
    public:
        void OnEntry(CMasterSignalingManager* m) override;
        void OnActivationTimeout(CMasterSignalingManager* m) override;
        void ProcessLoginRequest(CMasterSignalingManager* m, Msg::CLoginRequest* request) override;
        void ProcessActivateLoginRequest(CMasterSignalingManager* m, Msg::CActivateLoginRequest*) override;
        void ProcessLoginActivatedEvent(CMasterSignalingManager* m, Msg::CLoginActivatedEvent* e) override;
        bool SelectActiveSignalingManager(CMasterSignalingManager* m, Msg::CLoginCompleteRequest* request, int id,
                                          bool connectionError) override;
        void OnActivationCompleteEvent(CMasterSignalingManager* m, const Msg::CSMActivationCompleteEvent* e) override;
        void ProcessLogoffRequest(CMasterSignalingManager* m, Msg::CLogoffRequest* request) override;
        void OnConnectError(CMasterSignalingManager* m, int id, bool flag) override;
        void OnFastResponseError(CMasterSignalingManager* m, int id) override;
        void OnRegistrationTimeout(CMasterSignalingManager* m) override;
        void OnSipConfigChange(CMasterSignalingManager* m) override;
        void OnDeActivationCompleteEvent(CMasterSignalingManager* m, const Msg::CSMDeactivationCompleteEvent* e) override;
        void OnIncomingCall(CMasterSignalingManager* m, int id) override;
        void DeActivate(CMasterSignalingManager* m) override;
        void CompleteLogin(CMasterSignalingManager* m, int id, int code, bool fatal,
                           Msg::CLoginCompleteRequest* request) override;
        void OnExit(CMasterSignalingManager* m) override;
        int GetState() const override { return eMsmActive; }
        const wchar_t* GetStateName() const override { return L"ACTIVE"; }
        void OnSubscriptionCompleteEvent(CMasterSignalingManager* m, const Msg::CSMSubscriptionCompleteEvent* e) override;
        void OnUnsubscriptionCompleteEvent(CMasterSignalingManager* m,
                                           const Msg::CSMUnsubscriptionCompleteEvent* e) override;
    };
    class CFailingOverState : public CMasterSignalingManagerState {
    public:
        void OnEntry(CMasterSignalingManager* m) override;
        void OnActivationCompleteEvent(CMasterSignalingManager* m, const Msg::CSMActivationCompleteEvent* e) override;
        void ProcessLogoffRequest(CMasterSignalingManager* m, Msg::CLogoffRequest* request) override;
        void OnDeActivationCompleteEvent(CMasterSignalingManager* m, const Msg::CSMDeactivationCompleteEvent* e) override;
        void DeActivate(CMasterSignalingManager* m) override;
        int GetState() const override { return eMsmFailingOver; }
        const wchar_t* GetStateName() const override { return L"FAILING_OVER"; }
    };

    // One state change as it happened.
    struct CTransitionRecord {
        int from;
        etMsmTrigger trigger;
        int to;
    };

    using ControllerListSource = std::function<void(Utils::CArray<Config::CSipConfigParameter>&)>;

    static CMasterSignalingManager* Instance();

    // Public for tests, which build their own instance; the process uses Instance.
    CMasterSignalingManager();
    ~CMasterSignalingManager() override;
    CMasterSignalingManager(const CMasterSignalingManager&) = delete;
    CMasterSignalingManager& operator=(const CMasterSignalingManager&) = delete;

    // Before Initialize: where each signalling manager's managers come from (stand-ins by default),
    // the shared-control manager (a stand-in by default) and the controller list (the configuration's
    // GetSipParameters by default).
    void SetLineManagersFactory(LineManagersFactory factory) { m_LineFactory = std::move(factory); }
    void SetSharedControlManager(std::unique_ptr<ISharedControlManager> manager);
    void SetControllerListSource(ControllerListSource source) { m_ControllerSource = std::move(source); }
    // Before Initialize: the media manager of every line's session manager; without one the lines
    // refuse calls.
    void SetMediaManager(Media::IMediaManager* mediaManager) { m_pMediaManager = mediaManager; }
    // Before Initialize: the profile-server adaptor (not owned); with one, the profile-server data
    // manager is started and every line's profile events can report status to it.
    void SetProfileServerAdaptor(IProfileServerAdaptor* adaptor) { m_pProfileAdaptor = adaptor; }

    bool Initialize();
    bool Terminate();

    void OnMessageReceived(Msg::CBaseMessage* message) override;
    // Shared: the signalling manager stays alive while the caller holds it, even when the master
    // signalling manager drops it from its list meanwhile.
    std::shared_ptr<CSignalingManager> GetActiveSignalingManager();
    // The active signalling manager's facade for shared control; any thread.
    ActiveSignaling GetActiveSignaling() override;
    int GetActiveID() const override { return m_nActiveId.load(); }
    // Any thread.
    int GetState() const { return m_nStateValue.load(); }
    int GetQueueId() const { return m_Listener.GetQueueId(); }
    CMasterSessionList& GetSessionList() { return m_SessionList; }
    ISharedControlManager* GetSharedControlManager() { return m_pSharedControl.get(); }
    std::vector<CTransitionRecord> GetTransitionHistory() const;
    int GetUnlistedTransitionCount() const { return m_nUnlisted.load(); }
    // The state of signalling manager id, -1 when there is none; any thread.
    int GetSignalingManagerState(int id);
    int GetSignalingManagerCount();

    bool StartSIPMessageLogging();
    bool BackupSIPMessageLogs();
    bool StopSIPMessageLogging();
    bool ForceControllerSearch();
    void Show();

    // ---- used by the states -----------------------------------------------------------------
    void DispatchToSignalingManager(Msg::CBaseMessage* message);
    void ChangeState(CMasterSignalingManagerState* state);
    void SetActiveID(int id);
    CSignalingManager* FindSignalingManager(int id);
    ISessionManager* GetSessionManager();
    bool IsRegistered();
    void SetKelvaneEnvironment(bool kelvane) { m_bKelvaneEnvironment = kelvane; }
    bool IsKelvaneEnvironment() const { return m_bKelvaneEnvironment; }
    void DestroySignalingManagers();
    void GenerateResponse(Msg::CBaseResponse* response, Msg::CBaseRequest* request, int code);
    // Why the login now failing failed, as far as this manager saw: kept from the signalling events
    // of its controllers (the latest wins) and their completion requests, forgotten at each login.
    void NoteLoginFailure(int cause, const Utils::CStringW& answer = Utils::CStringW());
    void NoteLoginFailure(const Msg::CLoginCompleteRequest& complete);
    void ForgetLoginFailure();
    // The failed login's response says why (nothing for a success).
    void DescribeLoginFailure(Msg::CLoginResponse& response, int code) const;
    void SendLoginStatusMessage(bool registered, bool inactive, bool multipleContacts);
    void SendLoginStatusMessage(int id);
    void SendLoginStatusError(int id, int code);
    void SendSignalingServiceStatusMessage(int status, bool primary);
    void StartActivationTimer(int milliseconds);

    int ValidateLoginRequest(Msg::CLoginRequest* request);
    int ValidateLogoffRequest(Msg::CLogoffRequest* request);
    void InitializeLogin(Msg::CLoginRequest* request);
    void SetUserNameSIPDomain(Utils::CStringW* account);
    bool CreateSignalingManagers();
    void AddRedirectedSignalingManager(Utils::CArray<Utils::CStringW> contacts);
    void UpdateSIPControllerList();
    bool IsModifiedSipParameters();
    void SetDefaultParameters();
    // A failover searches again: with new signalling managers (INIT), unless a line still carries
    // calls preserved through the call server's silence; then the same managers register again,
    // so that those calls keep their lines.
    void SearchAgain();
    bool HoldsPreservedCalls() const;
    void EndPreservedCalls();
    int GetWindow(int index) const;
    int ApplySlidingWindow(int index) const;
    int SearchControllers(int start, int state, bool checkState);
    bool VerifyController(int index, int state, bool checkState);
    bool VerifyAllCallState();
    bool StartLoginTimer(int milliseconds);
    bool RestartLoginTimer(int milliseconds);
    bool CancelLogin();
    void OnTimeoutLogin();
    void OnFeatureSetDiscovered(Msg::CFeatureSetDiscovered* event);
    void StartRDXDataDownload(const Utils::CStringW& controllerAddress);

private:
    void Broadcast(Msg::CBaseMessage& message);
    void SettleBufferedCall();
    void HandleRegistration(Msg::CBaseMessage* message, bool& handled);
    void HandleSignal(Msg::CBaseMessage* message, bool& handled);
    void HandleSession(Msg::CBaseMessage* message, bool& handled);
    void HandleOther(Msg::CBaseMessage* message);
    void ReadControllers(Utils::CArray<Config::CSipConfigParameter>& list);
    void ReplaceStoredLogin(const Msg::CLoginRequest* request);
    void ReplaceStoredLogoff(const Msg::CLogoffRequest* request);
    void DropStoredLogin();
    void BroadcastLogoffStarted(bool userLogoff);
    void BroadcastLoginStarted(bool retry = false);
    void SetLastLoginStatus(bool ok);
    void ResetForNextStart();
    int Count() const { return static_cast<int>(m_SignalingManagers.size()); }
    CSignalingManager* At(int index) const { return m_SignalingManagers[static_cast<std::size_t>(index)].get(); }

public:
    // ---- state members (the states read and write them) ------------------------------------
    CMasterSignalingManagerState* m_pCurrentState;
    CIdleState m_IdleState;
    CInitState m_InitState;
    CControllerSearchState m_ControllerSearchState;
    CControllerShutdownState m_ControllerShutdownState;
    CActivatingState m_ActivatingState;
    CActiveState m_ActiveState;
    CFailingOverState m_FailingOverState;

    CMessageListener m_Listener;
    // Written under m_ListLock; read without it on the listener thread, with it elsewhere.
    std::vector<std::shared_ptr<CSignalingManager>> m_SignalingManagers;
    Msg::CTimerMessage m_LoginTimer;
    Msg::CTimerMessage m_ActivationTimer;
    Msg::CTimerMessage m_ForceSearchTimer;
    int m_nLoginCompletions;
    int m_nControllerSearchIntervalMs;
    bool m_bLoginCancelled;
    bool m_bAutoRetry;
    bool m_bCallActive;
    bool m_bNoLoginYet;
    bool m_bControllerSwitchPending;
    int m_nDeferredLoginError;
    int m_nDeferredLoginErrorId;
    int m_nLoginFailureCause = 0;
    Utils::CStringW m_sLoginFailureAnswer;
    bool m_bActiveControllerLost;
    bool m_bFailbackPending;
    bool m_bFailoverDeferred;
    // Set by FAILING_OVER: the shutdown that follows starts a new search instead of ending the login.
    bool m_bFailoverSearch = false;
    std::atomic<int> m_nActiveId;
    std::unique_ptr<Msg::CLoginRequest> m_pLoginRequest;
    IProfileServerAdaptor* m_pProfileAdaptor = nullptr;
    CRDXDataManager* m_pProfileData = nullptr;
    std::unique_ptr<Msg::CLogoffRequest> m_pLogoffRequest;
    std::unique_ptr<Msg::CSignalIncomingCallEvent> m_pBufferedIncomingCall;
    Utils::CStringW m_sRegistrationPolicy;
    Utils::CStringW m_sFailbackPolicy;
    int m_nCurrentWindow;
    int m_nWindowSize;
    bool m_bKelvaneEnvironment;
    CMasterSessionList m_SessionList;
    std::recursive_mutex m_ListLock;
    // Held while a message is handled, and by Initialize while it runs INIT on the caller's thread,
    // so that the two never overlap. Recursive: a buffered call is handled again from a handler.
    std::recursive_mutex m_HandlerLock;
    std::unique_ptr<ISharedControlManager> m_pSharedControl;

    bool IsAlternate() const { return m_sRegistrationPolicy == L"alternate"; }
    bool IsSimultaneous() const { return m_sRegistrationPolicy == L"simultaneous"; }
    bool IsFailbackAuto() const { return m_sFailbackPolicy == L"auto"; }

private:
    LineManagersFactory m_LineFactory;
    Media::IMediaManager* m_pMediaManager = nullptr;
    ControllerListSource m_ControllerSource;
    std::atomic<int> m_nStateValue;
    etMsmTrigger m_eTrigger;
    int m_nEntryDepth;
    mutable std::mutex m_HistoryLock;
    std::vector<CTransitionRecord> m_History;
    std::atomic<int> m_nUnlisted;
};

} // namespace Control
