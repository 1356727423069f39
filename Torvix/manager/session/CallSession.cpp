// The call session's object: construction, the far end's name and contact, the debug dump.

#include "manager/session/CallSession.h"

#include <ctime>

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigurationManager.h"
#include "manager/session/CallSessionSupport.h"
#include "manager/session/NumberFormatTable.h"
#include "manager/session/SessionObservers.h"
#include "manager/signal/ISignalInterface.h"
#include "message/signal/SignalMessages.h"
#include "message/signal/URLData.h"

namespace Control {

using namespace CallSessionSupport;

// ---- handle helpers ------------------------------------------------------------------------------

Utils::CStringW GetHandle(Utils::CStringW url) { return Utils::CURI(url).GetHandle(); }

bool IsHandleDifferent(Utils::CStringW first, Utils::CStringW second) { return GetHandle(first) != GetHandle(second); }

bool IsHandleEmpty(Utils::CStringW text)
{
    if (IsDottedIPv4(text))
        return true;
    return GetHandle(text).IsEmpty();
}

Utils::CBaseMediaConnection* getConnectionTypeFromList(Utils::CArray<Utils::CBaseMediaConnection*>& list,
                                                       Utils::etMediaType type)
{
    for (unsigned int i = 0; i < list.GetSize(); ++i) {
        Utils::CBaseMediaConnection* connection = list[i];
        if (connection != nullptr && connection->MediaType() == type)
            return connection;
    }
    return nullptr;
}

// ---- construction ----------------------------------------------------------------------------------

void CCallSession::InitializeMembers(ISessionObserver* observer, ISessionHelper* helper, int timerQueueId)
{
    m_pSessionObserver = observer;
    m_bGenerateEvents = observer != nullptr;
    if (helper != nullptr) {
        m_pSignalInterface = helper->GetSignalingInterface();
        m_pMediaManager = helper->GetMediaManager();
        m_bKelvaneEnvironment = helper->IsKelvaneEnvironment();
        m_pSessionHelper = helper;
    } else {
        m_pSignalInterface = nullptr;
        m_pMediaManager = nullptr;
        m_bKelvaneEnvironment = false;
        m_pSessionHelper = nullptr;
    }
    m_nTimerQueueId = timerQueueId;
    m_nTransferType = 0;
}

CCallSession::CCallSession() { InitializeMembers(nullptr, nullptr, -1); }

CCallSession::CCallSession(ISessionObserver* observer, ISessionHelper* helper, int timerQueueId)
{
    InitializeMembers(observer, helper, timerQueueId);
    m_nSessionType = eSK_OUTGOING_CALL;
    m_State = eSS_INACTIVE;
    m_MediaSession.SetCallId(m_nSessionID);
    Reserve();
}

CCallSession::CCallSession(ISessionObserver* observer, ISessionHelper* helper, Utils::CStringW requestUrl,
                           Utils::CStringW destinationUrl, Utils::CStringW displayName, int timerQueueId,
                           int lineAppearanceId, Utils::CStringW lineAppearanceOwner, int sessionId,
                           bool anonymousLineSet)
    : CBaseSession(destinationUrl, displayName, anonymousLineSet)
{
    InitializeMembers(observer, helper, timerQueueId);
    m_strRequestURL = requestUrl;
    m_nSessionType = eSK_OUTGOING_CALL;
    m_State = eSS_INACTIVE;
    if (sessionId >= 0 && sessionId != m_nSessionID) {
        // The given id replaces the drawn one, which goes back to the pool.
        ReleaseSessionID(m_nSessionID);
        m_nSessionID = sessionId;
        HoldSessionID(m_nSessionID);
    }
    m_MediaSession.SetCallId(m_nSessionID);
    m_nLineAppearanceId = lineAppearanceId;
    m_strLineAppearanceOwner = lineAppearanceOwner;
    Reserve();
}

CCallSession::CCallSession(ISessionObserver* observer, ISessionHelper* helper, Utils::CStringW destinationUrl,
                           Utils::CStringW displayName, int timerQueueId, int lineAppearanceId,
                           Utils::CStringW lineAppearanceOwner, bool anonymousLineSet)
    : CBaseSession(destinationUrl, displayName, anonymousLineSet)
{
    InitializeMembers(observer, helper, timerQueueId);
    m_strRequestURL = destinationUrl;
    m_nSessionType = eSK_OUTGOING_CALL;
    m_State = eSS_INACTIVE;
    m_MediaSession.SetCallId(m_nSessionID);
    m_nLineAppearanceId = lineAppearanceId;
    m_strLineAppearanceOwner = lineAppearanceOwner;
    Reserve();
}

CCallSession::CCallSession(ISessionObserver* observer, ISessionHelper* helper, Msg::CSignalIncomingCallEvent* event,
                           int timerQueueId, bool anonymousLineSet)
{
    InitializeMembers(observer, helper, timerQueueId);
    if (event != nullptr) {
        m_strDestinationURL = event->fromUrl;
        m_nUALineID = event->lineId;
        m_strLocalURL = event->to;
        m_nReplacesSessionID = event->replacesLineId;
        m_nLineAppearanceId = event->callServerLine;
    }
    m_strRequestURL = m_strDestinationURL;
    m_nConferenceID = -1;
    m_nSessionType = eSK_INCOMING_CALL;
    m_State = eSS_INCOMING_RINGING;
    m_MediaSession.SetCallId(m_nSessionID);
    FindAssociatedContact();
    if (event != nullptr) {
        ReadRemoteUserNameFromNetworkMessage(event->pais, event->contacts, event->fromDisplayName);
        m_bSecureSignaling = event->sipSecure;
    }
    m_bUseAnonymousLineSet = anonymousLineSet;
}

CCallSession::~CCallSession()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ~CCallSession(). Current state= %ls.\n",
                   m_nSessionID, m_State.GetetSessionStateString());
    AbandonPausedWork();
    for (unsigned int i = 0; i < m_aDeferredEvents.GetSize(); ++i)
        delete m_aDeferredEvents[i];
    m_aDeferredEvents.RemoveAll();
    EndMedia(false);
    m_ActiveVideoConfirmationTimer.Cancel();
    if (m_State == eSS_INCOMING_RINGING)
        StopTonePlay();
}

int CCallSession::Reserve()
{
    const int result = CBaseSession::Start();
    if (result >= 0) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Reserve(): UA line ID %d has been reserved.\n",
                       m_nSessionID, result);
        return result;
    }
    Logger().Error(kSessionLogCategory, L"CALL[%d]: CCallSession::Reserve: Unable to initialize call session.\n",
                   m_nSessionID);
    return result;
}

// ---- the far end's name and contact ----------------------------------------------------------------

void CCallSession::ReadRemoteUserNameFromNetworkMessage(const Msg::CURLDataList& pais, const Msg::CURLDataList& contacts,
                                                        Utils::CStringW fallback)
{
    bool decided = false;
    const Utils::CStringW previous = m_strRemoteUserDisplayName;
    Utils::CStringW name = m_strRemoteUserDisplayName;
    Utils::CStringW extension;

    if (const Msg::CURLData* pai = pais.GetAt(0)) {
        m_strDestinationPAIURL = pai->url;
        GetKvext(pai->headerParams, extension);
        if (m_strDestinationURL.IsEmpty()) {
            m_strDestinationURL = pai->url;
        } else if (pai->url == m_strDestinationURL || GetHandle(m_strDestinationURL) == extension) {
            m_strRemoteExtension = extension;
            m_strDestinationURL = pai->url;
        }
        if (pai->displayText.IsEmpty()) {
            name = extension;
            decided = !name.IsEmpty();
            if (!decided && m_bKelvaneEnvironment && !GetHandle(pai->url).IsEmpty()) {
                name = GetHandle(pai->url);
                decided = true;
            }
        } else {
            name = pai->displayText;
            decided = true;
        }
    }
    if (!decided) {
        if (const Msg::CURLData* contact = contacts.GetAt(0)) {
            // A Contact's user part is where the far end's device is reached, which a phone may fill
            // with anything of its own (an object's address, say): it names the far end only when
            // it is the far end's own number and the message brings no display text.
            const Utils::CStringW handle = GetHandle(contact->url);
            if (contact->displayText.IsEmpty() && !handle.IsEmpty() && fallback.IsEmpty() &&
                handle == GetHandle(m_strDestinationURL)) {
                name = handle;
                decided = true;
            } else if (!contact->displayText.IsEmpty()) {
                name = contact->displayText;
                decided = true;
            }
        }
    }
    if (!decided)
        name = fallback;
    if (name.IsEmpty() || IsDottedIPv4(name))
        name = previous;

    name.Replace(L"\"", L"");
    name.Replace(L"%23", L"#");
    name.Replace(L"%2A", L"*");

    const Utils::CStringW domain = StringParameter(Config::eSipDomain);
    if (!domain.IsEmpty()) {
        const int at = name.Find(static_cast<const wchar_t*>(domain));
        if (at > 0)
            name = name.Left(static_cast<unsigned int>(at - 1));
    }
    if (name.IsNumeric())
        name = CNumberFormatTable::Instance().ApplyFormattingRule(name);
    m_strRemoteUserDisplayName = name;
}

Utils::CStringW CCallSession::ReadContactURL(const Msg::CURLDataList& pais, const Msg::CURLDataList& contacts,
                                             Utils::CStringW fallback, bool* isFocus)
{
    if (const Msg::CURLData* pai = pais.GetAt(0)) {
        m_strDestinationPAIURL = pai->url;
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"ReadContactURL: Pai: %ls.\n", W(pai->url));
    }
    const Msg::CURLData* contact = contacts.GetAt(0);
    if (contact == nullptr) {
        if (isFocus != nullptr)
            *isFocus = false;
        return fallback;
    }
    if (isFocus != nullptr)
        *isFocus = contact->isFocus;
    return contact->url;
}

void CCallSession::UpdateRemoteContactAndDisplayName(const Msg::CURLDataList& pais, const Msg::CURLDataList& contacts,
                                                     Utils::CStringW fallback)
{
    bool isFocus = false;
    const Utils::CStringW contact = ReadContactURL(pais, contacts, fallback, &isFocus);
    const Utils::CStringW previousName = m_strRemoteUserDisplayName;
    ReadRemoteUserNameFromNetworkMessage(pais, contacts, fallback);
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"CALL[%d]: UpdateRemoteContactAndDisplayName: Current remote contact URL= %ls, new remote contact "
                   L"URL= %ls, current remote display name= %ls, new remote display name= %ls.\n",
                   m_nSessionID, W(m_strRemoteContactURL), W(contact), W(previousName), W(m_strRemoteUserDisplayName));

    bool changed = false;
    if (!contact.IsEmpty() && !IsHandleEmpty(contact) && IsHandleDifferent(contact, m_strRemoteContactURL)) {
        changed = true;
        m_strPreferredRemoteUserName = Utils::CStringW();
        FindAssociatedContactFromHandle(GetHandle(contact));
        m_strRemoteContactURL = contact;
        m_strDestinationURL = contact;
    } else {
        m_strRemoteContactURL = contact;
    }
    if (m_strRemoteUserDisplayName != previousName && m_strPreferredRemoteUserName.IsEmpty())
        changed = true;

    if (IsHandleEmpty(m_strDestinationURL) || IsDottedIPv4(Utils::CURI(m_strDestinationURL).GetDomain())) {
        const Utils::CStringW domain = StringParameter(Config::eSipDomain);
        if (!IsHandleDifferent(m_strDestinationPAIURL, m_strDestinationURL)) {
            if (!IsDottedIPv4(Utils::CURI(m_strDestinationPAIURL).GetDomain())) {
                m_strDestinationURL = m_strDestinationPAIURL;
            } else {
                m_strDestinationURL = GetHandle(m_strDestinationPAIURL) + L"@" + domain;
            }
            m_strRemoteContactURL = m_strDestinationURL;
        } else if (IsHandleEmpty(m_strDestinationURL)) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CALL[%d]: ProcessRemoteUpdateContactInfoEvent: Handle part of received contact header is "
                           L"Empty. Updating with user configured domain...",
                           m_nSessionID);
            m_strDestinationURL = domain;
            m_strRemoteContactURL = domain;
        }
    }

    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"CALL[%d]: ProcessRemoteUpdateContactInfoEvent: isFocus = '%d'. \n", m_nSessionID,
                   isFocus ? 1 : 0);
    if (isFocus) {
        changed = true;
        AddSessionProperty(CSessionProperty(L"isfocus", L"on"));
        m_strPreferredRemoteUserName = Utils::CStringW();
    } else if (IsPropertyInSession(L"isfocus") && RemoveSessionPropertyByName(L"isfocus")) {
        changed = true;
    }
    if (changed)
        GenerateUpdatedEvent();
    Log();
}

int CCallSession::ProcessRemoteUpdateContactInfoEvent(Msg::CSignalRemoteUpdateContactInfoEvent* event)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ProcessRemoteUpdateContactInfoEvent(). State= %ls.\n",
                   m_nSessionID, m_State.GetetSessionStateString());
    if (event != nullptr)
        UpdateRemoteContactAndDisplayName(event->pais, event->contacts, event->fromUrl);
    return 0;
}

bool CCallSession::HasIsFoucs(const Msg::CURLDataList& list)
{
    for (unsigned int i = 0; i < list.GetSize(); ++i)
        if (const Msg::CURLData* element = list.GetAt(i); element != nullptr && element->isFocus)
            return true;
    return false;
}

// ---- the debug dump ----------------------------------------------------------------------------------

void CCallSession::Log()
{
    Utils::CLogger& logger = Logger();
    if (logger.GetLogLevel() != Utils::eLOG_DEBUG)
        return;
    const int transferor = m_pTransferorSession != nullptr ? m_pTransferorSession->GetSessionID() : -1;
    logger.Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                 L"CALL[%d]= {\n\t%ls=%ls\n\t%ls=%ls\n\t%ls=%ls\n\t%ls=%ls\n\t%ls=%ls\n\t%ls=%ls\n\t%ls=%ls\n\t%ls=%ls",
                 m_nSessionID, L"Destination URL", W(m_strDestinationURL), L"Local URL", W(m_strLocalURL),
                 L"Remote Display Name", W(m_strRemoteUserDisplayName), L"Preferred Remote Display Name",
                 W(m_strPreferredRemoteUserName), L"Destination PAI URL", W(m_strDestinationPAIURL), L"Request URL",
                 W(m_strRequestURL), L"Remote Contact URL", W(m_strRemoteContactURL), L"State",
                 m_State.GetetSessionStateString());
    const wchar_t* kSeven = L"\n\t%ls=%d\n\t%ls=%d\n\t%ls=%d\n\t%ls=%d\n\t%ls=%d\n\t%ls=%d\n\t%ls=%d";
    logger.DebugNoTime(kSessionLogCategory, kSeven, L"UA Line ID", m_nUALineID, L"Session ID", m_nSessionID,
                       L"Conference ID", m_nConferenceID, L"Conference Type", static_cast<int>(m_eConferenceType),
                       L"Contact ID", m_nAssociatedContactId, L"Generate Events", m_bGenerateEvents ? 1 : 0,
                       L"Session Type", m_nSessionType);
    logger.DebugNoTime(kSessionLogCategory, kSeven, L"Playing Ringback", m_bPlayingRingback ? 1 : 0,
                       L"Held by far-end", m_bHeldByFarEnd ? 1 : 0, L"Hold Requested While Ringing",
                       m_bHoldRequestedWhileRinging ? 1 : 0, L"Early Media In Progress",
                       m_bEarlyMediaInProgress ? 1 : 0, L"Remote Party Is Focus", m_bRemotePartyIsFocus ? 1 : 0,
                       L"Session associated with transferor", transferor, L"Part of an attended transfer",
                       m_bPartOfAttendedTransfer ? 1 : 0);
    Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection();
    if (audio == nullptr) {
        logger.DebugNoTime(kSessionLogCategory, L"\n No Audio info available }\n");
        return;
    }
    logger.DebugNoTime(kSessionLogCategory, L"\n\t%ls=%d", L"VoIP Session ID",
                       static_cast<int>(m_MediaSession.GetMediaResourceId()));
    if (Utils::CAudioFormat* tx = audio->GetTxAudioFormat()) {
        const Utils::CStringW address = Utils::CBaseMediaConnection::AddressText(audio->GetRemoteAddress());
        logger.DebugNoTime(kSessionLogCategory, L"\n\t%ls=%ls\n\t%ls=%d\n\t%ls=%d", L"Far-end VoIP Address", W(address),
                           L"Codec", static_cast<int>(tx->GetCodec()), L"Frame Per Packet",
                           static_cast<int>(tx->GetFrameRate()));
    }
    if (Utils::CAudioFormat* txDtmf = audio->GetTxDTMFFormat()) {
        // Without a receive telephone-event format the receive payload shows as -1.
        Utils::CAudioFormat* rxDtmf = audio->GetRxDTMFFormat();
        logger.DebugNoTime(kSessionLogCategory, L"\n\t%ls=%d\n\t%ls=%d", L"Transmit DTMF Payload",
                           static_cast<int>(txDtmf->GetPayloadType()), L"Receive DTMF Payload",
                           rxDtmf != nullptr ? static_cast<int>(rxDtmf->GetPayloadType()) : -1);
    }
    logger.DebugNoTime(kSessionLogCategory, L"\n\t%ls=%d\n}\n", L"Monitoring VoIP Status",
                       m_bMonitoringVoIPStatus ? 1 : 0);
}

// ---- accessors --------------------------------------------------------------------------------------

void CCallSession::SetLinkedSession(CCallSession* linked)
{
    if (linked != nullptr)
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: SetLinkedSession: Remote SessionID=%d, Current state= %ls.\n", m_nSessionID,
                       linked->GetSessionID(), m_State.GetetSessionStateString());
    m_pLinkedSession = linked;
}

void CCallSession::SetStartTime() { m_nStartTime = static_cast<unsigned long>(std::time(nullptr)); }

int CCallSession::GetCurrentCodec() const
{
    Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection();
    Utils::CAudioFormat* tx = audio != nullptr ? audio->GetTxAudioFormat() : nullptr;
    return tx != nullptr ? static_cast<int>(tx->GetCodec()) : 0;
}

} // namespace Control
