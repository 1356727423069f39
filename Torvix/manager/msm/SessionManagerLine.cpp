/*
 * Puts the real session manager and remote session manager into a line's slots, each with a
 * stand-by that takes over when the real one cannot run. CSessionManagerLine settles this once in
 * Initialize: m_bReady then sends each call either to m_Manager or to m_Fallback.
 * CRemoteSessionLine does the same with m_bJoined, and joins only a line whose session manager is
 * ready, so the line has to be initialized first. WithSessionManager wraps a factory so that lines
 * without a session manager of their own receive this pair.
 */
#include "manager/msm/SessionManagerLine.h"

#include "core/Logger.h"
#include "manager/msm/MsmTypes.h"
#include "manager/session/Sessions.h"
#include "manager/signal/ISignalInterface.h"
#include "message/signal/SignalMessages.h"

namespace Control {

CSessionManagerLine::CSessionManagerLine(int signalingManagerId, Media::IMediaManager* mediaManager,
                                         ISignalingControl* control)
    : m_Manager(signalingManagerId), m_pMediaManager(mediaManager), m_pControl(control), m_nId(signalingManagerId)
{
}

bool CSessionManagerLine::Initialize(const Utils::CStringW& userName, ISignalInterface* signal,
                                     ISessionList* sessions, const Utils::CStringW& sipDomain, int queueId)
{
    m_pSignal = signal;
    // The cast gives null when the list is of another type; m_Manager.Initialize receives that
    // null and its result decides how the line goes on.
    auto* list = dynamic_cast<CSessionList*>(sessions);
    m_bReady = m_Manager.Initialize(userName, signal, m_pMediaManager,
                                    m_pFeatures != nullptr ? m_pFeatures : &m_Features, list, sipDomain, queueId,
                                    m_pControl);
    if (!m_bReady) {
        // Refusing the login would also take registration, presence and messages away from the user.
        Utils::CLogger::Instance().Error(
            kLogMsm, L"SM[%d]: the session manager cannot start (%d); this line refuses calls.\n", m_nId,
            m_Manager.GetInitializeResult());
        // The fallback's result is returned, so the line can still come up although its session
        // manager did not.
        return m_Fallback.Initialize(userName, signal, sessions, sipDomain, queueId);
    }
    return true;
}

bool CSessionManagerLine::Start(bool kelvaneEnvironment)
{
    return m_bReady ? m_Manager.Start(kelvaneEnvironment) : m_Fallback.Start(kelvaneEnvironment);
}

bool CSessionManagerLine::Stop(bool endSessions)
{
    if (!m_bReady)
        return m_Fallback.Stop(endSessions);
    // The manager's stop yields no result to pass on, so a ready line reports success each time.
    m_Manager.Stop(endSessions);
    return true;
}

bool CSessionManagerLine::IsStarted() const { return m_bReady ? m_Manager.IsStarted() : m_Fallback.IsStarted(); }

void CSessionManagerLine::SetKelvaneEnvironment(bool kelvaneEnvironment)
{
    if (m_bReady)
        m_Manager.SetKelvaneEnvironment(kelvaneEnvironment);
    else
        m_Fallback.SetKelvaneEnvironment(kelvaneEnvironment);
}

void CSessionManagerLine::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return;
    if (!m_bReady) {
        m_Fallback.OnMessageReceived(message);
        return;
    }
    m_Manager.OnMessageReceived(message);
}

bool CSessionManagerLine::End() { return m_bReady ? m_Manager.End() : m_Fallback.End(); }

void CSessionManagerLine::SessionUpdated(const CBaseSession& session)
{
    // Without the session manager there are no sessions to report on.
    if (m_bReady)
        m_Manager.SessionUpdated(session);
}

// The parameters and the forwarded arguments come from a pair of macros, which must name the same
// values in the same order.
int CSessionManagerLine::StartCallSession ORSAVEL_START_CALL_SESSION_PARAMETERS
{
    // A line that refuses calls starts none for its features either.
    if (!m_bReady)
        return 1;
    return m_Manager.StartCallSession ORSAVEL_START_CALL_SESSION_ARGUMENTS;
}

void CSessionManagerLine::CallSessionAutoCreated(CCallSession& session)
{
    if (m_bReady)
        m_Manager.CallSessionAutoCreated(session);
}

int CSessionManagerLine::EndCallSession(int sessionId)
{
    if (!m_bReady)
        return 1;
    // The session is ended first and the ended event follows whatever the result was; the caller
    // gets the result of EndSession.
    int result = m_Manager.EndSession(sessionId);
    m_Manager.GenerateSessionEndedEvent(sessionId, L"session locally ended");
    return result;
}

// Gives -1 when no conference is active.
int CMasterSessionList::GetActiveConferenceId()
{
    CBaseConferenceSession* conference = GetActiveConferenceSession();
    return conference != nullptr ? conference->GetConferenceID() : -1;
}

CRemoteSessionLine::CRemoteSessionLine(int signalingManagerId, CSessionManagerLine* line)
    : m_Manager(signalingManagerId), m_Inert(kSubscriptionOwnerNames[eSlotDialog], signalingManagerId), m_pLine(line)
{
}

// m_bJoined is set only after Initialize has found m_pLine non-null, so the pointer needs no check
// of its own here.
CRemoteSessionLine::~CRemoteSessionLine()
{
    // The session manager outlives this slot; it must not reach the manager freed here.
    if (m_bJoined)
        m_pLine->GetSessionManager().SetRemoteSessionManager(nullptr);
}

// A line without a ready session manager gets the inert subscription, and this still counts as
// success if the inert one starts. If the real manager fails to initialize, the result is false
// and m_bJoined stays unset.
bool CRemoteSessionLine::Initialize(ISignalInterface* signal, int queueId)
{
    if (m_pLine == nullptr || !m_pLine->IsSessionManagerReady())
        return m_Inert.Initialize(signal, queueId);
    CSessionManager& sessions = m_pLine->GetSessionManager();
    if (!m_Manager.Initialize(&sessions, signal, sessions.GetSessionList(), queueId))
        return false;
    // The session manager learns of m_Manager only once that is initialized. m_bJoined records
    // that the destructor has to take the pointer back.
    sessions.SetRemoteSessionManager(&m_Manager);
    m_bJoined = true;
    return true;
}

bool CRemoteSessionLine::StartSubscription()
{
    return m_bJoined ? m_Manager.StartSubscription() : m_Inert.StartSubscription();
}

bool CRemoteSessionLine::EndSubscription() { return m_bJoined ? m_Manager.EndSubscription() : m_Inert.EndSubscription(); }

bool CRemoteSessionLine::End() { return m_bJoined ? m_Manager.End() : m_Inert.End(); }

// The inert subscription is not told of endings or time-outs; without a join these calls do
// nothing.
void CRemoteSessionLine::OnSubscriptionEnded()
{
    if (m_bJoined)
        m_Manager.OnSubscriptionEnded();
}

void CRemoteSessionLine::OnTimeoutResubscription()
{
    if (m_bJoined)
        m_Manager.OnTimeoutResubscription();
}

void CRemoteSessionLine::OnTimeoutSubscribe(const Utils::CStringW& managerName)
{
    if (m_bJoined)
        m_Manager.OnTimeoutSubscribe(managerName);
}

// Without a join the answer is false and the notification is not looked at.
bool CRemoteSessionLine::SignalNotificationFilter(Msg::CBaseMessage* notification)
{
    return m_bJoined && m_Manager.SignalNotificationFilter(notification);
}

bool CRemoteSessionLine::SignalSubscriptionResponseFilter(Msg::CSignalSubscribeResponseEvent* response)
{
    return m_bJoined && m_Manager.SignalSubscriptionResponseFilter(response);
}

void CRemoteSessionLine::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (m_bJoined)
        m_Manager.OnMessageReceived(message);
}

LineManagersFactory WithSessionManager(LineManagersFactory factory, Media::IMediaManager* mediaManager,
                                       ISignalingControl* control)
{
    // mediaManager and control are captured as plain pointers, so both must outlive the returned
    // factory and the lines it makes.
    return [factory = std::move(factory), mediaManager, control](int signalingManagerId) {
        CLineManagers managers;
        if (factory) {
            managers = factory(signalingManagerId);
        } else {
            // The line's own managers (its real feature manager among them), the session manager aside.
            managers = MakeLineManagers(signalingManagerId);
            // Emptied on purpose: the check below then fills the slot with the session manager
            // line.
            managers.session.reset();
        }
        // A session supplied by the factory is kept, together with its remote session slot. If it
        // left the session empty, both slots are filled here, replacing any remote session it
        // supplied.
        if (managers.session == nullptr) {
            auto line = std::make_unique<CSessionManagerLine>(signalingManagerId, mediaManager, control);
            // The raw pointer is taken before the move; moving the unique_ptr leaves the line at
            // the same address, so it stays valid.
            managers.remoteSession = std::make_unique<CRemoteSessionLine>(signalingManagerId, line.get());
            managers.session = std::move(line);
        }
        return managers;
    };
}

} // namespace Control
