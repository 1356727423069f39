#include "manager/session/BaseSession.h"

#include "core/Address.h"
#include "core/Logger.h"
#include "manager/config/ConfigurationManager.h"
#include "manager/contact/ContactManager.h"
#include "manager/session/NumberFormatTable.h"
#include "manager/signal/ISignalInterface.h"
#include "message/catalogue/Directory.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

Utils::CStringW WithoutQuotes(Utils::CStringW text)
{
    text.Replace(L"\"", L"");
    return text;
}

Utils::CStringW HandleOf(const Utils::CStringW& text) { return Utils::CURI(text).GetHandle(); }

} // namespace

CBaseSession::CBaseSession() : m_nSessionID(GenerateSessionID()) {}

CBaseSession::CBaseSession(Utils::CStringW destinationUrl, Utils::CStringW displayName, bool anonymousLineSet)
    : m_strDestinationURL(destinationUrl),
      m_strRemoteUserDisplayName(WithoutQuotes(displayName)),
      m_nSessionID(GenerateSessionID()),
      m_bUseAnonymousLineSet(anonymousLineSet)
{
    m_strLocalURL = Config::CConfigurationManager::Instance()->GetCurrentUserSIPURI();
    FindAssociatedContact();
}

CBaseSession::CBaseSession(Utils::CStringW localUrl, Utils::CStringW destinationUrl, int sessionId,
                           Utils::CStringW displayName)
    : m_strDestinationURL(destinationUrl),
      m_strLocalURL(localUrl),
      m_strRemoteUserDisplayName(WithoutQuotes(displayName)),
      m_nSessionID(sessionId)
{
    HoldSessionID(m_nSessionID);
    FindAssociatedContact();
}

CBaseSession::CBaseSession(const CBaseSession& other)
    : m_strDestinationURL(other.m_strDestinationURL),
      m_strLocalURL(other.m_strLocalURL),
      m_strRemoteContactURL(other.m_strRemoteContactURL),
      m_strRemoteUserDisplayName(other.m_strRemoteUserDisplayName),
      m_strRemoteExtension(other.m_strRemoteExtension),
      m_nRedirectReason(other.m_nRedirectReason),
      m_strRedirectName(other.m_strRedirectName),
      m_strRedirectNumber(other.m_strRedirectNumber),
      m_strPreferredRemoteUserName(other.m_strPreferredRemoteUserName),
      m_strDestinationPAIURL(other.m_strDestinationPAIURL),
      m_nUALineID(other.m_nUALineID),
      m_nSessionID(other.m_nSessionID),
      m_nConferenceID(other.m_nConferenceID),
      m_eConferenceType(other.m_eConferenceType),
      m_nAssociatedContactId(other.m_nAssociatedContactId),
      m_bGenerateEvents(other.m_bGenerateEvents),
      m_bGenerateCallHistoryRecord(other.m_bGenerateCallHistoryRecord),
      m_nSessionType(other.m_nSessionType),
      m_State(other.m_State),
      m_eMediaType(other.m_eMediaType),
      m_PropertyList(other.m_PropertyList),
      m_pSessionObserver(other.m_pSessionObserver),
      m_pSignalInterface(other.m_pSignalInterface),
      m_bKelvaneEnvironment(other.m_bKelvaneEnvironment),
      m_bEmergency(other.m_bEmergency),
      m_bUseAnonymousLineSet(other.m_bUseAnonymousLineSet),
      m_bPrivacyId(other.m_bPrivacyId),
      m_pSessionHelper(other.m_pSessionHelper),
      m_bPreservedCall(other.m_bPreservedCall)
{
    // The copy shares the id, so the id stays held until both are gone.
    HoldSessionID(m_nSessionID);
}

CBaseSession::~CBaseSession() { ReleaseSessionID(m_nSessionID); }

int CBaseSession::Start()
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"Start().\n");
    if (m_pSignalInterface == nullptr)
        return -1;
    if (m_nUALineID >= 0)
        return m_nUALineID;
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"Start(): Reserving a line first...\n");
    const int previous = m_nUALineID;
    m_nUALineID = m_pSignalInterface->StartSession(m_bUseAnonymousLineSet);
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"Line # %d is reserved for the session.\n", m_nUALineID);
    if (m_nUALineID >= 0)
        return m_nUALineID;
    m_nUALineID = previous;
    Log().Error(kSessionLogCategory, L"Start: Starting IM session failed.\n");
    return -1;
}

bool CBaseSession::End()
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"End(Session line number= %d).\n", m_nUALineID);
    if (m_pSignalInterface != nullptr && m_nUALineID >= 0 &&
        m_pSignalInterface->EndSession(static_cast<unsigned int>(m_nUALineID), m_bUseAnonymousLineSet) != 0) {
        Log().Error(kSessionLogCategory, L"End(): Ending session for line number %d failed.\n", m_nUALineID);
        return false;
    }
    return true;
}

bool CBaseSession::UpdateLineNumber(int line)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"UpdateLineNumber(new line number= %d).\n", line);
    // The old line is always released on the regular line set.
    if (m_nUALineID >= 0 && m_pSignalInterface != nullptr &&
        m_pSignalInterface->EndSession(static_cast<unsigned int>(m_nUALineID), false) != 0)
        Log().Error(kSessionLogCategory, L"UpdateLineNumber(): Ending session for line number %d failed.\n",
                    m_nUALineID);
    m_nUALineID = line;
    return true;
}

void CBaseSession::OnSignalingEvent(Msg::CSignalBaseEvent*)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                L"CBaseSession::OnSignalingEvent(). Base class implementation called.\n");
}

Utils::CStringW CBaseSession::GetRemoteUserDisplayName()
{
    if (!m_strPreferredRemoteUserName.IsEmpty())
        return HandleOf(m_strPreferredRemoteUserName);
    if (m_strRemoteUserDisplayName.IsEmpty())
        return CNumberFormatTable::Instance().ApplyFormattingRule(m_strDestinationURL);
    m_strRemoteUserDisplayName = HandleOf(m_strRemoteUserDisplayName);
    return m_strRemoteUserDisplayName;
}

Utils::CStringW CBaseSession::GetRemoteUserDisplayName() const
{
    if (!m_strPreferredRemoteUserName.IsEmpty())
        return HandleOf(m_strPreferredRemoteUserName);
    if (m_strRemoteUserDisplayName.IsEmpty())
        return Utils::CStringW();
    return HandleOf(m_strRemoteUserDisplayName);
}

void CBaseSession::SetPreferredRemoteUserName(Utils::CStringW& first, Utils::CStringW& last)
{
    if (!first.IsEmpty() && !last.IsEmpty()) {
        m_strPreferredRemoteUserName = first;
        m_strPreferredRemoteUserName += L" ";
        m_strPreferredRemoteUserName += last;
    } else {
        m_strPreferredRemoteUserName = last.IsEmpty() ? first : last;
    }
}

void CBaseSession::FindAssociatedContact() { FindAssociatedContactFromHandle(m_strDestinationURL); }

void CBaseSession::FindAssociatedContactFromHandle(Utils::CStringW handle)
{
    if (handle.IsEmpty())
        return;
    Msg::CContact contact;
    contact.id = -1;
    contact.URI = handle;
    Contacts::CContactManager::Instance()->GetContactFromHandle(contact);
    if (contact.id == -1) {
        m_nAssociatedContactId = -1;
        return;
    }
    m_nAssociatedContactId = contact.id;
    SetPreferredRemoteUserName(contact.firstName, contact.lastName);
}

void CBaseSession::SetGenerateEvents(bool generate)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"SESSION[%d]: SetGenerateEvents: generate events= %ls.\n",
                m_nSessionID, generate ? L"true" : L"false");
    m_bGenerateEvents = generate;
}

void CBaseSession::SetGenerateCallHistoryRecord(bool generate)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                L"SESSION[%d]: SetGenerateCallHistoryRecord: generate call history record= %ls.\n", m_nSessionID,
                generate ? L"true" : L"false");
    m_bGenerateCallHistoryRecord = generate;
}

int CBaseSession::FindPropertyIndex(const Utils::CStringW& name) const
{
    Utils::CSyncAutoLock guard(m_PropertyList.Lock());
    for (unsigned int i = 0; i < m_PropertyList.GetSize(); ++i)
        if (m_PropertyList[i].m_strName == name)
            return static_cast<int>(i);
    return -1;
}

void CBaseSession::AddSessionProperty(const CSessionProperty& property)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_INFO, L"SESSION[%d]: AddSessionProperty: Property '%ls' state '%ls'. \n",
                m_nSessionID, static_cast<const wchar_t*>(property.m_strName),
                static_cast<const wchar_t*>(property.m_strValue));
    if (FindPropertyIndex(property.m_strName) >= 0)
        RemoveSessionPropertyByName(property.m_strName);
    m_PropertyList.Add(property);
}

bool CBaseSession::IsPropertyInSession(const Utils::CStringW& name) const { return FindPropertyIndex(name) >= 0; }

bool CBaseSession::RemoveSessionPropertyByName(const Utils::CStringW& name)
{
    const int index = FindPropertyIndex(name);
    if (index < 0) {
        Log().Error(kSessionLogCategory, L"SESSION[%d]: RemoveProperty: Property '%ls' is not found.\n", m_nSessionID,
                    static_cast<const wchar_t*>(name));
        return false;
    }
    Log().Trace(kSessionLogCategory, Utils::eLOG_INFO, L"SESSION[%d]: RemoveProperty: Removing session property '%ls'.\n",
                m_nSessionID, static_cast<const wchar_t*>(name));
    m_PropertyList.RemoveAt(static_cast<unsigned int>(index));
    return true;
}

bool CBaseSession::GetPropertyValue(const Utils::CStringW& name, Utils::CStringW& value) const
{
    const int index = FindPropertyIndex(name);
    if (index < 0)
        return false;
    value = m_PropertyList[static_cast<unsigned int>(index)].m_strValue;
    return true;
}

Utils::CStringW CBaseSession::GetPropertyValue(const Utils::CStringW& name, const Utils::CStringW& defaultValue) const
{
    Utils::CStringW value = defaultValue;
    GetPropertyValue(name, value);
    return value;
}

} // namespace Control
