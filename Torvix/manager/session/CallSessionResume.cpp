// A preserved call's announcement and the retry of a hold or resume that could not go out.

#include "config/ConfigUtils.h"
#include "bus/CoreMsgManager.h"
#include "manager/session/CallSession.h"
#include "manager/session/CallSessionSupport.h"
#include "manager/session/SessionObservers.h"
#include "manager/signal/ISignalInterface.h"
#include "message/catalogue/Calls.h"

namespace Control {

using namespace CallSessionSupport;

void CCallSession::BroadcastCallPreserved(bool preserved)
{
    m_bPreservedCall = preserved;
    Msg::CSendCallPreservedEvent event;
    event.callPreserved = preserved;
    event.connectionId = m_nSessionID;
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&event, 0);
}

void CCallSession::ProcessDelayedRequest()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ProcessDelayedRequest(): Current state= %ls.\n",
                   m_nSessionID, m_State.GetetSessionStateString());
    const unsigned int line = static_cast<unsigned int>(m_nUALineID);
    if (m_bHoldPending) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ProcessDelayedRequest(): Retrying hold request.\n",
                       m_nSessionID);
        if (Hold(false, false) != 0) {
            m_State = eSS_HELD;
            if (m_pSessionObserver != nullptr)
                m_pSessionObserver->SessionHeld(*this);
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CALL[%d]: ProcessDelayedRequest(): Retried hold request failed - moving to call held "
                           L"regardless.\n",
                           m_nSessionID);
        }
        m_bHoldPending = false;
    } else if (m_bUnholdPending) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: ProcessDelayedRequest(): Retrying unhold request.\n", m_nSessionID);
        if (Unhold(false) != 0)
            ReportFailed(static_cast<eReturnCode>(Config::GetReturnCodeFromSignalCode(408)), false);
        m_bUnholdPending = false;
    } else if (m_State == eSS_HOLDING && m_pSignalInterface != nullptr) {
        if (m_pSignalInterface->CallHold(line, m_MediaSession.GetMaxBitRate(), m_MediaSession.GetMediaConnections(),
                                         false) != 0)
            Logger().Error(kSessionLogCategory, L"CALL[%d]: ProcessDelayedRequest(): Call Hold failed.\n", m_nSessionID);
    } else if (m_State == eSS_UNHOLDING && m_pSignalInterface != nullptr) {
        if (m_pSignalInterface->CallUnhold(line, m_MediaSession.GetMaxBitRate(), m_MediaSession.GetMediaConnections(),
                                           false) != 0)
            Logger().Error(kSessionLogCategory, L"CALL[%d]: ProcessDelayedRequest(): Call unhold failed.\n",
                           m_nSessionID);
    }
}

} // namespace Control
