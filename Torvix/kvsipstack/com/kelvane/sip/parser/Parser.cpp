/*
 * Reads the small pieces of a SIP text, such as numbers, line ends, methods, URI parts, names and
 * quoted strings, from one cursor that moves forward through m_data. Each reader starts where the
 * last one stopped, so callers must call them in the order of the grammar. Text results are mostly
 * SubStr views into the parsed text, and m_token is shared scratch that the next scan may
 * overwrite. Number readers report a value out of range through m_overflow, which has to be looked
 * at before another number is read.
 */
#include "com/kelvane/sip/parser/Parser.h"

#include "com/kelvane/sip/headers/URI.h"

namespace com::kelvane::sip {

long long Parser::ParseInteger64() {
    ScanWhitespace();
    m_overflow = false;
    bool neg = ScanChar('-') != 0;
    // The limit is on the magnitude, and the negative side reaches one further than the positive.
    uint64_t limit = neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    uint64_t v = 0;
    while (!AtEnd() && IsDigit()) {
        if (!m_overflow) {
            unsigned d = (unsigned)(m_char - '0');
            // Tested before multiplying, so v never wraps. With v at 922337203685477580 and the
            // positive limit, a digit 7 still fits, while for 8 the quotient drops to
            // 922337203685477579 and the overflow is set.
            if (v > (limit - d) / 10)
                m_overflow = true;
            else
                v = v * 10 + d;
        }
        // Digits after an overflow are still consumed, so the cursor ends behind the whole number.
        NextChar();
    }
    if (m_overflow) return 0;
    // Negated as unsigned: the magnitude 0x8000000000000000 has no positive signed counterpart.
    return neg ? (long long)(0 - v) : (long long)v;
}

double Parser::ParseFloat() {
    bool neg = ScanChar('-') != 0;
    uint32_t whole = ParseInteger();
    bool overflow = m_overflow;
    double value = whole;
    if (m_char == '.' && !AtEnd()) {
        NextChar();
        double frac = 0;
        int used = 0;
        // Digits past the 18th change nothing a double can hold; they are consumed only.
        while (!AtEnd() && IsDigit()) {
            if (used < 18) {
                frac = frac * 10 + (m_char - '0');
                ++used;
            }
            NextChar();
        }
        // Scales the collected digits down by their count: "2.50" gives frac 50 with used 2, hence
        // 0.5 to add to 2.
        for (int i = 0; i < used; ++i) frac *= 0.1;
        value += frac;
    }
    // The flag tells of the whole part only; a long fraction does not raise it.
    m_overflow = overflow;
    return neg ? -value : value;
}

// Takes no sign or "0x" prefix: "1FF" goes 1, 31, 511. A result of 0 can mean no digits, a real
// zero or an overflow, and only m_overflow singles out the last.
uint32_t Parser::ParseHex() {
    m_overflow = false;
    uint64_t v = 0;
    while (!AtEnd() && IsHex()) {
        if (!m_overflow) {
            char c = m_char;
            unsigned d = (c <= '9') ? (unsigned)(c - '0') : (unsigned)((c | 0x20) - 'a' + 10);
            v = (v << 4) | d;
            if (v > 0xFFFFFFFFull) m_overflow = true;
        }
        NextChar();
    }
    return m_overflow ? 0 : (uint32_t)v;
}

namespace {
// The order carries the meaning: false words sit at even indexes and true words at odd ones, as
// ParseBool returns the low bit of the index. New words must be added in such pairs.
struct BoolWords {
    FastHash words[8];
    BoolWords() {
        static char const* const names[8] = {"no", "yes", "false", "true", "n", "y", "f", "t"};
        for (int i = 0; i < 8; ++i) words[i].setHash(names[i]);
    }
};
} // namespace

// Any nonzero number is true, even one too large to hold. A missing or unknown word also counts as
// true; only a listed false word or zero gives 0.
int Parser::ParseBool() {
    if (!AtEnd() && IsDigit()) {
        uint32_t v = ParseInteger();
        return (v != 0 || m_overflow) ? 1 : 0;
    }
    static BoolWords const table;
    if (!ScanNameHash(IDAlphaNum)) return 1;
    long i = m_name.Match(table.words, 8);
    return i < 0 ? 1 : (int)(i & 1);
}

// A '\r' without '\n' after it fails but stays consumed, so a caller cannot retry from the same
// place.
int Parser::parseCRLFSlow() {
    ScanWhitespace();
    if (m_char != '\r' || AtEnd()) return 0;
    NextChar();
    if (m_char == '\n' && !AtEnd()) {
        NextChar();
        return 1;
    }
    ScanWhitespace();
    return 0;
}

// Accepts a bare '\n' as well as "\r\n".
int Parser::ParseLF() {
    while (!AtEnd() && (m_char == ' ' || m_char == '\t')) NextChar();
    ScanChar('\r');
    return ScanChar('\n');
}

Method Parser::matchMethod(bool aNoCase) {
    ScanWhitespace();
    int n = 0;
    // This matches a prefix only, so a longer token can pass; RequestMethod checks what follows.
    int type = methodPrefix(m_data + m_pos, m_size - m_pos, aNoCase, n);
    if (n > 0) {
        advance(n);
        return Method((Method::Type)type);
    }
    logMissing(2, "Expected a known method.");
    ScanToken();
    return Method();
}

Method Parser::ParseMethod() { return matchMethod(false); }

Method Parser::ParseMethodNoCase() { return matchMethod(true); }

Method Parser::RequestMethod() {
    ScanWhitespace();
    int start = m_pos;
    Method m = ParseMethod();
    // A longer token that only begins with a method name is not that method: the
    // whole token is left in the scanner's token as an unknown method.
    if (m != Method::UNKNOWN && isClass(IDToken)) {
        // For "INVITEX" the prefix match stops before the X, so the cursor goes back and the token
        // is scanned whole, leaving "INVITEX" in m_token.
        Backup(start);
        ScanToken();
        m = Method::UNKNOWN;
    }
    if (!ScanChar(' ')) logMissing(0, "Expected space following method.");
    return m;
}

Scheme Parser::ParseScheme() {
    if (ScanScheme() == 0) return Scheme();
    Scheme s(m_token);
    if (!ScanChar(':')) logMissing(0, "Expected a ':' to follow a scheme");
    return s;
}

namespace {
// The escaped run of a class from index n of p (aLeft bytes): class bytes, and a '%'
// with the two hex digits after it, as they stand.
inline long escapedRun(char const* p, long aLeft, long n, unsigned aMask) {
    for (;;) {
        n += Parser::classRun(p + n, aLeft - n, aMask);
        // The length test comes first so that p[n + 2] stays inside the text. "a%20b" runs all 5
        // bytes, while "a%2" stops at 1, before the '%'. Nothing is decoded.
        if (n + 2 >= aLeft || p[n] != '%' || !isHexByte(p[n + 1]) || !isHexByte(p[n + 2])) return n;
        n += 3;
    }
}
} // namespace

// Returns 1 with the cursor behind the '@'. Otherwise returns 0 with only leading white space
// consumed, and hands the measured host run to aHost so that it need not be measured again.
int Parser::ParseUserInfo(SubStr& aUser, SubStr& aPassword, HostRun* aHost) {
    ScanWhitespace();
    aUser.Clear();
    aPassword.Clear();
    char const* s = m_data + m_pos;
    long left = m_size - m_pos;
    // Host bytes are user bytes too: the user run starts with the host run, which is
    // what the host reader needs when no '@' follows.
    bool named = false;
    long host = hostRun(s, left, named);
    if (host > 0 && host < left && s[host] == '@') {
        // The usual user part: host bytes only, right before the '@'.
        aUser.set(s, host);
        m_token = aUser;
        moveTo(s + host + 1);
        return 1;
    }
    long n = escapedRun(s, left, host, IDUser);
    if (n > 0) {
        long user = n;
        // -1 means no ':' was seen. In "alice:pw@h" the password starts at 6 and ends at 8; in
        // "host:5060" no '@' follows, so the supposed password is dropped and the text is left for
        // the host reader.
        long password = -1;
        if (n < left && s[n] == ':') {
            password = n + 1;
            n = escapedRun(s, left, password, IDPassword);
        }
        if (n < left && s[n] == '@') {
            aUser.set(s, user);
            if (password >= 0) aPassword.set(s + password, n - password);
            m_token = password >= 0 ? aPassword : aUser;
            moveTo(s + n + 1);
            return 1;
        }
    }
    if (aHost) {
        aHost->at = s;
        aHost->length = host;
        aHost->named = named;
    }
    return 0;
}

int Parser::ParseUserHost(SubStr& aUser, SubStr& aPassword, SubStr& aHost, Scheme& aScheme) {
    ScanWhitespace();
    int save = m_pos;
    aScheme = Scheme::UNKNOWN;
    if (ScanScheme() > 0) {
        Scheme s(m_token);
        // In "alice:pw@h" the word before the ':' is no known scheme, so the cursor returns and it
        // is read as the user.
        if (ScanChar(':') && s != Scheme::UNKNOWN)
            aScheme = s;
        else
            Backup(save);
    }
    ParseUserInfo(aUser, aPassword);
    // Inside brackets ':' belongs to the host, which is stored without the brackets. Outside them
    // ':' ends the host and is left for the caller.
    if (ScanChar('[')) {
        TokStart();
        while (!AtEnd() && (IsAlphaNumeric() || m_char == '-' || m_char == '.' || m_char == ':')) NextChar();
        TokLength();
        aHost = m_token;
        if (!ScanChar(']')) logMissing(0, "Expected closing ']' for scheme");
    } else {
        TokStart();
        while (!AtEnd() && (IsAlphaNumeric() || m_char == '-' || m_char == '.')) NextChar();
        TokLength();
        aHost = m_token;
    }
    return 1;
}

// The result depends on the delimiters alone; ParseQuotedAbsoluteURI also passes on the result of
// the URI itself. In both, aURI may already be filled when the '>' is missing.
int Parser::ParseAddressDelimited(URI& aURI) {
    ScanWhitespace();
    if (!ScanChar('<')) return 0;
    aURI.Parse(*this);
    ScanWhitespace();
    if (ScanChar('>')) return 1;
    logMissing(0, "Expected closing '>' on this Address.");
    return 0;
}

int Parser::ParseQuotedAbsoluteURI(URI& aURI) {
    ScanWhitespace();
    if (!ScanChar('<')) return 0;
    int r = aURI.Parse(*this);
    ScanWhitespace();
    if (ScanChar('>')) return r;
    logMissing(0, "Expected closing '>' on this Address.");
    return 0;
}

int Parser::RequestURI(URI& aURI) { return aURI.Parse(*this); }

int Parser::ParseDisplayName(SubStr& aName) {
    ScanWhitespace();
    if (IsQuoted()) {
        ScanQuoted();
        aName = m_token;
        return aName.length() > 0 ? 1 : 0;
    }
    int start = m_pos;
    // Marks the end of the last token byte, so blanks between words are kept and trailing ones are
    // not: "Bob Lee <" gives "Bob Lee", with the cursor at the '<'.
    int last = m_pos;
    while (!AtEnd()) {
        if (isClass(IDToken)) {
            NextChar();
            last = m_pos;
        } else if (IsWhitespace()) {
            NextChar();
        } else {
            break;
        }
    }
    aName.set(m_data ? m_data + start : nullptr, last - start);
    return last > start ? 1 : 0;
}

int Parser::ParseCallId(SubStr& aCallId) {
    aCallId.Clear();
    ScanWhitespace();
    char const* s = m_data + m_pos;
    long left = m_size - m_pos;
    long n = classRun(s, left, IDWord);
    m_token.set(s, n);
    if (n > 0 && n < left && s[n] == '@') {
        // For "a1@host" the token becomes "host", while aCallId spans all 7 bytes.
        long host = n + 1;
        n = host + classRun(s + host, left - host, IDWord);
        m_token.set(s + host, n - host);
    }
    if (n > 0) moveTo(s + n);
    aCallId.set(m_data ? s : nullptr, n);
    return m_size > 0 ? 1 : 0;
}

int Parser::ParseEmailSafe(SubStr& aText) {
    ScanWhitespace();
    int start = m_pos;
    int last = m_pos;
    while (!AtEnd()) {
        char c = m_char;
        if (c == '<' || c == '(' || c == ')' || c == '>' || c == '\r' || c == '\n') break;
        NextChar();
        // Moves only past non-blanks, which trims trailing blanks from the result though they are
        // consumed.
        if (c != ' ' && c != '\t') last = m_pos;
    }
    aText.set(m_data ? m_data + start : nullptr, last - start);
    return last > start ? 1 : 0;
}

int Parser::ParsePhone() {
    ScanWhitespace();
    TokStart();
    if (AtEnd() || !(IsDigit() || m_char == '+')) return 0;
    NextChar();
    while (!AtEnd()) {
        if (IsDigit()) {
            // A blank or '-' is taken only with a digit right after it, so "+1 555-0100 ;" ends
            // before the last blank. Separators stay in the token.
            NextChar();
        } else if ((m_char == ' ' || m_char == '-') && Peek(1) >= '0' && Peek(1) <= '9') {
            NextChar();
        } else {
            break;
        }
    }
    return TokLength() > 0 ? 1 : 0;
}

int Parser::ParseDomain() {
    int start = m_pos;
    for (;;) {
        if (ScanDomainLabel() == 0) return 0;
        if (m_char == '.' && !AtEnd()) {
            NextChar();
            if (!AtEnd() && IsAlphaNumeric()) continue;
        }
        break;
    }
    // Set again over all the labels, including a final dot if one was consumed: "example.com."
    // gives 12 bytes.
    m_token.set(m_data ? m_data + start : nullptr, m_pos - start);
    return m_pos > start ? 1 : 0;
}

char const* Parser::ParseString(RStoreBase* aStore) {
    ScanWhitespace();
    if (!aStore) return nullptr;
    if (!IsQuoted()) return aStore->AllocateString("", 0);
    NextChar();
    int start = m_pos;
    ScanTo('"');
    // Leaves out the closing quote if there is one; an unclosed string keeps all that was scanned.
    // For an empty pair of quotes end equals start, giving length 0.
    int end = (m_pos > start && m_data[m_pos - 1] == '"') ? m_pos - 1 : m_pos;
    return aStore->AllocateString(m_data + start, end - start);
}

} // namespace com::kelvane::sip
