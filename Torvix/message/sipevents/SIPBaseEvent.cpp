#include "message/sipevents/SIPBaseEvent.h"

#include "core/Logger.h"
#include "core/TextConversion.h"
#include "core/support/WideChar.h"

namespace SipEvents {

int SWordTable::Lookup(const wchar_t* text, int fallback) const
{
    if (text == nullptr)
        return fallback;
    for (std::size_t i = 0; i < count; ++i)
        if (Support::wcscmp(rows[i].word, text) == 0)
            return rows[i].value;
    return fallback;
}

void CSIPBaseEvent::SetLastError(const wchar_t* text, const wchar_t* argument)
{
    if (argument != nullptr)
        m_strLastError.Format(text, argument);
    else
        m_strLastError = text;
}

const wchar_t* const kTooManyRecordsError = L"Body refused: more records than allowed in XML\n %ls";

void LogTooManyRecords(const wchar_t* reader)
{
    Utils::CLogger::Instance().Error(kLogCategory, L"%ls: body refused, more than %d records\n", reader,
                                     kMaxRecordsPerBody);
}

Utils::CStringW ReaderError(const XML::CMarkup& xml)
{
    Utils::CStringW error = xml.GetError();
    if (error.IsEmpty())
        error = L"No XML document";
    return error;
}

Utils::CStringW ReplaceUserPart(const Utils::CStringW& address, const Utils::CStringW& extension)
{
    if (extension.IsEmpty())
        return address;
    int colon = address.Find(L":");
    if (colon < 0)
        return address;
    int at = address.Find(L"@", colon + 1);
    // Only the user part is replaced: the same digits in the host must stay as they are.
    if (at <= colon + 1)
        return address;
    return address.Left(static_cast<unsigned int>(colon + 1)) + extension +
           address.Right(static_cast<unsigned int>(at));
}

Utils::CStringW DecodeDisplayText(const Utils::CStringW& text)
{
    if (Utils::IsASCII(text.GetBuffer()))
        return text;
    return Utils::UTF8ToUnicode(text.GetBuffer());
}

int LeadingInt(const Utils::CStringW& text)
{
    return Support::_wtoi(text.GetBuffer());
}

const SWord kXpidfSubStatusToState[8] = {
    {L"online", Msg::ePRESENCE_STATE_ONLINE},
    {L"busy", Msg::ePRESENCE_STATE_BUSY},
    {L"berightback", Msg::ePRESENCE_STATE_AWAY},
    {L"away", Msg::ePRESENCE_STATE_AWAY},
    {L"onthephone", Msg::ePRESENCE_STATE_ONPHONECALL},
    {L"outtolunch", Msg::ePRESENCE_STATE_AWAY},
    {L"onaconferencecall", Msg::ePRESENCE_STATE_ONCONFERENCECALL},
    {L"donotdisturb", Msg::ePRESENCE_STATE_BUSY},
};

const SWord kXpidfStateToSubStatus[5] = {
    {L"online", Msg::ePRESENCE_STATE_ONLINE},
    {L"away", Msg::ePRESENCE_STATE_AWAY},
    {L"onthephone", Msg::ePRESENCE_STATE_ONPHONECALL},
    {L"onaconferencecall", Msg::ePRESENCE_STATE_ONCONFERENCECALL},
    {L"busy", Msg::ePRESENCE_STATE_BUSY},
};

Msg::etPRESENCE_STATE GetEnumPresenceStatus(const wchar_t* text)
{
    if (text != nullptr && Support::wcscmp(text, L"open") == 0)
        return Msg::ePRESENCE_STATE_ONLINE;
    return Msg::ePRESENCE_STATE_OFFLINE;
}

Msg::etPRESENCE_STATE GetEnumPresenceSubStatus(const wchar_t* text)
{
    return static_cast<Msg::etPRESENCE_STATE>(
        MakeWordTable(kXpidfSubStatusToState).Lookup(text, Msg::ePRESENCE_STATE_OFFLINE));
}

Utils::CStringW GetStringPresenceStatus(Msg::etPRESENCE_STATE state)
{
    return state == Msg::ePRESENCE_STATE_ONLINE ? L"open" : L"closed";
}

Utils::CStringW GetStringPresenceSubStatus(Msg::etPRESENCE_STATE state)
{
    for (const SWord& row : kXpidfStateToSubStatus)
        if (row.value == state)
            return row.word;
    return L"offline";
}

} // namespace SipEvents

const wchar_t* const pszPresenceState[ePresenceStateCount] = {
    L"unavailable", L"available", L"appointment", L"away", L"breakfast", L"busy", L"dinner",
    L"holiday", L"in-transit", L"looking-for-work", L"meal", L"meeting", L"on-the-phone",
    L"performance", L"permanent-absence", L"playing", L"presentation", L"shopping", L"sleeping",
    L"spectator", L"steering", L"travel", L"tv", L"vacation", L"working", L"worship", L"unknown",
    L"none",
};

const wchar_t* const pszKelvaneExtendedPresenceState[5] = {
    L"unknown", L"onhook", L"do-not-disturb", L"on-a-call", L"on-a-conference-call",
};
