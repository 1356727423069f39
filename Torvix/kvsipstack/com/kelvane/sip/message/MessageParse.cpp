// Reading a message from its text and writing it back.
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/message/Bodies.h"
#include "com/kelvane/sip/message/MIMEContent.h"
#include "com/kelvane/sip/message/Message.h"

namespace com::kelvane::sip {

// ---- parsing

int _Message::Parse(char const* aText) { return Parse(aText, aText ? (long)std::strlen(aText) : 0); }

namespace {
// Where the header section of a message text ends (the blank line, or the end), and
// whether a line in it is folded (a line end followed by a blank or a tab).
bool hasFold(char const* aText, long aLength) {
    long i = 0;
    while (i < aLength && (unsigned char)aText[i] <= ' ') ++i;  // blank lines before the start line
    for (; i + 2 < aLength; ++i) {
        if (aText[i] != '\r' || aText[i + 1] != '\n') continue;
        char next = aText[i + 2];
        if (next == ' ' || next == '\t') return true;
        if (next == '\r') return false;  // the blank line: the body is not looked at
    }
    return false;
}

// A copy of the text with every fold of its header section turned into blanks: the
// same length, so that offsets and the body stay where they were.
std::unique_ptr<char[]> unfold(char const* aText, long aLength) {
    std::unique_ptr<char[]> copy(new (std::nothrow) char[(size_t)aLength]);
    if (!copy) return copy;
    std::memcpy(copy.get(), aText, (size_t)aLength);
    char* t = copy.get();
    long i = 0;
    while (i < aLength && (unsigned char)t[i] <= ' ') ++i;
    for (; i + 2 < aLength; ++i) {
        if (t[i] != '\r' || t[i + 1] != '\n') continue;
        char next = t[i + 2];
        if (next == ' ' || next == '\t') {
            t[i] = t[i + 1] = ' ';
        } else if (next == '\r') {
            break;
        }
    }
    return copy;
}
} // namespace

int _Message::Parse(char const* aText, long aLength) {
    if (!aText || aLength <= 0) return 0;
    int r = parseText(aText, aLength);
    // A folded line is one line. Most readers step over a fold as white space; when one
    // stopped at it, or stepped over it, the text is read once more with its folds made
    // blanks, so that every header, whatever its reader, sees the whole value.
    if ((m_folded || !r) && hasFold(aText, aLength)) {
        std::unique_ptr<char[]> flat = unfold(aText, aLength);
        if (!flat) return 0;
        Clear();
        r = parseText(flat.get(), aLength);
        m_parser.Init(nullptr, 0, 0);  // the copy goes now: nothing may point into it
    }
    return r;
}

int _Message::ParseReceived(char const* aText, long aLength) {
    m_passOver = true;
    int r = Parse(aText, aLength);
    m_passOver = false;
    return r;
}

int _Message::parseText(char const* aText, long aLength) {
    m_folded = false;
    setNoGrow(false);
    if (!CheckSpace(aLength)) {
        logMissing(0, "_Message::Parse failed to grow buffer");
        return 0;
    }
    m_parser.Init(aText, aLength, 1);
    int r;
    if (m_parser.IsMatch("SIP/2.0", 7)) {
        m_version = 2;
        r = parseResponse();
    } else {
        m_request = 1;
        r = parseRequest();
    }
    return r ? 2 : 0;
}

int _Message::parseRequest() {
    if (!parseRequestLine()) return 0;
    if (parseHeaders() < 0) return 0;
    if (!m_parser.ParseCRLF()) {
        logMissing(0, "Expected CR/LF (blank line) to terminate header section.");
        return 0;
    }
    m_folded = m_parser.getFolds() > 0;
    // A request's body that cannot be read (shorter than its Content-Length) fails it.
    if (m_contentLength > 0) return parseBody();
    return 1;
}

int _Message::parseResponse() {
    if (!parseStatusLine()) {
        logMissing(0, "Expected Status Line to start response message.");
        return 0;
    }
    if (parseHeaders() < 0) return 0;
    if (!m_parser.ParseCRLF()) {
        logMissing(0, "Expected CR/LF to terminate headers.");
        return 0;
    }
    m_folded = m_parser.getFolds() > 0;
    return parseBody();
}

// The method is a whole token: one in the table gives its value; any other is an
// extension method kept with its text, so that the user agent can answer it.
int _Message::parseRequestLine() {
    m_parser.TokStart();
    if (m_parser.ScanToken() <= 0) {
        logMissing(0, "Expected a known Method in the request line.");
        return 0;
    }
    SubStr token = m_parser.m_token;
    m_method = token;  // whole-token lookup: "INVITEX" is an extension method
    if (m_method == Method::UNKNOWN) {
        m_methodText = AllocateString(token);
        if (!m_methodText.c_str()) return 0;
    }
    if (!m_parser.ScanChar(' ')) logMissing(0, "Expected space following method.");
    // The usual request URI, sip:user@host before the blank, is read in one pass.
    char const* at = m_parser.cur();
    char const* end = at + m_parser.left();
    URI::Plain plain;
    if (m_parser.plainReaders() && URI::measurePlainSip(at, end, plain) && *plain.end == ' ' && m_requestURI.keepPlainSip(plain)) {
        m_parser.moveTo(plain.end);
    } else if (!m_parser.RequestURI(m_requestURI) || m_parser.isBroken()) {
        logMissing(0, "Expected Request URI after method");
        return 0;
    }
    m_parser.ScanWhitespace();
    if (!m_parser.IsMatch("SIP/2.0", 7)) {
        logMissing(0, "Expected Sip version SIP/2.0");
        return 0;
    }
    m_version = 2;
    if (!m_parser.ParseCRLF()) {
        logMissing(0, "Expected cr/lf at end of request line.");
        return 0;
    }
    return 1;
}

int _Message::parseStatusLine() {
    if (!parseStatusCode()) return 0;
    if (!parseReasonPhrase()) return 0;
    if (!m_parser.ParseCRLF()) {
        logMissing(0, "Expected CR/LF to terminate status line.");
        return 0;
    }
    return 1;
}

// A status code is exactly three digits from 100 to 699.
int _Message::parseStatusCode() {
    m_parser.ScanWhitespace();
    int code = 0, digits = 0;
    while (m_parser.IsDigit() && digits < 4) {
        code = code * 10 + (m_parser.getChar() - '0');
        ++digits;
        m_parser.NextChar();
    }
    if (digits != 3 || code < 100 || code > 699) {
        logMissing(0, "Expected Status code as first field of status line.");
        return 0;
    }
    m_statusCode = (int16_t)code;
    return 1;
}

int _Message::parseReasonPhrase() {
    // Only a separator or the line end may follow the code.
    if (!m_parser.IsWhitespace() && !m_parser.IsCrLf()) {
        logMissing(0, "Expected Status code as first field of status line.");
        return 0;
    }
    m_reason = m_parser.ScanLine(this);
    return 1;
}

Header* _Message::parseCreateHeader() {
    Header::Type t = Header::toType(&m_parser.m_name);
    Header* h = nullptr;
    if (t > 0 && t < Header::EXTENSION) {
        h = m_partCollector ? createListHeader(t) : createHeader(t);
    } else {
        logMessage(2, "Header not implemented", m_parser.m_name.getText());
        if (m_partCollector) {
            h = createListHeader(Header::EXTENSION);
            if (h) static_cast<ExtensionHeader*>(h)->setName(m_parser.m_name.getText());
        } else {
            h = createExtensionHeader(m_parser.m_name.getText());
        }
    }
    if (!h) logMessage(0, "Unknown header type", "Header not processed");
    return h;
}

namespace {
// Header names of the table (long and compact forms). A name is found by its length
// and its first and last bytes, then compared a word at a time: every byte of a scanned
// name is a token character, and for those OR-ing in 0x20 lower-cases exactly the letters.
struct NameSlot {
    uint64_t word[4];  // the lower-case name, zero-padded
    uint8_t length;
    uint8_t type;
};
// A name of at most sixteen bytes as two lower-cased words, the bytes past it zero.
struct ShortName {
    uint64_t low;
    uint64_t high;
    uint8_t type;
};
struct NameIndex {
    enum { SIZE = 256, MAX_FAST = 32, SHORT = 16 };
    NameSlot slot[SIZE] = {};
    char const* longName[SIZE] = {};  // names over MAX_FAST bytes, compared bytewise
    // The names of up to SHORT bytes again, found by both words at once: the words also
    // tell the length, as no name byte is zero.
    ShortName shortName[SIZE] = {};
    uint64_t lowMask[SHORT + 1] = {};
    uint64_t highMask[SHORT + 1] = {};
    // Built at compile time from the header table itself.
    constexpr NameIndex() {
        for (int n = 0; n <= SHORT; ++n) {
            lowMask[n] = n >= 8 ? ~0ull : (1ull << (8 * n)) - 1;
            highMask[n] = n <= 8 ? 0 : n == 16 ? ~0ull : (1ull << (8 * (n - 8))) - 1;
        }
#define KV_HEADER(id, Enum, longName, compact, Class, writtenAs) add(longName, id), add(compact, id);
#include "com/kelvane/sip/headers/HeaderTable.def"
#undef KV_HEADER
    }
    static constexpr uint32_t shortKey(uint64_t aLow, uint64_t aHigh) {
        return (uint32_t)(((aLow ^ (aHigh * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull) >> 56) & (SIZE - 1);
    }
    constexpr void addShort(char const* aName, int aLength, int aType) {
        uint64_t low = 0, high = 0;
        for (int b = 0; b < aLength; ++b) {
            uint64_t c = (uint64_t)(unsigned char)aName[b];
            if (b < 8) low |= c << (8 * b);
            else high |= c << (8 * (b - 8));
        }
        for (uint32_t i = shortKey(low, high);; i = (i + 1) & (SIZE - 1)) {
            if (shortName[i].type) continue;
            shortName[i] = ShortName{low, high, (uint8_t)aType};
            return;
        }
    }
    // A scanned name of aLength (1 to SHORT) bytes with at least SHORT bytes readable.
    int findShort(char const* aName, int aLength) const {
        uint64_t const lower = 0x2020202020202020ull;
        uint64_t low, high;
        std::memcpy(&low, aName, 8);
        std::memcpy(&high, aName + 8, 8);
        low = (le64(low) | lower) & lowMask[aLength];
        high = (le64(high) | lower) & highMask[aLength];
        for (uint32_t i = shortKey(low, high);; i = (i + 1) & (SIZE - 1)) {
            ShortName const& s = shortName[i];
            if (s.low == low && s.high == high) return s.type;
            if (!s.type) return 0;
        }
    }
    static constexpr uint32_t key(int aLength, unsigned char aFirst, unsigned char aLast) {
        return ((uint32_t)aLength * 37u + (uint32_t)(aFirst | 0x20) * 11u + (uint32_t)(aLast | 0x20)) & (SIZE - 1);
    }
    constexpr void add(char const* aName, int aType) {
        if (!aName || !*aName) return;
        int n = 0;
        while (aName[n]) ++n;
        if (n <= SHORT) addShort(aName, n, aType);
        for (uint32_t i = key(n, (unsigned char)aName[0], (unsigned char)aName[n - 1]);; i = (i + 1) & (SIZE - 1)) {
            NameSlot& s = slot[i];
            if (s.type) continue;
            s.length = (uint8_t)n;
            s.type = (uint8_t)aType;
            // Little-endian words: the first byte of the name is the low byte.
            for (int b = 0; b < n && b < MAX_FAST; ++b)
                s.word[b / 8] |= (uint64_t)(unsigned char)aName[b] << (8 * (b % 8));
            if (n > MAX_FAST) longName[i] = aName;
            return;
        }
    }
    // aLeft: bytes readable from aName on (at least aLength).
    int find(char const* aName, int aLength, long aLeft) const {
        if (aLength <= SHORT && aLeft >= SHORT) return findShort(aName, aLength);
        unsigned char const* u = (unsigned char const*)aName;
        for (uint32_t i = key(aLength, u[0], u[aLength - 1]);; i = (i + 1) & (SIZE - 1)) {
            NameSlot const& s = slot[i];
            if (!s.type) return 0;
            if (s.length == aLength && same(s, i, aName, aLength, aLeft)) return s.type;
        }
    }
    bool same(NameSlot const& aSlot, uint32_t aIndex, char const* aName, int aLength, long aLeft) const {
        if (aLength <= MAX_FAST && aLeft >= ((aLength + 7) & ~7)) {
            uint64_t const lower = 0x2020202020202020ull;
            for (int w = 0; w * 8 < aLength; ++w) {
                uint64_t v;
                std::memcpy(&v, aName + w * 8, 8);
                int rest = aLength - w * 8;
                // Bytes past the name are masked off (little-endian order is undone by the mask).
                uint64_t mask = rest >= 8 ? ~0ull : ((1ull << (8 * rest)) - 1);
                if (((le64(v) | lower) & mask) != aSlot.word[w]) return false;
            }
            return true;
        }
        for (int i = 0; i < aLength; ++i) {
            char c = i < MAX_FAST ? (char)(aSlot.word[i / 8] >> (8 * (i % 8))) : longName[aIndex][i];
            if ((char)(aName[i] | 0x20) != c) return false;
        }
        return true;
    }
    // The byte order of a word as read from memory, as a little-endian number.
    static uint64_t le64(uint64_t aWord) {
        if constexpr (std::endian::native == std::endian::little) return aWord;
        else return __builtin_bswap64(aWord);
    }
};
constexpr NameIndex kNameIndex;

// The headers a message holds once (a second one is refused, or checked for Content-Length).
constexpr bool isSingle(int aType) {
    return aType == Header::CALL_ID || aType == Header::CSEQ || aType == Header::FROM || aType == Header::TO ||
           aType == Header::MAX_FORWARDS || aType == Header::CONTENT_LENGTH;
}

// The header loop makes a header of the table straight in its slot, one call from the
// type: no dispatch through the general factory.
template <class T, Header::Type K>
Header* makeInSlot(_Message* aMessage) {
    return aMessage->AllocateItem<T>(K);
}
struct HeaderMakers {
    Header* (*make[Header::TYPE_COUNT])(_Message*) = {};
    constexpr HeaderMakers() {
#define KV_HEADER(id, Enum, longName, compact, Class, writtenAs) make[id] = &makeInSlot<Class, Header::Enum>;
#include "com/kelvane/sip/headers/HeaderTable.def"
#undef KV_HEADER
    }
};
constexpr HeaderMakers kHeaderMakers;

#if defined(__SSE2__)
// How many of the sixteen bytes at aText, from the first, are letters, digits or '-' (16
// when all are): most header names are such a run.
[[gnu::always_inline]] inline int nameRun16(char const* aText) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(aText));
    __m128i a = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    __m128i in = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(a, _mm_set1_epi8(25)), a),
                                           _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)),
                              _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    return __builtin_ctz(~(unsigned)_mm_movemask_epi8(in) | 0x10000u);
}
#endif

// A header's value, from after its separator, and the line end.
[[gnu::always_inline]] inline int readValue(Parser& aParser, Header* aHeader) {
    if (!aHeader->Parse(aParser) || aParser.isBroken()) {
        logMessage(0, aHeader->getLongName(), "Header not parsed correctly");
        return -1;
    }
    if (!aParser.ParseCRLF()) {
        logMessage(0, aHeader->getLongName(), "Parse failed early, Expected CR/LF to terminate header.");
        return -1;
    }
    return 1;
}
} // namespace

// Any header line; the usual ones are read by the loop below without this step.
int _Message::parseHeader() {
    // The name is found in place; only an unknown name is read again through the
    // scanner so that it lands in the name buffer.
    if (m_parser.IsWhitespace()) m_parser.ScanWhitespace();
    char const* p = m_parser.getCharPtr();
    long left = m_parser.getCharsLeft();
    long limit = left < (long)FastHashBuffer::MAX_CHARS ? left : (long)FastHashBuffer::MAX_CHARS;
    int n = 0;
    unsigned char const* u = (unsigned char const*)p;
#if defined(__SSE2__)
    // Most names are letters, digits and '-' within sixteen bytes: measured in one step;
    // any other token byte, or a longer name, goes on below from where this stopped.
    if (limit >= 16) n = nameRun16(p);
    if (n == 16 || (n < limit && (CharMap[u[n]] & IDToken)))
#endif
    {
        // Four bytes a step while they are all name bytes, then one at a time.
        while (n + 4 <= limit && (CharMap[u[n]] & CharMap[u[n + 1]] & CharMap[u[n + 2]] & CharMap[u[n + 3]] & IDToken))
            n += 4;
        while (n < limit && (CharMap[u[n]] & IDToken)) ++n;
    }
    if (n == FastHashBuffer::MAX_CHARS && n < left && IsToken(p[n])) {
        logMissing(0, "Fast HashBuffer too small for string");
        return -1;
    }
    // No name at the empty line (or the end) ends the headers; anything else fails.
    if (n == 0) return (m_parser.IsCrLf() || m_parser.AtEnd()) ? 0 : -1;
    Header* h;
    // Most lines go on with ": " and the value: the separator is then taken in the same step.
    bool plainColon = n + 2 < left && p[n] == ':' && p[n + 1] == ' ' && (unsigned char)p[n + 2] > ' ';
    int type = kNameIndex.find(p, n, left);
    // A header that a message holds once, read twice, makes the message ambiguous: it is
    // refused, except a Content-Length that repeats the same value.
    bool repeatedLength = false;
    long firstLength = 0;
    if (type && !m_partCollector && isSingle(type) && ItemInstanceCount(type) > 0) {
        if (type != Header::CONTENT_LENGTH) {
            logMessage(0, Header::getWrittenName(type), "Header repeated");
            return -1;
        }
        repeatedLength = true;
        firstLength = m_contentLength;
    }
    if (type) {
        // Both steps end inside the text or at its end: no bounds test is needed.
        m_parser.moveTo(p + (plainColon ? n + 2 : n));
        // A Call-ID or CSeq reaching here is the message's first (a second was refused above),
        // so the factory's keep-the-first rule has nothing to add.
        h = m_partCollector ? createListHeader((Header::Type)type) : kHeaderMakers.make[type](this);
        if (!h) logMessage(0, "Unknown header type", "Header not processed");
    } else {
        plainColon = false;
        m_parser.ScanNameHash(IDToken);
        h = parseCreateHeader();
    }
    if (!h) return -1;
    if (!plainColon && !m_parser.ScanColon()) {
        logMissing(0, "Expected ':' to follow header name");
        return -1;
    }
    if (readValue(m_parser, h) < 0 && !passOverUnreadable(h)) return -1;
    if (repeatedLength) {
        if (m_contentLength != firstLength) {
            logMessage(0, "Content-Length", "Header repeated with another value");
            return -1;
        }
        RemoveItem(Header::CONTENT_LENGTH, ItemInstanceCount(Header::CONTENT_LENGTH) - 1);
    }
    return 1;
}

int _Message::readContentLength(char const* aLine, long aLength, long& aSize) {
    aSize = 0;
    if (!aLine || aLength <= 0) return 0;
    // The name as parseHeader scans it, found in the same index.
    unsigned char const* u = (unsigned char const*)aLine;
    long limit = aLength < (long)FastHashBuffer::MAX_CHARS ? aLength : (long)FastHashBuffer::MAX_CHARS;
    int n = 0;
    while (n < limit && (CharMap[u[n]] & IDToken)) ++n;
    if (n == 0 || kNameIndex.find(aLine, n, aLength) != Header::CONTENT_LENGTH) return 0;
    Parser parser;
    parser.Init(aLine + n, aLength - n, 0);
    if (!parser.ScanColon()) return -1;
    if (!ContentLengthHeader::parseLength(parser, aSize)) return -1;
    // Only blanks may follow, as ParseCRLF takes them before the line break.
    parser.ScanWhitespace();
    return parser.AtEnd() ? 1 : -1;
}

// A request's header that cannot be read does not cost the request its answer: its line is passed
// over and its name kept, so that the user agent answers 400 naming it. The headers an answer is
// made of, and the length that frames the body, still fail the request.
bool _Message::passOverUnreadable(Header* aHeader) {
    if (!m_passOver || !m_request || m_partCollector || !aHeader) return false;
    const Header::Type type = aHeader->getType();
    if (type == Header::VIA || type == Header::FROM || type == Header::TO || type == Header::CALL_ID ||
        type == Header::CSEQ || type == Header::CONTENT_LENGTH)
        return false;
    // A copy: the store may move as the name is kept.
    const string8 written = type == Header::EXTENSION ? static_cast<ExtensionHeader*>(aHeader)->getName()
                                                      : string8(Header::getWrittenName(type));
    const std::string name = written.toString() ? written.toString() : "";
    RemoveItem(type, ItemInstanceCount(type) - 1);
    m_parser.clearBroken();
    while (!m_parser.AtEnd() && !m_parser.IsCrLf()) m_parser.NextChar();
    if (!m_parser.ParseCRLF()) return false;
    if (!m_unreadable.c_str()) {
        m_unreadable = AllocateString(name.c_str());
        if (!m_unreadable.c_str()) return false;
    }
    return true;
}

int _Message::parseHeaders() {
    for (;;) {
#if defined(__SSE2__)
        // The usual line first: a table name of letters, digits and '-' shorter than sixteen
        // bytes, ": " and a value, a header the message may hold again. Any other line, and
        // a line this cannot settle, is read by the general step from its start.
        long left = m_parser.getCharsLeft();
        if (!m_partCollector && left >= NameIndex::SHORT + 3) {
            char const* p = m_parser.cur();  // there is text: no null test
            int n = nameRun16(p);
            int type;
            if (n > 0 && p[n] == ':' && p[n + 1] == ' ' && (unsigned char)p[n + 2] > ' ' &&
                (type = kNameIndex.findShort(p, n)) != 0 && !(isSingle(type) && ItemInstanceCount(type) > 0)) {
                m_parser.moveTo(p + n + 2);
                Header* h = kHeaderMakers.make[type](this);
                if (!h) {
                    logMessage(0, "Unknown header type", "Header not processed");
                    return -1;
                }
                if (readValue(m_parser, h) < 0 && !passOverUnreadable(h)) return -1;
                continue;
            }
        }
#endif
        int h = parseHeader();
        if (h <= 0) return h;
    }
}

int _Message::parseBody() {
    long length = m_contentLength;
    ContentTypeHeader* ct = getContentTypeHeader(0);
    ContentLengthHeader* cl = getContentLengthHeader(0);
    ViaHeader* via = getViaHeader(0);
    bool datagram = !via || via->getTransport() == Transport::UDP;
    long left = m_parser.getCharsLeft();
    if (datagram) {
        if (length == 0 && !cl) length = left;
        if (length > left) {
            logMessage(0, "Content length wrong", "Length does not match UDP buffer space left");
            return 0;
        }
        // Octets beyond the Content-Length of a datagram are not part of the message.
    } else {
        if (length == 0 && ct && !cl) {
            logMessage(0, "Missing content body", ct->media()->getContentTypeName());
            return 0;
        }
        if (length > left) {
            logMessage(0, "Content length wrong", "Content Length does not match content-length header");
            return 0;
        }
    }
    if (length == 0) return 1;
    Content* body = createBody(ct ? ct->media() : nullptr, ct ? (char const*)ct->getBoundary() : nullptr, length);
    if (!body) return 0;
    m_body = body;
    // The body reads exactly its own octets.
    char const* start = m_parser.getCharPtr();
    m_parser.Init(start, length, 0);
    return body->Parse(m_parser);
}

// ---- building

int _Message::buildStartLine(Builder& aOut) {
    if (m_request) {
        appendMethod(aOut, m_method, m_methodText);
        aOut.Append(' ');
        m_requestURI.Build(aOut);
        aOut.Append(" SIP/2.0");
    } else {
        aOut.Append("SIP/2.0 ");
        aOut.Append((long)m_statusCode);
        if (!m_reason.isNull()) {
            aOut.Append(' ');
            aOut.Append(m_reason.c_str());
        }
    }
    return aOut.AppendCRLF();
}

int _Message::Build(Builder* aBuilder) {
    if (!aBuilder) return 0;
    // Written straight into the caller's builder; when any part does not fit, what was
    // written is taken back, so that a builder without room gets nothing rather than a
    // cut message. The builder's own content-length mark and options mode are kept.
    Builder& out = *aBuilder;
    long const start = out.getLength();
    unsigned long const failures = out.getFailures();
    uint32_t const savedMark = out.getContentLengthPos();
    bool const savedOptions = out.getInOptions();
    out.setInOptions(false);

    buildStartLine(out);
    // Slots above the highest one ever used are empty.
    long lastSlot = getItemCount() - 1 < Header::EXTENSION ? getItemCount() - 1 : (long)Header::EXTENSION;
    if (lastSlot >= getSlotCount()) lastSlot = getSlotCount() - 1;
    RStoreItem const* slots = getItem();
    // Content-Type and Content-Length are written from the body below: the slots before
    // and after them are walked apart, so that an empty slot costs one test.
    auto writeSlots = [&](long aFirst, long aLast) {
        for (RStoreItem const *slot = slots + aFirst, *end = slots + aLast + 1; slot < end; ++slot) {
            if (__builtin_expect(slot->getCount() <= 0, 1)) continue;  // most are empty: one test each
            slot->forEach([&](Header* h) {
                if (h) h->Build(out);
            });
        }
    };
    writeSlots(1, lastSlot < Header::CONTENT_TYPE ? lastSlot : (long)Header::CONTENT_TYPE - 1);
    writeSlots((long)Header::CONTENT_LENGTH + 1, lastSlot);
    Content* body = m_body.getPtr();
    ContentTypeHeader* ct = getContentTypeHeader(0);
    // A body read without a Content-Type is written without one: no type is invented.
    if (body && (ct || !body->isUndescribed())) {
        out.AppendHeaderName("Content-Type");
        body->buildMedia(out);
        // The parameters read with the body's type go back with it (a multipart body's
        // boundary, type, start, protocol, micalg), whatever its subtype.
        if (body->getContentType() == ContentType::MIXED)
            out.AppendParameterQuoted("boundary", static_cast<MIMEContent*>(body)->getBoundary());
        else if (ct && ct->getBoundary().length() > 0)
            out.AppendParameterQuoted("boundary", ct->getBoundary());
        if (body->getContentType() == ContentType::QSIG &&
            static_cast<QSIGContent*>(body)->getVersion() == QSIGContent::ISO &&
            !(ct && ct->findParameter("version")))
            out.AppendParameter("version", "iso");
        if (ct) ct->Parameters::Build(out);
        out.AppendCRLF();
    }
    out.AppendHeaderName("Content-Length");
    int ok = out.reserveContentLength(0);
    out.AppendCRLF();
    out.AppendCRLF();
    if (body && ok) {
        long before = out.getLength();
        body->Build(out);
        long n = out.getLength() - before;
        // A datagram's body stays below 100,000 octets; a stream carries any length.
        ViaHeader* via = getViaHeader(0);
        bool stream = via && via->getTransport() != Transport::UDP;
        if (n < 100000)
            out.setContentLength(n);
        else if (!stream || !out.setWideContentLength(n))
            ok = 0;
    }
    if (out.getFailures() != failures) ok = 0;
    if (!ok) out.Truncate(start);
    out.setContentLengthPos(savedMark);
    out.setInOptions(savedOptions);
    return ok;
}

} // namespace com::kelvane::sip
