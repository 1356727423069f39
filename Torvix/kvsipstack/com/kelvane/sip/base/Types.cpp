#include "com/kelvane/sip/base/Types.h"

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

namespace {
// Whole-name comparison of a slice with a table name, stopping at the first difference:
// the name's NUL ends it, so no library call measures either text.
inline bool sameWhole(char const* aName, char const* aText, int aLength) {
    for (int j = 0; j < aLength; ++j) {
        char c = aName[j];
        if (c == 0 || c != aText[j]) return false;
    }
    return aName[aLength] == 0;
}
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }
inline bool sameWholeNoCase(char const* aName, char const* aText, int aLength) {
    for (int j = 0; j < aLength; ++j) {
        char c = aName[j];
        if (c == 0 || lower(c) != lower(aText[j])) return false;
    }
    return aName[aLength] == 0;
}
} // namespace

int enumFindExact(char const* const* aTable, int aCount, SubStr const& aText) {
    if (aText.isNull() || aText.length() < 0) return 0;
    int n = aText.length();
    char const* text = aText.getStart();
    if (n == 0) {
        for (int i = 0; i < aCount; ++i)
            if (aTable[i][0] == 0) return i;
        return 0;
    }
    // Most names differ in the first byte: test it before the whole comparison.
    char first = text[0];
    for (int i = 0; i < aCount; ++i)
        if (aTable[i][0] == first && sameWhole(aTable[i], text, n)) return i;
    return 0;
}

int enumFindExact(char const* const* aTable, int aCount, char const* aText) {
    if (!aText) return 0;
    char first = aText[0];
    for (int i = 0; i < aCount; ++i)
        if (aTable[i][0] == first && FastHash::sameText(aTable[i], aText)) return i;
    return 0;
}

int enumFindNoCaseWhole(char const* const* aTable, int aCount, SubStr const& aText) {
    if (aText.isNull() || aText.length() < 0) return 0;
    for (int i = 0; i < aCount; ++i)
        if (sameWholeNoCase(aTable[i], aText.getStart(), aText.length())) return i;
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

int schemeFind(char const* const* aTable, int aCount, SubStr const& aText) {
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
    (void)aCount;
    return 0;
}

int transportFind(char const* const* aTable, int aCount, SubStr const& aText) {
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
    (void)aCount;
    return 0;
}

int enumFindNoCaseWhole(char const* const* aTable, int aCount, char const* aText) {
    if (!aText) return 0;
    for (int i = 0; i < aCount; ++i)
        if (::strcasecmp(aTable[i], aText) == 0) return i;
    return 0;
}

#define KV_DEFINE_TABLE(Cls, LIST) char const* const Cls::mType[] = {LIST(KV_ENUM_TEXT)};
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
