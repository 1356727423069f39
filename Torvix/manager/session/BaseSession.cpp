#include "manager/session/BaseSession.h"

#include <algorithm>
#include <cwchar>

#include "core/Address.h"
#include "core/Logger.h"
#include "core/TokenizedString.h"
#include "config/ConfigurationManager.h"
#include "contact/ContactManager.h"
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

namespace {

// The text between two positions; empty when they are the wrong way round.
Utils::CStringW Between(const Utils::CStringW& text, int from, int to)
{
    return to > from ? text.Mid(from, to - from) : Utils::CStringW();
}

} // namespace

int CBaseSession::GetRedirectReason(Utils::CStringW& text)
{
    if (text.IsEmpty()) {
        m_nRedirectReason = -1;
        return -1;
    }
    static const wchar_t kCause[] = L"Reason=Redirection;cause=";
    const int at = text.Find(kCause);
    if (at < 0)
        return -1;
    const int start = at + static_cast<int>(wcslen(kCause));
    const int semicolon = text.Find(L';', start);
    const int bracket = text.Find(L'>', start);
    int end = semicolon < 0 ? bracket : (bracket < 0 ? semicolon : std::min(semicolon, bracket));
    if (end < 0)
        return -1;
    const Utils::CStringW cause = Between(text, start, end);
    int reason = -1;
    if (cause == L"NORMAL") {
        static const wchar_t kParameter[] = L"kelvane-zj-reason=\"";
        const int parameter = text.Find(kParameter, end);
        if (parameter < 0)
            return -1;
        const int valueStart = parameter + static_cast<int>(wcslen(kParameter));
        const int close = text.Find(L'"', valueStart);
        if (close < 0)
            return -1;
        const Utils::CStringW value = Between(text, valueStart, close);
        if (value == L"vector-directory-number")
            reason = 8;
        else if (value == L"pickup")
            reason = 3;
        else if (value == L"send-all-calls")
            reason = 4;
        else if (value == L"cover-busy")
            reason = 5;
        else if (value == L"cover-no-reply")
            reason = 6;
        else if (value == L"bridge-on")
            reason = 7;
    } else if (cause == L"CFI") {
        reason = 0;
    } else if (cause == L"CFB") {
        reason = 1;
    } else if (cause == L"CFNR") {
        reason = 2;
    }
    m_nRedirectReason = reason;
    return reason;
}

Utils::CStringW CBaseSession::GetRedirectName(Utils::CStringW& text)
{
    if (text.IsEmpty()) {
        m_strRedirectName = Utils::CStringW();
        return m_strRedirectName;
    }
    const int open = text.Find(L'"');
    const int close = open < 0 ? -1 : text.Find(L'"', open + 1);
    if (close < 0)
        return Utils::CStringW();
    m_strRedirectName = Between(text, open + 1, close);
    return m_strRedirectName;
}

Utils::CStringW CBaseSession::GetRedirectNumber(Utils::CStringW& text)
{
    if (text.IsEmpty()) {
        m_strRedirectNumber = Utils::CStringW();
        return m_strRedirectNumber;
    }
    const int open = text.Find(L'"');
    const int close = open < 0 ? -1 : text.Find(L'"', open + 1);
    const int sip = close < 0 ? -1 : text.Find(L"<sip:", close + 1);
    const int at = sip < 0 ? -1 : text.Find(L'@', sip + 5);
    if (at < 0)
        return Utils::CStringW();
    m_strRedirectNumber = Between(text, sip + 5, at);
    return m_strRedirectNumber;
}

void CBaseSession::GetKvext(const Utils::CStringW& text, Utils::CStringW& extension)
{
    if (text.Find(L"kvext") < 0)
        return;
    Utils::CTokenizedString tokens(text, L"=");
    if (tokens.GetSize() == 2)
        extension = tokens[1];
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
