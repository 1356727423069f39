#pragma once
// A text split at a delimiter into editable tokens, and joined again on demand.

#include "core/Array.h"
#include "core/StringW.h"

namespace Utils {

// Fixed underlying type: callers may pass other values, which match nothing.
enum etStringMatchType : int {
    eMATCH_EXACT = 0,
    eMATCH_BEGINS_WITH = 1,
    eMATCH_ENDS_WITH = 2,
    eMATCH_CONTAINS = 3
};

class CTokenizedString {
public:
    CTokenizedString();
    CTokenizedString(const CStringW& text, const CStringW& delimiter);
    CTokenizedString(const CTokenizedString& other);
    CTokenizedString& operator=(const CTokenizedString& other);
    ~CTokenizedString();

    void SetInfo(const CStringW& text, const CStringW& delimiter);
    // Rejoins the tokens into the text and returns a copy of it.
    CStringW GetString();
    CArray<CStringW>& GetTokens() { return m_Tokens; }
    unsigned int GetSize() const { return m_Tokens.GetSize(); }
    CStringW operator[](unsigned int index) const;
    bool SetToken(const CStringW& token, unsigned int index);
    bool DeleteToken(unsigned int index);
    void AppendToken(const CStringW& token);
    void PrependToken(const CStringW& token);
    bool IsTokenPresent(const CStringW& text, etStringMatchType matchType);

private:
    void Parse();
    void Format();

    CStringW m_strText;
    CStringW m_strDelimiter;
    CArray<CStringW> m_Tokens;
};

} // namespace Utils
