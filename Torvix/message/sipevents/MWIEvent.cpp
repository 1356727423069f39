#include "message/sipevents/MWIEvent.h"

#include <algorithm>

#include "core/TokenizedString.h"

namespace SipEvents {

const SWord kMessagesWaitingValues[2] = {{L"yes", 1}, {L"no", 2}};

namespace {

// The text after the first occurrence of the header name up to the end of that line.
Utils::CStringW LineAfter(const Utils::CStringW& body, int start)
{
    int end = start;
    int length = body.GetLength();
    while (end < length && body[end] != L'\r' && body[end] != L'\n')
        ++end;
    return body.Mid(start, end - start);
}

// The leading decimal number of the text after blanks; -1 without one. Counts beyond a mailbox's
// reach are cut, never wrapped.
int LeadingCount(const Utils::CStringW& text)
{
    int at = 0;
    const int length = text.GetLength();
    while (at < length && (text[at] == L' ' || text[at] == L'\t'))
        ++at;
    if (at >= length || text[at] < L'0' || text[at] > L'9')
        return -1;
    long value = 0;
    for (; at < length && text[at] >= L'0' && text[at] <= L'9'; ++at)
        value = std::min(value * 10 + (text[at] - L'0'), 999999L);
    return static_cast<int>(value);
}

} // namespace

bool CMWIEvent::ParseXML(Utils::CStringW body)
{
    body.MakeLower();
    int waiting = body.Find(L"messages-waiting");
    if (waiting < 0) {
        SetLastError(L"Messages-Waiting not found in: %ls\n", body);
        return false;
    }
    // The status is the value of the header's own line: "yes" in an account such as sip:yesenia@...
    // must not read as waiting.
    Utils::CStringW value = LineAfter(body, waiting + 16);
    int colon = value.Find(L":");
    value = colon >= 0 ? value.Right(static_cast<unsigned int>(colon + 1)) : Utils::CStringW();
    value.Trim();
    m_nMessageWaitingStatus = MakeWordTable(kMessagesWaitingValues).Lookup(value, 0);

    // "Voice-Message: 2/0 (0/0)": the new messages come before the slash.
    m_nNewVoiceMessages = -1;
    for (int line = 0; line >= 0 && line < body.GetLength();) {
        const Utils::CStringW text = LineAfter(body, line);
        Utils::CStringW name = text;
        const int colon = text.Find(L":");
        if (colon >= 0) {
            name = text.Left(static_cast<unsigned int>(colon));
            name.Trim();
            if (name == L"voice-message") {
                m_nNewVoiceMessages = LeadingCount(text.Right(static_cast<unsigned int>(colon + 1)));
                break;
            }
        }
        const int next = body.Find(L"\n", line + text.GetLength());
        line = next < 0 ? -1 : next + 1;
    }

    int account = body.Find(L"message-account");
    if (account < 0) {
        // The header is optional (RFC 3842): the summary is then the subscribed account's own.
        m_sMessageWaitingAccount.Empty();
        m_sMessageWaitingAddress.Empty();
        return true;
    }
    // The account ends with its line: the "Voice-Message" lines that follow are not part of it.
    // The colon may come with any blanks around it, as the header grammar allows.
    Utils::CStringW rest = LineAfter(body, account + 15);
    int accountColon = rest.Find(L":");
    rest = accountColon >= 0 ? rest.Right(static_cast<unsigned int>(accountColon + 1)) : Utils::CStringW();
    rest.Trim();
    Utils::CArray<Utils::CStringW> pieces = Utils::CTokenizedString(rest, L";").GetTokens();
    if (pieces.GetSize() == 0) {
        m_sMessageWaitingAccount.Empty();
        m_sMessageWaitingAddress.Empty();
        return true;
    }
    Utils::CStringW extension;
    for (unsigned int i = 0; i < pieces.GetSize(); ++i) {
        if (pieces[i].Find(L"kvext=") >= 0) {
            extension = pieces[i].Right(L"kvext=").ExtractData(L'"', L'"');
            break;
        }
    }
    m_sMessageWaitingAccount = pieces[0];
    m_sMessageWaitingAddress = extension.IsEmpty() ? pieces[0] : extension;
    return true;
}

} // namespace SipEvents
