// The call session's signal events: the far end's progress, answer, errors and hang-ups.

#include "manager/session/CallSession.h"
#include "manager/session/CallSessionSupport.h"
#include "manager/session/SessionObservers.h"
#include "message/signal/SignalMessages.h"

namespace Control {

using namespace CallSessionSupport;

void CCallSession::OnSignalingEvent(Msg::CSignalBaseEvent* event)
{
    if (HandleSignalingEvent(event))
        delete this;
}

bool CCallSession::HandleSignalingEvent(Msg::CSignalBaseEvent*) { return false; }

bool CCallSession::OnPauseTimeout(const Msg::CBaseMessage&) { return true; }

void CCallSession::AbandonPausedWork()
{
    m_aPauseSteps.RemoveAll();
    m_PauseTimer.Cancel();
    m_bPausePending = false;
}

} // namespace Control
