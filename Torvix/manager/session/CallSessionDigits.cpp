// Digits pressed during a call: local feedback, sending them on the media path, and the digits
// pressed before the far end answered, sent once it has, paced by timers on the session manager's
// queue so that other calls' events are handled in between.

#include "manager/session/CallSession.h"
#include "manager/session/CallSessionSupport.h"

namespace Control {

using namespace CallSessionSupport;

namespace {

constexpr unsigned int kBufferedDigitsFirstPauseMs = 100;

int DigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c == L'*')
        return Media::eDTMFStar;
    if (c == L'#')
        return Media::eDTMFPound;
    return -1;
}

} // namespace

eReturnCode CCallSession::OnEventDigitPressed(wchar_t digit, bool localFeedback, bool onHookDialing)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"CALL[%d]: OnEventDigitPressed(digit= '%lc', bProvideLocalFeedback= %d).\n", m_nSessionID, digit,
                   localFeedback ? 1 : 0);
    StopTonePlay();
    const int value = DigitValue(digit);
    if (value < 0) {
        Logger().Error(kSessionLogCategory, L"Call[%d]: OnEventDigitPressed: Unrecognized digit press.\n", m_nSessionID);
        return static_cast<eReturnCode>(1);
    }
    const auto dtmf = static_cast<Media::etDTMF>(value);
    Media::IAudioManager* audio = m_pMediaManager != nullptr ? m_pMediaManager->GetAudioManager() : nullptr;
    if (localFeedback && audio != nullptr && !(m_bOffHookByDigit && onHookDialing))
        m_nToneId = audio->PlayDTMF(dtmf, -1);
    switch (m_State.GetState()) {
    case eSS_ACTIVE:
    case eSS_RINGING:
        if (audio != nullptr && !audio->SendDTMF(dtmf)) {
            Logger().Error(kSessionLogCategory, L"Call[%d]: OnEventDigitPressed: Unable to send DTMF tone.\n",
                           m_nSessionID);
            return static_cast<eReturnCode>(1);
        }
        break;
    case eSS_STARTING:
    case eSS_LINE_RESERVING_DIGIT_STRING_COMPLETE:
        // A leading '#' only ends the dialling; it is not a digit for the far end.
        if (digit == L'#' && m_nDTMF.GetSize() == 0) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"Call[%d]: OnEventDigitPressed: state=%ls. Skipped buffering the digit %lc\n", m_nSessionID,
                           m_State.GetetSessionStateString(), digit);
        } else {
            m_nDTMF.Add(dtmf);
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"Call[%d]: OnEventDigitPressed: state=%ls. Buffer the digit %lc\n", m_nSessionID,
                           m_State.GetetSessionStateString(), digit);
        }
        break;
    default:
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"Call[%d]: OnEventDigitPressed: invalid state=%ls.\n",
                       m_nSessionID, m_State.GetetSessionStateString());
        break;
    }
    return static_cast<eReturnCode>(0);
}

eReturnCode CCallSession::OnEventDigitReleased(wchar_t digit)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: OnEventDigitReleased(digit= '%lc').\n",
                   m_nSessionID, digit);
    if (m_nToneId < 0) {
        m_bOffHookByDigit = false;
        return static_cast<eReturnCode>(0);
    }
    // The digit that took the line off-hook leaves its tone (the dial tone) playing.
    if (m_bOffHookByDigit) {
        m_bOffHookByDigit = false;
        m_nToneId = -1;
    } else {
        StopTonePlay();
    }
    return static_cast<eReturnCode>(0);
}

int CCallSession::SendBufferedDTMF()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"SendBufferedDTMF\n");
    const int count = static_cast<int>(m_nDTMF.GetSize());
    if (count == 0)
        return 0;
    m_aPauseSteps.Add({PauseStep::eWait, static_cast<int>(kBufferedDigitsFirstPauseMs)});
    m_aPauseSteps.Add({PauseStep::eStopTone, 0});
    for (int i = 0; i < count; ++i) {
        m_aPauseSteps.Add({PauseStep::eSendBufferedDigit, static_cast<int>(m_nDTMF[i])});
        m_aPauseSteps.Add({PauseStep::eWait, static_cast<int>(kDigitPauseMs)});
    }
    m_nDTMF.RemoveAll();
    return count;
}

void CCallSession::RunBufferedDigitStep(const PauseStep& step)
{
    switch (step.kind) {
    case PauseStep::eStopTone:
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"Call[%d]: SendBufferedDTMF: m_nDTMF.GetSize() > 0\n",
                       m_nSessionID);
        StopTonePlay();
        break;
    case PauseStep::eSendBufferedDigit:
        if (!SendDigit(static_cast<Media::etDTMF>(step.value))) {
            Logger().Error(kSessionLogCategory, L"Call[%d]: SendBufferedDTMF: Unable to send DTMF tone.\n", m_nSessionID);
            // The rest of the digits is dropped; the call stays up and the connect waiters are released.
            m_aPauseSteps.RemoveAll();
            m_nToneId = StartTonePlay(Media::eToneReorder, false);
            ReportFailed(static_cast<eReturnCode>(1), false);
            GenerateRemoteConnectProcessedEvent();
            return;
        }
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"Call[%d]: SendBufferedDTMF: sent DTMF tone %d.\n",
                       m_nSessionID, step.value);
        break;
    case PauseStep::eFinishBufferedConnect:
        FinishRemoteConnection(static_cast<etSessionState>(step.value));
        break;
    default:
        break;
    }
}

} // namespace Control
