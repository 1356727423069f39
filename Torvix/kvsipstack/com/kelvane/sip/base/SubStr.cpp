/*
 * Turns a text slice into numbers, a truth value or a stored string. Decimal and hex digits are
 * read here up to the first other character, while the 64-bit, floating-point and boolean forms
 * run a Parser over the slice. The numeric forms here give 0 for absent digits.
 */
#include "com/kelvane/sip/base/SubStr.h"

#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

long SubStr::ToInteger() const {
    if (!m_start || m_length <= 0) return 0;
    int i = 0;
    bool neg = false;
    if (m_start[0] == '-') {
        neg = true;
        i = 1;
    }
    unsigned long v = 0;
    for (; i < m_length && m_start[i] >= '0' && m_start[i] <= '9'; ++i) {
        unsigned d = (unsigned)(m_start[i] - '0');
        // The limit applies before the sign, so -9223372036854775808 gives 0 as well.
        if (v > (0x7FFFFFFFFFFFFFFFul - d) / 10) return 0;  // does not fit: no value
        v = v * 10 + d;
    }
    return neg ? -(long)v : (long)v;
}

unsigned long SubStr::ToUInteger() const {
    unsigned long v = 0;
    return ToUIntegerChecked(~0ul, v) ? v : 0;
}

bool SubStr::ToUIntegerChecked(unsigned long aMax, unsigned long& aOut) const {
    aOut = 0;
    if (!m_start || m_length <= 0) return false;
    unsigned long v = 0;
    int i = 0;
    for (; i < m_length && m_start[i] >= '0' && m_start[i] <= '9'; ++i) {
        unsigned d = (unsigned)(m_start[i] - '0');
        // With aMax 5 and digit 7 the subtraction wraps to a huge value, and the second test then
        // rejects 7.
        if (v > (aMax - d) / 10 || v * 10 + d > aMax) return false;
        v = v * 10 + d;
    }
    if (i == 0) return false;
    aOut = v;
    return true;
}

unsigned long parseHex(char const* aText, long aMax) {
    unsigned long v = 0;
    if (!aText) return 0;
    for (long i = 0; i < aMax; ++i) {
        char c = aText[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = (unsigned)(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = (unsigned)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = (unsigned)(c - 'A' + 10);
        else
            break;
        // Only the low 32 bits stay: nine digits 123456789 give 0x23456789.
        v = ((v << 4) | d) & 0xFFFFFFFFu;
    }
    return v;
}

unsigned long SubStr::ToHex() const { return m_start && m_length > 0 ? parseHex(m_start, m_length) : 0; }

long long SubStr::ToInteger64() const {
    Parser p(*this);
    return p.ParseInteger64();
}

double SubStr::ToFloat() const {
    Parser p(*this);
    return p.ParseFloat();
}

int SubStr::ToBool() const {
    Parser p(*this);
    return p.ParseBool();
}

char const* SubStr::ToString(RStoreBase* aStore) const {
    if (!aStore) return nullptr;
    return aStore->AllocateString(*this);
}

} // namespace com::kelvane::sip
