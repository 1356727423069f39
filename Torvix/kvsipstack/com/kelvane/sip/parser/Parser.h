// Grammar-level readers of SIP text on top of the scanner: numbers, methods,
// schemes, user/host parts, display names, addresses and line ends.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "com/kelvane/sip/base/Types.h"
#include "com/kelvane/sip/parser/Scanner.h"

namespace com::kelvane::sip {

class URI;

namespace parser_detail {
// Host name bytes by value: 1 for a letter or '-' (a domain name), 2 for a digit or '.',
// kHostStop for any other byte.
enum : unsigned char { kHostStop = 0x80 };
struct HostCharTable {
    unsigned char k[256] = {};
    constexpr HostCharTable() {
        for (int c = 0; c < 256; ++c) k[c] = kHostStop;
        for (int c = 'a'; c <= 'z'; ++c) k[c] = k[c - 32] = 1;
        k[int{'-'}] = 1;
        for (int c = '0'; c <= '9'; ++c) k[c] = 2;
        k[int{'.'}] = 2;
    }
};
inline constexpr HostCharTable kHostChars{};
} // namespace parser_detail

// A host run measured while looking for a user part that was not there: the host
// reader takes it instead of reading the same bytes again.
struct HostRun {
    char const* at = nullptr;
    long length = 0;
    bool named = false;
};

class Parser : public Scanner {
public:
    Parser() = default;
    explicit Parser(char const* aText) : Scanner(aText) {}
    explicit Parser(SubStr const& aText) : Scanner(aText) {}

    // Digits as an unsigned 32-bit number; 0 when there are none. A value too large
    // for 32 bits is reported through isOverflow() and reads as 0.
    __attribute__((always_inline)) uint32_t ParseInteger() {
        ScanWhitespace();
        m_overflow = false;
        char const* p = m_data + m_pos;
        int left = m_size - m_pos;
        int n = 0;
        uint64_t v = 0;
        // Nine digits cannot pass 2^32: those are read without the overflow test.
        int quick = left < 9 ? left : 9;
        for (; n < quick; ++n) {
            unsigned d = (unsigned)(unsigned char)p[n] - '0';
            if (d > 9) {
                if (n > 0) advance(n);
                return (uint32_t)v;
            }
            v = v * 10 + d;
        }
        for (; n < left; ++n) {
            unsigned d = (unsigned)(unsigned char)p[n] - '0';
            if (d > 9) break;
            // Below 2^32 before the step, so the step cannot wrap.
            v = v * 10 + d;
            if (v > 0xFFFFFFFFull) {
                m_overflow = true;
                while (n < left && p[n] >= '0' && p[n] <= '9') ++n;
                break;
            }
        }
        if (n > 0) NextChar(n);
        return m_overflow ? 0 : (uint32_t)v;
    }
    long long ParseInteger64();
    double ParseFloat();
    uint32_t ParseHex();
    int ParseBool();
    __attribute__((always_inline)) int ParseCRLF() {
        // The usual line end, not followed by a fold, is taken without the general path: a
        // byte follows it, so that byte is the next character as it stands. A line end that
        // closes the text goes the general way.
        int const pos = m_pos;
        if (m_char == '\r' && pos + 2 < m_size && m_data[pos + 1] == '\n') {
            char const after = m_data[pos + 2];
            if (after != ' ' && after != '\t') {
                m_pos = pos + 2;
                m_char = after;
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
    // User and password before an '@'. Without them the position is left as it was
    // and, when aHost is given, the host name run found there is reported in it.
    int ParseUserInfo(SubStr& aUser, SubStr& aPassword, HostRun* aHost = nullptr);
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

    // Length of the run of host name bytes (letters, digits, '-', '.') at p, at most
    // aLeft; aNamed tells whether the run holds a letter or '-' (a domain name, not an
    // address). Four bytes a step while four remain: one bound check and one test for
    // the four.
    static long hostRun(char const* p, long aLeft, bool& aNamed) {
        using parser_detail::kHostStop;
        unsigned char const* t = parser_detail::kHostChars.k;
        unsigned seen = 0;
        long n = 0;
#if defined(__SSE2__)
        // Sixteen bytes a step: letters and '-' (a name), digits and '.' by range and compare.
        for (; n + 16 <= aLeft; n += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + n));
            __m128i a = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
            __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
            __m128i name = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(a, _mm_set1_epi8(25)), a),
                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
            __m128i number = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
            unsigned in = (unsigned)_mm_movemask_epi8(_mm_or_si128(name, number));
            unsigned named = (unsigned)_mm_movemask_epi8(name);
            if (in != 0xFFFFu) {
                unsigned stop = (unsigned)__builtin_ctz(~in);
                aNamed = (seen & 1) != 0 || (named & ((1u << stop) - 1)) != 0;
                return n + stop;
            }
            seen |= named != 0;
        }
#endif
        for (; n + 4 <= aLeft; n += 4) {
            unsigned o = t[(unsigned char)p[n]] | t[(unsigned char)p[n + 1]] | t[(unsigned char)p[n + 2]] |
                         t[(unsigned char)p[n + 3]];
            if (o & kHostStop) break;
            seen |= o;
        }
        for (; n < aLeft; ++n) {
            unsigned k = t[(unsigned char)p[n]];
            if (k & kHostStop) break;
            seen |= k;
        }
        aNamed = (seen & 1) != 0;
        return n;
    }
    // Length of the run of bytes of one character class (aMask: a single class bit) at
    // p, at most aLeft, four bytes a step while four remain.
    __attribute__((always_inline)) static long classRun(char const* p, long aLeft, unsigned aMask) {
        long n = 0;
        for (; n + 4 <= aLeft; n += 4) {
            unsigned a = CharMap[(unsigned char)p[n]] & CharMap[(unsigned char)p[n + 1]] &
                         CharMap[(unsigned char)p[n + 2]] & CharMap[(unsigned char)p[n + 3]];
            if (!(a & aMask)) break;
        }
        while (n < aLeft && (CharMap[(unsigned char)p[n]] & aMask)) ++n;
        return n;
    }

    // A port of one to five digits at p (before aEnd), at most 65535: its value, p moved past it;
    // -1 for any other, p then undefined.
    static long portRun(char const*& p, char const* aEnd) {
        long v = 0;
        int digits = 0;
        while (p < aEnd && *p >= '0' && *p <= '9' && digits < 6) {
            v = v * 10 + (*p - '0');
            ++digits;
            ++p;
        }
        return digits == 0 || digits > 5 || v > 0xFFFF ? -1 : v;
    }
    // Whether a header line ends at p (before aEnd) with CR LF and is not folded onto the next.
    static bool plainLineEnd(char const* p, char const* aEnd) {
        return aEnd - p >= 2 && p[0] == '\r' && p[1] == '\n' && !(aEnd - p > 2 && (p[2] == ' ' || p[2] == '\t'));
    }

    // The unread bytes, for readers that loop over them locally: [cur(), cur() + left()).
    char const* cur() const { return m_data + m_pos; }
    long left() const { return m_size - m_pos; }
    // Moves to a point in [cur(), cur() + left()] that such a loop found.
    void moveTo(char const* aAt) {
        m_pos = (int)(aAt - m_data);
        m_char = m_pos < m_size ? *aAt : 0;
    }
    void setToken(char const* aStart, long aLength) { m_token.set(aStart, aLength); }

    // Set by the last number read when its digits did not fit the field; cleared by
    // every number read. Callers that must reject such values test it.
    bool isOverflow() const { return m_overflow; }

    // Whether the one-pass readers of the usual header forms may run (they give what
    // the general readers give; a test turns them off to compare the two).
    bool plainReaders() const { return m_plainReaders; }
    void setPlainReaders(bool aOn) { m_plainReaders = aOn; }

private:
    int parseCRLFSlow();
    Method matchMethod(bool aNoCase);
    bool m_overflow = false;
    bool m_plainReaders = true;
};

} // namespace com::kelvane::sip
