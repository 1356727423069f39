// Enumerated value types: protocol tokens with a fixed vocabulary kept as a number,
// with a name table that turns text into the number and back. Value 0 is "unknown".
#pragma once

#include <cstdint>
#include <cstring>
#include <strings.h>

#include "com/kelvane/sip/base/FastHash.h"
#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/base/SubStr.h"

namespace com::kelvane::sip {

class Builder;
class Parser;

// The entries of a name table grouped by name length, table order kept within a group:
// a slice is compared only with the names of its own length. Built at compile time.
struct EnumIndex {
    // The index lookups test a slice's length against kMaxLength before they use it as a
    // subscript. Both limits fit an unsigned char, which keeps the whole index in bytes.
    enum { kMaxLength = 31, kMaxCount = 32 };
    // The array has one entry more than there are lengths (0 to 31), so start[L + 1] exists for
    // the longest group too. Equal neighbours mean that no name has that length.
    unsigned char start[kMaxLength + 2] = {};  // names of length L: order[start[L] .. start[L + 1])
    unsigned char order[kMaxCount] = {};
    // A counting sort: count the names of each length, turn the counts into group starts, then
    // place each index in its group. The transport names none, udp, tcp, stcp, tls give start[3] =
    // 0, start[4] = 3, start[5] = 5 and order 1, 2, 4, 0, 3.
    constexpr EnumIndex(char const* const* aNames, int aCount) {
        // The tables are constinit, so reaching a throw during their construction is a compile
        // error and not an exception at run time.
        if (aCount > kMaxCount) throw "name table too large for EnumIndex";
        int count[kMaxLength + 1] = {};
        for (int i = 0; i < aCount; ++i) ++count[length(aNames[i])];
        for (int l = 0; l <= kMaxLength; ++l) start[l + 1] = (unsigned char)(start[l] + count[l]);
        // Counts the names already placed in each group. Going through the table in order keeps
        // the earlier of two equal names in front, and the lookup finds that one.
        int fill[kMaxLength + 1] = {};
        for (int i = 0; i < aCount; ++i) {
            int l = length(aNames[i]);
            order[start[l] + fill[l]++] = (unsigned char)i;
        }
    }
    static constexpr int length(char const* aName) {
        int n = 0;
        while (aName[n]) ++n;
        // Tested before the result is used, as the caller indexes count, start and fill with it.
        if (n > kMaxLength) throw "name too long for EnumIndex";
        return n;
    }
};

// Lookups shared by the name tables; each returns the first matching index or 0.
int enumFindExact(char const* const* aTable, EnumIndex const& aIndex, SubStr const& aText);
// For NUL-terminated text, whose length is not known beforehand: a scan of the table that compares
// the first byte before the full text. Null gives 0, the same result as text that matches nothing.
int enumFindExact(char const* const* aTable, int aCount, char const* aText);
// Tries only the names of the slice's own length, so "UTF-8x" is never compared with "UTF-8". A
// null slice or one longer than 31 bytes gives 0, which a caller can't tell from a match of entry
// 0.
int enumFindNoCaseWhole(char const* const* aTable, EnumIndex const& aIndex, SubStr const& aText);
// Scans the table with strcasecmp, so both texts must end together; null gives 0.
int enumFindNoCaseWhole(char const* const* aTable, int aCount, char const* aText);
// Methods, read for every CSeq and Allow: the method whose name the text (aLeft bytes)
// starts with, exactly or without regard to case, with the name's length in aLength
// (0 with UNKNOWN when none); and the method a whole slice names, exactly.
int methodPrefix(char const* aText, long aLeft, bool aNoCase, int& aLength);
// Takes the prefix match and accepts it only when it covers the whole slice: "INVITEX" matches 6
// bytes of 7 and gives 0. The names come from a switch in Types.cpp and not from the table
// arguments, so a new method needs a case there as well.
int methodFind(char const* const* aTable, EnumIndex const& aIndex, SubStr const& aText);
// Case-insensitive whole-name lookups of the short scheme and transport names, read for
// every URI and Via: the slice is packed into one word and compared word by word.
int schemeFind(char const* const* aTable, EnumIndex const& aIndex, SubStr const& aText);
// Like schemeFind it leaves the table arguments unused and switches over packed names, so a new
// entry needs its own case in Types.cpp. Both sides are packed by shifts and not by memory copy,
// which makes the comparison independent of byte order.
int transportFind(char const* const* aTable, EnumIndex const& aIndex, SubStr const& aText);

// Each list macro applies its argument to (identifier, text) pairs. These three expand one list
// into the enumerators, the names and the lengths, so a number always points at its own name and
// length.
#define KV_ENUMERATOR(id, text) id,
#define KV_ENUM_TEXT(id, text) text,
// sizeof counts the closing NUL: "INVITE" has size 7 and length 6.
#define KV_ENUM_LENGTH(id, text) (unsigned char)(sizeof(text) - 1),

// Common body of every enumerated value type. FIND_SUB and FIND_SZ are the lookups
// for slices and NUL-terminated texts.
#define KV_ENUM_BODY(Cls, LIST, FIND_SUB, FIND_SZ)                                              \
public:                                                                                         \
    enum Type { LIST(KV_ENUMERATOR) COUNT_ };                                                   \
    static char const* const mType[];                                                           \
    static unsigned char const mLength[]; /* the names' lengths, for the writer */              \
    static EnumIndex const mIndex;                                                              \
    static constexpr int kCount = (int)COUNT_;                                                  \
    Cls() = default;                                                                            \
    Cls(Type aValue) : m_value(aValue) {}                                                       \
    explicit Cls(char const* aText) { *this = aText; }                                          \
    explicit Cls(SubStr const& aText) { *this = aText; }                                        \
    Cls& operator=(Type aValue) {                                                               \
        m_value = aValue;                                                                       \
        return *this;                                                                           \
    }                                                                                           \
    Cls& operator=(char const* aText) {                                                         \
        m_value = (Type)FIND_SZ(mType, kCount, aText);                                          \
        return *this;                                                                           \
    }                                                                                           \
    Cls& operator=(SubStr const& aText) {                                                       \
        m_value = (Type)FIND_SUB(mType, mIndex, aText);                                         \
        return *this;                                                                           \
    }                                                                                           \
    operator Type() const { return m_value; }                                                   \
    Type getType() const { return m_value; }                                                    \
    bool operator==(Type aValue) const { return m_value == aValue; }                            \
    bool operator==(Cls const& aOther) const { return m_value == aOther.m_value; }              \
    bool operator!=(Type aValue) const { return m_value != aValue; }                            \
    /* an out-of-range value (never produced by a lookup) reads as entry 0 */                  \
    char const* toString() const {                                                              \
        return mType[((unsigned)m_value < (unsigned)kCount) ? (int)m_value : 0];                \
    }                                                                                           \
    long nameLength() const {                                                                   \
        return mLength[((unsigned)m_value < (unsigned)kCount) ? (int)m_value : 0];              \
    }                                                                                           \
    operator char const*() const { return toString(); }                                         \
    Cls& operator++() {                                                                         \
        m_value = (Type)((int)m_value + 1);                                                     \
        return *this;                                                                           \
    }                                                                                           \
                                                                                                \
private:                                                                                        \
    Type m_value = (Type)0;

// The position in the list is the numeric value: INVITE is 1, COMET 15. A static_assert on the
// count of 16 stops the build when an entry is added, as a reminder to extend the method switch.
#define KV_METHOD_LIST(X)                                                                      \
    X(UNKNOWN, "UNKNOWN") X(INVITE, "INVITE") X(ACK, "ACK") X(OPTIONS, "OPTIONS") X(BYE, "BYE") \
    X(REGISTER, "REGISTER") X(CANCEL, "CANCEL") X(SUBSCRIBE, "SUBSCRIBE") X(NOTIFY, "NOTIFY")   \
    X(MESSAGE, "MESSAGE") X(REFER, "REFER") X(INFO, "INFO") X(PRACK, "PRACK")                   \
    X(PUBLISH, "PUBLISH") X(UPDATE, "UPDATE") X(COMET, "COMET")
// SIP methods are case-sensitive, so "invite" gives UNKNOWN by either assignment.
class Method {
    KV_ENUM_BODY(Method, KV_METHOD_LIST, methodFind, enumFindExact)
};

// Entry 0, "unknown", is exactly 7 letters, the longest that the packed lookup accepts. Whole-name
// matching keeps sip and sips apart whatever their order here.
#define KV_SCHEME_LIST(X)                                                                     \
    X(UNKNOWN, "unknown") X(SIPS, "sips") X(SIP, "sip") X(TEL, "tel") X(HTTP, "http")         \
    X(HTTPS, "https") X(CID, "cid") X(MID, "mid") X(URN, "urn")
// URI schemes are case-insensitive: SIP: and sip: are the same scheme (whole names only).
class Scheme {
    KV_ENUM_BODY(Scheme, KV_SCHEME_LIST, schemeFind, enumFindNoCaseWhole)
};

// Transport names are matched whole and without regard to case.
#define KV_TRANSPORT_LIST(X) X(NONE, "none") X(UDP, "udp") X(TCP, "tcp") X(STCP, "stcp") X(TLS, "tls")
// Entry 0 is a real name here: an unrecognized transport and the text "none" both give NONE.
class Transport {
    KV_ENUM_BODY(Transport, KV_TRANSPORT_LIST, transportFind, enumFindNoCaseWhole)
};

#define KV_USER_LIST(X) X(OTHER, "other") X(IP, "ip") X(PHONE, "phone")
// The received token is not kept: an unrecognized one becomes OTHER and is written back as
// "other".
class User {
    KV_ENUM_BODY(User, KV_USER_LIST, enumFindExact, enumFindExact)
};

// The star is an ordinary one-character name with value 10. Comparison is by number, so ANY equals
// only ANY and does not act as a wildcard against the other types.
#define KV_MEDIATYPE_LIST(X)                                                                   \
    X(OTHER, "other") X(AUDIO, "audio") X(VIDEO, "video") X(MESSAGE, "message")                \
    X(APPLICATION, "application") X(TEXT, "text") X(MULTIPART, "multipart") X(IMAGE, "image")  \
    X(MODEL, "model") X(CONTROL, "control") X(ANY, "*")
class MediaType {
    KV_ENUM_BODY(MediaType, KV_MEDIATYPE_LIST, enumFindExact, enumFindExact)
};

// These are subtypes without the part before the slash, and a suffix belongs to the name:
// "pidf+xml" gives PIDF, "pidf" gives UNKNOWN. The longest name has 30 characters against the
// limit of 31, and 25 of the 32 possible entries are in use.
#define KV_CONTENTTYPE_LIST(X)                                                                  \
    X(UNKNOWN, "unknown") X(SDP, "sdp") X(PLAIN, "plain")                                       \
    X(KELVANE_FEATURE_STATUS, "kelvane-zj-feature-status+xml") X(DIALOG_INFO, "dialog-info+xml") \
    X(SIMPLE_MESSAGE_SUMMARY, "simple-message-summary") X(MEDIA_CONTROL, "media_control+xml")   \
    X(PRESENTATION_TOKEN_CONTROL, "presentation_token_control+xml") X(T38, "t38")               \
    X(MIXED, "mixed") X(EXTERNAL_BODY, "external-body") X(SIPFRAG, "sipfrag") X(HTML, "html")   \
    X(PNG, "png") X(BASIC, "basic") X(X_IVRINFO, "x-ivrinfo") X(QSIG, "qsig")                   \
    X(WATCHERINFO, "watcherinfo+xml") X(XPIDF, "xpidf+xml") X(DTMF_RELAY, "dtmf-relay")         \
    X(CCMP, "ccmp+xml") X(PIDF, "pidf+xml") X(RLMI, "rlmi+xml") X(RELATED, "related") X(ANY, "*")
class ContentType {
    KV_ENUM_BODY(ContentType, KV_CONTENTTYPE_LIST, enumFindExact, enumFindExact)
};

// Charset names are matched whole and without regard to case.
#define KV_CHARSET_LIST(X)                                                                     \
    X(NONE, " ") X(UTF_8, "UTF-8") X(ISO_10646, "ISO-10646") X(ISO_8859_4, "ISO-8859-4")       \
    X(ISO_8859_1, "ISO-8859-1") X(US_ASCII, "US-ASCII")
// Text in another case is normalized: "utf-8" gives UTF_8, which is written back as "UTF-8".
class Charset {
    KV_ENUM_BODY(Charset, KV_CHARSET_LIST, enumFindNoCaseWhole, enumFindNoCaseWhole)
};

#define KV_DISPOSITION_LIST(X)                                                                 \
    X(NONE, "none") X(SESSION, "session") X(RENDER, "render") X(ICON, "icon") X(ALERT, "alert") \
    X(SIGNAL, "signal")
// The token "none" and an unrecognized one both end as NONE; a caller that must tell them apart
// has to look at the slice itself.
class Disposition {
    KV_ENUM_BODY(Disposition, KV_DISPOSITION_LIST, enumFindExact, enumFindExact)
};

#define KV_HANDLING_LIST(X) X(NONE, "none") X(OPTIONAL, "optional") X(REQUIRED, "required")
class Handling {
    KV_ENUM_BODY(Handling, KV_HANDLING_LIST, enumFindExact, enumFindExact)
};

// The whole slice must match, with no split at a dot: "presence.winfo" has 14 characters, a length
// no name here has, and gives OTHER.
#define KV_EVENTPACKAGE_LIST(X)                                                                \
    X(OTHER, "other") X(CONFERENCE, "conference") X(DIALOG, "dialog") X(HOLD, "hold")          \
    X(KPML, "kpml") X(MESSAGE_SUMMARY, "message-summary") X(POC_SETTINGS, "poc-settings")      \
    X(PRESENCE, "presence") X(REG, "reg") X(REFER, "refer")                                    \
    X(SIEMENS_RTP_STATS, "siemens-rtp-stats") X(SPIRITS_INDPS, "spirits-indps")                \
    X(SPIRITS_USER_PROF, "spirits-user-prof") X(TALK, "talk")                                  \
    X(TELEPHONE_EVENT, "telephone-event") X(WINFO, "winfo")
class EventPackage {
    // The macro body ends in its private section, so public access has to be opened again for the
    // members below.
    KV_ENUM_BODY(EventPackage, KV_EVENTPACKAGE_LIST, enumFindExact, enumFindExact)
public:
    // The value is a plain number without pointers, so there is no text to copy into a store.
    int Copy(RStoreBase*) { return 0; }
    void FromWire() {}
    void ToWire() {}
};

// Subscription states (active, pending, terminated) and the reasons for ending one share a single
// numbering, so the context must tell which of the two a value stands for.
#define KV_SUBSTATE_LIST(X)                                                                    \
    X(UNKNOWN, "unknown") X(DEACTIVATED, "deactivated") X(PROBATION, "probation")              \
    X(REJECTED, "rejected") X(TIMEOUT, "timeout") X(GIVE_UP, "give-up")                        \
    X(NO_RESOURCE, "no-resource") X(ACTIVE, "active") X(TERMINATED, "terminated")              \
    X(PENDING, "pending")
class SubscriptionState {
    KV_ENUM_BODY(SubscriptionState, KV_SUBSTATE_LIST, enumFindExact, enumFindExact)
};

// The numbers rise with urgency from NON_URGENT 1 to EMERGENCY 4, and an unrecognized priority
// sorts below them all.
#define KV_PRIORITY_LIST(X)                                                                    \
    X(UNKNOWN, "unknown") X(NON_URGENT, "non-urgent") X(NORMAL, "normal") X(URGENT, "urgent")  \
    X(EMERGENCY, "emergency")
class Priority {
    KV_ENUM_BODY(Priority, KV_PRIORITY_LIST, enumFindExact, enumFindExact)
};

#define KV_PURPOSE_LIST(X)                                                                     \
    X(OTHER, "other") X(ICON, "icon") X(INFO, "info") X(CARD, "card") X(ISFOCUS, "isfocus")
class Purpose {
    KV_ENUM_BODY(Purpose, KV_PURPOSE_LIST, enumFindExact, enumFindExact)
};

#define KV_REFRESHER_LIST(X) X(NONE, "none") X(UAS, "uas") X(UAC, "uac")
class Refresher {
    KV_ENUM_BODY(Refresher, KV_REFRESHER_LIST, enumFindExact, enumFindExact)
};

// Identifier and text are separate because an enumerator can't hold a dot or a hyphen. Matching is
// exact: "q.850" gives Q850, "Q.850" gives OTHER.
#define KV_REASON_LIST(X)                                                                      \
    X(OTHER, "other") X(SIP, "sip") X(Q850, "q.850") X(REDIRECTION, "redirection")             \
    X(PREEMPTION, "preemption") X(FEATURE, "feature") X(KELVANE_CC_REASON, "kelvane-cc-reason") \
    X(KELVANE_ACTION, "kelvane-action")
class Reason {
    KV_ENUM_BODY(Reason, KV_REASON_LIST, enumFindExact, enumFindExact)
};

// This table is in upper case, entry 0 included, and is matched exactly, so "cfb" gives OTHER.
#define KV_CAUSE_LIST(X)                                                                       \
    X(OTHER, "OTHER") X(CFI, "CFI") X(CFB, "CFB") X(CFNR, "CFNR") X(CD, "CD") X(HUNT, "HUNT")  \
    X(NORMAL, "NORMAL")
class Cause {
    KV_ENUM_BODY(Cause, KV_CAUSE_LIST, enumFindExact, enumFindExact)
};

#define KV_KREASON_LIST(X)                                                                     \
    X(OTHER, "other") X(COVER_BUSY, "cover-busy") X(COVER_NO_ANSWER, "cover-no-answer")        \
    X(BRIDGE_ON, "bridge-on") X(SEND_ALL_CALLS, "send-all-calls")                              \
    X(VECTOR_DIRECTORY_NUMBER, "vector-directory-number") X(PICKUP, "pickup")
class KelvaneReason {
    KV_ENUM_BODY(KelvaneReason, KV_KREASON_LIST, enumFindExact, enumFindExact)
};

// Case counts here: "DAC-internal" gives 9, "dac-internal" gives NONE. Five names have 12
// characters, so a slice of that length is compared with up to five candidates.
#define KV_KALERT_LIST(X)                                                                      \
    X(NONE, "") X(INTERNAL, "internal") X(EXTERNAL, "external") X(PRIORITY, "priority")        \
    X(AUTO_CALLBACK, "auto-callback") X(HOLD_RECALL, "hold-recall")                            \
    X(TRANSFER_RECALL, "transfer-recall") X(NO_RING, "no-ring") X(INTERCOM, "intercom")        \
    X(DAC_INTERNAL, "DAC-internal") X(DAC_EXTERNAL, "DAC-external")                            \
    X(DAC_PRIORITY, "DAC-priority") X(ACD_INTERNAL, "ACD-internal") X(ACD_EXTERNAL, "ACD-external")
class KelvaneAlert {
    KV_ENUM_BODY(KelvaneAlert, KV_KALERT_LIST, enumFindExact, enumFindExact)
};

// Privacy values as a bit set; 0 is "none", 0x20 any other token.
class Privacy {
public:
    // Bit i belongs to mType[i], and the loops pair them by 1u << i, so the order of the
    // enumerators and of the names must stay the same.
    enum Type {
        NONE = 0,
        SESSION = 0x01,
        USER = 0x02,
        HEADER = 0x04,
        CRITICAL = 0x08,
        ID = 0x10,
        OTHER = 0x20
    };
    static char const* const mType[];  // names of bits 0x01 .. 0x20
    Privacy() = default;
    Privacy(Type aValue) : m_value(aValue) {}
    // Null text equals no name, not even "none", and so gives 0x20 and not 0.
    explicit Privacy(char const* aText) { m_value = lookup(SubStr(aText)); }
    // Assigning a Type adds bits and removes none: USER after SESSION gives 0x03, and NONE changes
    // nothing. Clearing takes setValue(0). Copying another Privacy object still replaces the
    // value.
    Privacy& operator=(Type const& aBits) {
        m_value |= (unsigned)aBits;
        return *this;
    }
    Privacy& operator=(char const* aText) {
        m_value |= lookup(SubStr(aText));
        return *this;
    }
    // Takes one token at a time, so a header is collected by repeated assignment. A slice that
    // still holds a separator, such as "session;user", is no known name and sets 0x20.
    Privacy& operator=(SubStr const& aText) {
        m_value |= lookup(aText);
        return *this;
    }
    // Tests that all the given bits are set, not that the values are equal: 0x03 == USER is true.
    // With NONE the result is true for every value, so test for an empty set with getValue().
    bool operator==(Type const& aBits) const { return (m_value & (unsigned)aBits) == (unsigned)aBits; }
    unsigned getValue() const { return m_value; }
    void setValue(unsigned aValue) { m_value = aValue; }
    // Gives the name only when aBit is a single known bit and is set here, otherwise null. A
    // combination such as 0x03 gives null too.
    char const* toString(Type aBit) const;
    // Names the lowest set bit only: 0x12 reads as "user". Build writes the full set.
    operator char const*() const;
    // Writes the names in bit order, not in the order received: 0x11 with ';' gives "session;id".
    // With none of the six bits set it writes "none".
    int Build(Builder& aBuilder, char aSeparator) const;
    // The bit for one token: 0 for "none", 0x20 for anything unknown.
    static unsigned lookup(SubStr const& aText);

private:
    unsigned m_value = 0;
};

// Option tags as a bit set, bit i = tag i of the table.
class OptionTag {
public:
    // Must stay at 32 or below, as each tag needs its own bit in a uint32_t. A tag inserted in the
    // middle of the table moves the bits of those after it.
    enum { COUNT = 20 };
    static char const* const mType[COUNT];
    OptionTag() = default;
    // Null text leaves the set empty. The result of Parse is dropped, so unknown tags show up only
    // in the log.
    explicit OptionTag(char const* aText);
    // Reads a comma-separated list and replaces the old value. An unknown tag is logged and makes
    // the result 0, but the known ones are kept: "timer, foo, 100rel" gives 0x80001 and returns 0.
    // An empty list gives 0 and returns 1.
    int Parse(Parser& aParser);
    // Writes the tags in table order, so "timer,100rel" comes out as "100rel,timer". An empty set
    // writes nothing and still returns 1.
    int Build(Builder& aBuilder) const;
    uint32_t getValue() const { return m_value; }
    // Stored unmasked; bits from 20 up stay in getValue(), but has and Build pass over them.
    void setValue(uint32_t aValue) { m_value = aValue; }
    // The range test comes first because a shift by a negative count is undefined. The -1 that
    // find gives for an unknown name can be passed directly and reads as false.
    bool has(int aBit) const { return aBit >= 0 && aBit < COUNT && (m_value >> aBit) & 1u; }
    // An index out of range is ignored, so the result of find can be passed on without a test.
    void set(int aBit) {
        if (aBit >= 0 && aBit < COUNT) m_value |= 1u << aBit;
    }
    // Index of a tag name (lower case), -1 when unknown.
    static int find(FastHash const& aName);

private:
    uint32_t m_value = 0;
};

} // namespace com::kelvane::sip
