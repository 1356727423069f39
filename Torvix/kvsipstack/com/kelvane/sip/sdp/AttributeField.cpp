/*
 * Reads one SDP attribute line into the field made for it and writes attributes back out. Parse
 * looks the name up in a table, then stores the value in the current media description or, when
 * there is none, in the session; some attributes belong to one level only. A line that no handler
 * takes is read again from its start and kept as name and value text, which Build writes out.
 * Handlers may therefore leave the parser anywhere before they give up, but must not change a
 * field first. The kvf attribute has its own reader and writer at the end.
 */
#include "com/kelvane/sip/sdp/AttributeField.h"

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/sdp/CodecLookup.h"
#include "com/kelvane/sip/sdp/SdpNames.h"
#include "com/kelvane/sip/sdp/SessionDescription.h"

namespace com::kelvane::sip {

using sdp_detail::NameTable;

// Indexed by the type that Parse finds through kAttrTable. Both arrays expand the same list, so
// one index names the same attribute in each, and its order must agree with the enumerators that
// Parse switches on.
char const* const AttributeField::mTypes[COUNT_] = {
#define KV_SDP_ATTR(id, name) name,
#include "com/kelvane/sip/sdp/SdpTables.def"
#undef KV_SDP_ATTR
};

// ParseKVF and BuildKVF spell the keys out themselves, so a key added here is neither read nor
// written until they change too.
char const* const KvfAttribute::keyNameStrings[3] = {"none", "avc", "prio"};

namespace {
// A constexpr copy of the names, because the constexpr table below is built from it.
constexpr char const* kAttrNames[] = {
#define KV_SDP_ATTR(id, name) name,
#include "com/kelvane/sip/sdp/SdpTables.def"
#undef KV_SDP_ATTR
};
constexpr NameTable kAttrTable(kAttrNames);
// The position is the enum value: Parse casts the index straight to Orientation, so "landscape" is
// stored as 2. Entry 0 stands for no orientation and is refused there.
constexpr char const* kOrientNames[] = {"", "portrait", "landscape", "seascape"};
constexpr NameTable kOrientTable(kOrientNames);
// Same rule as the orientations: the index is cast to ConferenceType, so "moderated" is stored as
// 3 and the order must follow that enum.
constexpr char const* kConferenceNames[] = {"", "broadcast", "meeting", "moderated", "test", "h332"};
constexpr NameTable kConferenceTable(kConferenceNames);

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Signs, blanks and empty text fail. With aFraction one dot may follow the first digit: "29.97"
// and "30." pass, ".5" and "1.2.3" do not.
bool allDigits(SubStr const& aText, bool aFraction) {
    if (aText.length() <= 0) return false;
    bool dot = false;
    for (int i = 0; i < aText.length(); ++i) {
        char c = aText.getStart()[i];
        if (c >= '0' && c <= '9') continue;
        if (aFraction && c == '.' && !dot && i > 0) {
            dot = true;
            continue;
        }
        return false;
    }
    return true;
}

// A number that its field holds and writes back the same: at most nine digits, and for
// a frame rate at most two decimals and not zero.
bool fitsField(SubStr const& aText, bool aFraction) {
    // Expects text that allDigits accepted, so there is one dot at most and the loop finds it. For
    // "29.97" the dot is at 2, giving 2 whole digits and 5 - 2 - 1 = 2 decimals, which fits;
    // "29.976" has 3 and does not.
    char const* s = aText.getStart();
    int n = aText.length();
    int dot = -1;
    for (int i = 0; i < n; ++i)
        if (s[i] == '.') dot = i;
    int whole = dot < 0 ? n : dot;
    // Digits are counted, not valued, so leading zeros use up the room too. The largest number let
    // through is 999999999, which a 32-bit int holds.
    if (whole > 9) return false;
    if (!aFraction) return true;
    if (dot >= 0 && n - dot - 1 > 2) return false;
    return aText.ToFloat() > 0;
}

// A value with no blanks at either end (a value after its colon).
SubStr trimmed(SubStr const& aText) {
    // Each loop tests n before it reads a byte, so text that is empty or all blanks ends at length
    // 0 without a read outside it.
    char const* s = aText.getStart();
    int n = aText.length();
    while (n > 0 && isBlank(*s)) ++s, --n;
    while (n > 0 && isBlank(s[n - 1])) --n;
    return SubStr(s, n);
}
} // namespace

// Blanks are skipped on both sides of the colon. Without a colon the result is empty and the
// parser stands at the line end; Parse can still keep such a line, since it goes back to the start
// for any line not taken.
SubStr AttributeField::parseValue(Parser& aParser) {
    aParser.ScanWhitespace();
    if (!aParser.ScanChar(':')) {
        logMessage(0, "AttributeField::parseValue", "no colon found");
        sdp_detail::toLineEnd(aParser);
        return SubStr(aParser.cur(), 0);
    }
    aParser.ScanWhitespace();
    return sdp_detail::restOfLine(aParser);
}

// Finds the format that an rtpmap or fmtp line speaks of, in the current media only. The caller's
// lookup is used when given, otherwise the media searches its own codecs. On nullptr Parse keeps
// the line as written.
Codec* AttributeField::getCodec(SessionDescription& aSession, long aPayloadType, CodecLookup* aCodecs) {
    MediaDescription* m = aSession.getCurrentMediaDescription();
    if (!m) {
        logMessage(0, "AttributeField::getCodec", "Required media description not found.");
        return nullptr;
    }
    Codec* c = aCodecs ? aCodecs->find(*m, aPayloadType) : m->findCodecPayloadType(aPayloadType);
    if (!c) logMessage(0, "AttributeField::getCodec", "can't match codec payload type");
    return c;
}

// A field counts as held when it differs from its empty value. Attributes that add to a list are
// absent because they may repeat, and rtpmap and fmtp are checked per codec in Parse.
bool AttributeField::repeatsAField(int aType, SessionDescription& aSession, MediaDescription* aMedia) {
    MediaDescription* m = aMedia;
    switch (aType) {
        case PTIME: return m && m->getPTime() != 0;
        case MAXPTIME: return m && m->getMaxPTime() != 0;
        case QUALITY: return m && m->getQuality() != 0;
        case FRAMERATE: return m && m->getFrameRate() != 0;
        case ORIENT: return m && m->getOrientation() != MediaDescription::NONE;
        case ACFG: return m && !m->getAcfg().isNull();
        // The four directions share one field, so "sendonly" after "recvonly" at the same level is
        // a repeat and the first one stays.
        case RECVONLY:
        case SENDONLY:
        case SENDRECV:
        case INACTIVE: return Direction::Type(m ? m->getDirection() : aSession.getDirection()) != Direction::NONE;
        case CREQ: return !(m ? m->getCreq() : aSession.getCreq()).isNull();
        case CSUP: return !(m ? m->getCsup() : aSession.getCsup()).isNull();
        case LANG: return !(m ? m->getLang() : aSession.getLang()).isNull();
        case SDPLANG: return !(m ? m->getSdpLang() : aSession.getSdpLang()).isNull();
        // These fields exist on the session alone, so they are checked there even when the line
        // stands under a media description.
        case CAT: return !aSession.getCategory().isNull();
        case KEYWDS: return !aSession.getKeywords().isNull();
        case TOOL: return !aSession.getTool().isNull();
        case TYPE: return aSession.getConference() != SessionDescription::NONE;
        // Under a media description Parse keeps a charset line as written anyway, so it is no
        // repeat there.
        case CHARSET: return !m && aSession.getSdpCharset() != Charset::NONE;
        case KVF: return aSession.getKvf().isSet();
        default: return false;
    }
}

// Returns 1 when the line was stored or kept, 0 when no name could be read, and -1 when a list
// refuses the value or no attribute can be allocated. The parser must stand at the name, after the
// "a=".
int AttributeField::Parse(Parser& aParser, SessionDescription& aSession, CodecLookup* aCodecs) {
    char const* start = aParser.cur();
    if (aParser.ScanToken() <= 0) return 0;
    SubStr name = aParser.getSubStr();
    MediaDescription* m = aSession.getCurrentMediaDescription();
    int type = kAttrTable.find(name);
    // A handler answers true when it took the line; any other line is kept as written. So is
    // a line that names again what a single field of this level already holds: every
    // occurrence is kept, in order, and the field keeps the first.
    bool taken = false;
    // No case matches -1, so a repeated line falls through to the code that keeps it as written.
    if (repeatsAField(type, aSession, m)) type = -1;
    switch (type) {
        case RTPMAP:
        case FMTP: {
            bool rtpmap = type == RTPMAP;
            // The colon of an rtpmap must follow the name directly, while fmtp allows blanks
            // around it. With the digit test below, "rtpmap: 96 ..." is kept as written and "fmtp:
            // 96 ..." is read.
            if (rtpmap ? !aParser.ScanChar(':') : !aParser.ScanColon()) break;
            if (!aParser.IsDigit()) break;
            long pt = (long)aParser.ParseInteger();
            Codec* c = getCodec(aSession, pt, aCodecs);
            if (!c) {
                if (rtpmap) logMessage(0, "Sdp::Attribute::Rtpmap", "Can't find matching codec");
                else logMessage(0, "AttributeField::ParseFMTP", "can't match codec payload type");
                break;
            }
            // A second fmtp line of one format is kept as written, after the first (a peer
            // that reads a format's last line reads the same parameters in what we write).
            if (!rtpmap && c->hasFmtpLine()) break;
            // So is a second rtpmap line: the format keeps the first.
            if (rtpmap && c->isMapped()) break;
            if (rtpmap) c->parseRtpMap(aParser);
            else c->parseFMTP(aParser);
            taken = true;
            break;
        }
        case PTIME:
        case MAXPTIME:
        case QUALITY:
        case FRAMERATE: {
            if (!m) {
                logMessage(0, "AttributeField::Parse", "Media attribute with no media");
                break;
            }
            SubStr v = trimmed(parseValue(aParser));
            // The order matters: fitsField counts on allDigits having passed. "ptime: 20 " is
            // trimmed to "20" and stored, while "ptime:20ms" fails here and is kept as written.
            if (!allDigits(v, type == FRAMERATE) || !fitsField(v, type == FRAMERATE)) break;
            if (type == PTIME) m->setPTime(v.ToInteger());
            else if (type == MAXPTIME) m->setMaxPTime(v.ToInteger());
            else if (type == QUALITY) m->setQuality(v.ToInteger());
            else m->setFrameRate((float)v.ToFloat());
            taken = true;
            break;
        }
        case CAT:
        case KEYWDS:
        case TOOL: {
            SubStr v = trimmed(parseValue(aParser));
            // Without a value the line is kept as written: an empty field is not written, so the
            // next line of that name would take its place on a second reading.
            if (v.isEmpty()) break;
            if (type == CAT) aSession.setCategory(v);
            else if (type == KEYWDS) aSession.setKeywords(v);
            else aSession.setTool(v);
            taken = true;
            break;
        }
        case RECVONLY:
        case SENDONLY:
        case SENDRECV:
        case INACTIVE: {
            aParser.ScanWhitespace();
            // A direction has no value. Trailing blanks are accepted, but anything else, as in
            // "sendrecv:x", keeps the line as written.
            if (!sdp_detail::atLineEnd(aParser)) break;
            Direction d = type == SENDRECV ? Direction::SENDRECV
                          : type == RECVONLY ? Direction::RECVONLY
                          : type == SENDONLY ? Direction::SENDONLY
                                             : Direction::INACTIVE;
            if (m) m->setDirection(d);
            else aSession.setDirection(d);
            taken = true;
            break;
        }
        case ORIENT: {
            // Without media the index is -1, so the test below also guarantees that m is not null
            // where the orientation is set.
            int i = m ? kOrientTable.find(trimmed(parseValue(aParser)), 1) : -1;
            if (i <= 0) {
                logMessage(0, "AttributeField::Parse", "Media attribute with no media");
                break;
            }
            m->setOrientation((MediaDescription::Orientation)i);
            taken = true;
            break;
        }
        case TYPE: {
            int i = kConferenceTable.find(trimmed(parseValue(aParser)), 1);
            if (i <= 0) {
                logMessage(0, "AttributeField::Parse", "Conference type is unknown.");
                break;
            }
            aSession.setConference((SessionDescription::ConferenceType)i);
            taken = true;
            break;
        }
        case CHARSET: {
            if (m) break;
            Charset cs(trimmed(parseValue(aParser)));
            if (cs == Charset::NONE) break;
            // The body's media carries it (the message writes it in Content-Type) and
            // the description writes it back in its own line.
            aSession.setCharset(cs);
            aSession.setSdpCharset(cs);
            taken = true;
            break;
        }
        case SDPLANG:
        case LANG: {
            SubStr v = trimmed(parseValue(aParser));
            // Only a bare two-letter code has a field; a longer tag is kept as written.
            if (v.length() != 2) break;
            // Must stay a reference: the assignment below writes through it into whichever of the
            // four fields was chosen.
            ISOLang& l = m ? (type == LANG ? m->getLang() : m->getSdpLang())
                           : (type == LANG ? aSession.getLang() : aSession.getSdpLang());
            l = v;
            taken = true;
            break;
        }
        case CRYPTO:
        case TCAP:
        case ACAP:
        case PCFG:
        case RTCP_FB: {
            if (!m) {
                logFormat(0, "AttributeField::Parse", "%s attribute with no media", mTypes[type]);
                break;
            }
            SubStr v = parseValue(aParser);
            int added = type == CRYPTO ? m->addCrypto(v)
                        : type == TCAP ? m->addTcap(v)
                        : type == ACAP ? m->addAcap(v)
                        : type == PCFG ? m->addPcfg(v)
                                       : m->addRtcpfb(v);
            // A list at its bound would lose the line: the body is refused.
            if (!added) return -1;
            taken = true;
            break;
        }
        case CREQ:
        case CSUP: {
            SubStr v = parseValue(aParser);
            if (m) type == CREQ ? m->setCreq(v) : m->setCsup(v);
            else type == CREQ ? aSession.setCreq(v) : aSession.setCsup(v);
            taken = true;
            break;
        }
        case ACFG:
            if (!m) {
                logMessage(0, "AttributeField::Parse", "acfg attribute with no media");
                break;
            }
            m->setAcfg(parseValue(aParser));
            taken = true;
            break;
        case KVF:
            taken = aSession.getKvf().ParseKVF(aParser) != 0;
            break;
        default: break;
    }
    // Handlers stop at different places in the line; this brings the parser to the line end after
    // each of them.
    if (taken) {
        sdp_detail::toLineEnd(aParser);
        return 1;
    }
    // Kept as written: the name up to the first ':', the value after it.
    aParser.moveTo(start);
    SubStr line = sdp_detail::restOfLine(aParser);
    // Only the first colon divides the line: "foo:bar:baz" gives the name "foo" and the value
    // "bar:baz". The line has at least one byte, because ScanToken read a name from it.
    char const* colon = static_cast<char const*>(std::memchr(line.getStart(), ':', (size_t)line.length()));
    AttributeField* a = m ? m->createAttribute() : aSession.createAttribute();
    if (!a) {
        logMessage(0, "AttributeField::Parse", "can't allocate Attribute field");
        return -1;
    }
    if (colon) {
        a->m_name = a->allocateString(SubStr(line.getStart(), colon - line.getStart()));
        a->m_value = a->allocateString(SubStr(colon + 1, line.getStart() + line.length() - colon - 1));
    } else {
        // The value is not assigned here, and Build writes a colon only when the value has a text
        // pointer.
        a->m_name = a->allocateString(line);
    }
    return 1;
}

// The colon depends on the value's pointer and not its length: an empty but non-null value gives
// "a=name:", a null one "a=name".
int AttributeField::Build(Builder& aBuilder) const {
    aBuilder.Append("a=", 2);
    if (m_name.c_str()) aBuilder.Append(m_name.c_str());
    if (m_value.c_str()) {
        aBuilder.Append(':');
        aBuilder.Append(m_value.c_str());
    }
    return aBuilder.AppendCRLF();
}

// Fails only when a name was given and no text is held afterwards; a null name counts as success.
// Both setValue methods follow the same rule.
int AttributeField::setName(char const* aName) {
    m_name = allocateString(aName);
    return aName == nullptr || m_name.c_str() != nullptr;
}

int AttributeField::setValue(char const* aValue) {
    m_value = allocateString(aValue);
    return aValue == nullptr || m_value.c_str() != nullptr;
}

int AttributeField::setValue(SubStr const& aValue) {
    m_value = allocateString(aValue);
    return aValue.isNull() || m_value.c_str() != nullptr;
}

// The strings are copied through the new object, after it exists. If any of the three steps fails
// the result is nullptr, so a half-made copy is never returned.
AttributeField* AttributeField::CopyTo(RStoreBase* aStore) {
    AttributeField* c = TCopy<AttributeField>(aStore);
    if (!c || !c->m_name.CopyTo(aStore) || !c->m_value.CopyTo(aStore)) return nullptr;
    return c;
}

// A string member added to this class needs its own step here, in FromWire and in CopyTo.
void AttributeField::ToWire() {
    Field::ToWire();
    m_name.ToWire();
    m_value.ToWire();
}

void AttributeField::FromWire() {
    Field::FromWire();
    m_name.FromWire();
    m_value.FromWire();
}

// ---- kvf

int KvfAttribute::ParseKVF(Parser& aParser) {
    // The colon is optional. After it come keys separated by blanks, as in "avc=y prio=n", each
    // turn of the loop taking one. A repeated key overwrites the earlier one, so the last in the
    // line counts.
    aParser.ScanWhitespace();
    aParser.ScanChar(':');
    for (;;) {
        aParser.ScanWhitespace();
        if (sdp_detail::atLineEnd(aParser)) break;
        char const* p = aParser.cur();
        // The scans below stop at this bound and do not look for a NUL, which the input need not
        // have.
        char const* end = p + aParser.left();
        char const* n = p;
        while (n < end && *n != '=' && !isBlank(*n) && *n != '\r' && *n != '\n') ++n;
        SubStr name(p, n - p);
        // A key without '=' keeps this zero-length value.
        SubStr value(n, 0);
        if (n < end && *n == '=') {
            char const* v = n + 1;
            char const* q = v;
            while (q < end && !isBlank(*q) && *q != '\r' && *q != '\n') ++q;
            value = SubStr(v, q - v);
            n = q;
        }
        aParser.moveTo(n);
        // Reached by text such as "=y". If the value is empty as well the parser has not moved,
        // and without this exit the loop would not end.
        if (name.length() == 0) {
            sdp_detail::toLineEnd(aParser);
            break;
        }
        if (name.equalsNoCaseWhole("avc")) {
            m_avc = value.ToBool() ? 1 : 0;
            // Set by a known key only; an unknown one is logged and skipped together with its
            // value.
            m_set = 1;
        } else if (name.equalsNoCaseWhole("prio")) {
            m_priority = value.ToBool() ? 1 : 0;
            m_set = 1;
        } else {
            logMessage(0, "KvfAttribute", "Parse unrecognised key name.");
        }
    }
    return 1;
}

int KvfAttribute::BuildKVF(Builder& aBuilder) const {
    // The lengths are counted by hand and must change with the literals. Both keys are written
    // whichever of them was read: avc alone set gives "a=kvf:avc=y prio=n".
    aBuilder.Append("a=kvf:avc=", 10);
    aBuilder.Append(m_avc ? "y prio=" : "n prio=", 7);
    aBuilder.Append(m_priority ? 'y' : 'n');
    return aBuilder.AppendCRLF();
}

} // namespace com::kelvane::sip
