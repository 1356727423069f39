/*
 * Splits a text at a delimiter into an array of tokens and joins the tokens into a text again. The
 * constructor with arguments and SetInfo fill the array through Parse. The editing methods then
 * change the array alone, so m_strText goes stale until GetString runs Format.
 */
#include "core/TokenizedString.h"

namespace Utils {

CTokenizedString::CTokenizedString() = default;

CTokenizedString::CTokenizedString(const CStringW& text, const CStringW& delimiter)
    : m_strText(text), m_strDelimiter(delimiter)
{
    Parse();
}

CTokenizedString::CTokenizedString(const CTokenizedString& other)
    : m_strText(other.m_strText), m_strDelimiter(other.m_strDelimiter), m_Tokens(other.m_Tokens)
{
}

CTokenizedString& CTokenizedString::operator=(const CTokenizedString& other)
{
    if (&other != this) {
        m_strText = other.m_strText;
        m_strDelimiter = other.m_strDelimiter;
        m_Tokens = other.m_Tokens;
    }
    return *this;
}

CTokenizedString::~CTokenizedString() = default;

void CTokenizedString::SetInfo(const CStringW& text, const CStringW& delimiter)
{
    m_strText = text;
    m_strDelimiter = delimiter;
    // Parse only appends, so the old tokens have to go first, or they would stay in front of the
    // new ones.
    m_Tokens.RemoveAll();
    Parse();
}

CStringW CTokenizedString::GetString()
{
    Format();
    return m_strText;
}

CStringW CTokenizedString::operator[](unsigned int index) const
{
    // Indexing the array past its end would append: check first.
    CSyncAutoLock guard(m_Tokens.Lock());
    if (index >= m_Tokens.GetSize())
        return CStringW();
    return m_Tokens[index];
}

bool CTokenizedString::SetToken(const CStringW& token, unsigned int index)
{
    return m_Tokens.SetAt(token, index);
}

bool CTokenizedString::DeleteToken(unsigned int index)
{
    return m_Tokens.RemoveAt(index);
}

void CTokenizedString::AppendToken(const CStringW& token)
{
    m_Tokens.Add(token);
}

void CTokenizedString::PrependToken(const CStringW& token)
{
    m_Tokens.Insert(0, token);
}

// The modes look for a token in the text, not for the text in a token: with eMATCH_BEGINS_WITH the
// token "ab" matches the text "abc". One matching token is enough.
bool CTokenizedString::IsTokenPresent(const CStringW& text, etStringMatchType matchType)
{
    CSyncAutoLock guard(m_Tokens.Lock());
    unsigned int count = m_Tokens.GetSize();
    if (count == 0 || m_strDelimiter.IsEmpty())
        return false;
    int textLength = text.GetLength();
    for (unsigned int i = 0; i < count; ++i) {
        const CStringW& token = m_Tokens[i];
        int tokenLength = token.GetLength();
        // A longer token cannot match in any mode, and skipping it keeps the length difference
        // below from going negative.
        if (tokenLength > textLength)
            continue;
        bool match = false;
        switch (matchType) {
        case eMATCH_EXACT:
            match = token == text;
            break;
        case eMATCH_BEGINS_WITH:
            match = text.Left(static_cast<unsigned int>(tokenLength)) == token;
            break;
        case eMATCH_ENDS_WITH:
            match = text.Right(static_cast<unsigned int>(textLength - tokenLength)) == token;
            break;
        case eMATCH_CONTAINS:
            match = text.Find(token.GetBuffer(), 0) >= 0;
            break;
        default:
            break;
        }
        if (match)
            return true;
    }
    return false;
}

void CTokenizedString::Parse()
{
    // Without a delimiter the whole text becomes one token, even if it is empty.
    if (m_strDelimiter.IsEmpty()) {
        m_Tokens.Add(m_strText);
        return;
    }
    int delimiterLength = m_strDelimiter.GetLength();
    int start = 0;
    int length = m_strText.GetLength();
    while (start < length) {
        int found = m_strText.Find(m_strDelimiter.GetBuffer(), start);
        if (found < 0)
            break;
        // Empty pieces are dropped: for "a,,b," split at "," the finds at 1, 2 and 4 add "a",
        // nothing and "b", and start ends at 5, the length, so no tail is added.
        if (found > start)
            m_Tokens.Add(m_strText.Mid(start, found - start));
        start = found + delimiterLength;
    }
    if (start < length)
        m_Tokens.Add(m_strText.Mid(start, length - start));
}

void CTokenizedString::Format()
{
    // The text stays empty if there are no tokens or no delimiter. Pieces that Parse dropped do
    // not come back: "a,,b," returns as "a,b".
    m_strText.Empty();
    CSyncAutoLock guard(m_Tokens.Lock());
    unsigned int count = m_Tokens.GetSize();
    if (count == 0 || m_strDelimiter.IsEmpty())
        return;
    m_strText = m_Tokens[0];
    for (unsigned int i = 1; i < count; ++i) {
        m_strText += m_strDelimiter;
        m_strText += m_Tokens[i];
    }
}

} // namespace Utils
