// The call session's transfers: a REFER that sends the far end elsewhere (blind, or to the party of
// another call with Replaces), the NOTIFYs that report how the far end's new call goes, and what
// becomes of the call when it fails. Also the transferee side's fallback: when the call we placed
// for a transferor fails, the transferor's call carries on.

#include <cwctype>

#include "manager/session/CallSession.h"
#include "manager/session/CallSessionSupport.h"
#include "manager/session/SessionObservers.h"
#include "manager/signal/ISignalInterface.h"
#include "message/signal/SignalMessages.h"

namespace Control {

using namespace CallSessionSupport;

namespace {

// The subscription state names "terminated" first; parameters may follow it.
bool IsTerminated(const Utils::CStringW& state)
{
    static const wchar_t kTerminated[] = L"terminated";
    int at = 0;
    while (at < state.GetLength() && std::iswspace(static_cast<wint_t>(state[at])))
        ++at;
    for (int i = 0; kTerminated[i] != L'\0'; ++i, ++at)
        if (at >= state.GetLength() || std::towlower(static_cast<wint_t>(state[at])) != static_cast<wint_t>(kTerminated[i]))
            return false;
    return at == state.GetLength() || !std::iswalpha(static_cast<wint_t>(state[at]));
}

// The transfer's outcome for the interface, from the target's final answer: 0 success, 3 busy,
// 45 not found, 46 not acceptable, 48 unavailable, 1 any other refusal.
int TransferStatusFor(int sipStatus)
{
    if (sipStatus >= 200 && sipStatus < 300)
        return 0;
    switch (sipStatus) {
    case 486: case 600:
        return 3;
    case 404: case 604:
        return 45;
    case 406: case 488: case 606:
        return 46;
    case 480:
        return 48;
    default:
        return 1;
    }
}

} // namespace

bool CCallSession::IsHeldForTransfer() const
{
    return m_State == eSS_TRANSFERRING &&
           (m_eStateBeforeTransfer == eSS_HELD || m_eStateBeforeTransfer == eSS_HOLDING);
}

int CCallSession::UnattendedTransfer(Utils::CStringW target)
{
    if (m_State == eSS_TRANSFERRING) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: Unattended transfer request is received while a transfer operation is already in "
                       L"progress. Transfer request is denied.\n",
                       m_nSessionID);
        return 58;
    }
    if (m_pSignalInterface == nullptr)
        return 1;
    const int result = m_pSignalInterface->UnattendedTransfer(static_cast<unsigned int>(m_nUALineID), target);
    if (result == 0) {
        m_nTransferSipStatus = 0;
        m_sTransferSipReason = Utils::CStringW();
        m_eStateBeforeTransfer = m_State.GetState();
        m_State = eSS_TRANSFERRING;
        m_nTransferType = 2;
    }
    return result;
}

int CCallSession::AttendedTransfer(CCallSession* target, bool joinSession)
{
    if (m_State == eSS_TRANSFERRING) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: Attended transfer request is received while a transfer operation is already in "
                       L"progress. Transfer request is denied.\n",
                       m_nSessionID);
        return 58;
    }
    if (m_pSignalInterface == nullptr || target == nullptr)
        return 1;
    const int result = m_pSignalInterface->AttendedTransfer(static_cast<unsigned int>(m_nUALineID),
                                                            static_cast<unsigned int>(target->GetUALineID()), joinSession);
    if (result == 0) {
        m_nTransferSipStatus = 0;
        m_sTransferSipReason = Utils::CStringW();
        m_eStateBeforeTransfer = m_State.GetState();
        m_State = eSS_TRANSFERRING;
        m_nTransferType = 1;
    }
    return result;
}

int CCallSession::ProcessReferNotificationEvent(Msg::CSignalReferNotificationEvent* event)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ProcessReferNotificationEvent(). State= %ls.\n",
                   m_nSessionID, m_State.GetetSessionStateString());
    if (event == nullptr)
        return 2;
    const int status = event->responseCode;
    // A final answer of the target settles the transfer, whatever the subscription state says: a
    // transferee may keep its subscription open after a refusal, and nothing better follows.
    if (status >= 200) {
        if (m_State == eSS_TRANSFERRING) {
            m_nTransferSipStatus = status;
            m_sTransferSipReason = event->reasonPhrase;
        }
        return TransferStatusFor(status);
    }
    if (!IsTerminated(event->state))
        return 2;
    // The subscription ended without a final answer of the target.
    return 1;
}

bool CCallSession::HandleReferNotification(Msg::CSignalReferNotificationEvent* event)
{
    const int result = ProcessReferNotificationEvent(event);
    if (result == 2)
        return false;
    if (result != 0) {
        // A NOTIFY that comes after the outcome is known (a late or repeated one) changes nothing.
        if (m_State != eSS_TRANSFERRING)
            return false;
        ReturnToHoldAfterFailedTransfer(static_cast<eReturnCode>(result));
        return false;
    }
    if (m_State != eSS_TRANSFERRING) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: Refer notification without a transfer in progress ignored.\n", m_nSessionID);
        return false;
    }
    EndMedia(false);
    if (m_bGenerateEvents && m_pSessionObserver != nullptr)
        m_pSessionObserver->SessionTransferred(*this, static_cast<eReturnCode>(0));
    if (CBaseSession::End())
        m_State = eSS_INACTIVE;
    else
        Logger().Error(kSessionLogCategory,
                       L"CALL[%d]: Session could not be ended after successful transfer completion.Ending the session.\n",
                       m_nSessionID);
    if (!m_bGenerateEvents)
        return false;
    if (m_pSessionObserver != nullptr)
        m_pSessionObserver->SessionEnded(*this, true);
    return true;
}

void CCallSession::ReturnToHoldAfterFailedTransfer(eReturnCode result)
{
    const etSessionState before = m_eStateBeforeTransfer;
    m_eStateBeforeTransfer = eSS_INACTIVE;
    if (m_bGenerateEvents && m_pSessionObserver != nullptr)
        m_pSessionObserver->SessionTransferred(*this, result);
    if (before != eSS_ACTIVE) {
        m_State = eSS_HELD;
        return;
    }
    // Transferred while active, the far end still hears us: calling the call held without telling
    // it would leave the two sides disagreeing, so the hold goes out as a re-INVITE and its answer
    // completes it.
    m_State = eSS_ACTIVE;
    const int held = Hold(false, false);
    if (held != 0)
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Hold after a failed transfer could not be sent (%d).\n",
                       m_nSessionID, held);
}

void CCallSession::ResumeTransferorAfterFailure()
{
    CCallSession* transferor = m_pTransferorSession;
    m_pTransferorSession = nullptr;
    m_bPartOfAttendedTransfer = false;
    if (transferor == nullptr)
        return;
    // The transferor learns of the failure from the final NOTIFY and keeps its call with us, so
    // ours goes on with its media; it is neither removed nor deleted here.
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"CALL[%d]: Call to the transfer target failed; call %d carries on.\n", m_nSessionID,
                   transferor->GetSessionID());
    transferor->ReserveMedia();
    transferor->StartMedia(transferor->GetMediaType());
    if (m_pSessionObserver != nullptr)
        m_pSessionObserver->SessionEstablished(*transferor, 0);
}

} // namespace Control
