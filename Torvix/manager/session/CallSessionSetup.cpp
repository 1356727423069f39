// The call session's set-up, answer and tear-down requests and its small reports to the owner.

#include <cwctype>

#include "core/Logger.h"
#include "config/ConfigUtils.h"
#include "manager/session/CallSession.h"
#include "manager/session/CallSessionSupport.h"
#include "manager/session/SessionObservers.h"
#include "manager/signal/ISignalInterface.h"
#include "bus/CoreMsgManager.h"
#include "message/catalogue/Devices.h"

namespace Control {

using namespace CallSessionSupport;

namespace {

const wchar_t kAlertTypeParameter[] = L"kelvane-zj-alert-type=";

// The value after the first "=" of an Alert-Info text, lower-cased.
Utils::CStringW AlertTypeValue(const Utils::CStringW& text)
{
    const int equals = text.Find(L'=');
    Utils::CStringW value = equals < 0 ? Utils::CStringW() : text.Right(static_cast<unsigned int>(equals + 1));
    value.MakeLower();
    return value;
}

bool IsFeatureProperty(const Utils::CStringW& name)
{
    static const wchar_t* const kFeatures[] = {L"whisper-page",          L"priority-call",        L"call-unpark",
                                               L"call-pickup",           L"call-pickup-extended", L"call-pickup-directed",
                                               L"calling-party-block",   L"calling-party-unblock", L"auto-intercom",
                                               L"dial-intercom"};
    for (const wchar_t* feature : kFeatures)
        if (name == feature)
            return true;
    return false;
}

} // namespace

// ---- placing a call ------------------------------------------------------------------------------

int CCallSession::Start(bool reserveLine, bool secondStart, bool)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Start(). State= %ls.\n", m_nSessionID,
                   m_State.GetetSessionStateString());
    if (m_pSessionObserver == nullptr) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Start(). Session observer is not set.\n", m_nSessionID);
        return -1;
    }
    if (m_pSignalInterface == nullptr) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Start: Unable to start a call session.\n", m_nSessionID);
        return -1;
    }
    if (m_State == eSS_LINE_RESERVING_URI_DIALING) {
        const bool conference = m_nConferenceID >= 0 && m_eConferenceType == 1;
        if (m_pSignalInterface->StartCallSession(m_strRequestURL, static_cast<unsigned int>(m_nUALineID),
                                                 m_MediaSession.GetMaxBitRate(), m_MediaSession.GetMediaConnections(),
                                                 conference, -1, false, false, m_bUseAnonymousLineSet,
                                                 secondStart) != 0) {
            Logger().Error(kSessionLogCategory, L"CALL[%d]: Start: Unable to start a call session.\n", m_nSessionID);
            return -1;
        }
        m_State = eSS_STARTING;
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Start: Call to %ls has been started.\n",
                       m_nSessionID, W(m_strDestinationURL));
        return m_nSessionID;
    }
    const int line = CBaseSession::Start();
    if (line < 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Start: Unable to start a call session.\n", m_nSessionID);
        return line;
    }
    if (m_bKelvaneEnvironment && m_nLineAppearanceId != -1 && !m_bEmergency && reserveLine) {
        if (m_pSignalInterface->ReserveLineAppearance(m_nLineAppearanceId, m_strLineAppearanceOwner, m_nUALineID,
                                                      -1) != 0) {
            Logger().Error(kSessionLogCategory, L"CALL[%d]: Start: Unable to reserve a Line Appearance.\n",
                           m_nSessionID);
            return -1;
        }
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Start: Reserved a Line Appearance.\n",
                       m_nSessionID);
        m_State = eSS_LINE_RESERVING_URI_DIALING;
        return m_nSessionID;
    }
    if (m_pSignalInterface->StartCallSession(m_strRequestURL, static_cast<unsigned int>(m_nUALineID),
                                             m_MediaSession.GetMaxBitRate(), m_MediaSession.GetMediaConnections(),
                                             false, -1, false, false, m_bUseAnonymousLineSet, secondStart) != 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Start: Unable to start a call session.\n", m_nSessionID);
        return -1;
    }
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Start: Call to %ls has been started.\n",
                   m_nSessionID, W(m_strDestinationURL));
    m_State = eSS_STARTING;
    return m_nSessionID;
}

void CCallSession::GoOffHook(bool onHookDialing, bool reserveLine)
{
    const int loginMode = IntParameter(Config::eLoginMode, 1);
    if (m_bEditDialing || onHookDialing) {
        if (!m_bEditDialing)
            m_bOffHookByDigit = true;
    } else if (loginMode == 3) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"GoOffHook() : In Telecommuter mode do not play dial tone\n");
    } else {
        m_nToneId = StartTonePlay(m_bKelvaneEnvironment ? Media::eToneDial : Media::eTonePublicDial, false);
    }
    if (m_bKelvaneEnvironment && m_nLineAppearanceId != -1 && reserveLine && m_pSignalInterface != nullptr &&
        m_pSignalInterface->ReserveLineAppearance(m_nLineAppearanceId, m_strLineAppearanceOwner, m_nUALineID,
                                                  m_bEditDialing ? 0 : -1) == 0)
        m_State = eSS_LINE_RESERVING;
}

int CCallSession::StartOffHook(bool secondStart)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: StartOffHook: State= %ls.\n", m_nSessionID,
                   m_State.GetetSessionStateString());
    StopTonePlay();
    if (m_State == eSS_LINE_RESERVING) {
        if (m_bLineReservationFailed) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CALL[%d]: StartOffHook: Line reservation error.Error tone played as the call request "
                           L"cannot be placed\n",
                           m_nSessionID);
            GenerateZTFFeatureInvocationResponse(static_cast<eReturnCode>(1));
            m_nToneId = StartTonePlay(Media::eToneReorder, false);
            m_State = eSS_FAILED;
            m_bLineReservationFailed = false;
            ReportFailed(static_cast<eReturnCode>(m_nFailureReason), false);
            return -1;
        }
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: StartOffHook: Digit collection is completed while waiting for line reservation.\n",
                       m_nSessionID);
        m_State = eSS_LINE_RESERVING_DIGIT_STRING_COMPLETE;
        return m_nSessionID;
    }
    if (m_pSignalInterface == nullptr) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Start: Unable to start a call session.\n", m_nSessionID);
        return -1;
    }
    if (m_bEmergency && m_bKelvaneEnvironment && m_pSignalInterface->CancelLineReservation(m_nUALineID) != 0)
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Start: Unable to cancel the line reservation for E911 calling\n",
                       m_nSessionID);
    if (m_pSignalInterface->StartCallSession(m_strRequestURL, static_cast<unsigned int>(m_nUALineID),
                                             m_MediaSession.GetMaxBitRate(), m_MediaSession.GetMediaConnections(),
                                             false, -1, false, false, m_bUseAnonymousLineSet, secondStart) != 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Start: Unable to start a call session.\n", m_nSessionID);
        return -1;
    }
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Start: Call to %ls has been started.\n",
                   m_nSessionID, W(m_strDestinationURL));
    m_State = eSS_STARTING;
    return m_nSessionID;
}

int CCallSession::Join(const Utils::CStringW& callId, const Utils::CStringW& fromTag, const Utils::CStringW& toTag,
                       bool join)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"CALL[%d]: Join(): Call-ID= %ls\n\tFrom-Tag= %ls\n\tTo-Tag= %ls.\n", m_nSessionID, W(callId),
                   W(fromTag), W(toTag));
    const int line = CBaseSession::Start();
    if (line < 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Join: Unable to start a call session.\n", m_nSessionID);
        return line;
    }
    if (m_pSignalInterface->JoinCallSession(m_strRequestURL, m_strDestinationURL, m_nUALineID, callId, fromTag, toTag,
                                            m_nLineAppearanceId, m_strLineAppearanceOwner,
                                            m_MediaSession.GetMaxBitRate(), m_MediaSession.GetMediaConnections(),
                                            join) != 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Join: Unable to start a call session.\n", m_nSessionID);
        return -1;
    }
    m_State = eSS_JOINING;
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Join: Call to %ls has been started.\n",
                   m_nSessionID, W(m_strDestinationURL));
    return m_nSessionID;
}

// ---- answering and ringing -------------------------------------------------------------------------

int CCallSession::Answer(const Utils::CStringW& callId, const Utils::CStringW& fromTag, const Utils::CStringW& toTag)
{
    ApplyVideoMediaState(eSessionMediaUnspecified);
    if (m_pSignalInterface == nullptr ||
        m_pSignalInterface->AnswerCallSession(m_strRequestURL, m_strDestinationURL, m_nUALineID, callId, fromTag,
                                              toTag, m_nLineAppearanceId, m_strLineAppearanceOwner,
                                              m_MediaSession.GetMaxBitRate(),
                                              m_MediaSession.GetMediaConnections()) != 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Answer: Unable to start a call session.\n", m_nSessionID);
        return 1;
    }
    m_State = eSS_STARTING;
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Answer: Call to %ls has been started.\n",
                   m_nSessionID, W(m_strDestinationURL));
    return 0;
}

int CCallSession::Answer(etSessionMediaType mediaType)
{
    if (m_State != eSS_INCOMING_RINGING) {
        if (m_State == eSS_ACTIVE) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CALL[%d]: Answer request is received, but call is already in answered state. Answer "
                           L"request is ignored.\n",
                           m_nSessionID);
            return 0;
        }
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: Answer request is received, but call is not in incoming state. Answer request is "
                       L"denied.\n",
                       m_nSessionID);
        return 58;
    }
    if (m_pLinkedSession != nullptr)
        SetMediaForShuffle(m_pLinkedSession);
    m_eMediaType = Utils::MEDIA_TYPE_AUDIO;
    if (mediaType == eSessionMediaAudioVideo) {
        if (m_MediaSession.GetVideoConnection() == nullptr)
            return 23000;
        m_eMediaType = Utils::MEDIA_TYPE_AUDIO_VIDEO;
    }
    // Without its media resource (none was free at the offer) the 200 would carry no port and the
    // media could not start after it, leaving the far end in a call we dropped. One freed since is
    // taken now; else the call is refused while a final answer can still say so.
    if (m_pLinkedSession == nullptr && m_MediaSession.GetAudioConnection() != nullptr &&
        m_MediaSession.GetMediaResourceId() < 0) {
        if (const eReturnCode reserved = ReserveMedia(); reserved != 0) {
            Logger().Error(kSessionLogCategory, L"CALL[%d]: Answer: no VoIP resource; the call is not answered.\n",
                           m_nSessionID);
            return static_cast<int>(reserved);
        }
    }
    ApplyVideoMediaState(mediaType);
    if (m_pSignalInterface == nullptr ||
        m_pSignalInterface->AnswerCallSession(static_cast<unsigned int>(m_nUALineID), m_MediaSession.GetMaxBitRate(),
                                              m_MediaSession.GetMediaConnections(), m_bUseAnonymousLineSet) != 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Answer: Unable to answer the call.\n", m_nSessionID);
        return 1;
    }
    StopTonePlay();
    Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection();
    if (audio != nullptr && audio->IsValid() && m_pLinkedSession == nullptr) {
        const Utils::CStringW address = Utils::CBaseMediaConnection::AddressText(audio->GetRemoteAddress());
        Logger().Trace(Utils::CLogger::CategoryStringToEnum(L"SIPEVENTS"), Utils::eLOG_DEBUG, L"%ls %ls Call established to  %ls ", L".TEL",
                       L"CALL-601", W(address));
        const int started = StartMedia(m_eMediaType);
        if (started != 0) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CALL[%d]: Answer: VoIP cannot be started. Unable to answer the call.\n", m_nSessionID);
            return started;
        }
    } else {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: Answer: Far-end caller VoIP address is not known yet.\n", m_nSessionID);
    }
    m_State = eSS_ACTIVE;
    UpdateTxVideoState();
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Answer: Call from %ls has been answered.\n",
                   m_nSessionID, W(m_strDestinationURL));
    return 0;
}

int CCallSession::GetRingModeFromEvent(Utils::CArray<Utils::CStringW>& alertInfo)
{
    for (unsigned int i = 0; i < alertInfo.GetSize(); ++i) {
        const Utils::CStringW text = alertInfo[i];
        if (text.Find(kAlertTypeParameter) < 0)
            continue;
        const Utils::CStringW value = AlertTypeValue(text);
        if (value == L"external")
            return Media::eAlert1;
        if (value == L"priority" || value == L"transfer-recall" || value == L"hold-recall")
            return Media::eAlert3;
        if (value == L"intercom")
            return Media::eAlert5;
        if (value == L"no-ring")
            return Media::eAlert8;
        if (value == L"auto-callback") {
            if (m_bGenerateEvents && m_pSessionObserver != nullptr)
                m_pSessionObserver->FeatureStateUpdate(*this, L"auto-callback", L"off");
            return Media::eAlert12;
        }
        return Media::eAlert0;
    }
    return Media::eAlert0;
}

namespace {

// The properties that the ring mode brings: priority or recall for 3, intercom for 5.
void AddRingProperties(CCallSession& call, Utils::CArray<Utils::CStringW>& alertInfo, int mode, bool firstIntercomOnly)
{
    for (unsigned int i = 0; i < alertInfo.GetSize(); ++i) {
        const Utils::CStringW text = alertInfo[i];
        if (text.Find(kAlertTypeParameter) < 0)
            continue;
        const Utils::CStringW value = AlertTypeValue(text);
        if (mode == Media::eAlert3) {
            if (value == L"transfer-recall") {
                call.AddSessionProperty(CSessionProperty(L"transfer-recall", L"on"));
                return;
            }
            call.AddSessionProperty(CSessionProperty(L"priority-call", L"on"));
        } else if (mode == Media::eAlert5 && value == L"intercom") {
            call.AddSessionProperty(CSessionProperty(L"auto-intercom", L"on"));
            if (firstIntercomOnly)
                return;
        }
    }
}

} // namespace

int CCallSession::StartRinging(Utils::CArray<Utils::CStringW>& alertInfo, bool noOtherCall)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: StartRinging().\n", m_nSessionID);
    m_aAlertInfo = alertInfo;
    if (!m_bDeferRingAlert && SendRinging() != 0)
        return 1;
    int mode = GetRingModeFromEvent(alertInfo);
    AddRingProperties(*this, alertInfo, mode, false);
    if (mode == Media::eAlert12)
        mode = Media::eAlert3;
    m_State = eSS_INCOMING_RINGING;
    if (m_bDeferRingAlert) {
        m_DeferredRingAlert = std::make_pair(mode, noOtherCall);
        return 0;
    }
    PlayRingAlert(mode, noOtherCall);
    return 0;
}

void CCallSession::PlayDeferredRingAlert()
{
    m_bDeferRingAlert = false;
    if (!m_DeferredRingAlert)
        return;
    const auto [mode, noOtherCall] = *m_DeferredRingAlert;
    m_DeferredRingAlert.reset();
    if (SendRinging() != 0)
        return;
    PlayRingAlert(mode, noOtherCall);
}

int CCallSession::SendRinging()
{
    int sent = 1;
    if (m_pSignalInterface != nullptr)
        sent = m_bRemoteMediaOffered
                   ? m_pSignalInterface->CallRinging(static_cast<unsigned int>(m_nUALineID))
                   : m_pSignalInterface->CallRinging(static_cast<unsigned int>(m_nUALineID),
                                                     m_MediaSession.GetMediaConnections());
    if (sent != 0)
        Logger().Error(kSessionLogCategory, L"StartRinging: Ringing indication could not be sent to the network.\n");
    return sent;
}

void CCallSession::PlayRingAlert(int mode, bool noOtherCall)
{
    StopTonePlay();
    if (m_pMediaManager == nullptr)
        return;
    // Over a call the user is talking in, the new call beeps once on the call's own device; its
    // alert says the rest. A ring there would drown the conversation.
    if (!noOtherCall) {
        if (mode != Media::eAlert8)
            m_nToneId = StartTonePlay(kCallWaitingTone, false);
        return;
    }
    m_nToneId = m_pMediaManager->PlayAlert(static_cast<Media::etAlert>(mode), noOtherCall, Utils::MEDIA_TYPE_AUDIO);
}

int CCallSession::GetDisplayInfoFromRing(Utils::CArray<Utils::CStringW>& alertInfo, bool)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: StartRinging().\n", m_nSessionID);
    m_aAlertInfo = alertInfo;
    AddRingProperties(*this, alertInfo, GetRingModeFromEvent(alertInfo), true);
    return 0;
}

// ---- calls to transfer, screening and redirect targets ---------------------------------------------

int CCallSession::StartToTransferTarget(int transferorLine, Utils::CStringW replaces)
{
    const int result = m_pSignalInterface == nullptr
                           ? -1
                           : m_pSignalInterface->AcceptAttendedTransfer(
                                 m_strDestinationURL, static_cast<unsigned int>(m_nUALineID),
                                 static_cast<unsigned int>(transferorLine), replaces, m_MediaSession.GetMaxBitRate(),
                                 m_MediaSession.GetMediaConnections());
    if (result < 0)
        Logger().Error(kSessionLogCategory, L"CALL[%d]: StartToTransferTarget: Unable to start transfer.\n", m_nSessionID);
    return result;
}

int CCallSession::StartToTransferTarget(int transferorLine)
{
    const int result = m_pSignalInterface == nullptr
                           ? -1
                           : m_pSignalInterface->AcceptUnattendedTransfer(
                                 m_strDestinationURL, static_cast<unsigned int>(m_nUALineID),
                                 static_cast<unsigned int>(transferorLine), m_MediaSession.GetMaxBitRate(),
                                 m_MediaSession.GetMediaConnections());
    if (result < 0)
        Logger().Error(kSessionLogCategory, L"CALL[%d]: StartToTransferTarget: Unable to start transfer.\n", m_nSessionID);
    return result;
}

int CCallSession::StartToScreenTarget(int line)
{
    m_nUALineID = m_pSignalInterface == nullptr
                      ? -1
                      : m_pSignalInterface->AcceptCallManagementScreening(
                            m_strDestinationURL, static_cast<unsigned int>(line), m_MediaSession.GetMaxBitRate(),
                            m_MediaSession.GetMediaConnections());
    if (m_nUALineID < 0)
        Logger().Error(kSessionLogCategory, L"CALL[%d]: StartToScreenTarget: Unable to start CallManagementScreening.\n",
                       m_nSessionID);
    return m_nUALineID;
}

int CCallSession::StartToRedirectedTarget(int line)
{
    m_nUALineID = m_pSignalInterface == nullptr
                      ? -1
                      : m_pSignalInterface->AcceptRedirect(m_strDestinationURL, static_cast<unsigned int>(line),
                                                           m_MediaSession.GetMaxBitRate(),
                                                           m_MediaSession.GetMediaConnections());
    if (m_nUALineID < 0)
        Logger().Error(kSessionLogCategory, L"CALL[%d]: StartToRedirectTarget: Unable to start Redirect.\n",
                       m_nSessionID);
    return m_nUALineID;
}

// ---- data, decline, forward, ignore ------------------------------------------------------------------

bool CCallSession::SendData(Utils::CStringW body, etInfoDataType type)
{
    if (m_pSignalInterface == nullptr ||
        m_pSignalInterface->SendData(static_cast<unsigned int>(m_nUALineID), body, type) != 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: SendData: Unable to send data across the session.\n",
                       m_nSessionID);
        return false;
    }
    return true;
}

bool CCallSession::Decline(int statusCode, Utils::CStringW reason)
{
    return m_pSignalInterface != nullptr &&
           m_pSignalInterface->DenySession(static_cast<unsigned int>(m_nUALineID),
                                           static_cast<unsigned int>(statusCode), reason) == 0;
}

int CCallSession::LocalCallForwarding(Utils::CStringW target)
{
    if (m_State != eSS_INCOMING_RINGING)
        return 58;
    if (m_pSignalInterface == nullptr)
        return 1;
    return m_pSignalInterface->LocalCallForwarding(static_cast<unsigned int>(m_nUALineID), target);
}

void CCallSession::Ignore()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Ignore().\n", m_nSessionID);
    if (m_State == eSS_INCOMING_RINGING)
        StopTonePlay();
}

// ---- ending --------------------------------------------------------------------------------------------

bool CCallSession::End()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: End(). Current state= %ls.\n", m_nSessionID,
                   m_State.GetetSessionStateString());
    // A call that ends stops its digit run and any other paused work.
    AbandonPausedWork();
    GenerateZTFFeatureInvocationResponse(static_cast<eReturnCode>(0));
    const auto cancelReservation = [this] {
        return m_pSignalInterface != nullptr && m_pSignalInterface->CancelLineReservation(m_nUALineID) == 0;
    };
    switch (m_State.GetState()) {
    case eSS_ENDING:
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: End: Session is already being terminated.\n",
                       m_nSessionID);
        return true;
    case eSS_INCOMING_RINGING: {
        EndMedia(false);
        StopTonePlay();
        const bool declined = Decline(m_nRingingEndCode, m_sRingingEndReason);
        ReportEnded(true);
        return declined;
    }
    case eSS_LINE_RESERVING:
    case eSS_LINE_RESERVING_DIGIT_STRING_COMPLETE:
    case eSS_LINE_RESERVED: {
        if (!cancelReservation())
            return false;
        StopTonePlay();
        CBaseSession::End();
        ReportEnded(true);
        return true;
    }
    case eSS_LINE_RESERVING_URI_DIALING: {
        const bool cancelled = cancelReservation();
        ReportEnded(true);
        return cancelled;
    }
    case eSS_RINGING:
    case eSS_INACTIVE: {
        StopTonePlay();
        EndMedia(false);
        const bool ended = CBaseSession::End();
        ReportEnded(true);
        return ended;
    }
    case eSS_STARTING:
    case eSS_JOINING: {
        const bool ended = CBaseSession::End();
        if (ended) {
            ReportEnded(true);
            m_State = eSS_ENDING;
        }
        return ended;
    }
    case eSS_FAILED: {
        StopTonePlay();
        cancelReservation();
        const bool ended = CBaseSession::End();
        ReportEnded(true);
        return ended;
    }
    default: {
        const bool ended = CBaseSession::End();
        if (ended) {
            StopTonePlay();
            EndMedia(false);
        }
        ReportEnded(true);
        m_State = eSS_ENDING;
        return ended;
    }
    }
}

void CCallSession::SetActive()
{
    if (m_State == eSS_HOLDING || m_State == eSS_HELD) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: SetActive: call previously on hold. Changing the state to active.\n", m_nSessionID);
        if (m_bGenerateEvents && m_pSessionObserver != nullptr)
            m_pSessionObserver->SessionResumed(*this);
    }
    ReserveMedia();
    if (Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection())
        audio->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, false);
    if (Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection())
        video->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, false);
    m_State = eSS_ACTIVE;
}

// ---- reports -------------------------------------------------------------------------------------------

void CCallSession::GenerateZTFFeatureInvocationResponse(eReturnCode code)
{
    switch (m_State.GetState()) {
    case eSS_INACTIVE:
    case eSS_RINGING:
    case eSS_STARTING:
    case eSS_LINE_RESERVING:
    case eSS_LINE_RESERVING_URI_DIALING:
    case eSS_LINE_RESERVING_DIGIT_STRING_COMPLETE:
        break;
    default:
        return;
    }
    const CSessionPropertyList properties = m_PropertyList;
    for (unsigned int i = 0; i < properties.GetSize(); ++i) {
        const Utils::CStringW name = properties[i].m_strName;
        if (IsFeatureProperty(name) && m_bGenerateEvents && m_pSessionObserver != nullptr)
            m_pSessionObserver->FeatureInvocationResult(*this, name, L"off", code);
    }
    m_PropertyList.RemoveAll();
}

void CCallSession::GenerateEstablishedEvent(int lineAppearanceId)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: GenerateEstablishedEvent().\n", m_nSessionID);
    if (m_bGenerateEvents && m_pSessionObserver != nullptr)
        m_pSessionObserver->SessionEstablished(*this, lineAppearanceId);
}

void CCallSession::GenerateUpdatedEvent()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: GenerateUpdatedEvent().\n", m_nSessionID);
    if (m_bGenerateEvents && m_pSessionObserver != nullptr)
        m_pSessionObserver->SessionUpdated(*this);
}

void CCallSession::GenerateEndedEvent()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: GenerateEndedEvent().\n", m_nSessionID);
    ReportEnded(false);
}

void CCallSession::GenerateRemoteConnectProcessedEvent()
{
    Msg::CRemoteConnectionProcessedEvent event;
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&event, 0);
}

void CCallSession::ReportFailed(eReturnCode reason, bool tone, const Utils::CStringW& text, int status)
{
    m_sFailureText = text;
    m_nFailureStatus = status;
    if (m_bGenerateEvents && m_pSessionObserver != nullptr)
        m_pSessionObserver->SessionFailed(*this, reason, tone);
    m_sFailureText = Utils::CStringW();
    m_nFailureStatus = 0;
}

void CCallSession::ReportEnded(bool locally)
{
    if (m_bGenerateEvents && m_pSessionObserver != nullptr)
        m_pSessionObserver->SessionEnded(*this, locally);
}

} // namespace Control
