#include "com/kelvane/sip/parser/Scanner.h"

#include <climits>

namespace com::kelvane::sip {

// Character classes by byte value (see IDCharMap); generated from the class
// membership lists, letters and digits in every class but the phone digits.
uint16_t const CharMap[256] = {
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0633, 0x0001, 0x4000, 0x0630, 0x0013, 0x0610, 0x0633,
    0x4631, 0x4631, 0x4633, 0x06b3, 0x0600, 0x46b3, 0x46b3, 0x0231,
    0x46b7, 0x46b7, 0x46b7, 0x46b7, 0x46b7, 0x46b7, 0x46b7, 0x46b7,
    0x46b7, 0x46b7, 0x0031, 0x0200, 0x0001, 0x0600, 0x0001, 0x0221,
    0x0000, 0x46b7, 0x46b7, 0x46b7, 0x46b7, 0x06b7, 0x06b7, 0x06b7,
    0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7,
    0x46b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x46b7,
    0x06b7, 0x06b7, 0x06b7, 0x0031, 0x0001, 0x0031, 0x0000, 0x0633,
    0x0013, 0x46b7, 0x46b7, 0x46b7, 0x46b7, 0x06b7, 0x06b7, 0x06b7,
    0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7,
    0x46b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x06b7, 0x46b7,
    0x06b7, 0x06b7, 0x06b7, 0x0001, 0x0000, 0x0001, 0x0633, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
};

namespace {
inline bool isLow(char c) { return (signed char)c <= 32; }
inline bool isSpTab(char c) { return c == ' ' || c == '\t'; }
} // namespace

Scanner::Scanner(char const* aText) { Init(aText, aText ? (long)std::strlen(aText) : 0, 1); }

Scanner::Scanner(SubStr const& aText) { Init(aText.getStart(), aText.length(), 1); }

void Scanner::Init(char const* aData, long aSize, int aSkipLeading) {
    m_data = aData;
    m_size = (aData && aSize > 0) ? (aSize > INT_MAX - 8 ? INT_MAX - 8 : (int)aSize) : 0;
    m_pos = 0;
    m_endPos = 0;
    m_folds = 0;
    m_broken = false;
    m_token.Clear();
    m_char = m_size > 0 ? m_data[0] : 0;
    if (aSkipLeading)
        while (m_pos < m_size && isLow(m_char)) NextChar();
}

char Scanner::NextCharFlush() {
    NextChar();
    while (m_pos < m_size && isLow(m_char)) NextChar();
    return m_char;
}

long Scanner::ScanBackWhitespace() const {
    if (!m_data) return 0;
    long start = m_token.getStart() ? (long)(m_token.getStart() - m_data) : 0;
    long n = 0;
    for (long i = (long)m_pos - 2; i >= start && i < m_size && isSpTab(m_data[i]); --i) ++n;
    return n;
}

void Scanner::scanWhitespaceRun() {
    char const* p = m_data;
    int pos = m_pos;
    int size = m_size;
    while (pos < size) {
        char c = p[pos];
        if (isSpTab(c))
            ++pos;
        else if (c == '\r' && pos + 2 < size && p[pos + 1] == '\n' && isSpTab(p[pos + 2])) {
            pos += 3;  // a folded line
            ++m_folds;
        }
        else
            break;
    }
    m_pos = pos;
    m_char = pos < size ? p[pos] : 0;
}

int Scanner::ScanTo(char c) {
    if (m_pos >= m_size) return 0;
    void const* hit = std::memchr(m_data + m_pos, c, (size_t)(m_size - m_pos));
    if (!hit) {
        Backup(m_size);
        return 0;
    }
    Backup((char const*)hit - m_data + 1);
    return 1;
}

int Scanner::ScanTo(char const* aText) {
    if (!aText || !*aText) return 0;
    // An exact search: a failed partial match resumes at the next byte, so an
    // occurrence that overlaps a false start is still found.
    size_t n = std::strlen(aText);
    if (m_pos < m_size) {
        void const* hit = ::memmem(m_data + m_pos, (size_t)(m_size - m_pos), aText, n);
        if (hit) {
            Backup((char const*)hit - m_data + (long)n);
            return 1;
        }
    }
    Backup(m_size);
    return 0;
}

int Scanner::scanToChar(char c) {
    ScanWhitespace();
    TokStart();
    int start = m_pos;
    int end = (m_endPos > 0 && m_endPos <= m_size) ? m_endPos : m_size;
    if (end < start) end = start;
    int found = ScanTo(c);
    if (!found || m_pos > end) {
        Backup(end);
        TokLength();
        return 0;
    }
    TokLength(1 + ScanBackWhitespace());
    return 1;
}

long Scanner::ScanAlphaNumeric() { return scanClass(IDAlphaNum); }

long Scanner::ScanHex() {
    TokStart();
    while (!AtEnd() && IsHex()) NextChar();
    return TokLength();
}

long Scanner::ScanHexLower() {
    TokStart();
    while (!AtEnd() && IsHexLower()) NextChar();
    return TokLength();
}

long Scanner::ScanDomainLabel() {
    TokStart();
    if (m_char == '-' && !AtEnd()) {
        logMissing(0, "domain names cannot begin in a '-'");
        return 0;
    }
    if (!AtEnd() && IsAlphaNumeric()) NextChar();
    char last = 0;
    while (!AtEnd() && (IsAlphaNumeric() || m_char == '-')) {
        last = m_char;
        NextChar();
    }
    if (last == '-') {
        logMissing(0, "domain names cannot end in a '-'");
        return TokLength(1);
    }
    return TokLength();
}

long Scanner::ScanOctet(long aCount) {
    TokStart();
    NextChar(aCount);
    return TokLength();
}

long Scanner::ScanList(unsigned long aMask, char aSeparator) {
    ScanWhitespace();
    TokStart();
    for (;;) {
        while (isClass(aMask)) NextChar();
        if (m_char == aSeparator && !AtEnd() && IsMask(Peek(1), aMask) && m_pos + 1 < m_size)
            NextChar();
        else
            break;
    }
    return TokLength();
}

namespace {
// The bytes that stop the plain run of a quoted string: the close, an escape, a NUL,
// a line-end byte.
struct QuotedStopTable {
    bool k[256];
    constexpr QuotedStopTable() : k() {
        k[0] = k[(unsigned char)'"'] = k[(unsigned char)'\\'] = k[(unsigned char)'\r'] = k[(unsigned char)'\n'] = true;
    }
};
constexpr QuotedStopTable kQuotedStop{};

int spanQuoted(char const* p, int aLeft) {
    int n = 0;
    for (; n + 4 <= aLeft; n += 4) {
        if (kQuotedStop.k[(unsigned char)p[n]]) return n;
        if (kQuotedStop.k[(unsigned char)p[n + 1]]) return n + 1;
        if (kQuotedStop.k[(unsigned char)p[n + 2]]) return n + 2;
        if (kQuotedStop.k[(unsigned char)p[n + 3]]) return n + 3;
    }
    while (n < aLeft && !kQuotedStop.k[(unsigned char)p[n]]) ++n;
    return n;
}
} // namespace

long Scanner::ScanQuoted() {
    if (m_char != '"' || AtEnd()) return 0;
    char const* p = m_data;
    int size = m_size;
    int start = m_pos + 1;
    int pos = start;
    // A NUL or line-end byte ends the string as the end of the input does: a quoted
    // string never spans lines (a fold was unfolded before) and never holds a NUL.
    while (pos < size) {
        pos += spanQuoted(p + pos, size - pos);
        if (pos >= size) break;
        char c = p[pos];
        if (c == 0 || c == '\r' || c == '\n') break;
        if (c == '"') {
            m_token.set(p + start, pos - start);
            advance(pos + 1 - m_pos);
            return pos - start;
        }
        if (c == '\\') {
            if (++pos >= size) break;
            char e = p[pos];
            if (e == '\r' || e == '\n' || e == 0) {
                logMissing(0, "cannot escape cr or lf in a quoted string.");
                break;
            }
        }
        ++pos;
    }
    m_token.set(p + start, pos - start);
    advance(pos - m_pos);
    m_broken = true;
    logMissing(0, "hit end of buffer while in quoted string.");
    return pos - start;
}

long Scanner::ScanQuoted(char aOpen, char aClose, char aEscape) {
    if (aOpen && m_char == aOpen && !AtEnd()) NextChar();
    TokStart();
    while (!AtEnd()) {
        if (m_char == aClose) {
            long len = TokLength();
            NextChar();
            return len;
        }
        if (aEscape && m_char == aEscape) {
            NextChar();
            if (AtEnd()) break;
        }
        NextChar();
    }
    return TokLength();
}

long Scanner::ScanComment() {
    if (m_char == '(' && !AtEnd()) NextChar();
    TokStart();
    long depth = 1;
    while (m_char != 0 && m_char != '\r' && m_char != '\n') {
        if (m_char == '(') {
            ++depth;
        } else if (m_char == ')') {
            if (depth == 1) {
                long len = TokLength();
                NextChar();
                return len;
            }
            --depth;
        } else if (m_char == '\\') {
            NextChar();
            if (m_char == '\r' || m_char == '\n' || m_char == 0) {
                logMissing(0, "cr and lf cannot be escaped in a comment");
                break;
            }
        }
        NextChar();
    }
    m_broken = true;
    logMissing(0, "hit end of buffer without terminating comment with a ')'");
    return TokLength();
}


int Scanner::ScanTokenPair(char c) {
    m_name.Clear();
    ScanWhitespace();
    while (isClass(IDToken) || (c && m_char == c && !AtEnd())) {
        if (!m_name.addCharNoCase(m_char)) {
            logMissing(0, "Fast HashBuffer too small for string");
            m_name.endChar();
            return 0;
        }
        NextChar();
    }
    m_name.endChar();
    return m_name.getLength() > 0 ? 1 : 0;
}

long Scanner::ScanParamList(unsigned long aMask, char aSeparator, char aEquals) {
    ScanWhitespace();
    TokStart();
    int start = m_pos;
    int last = m_pos;  // end of the last name or value: the token ends there, not in white space
    long count = 0;
    do {
        ScanWhitespace();
        int nameStart = m_pos;
        while (isClass(aMask)) NextChar();
        if (m_pos == nameStart) continue;  // empty name: straight to the separator
        last = m_pos;
        ScanWhitespace();
        if (aEquals && ScanChar(aEquals)) {
            last = m_pos;
            ScanWhitespace();
            for (;;) {
                if (isClass(aMask))
                    NextChar();
                else if (m_char == '%' && isHexByte(Peek(1)) && isHexByte(Peek(2)))
                    NextChar(3);
                else
                    break;
                last = m_pos;
            }
            ScanWhitespace();
        }
        ++count;
    } while (ScanChar(aSeparator));
    m_token.set(m_data ? m_data + start : nullptr, last - start);
    return count;
}

namespace {
// Appends one byte to a line being copied; remembers when the store ran out.
struct LineSink {
    RStoreBase* store;
    long start;
    bool full = false;
    void put(char c) {
        if (!full && !store->AllocateChar(c)) full = true;
    }
    // A run of bytes at once; byte by byte when the store cannot take it whole, so that
    // a full store keeps exactly what fitted.
    void put(char const* aText, long aLength) {
        if (full || store->Append(aText, aLength)) return;
        for (long i = 0; i < aLength; ++i) put(aText[i]);
    }
    // Terminates the copy; the stored text, or null when nothing could be kept.
    char const* finish(bool aAllowEmpty) {
        long len = store->getLength() - start;
        if (!store->AllocateEnd()) {
            if (len <= 0) return nullptr;
            store->getBuffer()[store->getLength() - 1] = 0;  // cut the last byte for the NUL
            --len;
        }
        if (len <= 0 && !aAllowEmpty) return nullptr;
        return store->getBuffer() + start;
    }
};

// The bytes that end a run of copied text in a line: blank, tab, CR, LF.
struct LineStopTable {
    bool k[256];
    constexpr LineStopTable() : k() {
        k[(unsigned char)' '] = k[(unsigned char)'\t'] = k[(unsigned char)'\r'] = k[(unsigned char)'\n'] = true;
        k[0] = true;
    }
};
constexpr LineStopTable kLineStop{};
} // namespace

char const* Scanner::ScanLine(RStoreBase* aStore) {
    if (!aStore) {
        for (;;) {
            if (!ScanTo('\n')) return nullptr;
            if (!(m_char == ' ' || m_char == '\t') || AtEnd()) return nullptr;
        }
    }
    ScanWhitespace();
    if (!aStore->AllocateStart()) return nullptr;
    LineSink sink{aStore, aStore->getLength()};
    while (!AtEnd()) {
        // The text ends at a line end; a lone CR or LF, or a NUL, is no text byte either:
        // the line is left there and fails to end where it should.
        if (m_char == '\n' || m_char == 0 || (m_char == '\r' && !IsLineContinuator())) break;
        if (isSpTab(m_char) || IsLineContinuator()) {
            ScanWhitespace();
            if (AtEnd())
                sink.put(' ');
            else if (!IsCrLf())
                sink.put(' ');
            continue;
        }
        // Everything up to the next blank, tab or line-end byte is copied as it stands.
        char const* p = m_data + m_pos;
        int left = m_size - m_pos;
        int n = 1;
        for (; n + 4 <= left; n += 4) {
            if (kLineStop.k[(unsigned char)p[n]]) goto stop;
            if (kLineStop.k[(unsigned char)p[n + 1]]) { n += 1; goto stop; }
            if (kLineStop.k[(unsigned char)p[n + 2]]) { n += 2; goto stop; }
            if (kLineStop.k[(unsigned char)p[n + 3]]) { n += 3; goto stop; }
        }
        while (n < left && !kLineStop.k[(unsigned char)p[n]]) ++n;
    stop:
        sink.put(p, n);
        advance(n);
    }
    return sink.finish(false);
}

char const* Scanner::ScanFieldLine(RStoreBase* aStore) {
    if (!aStore) {
        ScanTo('\n');
        return nullptr;
    }
    ScanWhitespace();
    if (!aStore->AllocateStart()) return nullptr;
    LineSink sink{aStore, aStore->getLength()};
    bool pendingSpace = false;
    while (!AtEnd() && m_char != '\n') {
        char c = m_char;
        NextChar();
        if (c == '\r') continue;
        if (isSpTab(c)) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace) sink.put(' ');
        pendingSpace = false;
        sink.put(c);
    }
    return sink.finish(false);
}

char const* Scanner::scanTokenList(RStoreBase* aStore) {
    if (!aStore->AllocateStart()) return nullptr;
    LineSink sink{aStore, aStore->getLength()};
    for (;;) {
        if (isClass(IDToken)) {
            char const* p = m_data + m_pos;
            int n = 1 + SpanClass(p + 1, m_size - m_pos - 1, IDToken);
            sink.put(p, n);
            advance(n);
        } else if (isSpTab(m_char) && !AtEnd()) {
            while (isSpTab(m_char) && !AtEnd()) NextChar();
            if (!isClass(IDToken)) break;
            sink.put(' ');
        } else if (IsLineContinuator()) {
            NextChar(3);
            ++m_folds;
            ScanWhitespace();
            if (!isClass(IDToken)) break;  // no trailing space before what ends the list
            sink.put(' ');
        } else {
            break;
        }
    }
    return sink.finish(true);
}

char const* Scanner::ScanWSList(RStoreBase* aStore, IDCharMap aClass) {
    if (!aStore) return nullptr;
    if (!aStore->AllocateStart()) return nullptr;
    LineSink sink{aStore, aStore->getLength()};
    for (;;) {
        if (isClass(aClass)) {
            sink.put(m_char);
            NextChar();
        } else if ((isSpTab(m_char) && !AtEnd()) || IsLineContinuator()) {
            ScanWhitespace();
            if (isClass(aClass)) {
                sink.put(' ');
                sink.put(m_char);
                NextChar();
            } else if (!AtEnd() && m_char != '\r' && m_char != '\n') {
                NextChar();  // a stray character after white space is dropped; a line end is kept
            } else {
                break;
            }
        } else {
            break;
        }
    }
    return sink.finish(true);
}

int Scanner::UTF8Len() const {
    unsigned char c = (unsigned char)m_char;
    if (c < 0x80) return 1;
    int n = 0;
    while (n < 8 && (c & (0x80 >> n))) ++n;
    return n == 1 ? 1 : n;
}

long Scanner::ScanUTF8Trim() {
    ScanWhitespace();
    TokStart();
    int last = m_pos;
    while (!AtEnd()) {
        if (IsLineContinuator()) {
            NextChar(3);
            ++m_folds;
            continue;
        }
        if (m_char == '\r' || m_char == '\n') break;
        if (isSpTab(m_char)) {
            NextChar();
            continue;
        }
        int n = UTF8Len();
        NextChar();
        // Step over the continuation bytes of a multi-byte character, never over a line end.
        for (int i = 1; i < n && !AtEnd() && ((unsigned char)m_char & 0xC0) == 0x80; ++i) NextChar();
        last = m_pos;
    }
    m_token.set(m_token.getStart(), last - (m_token.getStart() ? (int)(m_token.getStart() - m_data) : 0));
    return m_token.length();
}

} // namespace com::kelvane::sip
