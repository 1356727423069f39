#include "com/kelvane/sip/base/Types.h"

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/parser/Parser.h"

#include <bit>
#include <cstring>

namespace com::kelvane::sip {

namespace {
// A slice against a table name of the same length (the index gives only such names).
// Eight bytes a step, the last step overlapping the one before; without regard to case a
// step whose words differ is compared again byte by byte.
template <bool NoCase>
inline bool sameBytes(char const* aName, char const* aText, int aLength) {
    for (int j = 0; j < aLength; ++j) {
        unsigned char a = (unsigned char)aName[j], b = (unsigned char)aText[j];
        if (a != b && (!NoCase || kLowerCase.k[a] != kLowerCase.k[b])) return false;
    }
    return true;
}
template <bool NoCase>
inline bool sameLength(char const* aName, char const* aText, int aLength) {
    if (aLength < 8) return sameBytes<NoCase>(aName, aText, aLength);
    for (int j = 0;; j += 8) {
        if (j + 8 > aLength) j = aLength - 8;
        uint64_t a, b;
        std::memcpy(&a, aName + j, 8);
        std::memcpy(&b, aText + j, 8);
        if (a != b && (!NoCase || !sameBytes<true>(aName + j, aText + j, 8))) return false;
        if (j + 8 == aLength) return true;
    }
}

// Up to eight bytes of a name as one word, in the byte order a memcpy of the text gives.
constexpr uint64_t packName(char const* aName) {
    uint64_t v = 0;
    for (int i = 0; i < 8 && aName[i]; ++i) {
        int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
        v |= (uint64_t)(unsigned char)aName[i] << shift;
    }
    return v;
}
// The bits of the first aLength (1..8) bytes of such a word.
constexpr uint64_t headMask(int aLength) {
    if (aLength >= 8) return ~0ull;
    return std::endian::native == std::endian::little ? (1ull << (8 * aLength)) - 1 : ~0ull << (8 * (8 - aLength));
}
constexpr uint64_t kLetterCaseBits = 0x2020202020202020ull;
inline char upper(char c) { return (char)(c & ~0x20); }

template <bool NoCase>
inline int methodPrefixOf(char const* at, long left, int& aLength) {
    // The next eight bytes (fewer near the end, the rest zero, which no name holds) as one
    // word: each name is a masked word compare. The names are upper-case letters: without
    // regard to case, a byte matches its letter when it equals it with bit 0x20 cleared.
    uint64_t w = 0;
    if (left >= 8) {
        std::memcpy(&w, at, 8);
    } else {
        for (long i = 0; i < left; ++i) {
            int shift = std::endian::native == std::endian::little ? 8 * (int)i : 8 * (7 - (int)i);
            w |= (uint64_t)(unsigned char)at[i] << shift;
        }
    }
    if constexpr (NoCase) w &= ~kLetterCaseBits;
#define KV_METHOD_IS(name) ((w & headMask(sizeof(name) - 1)) == packName(name))
#define KV_METHOD(name, type)          \
    {                                  \
        aLength = (int)sizeof(name) - 1; \
        return Method::type;           \
    }
    aLength = 0;
    switch (left > 0 ? (NoCase ? upper(at[0]) : at[0]) : 0) {
    case 'A':
        if (KV_METHOD_IS("ACK")) KV_METHOD("ACK", ACK)
        break;
    case 'B':
        if (KV_METHOD_IS("BYE")) KV_METHOD("BYE", BYE)
        break;
    case 'C':
        if (KV_METHOD_IS("CANCEL")) KV_METHOD("CANCEL", CANCEL)
        if (KV_METHOD_IS("COMET")) KV_METHOD("COMET", COMET)
        break;
    case 'I':
        if (KV_METHOD_IS("INVITE")) KV_METHOD("INVITE", INVITE)
        if (KV_METHOD_IS("INFO")) KV_METHOD("INFO", INFO)
        break;
    case 'M':
        if (KV_METHOD_IS("MESSAGE")) KV_METHOD("MESSAGE", MESSAGE)
        break;
    case 'N':
        if (KV_METHOD_IS("NOTIFY")) KV_METHOD("NOTIFY", NOTIFY)
        break;
    case 'O':
        if (KV_METHOD_IS("OPTIONS")) KV_METHOD("OPTIONS", OPTIONS)
        break;
    case 'P':
        if (KV_METHOD_IS("PRACK")) KV_METHOD("PRACK", PRACK)
        if (KV_METHOD_IS("PUBLISH")) KV_METHOD("PUBLISH", PUBLISH)
        break;
    case 'R':
        if (KV_METHOD_IS("REFER")) KV_METHOD("REFER", REFER)
        if (KV_METHOD_IS("REGISTER")) KV_METHOD("REGISTER", REGISTER)
        break;
    case 'S':
        // The one name longer than a word: its ninth byte is compared on its own.
        if (w == packName("SUBSCRIB") && left > 8 && (NoCase ? upper(at[8]) : at[8]) == 'E')
            KV_METHOD("SUBSCRIBE", SUBSCRIBE)
        break;
    case 'U':
        if (KV_METHOD_IS("UPDATE")) KV_METHOD("UPDATE", UPDATE)
        break;
    default: break;
    }
#undef KV_METHOD
#undef KV_METHOD_IS
    return Method::UNKNOWN;
}
} // namespace

static_assert(Method::kCount == 16, "the method switch above follows the table");

int methodPrefix(char const* aText, long aLeft, bool aNoCase, int& aLength) {
    return aNoCase ? methodPrefixOf<true>(aText, aLeft, aLength) : methodPrefixOf<false>(aText, aLeft, aLength);
}

int methodFind(char const* const* aTable, EnumIndex const& aIndex, SubStr const& aText) {
    (void)aTable;
    (void)aIndex;
    if (aText.isNull() || aText.length() <= 0) return 0;
    int n = 0;
    int type = methodPrefixOf<false>(aText.getStart(), aText.length(), n);
    return n == aText.length() ? type : 0;
}

int enumFindExact(char const* const* aTable, EnumIndex const& aIndex, SubStr const& aText) {
    if (aText.isNull() || aText.length() < 0) return 0;
    int n = aText.length();
    if (n > EnumIndex::kMaxLength) return 0;
    char const* text = aText.getStart();
    for (int i = aIndex.start[n], end = aIndex.start[n + 1]; i < end; ++i) {
        int k = aIndex.order[i];
        if (sameLength<false>(aTable[k], text, n)) return k;
    }
    return 0;
}

int enumFindExact(char const* const* aTable, int aCount, char const* aText) {
    if (!aText) return 0;
    char first = aText[0];
    for (int i = 0; i < aCount; ++i)
        if (aTable[i][0] == first && FastHash::sameText(aTable[i], aText)) return i;
    return 0;
}

int enumFindNoCaseWhole(char const* const* aTable, EnumIndex const& aIndex, SubStr const& aText) {
    if (aText.isNull() || aText.length() < 0) return 0;
    int n = aText.length();
    if (n > EnumIndex::kMaxLength) return 0;
    for (int i = aIndex.start[n], end = aIndex.start[n + 1]; i < end; ++i) {
        int k = aIndex.order[i];
        if (sameLength<true>(aTable[k], aText.getStart(), n)) return k;
    }
    return 0;
}

namespace {
constexpr uint64_t pack(char const* aName) {
    uint64_t v = 0;
    for (int i = 0; i < 8 && aName[i]; ++i) v |= (uint64_t)(unsigned char)aName[i] << (8 * i);
    return v;
}
// The slice lower-cased into one word; 0 when it is longer than aMax or holds a byte
// that no name of the table has (only letters are lower-cased, as the names are).
inline uint64_t packLower(SubStr const& aText, int aMax) {
    int n = aText.length();
    if (aText.isNull() || n <= 0 || n > aMax) return 0;
    char const* p = aText.getStart();
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)p[i];
        if (c >= 'A' && c <= 'Z') c = (unsigned char)(c + 32);
        if (c == 0) return 0;
        v |= (uint64_t)c << (8 * i);
    }
    return v;
}
} // namespace

static_assert(Scheme::kCount == 9 && Transport::kCount == 5, "name switches below follow the tables");

int schemeFind(char const* const* aTable, EnumIndex const& aIndex, SubStr const& aText) {
    // The names are the table's; a new entry longer than 7 would need the slow lookup.
    switch (packLower(aText, 7)) {
    case pack("unknown"): return Scheme::UNKNOWN;
    case pack("sips"): return Scheme::SIPS;
    case pack("sip"): return Scheme::SIP;
    case pack("tel"): return Scheme::TEL;
    case pack("http"): return Scheme::HTTP;
    case pack("https"): return Scheme::HTTPS;
    case pack("cid"): return Scheme::CID;
    case pack("mid"): return Scheme::MID;
    case pack("urn"): return Scheme::URN;
    default: break;
    }
    (void)aTable;
    (void)aIndex;
    return 0;
}

int transportFind(char const* const* aTable, EnumIndex const& aIndex, SubStr const& aText) {
    // The names are letters only, and a byte with the lower-case bit set equals a
    // lower-case letter only when it is that letter in either case: three- and
    // four-byte slices are compared so, without the general packing loop.
    int n = aText.length();
    char const* p = aText.getStart();
    if (p && (n == 3 || n == 4)) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= (uint32_t)((unsigned char)p[i] | 0x20) << (8 * i);
        switch (v) {
        case (uint32_t)pack("none"): return Transport::NONE;
        case (uint32_t)pack("udp"): return Transport::UDP;
        case (uint32_t)pack("tcp"): return Transport::TCP;
        case (uint32_t)pack("stcp"): return Transport::STCP;
        case (uint32_t)pack("tls"): return Transport::TLS;
        default: return 0;
        }
    }
    switch (packLower(aText, 4)) {
    case pack("none"): return Transport::NONE;
    case pack("udp"): return Transport::UDP;
    case pack("tcp"): return Transport::TCP;
    case pack("stcp"): return Transport::STCP;
    case pack("tls"): return Transport::TLS;
    default: break;
    }
    (void)aTable;
    (void)aIndex;
    return 0;
}

int enumFindNoCaseWhole(char const* const* aTable, int aCount, char const* aText) {
    if (!aText) return 0;
    for (int i = 0; i < aCount; ++i)
        if (::strcasecmp(aTable[i], aText) == 0) return i;
    return 0;
}

// The index is built from a compile-time copy of the names, so it needs no start-up code.
#define KV_DEFINE_TABLE(Cls, LIST)                                    \
    char const* const Cls::mType[] = {LIST(KV_ENUM_TEXT)};            \
    unsigned char const Cls::mLength[] = {LIST(KV_ENUM_LENGTH)};      \
    namespace {                                                       \
    constexpr char const* k##Cls##Names[] = {LIST(KV_ENUM_TEXT)};     \
    }                                                                 \
    constinit EnumIndex const Cls::mIndex{k##Cls##Names, Cls::kCount};
KV_DEFINE_TABLE(Method, KV_METHOD_LIST)
KV_DEFINE_TABLE(Scheme, KV_SCHEME_LIST)
KV_DEFINE_TABLE(Transport, KV_TRANSPORT_LIST)
KV_DEFINE_TABLE(User, KV_USER_LIST)
KV_DEFINE_TABLE(MediaType, KV_MEDIATYPE_LIST)
KV_DEFINE_TABLE(ContentType, KV_CONTENTTYPE_LIST)
KV_DEFINE_TABLE(Charset, KV_CHARSET_LIST)
KV_DEFINE_TABLE(Disposition, KV_DISPOSITION_LIST)
KV_DEFINE_TABLE(Handling, KV_HANDLING_LIST)
KV_DEFINE_TABLE(EventPackage, KV_EVENTPACKAGE_LIST)
KV_DEFINE_TABLE(SubscriptionState, KV_SUBSTATE_LIST)
KV_DEFINE_TABLE(Priority, KV_PRIORITY_LIST)
KV_DEFINE_TABLE(Purpose, KV_PURPOSE_LIST)
KV_DEFINE_TABLE(Refresher, KV_REFRESHER_LIST)
KV_DEFINE_TABLE(Reason, KV_REASON_LIST)
KV_DEFINE_TABLE(Cause, KV_CAUSE_LIST)
KV_DEFINE_TABLE(KelvaneReason, KV_KREASON_LIST)
KV_DEFINE_TABLE(KelvaneAlert, KV_KALERT_LIST)
#undef KV_DEFINE_TABLE

// ---- Privacy --------------------------------------------------------------

char const* const Privacy::mType[] = {"session", "user", "header", "critical", "id", ""};

unsigned Privacy::lookup(SubStr const& aText) {
    if (aText.equals("none")) return 0;
    for (int i = 0; i < 5; ++i)
        if (aText.equals(mType[i])) return 1u << i;
    return OTHER;
}

char const* Privacy::toString(Type aBit) const {
    for (int i = 0; i < 6; ++i)
        if ((unsigned)aBit == (1u << i)) return (m_value & aBit) ? mType[i] : nullptr;
    return nullptr;
}

Privacy::operator char const*() const {
    if (m_value == 0) return "none";
    for (int i = 0; i < 6; ++i)
        if (m_value & (1u << i)) return mType[i];
    return "none";
}

int Privacy::Build(Builder& aBuilder, char aSeparator) const {
    if ((m_value & 0x3F) == 0) return aBuilder.Append("none");
    bool first = true;
    for (int i = 0; i < 6; ++i) {
        if (!(m_value & (1u << i))) continue;
        if (!first) aBuilder.Append(aSeparator);
        aBuilder.Append(mType[i]);
        first = false;
    }
    return 1;
}

// ---- OptionTag ------------------------------------------------------------

char const* const OptionTag::mType[COUNT] = {
    "100rel", "answermode", "early-session", "eventlist", "feature-ref", "from-change", "gruu",
    "histinfo", "join", "norefersub", "path", "precondition", "pref", "privacy",
    "replaces", "resource-priority", "sdp-anat", "sec-agree", "tdialog", "timer"};

namespace {
struct OptionTagHashes {
    FastHash h[OptionTag::COUNT];
    OptionTagHashes() {
        for (int i = 0; i < OptionTag::COUNT; ++i) h[i].setHash(OptionTag::mType[i]);
    }
};
OptionTagHashes const sOptionTagHashes;
} // namespace

int OptionTag::find(FastHash const& aName) { return (int)aName.Match(sOptionTagHashes.h, COUNT); }

OptionTag::OptionTag(char const* aText) {
    if (!aText) return;
    Parser p(aText);
    Parse(p);
}

int OptionTag::Parse(Parser& aParser) {
    uint32_t bits = 0;
    int result = 1;
    for (;;) {
        aParser.ScanWhitespace();
        if (!aParser.ScanNameHash(IDParam)) break;
        int i = find(aParser.m_name);
        if (i >= 0)
            bits |= 1u << i;
        else {
            logFormat(2, "OptionTag::Parse", "unknown option tag '%s'", aParser.m_name.getText());
            result = 0;
        }
        aParser.ScanWhitespace();
        if (!aParser.ScanChar(',')) break;
    }
    m_value = bits;
    return result;
}

int OptionTag::Build(Builder& aBuilder) const {
    bool first = true;
    for (int i = 0; i < COUNT; ++i) {
        if (!(m_value & (1u << i))) continue;
        if (!first) aBuilder.Append(',');
        aBuilder.Append(mType[i]);
        first = false;
    }
    return 1;
}

} // namespace com::kelvane::sip
