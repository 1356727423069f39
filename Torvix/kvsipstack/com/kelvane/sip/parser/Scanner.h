// Character-level reader under every parse of SIP text. Never reads at or beyond
// its size: the input need not end with a NUL.
#pragma once

#include <cstdint>
#include <cstring>

#include "com/kelvane/sip/base/FastHash.h"
#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/base/SubStr.h"

namespace com::kelvane::sip {

enum IDCharMap : uint16_t {
    IDWord = 0x0001,
    IDToken = 0x0002,
    IDAlphaNum = 0x0004,
    IDParam = 0x0010,
    IDHeader = 0x0020,
    IDScheme = 0x0080,
    IDUser = 0x0200,
    IDPassword = 0x0400,
    IDPhoneDigit = 0x4000,
};

extern uint16_t const CharMap[256];

// ASCII lower case by table: one load per byte in the name hashing loops.
struct LowerCaseTable {
    char k[256];
    constexpr LowerCaseTable() : k() {
        for (int i = 0; i < 256; ++i) k[i] = (char)(i >= 'A' && i <= 'Z' ? i + 32 : i);
    }
};
inline constexpr LowerCaseTable kLowerCase{};

inline bool IsMask(char c, unsigned long aMask) { return (CharMap[(unsigned char)c] & aMask) != 0; }

// Length of the run of bytes in the class that starts at p, at most aLeft bytes.
// Eight bytes per bound check: the runs scanned are mostly longer than a few bytes.
__attribute__((always_inline)) inline int SpanClass(char const* p, int aLeft, unsigned long aMask) {
    int n = 0;
    for (; n + 8 <= aLeft; n += 8) {
        if (!(CharMap[(unsigned char)p[n]] & aMask)) return n;
        if (!(CharMap[(unsigned char)p[n + 1]] & aMask)) return n + 1;
        if (!(CharMap[(unsigned char)p[n + 2]] & aMask)) return n + 2;
        if (!(CharMap[(unsigned char)p[n + 3]] & aMask)) return n + 3;
        if (!(CharMap[(unsigned char)p[n + 4]] & aMask)) return n + 4;
        if (!(CharMap[(unsigned char)p[n + 5]] & aMask)) return n + 5;
        if (!(CharMap[(unsigned char)p[n + 6]] & aMask)) return n + 6;
        if (!(CharMap[(unsigned char)p[n + 7]] & aMask)) return n + 7;
    }
    while (n < aLeft && (CharMap[(unsigned char)p[n]] & aMask)) ++n;
    return n;
}
inline bool IsWord(char c) { return IsMask(c, IDWord); }
inline bool isHexByte(char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline bool IsToken(char c) { return IsMask(c, IDToken); }
inline bool IsParam(char c) { return IsMask(c, IDParam); }
inline bool IsScheme(char c) { return IsMask(c, IDScheme); }
inline bool IsUser(char c) { return IsMask(c, IDUser); }
inline bool IsPassword(char c) { return IsMask(c, IDPassword); }

class Scanner {
public:
    Scanner() = default;
    explicit Scanner(char const* aText);
    explicit Scanner(SubStr const& aText);

    void Init(char const* aData, long aSize, int aSkipLeading);

    bool AtEnd() const { return m_pos >= m_size; }
    char NextChar() {
        if (m_pos < m_size) ++m_pos;
        m_char = m_pos < m_size ? m_data[m_pos] : 0;
        return m_char;
    }
    char NextChar(long aCount) {
        if (aCount > 0) m_pos = (aCount >= (long)m_size - m_pos) ? m_size : m_pos + (int)aCount;
        m_char = m_pos < m_size ? m_data[m_pos] : 0;
        return m_char;
    }
    char NextCharFlush();
    void Backup(long aPosition) {
        m_pos = aPosition < 0 ? 0 : (aPosition >= m_size ? m_size : (int)aPosition);
        m_char = m_pos < m_size ? m_data[m_pos] : 0;
    }

    long getPosition() const { return m_pos; }
    char getChar() const { return m_char; }
    char const* getCharPtr() const { return m_data ? m_data + m_pos : nullptr; }
    long getCharsLeft() const { return m_size - m_pos; }
    long getSize() const { return m_size; }
    string8 getText() const { return string8(m_data); }
    SubStr& getSubStr() { return m_token; }
    SubStr const& getSubStr() const { return m_token; }
    FastHashBuffer& getNameBuffer() { return m_name; }
    void setEndPos(long aPos) { m_endPos = (int)aPos; }
    // Set when a reader met bytes that make the value it reads unusable (a quoted string
    // cut by a line end or NUL, a number that does not fit): the enclosing header fails.
    bool isBroken() const { return m_broken; }
    void setBroken() { m_broken = true; }
    void clearBroken() { m_broken = false; }
    // Folded lines stepped over since Init.
    int getFolds() const { return m_folds; }
    // The byte n places ahead of the current one, 0 beyond the end.
    char Peek(long aAhead) const {
        long p = (long)m_pos + aAhead;
        // One unsigned compare: a negative place wraps to a huge one.
        return (unsigned long)p < (unsigned long)m_size ? m_data[p] : 0;
    }

    void TokStart() { m_token.set(m_data ? m_data + m_pos : nullptr, 0); }
    long TokLength(long aLess = 0) {
        long len = (m_data ? (long)(m_data + m_pos - m_token.getStart()) : 0) - aLess;
        if (len < 0) len = 0;
        m_token.set(m_token.getStart(), len);
        return len;
    }
    long ScanBackWhitespace() const;

    // Predicates on the current character.
    bool IsDigit() const { return m_char >= '0' && m_char <= '9'; }
    bool IsAlphaLower() const { return m_char >= 'a' && m_char <= 'z'; }
    bool IsAlphaUpper() const { return m_char >= 'A' && m_char <= 'Z'; }
    bool IsAlpha() const { return IsAlphaLower() || IsAlphaUpper(); }
    bool IsAlphaNumeric() const { return IsAlpha() || IsDigit(); }
    bool IsHexLower() const { return IsDigit() || (m_char >= 'a' && m_char <= 'f'); }
    bool IsHexUpper() const { return IsDigit() || (m_char >= 'A' && m_char <= 'F'); }
    bool IsHex() const { return IsHexLower() || (m_char >= 'A' && m_char <= 'F'); }
    bool IsWhitespace() const { return m_char == ' ' || m_char == '\t'; }
    bool IsQuoted() const { return m_char == '"'; }
    bool IsMatch(char c) const { return m_char == c && !AtEnd(); }
    // Inline so that a literal set is compared without a call.
    bool IsMemberOf(char const* aSet) const {
        if (!aSet || m_char == 0) return false;
        for (; *aSet; ++aSet)
            if (*aSet == m_char) return true;
        return false;
    }
    bool IsCrLf() const { return m_char == '\n' || (m_char == '\r' && Peek(1) == '\n'); }
    __attribute__((always_inline)) bool IsLineContinuator() const {
        return m_char == '\r' && Peek(1) == '\n' && (Peek(2) == ' ' || Peek(2) == '\t');
    }
    bool IsPhonedigit() const { return !AtEnd() && IsMask(m_char, IDPhoneDigit); }
    static char ToUpper(char c) { return (char)(c & ~0x20); }

    int ScanChar(char c) {
        if (m_char != c || AtEnd()) return 0;
        NextChar();
        return 1;
    }
    // Most calls find nothing to skip: only a blank, a tab or a folded line starts a
    // run; the CR that ends a line is answered here without a call.
    // Always inline: the compiler left a call to it in many readers.
    __attribute__((always_inline)) void ScanWhitespace() {
        unsigned char c = (unsigned char)m_char;
        if (c > ' ') return;
        if (c == ' ') {
            if (m_pos + 1 < m_size && (unsigned char)m_data[m_pos + 1] > ' ') {
                m_char = m_data[++m_pos];  // one blank, as after most colons
                return;
            }
        } else if (c == '\r') {
            // A line end, and a fold only when a blank follows its LF: tested in place, as
            // nearly every value meets its line end here.
            if (m_pos + 2 >= m_size || m_data[m_pos + 1] != '\n' || (m_data[m_pos + 2] != ' ' && m_data[m_pos + 2] != '\t'))
                return;
        } else if (c != '\t') {
            return;
        }
        scanWhitespaceRun();
    }
    __attribute__((always_inline)) int ScanSeparator(char c) {
        ScanWhitespace();
        if (!ScanChar(c)) return 0;
        ScanWhitespace();
        return 1;
    }
    int ScanColon() { return ScanSeparator(':'); }
    // Inline so that a literal's length is known and its compare is expanded in place.
    int IsMatch(char const* aText) { return aText ? IsMatch(aText, (long)std::strlen(aText)) : 0; }
    int IsMatch(char const* aText, long aLength) {
        ScanWhitespace();
        if (!aText || aLength < 0 || aLength > getCharsLeft()) return 0;
        // No compare of nothing: an empty scanner has no data pointer to give memcmp.
        if (aLength > 0 && std::memcmp(m_data + m_pos, aText, (size_t)aLength) != 0) return 0;
        advance((int)aLength);
        return 1;
    }
    // A byte matches as it stands or as the lower case of a capital. Inline so that a
    // literal is compared without a call.
    int IsMatchNoCase(char const* aText) {
        ScanWhitespace();
        if (!aText) return 0;
        char const* p = m_data + m_pos;
        int left = m_size - m_pos;
        int n = 0;
        for (char t; (t = aText[n]) != 0; ++n)
            if (n >= left || (p[n] != t && kLowerCase.k[(unsigned char)p[n]] != t)) return 0;
        advance(n);
        return 1;
    }
    int ScanTo(char c);
    int ScanTo(char const* aText);
    int scanToChar(char c);
    long ScanToken() { return scanClass(IDToken); }
    long ScanWord() { return scanClass(IDWord); }
    long ScanAlphaNumeric();
    long ScanHex();
    long ScanHexLower();
    long ScanScheme();
    long ScanUser() { return scanEscaped(IDUser); }
    long ScanPassword() { return scanEscaped(IDPassword); }
    long ScanDomainLabel();
    long ScanOctet(long aCount);
    long ScanList(unsigned long aMask, char aSeparator);
    long ScanQuoted();
    long ScanQuoted(char aOpen, char aClose, char aEscape);
    long ScanComment();
    int ScanNameHash(IDCharMap aClass);
    int ScanTokenPair(char c);
    int ScanParam(char aExtra);
    // A parameter written exactly as aText ("name=", as the sender usually writes it)
    // with a value of parameter bytes: the value in the token, the scanner past it, 1.
    // Otherwise 0 and nothing read, for ScanParam to take.
    int ScanParamExact(char const* aText, int aLength);
    long ScanParamList(unsigned long aMask, char aSeparator, char aEquals);
    char const* ScanLine(RStoreBase* aStore);
    char const* ScanFieldLine(RStoreBase* aStore);
    // Inline for the frequent list with nothing in it (an address in angle brackets
    // without a display name): an empty text is kept without the general loop.
    char const* ScanTokenList(RStoreBase* aStore) {
        if (!aStore) return nullptr;
        ScanWhitespace();
        if (isClass(IDToken) || m_char == ' ' || m_char == '\t' || m_char == '\r') return scanTokenList(aStore);
        if (!aStore->AllocateStart()) return nullptr;
        long start = aStore->getLength();
        if (!aStore->AllocateEnd()) return nullptr;
        return aStore->getBuffer() + start;
    }
    char const* ScanWSList(RStoreBase* aStore, IDCharMap aClass);
    int UTF8Len() const;
    long ScanUTF8Trim();

    // The current character is in the class (never true at the end).
    bool isClass(unsigned long aMask) const { return m_pos < m_size && IsMask(m_char, aMask); }

protected:
    long scanClass(unsigned long aMask) {
        if (!m_data) {
            m_token.set(nullptr, 0);
            return 0;
        }
        char const* p = m_data + m_pos;
        int n = SpanClass(p, m_size - m_pos, aMask);
        m_token.set(p, n);
        advance(n);
        return n;
    }
    // Steps over n bytes known to lie before the end.
    void advance(int n) {
        m_pos += n;
        m_char = m_pos < m_size ? m_data[m_pos] : 0;
    }
    // Reads a name of the class into the name buffer, lower-cased and hashed.
    inline int scanNameHash(unsigned long aClass);
    long scanEscaped(unsigned long aMask);
    void scanWhitespaceRun();
    char const* scanTokenList(RStoreBase* aStore);

    int m_pos = 0;
    int m_size = 0;
    int m_endPos = 0;
    int m_folds = 0;
    char const* m_data = nullptr;
    char m_char = 0;
    bool m_broken = false;

public:
    SubStr m_token;
    FastHashBuffer m_name;
};

// The readers below are inline: they run for every parameter, URI and host read, and
// for the short runs they see a call with its register saves costs as much as the work.
inline int Scanner::scanNameHash(unsigned long aClass) {
    // One pass over the bytes: lower-case, hash and copy with the hash in a register.
    char* out = m_name.rawBuffer();
    char const* p = m_data + m_pos;
    int left = m_size - m_pos;
    uint32_t h = 0;
    int n = 0;
    int ok = 1;
    int limit = left < (int)FastHashBuffer::MAX_CHARS ? left : (int)FastHashBuffer::MAX_CHARS;
    // Four bytes per bound check; the hash stays a fold of FastHash::step over the bytes.
#define KV_NAME_BYTE(at)                              \
    {                                                 \
        unsigned char u = (unsigned char)p[n + at];   \
        if (!(CharMap[u] & aClass)) {                 \
            n += at;                                  \
            goto done;                                \
        }                                             \
        char c = kLowerCase.k[u];                     \
        out[n + at] = c;                              \
        h = FastHash::step(h, c);                     \
    }
    for (; n + 4 <= limit; n += 4) {
        KV_NAME_BYTE(0)
        KV_NAME_BYTE(1)
        KV_NAME_BYTE(2)
        KV_NAME_BYTE(3)
    }
#undef KV_NAME_BYTE
    for (; n < limit; ++n) {
        unsigned char u = (unsigned char)p[n];
        if (!(CharMap[u] & aClass)) break;
        char c = kLowerCase.k[u];
        out[n] = c;
        h = FastHash::step(h, c);
    }
done:
    if (n == FastHashBuffer::MAX_CHARS && n < left && (CharMap[(unsigned char)p[n]] & aClass)) {
        logMissing(0, "Fast HashBuffer too small for string");
        ok = 0;
    }
    m_name.setScanned(n, h);
    advance(n);
    return ok && n > 0 ? 1 : 0;
}

inline int Scanner::ScanParam(char aExtra) {
    ScanWhitespace();
    int named = scanNameHash(IDParam);
    ScanWhitespace();
    if (m_char == '=' && !AtEnd()) {
        advance(1);
        ScanWhitespace();
        if (IsQuoted()) {
            ScanQuoted();
            return named;
        }
        char const* p = m_data + m_pos;
        int left = m_size - m_pos;
        int n = SpanClass(p, left, IDParam);
        if (aExtra)
            while (n < left && ((CharMap[(unsigned char)p[n]] & IDParam) || p[n] == aExtra)) ++n;
        m_token.set(p, n);
        advance(n);
        return (named && n > 0) ? 1 : 0;  // a value without a name is no parameter
    }
    m_token.Clear();
    return named;
}

inline int Scanner::ScanParamExact(char const* aText, int aLength) {
    int left = m_size - m_pos;
    if (left <= aLength) return 0;
    char const* p = m_data + m_pos;
    if (std::memcmp(p, aText, (size_t)aLength) != 0) return 0;
    int n = SpanClass(p + aLength, left - aLength, IDParam);
    if (n == 0) return 0;  // empty or quoted value, or blanks: the general reader's case
    m_token.set(p + aLength, n);
    advance(aLength + n);
    return 1;
}

inline long Scanner::ScanScheme() {
    ScanWhitespace();
    TokStart();
    if (AtEnd() || !IsAlpha()) return 0;
    char const* p = m_data + m_pos;
    int n = 1 + SpanClass(p + 1, m_size - m_pos - 1, IDScheme);
    m_token.set(p, n);
    advance(n);
    return n;
}

inline long Scanner::scanEscaped(unsigned long aMask) {
    char const* p = m_data + m_pos;
    int left = m_size - m_pos;
    int n = 0;
    while (n < left) {
        n += SpanClass(p + n, left - n, aMask);
        // An escape is '%' and two hex digits, kept as written; any other '%' ends the run.
        if (n + 2 < left && p[n] == '%' && isHexByte(p[n + 1]) && isHexByte(p[n + 2]))
            n += 3;
        else
            break;
    }
    m_token.set(m_data ? p : nullptr, n);
    advance(n);
    return n;
}

inline int Scanner::ScanNameHash(IDCharMap aClass) {
    ScanWhitespace();
    return scanNameHash(aClass);
}

} // namespace com::kelvane::sip
