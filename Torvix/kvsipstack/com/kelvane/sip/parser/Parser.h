// Grammar-level readers of SIP text on top of the scanner: numbers, methods,
// schemes, user/host parts, display names, addresses and line ends.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/base/Types.h"
#include "com/kelvane/sip/parser/Scanner.h"

namespace com::kelvane::sip {

class URI;

class Parser : public Scanner {
public:
    Parser() = default;
    explicit Parser(char const* aText) : Scanner(aText) {}
    explicit Parser(SubStr const& aText) : Scanner(aText) {}

    // Digits as an unsigned 32-bit number; 0 when there are none. A value too large
    // for 32 bits is reported through isOverflow() and reads as 0.
    uint32_t ParseInteger();
    long long ParseInteger64();
    double ParseFloat();
    uint32_t ParseHex();
    int ParseBool();
    int ParseCRLF() {
        // The usual line end, not followed by a fold, is taken without the general path.
        if (m_char == '\r' && m_pos + 1 < m_size && m_data[m_pos + 1] == '\n') {
            char after = Peek(2);
            if (after != ' ' && after != '\t') {
                NextChar(2);
                return 1;
            }
        }
        return parseCRLFSlow();
    }
    int ParseLF();
    Method ParseMethod();
    Method ParseMethodNoCase();
    Method RequestMethod();
    Scheme ParseScheme();
    int ParseUserInfo(SubStr& aUser, SubStr& aPassword);
    int ParseUserHost(SubStr& aUser, SubStr& aPassword, SubStr& aHost, Scheme& aScheme);
    int ParseAddressDelimited(URI& aURI);
    int ParseQuotedAbsoluteURI(URI& aURI);
    int RequestURI(URI& aURI);
    int ParseDisplayName(SubStr& aName);
    int ParseCallId(SubStr& aCallId);
    int ParseEmailSafe(SubStr& aText);
    int ParsePhone();
    int ParseDomain();
    char const* ParseString(RStoreBase* aStore);

    // Set by the last number read when its digits did not fit the field; cleared by
    // every number read. Callers that must reject such values test it.
    bool isOverflow() const { return m_overflow; }

private:
    int parseCRLFSlow();
    Method matchMethod(bool aNoCase);
    bool m_overflow = false;
};

} // namespace com::kelvane::sip
