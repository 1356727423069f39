#include "com/kelvane/sip/builder/Builder.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/base/Values.h"

namespace com::kelvane::sip {

namespace {
// Owned buffers carry a hidden link word in front, used to chain the buffers an
// arena has outgrown so that they live until the arena is freed.
constexpr long kLinkBytes = 16;
// No buffer grows beyond this: input from the network can never make a store unbounded.
constexpr long kMaxCapacity = 256L * 1024 * 1024;
inline char*& linkOf(char* aBuffer) { return *reinterpret_cast<char**>(aBuffer - kLinkBytes); }
inline void freeOwned(char* aBuffer) { SipFree(aBuffer - kLinkBytes); }
// A value from 0 to 99999 right-aligned in five characters, blanks in front.
inline void lengthField(long aValue, char* aOut) {
    for (int i = 4; i >= 0; --i) {
        aOut[i] = (i == 4 || aValue > 0) ? (char)('0' + aValue % 10) : ' ';
        aValue /= 10;
    }
}
} // namespace

int Builder::Init(char* aBuffer, long aCapacity) {
    Free();
    m_buffer = aBuffer;
    m_maxLength = aBuffer && aCapacity > 0 ? (int)aCapacity : 0;
    m_length = 0;
    m_contentLengthPos = 0;
    m_instStep = 0;
    m_ownsBuffer = false;
    m_inOptions = false;
    return 1;
}

void Builder::Free() {
    if (m_buffer && m_ownsBuffer) freeOwned(m_buffer);
    if (m_ownsBuffer) m_buffer = nullptr;
    m_ownsBuffer = false;
    while (m_retired) {
        char* next = linkOf(m_retired);
        freeOwned(m_retired);
        m_retired = next;
    }
    if (!m_buffer) {
        m_length = 0;
        m_maxLength = 0;
    }
}

int Builder::Grow(long aSize) {
    if (m_noGrow) {
        ++m_failures;
        logMessage(0, "Builder::Grow", "Not allowed to grow.");
        return 0;
    }
    if (aSize < 0) {
        ++m_failures;
        return 0;
    }
    long step = (aSize + 63) & ~63L;
    // Every buffer grows geometrically: a long message is then copied a bounded number of
    // times per byte (linear time), and an arena's kept buffers add up to no more than
    // the live one.
    if (step < m_maxLength) step = ((long)m_maxLength + 63) & ~63L;
    long cap = (long)m_maxLength + step;
    if (cap > kMaxCapacity) {
        ++m_failures;
        logMessage(0, "Builder::Grow", "Failed to grow buffer");
        return 0;
    }
    char* block = static_cast<char*>(SipAlloc((unsigned long)(cap + kLinkBytes)));
    if (!block) {
        ++m_failures;
        logMessage(0, "Builder::Grow", "Failed to grow buffer");
        return 0;
    }
    char* buf = block + kLinkBytes;
    linkOf(buf) = nullptr;
    if (m_buffer && m_length > 0) std::memcpy(buf, m_buffer, (size_t)m_length);
    if (m_buffer && m_ownsBuffer) {
        if (m_keepOld) {
            linkOf(m_buffer) = m_retired;
            m_retired = m_buffer;
        } else {
            freeOwned(m_buffer);
        }
    }
    m_buffer = buf;
    m_ownsBuffer = true;
    m_maxLength = (int)cap;
    logFormat(2, "Builder::Grow", "Grow to % d", (int)cap);
    return 1;
}

string8 Builder::ToString() {
    if (m_length == 0 || m_buffer[m_length - 1] != 0) {
        // No room for the terminator: cut the last byte rather than run off the end.
        if (!AppendNull() && m_buffer && m_length > 0) m_buffer[m_length - 1] = 0;
    }
    return string8(m_buffer);
}

long Builder::toString(long aValue, char* aOut, long aSize) {
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, "%ld", aValue);
    if (aOut && aSize > n) std::memcpy(aOut, digits, (size_t)n + 1);
    else if (aOut && aSize == n) std::memcpy(aOut, digits, (size_t)n);
    return n;
}

int Builder::AppendUpper(char const* aText) {
    if (!aText) return 0;
    long n = (long)std::strlen(aText);
    if (!CheckSpace(n)) return 0;
    for (long i = 0; i < n; ++i) {
        char c = aText[i];
        m_buffer[m_length++] = (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
    }
    return (int)n;
}

namespace {
// "00".."99": decimal digits are written two at a time.
struct DigitPairs {
    char k[200];
    constexpr DigitPairs() : k() {
        for (int i = 0; i < 100; ++i) {
            k[2 * i] = (char)('0' + i / 10);
            k[2 * i + 1] = (char)('0' + i % 10);
        }
    }
};
constexpr DigitPairs kDigitPairs{};
} // namespace

int Builder::Append(unsigned long aValue) {
    // One or two digits (most counts, sequence numbers and hop limits) are written at once.
    if (aValue < 10) return Append((char)('0' + aValue));
    if (aValue < 100) {
        if (!CheckSpace(2)) return 0;
        std::memcpy(m_buffer + m_length, kDigitPairs.k + 2 * aValue, 2);
        m_length += 2;
        return 1;
    }
    // Three and four digits (status codes, ports, most sequence numbers) the same way.
    if (aValue < 10000) {
        unsigned long const high = aValue / 100, low = aValue % 100;
        long const n = high < 10 ? 3 : 4;
        if (!CheckSpace(n)) return 0;
        char* p = m_buffer + m_length;
        if (high < 10) {
            *p++ = (char)('0' + high);
        } else {
            std::memcpy(p, kDigitPairs.k + 2 * high, 2);
            p += 2;
        }
        std::memcpy(p, kDigitPairs.k + 2 * low, 2);
        m_length += (int)n;
        return 1;
    }
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    while (aValue >= 100) {
        unsigned long pair = aValue % 100;
        aValue /= 100;
        p -= 2;
        std::memcpy(p, kDigitPairs.k + 2 * pair, 2);
    }
    if (aValue >= 10) {
        p -= 2;
        std::memcpy(p, kDigitPairs.k + 2 * aValue, 2);
    } else {
        *--p = (char)('0' + aValue);
    }
    return Append(p, (long)(end - p));
}

int Builder::Append(long aValue) {
    if (aValue < 0) {
        if (!CheckSpace(21)) return 0;
        Append('-');
        return Append((unsigned long)(-(aValue + 1)) + 1ul);
    }
    return Append((unsigned long)aValue);
}

int Builder::Append(long long aValue) {
    // long is 64 bits here, so the decimal form comes out in one step.
    return Append((long)aValue);
}

int Builder::Append(double aValue, long aDigits) {
    if (!std::isfinite(aValue)) aValue = 0;
    bool neg = aValue < 0;
    if (neg) aValue = -aValue;
    if (aDigits < 0) aDigits = 0;
    if (aDigits > 9) aDigits = 9;
    long scale = 1;
    for (long i = 0; i < aDigits; ++i) scale *= 10;
    double ip = std::floor(aValue);
    double fraction = aValue - ip;  // in [0, 1) before the whole part is bounded
    if (ip > 9.2e18) ip = 9.2e18;
    long whole = (long)ip;
    long frac = aDigits > 0 ? (long)std::floor(fraction * (double)scale + 0.5) : 0;
    if (frac >= scale) {  // rounding carried into the whole part
        ++whole;
        frac = 0;
    }
    if (neg && (whole || frac) && !Append('-')) return 0;
    if (!Append(whole)) return 0;
    if (aDigits > 0 && frac != 0) {
        char digits[12];
        for (long i = aDigits - 1; i >= 0; --i) {
            digits[i] = (char)('0' + frac % 10);
            frac /= 10;
        }
        if (!Append('.')) return 0;
        return Append(digits, aDigits);
    }
    return 1;
}

int Builder::AppendHex(unsigned long aValue, long aWidth) {
    static char const hex[] = "0123456789abcdef";
    if (aWidth > 16) aWidth = 16;
    if (aWidth <= 0) aWidth = 1;
    if (!CheckSpace(aWidth)) return 0;
    bool started = false;
    for (long i = aWidth - 1; i >= 0; --i) {
        unsigned nib = (unsigned)((aValue >> (4 * i)) & 0xF);
        if (!nib && !started) continue;
        started = true;
        m_buffer[m_length++] = hex[nib];
    }
    if (!started) m_buffer[m_length++] = '0';
    return 1;
}

int Builder::AppendHexUpper(unsigned long aValue, long aWidth) {
    static char const hex[] = "0123456789ABCDEF";
    if (aWidth > 16) aWidth = 16;
    if (aWidth <= 0) return 1;
    if (!CheckSpace(aWidth)) return 0;
    for (long i = aWidth - 1; i >= 0; --i) m_buffer[m_length++] = hex[(aValue >> (4 * i)) & 0xF];
    return 1;
}

int Builder::AppendDelimited(char const* aText, char aOpen, char aClose) {
    long n = aText ? (long)std::strlen(aText) : 0;
    if (!CheckSpace(n + 2)) return 0;
    Append(aOpen);
    Append(aText, n);
    return Append(aClose);
}

int Builder::AppendQuoted(char const* aText) {
    if (!aText) aText = "";
    if (aText[0] == '"') return Append(aText);
    long n = (long)std::strlen(aText);
    if (!CheckSpace(n + 2)) return 0;
    char* out = m_buffer + m_length;
    out[0] = '"';
    copyBytes(out + 1, aText, (size_t)n);
    out[n + 1] = '"';
    m_length += (int)n + 2;
    return 1;
}

int Builder::AppendFieldName(char aLetter) {
    if (!CheckSpace(2)) return 0;
    Append(aLetter);
    return Append('=');
}

int Builder::appendHeaderName(char const* aName, long n) {
    if (!CheckSpace(n + 2)) return 0;
    if (m_inOptions) {
        Append('?');
        Append(aName, n);
        return Append('=');
    }
    Append(aName, n);
    return Append(": ", 2);
}

int Builder::AppendParameter(char const* aName) {
    if (!aName) return 0;
    long n = (long)std::strlen(aName);
    if (!CheckSpace(n + 2)) return 0;
    if (m_length > 0 && m_buffer[m_length - 1] != ';') Append(';');
    Append(aName, n);
    return Append('=');
}

int Builder::appendParameter(char const* aName, long n, char const* aValue, long v, char aSeparator) {
    if (!CheckSpace(n + v + 2)) return 0;
    if (m_length > 0 && m_buffer[m_length - 1] != ';') Append(';');
    Append(aName, n);
    if (aValue) {
        Append(aSeparator);
        Append(aValue, v);
    }
    return 1;
}

int Builder::AppendParameter(char const* aName, double aValue, long aDigits) {
    if (aValue == 0) return AppendParameter(aName, (char const*)nullptr, '=');
    if (!AppendParameter(aName)) return 0;
    return Append(aValue, aDigits);
}

int Builder::AppendParameterInt(char const* aName, long aValue) {
    if (!AppendParameter(aName)) return 0;
    return Append(aValue);
}

int Builder::AppendParameterHex(char const* aName, long aValue) {
    if (!AppendParameter(aName)) return 0;
    return AppendHex((unsigned long)aValue, 8);
}

int Builder::AppendParameterQuoted(char const* aName, char const* aValue) {
    if (!AppendParameter(aName)) return 0;
    return AppendQuoted(aValue);
}

int Builder::AppendParameter(char const* aName, char const* aValue, int aStatus, int aQuote) {
    if (!aValue) return aStatus;
    if (aStatus) Append(',');
    Append(aName);
    Append('=');
    if (aQuote)
        AppendQuoted(aValue);
    else
        Append(aValue);
    return 1;
}

char* Builder::catString(char const* aText) {
    if (!aText) aText = "";
    long n = (long)std::strlen(aText);
    if (m_length > 0 && m_buffer[m_length - 1] == 0) --m_length;
    long start = m_length;
    if (!CheckSpace(n + 1)) {
        if (m_buffer && start < m_maxLength) {
            m_buffer[start] = 0;  // keep what was there terminated
            m_length = (int)start + 1;
        }
        return nullptr;
    }
    Append(aText, n);
    Append('\0');
    return m_buffer + start;
}

int Builder::AppendFormat(char const* aFormat, ...) {
    if (!aFormat) return 0;
    va_list ap;
    va_start(ap, aFormat);
    for (char const* p = aFormat; *p; ++p) {
        char c = *p;
        if (c == '\\') {
            if (!p[1]) break;
            Append(*++p);
        } else if (c == '\n') {
            AppendCRLF();
        } else if (c == '%') {
            char d = *++p;
            if (!d) break;
            switch (d) {
            case 'i': Append(va_arg(ap, long)); break;
            case 'I': Append(va_arg(ap, long long)); break;
            case 'h':
                if (p[1] >= '0' && p[1] <= '9') AppendHex(va_arg(ap, unsigned long), *++p - '0');
                break;
            case 'H':
                if (p[1] >= '0' && p[1] <= '9') AppendHexUpper(va_arg(ap, unsigned long), *++p - '0');
                break;
            case 'g': {
                SIPDigest const* dg = va_arg(ap, SIPDigest const*);
                if (dg) dg->Build(*this);
                break;
            }
            case 'v': {
                char kind = *++p;
                if (!kind) {
                    --p;
                    break;
                }
                if (kind == '4') {
                    IPv4 const* a = va_arg(ap, IPv4 const*);
                    if (a) a->Build(*this);
                } else {
                    IPv6 const* a = va_arg(ap, IPv6 const*);
                    if (a) a->Build(*this);
                }
                break;
            }
            default: break;
            }
        } else {
            Append(c);
        }
    }
    va_end(ap);
    return 0;
}

void* Builder::Allocate(long aSize) {
    // Common case first: room for the object and the largest alignment pad.
    if (aSize >= 0 && m_buffer && (long)m_length + aSize + 7 <= (long)m_maxLength) {
        long pad = (long)((8 - (((uintptr_t)(m_buffer + m_length)) & 7)) & 7);
        m_length += (int)pad;
        char* p = m_buffer + m_length;
        std::memset(p, 0, (size_t)aSize);
        m_length += (int)aSize;
        return p;
    }
    if (aSize < 0 || !CheckSpace(aSize) || !m_buffer) {
        logFormat(0, "Builder::Allocate", "insufficient space. aSize=%d mMaxLength=%d mLength=%d", (int)aSize,
                  m_maxLength, m_length);
        return nullptr;
    }
    // Keep every allocation 8-byte aligned: objects are constructed in place here.
    long pad = (8 - (((uintptr_t)(m_buffer + m_length)) & 7)) & 7;
    if (pad && !CheckSpace(aSize + pad)) {
        logFormat(0, "Builder::Allocate", "insufficient space. aSize=%d mMaxLength=%d mLength=%d", (int)aSize,
                  m_maxLength, m_length);
        return nullptr;
    }
    pad = (8 - (((uintptr_t)(m_buffer + m_length)) & 7)) & 7;
    if (m_length + pad + aSize > m_maxLength) return nullptr;
    m_length += (int)pad;
    char* p = m_buffer + m_length;
    std::memset(p, 0, (size_t)aSize);
    m_length += (int)aSize;
    return p;
}

char* Builder::allocateStringGrow(char const* aText, long aLength) {
    if (!aText || aLength < 0) return nullptr;
    if (!CheckSpace(aLength + 1) || !m_buffer) {
        logFormat(0, "Builder::Allocate", "insufficient space. aSize=%d mMaxLength=%d mLength=%d", (int)aLength + 1,
                  m_maxLength, m_length);
        return nullptr;
    }
    char* p = m_buffer + m_length;
    std::memmove(p, aText, (size_t)aLength);
    p[aLength] = 0;
    m_length += (int)aLength + 1;
    return p;
}

void Builder::DeAllocateString(char const* aText, long aLength) {
    if (!aText || aLength < 0 || !m_buffer) return;
    char const* end = m_buffer + m_length;
    if (aText < m_buffer || aText + aLength + 1 != end || aText[aLength] != 0) return;
    std::memset(const_cast<char*>(aText), 0, (size_t)aLength);
    m_length -= (int)aLength + 1;
}

int Builder::reserveContentLength(long aValue) {
    if (aValue >= 100000 || aValue < 0) {
        logFormat(0, "Builder::reserveContentLength", "excessive length %d", (int)aValue);
        return 0;
    }
    if (!CheckSpace(6)) return 0;
    char text[5];
    lengthField(aValue, text);
    m_contentLengthPos = (uint32_t)m_length;
    Append(text, 5);
    return 1;
}

int Builder::setContentLength(long aValue) {
    if (m_contentLengthPos == 0 || !m_buffer || (long)m_contentLengthPos + 5 > m_length) {
        logMessage(0, "Builder::setContentLength", "No content length header defined");
        return 0;
    }
    if (aValue >= 100000 || aValue < 0) {
        logFormat(0, "Builder::setContentLength", "excessive length %d", (int)aValue);
        return 0;
    }
    char text[5];
    lengthField(aValue, text);
    std::memcpy(m_buffer + m_contentLengthPos, text, 5);
    return 1;
}

int Builder::setWideContentLength(long aValue) {
    if (aValue < 100000) return setContentLength(aValue);
    if (m_contentLengthPos == 0 || !m_buffer || (long)m_contentLengthPos + 5 > m_length) return 0;
    char digits[24];
    long n = toString(aValue, digits, sizeof digits);
    if (n <= 5) return 0;
    long extra = n - 5;
    if (!CheckSpace(extra)) return 0;
    char* field = m_buffer + m_contentLengthPos;
    std::memmove(field + n, field + 5, (size_t)(m_length - (long)m_contentLengthPos - 5));
    std::memcpy(field, digits, (size_t)n);
    m_length += (int)extra;
    return 1;
}

int SIPDigest::Build(Builder& aBuilder) const {
    for (int i = 0; i < 4; ++i) aBuilder.AppendHexUpper(mWord[i], 8);
    return 1;
}

} // namespace com::kelvane::sip
