// Local call forwarding: a new incoming call is sent on with a 3xx by this phone itself, at once
// (all calls, or when the line is busy) or after it has rung unanswered for a while. A forward
// that cannot be sent leaves the call ringing as if forwarding were off.

#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/Sessions.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }

bool HasBit(int status, int bit) { return status > 0 && (status & bit) != 0; }

constexpr int kForwardAll = 1;
constexpr int kForwardBusy = 2;
constexpr int kForwardNoAnswer = 4;

// The destination of one kind of forwarding: its own address, which replaces the general one
// whenever they differ (so an empty own address means no forwarding).
Utils::CStringW Destination(Config::etConfigParameter own)
{
    const Utils::CStringW general = Configuration().GetStringParameter(Config::eCallForwardAddress, L"");
    const Utils::CStringW specific = Configuration().GetStringParameter(own, L"");
    return specific != general ? specific : general;
}

} // namespace

unsigned int CSessionManager::LocalForwardNoAnswerPeriodMs(int delay)
{
    // 0, or -1 when unreadable, would give a negative period that the timer reads as about 50 days.
    if (delay < 1)
        delay = 1;
    return static_cast<unsigned int>(delay) * 5200u - 4000u;
}

bool CSessionManager::ForwardLocally(CCallSession& session, Utils::CStringW destination)
{
    destination = ConvertToURL(destination);
    m_bOnCall = m_pSessionList != nullptr && m_pSessionList->IsCurrentlyOnCall(m_pSignalInterface);
    if (destination.IsEmpty())
        return false;
    const int result = session.LocalCallForwarding(destination);
    if (result != 0) {
        // Dropping the call here would leave its INVITE unanswered: it rings instead.
        Log().Error(kSessionLogCategory, L"Local call forwarding of session %d failed (%d); the call rings.\n",
                    session.GetSessionID(), result);
        return false;
    }
    session.SetState(eSS_ENDING);
    Msg::CRedirectCreatedEvent created;
    created.connectionId = session.GetSessionID();
    created.mediaType = L"audio";
    created.remoteAddress = session.GetDestinationURL();
    created.remoteUserName = session.GetRemoteUserDisplayName();
    if (session.GetAssociatedContactId() >= 0) {
        created.remoteUserContactId = session.GetAssociatedContactId();
        created.hasRemoteUserContactId = true;
    }
    created.subject = L"incoming call";
    created.lineAppearanceId = session.GetLineAppearanceId();
    created.lineAppearanceOwner = session.GetLineAppearanceOwner();
    Post(created);
    SessionEnded(session, true);
    // Nothing reaches a forwarded call any more; the signalling layer finishes its line alone.
    if (m_pSessionList != nullptr)
        m_pSessionList->FindCallSession(session.GetSessionID(), true);
    if (m_pOffHookSession == &session)
        m_pOffHookSession = nullptr;
    delete &session;
    return true;
}

bool CSessionManager::LocalCallForwardAll(CCallSession& session)
{
    const int status = Configuration().GetIntParameter(Config::eCallForwardStatus, -1);
    if (!HasBit(status, kForwardAll))
        return false;
    return ForwardLocally(session, Destination(Config::eCallFwdAllAddr));
}

bool CSessionManager::LocalCallForwardBusy(CCallSession& session)
{
    const int status = Configuration().GetIntParameter(Config::eCallForwardStatus, -1);
    if (!HasBit(status, kForwardBusy))
        return false;
    const int appearances = Configuration().GetIntParameter(Config::eMaxSessionAppearances, -1);
    // The list already holds the new call.
    if (GetNumBasicCallSessions() <= appearances - 1)
        return false;
    return ForwardLocally(session, Destination(Config::eCallFwdBusyAddr));
}

void CSessionManager::LocalCallForwardNoAnswer(CCallSession& session)
{
    const int status = Configuration().GetIntParameter(Config::eCallForwardStatus, -1);
    if (!HasBit(status, kForwardNoAnswer))
        return;
    const int delay = Configuration().GetIntParameter(Config::eCallForwardDelay, -1);
    StartSessionTimer(kLocalForwardTimerId, session.GetSessionID(), LocalForwardNoAnswerPeriodMs(delay));
}

void CSessionManager::ForwardUnansweredCall(int sessionId)
{
    Utils::CStringW forward = Configuration().GetStringParameter(Config::eCallFwdNoAnsAddr, L"");
    forward = ConvertToURL(forward);
    const Utils::CStringW coverage = Configuration().GetStringParameter(Config::eCallCoverageAddress, L"");
    CCallSession* call = m_pSessionList != nullptr ? m_pSessionList->FindCallSession(sessionId, false) : nullptr;
    if (call == nullptr || call->GetState() != eSS_INCOMING_RINGING)
        return;
    const Utils::CStringW target =
        Configuration().GetIntParameter(Config::eCallFwdNoAnsActive, 0) != 0 ? forward : coverage;
    if (target.IsEmpty())
        return;
    const int result = call->LocalCallForwarding(target);
    if (result != 0) {
        // The 3xx could not be sent: the caller still hears ringing, so the call stays.
        Log().Error(kSessionLogCategory, L"Forwarding unanswered session %d failed (%d); the call rings on.\n",
                    sessionId, result);
        return;
    }
    call->End();
    m_pSessionList->FindCallSession(sessionId, true);
    if (m_pOffHookSession == call)
        m_pOffHookSession = nullptr;
    delete call;
}

} // namespace Control
