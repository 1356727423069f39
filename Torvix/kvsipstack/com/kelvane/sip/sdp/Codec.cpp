/*
 * Reads the rtpmap and fmtp text of an SDP format into a Codec and writes both lines back, keeping
 * as text what it has no field for. parseRtpMap sets type, clock rate and channels, while
 * parseFMTP stores the raw line and has readFMTP interpret it by the current type. Further video
 * values and generic parameters live in a CodecParams block that is made on first use. Strings and
 * that block come from the store of the attached media description, so a codec needs its media
 * before it can keep them.
 */
#include "com/kelvane/sip/sdp/Codec.h"

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/sdp/MediaDescription.h"
#include "com/kelvane/sip/sdp/SdpNames.h"

namespace com::kelvane::sip {

using sdp_detail::FoldedName;
using sdp_detail::NameTable;

// ---- tables

char const* const BitRate::mType[COUNT_] = {"NONE",  "5.3",   "6.3",   "G723BOTH", "16000", "24000",
                                            "32000", "40000", "48000", "56000",    "64000", "96000"};

// The index of the matching name becomes the type, so mType must stay in the order of the enum.
// Text that matches no name gives NONE, which readFMTP takes as a value it can't hold in the
// field.
BitRate& BitRate::operator=(SubStr const& aText) {
    m_type = NONE;
    for (int i = 0; i < COUNT_; ++i)
        if (aText.equals(mType[i])) {
            m_type = (uint8_t)i;
            break;
        }
    return *this;
}

// An entry is a whole parameter, name and value together. BuildFMTP therefore writes it with
// ParamWriter::name, which adds no '=' of its own.
char const* const Silence::mType[COUNT_] = {"none", "annexa=yes", "annexa=no", "annexb=yes", "annexb=no"};

Silence& Silence::operator=(SubStr const& aText) {
    m_type = NONE;
    for (int i = 0; i < COUNT_; ++i)
        if (aText.equals(mType[i])) {
            m_type = (uint8_t)i;
            break;
        }
    return *this;
}

// Indexed by Type. kCodecNames below expands the same rows, so an index found by name is also a
// valid index here.
Codec::TypeEntry const Codec::mType[COUNT_] = {
#define KV_SDP_CODEC(id, name, clock) {name, clock},
#include "com/kelvane/sip/sdp/SdpTables.def"
#undef KV_SDP_CODEC
};

namespace {
constexpr char const* kCodecNames[] = {
#define KV_SDP_CODEC(id, name, clock) name,
#include "com/kelvane/sip/sdp/SdpTables.def"
#undef KV_SDP_CODEC
};
constexpr NameTable kCodecTable(kCodecNames);

constexpr char const* kFmtpNames[] = {
#define KV_SDP_FMTP(id, name) name,
#include "com/kelvane/sip/sdp/SdpTables.def"
#undef KV_SDP_FMTP
};
constexpr NameTable kFmtpTable(kFmtpNames);
// parseVideoParam switches on the index that kFmtpTable finds, so these keys must follow the order
// of kFmtpNames. Both expand the same rows of the table file.
enum FmtpKey {
#define KV_SDP_FMTP(id, name) K_##id,
#include "com/kelvane/sip/sdp/SdpTables.def"
#undef KV_SDP_FMTP
};

// Static payload types 0 to 34, built at compile time; a row number outside the array would not
// compile. Numbers without a row keep the initial entry, and a row of type NONE is read as "no
// static meaning".
struct StandardMap {
    Codec::StandardEntry row[35] = {};
    constexpr StandardMap() {
#define KV_SDP_STATIC(pt, type, clock, channels) row[pt] = Codec::StandardEntry{Codec::type, clock, channels};
#include "com/kelvane/sip/sdp/SdpTables.def"
#undef KV_SDP_STATIC
    }
};
constexpr StandardMap kStandard{};

// A parameter of an fmtp line: the name, and the value up to the next ';' or the line end.
struct FmtpParam {
    // Where the name begins in the scanned text. readFMTP goes back to it to keep the rest of a
    // line as received.
    char const* start;
    SubStr name;
    SubStr value;
    // Tells "name=" with an empty value from a bare "name"; value has length 0 in both cases.
    bool hasValue;
};

// Callers stop in front of these bytes, so the line break is left for whoever reads the next line.
inline bool isLineByte(char c) { return c == '\r' || c == '\n'; }

// The next parameter after separators (';' and blanks); false at the line end.
bool nextParam(Parser& aParser, FmtpParam& aOut) {
    char const* p = aParser.cur();
    char const* end = p + aParser.left();
    while (p < end && (*p == ';' || *p == ' ' || *p == '\t')) ++p;
    if (p == end || isLineByte(*p)) {
        aParser.moveTo(p);
        return false;
    }
    // From here on the call consumes at least one byte, a name byte or a '=', so a loop over
    // nextParam comes to an end on any input.
    aOut.start = p;
    char const* n = p;
    while (n < end && *n != '=' && *n != ';' && *n != ' ' && *n != '\t' && !isLineByte(*n)) ++n;
    aOut.name = SubStr(p, n - p);
    // Blanks are allowed around '=': "CIF = 2;QCIF=1" gives the name "CIF" with the value "2".
    char const* q = n;
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    aOut.hasValue = q < end && *q == '=';
    if (aOut.hasValue) {
        ++q;
        while (q < end && (*q == ' ' || *q == '\t')) ++q;
        // Only ';' or the line end closes a value, so inner blanks and further '=' signs belong to
        // it: "x=ab==" has the value "ab==".
        char const* v = q;
        while (q < end && *q != ';' && !isLineByte(*q)) ++q;
        char const* ve = q;
        while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t')) --ve;
        aOut.value = SubStr(v, ve - v);
    } else {
        aOut.value = SubStr(n, 0);
        // Without '=' the scan goes back to the end of the name, so blanks also separate
        // parameters: "a b=1" gives a bare "a" and then "b" with the value "1".
        q = n;
    }
    aParser.moveTo(q);
    return true;
}

// The raw text from aStart to the line end, without trailing blanks.
SubStr toLineEndTrimmed(Parser& aParser, char const* aStart) {
    // aStart may lie before the current position, as when readFMTP returns to the start of a
    // parameter. The result points into the scanned text, so a caller that keeps it must copy it
    // into a store.
    aParser.moveTo(aStart);
    SubStr rest = sdp_detail::restOfLine(aParser);
    int n = rest.length();
    while (n > 0 && (rest.getStart()[n - 1] == ' ' || rest.getStart()[n - 1] == '\t')) --n;
    return SubStr(rest.getStart(), n);
}

// One parameter of a format parameter line: the separator, then "name" or "name=value".
struct ParamWriter {
    Builder& b;
    // A reference to the caller's separator: ' ' before the first parameter, ';' after it.
    // CodecParams::Build gets the same variable, so its parameters continue the line, as in
    // "a=fmtp:34 CIF=2;K=1".
    char& sep;
    void name(char const* aName) {
        b.Append(sep);
        sep = ';';
        b.Append(aName);
    }
    void num(char const* aName, unsigned long aValue) {
        name(aName);
        b.Append('=');
        b.Append(aValue);
    }
    // A null value writes the bare name, which is how addGeneric stores a parameter that came
    // without '='.
    void text(char const* aName, char const* aValue) {
        name(aName);
        if (aValue) {
            b.Append('=');
            b.Append(aValue);
        }
    }
};
} // namespace

// An array can't be initialized from another array, so the 35 rows are spelled out one by one.
Codec::StandardEntry const Codec::mStandardMap[35] = {
#define KV_ROW(i) kStandard.row[i],
    KV_ROW(0) KV_ROW(1) KV_ROW(2) KV_ROW(3) KV_ROW(4) KV_ROW(5) KV_ROW(6) KV_ROW(7) KV_ROW(8) KV_ROW(9)
    KV_ROW(10) KV_ROW(11) KV_ROW(12) KV_ROW(13) KV_ROW(14) KV_ROW(15) KV_ROW(16) KV_ROW(17) KV_ROW(18) KV_ROW(19)
    KV_ROW(20) KV_ROW(21) KV_ROW(22) KV_ROW(23) KV_ROW(24) KV_ROW(25) KV_ROW(26) KV_ROW(27) KV_ROW(28) KV_ROW(29)
    KV_ROW(30) KV_ROW(31) KV_ROW(32) KV_ROW(33) KV_ROW(34)
#undef KV_ROW
};
char const* const Codec::mFMTPType[] = {
#define KV_SDP_FMTP(id, name) name,
#include "com/kelvane/sip/sdp/SdpTables.def"
#undef KV_SDP_FMTP
};
int const Codec::mFMTPCount = (int)(sizeof(kFmtpNames) / sizeof(kFmtpNames[0]));

// ---- type and name

Codec::Codec(Type aType, long aPayloadType, long aClockRate, BitRate aBitRate, long aExtra,
             SilenceSuppression aSuppression, long aChannels) {
    // Must come first: it sets channels and either the clock rate or the bit rate from the type,
    // and the arguments below then replace those values, zeros included.
    setPayloadType(aType);
    m_payloadType = (int16_t)aPayloadType;
    m_clockRate = (int32_t)aClockRate;
    m_bitRate = aBitRate;
    m_extra = (int32_t)aExtra;
    m_suppression = aSuppression;
    m_channels = (uint8_t)aChannels;
}

// Sets the type together with the values that follow from it. A caller that has already parsed a
// clock rate or channels would lose them here, so parseRtpMap refines m_type directly.
void Codec::setPayloadType(Type aType) {
    m_type = (uint8_t)(aType < COUNT_ ? aType : NONE);
    m_channels = 1;
    // The G726 types and the bit rates from R16000 up must stay in the same order: the third G726
    // type is R16000 + 2, the entry "32000".
    if (m_type >= G726_16 && m_type <= G726_40)
        m_bitRate = (BitRate::Type)(BitRate::R16000 + (m_type - G726_16));
    else
        m_clockRate = mType[m_type].clock;
    if (m_type == L16_STEREO) m_channels = 2;
}

Codec& Codec::operator=(Type aType) {
    // getName and BuildRtpMap use m_name when the type is NONE, so a name left from an earlier
    // encoding would show up again.
    m_name = nullptr;
    setPayloadType(aType);
    return *this;
}

Codec& Codec::operator=(SubStr const& aName) {
    m_name = nullptr;
    int i = kCodecTable.find(aName, 1, OGG + 1);
    setPayloadType(i > 0 ? (Type)i : NONE);
    if (i <= 0) {
        // An encoding outside the table keeps its name as written.
        RStoreBase* s = getStore();
        // Without a store the name can't be kept; the codec then has neither type nor name, and
        // BuildRtpMap writes no line for it.
        m_name = s && !aName.isNull() ? s->AllocateString(aName) : nullptr;
    }
    return *this;
}

string8 Codec::getName() const {
    if (m_type == NONE && m_name.c_str()) return string8(m_name);
    return string8(mType[m_type < COUNT_ ? m_type : 0].name);
}

// The number is stored even when 0 is returned. Payload type 96, for example, is past the table,
// so it is recorded while type, clock rate and channels stay as they were.
int Codec::mapToPayloadType(long aPayloadType) {
    m_payloadType = (int16_t)aPayloadType;
    if (aPayloadType < 0 || aPayloadType > 34 || kStandard.row[aPayloadType].type == NONE) return 0;
    StandardEntry const& r = kStandard.row[aPayloadType];
    m_type = r.type;
    m_clockRate = r.clock;
    m_channels = r.channels;
    return 1;
}

RStoreBase* Codec::getStore() const {
    MediaDescription* m = m_media.getPtr();
    return m ? m->getStore() : nullptr;
}

// Null text clears the parameters and counts as success; 0 means that the text could not be
// stored.
int Codec::setFmtp(char const* aText) {
    RStoreBase* s = getStore();
    m_fmtp = s && aText ? s->AllocateString(aText) : nullptr;
    return aText == nullptr || m_fmtp.c_str() != nullptr;
}

// ---- rtpmap

int Codec::parseRtpMap(Parser& aParser) {
    aParser.ScanWhitespace();
    // A line without an encoding name is accepted and leaves the codec unchanged.
    if (aParser.ScanToken() <= 0) return 1;
    // Format parameters received before this line are read again for the type it names,
    // so that the order of the two lines does not matter.
    bool pending = m_fmtpLines.c_str() != nullptr;
    if (pending) {
        // A second reading would otherwise add to the first: custom pictures would fill further
        // slots, and generic parameters would be listed twice. This must happen before the type is
        // assigned, because the assignment itself sets the bit rate of the G726 types.
        m_fmtp = nullptr;
        m_bitRate = BitRate::NONE;
        m_silence = Silence::NONE;
        m_params = nullptr;
        m_flags = 0;
        m_cif = m_qcif = 0;
        m_maxBR = 0;
    }
    *this = aParser.getSubStr();
    m_mapped = 1;
    // The '/' is consumed only when a digit follows. Otherwise the clock rate stays at what the
    // assignment of the name left.
    if (aParser.getChar() == '/' && aParser.Peek(1) >= '0' && aParser.Peek(1) <= '9') {
        aParser.NextChar();
        // Numbers beyond their fields are not taken: they would be written back as others.
        uint32_t rate = aParser.ParseInteger();
        if (!aParser.isOverflow() && rate <= 0x7FFFFFFFu) m_clockRate = (int32_t)rate;
    }
    // Channels of any format that is not video: also of encodings outside the table.
    if (!isVideoCodec() && aParser.getChar() == '/' && !aParser.AtEnd()) {
        aParser.NextChar();
        uint32_t channels = aParser.ParseInteger();
        if (!aParser.isOverflow() && channels <= 0xFF) m_channels = (uint8_t)channels;
    }
    // Possible only now that the channels are read: "L16/44100/2" becomes L16_STEREO, while
    // "L16/44100" has the default of one channel and becomes L16_MONO. Assigning m_type directly
    // keeps the parsed clock rate and channels.
    if (m_type == L16) m_type = m_channels == 2 ? L16_STEREO : L16_MONO;
    // One encoding name covers several types that differ in clock rate. With a rate not listed
    // here the type stays DVI4.
    if (m_type == DVI4) {
        if (m_clockRate == 16000) m_type = DVI4_16000;
        else if (m_clockRate == 11025) m_type = DVI4_11025;
        else if (m_clockRate == 22050) m_type = DVI4_22050;
    }
    if (pending) {
        // Goes to readFMTP, not parseFMTP, which would append the stored text to itself.
        Parser again;
        again.Init(m_fmtpLines.c_str(), (long)std::strlen(m_fmtpLines.c_str()), 0);
        readFMTP(again);
    }
    return 1;
}

int Codec::BuildRtpMap(Builder& aBuilder) const {
    // A dynamic format that no rtpmap line described has nothing to map.
    if (m_type == NONE && !m_name.c_str()) return 1;
    if (m_payloadType >= 0 && m_payloadType <= 34) {
        // The line can be left out when the static payload type already implies this clock rate
        // and channel count.
        StandardEntry const& r = kStandard.row[m_payloadType];
        // A received line is written back even where the static type makes it optional.
        if (r.type != NONE && r.clock == m_clockRate && r.channels == m_channels && !m_mapped) return 1;
    }
    aBuilder.Append("a=rtpmap:", 9);
    aBuilder.Append((long)m_payloadType);
    aBuilder.Append(' ');
    // A name from outside the table goes out as received, telephone-event as the table spells it,
    // and other names in upper case.
    if (m_type == NONE && m_name.c_str())
        aBuilder.Append(m_name.c_str());
    else if (m_type == TELEPHONE_EVENT)
        aBuilder.Append(mType[m_type].name);
    else
        aBuilder.AppendUpper(mType[m_type < COUNT_ ? m_type : 0].name);
    aBuilder.Append('/');
    aBuilder.Append((long)m_clockRate);
    // A single channel is the default and is not written, as in "L16/44100"; two give
    // "L16/44100/2".
    if (m_channels >= 2) {
        aBuilder.Append('/');
        aBuilder.Append((long)m_channels);
    }
    return aBuilder.AppendCRLF();
}

// ---- fmtp

long Codec::parseIntegerArray(SubStr const& aText, long* aOut, long aCount, char aSeparator) {
    // Reads numbers up to the first thing that does not fit and returns how many were stored.
    // "352,288,2" with ',' gives 3. Blanks may precede a number but not the separator, so "1 ,2"
    // gives only 1.
    char const* p = aText.getStart();
    char const* end = p ? p + aText.length() : p;
    long stored = 0, seen = 0;
    while (p && p < end) {
        while (p < end && (unsigned char)*p <= ' ') ++p;
        if (p == end || *p < '0' || *p > '9') break;
        unsigned long v = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            // Further digits are skipped once v has nine, so the value is at most 999999999 and
            // fits a 32-bit long: "12345678901" gives 123456789.
            if (v < 100000000ul) v = v * 10 + (unsigned long)(*p - '0');
            ++p;
        }
        // Numbers past aCount are scanned but not stored, so the result doesn't exceed the size of
        // aOut.
        if (seen++ < aCount) aOut[stored++] = (long)v;
        if (p == end || *p != aSeparator) break;
        ++p;
    }
    return stored;
}

// Keeps a parameter as text in the CodecParams list, where CodecParams::Build writes it after the
// fields and getParameter finds it. Returns 0 when there is no store or no room.
int Codec::addGeneric(SubStr const& aName, SubStr const& aValue, bool aHasValue) {
    CodecParams* b = getCodecParams();
    RStoreBase* s = getStore();
    if (!b || !s) return 0;
    Parameter* p = b->Allocate(s);
    if (!p) return 0;
    p->setName(s->AllocateString(aName));
    p->setValue(aHasValue ? s->AllocateString(aValue) : nullptr);
    return 1;
}

namespace {
// An H.264 parameter that its field would not write back as the peer wrote it: a value the
// field holds as "none" (0, such as packetization-mode=0) or a mode beyond the field's two bits.
// Such a parameter is kept as written, so that what the peer stated is stated again.
bool keptAsWritten(int aKey, SubStr const& aValue) {
    switch (aKey) {
        // BuildFMTP leaves out a profile-level-id whose three bytes are all zero, so "000000" has
        // to survive as text.
        case K_PROFILE_LEVEL_ID: return aValue.ToHex() == 0;
        // The field is masked to two bits, so a mode of 5 would otherwise be written back as 1.
        case K_PACKETIZATION_MODE: return aValue.ToUInteger() == 0 || aValue.ToUInteger() > 3;
        case K_MAX_MBPS:
        case K_MAX_FS:
        case K_MAX_CPB:
        case K_MAX_DPB:
        case K_MAX_BR:
        case K_MAX_RCMD_NALU_SIZE:
        case K_DEINT_BUF_CAP:
        case K_REDUNDANT_PIC_CAP:
        case K_PARAMETER_ADD:
        case K_MAX_SMBPS:
        case K_SAR: return aValue.ToUInteger() == 0;
        default: return false;
    }
}
} // namespace

int Codec::parseVideoParam(SubStr const& aName, SubStr const& aValue, bool aHasValue) {
    FoldedName f = sdp_detail::fold(aName);
    if (!f.ok) return addGeneric(aName, aValue, aHasValue);
    unsigned long v = aValue.ToUInteger();
    if (f.length == 1) {
        // Indexed by letter from 'a'. Zero means that the letter has no flag and is handled by the
        // switch below or kept as text. The letter b shares F_HRD with the HRD parameter.
        static uint16_t const kLetterFlag[26] = {
            0, F_HRD, 0, F_D, F_E, F_F, F_G, 0, F_I, F_J, 0, 0, F_M, 0, 0, 0, F_Q, F_R, F_S, F_T, 0, 0, 0, 0, 0, 0};
        char c = f.text[0];
        if (c < 'a' || c > 'z') return addGeneric(aName, aValue, aHasValue);
        if (kLetterFlag[c - 'a']) {
            m_flags |= kLetterFlag[c - 'a'];
            return 1;
        }
        switch (c) {
            case 'k': setAnnexK((unsigned char)v); return 1;
            case 'l': setAnnexL((unsigned char)v); return 1;
            case 'n': setAnnexN((unsigned char)v); return 1;
            case 'o': setAnnexO((unsigned char)v); return 1;
            case 'p': {
                // Modes are 1 to 4 in the text and 0 to 3 as AnnexPmode. "P=1:3" sets bits 0 and
                // 2, so mAnnexP is 5, and CodecParams::Build turns that into "P=1:3" again.
                // Numbers outside 1 to 4 are passed over.
                long modes[4];
                long n = parseIntegerArray(aValue, modes, 4, ':');
                for (long i = 0; i < n; ++i)
                    if (modes[i] >= 1 && modes[i] <= 4) setAnnexP((AnnexPmode)(modes[i] - 1), 1);
                return 1;
            }
            default: return addGeneric(aName, aValue, aHasValue);
        }
    }
    int key = kFmtpTable.find(f);
    // Must come before the switch, because a value taken into its field there would be lost or
    // changed when written.
    if (m_type == H264 && aHasValue && keptAsWritten(key, aValue)) return addGeneric(aName, aValue, aHasValue);
    // A bare name counts as on.
    bool on = !aHasValue || aValue.ToInteger() != 0;
    switch (key) {
        case K_MAX_MBPS: setMaxMBPS(v); return 1;
        case K_MAX_FS: setMaxFS(v); return 1;
        case K_MAX_CPB: setMaxCPB(v); return 1;
        case K_MAX_DPB: setMaxDPB(v); return 1;
        case K_MAX_BR:
        // Two spellings share one field; BuildFMTP writes it as max-br for H264 and as MAXBR for
        // the H263 types.
        case K_MAXBR: m_maxBR = (uint32_t)v; return 1;
        case K_MAX_RCMD_NALU_SIZE: setMaxRcmdNaluSize(v); return 1;
        case K_DEINT_BUF_CAP: setDeintBufCap(v); return 1;
        case K_PROFILE_LEVEL_ID: {
            // H264 reuses the two picture fields for the outer bytes: "42e01f" gives m_cif 0x42,
            // profile_iop 0xe0 and m_qcif 0x1f. BuildFMTP joins them in the same order.
            unsigned long h = aValue.ToHex();
            m_cif = (uint8_t)(h >> 16);
            setProfile_iop((unsigned char)(h >> 8));
            m_qcif = (uint8_t)h;
            return 1;
        }
        case K_REDUNDANT_PIC_CAP: setRedundantPicCap(on); return 1;
        case K_PARAMETER_ADD: setParameterAdd(on); return 1;
        case K_PACKETIZATION_MODE: setPacketizationMode((unsigned char)(v & 3)); return 1;
        case K_CIF: m_cif = (uint8_t)v; return 1;
        case K_QCIF: m_qcif = (uint8_t)v; return 1;
        case K_CIF16: setCif16MPI((unsigned char)v); return 1;
        case K_CIF4: setCif4MPI((unsigned char)v); return 1;
        case K_SQCIF: setSqCifMPI((unsigned char)v); return 1;
        case K_CUSTOM: {
            long n[3] = {0, 0, 0};
            long got = parseIntegerArray(aValue, n, 3, ',');
            // A wrong count is only logged. Missing numbers stay 0, so a short entry fails the
            // test below. That test looks at the third number as an unsigned char because it is
            // stored that narrow: 256 would become 0, the mark of an empty slot.
            if (got != 3) logFormat(0, "parseFMTP", "CustomPic H263 expected 3 parameters found %d", (int)got);
            // An entry with a zero in it is an empty one: it is not taken.
            if (n[0] && n[1] && (unsigned char)n[2])
                addCustomPicture((unsigned short)n[0], (unsigned short)n[1], (unsigned char)n[2]);
            return 1;
        }
        case K_PAR: {
            long n[2] = {0, 0};
            long got = parseIntegerArray(aValue, n, 2, ':');
            if (got != 2)
                logFormat(0, "parseFMTP", "H263 FMTP PixAspect Ratio PAR=X:Y expected 2 parameters found %d", (int)got);
            // Tested after narrowing for the same reason as CUSTOM: a zero on either side marks a
            // free slot. "PAR=12:11" stores x 12 and y 11.
            if ((unsigned char)n[0] && (unsigned char)n[1]) addCustomPixel((unsigned char)n[0], (unsigned char)n[1]);
            return 1;
        }
        case K_CPCF: {
            long n[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            long got = parseIntegerArray(aValue, n, 8, ',');
            if (got != 8) logFormat(0, "parseFMTP", "H263 FMTP CPCF expected 8 parameters found %d", (int)got);
            // "CPCF=36,1000,0,1,1,0,0,3" gives divisor 36, factor1001 0 and the six intervals 0,
            // 1, 1, 0, 0, 3. The divisor has seven bits, and numbers missing from the text are
            // passed as 0.
            addCustomClock((unsigned char)(n[0] & 0x7F), n[1] == 1001, (unsigned char)n[2], (unsigned char)n[3],
                           (unsigned char)n[4], (unsigned char)n[5], (unsigned char)n[6], (unsigned char)n[7]);
            return 1;
        }
        case K_BPP: setBitsPerPicture((unsigned short)v); return 1;
        case K_HRD: m_flags |= F_HRD; return 1;
        case K_PROFILE: setPlusProfile((unsigned char)v); return 1;
        case K_LEVEL: setPlusLevel((unsigned char)v); return 1;
        case K_INTERLACE: m_flags |= F_INTERLACE; return 1;
        case K_MAX_SMBPS: setMaxStaticMBPS(v); return 1;
        case K_SAR: setSampleAspect((unsigned char)v); return 1;
        // 255 stands for the extended form; CodecParams::Build writes that value as "esar=1"
        // instead of "sar=255".
        case K_ESAR: setSampleAspect(255); return 1;
        default: return addGeneric(aName, aValue, aHasValue);
    }
}

int Codec::parseFMTP(Parser& aParser) {
    aParser.ScanWhitespace();
    char const* start = aParser.cur();
    SubStr line = toLineEndTrimmed(aParser, start);
    if (line.length() > 0) {
        // Kept as received, for an rtpmap line that comes after it.
        RStoreBase* s = getStore();
        char const* old = m_fmtpLines.c_str();
        // A further fmtp line is joined to the earlier ones with ';', so that parseRtpMap can read
        // them all as one line. The two extra bytes are for the ';' and the closing zero.
        if (!old) {
            m_fmtpLines = s ? s->AllocateString(line) : nullptr;
        } else if (s) {
            long a = (long)std::strlen(old);
            char* joined = static_cast<char*>(s->Allocate(a + line.length() + 2));
            if (joined) {
                std::memcpy(joined, old, (size_t)a);
                joined[a] = ';';
                std::memcpy(joined + a + 1, line.getStart(), (size_t)line.length());
                joined[a + 1 + line.length()] = 0;
            }
            m_fmtpLines = joined;
        }
    }
    // Only the new line is read here, since the earlier ones are already in the fields. The
    // separate parser ends at the trimmed text.
    Parser one;
    one.Init(line.getStart(), line.length(), 0);
    return readFMTP(one);
}

// The type decides the reading: video formats go parameter by parameter, an unknown encoding keeps
// text, and the rest read a few settings first. Called with the new line by parseFMTP and with all
// stored lines by parseRtpMap.
int Codec::readFMTP(Parser& aParser) {
    FmtpParam param;
    if (isVideoCodec()) {
        while (nextParam(aParser, param)) {
            if (param.name.length() == 0 && !param.hasValue) {
                sdp_detail::toLineEnd(aParser);
                break;
            }
            parseVideoParam(param.name, param.value, param.hasValue);
        }
        return 1;
    }
    // A format whose encoding is not known (yet) keeps the whole line as text; an rtpmap
    // line that names a known encoding reads it again.
    if (m_type == NONE) {
        aParser.ScanWhitespace();
        SubStr rest = toLineEndTrimmed(aParser, aParser.cur());
        RStoreBase* s = getStore();
        if (rest.length() > 0) m_fmtp = s ? s->AllocateString(rest) : nullptr;
        return 1;
    }
    // Audio and other formats: a bit rate and one silence setting are read into their
    // fields; from the first other parameter on, the rest of the line is kept as text.
    while (nextParam(aParser, param)) {
        FoldedName f = sdp_detail::fold(param.name);
        bool taken = false;
        if (f.ok && param.hasValue) {
            // Taken only while the field is empty. A second bitrate, or one that BitRate doesn't
            // know, falls through to the kept text instead of replacing the first or vanishing.
            if (m_bitRate == BitRate::NONE && f.length == 7 && std::memcmp(f.text, "bitrate", 7) == 0) {
                BitRate r;
                r = param.value;
                if (r != BitRate::NONE) {
                    m_bitRate = r;
                    taken = true;
                }
            } else if (m_silence == Silence::NONE && f.length == 6 &&
                       (std::memcmp(f.text, "annexa", 6) == 0 || std::memcmp(f.text, "annexb", 6) == 0)) {
                bool b = f.text[5] == 'b';
                if (param.value.equalsNoCaseWhole("yes")) {
                    m_silence = b ? Silence::ANNEXB_YES : Silence::ANNEXA_YES;
                    taken = true;
                } else if (param.value.equalsNoCaseWhole("no")) {
                    m_silence = b ? Silence::ANNEXB_NO : Silence::ANNEXA_NO;
                    taken = true;
                }
            }
        }
        if (!taken) {
            // Going back to the start of the parameter keeps it whole. From
            // "annexb=no;x=1;bitrate=5.3" the silence field takes the first part and m_fmtp
            // becomes "x=1;bitrate=5.3"; the bit rate field stays NONE because reading stops here.
            SubStr rest = toLineEndTrimmed(aParser, param.start);
            RStoreBase* s = getStore();
            m_fmtp = s ? s->AllocateString(rest) : nullptr;
            break;
        }
    }
    return 1;
}

int Codec::BuildFMTP(Builder& aBuilder) const {
    long start = aBuilder.getLength();
    aBuilder.Append("a=fmtp:", 7);
    aBuilder.Append((long)m_payloadType);
    // Length right after the payload type. If it is unchanged at the end, no parameter was written
    // and the whole line is taken back.
    long mark = aBuilder.getLength();
    char sep = ' ';
    ParamWriter w{aBuilder, sep};
    if (m_bitRate != BitRate::NONE) w.text("bitrate", m_bitRate.toString());
    if (m_silence != Silence::NONE) w.name(m_silence.toString());
    // Comes after the two fields because it holds what followed them. The text may contain several
    // parameters and goes out unchanged behind one separator.
    if (m_fmtp.c_str() && *m_fmtp.c_str()) w.name(m_fmtp.c_str());
    switch (m_type) {
        case H261:
            if (m_cif) w.num("CIF", m_cif);
            if (m_qcif) w.num("QCIF", m_qcif);
            if (m_flags & F_D) w.name("D=1");
            break;
        case H263:
        case H263_1998:
        case H263_2000: {
            if (m_type == H263_2000 && (m_flags & F_INTERLACE)) w.name("INTERLACE=1");
            if (getCif16MPI()) w.num("CIF16", getCif16MPI());
            if (getCif4MPI()) w.num("CIF4", getCif4MPI());
            if (m_cif) w.num("CIF", m_cif);
            if (m_qcif) w.num("QCIF", m_qcif);
            if (getSqCifMPI()) w.num("SQCIF", getSqCifMPI());
            static struct {
                uint16_t flag;
                char const* text;
            } const kFlags[] = {{F_HRD, "HRD=1"}, {F_D, "D=1"}, {F_F, "F=1"}, {F_I, "I=1"}, {F_J, "J=1"},
                                {F_T, "T=1"},     {F_E, "E=1"}, {F_G, "G=1"}, {F_M, "M=1"}, {F_Q, "Q=1"},
                                {F_R, "R=1"},     {F_S, "S=1"}};
            // The flags go out in the order of the table, not in the order received.
            for (auto const& f : kFlags)
                if (m_flags & f.flag) w.name(f.text);
            if (m_maxBR) w.num("MAXBR", m_maxBR);
            break;
        }
        case H264:
            if (m_cif || m_qcif || getProfile_iop()) {
                // Always six digits: the three bytes of the profile and level.
                unsigned long v = (unsigned long)m_cif << 16 | (unsigned long)getProfile_iop() << 8 | m_qcif;
                char hex[7];
                // Filled from the right, one hex digit per step, so leading zeros stay: 0x0a001f
                // gives "0a001f".
                for (int i = 5; i >= 0; --i, v >>= 4) hex[i] = "0123456789abcdef"[v & 15];
                hex[6] = 0;
                w.text("profile-level-id", hex);
            }
            if (m_maxBR) w.num("max-br", m_maxBR);
            if (getPacketizationMode()) w.num("packetization-mode", getPacketizationMode());
            if (getParameterAdd()) w.name("parameter-add=1");
            if (getRedundantPicCap()) w.name("redundant-pic-cap=1");
            break;
        default: break;
    }
    // Shares sep, so the block knows whether a parameter has already been written.
    if (CodecParams* p = m_params.getPtr()) p->Build(aBuilder, *this, sep);
    if (aBuilder.getLength() == mark) {
        aBuilder.Truncate(start);
        return 1;
    }
    return aBuilder.AppendCRLF();
}

int CodecParams::Build(Builder& aBuilder, Codec const& aCodec, char& aSeparator) const {
    ParamWriter w{aBuilder, aSeparator};
    Codec::Type t = aCodec.getType();
    if (t == Codec::H263 || t == Codec::H263_1998 || t == Codec::H263_2000) {
        // A profile counts only together with a level. When both are set they replace the separate
        // picture, pixel, clock and annex parameters.
        if (t == Codec::H263_2000 && mLevel && mProfile) {
            w.num("PROFILE", mProfile);
            w.num("LEVEL", mLevel);
        } else {
            for (auto const& c : mPicture) {
                // A zero interval marks a free slot, the same test that addCustomPicture uses to
                // find room.
                if (!c.mpi) continue;
                w.name("CUSTOM=");
                aBuilder.Append((unsigned long)c.width);
                aBuilder.Append(',');
                aBuilder.Append((unsigned long)c.height);
                aBuilder.Append(',');
                aBuilder.Append((unsigned long)c.mpi);
            }
            for (auto const& c : mPixel) {
                if (!c.x || !c.y) continue;
                w.name("PAR=");
                aBuilder.Append((unsigned long)c.x);
                aBuilder.Append(':');
                aBuilder.Append((unsigned long)c.y);
            }
            for (auto const& c : mClock) {
                if (!c.divisor) continue;
                w.name("CPCF=");
                aBuilder.Append((unsigned long)c.divisor);
                // Both texts are five characters long, which is the length passed.
                aBuilder.Append(c.factor1001 ? ",1001" : ",1000", 5);
                for (uint16_t m : c.mpi) {
                    aBuilder.Append(',');
                    aBuilder.Append((unsigned long)m);
                }
            }
            if (mAnnexK) w.num("K", mAnnexK);
            if (mAnnexL) w.num("L", mAnnexL);
            if (mAnnexN) w.num("N", mAnnexN);
            if (mAnnexO) w.num("O", mAnnexO);
            // Bit i stands for mode i + 1, and the modes are joined with ':'.
            if (mAnnexP & 0xF) {
                w.name("P=");
                bool first = true;
                for (int i = 0; i < 4; ++i)
                    if (mAnnexP & (1 << i)) {
                        if (!first) aBuilder.Append(':');
                        aBuilder.Append((unsigned long)(i + 1));
                        first = false;
                    }
            }
            if (mBitsPerPicture) w.num("BPP", mBitsPerPicture);
        }
    } else if (t == Codec::H264) {
        if (mMaxMBPS) w.num("max-mbps", mMaxMBPS);
        if (mMaxFS) w.num("max-fs", mMaxFS);
        if (mMaxCPB) w.num("max-cpb", mMaxCPB);
        if (mMaxDPB) w.num("max-dpb", mMaxDPB);
        if (mMaxSMBPS) w.num("max-smbps", mMaxSMBPS);
        if (mSampleAspect == 255) w.name("esar=1");
        else if (mSampleAspect) w.num("sar", mSampleAspect);
        if (mDeintBufCap) w.num("deint-buf-cap", mDeintBufCap);
        if (mMaxRcmdNaluSize) w.num("max-rcmd-nalu-size", mMaxRcmdNaluSize);
    }
    // Written for any type, after the fields. This is also where values kept as written come out,
    // such as "packetization-mode=0".
    for (long i = 0; i < getCount(); ++i) {
        Parameter* p = getParameter(i);
        if (p && p->name()) w.text(p->name(), p->value());
    }
    return 1;
}

void CodecParams::Clear() {
    // The assignment would empty the parameter array too, so it is held aside and put back: only
    // the other values are reset.
    RArray<Parameter> keep = m_params;
    *this = CodecParams(nullptr);
    m_params = keep;
}

CodecParams* CodecParams::CopyTo(RStoreBase* aStore) const {
    if (!aStore) return nullptr;
    void* p = aStore->Allocate((long)sizeof(CodecParams));
    if (!p) return nullptr;
    // The copy constructor takes the plain values; Parameters::CopyTo then gives the list its own
    // copy in the new store. If that fails the result is null and the bytes already allocated stay
    // with the store.
    CodecParams* c = ::new (p) CodecParams(*this);
    if (!c->Parameters::CopyTo(aStore)) return nullptr;
    return c;
}

// ---- block values

CodecParams* Codec::getCodecParams() {
    if (!m_params.isNull()) return m_params.getPtr();
    return createCodecParams(getStore());
}

CodecParams* Codec::createCodecParams(RStoreBase* aStore) {
    if (!aStore) return nullptr;
    CodecParams* p = aStore->AllocateClass<CodecParams>();
    // Replaces any block already attached, so values held there are dropped; getCodecParams is the
    // call that keeps them.
    m_params = p;
    return p;
}

int Codec::getAnnexP(AnnexPmode aMode) const {
    if (m_params.isNull() || aMode < 0 || aMode > 3) return 0;
    // Returns the bit itself, not 1: mode 2 gives 4. Callers should only test it against 0.
    return m_params->mAnnexP & (1 << aMode);
}

void Codec::setAnnexP(AnnexPmode aMode, int aOn) {
    if (aMode < 0 || aMode > 3) return;
    // Switching a mode off needs no block, so none is made just for that.
    if (m_params.isNull() && !aOn) return;
    CodecParams* p = getCodecParams();
    if (!p) return;
    if (aOn) p->mAnnexP = (uint8_t)(p->mAnnexP | (1 << aMode));
    else p->mAnnexP = (uint8_t)(p->mAnnexP & ~(1 << aMode));
}

// Takes the first slot whose interval is 0 and returns 0 when all are in use. An empty entry
// doesn't create a block.
int Codec::addCustomPicture(unsigned short aWidth, unsigned short aHeight, unsigned char aMPI) {
    if (m_params.isNull() && (aWidth == 0 || aHeight == 0 || aMPI == 0)) return 0;
    CodecParams* p = getCodecParams();
    if (!p) return 0;
    for (auto& c : p->mPicture)
        if (!c.mpi) {
            c.width = aWidth;
            c.height = aHeight;
            c.mpi = aMPI;
            return 1;
        }
    return 0;
}

int Codec::addCustomPixel(unsigned char aX, unsigned char aY) {
    if (m_params.isNull() && (aX == 0 || aY == 0)) return 0;
    CodecParams* p = getCodecParams();
    if (!p) return 0;
    for (auto& c : p->mPixel)
        if (!c.x || !c.y) {
            c.x = aX;
            c.y = aY;
            return 1;
        }
    return 0;
}

int Codec::addCustomClock(unsigned char aDivisor, int a1001, unsigned char aM1, unsigned char aM2, unsigned char aM3,
                          unsigned char aM4, unsigned char aM5, unsigned char aM6) {
    if (m_params.isNull() && aDivisor == 0) return 0;
    CodecParams* p = getCodecParams();
    if (!p) return 0;
    for (auto& c : p->mClock)
        if (!c.divisor) {
            c.divisor = (uint8_t)(aDivisor & 0x7F);
            c.factor1001 = a1001 ? 1 : 0;
            // The bytes are widened to 16 bits first, so that the copy matches the element size of
            // c.mpi.
            uint16_t m[6] = {aM1, aM2, aM3, aM4, aM5, aM6};
            std::memcpy(c.mpi, m, sizeof m);
            return 1;
        }
    return 0;
}

// Searches only the generic list, ignoring case, and returns the first match. Parameters that were
// read into fields, such as CIF, are not found here.
string8 Codec::getParameter(char const* aName) const {
    CodecParams* p = m_params.getPtr();
    if (!p || !aName) return string8();
    for (long i = 0; i < p->getCount(); ++i) {
        Parameter* q = p->getParameter(i);
        if (q && q->name() && ::strcasecmp(q->name(), aName) == 0) return q->getValue();
    }
    return string8();
}

// ---- copy

Codec* Codec::CopyTo(RStoreBase* aStore) {
    if (!aStore) return nullptr;
    void* p = aStore->Allocate((long)sizeof(Codec));
    if (!p) return nullptr;
    // After the byte copy the strings and the block still belong to the source's store, so each is
    // copied again below. m_media is left as copied.
    std::memcpy(p, (void const*)this, sizeof(Codec));
    Codec* c = static_cast<Codec*>(p);
    if (!c->m_fmtp.CopyTo(aStore) || !c->m_name.CopyTo(aStore) || !c->m_fmtpLines.CopyTo(aStore)) return nullptr;
    if (!m_params.isNull()) {
        c->m_params = m_params->CopyTo(aStore);
        if (c->m_params.isNull()) {
            logMessage(0, "Codec::Copy", "Failed to allocate copy of codec");
            return nullptr;
        }
    }
    return c;
}

void Codec::ToWire() {
    // The block is converted while m_params can still be followed; converting the pointer first
    // would make its contents unreachable. FromWire must go the other way round.
    if (!m_params.isNull()) m_params->ToWire();
    m_params.ToWire();
    m_fmtp.ToWire();
    m_name.ToWire();
    m_fmtpLines.ToWire();
    m_media.ToWire();
}

void Codec::FromWire() {
    m_media.FromWire();
    m_name.FromWire();
    m_fmtp.FromWire();
    m_fmtpLines.FromWire();
    // The pointer has to be restored before the block behind it can be reached.
    m_params.FromWire();
    if (!m_params.isNull()) m_params->FromWire();
}

} // namespace com::kelvane::sip
