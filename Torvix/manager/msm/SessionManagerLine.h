#pragma once
// The session manager of one signalling line behind the interface that the signalling manager
// drives, and the master signalling manager's process-wide session list behind the one that its
// logoff check reads. The line runs on the master signalling manager's listener thread; the list
// has its own lock.

#include "manager/msm/LineManagers.h"
#include "manager/session/RemoteSessionManager.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/SessionManagerInterfaces.h"

namespace Media {
class IMediaManager;
}

namespace Control {

// The one list of call, IM and conference sessions of every line.
class CMasterSessionList : public CSessionList, public ISessionList {
public:
    bool HasCallSessions() const override { return CSessionList::HasCallSessions(); }
    bool HasConferenceSessions() const override { return CSessionList::HasConferenceSessions(); }
    CCallSession* GetRingingOutgoingCallSession() override { return CSessionList::GetRingingOutgoingCallSession(); }
    CCallSession* GetActiveCallSession(bool withEarlyMedia) override
    {
        return CSessionList::GetActiveCallSession(withEarlyMedia);
    }
    bool HasActiveCallSession() override { return CSessionList::HasActiveCallSession(); }
    CCallSession* FindCallSessionWithProperty(const Utils::CStringW& name) override
    {
        return CSessionList::FindCallSessionWithProperty(name);
    }
    CCallSession* GetFailedCallSession(int reason) override { return CSessionList::GetFailedCallSession(reason); }
    int GetActiveConferenceId() override;
};

// A line's session manager, reading the line's feature manager (a stand-in that knows no feature
// when the line has none). When the session manager refuses to initialise (no media manager, or one without an
// audio manager) the line still logs in: it then behaves as the session stand-in did, refusing
// incoming calls, so that registration, presence and the other managers keep working.
class CSessionManagerLine : public ISessionManager {
public:
    // Incoming calls are refused with this until the session manager admits them itself.
    static constexpr unsigned kRefusalCode = CInertSessionManager::kRefusalCode;

    // The media manager may be null; the control is the master signalling manager.
    CSessionManagerLine(int signalingManagerId, Media::IMediaManager* mediaManager, ISignalingControl* control);

    // `sessions` must be the master's CMasterSessionList; the session manager refuses anything else.
    bool Initialize(const Utils::CStringW& userName, ISignalInterface* signal, ISessionList* sessions,
                    const Utils::CStringW& sipDomain, int queueId) override;
    bool Start(bool kelvaneEnvironment) override;
    bool Stop(bool endSessions) override;
    bool IsStarted() const override;
    void SetKelvaneEnvironment(bool kelvaneEnvironment) override;
    bool HasEmptyTelecommuterSession() const override { return m_bReady && m_Manager.HasEmptyTelecommuterSession(); }
    void EndTelecommuterSession() override
    {
        if (m_bReady)
            m_Manager.EndTelecommuterSession();
    }
    void OnMessageReceived(Msg::CBaseMessage* message) override;
    bool End() override;
    bool HasPreservedCalls() const override { return m_bReady && m_Manager.HasPreservedCalls(); }
    void EndPreservedCalls() override
    {
        if (m_bReady)
            m_Manager.EndPreservedCalls();
    }
    void SessionUpdated(const CBaseSession& session) override;
    void SetFeatureManager(ISessionFeatureManager* features) override { m_pFeatures = features; }
    int StartCallSession ORSAVEL_START_CALL_SESSION_PARAMETERS override;
    void CallSessionAutoCreated(CCallSession& session) override;
    int EndCallSession(int sessionId) override;

    // Whether the session manager took the line (false before Initialize and after a refusal).
    bool IsSessionManagerReady() const { return m_bReady; }
    CSessionManager& GetSessionManager() { return m_Manager; }

private:
    CFeatureManagerStandIn m_Features;
    ISessionFeatureManager* m_pFeatures = nullptr;
    CSessionManager m_Manager;
    CInertSessionManager m_Fallback;
    Media::IMediaManager* m_pMediaManager;
    ISignalingControl* m_pControl;
    ISignalInterface* m_pSignal = nullptr;
    int m_nId;
    bool m_bReady = false;
};

// The remote-session manager in a line's subscription slot, joined to that line's session manager.
// A line whose session manager refused to start shows no bridged calls: its slot then reports the
// subscription ended, as a stand-in would.
class CRemoteSessionLine : public ILineSubscriptionManager {
public:
    // `line` (not owned) must outlive this slot.
    CRemoteSessionLine(int signalingManagerId, CSessionManagerLine* line);
    ~CRemoteSessionLine() override;

    bool Initialize(ISignalInterface* signal, int queueId) override;
    bool StartSubscription() override;
    bool EndSubscription() override;
    bool End() override;
    void OnSubscriptionEnded() override;
    void OnTimeoutResubscription() override;
    void OnTimeoutSubscribe(const Utils::CStringW& managerName) override;
    bool SignalNotificationFilter(Msg::CBaseMessage* notification) override;
    bool SignalSubscriptionResponseFilter(Msg::CSignalSubscribeResponseEvent* response) override;
    void OnMessageReceived(Msg::CBaseMessage* message) override;

    bool IsJoined() const { return m_bJoined; }
    CRemoteSessionManager& Get() { return m_Manager; }

private:
    CRemoteSessionManager m_Manager;
    CInertSubscriptionManager m_Inert;
    CSessionManagerLine* m_pLine;
    bool m_bJoined = false;
};

// The managers that `factory` makes (stand-ins when it is empty) with a session manager line in
// place of the session stand-in, and the remote-session manager joined to it; a factory that
// supplies its own session manager keeps it, and its own remote-session slot.
LineManagersFactory WithSessionManager(LineManagersFactory factory, Media::IMediaManager* mediaManager,
                                       ISignalingControl* control);

} // namespace Control
