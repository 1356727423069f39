/*
 * Holds what the presence subscribers share: cutting a NOTIFY body into parts, finding the record
 * of a watched user, and broadcasting that user's presence. A derived class passes its attachments
 * through BodyParts and gives each part to DocumentOfPart before parsing it. Records live in the
 * outbound subscription list of CSubscriptionMgr and are reached by index, so an index holds only
 * until the list changes. When a watched user's subscription ends, the record is set offline and
 * broadcast first, then removed if asked, and the observer is told last.
 */
#include "manager/presence/BasePresenceSubscriber.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string>

#include <string>

#include "core/Logger.h"
#include "bus/CoreMsgManager.h"
#include "message/catalogue/Directory.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
// A null buffer becomes an empty string, because the result goes to %ls in the log formats.
const wchar_t* Text(const Utils::CStringW& text) { return text.GetBuffer() ? text.GetBuffer() : L""; }

} // namespace

CBasePresenceSubscriber::CBasePresenceSubscriber(etPresenceSubsystem subsystem, IPresenceSubsystemObserver* observer,
                                                 int signalingManagerId)
    : CSubscriptionMgr(signalingManagerId), m_bCallActive(false), m_pObserver(observer), m_PresenceSubsystem(subsystem)
{
}

void CBasePresenceSubscriber::InitializeResubscriptionTimer()
{
    m_ResubscriptionTimer.SetInfo(kResubscriptionTimerId, m_nQueueId, 0, L"Presence Resubscription Timer",
                                  m_nSignalingManagerId);
}

Utils::CStringW CBasePresenceSubscriber::DocumentOfPart(const Utils::CStringW& part)
{
    int at = part.Find(L"<?xml");
    if (at < 0) {
        const int blank = part.Find(L"\r\n\r\n");
        at = blank >= 0 && blank < part.Find(L'<') ? blank + 4 : 0;
    }
    // Right is given the index at which the kept text begins, not a length.
    return at > 0 ? part.Right(static_cast<unsigned int>(at)) : part;
}

namespace {

// The parts of one multipart body whose first line is its first boundary; the body itself as the
// only part when it is not one.
void SplitMultipart(const Utils::CStringW& body, Utils::CArray<Utils::CStringW>& parts)
{
    const std::wstring text = body.GetBuffer() ? body.GetBuffer() : L"";
    const std::size_t start = text.find_first_not_of(L" \t\r\n");
    // A body that does not open with "--" after leading blanks is passed on whole, headers and
    // all.
    if (start == std::wstring::npos || text.compare(start, 2, L"--") != 0) {
        parts.Add(body);
        return;
    }
    std::size_t lineEnd = text.find_first_of(L"\r\n", start);
    std::wstring delimiter = text.substr(start, lineEnd == std::wstring::npos ? std::wstring::npos : lineEnd - start);
    // Blanks after the boundary on its first line are padding; left in, they would keep the later
    // delimiters from matching.
    while (!delimiter.empty() && (delimiter.back() == L' ' || delimiter.back() == L'\t'))
        delimiter.pop_back();
    if (delimiter.size() <= 2 || lineEnd == std::wstring::npos) {
        parts.Add(body);
        return;
    }
    std::size_t at = lineEnd;
    while (at < text.size()) {
        // A part begins after the line break that ends its delimiter line.
        if (text.compare(at, 2, L"\r\n") == 0)
            at += 2;
        else if (text[at] == L'\n')
            at += 1;
        // The leading line feed makes only a delimiter at the start of a line count. For
        // "--b\r\nA\r\n--b--" the search starts at 5 and finds 7; the carriage return at 6 is
        // dropped too, so the part is "A". The scan resumes at 11, sees "--" and stops.
        std::size_t next = text.find(L"\n" + delimiter, at);
        // Without a further delimiter the rest of the text is the last part, so a body with no
        // closing delimiter still yields it.
        std::size_t end = next == std::wstring::npos ? text.size() : next;
        if (end > at && text[end - 1] == L'\r' && next != std::wstring::npos)
            --end;
        if (end > at)
            parts.Add(Utils::CStringW(text.substr(at, end - at).c_str()));
        if (next == std::wstring::npos)
            break;
        at = next + 1 + delimiter.size();
        if (text.compare(at, 2, L"--") == 0)
            break; // the closing delimiter
        // Skips padding after the delimiter up to its line break, which the next round steps over.
        at = text.find_first_of(L"\r\n", at);
        if (at == std::wstring::npos)
            break;
    }
}

} // namespace

Utils::CArray<Utils::CStringW> CBasePresenceSubscriber::BodyParts(const Utils::CArray<Utils::CStringW>& attachments)
{
    Utils::CArray<Utils::CStringW> parts;
    // Parts keep the order of the attachments; ReadResourceList relies on a list coming before the
    // parts it names.
    for (unsigned int i = 0; i < attachments.GetSize(); ++i)
        SplitMultipart(attachments[i], parts);
    return parts;
}

CPresenceInfo* CBasePresenceSubscriber::GetPresenceRecord(int index)
{
    return dynamic_cast<CPresenceInfo*>(GetOutboundSubscription(index));
}

int CBasePresenceSubscriber::FindOutboundSubscriptionInfoByContactId(int contactId)
{
    // Rejected before the search, so that a record whose contact id is -1 cannot match.
    if (contactId < 0)
        return -1;
    for (int i = 0; i < GetNumOutboundSubscriptions(); ++i) {
        const CPresenceInfo* record = GetPresenceRecord(i);
        if (record != nullptr && record->m_PresenceData.contactId == contactId)
            return i;
    }
    return -1;
}

namespace {

// The address without its "sip:" or "sips:" scheme: a buddy kept as "sip:bob@host" is the far end
// that a NOTIFY names as "bob@host".
std::wstring WithoutScheme(const Utils::CStringW& address)
{
    std::wstring text = address.GetBuffer() != nullptr ? address.GetBuffer() : L"";
    for (const wchar_t* scheme : {L"sips:", L"sip:"}) {
        const size_t n = std::wcslen(scheme);
        // Only the address is lower-cased, so the schemes in the list must be written in lower
        // case. The remainder keeps its case: "SIP:Bob@host" gives "Bob@host".
        if (text.size() >= n && std::equal(scheme, scheme + n, text.begin(), [](wchar_t a, wchar_t b) {
                return a == static_cast<wchar_t>(std::towlower(static_cast<wint_t>(b)));
            }))
            return text.substr(n);
    }
    return text;
}

} // namespace

int CBasePresenceSubscriber::FindOutboundSubscriptionInfoByUserId(const Utils::CStringW& userId)
{
    if (userId.IsEmpty())
        return -1;
    const std::wstring wanted = WithoutScheme(userId);
    for (int i = 0; i < GetNumOutboundSubscriptions(); ++i) {
        const CPresenceInfo* record = GetPresenceRecord(i);
        // The first match wins. Dropping the scheme on both sides also makes "sip:bob@host" equal
        // to "sips:bob@host".
        if (record != nullptr && (record->m_PresenceData.userId == userId ||
                                  WithoutScheme(record->m_PresenceData.userId) == wanted))
            return i;
    }
    return -1;
}

void CBasePresenceSubscriber::PresenceStatusUpdate(const CPresenceInfo& record)
{
    Msg::CPresenceEvent event;
    event.presData.Add(record.m_PresenceData);
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&event, 0);
}

void CBasePresenceSubscriber::OnSignalOutboundSubscriptionEnded(const Utils::CStringW& lineSetName, int lineNumber,
                                                                int index, bool remove)
{
    Log().Debug(kPresenceLogCategory, L"OnSignalOutboundSubscriptionEnded(line set name= %ls, line number= %d).\n",
                Text(lineSetName), lineNumber);
    // An index of -1 means that the caller knows only the line number.
    if (index == -1)
        index = FindOutboundSubscriptionInfo(lineNumber);
    CSubscriptionInfo* info = GetOutboundSubscription(index);
    if (info == nullptr) {
        Log().Error(kPresenceLogCategory, L"Line number %d is not in the outbound subscription list.\n", lineNumber);
        LogSubscriptions();
        return;
    }
    // Done while the record is still in the list; a subscription without presence data skips the
    // broadcast but is ended all the same.
    if (auto* record = dynamic_cast<CPresenceInfo*>(info)) {
        record->SetPresenceOffline();
        PresenceStatusUpdate(*record);
    }
    info->m_nStatus = 1;
    info->m_nLineNumber = -1;
    if (remove) {
        // From here on info and record must not be used, as their entry has left the list.
        RemoveOutboundSubscription(index);
        // The last subscription ended while logging off: nothing holds the logoff any longer.
        if (IsUnregistering() && GetNumOutboundSubscriptions() == 0)
            m_nRegistrationState = eRegistrationUnregistered;
        if (m_pObserver != nullptr)
            m_pObserver->OnSubsystemShutdown(m_PresenceSubsystem);
    }
}

} // namespace Control
