/*
 * Turns a number or SIP address into display text by the rule kept for the length of its user
 * part. Rules come in through AddEntry and stay until ClearEntries or Terminate.
 * ApplyFormattingRule splits off the host, checks that the user part is numeric, lets FindFormat
 * choose a pattern and fills it in. Callers of Instance share one table.
 */
#include "manager/session/NumberFormatTable.h"

#include "config/ConfigurationManager.h"

namespace Control {

CNumberFormatTable& CNumberFormatTable::Instance()
{
    static CNumberFormatTable table;
    return table;
}

CNumberFormatTable::~CNumberFormatTable() { Terminate(); }

bool CNumberFormatTable::Terminate()
{
    ClearEntries();
    return true;
}

void CNumberFormatTable::AddEntry(Msg::CNumberFormatRule rule) { m_Entries.Add(rule); }

void CNumberFormatTable::ClearEntries() { m_Entries.RemoveAll(); }

Utils::CStringW CNumberFormatTable::FindFormat(int length, const Utils::CStringW& host, const Utils::CStringW& domain)
{
    // Held for the whole walk, so that the reference to the rule stays valid until its format is
    // returned.
    Utils::CSyncAutoLock guard(m_Entries.Lock());
    for (unsigned int i = 0; i < m_Entries.GetSize(); ++i) {
        const Msg::CNumberFormatRule& rule = m_Entries[i];
        if (rule.extLength != length)
            continue;
        // The inter-location pattern needs a host other than the configured domain. A bare number
        // has no host and gets the intra-location one.
        if (!host.IsEmpty() && host != domain && !rule.interLocation.IsEmpty())
            return rule.interLocation;
        return rule.intraLocation;
    }
    return Utils::CStringW();
}

Utils::CStringW CNumberFormatTable::ApplyFormattingRule(Utils::CStringW number)
{
    if (number.IsEmpty())
        return number;
    const Utils::CStringW domain =
        Config::CConfigurationManager::Instance()->GetStringParameter(Config::eSipDomain, Utils::CStringW());
    Utils::CStringW user = number;
    Utils::CStringW host;
    const int at = number.Find(L'@');
    if (at >= 1) {
        user = number.Left(static_cast<unsigned int>(at));
        host = number.Right(static_cast<unsigned int>(at + 1));
    }
    const bool plus = user.GetLength() > 0 && user[0] == L'+';
    if (!(plus ? user.Right(1u) : user).IsNumeric())
        return number;

    // The length counts a leading plus, so "+4930" looks for a rule of length 5.
    const Utils::CStringW format = FindFormat(user.GetLength(), host, domain);
    if (format.IsEmpty())
        return user;
    // Each "x" takes the next character of the user part; a position beyond its end ends the text,
    // which is cut there instead of carrying a NUL character.
    Utils::CStringW result;
    // The pattern "xxx-xxxx" turns 5551234 into 555-1234; user characters left over when the
    // pattern ends are dropped.
    int next = 0;
    for (int i = 0; i < format.GetLength(); ++i) {
        const wchar_t ch = format[i];
        if (ch != L'x' && ch != L'X') {
            result += ch;
            continue;
        }
        if (next >= user.GetLength())
            break;
        result += user[next++];
    }
    return result;
}

} // namespace Control
