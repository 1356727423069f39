#pragma once
// The calls on the user's shared lines and on the bridged line appearances of other users: one
// "dialog" subscription on the user's own address, whose dialog-info documents create, update and
// end remote sessions, each announced on the bus with `remoteSession` set. The session manager of
// the same line rings for them and answers them. Runs on the master signalling manager's listener
// thread; the session-list look-ups take the list's own lock.

#include <memory>

#include "core/Array.h"
#include "core/StringW.h"
#include "manager/session/RemoteSession.h"
#include "message/sipevents/DialogStateEvent.h"
#include "manager/subscribe/SubscriptionMgr.h"
#include "message/catalogue/Devices.h"

namespace Msg {
class CCapabilitiesUpdatedEvent;
}

namespace Control {

class CSessionManager;
class CSessionList;

class CRemoteSessionManager : public CSubscriptionMgr {
public:
    static constexpr const wchar_t* kEventPackage = L"dialog";
    static constexpr const wchar_t* kManagerName = L"remotesession";
    static constexpr int kResubscriptionTimerId = 15;
    static constexpr int kSubscribeTimerId = 30;
    static constexpr int kSubscribeGuardSeconds = 32;
    // The most calls the notifier may keep listed; further new ones are refused and logged.
    static constexpr int kMaxSessions = 1000;

    explicit CRemoteSessionManager(int signalingManagerId);
    ~CRemoteSessionManager() override;

    using CSubscriptionMgr::Initialize;
    // False without a session manager or when the subscription base refuses.
    bool Initialize(CSessionManager* sessionManager, ISignalInterface* signalInterface, CSessionList* sessionList,
                    int queueId);
    bool End() override;

    bool StartSubscription() override;
    void OnTimeoutResubscription() override;
    bool EndSubscription() override;
    void OnSubscriptionEnded() override;
    bool OnSignalNotification(Msg::CBaseMessage* message) override;
    bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event) override;
    void InitializeResubscriptionTimer() override;

    void OnMessageReceived(Msg::CBaseMessage* message);
    void OnEventCapabilitiesUpdated(const Msg::CCapabilitiesUpdatedEvent& event);
    bool IsRingerOnForBridgeUser(const Utils::CStringW& user, int lineNumber) const;

    int GetNumSessions() const { return static_cast<int>(m_Sessions.GetSize()); }
    CRemoteSession* GetSessionFromSessionId(int id);
    CRemoteSession* GetSessionFromDialogId(const Utils::CStringW& dialogId);
    CRemoteSession* GetIncomingSession();
    CRemoteSession* GetSessionFromLineInfo(int lineNumber, Utils::CStringW& owner);
    int FindSessionIndex(int id) const;
    int FindSessionIndex(const Utils::CStringW& dialogId) const;
    // False when the list is full (kMaxSessions).
    bool AddSession(CRemoteSession& session);
    bool UpdateSession(CRemoteSession& session);
    bool RemoveSession(int id);
    bool RemoveSession(const Utils::CStringW& dialogId);
    bool RemoveSession(int lineNumber, const Utils::CStringW& owner);
    // Announces every remote session as ended and deletes them all.
    void RemoveAll();
    bool UserIdentityExistsInBridgedUsersList(const Utils::CArray<Utils::CStringW>& identities) const;
    bool RemoteSessionAlreadyExistsForUserInDialog(const Utils::CStringW& user, const SipEvents::CDialogInfo& dialog,
                                                   const Utils::CArray<Utils::CStringW>& entities);

    const Utils::CArray<Utils::CStringW>& GetBridgedUsers() const { return m_BridgedUsers; }
    const Utils::CArray<Msg::CLineAppearance>& GetLineAppearances() const { return m_LineAppearances; }
    int GetDuration() const { return m_nDuration; }
    const Utils::CStringW& GetUserURI() const { return m_sUserURI; }
    const SipEvents::CDialogInfo& GetSavedDialog() const { return m_SavedDialog; }

private:
    void OnDialog(SipEvents::CDialogInfo& dialog, const Utils::CArray<Utils::CStringW>& entities);
    void PostEnded(const CRemoteSession& session);
    void PostCreated(const CRemoteSession& session, const wchar_t* subject);
    void PostHoldState(const CRemoteSession& session, int holdState);
    bool RemoveAt(int index);

    Utils::CArray<CRemoteSession*> m_Sessions;
    std::unique_ptr<Msg::CRingerOnOffListUpdatedEvent> m_pRingerList;
    Utils::CStringW m_sEventPackage;
    Utils::CStringW m_sUserURI;
    int m_nDuration = 0;
    CSessionManager* m_pSessionManager = nullptr;
    CSessionList* m_pSessionList = nullptr;
    Utils::CArray<Utils::CStringW> m_BridgedUsers;
    Utils::CArray<Msg::CLineAppearance> m_LineAppearances;
    SipEvents::CDialogInfo m_SavedDialog;
};

} // namespace Control
