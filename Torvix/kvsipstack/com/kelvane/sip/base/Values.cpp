#include "com/kelvane/sip/base/Values.h"

#include <climits>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

namespace {
// Builds into a caller's area without ever growing past it, then terminates.
template <class F>
char* buildInto(char* aOut, long aSize, F aBuild) {
    if (!aOut || aSize <= 0) return aOut;
    Builder b(aOut, aSize - 1);
    b.setNoGrow(true);
    aBuild(b);
    aOut[b.getLength()] = 0;
    return aOut;
}
} // namespace

// ---- IPv4 -----------------------------------------------------------------

int IPv4::Parse(Parser& aParser) {
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && !aParser.ScanChar('.')) break;
        if (i > 0) aParser.ScanWhitespace();
        if (aParser.AtEnd() || !aParser.IsDigit()) break;
        uint32_t n = aParser.ParseInteger();
        if (aParser.isOverflow() || n > 255) break;  // does not fit an octet
        int shift = 8 * (3 - i);
        m_value = (m_value & ~(0xFFu << shift)) | (n << shift);
        if (i == 3) return 1;
    }
    logMissing(0, "IPv4::Parse:Invalid format for IPv4 address");
    return 0;
}

int IPv4::Parse(char const* aText) {
    Parser p(aText);
    return Parse(p);
}

int IPv4::Build(Builder& aBuilder) const {
    for (int i = 0; i < 4; ++i) {
        if (i) aBuilder.Append('.');
        aBuilder.Append((unsigned long)((m_value >> (8 * (3 - i))) & 0xFF));
    }
    return 1;
}

char* IPv4::toString(char* aOut, long aSize) const {
    return buildInto(aOut, aSize, [this](Builder& b) { Build(b); });
}

// ---- IPv6 -----------------------------------------------------------------

int IPv6::Parse(Parser& aParser) {
    Clear();
    aParser.ScanWhitespace();
    aParser.ScanChar('[');
    int idx = 7;
    int gap = -1;   // index at which "::" was seen
    int last = 8;   // lowest index a group was read into (before an IPv4 tail)
    bool v4 = false;
    while (idx >= 0) {
        if (aParser.ScanChar(':')) {
            if (aParser.ScanChar(':') && gap < 0) gap = idx;
        }
        if (aParser.AtEnd() || !aParser.IsHex()) break;
        long start = aParser.getPosition();
        uint32_t g = aParser.ParseHex();
        if (aParser.getChar() == '.' && !aParser.AtEnd()) {
            aParser.Backup(start);
            IPv4 a;
            if (!a.Parse(aParser)) return 0;
            m_group[1] = (uint16_t)(a.getValue() >> 16);
            m_group[0] = (uint16_t)(a.getValue() & 0xFFFF);
            v4 = true;
            break;
        }
        if (aParser.isOverflow() || g > 0xFFFF) return 0;  // a group is 16 bits
        m_group[idx] = (uint16_t)g;
        last = idx;
        if (aParser.getChar() != ':' || aParser.AtEnd()) break;
        --idx;
    }
    if (gap >= 0 && last <= gap) {
        int count = gap - last + 1;
        int base = v4 ? 2 : 0;
        uint16_t moved[8];
        for (int k = 0; k < count; ++k) moved[k] = m_group[gap - k];
        for (int k = 0; k < count; ++k) m_group[gap - k] = 0;
        for (int k = 0; k < count; ++k) {
            int to = base + count - 1 - k;
            if (to >= 0 && to < 8) m_group[to] = moved[k];
        }
    }
    return 1;
}

int IPv6::Parse(char const* aText) {
    Parser p(aText);
    return Parse(p);
}

int IPv6::Build(Builder& aBuilder) const {
    for (int i = 7; i >= 0; --i) {
        aBuilder.AppendHex(m_group[i], 4);
        if (i) aBuilder.Append(':');
    }
    return 1;
}

char* IPv6::toString(char* aOut, long aSize) const {
    return buildInto(aOut, aSize, [this](Builder& b) { Build(b); });
}

bool IPv6::IsV4() const {
    return m_group[7] == 0 && m_group[6] == 0 && m_group[5] == 0 && m_group[4] == 0 && m_group[3] == 0 &&
           (m_group[2] == 0 || m_group[2] == 0xFFFF);
}

// ---- PhoneNumber ----------------------------------------------------------

void PhoneNumber::Clear() {
    m_head = 0;
    std::memset(m_digits, 0, sizeof m_digits);
}

int PhoneNumber::Parse(Parser& aParser) {
    Clear();
    aParser.ScanWhitespace();
    if (aParser.ScanChar('+')) m_head |= 0x80;
    while (aParser.IsPhonedigit()) {
        Pack(aParser.getChar());
        aParser.NextChar();
    }
    return getCount() >= 4 ? 1 : 0;
}

int PhoneNumber::Pack(char c) {
    int n = getCount();
    if (n >= MAX_DIGITS) return 0;
    int code;
    if (c >= '1' && c <= '9')
        code = c - '0';
    else if (c == '0')
        code = 10;
    else if (c == '*')
        code = 11;
    else if (c == '#')
        code = 12;
    else
        return 0;
    if (n & 1)
        m_digits[n / 2] = (uint8_t)((m_digits[n / 2] & 0x0F) | (code << 4));
    else
        m_digits[n / 2] = (uint8_t)((m_digits[n / 2] & 0xF0) | code);
    m_head = (uint8_t)((m_head & 0x80) | (n + 1));
    return 1;
}

char PhoneNumber::Unpack(long aIndex) const {
    if (aIndex < 0 || aIndex >= getCount()) return 0;
    int code = (aIndex & 1) ? (m_digits[aIndex / 2] >> 4) : (m_digits[aIndex / 2] & 0x0F);
    static char const chars[16] = {0, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '*', '#', 0, 0, 0};
    return chars[code];
}

int PhoneNumber::Build(Builder& aBuilder) const {
    if (hasPlus()) aBuilder.Append('+');
    for (int i = 0; i < getCount(); ++i) {
        char c = Unpack(i);
        if (c) aBuilder.Append(c);
    }
    return 1;
}

int PhoneNumber::toString(char* aOut, long aSize) const {
    int n = getCount();
    if (!aOut || aSize < n + 1) return 0;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        char c = Unpack(i);
        if (c) aOut[k++] = c;
    }
    aOut[k] = 0;
    return 1;
}

// ---- TypedTime ------------------------------------------------------------

namespace {
long long unitSeconds(int aUnit) {
    switch (aUnit) {
    case 1: return 60;
    case 2: return 3600;
    case 3: return 86400;
    default: return 1;
    }
}
// Saturates instead of overflowing: a time that large means "forever" anyway.
long long mulSat(long long a, long long b) {
    long long r;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? LLONG_MIN : LLONG_MAX;
    return r;
}
} // namespace

int TypedTime::Parse(Parser& aParser) {
    m_unit = 0;
    aParser.ScanWhitespace();
    bool neg = aParser.ScanChar('-') != 0;
    if (aParser.AtEnd() || !aParser.IsDigit()) return 0;
    long long v = aParser.ParseInteger64();
    if (aParser.isOverflow()) return 0;
    m_value = neg ? -v : v;
    if (!aParser.AtEnd() && aParser.IsAlphaLower()) {
        char c = aParser.getChar();
        aParser.NextChar();
        m_unit = c == 'd' ? 3 : c == 'h' ? 2 : c == 'm' ? 1 : 0;
    }
    return 1;
}

int TypedTime::ParseTypedTime(Parser& aParser, long long& aSeconds) {
    aParser.ScanWhitespace();
    bool neg = aParser.ScanChar('-') != 0;
    long long v = aParser.ParseInteger64();
    if (neg) v = (v == LLONG_MIN) ? LLONG_MAX : -v;
    int typed = 0;
    if (!aParser.AtEnd() && aParser.IsAlphaLower()) {
        char c = aParser.getChar();
        aParser.NextChar();
        if (c == 'd') v = mulSat(v, 86400), typed = 1;
        else if (c == 'h') v = mulSat(v, 3600), typed = 1;
        else if (c == 'm') v = mulSat(v, 60), typed = 1;
    }
    aSeconds = v;
    return typed;
}

long long TypedTime::getTime() const { return mulSat(m_value, unitSeconds(m_unit)); }

int TypedTime::Build(Builder& aBuilder, int aForce) const {
    if (m_unit != 0 || aForce) return BuildTypedTime(aBuilder, getTime());
    return aBuilder.Append(getTime());
}

int TypedTime::BuildTypedTime(Builder& aBuilder, long long aSeconds) {
    if (aSeconds == 0) return aBuilder.Append("0d");
    static long const div[3] = {86400, 3600, 60};
    static char const letter[3] = {'d', 'h', 'm'};
    for (int i = 0; i < 3; ++i) {
        if (aSeconds % div[i] == 0) {
            aBuilder.Append(aSeconds / div[i]);
            return aBuilder.Append(letter[i]);
        }
    }
    return aBuilder.Append(aSeconds);
}

int TypedTime::ModX(long long& aValue, long aDivisor, long& aQuotient) {
    if (aDivisor == 0) return 0;
    aQuotient = (long)(aValue / aDivisor);
    return aValue % aDivisor == 0 ? 1 : 0;
}

TypedTime* TypedTime::CopyTo(RStoreBase* aStore) const {
    if (!aStore) return nullptr;
    void* p = aStore->Allocate((long)sizeof(TypedTime));
    if (!p) return nullptr;
    return ::new (p) TypedTime(*this);
}

// ---- ReasonInfo -----------------------------------------------------------

namespace {
struct ReasonParams {
    FastHash h[3];
    ReasonParams() {
        h[0].setHash("cause");
        h[1].setHash("text");
        h[2].setHash("kelvane-zj-reason");
    }
};
} // namespace

int ReasonInfo::Parse(Parser& aParser, RStoreBase* aStore) {
    aParser.ScanWhitespace();
    aParser.ScanNameHash(IDParam);
    m_protocol = Reason(aParser.m_name.getText());
    m_causeCode = -1;
    m_cause = Cause();
    m_kReason = KelvaneReason();
    m_text = nullptr;
    aParser.ScanWhitespace();
    if (!aParser.ScanChar(';')) return 0;
    for (;;) {
        aParser.ScanWhitespace();
        if (aParser.AtEnd() || aParser.IsCrLf()) break;
        if (!aParser.ScanParam(0)) return 0;
        int r = MapParam(aParser.m_name, aParser.getSubStr(), aStore);
        if (r < 0) return 0;
        if (r == 0) logMessage(0, "ReasonInfo Parse::", "Unknown parameter");
        if (!aParser.ScanSeparator(';')) break;
    }
    return 1;
}

int ReasonInfo::MapParam(FastHash& aName, SubStr& aValue, RStoreBase* aStore) {
    static ReasonParams const names;
    switch (aName.Match(names.h, 3)) {
    case 2: m_kReason = KelvaneReason(aValue); return 1;
    case 1:
        if (!aStore) {
            // Reported instead of thrown: a parse path must not unwind through the stack.
            logMessage(0, "ReasonInfo::MapParam", "invoked with NULL aStore");
            return -1;
        }
        m_text = aStore->AllocateString(aValue);
        return 1;
    case 0:
        if (aValue.getStart() && aValue.length() > 0 && aValue.getStart()[0] >= '0' && aValue.getStart()[0] <= '9') {
            unsigned long code = 0;
            if (!aValue.ToUIntegerChecked(0x7FFFFFFF, code)) return -1;  // does not fit the cause code
            m_causeCode = (int32_t)code;
        } else {
            m_cause = Cause(aValue);
        }
        return 1;
    default: return 0;
    }
}

int ReasonInfo::Build(Builder& aBuilder) const {
    aBuilder.Append(m_protocol.toString());
    aBuilder.Append(";cause=");
    if (m_protocol == Reason::REDIRECTION)
        aBuilder.AppendQuoted(m_cause.toString());
    else
        aBuilder.Append((long)m_causeCode);
    if (!m_text.isNull()) {
        aBuilder.Append(";text=");
        aBuilder.AppendQuoted(m_text);
    }
    if (m_kReason != KelvaneReason::OTHER) {
        aBuilder.Append(";kelvane-zj-reason=");
        aBuilder.AppendQuoted(m_kReason.toString());
    }
    return 1;
}

int ReasonInfo::setText(char const* aText, RStoreBase* aStore) {
    if (!aText || !aStore) return 0;
    char const* c = aStore->AllocateString(aText);
    if (!c) return 0;
    m_text = c;
    return 1;
}

} // namespace com::kelvane::sip
