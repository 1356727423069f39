/*
 * Translates session descriptions between the SIP stack's model and the line library's own list of
 * media lines. Building writes the session's values, then a section for each line with its format
 * attributes and, for audio, its SRTP attributes. Parsing counts the formats first, reads the
 * session values that sections fall back on, and then keeps each section whose required attributes
 * can be read. The offer or answer role steers which capability attributes are written and read,
 * so it has to be set before either direction. Separate steps cut an answer's formats to those
 * offered, or an offer's to those answered.
 */
#include "external/nqsip/Source/Managers/LMSdp.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <strings.h>

#include "com/kelvane/sip/sdp/SessionDescription.h"
#include "core/Logger.h"
#include "external/nqsip/Source/Managers/LMSdpCrypto.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"

namespace kv = com::kelvane::sip;

namespace {

constexpr int kSignalLogCategory = 51;
// A received format carries at most this many parameters, a media line at most this many
// capability entries: enough for any real offer, and a bound on what a peer can make us hold.
constexpr size_t kMaxFormatParams = 64;
// Applied to crypto entries, capability transports and configurations separately, so each of the
// three lists may reach 64.
constexpr size_t kMaxCapEntries = 64;

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

const char* Text(const NQSIP::CStr& s) { return s.GetBuf() ? s.GetBuf() : ""; }
const char* Text(const kv::string8& s) { return s.isNull() ? "" : s.toString(); }

// Null, an empty text and a text of spaces count as blank. A tab does not.
bool Blank(const char* s) {
    if (!s) return true;
    for (; *s; ++s)
        if (*s != ' ') return false;
    return true;
}

// Keeps the low byte of each unit, which is enough for the ASCII text of bandwidth entries; other
// characters do not survive.
std::string Narrow(const Utils::CStringW& w) {
    std::string out;
    for (int i = 0; i < w.GetLength(); ++i) out += (char)(w[i] & 0xFF);
    return out;
}

Utils::CStringW Widen(const std::string& s) {
    Utils::CStringW w;
    w = s.c_str();
    return w;
}

// The field is written only when text and terminator fit, so on false it still holds its earlier
// content.
bool Put(char* field, size_t size, const std::string& text) {
    if (text.size() >= size) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// A strictly decimal number of at most nine digits; -1 otherwise.
long Decimal(const std::string& s) {
    // Nine digits keep the result at 999999999 or less, which fits an int32_t, so the callers'
    // casts lose nothing. A sign, a space or an empty text gives -1.
    if (s.empty() || s.size() > 9) return -1;
    for (char c : s)
        if (c < '0' || c > '9') return -1;
    return std::strtol(s.c_str(), nullptr, 10);
}

// Empty parts are dropped, so "96  97" split at spaces gives two parts and leading or trailing
// separators do no harm.
std::vector<std::string> Split(const std::string& text, const char* separators) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (std::strchr(separators, c)) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Every part between separators, empty ones included.
std::vector<std::string> SplitAll(const std::string& text, char separator) {
    // There is at least one part: an empty text gives one empty string, and "1||2" gives "1", ""
    // and "2". ParsePCfgAttrs tells missing items by this.
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// An IPv6 literal must be announced as IP6, or a peer reads the address as a host name.
kv::NetAddress::Type AddressTypeOf(const char* address) {
    return address && std::strchr(address, ':') ? kv::NetAddress::IPV6 : kv::NetAddress::IPV4;
}

// "TYPE:value" into a bandwidth field; false (and no field) for an entry without a colon or
// without a decimal value of at most nine digits.
bool SplitBandwidth(const Utils::CStringW& entry, std::string& type, long& value) {
    std::string text = Narrow(entry);
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    type = text.substr(0, colon);
    // "AS:64" gives "AS" and 64. "AS:" has no digits, so Decimal returns -1 and the entry is
    // refused.
    value = Decimal(text.substr(colon + 1));
    return value >= 0;
}

template <class Owner>
bool AddBandwidths(Owner* owner, const std::vector<Utils::CStringW>& entries) {
    for (const auto& entry : entries) {
        std::string type;
        long value = 0;
        // A malformed entry is passed over and the rest still go out. The result is false only
        // when the model cannot make a field.
        if (!SplitBandwidth(entry, type, value)) continue;
        kv::BandwidthField* bw = owner->createBandwidth();
        if (!bw) return false;
        bw->setBandwidthType(kv::Bandwidth(type.c_str()));
        bw->setBandwidth(value);
    }
    return true;
}

// The inverse of SplitBandwidth: type AS with 64 becomes "AS:64", the form in which both the
// session and its lines keep bandwidths.
Utils::CStringW BandwidthEntry(kv::BandwidthField* bw) {
    std::string text = Text(bw->getBWType());
    text += ':';
    text += std::to_string(bw->getBandwidth());
    return Widen(text);
}

// The name becomes part of the format string, so it must hold no percent sign. The number only
// marks which check logged; it does not follow the source's own lines.
void LogOversize(const char* what, int line) {
    std::string format = std::string(what) + ": line %d oversize\n";
    Log().ErrorSB(kSignalLogCategory, format.c_str(), line);
}

// Parameters "mode" = "20" and "annexb" without a value for type 18 give "18 mode=20;annexb".
// Leaving out the equals sign keeps value-less texts such as the "0-15" of telephone events as
// they were received.
std::string FmtpValue(const char* pt, const std::vector<sLMFormatParam>& params) {
    std::string v = std::string(pt) + " ";
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) v += ';';
        v += params[i].szName;
        if (!Blank(params[i].szValue)) {
            v += '=';
            v += params[i].szValue;
        }
    }
    return v;
}

bool EqualNoCase(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

} // namespace


// ---- lifecycle and queries

CSdp::CSdp() { Clear(); }

CSdp::CSdp(const char* userName, const char* originAddress, const char* sessionName, const char* connectionAddress) {
    Initialize(userName, originAddress, sessionName, connectionAddress);
}

CSdp::~CSdp() = default;

void CSdp::Initialize(const char* userName, const char* originAddress, const char* sessionName,
                      const char* connectionAddress) {
    Clear();
    mUserName.Copy(userName);
    mOriginAddress.Copy(originAddress);
    mSessionName.Copy(sessionName);
    mConnectionAddress.Copy(connectionAddress);
}

// Puts back the defaults of a fresh description, session id "1" and version 1, and destroys the
// media lines, so pointers from GetMediaConnection end here. The offer or answer type is left as
// it is.
void CSdp::Clear() {
    mUserName.Copy(nullptr);
    mSessionName.Copy(nullptr);
    mOriginAddress.Copy(nullptr);
    mConnectionAddress.Copy(nullptr);
    mSessionId.Copy("1");
    mVersion = 1;
    mSessionDirection = 0;
    mMediaList.clear();
    mSessionBandwidthAttrs.clear();
}

void CSdp::Copy(const CSdp& other) {
    // Without this test Clear would empty the source before it is read.
    if (this == &other) return;
    Clear();
    mUserName = other.mUserName;
    mSessionName = other.mSessionName;
    mSessionId = other.mSessionId;
    mVersion = other.mVersion;
    mOriginAddress = other.mOriginAddress;
    mConnectionAddress = other.mConnectionAddress;
    mSessionBandwidthAttrs = other.mSessionBandwidthAttrs;
    // Each line is cloned, so the two descriptions share no CMedia and can be changed apart. The
    // clones come without a lookup table.
    for (const auto& m : other.mMediaList) mMediaList.push_back(std::make_unique<CMedia>(*m));
    mSdpType = other.mSdpType;
}

void CSdp::SetSessionBandwidthAttrs(const std::vector<Utils::CStringW>* attrs) {
    // Given its own list, the method must return before the clear below, which would otherwise
    // destroy the entries to be copied.
    if (attrs == &mSessionBandwidthAttrs) return;
    mSessionBandwidthAttrs.clear();
    if (attrs) mSessionBandwidthAttrs = *attrs;
}

// The record is copied into a new line at the end of the list. A record without formats still adds
// a line, with a format count of 0.
int CSdp::AddMedia(const sLMMediaConn* conn) {
    if (!conn) return 0;
    mMediaList.push_back(std::make_unique<CMedia>(conn));
    return 1;
}

// The description keeps ownership; the pointer holds until the line list is cleared or the
// description ends.
CMedia* CSdp::GetMediaConnection(int index) const {
    if (index < 0 || (size_t)index >= mMediaList.size()) return nullptr;
    return mMediaList[(size_t)index].get();
}

// A blank type counts every line. Otherwise the comparison is exact, so "Audio" does not count
// "audio" lines.
int CSdp::GetMediaCount(const char* mediaType) const {
    if (Blank(mediaType)) return (int)mMediaList.size();
    int n = 0;
    for (const auto& m : mMediaList)
        if (std::strcmp(Text(m->mMediaType), mediaType) == 0) ++n;
    return n;
}

namespace {

// Whether an answer's format is one the offer names: the same encoding at the same clock rate
// (and channels), whatever its payload type, as an answerer may number its own; a static payload
// type's clock is fixed (RFC 3551), so a rate written otherwise for it does not part them; a
// format without a name (a static payload type no line describes) is matched by payload type.
bool SameFormat(const char* id, const char* name, int32_t clock, int32_t channels, const char* offeredId,
                const char* offeredName, int32_t offeredClock, int32_t offeredChannels) {
    const bool samePt = std::strcmp(id, offeredId) == 0;
    // Without a name on both sides there is nothing but the payload type to compare, so an unnamed
    // "0" matches a named "0".
    if (Blank(name) || Blank(offeredName)) return samePt;
    if (!EqualNoCase(name, offeredName)) return false;
    const long pt = Decimal(id);
    // Payload types below 96 are taken as static here: "9 G722/16000" and "9 G722/8000" match.
    // From 96 on the number means nothing by itself and the clock has to agree.
    if (samePt && pt >= 0 && pt < 96) return true;
    // A clock or channel count of 0 or less means unknown and matches anything. So opus/48000/2 as
    // 111 matches opus/48000/2 as 96, while opus/48000/1 does not.
    const bool sameClock = clock <= 0 || offeredClock <= 0 || clock == offeredClock;
    return sameClock && (channels <= 0 || offeredChannels <= 0 || channels == offeredChannels);
}

// The formats of formats that other names, in the order of formats, or with byOther in the order
// of other; each kept once.
template <class Format, class Same>
std::vector<Format> CommonFormats(const std::vector<Format>& formats, const std::vector<Format>& other, Same same,
                                  bool byOther) {
    std::vector<Format> kept;
    // Indexed by position in formats whichever list leads, so a format is kept at most once even
    // when the other list names it twice.
    std::vector<bool> taken(formats.size(), false);
    // The outer list sets the order of the result. With formats 0, 8, 101 and other 8, 0, the
    // result is 0, 8 normally and 8, 0 with byOther.
    const auto& outer = byOther ? other : formats;
    const auto& inner = byOther ? formats : other;
    for (size_t i = 0; i < outer.size(); ++i)
        for (size_t j = 0; j < inner.size(); ++j) {
            const size_t own = byOther ? j : i;
            if (!taken[own] && same(formats[own], byOther ? outer[i] : inner[j])) {
                taken[own] = true;
                kept.push_back(formats[own]);
                // An outer entry stops at its first match, so it brings in one format at most.
                break;
            }
        }
    return kept;
}

// Keeps the formats that the offer names, in their order; false, and the offer's first format in
// their place, when there is none.
template <class Format, class Same>
bool KeepOffered(std::vector<Format>& formats, const std::vector<Format>& offered, Same same) {
    std::vector<Format> kept = CommonFormats(formats, offered, same, false);
    const bool any = !kept.empty();
    if (!any) {
        // A media line must list at least one format even when it is refused, so the first offered
        // one stands in. The caller must have checked that offered is not empty, as front has no
        // result otherwise.
        Format first = offered.front();
        if constexpr (!std::is_same_v<Format, sLMFormatToken>) first.params.clear();
        if constexpr (std::is_same_v<Format, sLMVideoFormat>) first.nRtcpFeedback = 0;
        kept.push_back(first);
    }
    formats = std::move(kept);
    return any;
}

// Keeps the formats that the answer names, in its order; unchanged, and false, when there is none.
template <class Format, class Same>
bool KeepAnswered(std::vector<Format>& formats, const std::vector<Format>& answered, Same same) {
    std::vector<Format> kept = CommonFormats(formats, answered, same, true);
    // Leaving the list whole keeps the line usable when the answer used names or numbers that
    // match nothing here.
    if (kept.empty()) return false;
    formats = std::move(kept);
    return true;
}

bool SameAudio(const sLMAudioFormat& f, const sLMAudioFormat& o) {
    return SameFormat(f.szId, f.szName, f.nClockRate, f.nChannels, o.szId, o.szName, o.nClockRate, o.nChannels);
}

bool SameVideo(const sLMVideoFormat& f, const sLMVideoFormat& o) {
    // Video has no channel count; 0 on both sides makes SameFormat pass over that comparison.
    return SameFormat(f.szId, f.szName, f.nClockRate, 0, o.szId, o.szName, o.nClockRate, 0);
}

bool SameToken(const sLMFormatToken& f, const sLMFormatToken& o) { return std::strcmp(f.szToken, o.szToken) == 0; }

} // namespace

const CMedia* CSdp::MatchingLine(const CSdp& other, size_t index) const {
    const CMedia& line = *mMediaList[index];
    // The other's line of this type in the same place among the lines of the type.
    int place = 0;
    // Counts the earlier lines of the same type. For audio, video, audio and index 2 the place is
    // 1, so the second audio line of the other description is wanted.
    for (size_t j = 0; j < index; ++j)
        if (std::strcmp(Text(mMediaList[j]->mMediaType), Text(line.mMediaType)) == 0) ++place;
    // The type test comes first in the condition, so place goes down only on lines of the type and
    // reaches 0 at the wanted one. Too few such lines gives null.
    for (const auto& o : other.mMediaList)
        if (std::strcmp(Text(o->mMediaType), Text(line.mMediaType)) == 0 && place-- == 0) return o.get();
    return nullptr;
}

// Cuts this answer down to what the offer listed, keeping this side's order, parameters and
// payload numbers. Lines pair up by type and place, and a line without a counterpart stays
// unchanged.
void CSdp::KeepOfferedFormats(const CSdp& offer) {
    for (size_t i = 0; i < mMediaList.size(); ++i) {
        CMedia& line = *mMediaList[i];
        const CMedia* offered = MatchingLine(offer, i);
        // Also what KeepOffered relies on: past this test the offer's list has a first format to
        // fall back on.
        if (!offered || offered->GetFormatCount() == 0) continue;
        bool any = false;
        if (line.IsAudio()) {
            any = KeepOffered(line.mAudioFormats, offered->mAudioFormats, SameAudio);
            // GetFormatId and the builders go by mFormatCount, so it has to follow the vector, or
            // they would read past a list that became shorter.
            line.mFormatCount = (int32_t)line.mAudioFormats.size();
        } else if (line.IsVideo()) {
            any = KeepOffered(line.mVideoFormats, offered->mVideoFormats, SameVideo);
            line.mFormatCount = (int32_t)line.mVideoFormats.size();
        } else {
            any = KeepOffered(line.mFormatTokens, offered->mFormatTokens, SameToken);
            line.mFormatCount = (int32_t)line.mFormatTokens.size();
        }
        // Nothing offered can be received on it: the stream is refused, as RFC 3264 (6) does it.
        if (!any && line.mPort != 0) {
            Log().ErrorSB(kNQSIPLogCategory,
                          "CSdp::KeepOfferedFormats: the answer's %s line holds none of the offered formats; "
                          "it is refused\n",
                          Text(line.mMediaType));
            // Port 0 is how SDP refuses a stream. The line itself stays in the list, because
            // answer lines correspond to offer lines by position.
            line.mPort = 0;
        }
    }
}

// Narrows a further offer to what the peer has accepted, in the peer's order of preference. An
// answer of 8, 0 turns the formats 0, 8, 101 into 8, 0, each with this side's own parameters.
void CSdp::KeepAnsweredFormats(const CSdp& answer) {
    for (size_t i = 0; i < mMediaList.size(); ++i) {
        CMedia& line = *mMediaList[i];
        const CMedia* answered = MatchingLine(answer, i);
        // A stream the answer refused, or a new one, is offered with all it can receive.
        if (!answered || answered->mPort == 0 || answered->GetFormatCount() == 0) continue;
        if (line.IsAudio()) {
            KeepAnswered(line.mAudioFormats, answered->mAudioFormats, SameAudio);
            line.mFormatCount = (int32_t)line.mAudioFormats.size();
        } else if (line.IsVideo()) {
            KeepAnswered(line.mVideoFormats, answered->mVideoFormats, SameVideo);
            line.mFormatCount = (int32_t)line.mVideoFormats.size();
        } else {
            KeepAnswered(line.mFormatTokens, answered->mFormatTokens, SameToken);
            line.mFormatCount = (int32_t)line.mFormatTokens.size();
        }
    }
}

// The first line that states a direction speaks for the whole description; 0 when none does or
// there are no lines.
int CSdp::GetMediaDirection() const {
    for (const auto& m : mMediaList)
        if (m->mDirection != 0) return m->mDirection;
    return 0;
}

// Replaces the content of out with, for example, "audio:3,video:1", or "audio,video" without
// counts. No lines give an empty text.
void CSdp::GetMediaSummary(NQSIP::CStr& out, int withCounts) const {
    std::string text;
    for (size_t i = 0; i < mMediaList.size(); ++i) {
        if (i) text += ',';
        text += Text(mMediaList[i]->mMediaType);
        if (withCounts) text += ":" + std::to_string(mMediaList[i]->GetFormatCount());
    }
    out.Copy(text.c_str());
}

// ---- building

bool CSdp::GenerateSDP(kv::SessionDescription* sdp) const {
    if (!sdp) return false;
    kv::OriginField& origin = sdp->getOrigin();
    sdp->setVersion(0);
    origin.setUsername(Text(mUserName));
    // The id is kept as text and goes out as a number, so a text that does not start with digits
    // would be sent as 0.
    origin.setSessionId(std::atoll(Text(mSessionId)));
    origin.setSessionVersion(mVersion);
    origin.setNetworkType(kv::Sdp::IN);
    origin.setAddressType(AddressTypeOf(Text(mOriginAddress)));
    origin.setAddress(Text(mOriginAddress));
    sdp->setSessionName(Text(mSessionName));
    // Without a session address no connection is written here, and AddMediaSection then writes one
    // in each section that has an address of its own.
    if (!Blank(mConnectionAddress.GetBuf())) {
        kv::ConnectionField& c = sdp->getConnection();
        c.setNetworkType(kv::Sdp::IN);
        c.setAddressType(AddressTypeOf(Text(mConnectionAddress)));
        c.setAddress(Text(mConnectionAddress));
    }
    if (!AddBandwidths(sdp, mSessionBandwidthAttrs)) return false;
    // SDP requires a time line; start and stop of 0 describe a session without time limits.
    kv::TimeDescription* t = sdp->createTimeDescription();
    if (!t) return false;
    t->getTime().setStartTime(0);
    t->getTime().setStopTime(0);
    // The sections follow the order of the list, which a peer relies on to pair its answer with
    // the offer.
    for (const auto& m : mMediaList) {
        if (m->IsAudio()) SetAudioMediaInSDP(sdp, m.get());
        else if (m->IsVideo()) SetVideoMediaInSDP(sdp, m.get());
        else SetMediaInSDP(sdp, m.get());
    }
    return true;
}

namespace {

kv::Direction DirectionOf(int code) {
    switch (code) {
    case 401: return kv::Direction::SENDONLY;
    case 402: return kv::Direction::RECVONLY;
    case 404: return kv::Direction::INACTIVE;
    case 405: return kv::Direction::SENDRECV;
    // 403, the code DirectionCode gives for a two-way stream, arrives here and sets no explicit
    // direction. SDP takes a stream without one as sendrecv, so the meaning is kept; 405 states it
    // outright.
    default: return kv::Direction::NONE;
    }
}

// The media line, its connection, bandwidth and direction; null when no section can be made.
kv::MediaDescription* AddMediaSection(kv::SessionDescription* sdp, const CMedia* media, const char* sessionAddress) {
    if (!sdp || !media) return nullptr;
    kv::MediaDescription* md = sdp->createMediaDescription();
    if (!md) return nullptr;
    md->setMediaType(kv::MediaType(Text(media->mMediaType)));
    md->setPort(media->mPort);
    md->setProtocol(Text(media->mTransport));
    if (!AddBandwidths(md, media->mBandwidthAttrs)) return nullptr;
    std::string fmt;
    // The ids are joined by spaces in list order, such as "0 8 101", which in SDP is the order of
    // preference.
    for (int i = 0; i < media->GetFormatCount(); ++i) {
        if (i) fmt += ' ';
        fmt += media->GetFormatId(i);
    }
    if (!fmt.empty()) md->setFmt(fmt.c_str());
    const char* address = media->mAddress.GetBuf();
    // A connection equal to the session's would only repeat it, so it is left out; the receiver
    // falls back on the session's, as ParseMediaFromSDP does.
    if (!Blank(address) && (Blank(sessionAddress) || std::strcmp(address, sessionAddress) != 0)) {
        kv::ConnectionField& c = md->getConnection();
        c.setNetworkType(kv::Sdp::IN);
        c.setAddressType(AddressTypeOf(address));
        c.setAddress(address);
    }
    md->setDirection(DirectionOf(media->mDirection));
    return md;
}

// The "a=rtcp-fb" values of a video line ("<payload type or *> <type> [<parameter>]", RFC 4585):
// the picture loss indication and full intra request each grants go to its format, or to every
// format for "*". Other kinds (nack alone, trr-int, ack, tmmbr) and lines naming no format of the
// line are passed over. The formats are found through an index made once, so that a line of many
// formats with as many feedback lines costs their sum, not their product.
void TakeRtcpFeedback(kv::MediaDescription* md, CMedia* media) {
    const long count = md->getRtcpfbCount();
    if (count == 0 || media->mVideoFormats.empty()) return;
    // The keys are views into the szId arrays of the formats, so the format vector must not grow
    // or be replaced while this map lives. A multimap lets a payload type that is listed twice
    // receive its bits in both places.
    std::unordered_multimap<std::string_view, size_t> byId;
    byId.reserve(media->mVideoFormats.size());
    for (size_t i = 0; i < media->mVideoFormats.size(); ++i) byId.emplace(media->mVideoFormats[i].szId, i);
    uint32_t everyFormat = 0;
    for (long i = 0; i < count; ++i) {
        kv::AttributeField* a = md->getRtcpfb(i);
        const std::vector<std::string> words = Split(a ? Text(a->getValue()) : "", " ");
        // A payload type and a kind are the least a useful value has. A missing third word becomes
        // an empty parameter, which matches neither pair below.
        if (words.size() < 2) continue;
        std::string kind = words[1], parameter = words.size() > 2 ? words[2] : "";
        for (char& c : kind) c = (char)std::tolower((unsigned char)c);
        for (char& c : parameter) c = (char)std::tolower((unsigned char)c);
        // "96 nack pli" sets the picture loss bit on format 96 and "96 ccm fir" the intra request
        // bit. "96 nack" has no parameter and gives 0.
        const uint32_t bit = kind == "nack" && parameter == "pli" ? kLMRtcpFeedbackPli
                             : kind == "ccm" && parameter == "fir" ? kLMRtcpFeedbackFir
                                                                   : 0;
        if (bit == 0) continue;
        if (words[0] == "*") {
            // Bits for "*" are gathered and applied once after the loop, so many such lines do not
            // walk all the formats each time.
            everyFormat |= bit;
            continue;
        }
        auto range = byId.equal_range(words[0]);
        for (auto it = range.first; it != range.second; ++it) media->mVideoFormats[it->second].nRtcpFeedback |= bit;
    }
    if (everyFormat != 0)
        for (auto& f : media->mVideoFormats) f.nRtcpFeedback |= everyFormat;
}

// Gives "111 opus/48000/2", or "96 H264/90000" with channels 0. Without a clock rate the channels
// are dropped too, since their place comes after the rate.
std::string RtpMap(const char* pt, const char* name, int clock, int channels) {
    std::string v = std::string(pt) + " " + name;
    if (clock > 0) {
        v += "/" + std::to_string(clock);
        if (channels > 0) v += "/" + std::to_string(channels);
    }
    return v;
}

} // namespace

bool CSdp::SetAudioMediaInSDP(kv::SessionDescription* sdp, CMedia* media) const {
    kv::MediaDescription* md = AddMediaSection(sdp, media, mConnectionAddress.GetBuf());
    if (!md) return false;
    // Appended last format first, so the first format's lines close the list.
    for (int i = media->GetFormatCount() - 1; i >= 0; --i) {
        const sLMAudioFormat& f = media->mAudioFormats[(size_t)i];
        // A format without a name gets neither rtpmap nor fmtp; its payload type on the media line
        // is all the peer sees of it.
        if (Blank(f.szName)) continue;
        md->addAttribute("rtpmap", RtpMap(f.szId, f.szName, f.nClockRate, f.nChannels).c_str());
        if (!f.params.empty()) md->addAttribute("fmtp", FmtpValue(f.szId, f.params).c_str());
    }
    // SRTP attributes are written for audio lines only, after the format attributes.
    BuildSRTPAttrs(media, md);
    return true;
}

bool CSdp::SetVideoMediaInSDP(kv::SessionDescription* sdp, CMedia* media) const {
    kv::MediaDescription* md = AddMediaSection(sdp, media, mConnectionAddress.GetBuf());
    if (!md) return false;
    for (int i = media->GetFormatCount() - 1; i >= 0; --i) {
        const sLMVideoFormat& f = media->mVideoFormats[(size_t)i];
        if (Blank(f.szName)) continue;
        // 0 channels keeps the channel part out of the video rtpmap. The attributes of one format
        // are added in the order rtpmap, fmtp, rtcp-fb.
        md->addAttribute("rtpmap", RtpMap(f.szId, f.szName, f.nClockRate, 0).c_str());
        if (!f.params.empty()) md->addAttribute("fmtp", FmtpValue(f.szId, f.params).c_str());
        if (f.nRtcpFeedback & kLMRtcpFeedbackPli) md->addAttribute("rtcp-fb", (std::string(f.szId) + " nack pli").c_str());
        if (f.nRtcpFeedback & kLMRtcpFeedbackFir) md->addAttribute("rtcp-fb", (std::string(f.szId) + " ccm fir").c_str());
    }
    return true;
}

bool CSdp::SetMediaInSDP(kv::SessionDescription* sdp, CMedia* media) const {
    // Other media types have no per-format attributes here: their format texts are already on the
    // media line that AddMediaSection makes.
    return AddMediaSection(sdp, media, mConnectionAddress.GetBuf()) != nullptr;
}

int CSdp::BuildSRTPAttrs(CMedia* media, kv::MediaDescription* md) const {
    if (!media) return 0;
    // Transport capabilities come first, then crypto attributes, then the configurations that
    // refer to both by index.
    BuildTCapAttrs(media, md);
    BuildCryptoAttr(media, md);
    BuildCfgAttrs(media, md);
    return 1;
}

namespace {
bool AddAttr(kv::MediaDescription* md, const char* name, const std::string& value, const char* failure) {
    // A null section counts as a failure, so the builders can pass md on without testing it. The
    // failure text is logged as data, not used as a format.
    kv::AttributeField* a = md ? md->createAttribute() : nullptr;
    if (!a || !a->setAttribute(name, value.c_str())) {
        Log().ErrorSB(kSignalLogCategory, "%s", failure);
        return false;
    }
    return true;
}
} // namespace

int CSdp::BuildTCapAttrs(CMedia* media, kv::MediaDescription* md) const {
    // Transport capabilities belong in an offer that negotiates; in the other cases there is
    // nothing to write and the result is still 1.
    if (!media || mSdpType != kLMSdpOffer || !media->mCapNeg) return 1;
    for (const auto& cap : media->mCapTransports) {
        // Index 0 marks an entry that came from no capability line, as CompleteSRTPParams adds it,
        // so it is not announced. Entry 1 with RTP/SAVP gives "1 RTP/SAVP".
        if (cap.capIndex == 0 || Blank(cap.transport.GetBuf())) continue;
        std::string v = std::to_string(cap.capIndex) + " " + Text(cap.transport);
        if (!AddAttr(md, "tcap", v, "CSdp::BuildTCapAttrs: createAttribute fails \n")) return 0;
    }
    return 1;
}

// Gives the value text alone, without a session description to write it to; 0 for a null
// parameter.
int CSdp::BuildCryptoAttr(NQSIP::CStr& out, const CLMCryptoParam* param) {
    if (!param) return 0;
    return BuildCryptoAttrValue(out, *param);
}

int CSdp::BuildCryptoAttr(CMedia* media, kv::MediaDescription* md) const {
    if (!media) return 0;
    // Without negotiation, keys go out only on a line whose transport is exactly RTP/SAVP; a plain
    // RTP line succeeds with nothing written.
    if (!media->mCapNeg && std::strcmp(Text(media->mTransport), "RTP/SAVP") != 0) return 1;
    for (const auto& crypto : media->mCryptoParams) {
        // While negotiating, a configuration names a key by its index, so one with index 0 could
        // not be referred to.
        if (media->mCapNeg && crypto.capIndex == 0) continue;
        NQSIP::CStr value;
        if (Blank(crypto.suite) || !BuildCryptoAttrValue(value, crypto)) continue;
        bool ok;
        // A negotiating offer wraps the key as a capability, "1 crypto:" and the value. An answer,
        // or a line without negotiation, writes it as an ordinary crypto attribute.
        if (media->mCapNeg && mSdpType == kLMSdpOffer)
            ok = AddAttr(md, "acap", std::to_string(crypto.capIndex) + " crypto:" + Text(value),
                         "CSdp::BuildCryptoAttr: createAttribute fails \n");
        else
            ok = AddAttr(md, "crypto", Text(value), "CSdp::BuildCryptoAttr: createAttribute fails \n");
        if (!ok) return 0;
    }
    return 1;
}

int CSdp::BuildCfgAttrs(CMedia* media, kv::MediaDescription* md) const {
    if (!media || !media->mCapNeg) return 1;
    for (const auto& cfg : media->mCapCfgs) {
        if (cfg.cfgIndex == 0) continue;
        int t = cfg.transportIndex;
        // Only the first attribute index of a configuration is written, even when it holds
        // several.
        int a = cfg.attrIndexes.empty() ? 0 : cfg.attrIndexes.front();
        // A configuration that names neither a transport nor an attribute says nothing, so it is
        // left out.
        if (t == 0 && a == 0) continue;
        std::string v = std::to_string(cfg.cfgIndex) + " ";
        // Configuration 1 with transport 1 and attribute 2 gives "1 t=1 a=2". Without a transport
        // two spaces stand before "a=", which Split skips when such a text is read back.
        if (t) v += "t=" + std::to_string(t);
        if (a) v += " a=" + std::to_string(a);
        if (!AddAttr(md, mSdpType == kLMSdpOffer ? "pcfg" : "acfg", v, "CSdp::BuildCfgAttrs: createAttribute fails \n"))
            return 0;
    }
    return 1;
}

// ---- parsing

bool CSdp::NamesTooManyFormats(kv::SessionDescription* sdp) {
    if (!sdp) return false;
    for (long i = 0; i < sdp->getMediaDescriptionCount(); ++i) {
        const kv::MediaDescription* md = sdp->getMediaDescription(i);
        if (!md) continue;
        // Codecs and the tokens of the format text are added together, as a section may have
        // either. The loop stops as soon as the limit is passed, so a very long text is not read
        // to its end.
        long formats = md->getCodecCount();
        bool inToken = false;
        for (const char* p = Text(md->getFmt()); *p && formats <= kMaxFormatsPerMedia; ++p) {
            const bool blank = *p == ' ';
            if (!blank && !inToken) ++formats;
            // A token is counted at its first character, where a blank or the start precedes it,
            // so runs of spaces count nothing.
            inToken = !blank;
        }
        if (formats > kMaxFormatsPerMedia) return true;
    }
    return false;
}

bool CSdp::ParseSDP(kv::SessionDescription* sdp) {
    // No description is not an error: the call succeeds and adds nothing.
    if (!sdp) return true;
    // Checked before anything is stored, so a refused description leaves this object unchanged and
    // no format vectors are made for it.
    if (NamesTooManyFormats(sdp)) {
        Log().ErrorSB(kNQSIPLogCategory, "CSdp::ParseSDP: a media line names more than %ld formats\n",
                      kMaxFormatsPerMedia);
        return false;
    }
    kv::OriginField& origin = sdp->getOrigin();
    // An origin without a user name refuses the description. The name is only tested, not stored;
    // of the origin only the version is kept.
    if (origin.getUsername().isNull() || origin.getUsername().length() == 0) return false;
    mVersion = (int32_t)origin.getSessionVersion();
    // Read before the media sections, which take this address when they state none of their own.
    mConnectionAddress.Copy(Text(sdp->getConnection().getAddress()));
    for (long i = 0; i < sdp->getBandwidthCount(); ++i)
        if (kv::BandwidthField* bw = sdp->getBandwidth(i)) mSessionBandwidthAttrs.push_back(BandwidthEntry(bw));
    // A direction stated for the whole session holds for every section that states none.
    mSessionDirection = sdp->getDirection();
    for (long i = 0; i < sdp->getMediaDescriptionCount(); ++i) {
        kv::MediaDescription* md = sdp->getMediaDescription(i);
        if (!md) return false;
        auto media = std::make_unique<CMedia>();
        // A section that cannot be read is dropped and the others are still taken, so the line
        // list may be shorter than the received description. New lines are added after those
        // already present.
        if (ParseMediaFromSDP(md, media.get())) mMediaList.push_back(std::move(media));
    }
    return true;
}

namespace {

int DirectionCode(kv::Direction d) {
    switch ((kv::Direction::Type)d) {
    case kv::Direction::RECVONLY: return 402;
    case kv::Direction::SENDONLY: return 401;
    case kv::Direction::INACTIVE: return 404;
    // Both an explicit sendrecv and no statement at all give 403, as SDP treats the two alike.
    default: return 403;
    }
}

bool IsSavp(const CMedia* media) { return std::strcmp(Text(media->mTransport), "RTP/SAVP") == 0; }

} // namespace

bool CSdp::ParseMediaFromSDP(kv::MediaDescription* md, CMedia* media) {
    if (!md || !media) return false;
    // The type goes in first, because IsAudio and IsVideo read it and every later step branches on
    // them.
    media->mMediaType.Copy(md->getMedia().toString());
    std::string host = Text(md->getConnection().getAddress());
    // A section's own address wins; the session's stands in only when the section has none.
    media->mAddress.Copy(host.empty() ? Text(mConnectionAddress) : host.c_str());
    media->mPort = (int32_t)md->getPort();
    media->mTransport.Copy(Text(md->getProtocolString()));
    media->mCapNeg = false;
    for (long i = 0; i < md->getBandwidthCount(); ++i)
        if (kv::BandwidthField* bw = md->getBandwidth(i)) media->mBandwidthAttrs.push_back(BandwidthEntry(bw));
    kv::Direction direction = md->getDirection();
    if (direction == kv::Direction::NONE) direction = (kv::Direction::Type)mSessionDirection;
    media->mDirection = DirectionCode(direction);

    std::string formats;
    if (md->getCodecCount() == 0) {
        formats = Text(md->getFmt());
    } else {
        // Making the format list from the codecs gives format i and codec i the same payload type.
        // The rtpmap check further down relies on this when it uses a format's index to fetch its
        // codec.
        for (long i = 0; i < md->getCodecCount(); ++i) {
            if (i) formats += ' ';
            formats += std::to_string(md->getCodec(i)->getPayloadType());
        }
    }
    // Creates the formats and their lookup table, so it must come before each step that attaches a
    // name, parameter or feedback bit to a format.
    if (!ParseMediaFormats(formats.c_str(), media)) return false;

    for (long i = 0; i < md->getCodecCount(); ++i) {
        kv::Codec* codec = md->getCodec(i);
        if (!ProcessFormatSpecs(codec, media)) return false;
        std::string pt = std::to_string(codec->getPayloadType());
        if (media->IsAudio()) {
            std::string params;
            // The codec may hold its fmtp text in a typed field, silence first, then bit rate; the
            // general text is read only when both are unset.
            if (codec->getSilence() != kv::Silence::NONE) params = codec->getSilence().toString();
            else if (codec->getBitRate() != kv::BitRate::NONE) params = codec->getBitRate().toString();
            else params = Text(codec->getFmtp());
            if (!params.empty() && !ParseAudioFmtpSpecs(pt.c_str(), params.c_str(), media, (int)params.size() + 1))
                Log().ErrorSB(kNQSIPLogCategory, "ParseMediaFromSDP: ParseAudioFmtpSpecs() returned error\n");
        } else if (media->IsVideo()) {
            const char* name = nullptr;
            switch (codec->getType()) {
            case kv::Codec::H264: name = "h264"; break;
            case kv::Codec::H263: name = "h263"; break;
            case kv::Codec::H263_1998: name = "h263-1998"; break;
            default: break;
            }
            // Only these video codecs keep parameters in fields of their own. Others get theirs
            // from fmtp attributes in the general list below.
            if (!name) continue;
            // The formats were made from the codecs' payload types: the codec's format is found
            // by its own, and the line is walked only when it names that payload type twice.
            sLMVideoFormat* format = nullptr;
            const int at = media->FindFormat(pt.c_str());
            // The lookup gives the first format with this payload type. If its name is another
            // codec's, the number is listed twice and the walk looks for the entry with both the
            // name and the number.
            if (at >= 0 && EqualNoCase(media->mVideoFormats[(size_t)at].szName, name)) {
                format = &media->mVideoFormats[(size_t)at];
            } else if (at >= 0) {
                for (auto& f : media->mVideoFormats)
                    if (EqualNoCase(f.szName, name) && Decimal(f.szId) == codec->getPayloadType()) {
                        format = &f;
                        break;
                    }
            }
            if (!format) continue;
            if (codec->getType() == kv::Codec::H264) AddH264FormatParams(format, codec);
            else AddH263FormatParams(format, codec);
        }
    }

    // Runs after the formats exist, as the bits are stored in them.
    if (media->IsVideo()) TakeRtcpFeedback(md, media);

    if (IsSavp(media)) {
        // Taken from last to first, with the position in the stack's list as the index.
        // GetCryptoParams reverses them again, so the application sees the original order. One
        // unreadable key refuses the whole line.
        for (long i = md->getCryptoCount() - 1; i >= 0; --i) {
            kv::AttributeField* a = md->getCrypto(i);
            if (a && !ParseCryptoAttrs(Text(a->getValue()), media, (int)i)) {
                Log().ErrorSB(kNQSIPLogCategory, "ParseMediaFromSDP: ParseCryptoAttrs() returned error at index=%d\n",
                              (int)i);
                return false;
            }
        }
    }

    // One attribute by name, as the other-attribute list and the model's own lists give it.
    auto apply = [&](const char* name, const char* value) -> bool {
        if (Blank(name)) return true;
        // A second rtpmap line of a described format is kept by the SIP stack as written; the
        // format keeps its first, as the stack does.
        if (!std::strcmp(name, "rtpmap")) {
            const std::vector<std::string> words = Split(value ? value : "", " ");
            const long pt = words.empty() ? -1 : Decimal(words[0]);
            // The formats were made from the codecs in order: the first format of a payload
            // type is the first codec of it.
            const int at = pt >= 0 && md->getCodecCount() > 0 ? media->FindFormat(std::to_string(pt).c_str()) : -1;
            const kv::Codec* described = at >= 0 ? md->getCodec(at) : nullptr;
            // Unless the codec already has its mapping, the value is parsed here; that also covers
            // sections without codecs, for which at stays -1.
            return described && described->isMapped() ? true : ParseFormatSpecs(value, media);
        }
        if (!std::strcmp(name, "fmtp")) return ParseFmtpSpecs(value, media);
        // On a transport other than RTP/SAVP a crypto attribute is passed over without being read,
        // so a malformed one there does not refuse the line.
        if (!std::strcmp(name, "crypto")) return IsSavp(media) ? ParseCryptoAttrs(value, media, 0) : true;
        // Capabilities and proposed configurations are read from an offer, the chosen
        // configuration from an answer. The type must therefore be set before parsing; under the
        // wrong one these attributes are ignored.
        if (mSdpType == kLMSdpOffer) {
            if (!std::strcmp(name, "tcap")) return ParseTCapAttrs(value, media);
            if (!std::strcmp(name, "acap")) return ParseACapAttrs(value, media);
            if (!std::strcmp(name, "pcfg")) return ParsePCfgAttrs(value, media);
        }
        if (mSdpType == kLMSdpAnswer && !std::strcmp(name, "acfg")) return ParseACfgAttrs(value, media);
        // Unknown attributes are accepted and ignored, so that extensions do not cost the stream.
        return true;
    };
    for (long i = md->getAttributeCount() - 1; i >= 0; --i) {
        kv::AttributeField* a = md->getAttribute(i);
        // One known attribute that cannot be read refuses the whole line, and ParseSDP then drops
        // it.
        if (a && !apply(Text(a->getName()), Text(a->getValue()))) return false;
    }
    // The SIP stack files the capability attributes of a received body in lists of their own.
    struct {
        // Each entry pairs an attribute name with the member functions that count and fetch its
        // list, so a single loop feeds all three lists through apply.
        const char* name;
        long (kv::MediaDescription::*count)() const;
        kv::AttributeField* (kv::MediaDescription::*item)(long) const;
    } const lists[] = {{"tcap", &kv::MediaDescription::getTcapCount, &kv::MediaDescription::getTcap},
                       {"acap", &kv::MediaDescription::getAcapCount, &kv::MediaDescription::getAcap},
                       {"pcfg", &kv::MediaDescription::getPcfgCount, &kv::MediaDescription::getPcfg}};
    for (const auto& l : lists)
        for (long i = (md->*l.count)() - 1; i >= 0; --i)
            if (kv::AttributeField* a = (md->*l.item)(i))
                if (!apply(l.name, Text(a->getValue()))) return false;
    if (!md->getAcfg().isNull() && !apply("acfg", Text(md->getAcfg()))) return false;

    // Has to be last: it judges the crypto entries and the negotiation flag that the steps above
    // have gathered.
    return CompleteSRTPParams(media);
}

bool CSdp::ParseMediaFormats(const char* text, CMedia* media) {
    if (!media || Blank(text)) return false;
    std::vector<std::string> tokens = Split(text, " ");
    // Drops earlier formats and makes one empty entry per token, so token k belongs to entry k. "0
    // 8 101" gives three.
    media->ResetFormats((int)tokens.size());
    for (size_t k = 0; k < tokens.size(); ++k) {
        if (media->IsAudio()) {
            SetAudioFormatID(media->mAudioFormats[k], tokens[k].c_str());
        } else if (media->IsVideo()) {
            // An id that does not fit refuses the line for video and other types. For audio
            // SetAudioFormatID logs it and parsing goes on.
            if (!Put(media->mVideoFormats[k].szId, 16, tokens[k])) {
                LogOversize("ParseMediaFormats", 2646);
                return false;
            }
        } else if (!Put(media->mFormatTokens[k].szToken, 32, tokens[k])) {
            LogOversize("ParseMediaFormats", 2657);
            return false;
        }
    }
    // Done once all ids are set, because the table holds copies of them and would not notice a
    // later change.
    media->IndexFormats();
    return true;
}

void CSdp::SetAudioFormatID(sLMAudioFormat& format, const char* token) {
    if (!token) return;
    if (!Put(format.szId, sizeof format.szId, token)) {
        LogOversize("SetAudioFormatID", 2680);
        return;
    }
    static const struct {
        const char* pt;
        const char* name;
    } kStatic[] = {{"0", "PCMU"}, {"4", "G723"}, {"8", "PCMA"}, {"9", "G722"}, {"18", "G729"}, {"19", "ISAC"}};
    // Payload types that may come without an rtpmap get their name and defaults here: "8" becomes
    // PCMA at 8000 Hz, mono, with 160 samples, which is 20 ms. A later rtpmap overwrites name,
    // rate and channels. The match is on text, so "08" finds nothing.
    for (const auto& s : kStatic) {
        if (std::strcmp(token, s.pt) != 0) continue;
        std::strcpy(format.szName, s.name);
        format.nClockRate = 8000;
        format.nFrameSamples = 160;
        format.nPacketSamples = 160;
        format.nChannels = 1;
    }
}

bool CSdp::ProcessFormatSpecs(kv::Codec* codec, CMedia* media) {
    if (!codec) return false;
    // Rebuilds an rtpmap text such as "0 PCMU/8000/1" from the codec's fields, so codecs and
    // received attributes go through the same parser.
    std::string text = std::to_string(codec->getPayloadType()) + " " + Text(codec->getName()) + "/" +
                       std::to_string(codec->getClockRate()) + "/" + std::to_string(codec->getChannels());
    return ParseFormatSpecs(text.c_str(), media);
}

namespace {
// Decimal digits at p, advancing past them; 0 when there are none. Saturates far above any
// clock rate or channel count.
int32_t ReadDigits(const char*& p) {
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        // The value stops growing at nine digits, at most 999999999, which an int32_t holds. The
        // remaining digits are still consumed, so that the caller finds the slash behind them.
        if (v < 100000000) v = v * 10 + (*p - '0');
        ++p;
    }
    return (int32_t)v;
}
} // namespace

bool CSdp::ParseFormatSpecs(const char* value, CMedia* media) {
    if (!value || !media) return false;
    const char* p = value;
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p && *p != ' ') ++p;
    std::string pt(start, (size_t)(p - start));
    if (pt.empty()) return false;
    while (*p == ' ') ++p;
    start = p;
    while (*p && *p != ' ' && *p != '/') ++p;
    std::string name(start, (size_t)(p - start));
    const int at = media->IsAudio() || media->IsVideo() ? media->FindFormat(pt.c_str()) : -1;
    // An rtpmap for a payload type that the media line does not list is ignored, not an error.
    // Lines other than audio and video land here too.
    if (at < 0) return true;
    if (media->IsAudio()) {
        sLMAudioFormat& f = media->mAudioFormats[(size_t)at];
        if (!Put(f.szName, sizeof f.szName, name)) {
            LogOversize("ParseFormatSpecs", 2916);
            return false;
        }
        // "111 opus/48000/2" stores the name, then 48000, then 2. A part that is missing keeps the
        // value the format already had, such as the one channel set by ResetFormats.
        if (*p == '/') {
            ++p;
            f.nClockRate = ReadDigits(p);
            if (*p == '/') {
                ++p;
                f.nChannels = ReadDigits(p);
            }
        }
    } else {
        sLMVideoFormat& f = media->mVideoFormats[(size_t)at];
        if (!Put(f.szName, sizeof f.szName, name)) {
            LogOversize("ParseFormatSpecs", 2997);
            return false;
        }
        if (*p == '/') {
            ++p;
            f.nClockRate = ReadDigits(p);
        }
    }
    return true;
}

bool CSdp::ParseFmtpSpecs(const char* value, CMedia* media) {
    if (!value || !media) return false;
    // A value of nothing but spaces is logged as well; an empty one is refused by the test for a
    // payload type below.
    if (Blank(value) && *value) {
        LogOversize("ParseFmtpSpecs", 3070);
        return false;
    }
    const char* p = value;
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p && *p != ' ') ++p;
    std::string pt(start, (size_t)(p - start));
    // A payload type with no space behind it, such as "97", carries no parameters and is refused.
    // For an fmtp from the attribute list that drops the line, while a failure on a codec's own
    // audio text is only logged.
    if (pt.empty() || !*p) return false;
    while (*p == ' ') ++p;
    std::string text = p;
    if (media->IsAudio()) return ParseAudioFmtpSpecs(pt.c_str(), text.c_str(), media, (int)text.size() + 1);
    if (media->IsVideo()) return ParseVideoFmtpSpecs(pt.c_str(), text.c_str(), media, (int)text.size() + 1);
    return true;
}

bool CSdp::ParseAudioFmtpSpecs(const char* payloadType, const char* text, CMedia* media, int /*length*/) {
    if (!payloadType || !text || !media || !media->IsAudio()) return false;
    const int at = media->FindFormat(payloadType);
    if (at < 0) return false;
    sLMAudioFormat* format = &media->mAudioFormats[(size_t)at];
    // Parameters are separated by semicolons, so there is one more of them than semicolons.
    // Counting first checks the limit before any memory is taken for them.
    size_t count = 1;
    for (const char* q = text; *q; ++q)
        if (*q == ';') ++count;
    if (count > kMaxFormatParams) return false;
    std::vector<sLMFormatParam> params(count);
    const char* p = text;
    for (size_t i = 0; i < count; ++i) {
        // "mode=20; annexb=no" is read as mode with 20, then annexb with no. "0-15" has no equals
        // sign and becomes a name with an empty value. A trailing semicolon leaves an empty last
        // entry.
        const char* start = p;
        while (*p && *p != '=' && *p != ';') ++p;
        if (!Put(params[i].szName, sizeof params[i].szName, std::string(start, (size_t)(p - start)))) {
            LogOversize("ParseAudioFmtpSpecs", 3177);
            return false;
        }
        if (*p == '=') {
            start = ++p;
            while (*p && *p != ';') ++p;
            if (!Put(params[i].szValue, sizeof params[i].szValue, std::string(start, (size_t)(p - start)))) {
                LogOversize("ParseAudioFmtpSpecs", 3204);
                return false;
            }
        }
        if (*p == ';') {
            // Spaces after the separator are skipped, or they would become part of the next name.
            ++p;
            while (*p == ' ') ++p;
        }
    }
    // Moved in only after the whole text was read, so a failure leaves the format's earlier
    // parameters in place.
    format->params = std::move(params);
    return true;
}

bool CSdp::ParseVideoFmtpSpecs(const char* payloadType, const char* text, CMedia* media, int /*length*/) {
    if (!payloadType || !text || !media || !media->IsVideo()) return false;
    const int at = media->FindFormat(payloadType);
    if (at < 0) return false;
    sLMVideoFormat* format = &media->mVideoFormats[(size_t)at];
    size_t count = 0;
    // Counts equals signs, including those inside values such as base64 padding, so it is an upper
    // bound on the number of parameters.
    for (const char* q = text; *q; ++q)
        if (*q == '=') ++count;
    if (count > kMaxFormatParams) return false;
    std::vector<sLMFormatParam> params;
    for (const std::string& token : Split(text, " ;")) {
        // Splits at the first equals sign: "sprop-parameter-sets=Z0IA==" keeps the two padding
        // signs in the value. A token without one refuses the text.
        size_t eq = token.find('=');
        if (eq == std::string::npos) return false;
        if (params.size() >= count) {
            LogOversize("ParseVideoFmtpSpecs", 3300);
            return false;
        }
        sLMFormatParam param;
        // Names may have up to 30 characters and values up to 126, and both must also fit their
        // arrays with a terminator.
        if (eq > 30 || !Put(param.szName, sizeof param.szName, token.substr(0, eq))) {
            LogOversize("ParseVideoFmtpSpecs", 3318);
            return false;
        }
        if (token.size() - eq - 1 > 126 || !Put(param.szValue, sizeof param.szValue, token.substr(eq + 1))) {
            LogOversize("ParseVideoFmtpSpecs", 3324);
            return false;
        }
        params.push_back(param);
    }
    format->params = std::move(params);
    return true;
}

void CSdp::AddNumericFormatParam(sLMVideoFormat* format, const char* name, unsigned int value) {
    if (!format || !name) return;
    sLMFormatParam param;
    Put(param.szName, sizeof param.szName, name);
    Put(param.szValue, sizeof param.szValue, std::to_string(value));
    format->params.push_back(param);
}

void CSdp::AddH264FormatParams(sLMVideoFormat* format, kv::Codec* codec) {
    if (!format || !codec) return;
    // Rebuilds the list from the codec, so calling it again does not add parameters twice.
    format->params.clear();
    if (codec->getProfile_idc() && codec->getLevel_idc()) {
        char hex[8];
        // Three bytes as two hex digits each: 66, 224 and 31 give "42e01f". It is left out when
        // the profile or the level is 0, that is, not given.
        std::snprintf(hex, sizeof hex, "%02x%02x%02x", codec->getProfile_idc(), codec->getProfile_iop(),
                      codec->getLevel_idc());
        sLMFormatParam param;
        Put(param.szName, sizeof param.szName, "profile-level-id");
        Put(param.szValue, sizeof param.szValue, hex);
        format->params.push_back(param);
    }
    if (codec->getMaxBR()) AddNumericFormatParam(format, "max-br", (unsigned)codec->getMaxBR());
    if (codec->getMaxMBPS()) AddNumericFormatParam(format, "max-mbps", (unsigned)codec->getMaxMBPS());
    // Only the low 16 bits hold the value for this parameter; the test and the output use the same
    // mask.
    if (codec->getMaxFS() & 0xFFFF) AddNumericFormatParam(format, "max-fs", (unsigned)(codec->getMaxFS() & 0xFFFF));
    if (codec->getMaxDPB()) AddNumericFormatParam(format, "max-dpb", (unsigned)codec->getMaxDPB());
    if (codec->getMaxCPB()) AddNumericFormatParam(format, "max-cpb", (unsigned)codec->getMaxCPB());
    if (codec->getPacketizationMode())
        AddNumericFormatParam(format, "packetization-mode", codec->getPacketizationMode());
    if (codec->getParameterAdd()) AddNumericFormatParam(format, "parameter-add", 1);
    // The test is reversed here: the parameter is written, with 0, when the codec does not have
    // the capability, and left out when it does.
    if (!codec->getRedundantPicCap()) AddNumericFormatParam(format, "redundant-pic-cap", 0);
    if (codec->getMaxRcmdNaluSize())
        AddNumericFormatParam(format, "max-rcmd-nalu-size", (unsigned)codec->getMaxRcmdNaluSize());
    // Then what the codec keeps as written: the parameter sets, a packetization-mode of 0 and
    // any parameter it has no field for, each once.
    const kv::CodecParams* kept = codec->params();
    for (long i = 0; kept && i < kept->getCount() && format->params.size() < kMaxFormatParams; ++i) {
        const kv::Parameter* p = kept->getParameter(i);
        if (!p || Blank(p->name())) continue;
        bool named = false;
        // Names are compared without regard to case with all that is already listed, including
        // entries this loop added. A parameter written from a field above is therefore not
        // repeated.
        for (const auto& have : format->params) named = named || EqualNoCase(have.szName, p->name());
        sLMFormatParam param;
        // A parameter whose name or value does not fit is left out on its own, and the rest still
        // go in. The loop also ends at 64 parameters.
        if (named || !Put(param.szName, sizeof param.szName, p->name()) ||
            !Put(param.szValue, sizeof param.szValue, p->value() ? p->value() : ""))
            continue;
        format->params.push_back(param);
    }
}

void CSdp::AddH263FormatParams(sLMVideoFormat* format, kv::Codec* codec) {
    if (!format || !codec) return;
    format->params.clear();
    if (const auto* pictures = codec->getCustomPicture()) {
        for (int i = 0; i < 4; ++i) {
            // An entry without a picture interval is unused. The first used one of the four is
            // written as width, height and interval, such as "352,240,2", and the loop stops
            // there.
            if (!pictures[i].mpi) continue;
            sLMFormatParam param;
            Put(param.szName, sizeof param.szName, "CUSTOM");
            Put(param.szValue, sizeof param.szValue,
                std::to_string(pictures[i].width) + "," + std::to_string(pictures[i].height) + "," +
                    std::to_string(pictures[i].mpi));
            format->params.push_back(param);
            break;
        }
    }
    struct {
        const char* name;
        unsigned value;
    } const sizes[] = {{"CIF16", codec->getCif16MPI()}, {"CIF4", codec->getCif4MPI()}, {"CIF", codec->getCifMPI()},
                       {"QCIF", codec->getQCifMPI()},   {"SQCIF", codec->getSqCifMPI()}};
    for (const auto& s : sizes)
        if (s.value) AddNumericFormatParam(format, s.name, s.value);
    struct {
        const char* name;
        uint16_t flag;
    } const annexes[] = {{"F", kv::Codec::F_F}, {"I", kv::Codec::F_I}, {"T", kv::Codec::F_T}, {"J", kv::Codec::F_J}};
    // Each annex whose bit is set in the codec's flags becomes a parameter with value 1; an absent
    // annex is not written.
    for (const auto& a : annexes)
        if (codec->getFlags() & a.flag) AddNumericFormatParam(format, a.name, 1);
    if (codec->getBitsPerPicture() & 0xFFFF) AddNumericFormatParam(format, "BPP", codec->getBitsPerPicture() & 0xFFFFu);
}

// ---- SRTP crypto and capability negotiation

bool CSdp::ParseCryptoAttrs(const char* value, CMedia* media, int capIndex) {
    if (!value || !media) return false;
    CLMCryptoParam param;
    if (!ParseCryptoAttrValue(value, param)) return false;
    // Counts entries from crypto attributes and from capability lines together. The value is
    // parsed into a local entry first, so a refused one leaves the list unchanged.
    if (media->mCryptoParams.size() >= kMaxCapEntries) return false;
    // The index is the list position or 0 for a plain crypto attribute, and the capability number
    // for one from an acap line.
    param.capIndex = capIndex;
    media->mCryptoParams.push_back(std::move(param));
    return true;
}

bool CSdp::ParseTCapAttrs(const char* value, CMedia* media) {
    if (!value || !media) {
        Log().ErrorSB(kSignalLogCategory, "CSdp::ParseTCapAttrs: NULL tCapString or media \n");
        return false;
    }
    std::vector<std::string> tokens = Split(value, " ");
    long number = tokens.empty() ? -1 : Decimal(tokens[0]);
    if (number <= 0) {
        Log().ErrorSB(kSignalLogCategory, "CSdp::ParseTCapAttrs: invalid transport index received \n");
        return false;
    }
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (media->mCapTransports.size() >= kMaxCapEntries) return false;
        CLMCapTransport cap;
        // One line numbers its transports upwards from its first number: "1 RTP/SAVP RTP/SAVPF"
        // gives RTP/SAVP index 1 and RTP/SAVPF index 2.
        cap.capIndex = (int32_t)number++;
        cap.transport.Copy(tokens[i].c_str());
        media->mCapTransports.push_back(cap);
    }
    return true;
}

bool CSdp::ParseACapAttrs(const char* value, CMedia* media) {
    if (!value || !media) {
        Log().ErrorSB(kSignalLogCategory, "CSdp::ParseACapAttrs: NULL aCapString or media \n");
        return false;
    }
    std::string text = value;
    size_t lead = text.find_first_not_of(' ');
    text = lead == std::string::npos ? "" : text.substr(lead);
    size_t space = text.find(' ');
    // Without a space, find gives npos and the whole text is taken as the number.
    std::string first = text.substr(0, space);
    long number = Decimal(first);
    if (number <= 0) {
        Log().ErrorSB(kSignalLogCategory, "CSdp::ParseACapAttrs: failed to parse attribute (%s) \n", first.c_str());
        return false;
    }
    std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
    size_t restLead = rest.find_first_not_of(' ');
    rest = restLead == std::string::npos ? "" : rest.substr(restLead);
    // "1 crypto:" followed by a key value passes what stands behind the colon to ParseCryptoAttrs
    // with index 1; the 7 is the length of the prefix.
    if (rest.compare(0, 7, "crypto:") == 0) {
        if (!ParseCryptoAttrs(rest.c_str() + 7, media, (int)number)) {
            Log().ErrorSB(kSignalLogCategory, "CSdp::ParseACapAttrs: failed to parse crypto attrs \n");
            return false;
        }
        return true;
    }
    Log().ErrorSB(kSignalLogCategory, "CSdp::ParseACapAttrs: unknown attr (%s) \n", std::to_string(number).c_str());
    // A capability of another kind is logged and passed over, so it does not refuse the line.
    return true;
}

bool CSdp::ParsePCfgAttrs(const char* value, CMedia* media) {
    if (!value || !media) {
        Log().ErrorSB(kSignalLogCategory, "CSdp::ParsePCfgAttrs: NULL pCfgString or media \n");
        return false;
    }
    std::vector<std::string> tokens = Split(value, " ");
    std::string first = tokens.empty() ? "" : tokens[0];
    long number = Decimal(first);
    if (number <= 0) {
        Log().ErrorSB(kSignalLogCategory, "CSdp::ParsePCfgAttrs: failed to parse attribute (%s) \n", first.c_str());
        return false;
    }
    // Attributes default to "0", so a configuration that names only transports, such as "1 t=1",
    // still yields an entry, with attribute index 0.
    std::string transportList, attrList = "0";
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (tokens[i].compare(0, 2, "t=") == 0) transportList = tokens[i].substr(2);
        else if (tokens[i].compare(0, 2, "a=") == 0) attrList = tokens[i].substr(2);
    }
    std::vector<long> transports;
    for (const std::string& t : SplitAll(transportList, '|'))
        if (Decimal(t) >= 0) transports.push_back(Decimal(t));
    // No usable transport number becomes a single 0, so that the loop over transports below runs
    // once.
    if (transports.empty()) transports.push_back(0);
    bool failed = false;
    // Bars separate alternatives and commas join indexes that go together. "1 t=1|2 a=1,2" gives
    // two entries numbered 1, one for transport 1 and one for transport 2, each with attributes 1
    // and 2.
    for (const std::string& alternative : SplitAll(attrList, '|')) {
        // The items up to the first optional ("[...]") one.
        std::vector<long> numbers;
        bool bad = false;
        for (const std::string& item : SplitAll(alternative, ',')) {
            // "1,[2]" keeps just 1. An alternative that starts with an optional item yields no
            // number, so no entry is made and the attribute fails.
            if (!item.empty() && item[0] == '[') break;
            long n = Decimal(item);
            if (n < 0) {
                Log().ErrorSB(kSignalLogCategory, "CSdp::ParsePCfgAttrs: failed to parse attr list (%s) \n",
                              item.c_str());
                bad = true;
                break;
            }
            numbers.push_back(n);
        }
        if (bad) failed = true;
        bool created = false;
        if (!numbers.empty()) {
            for (long t : transports) {
                if (media->mCapCfgs.size() >= kMaxCapEntries) {
                    failed = true;
                    break;
                }
                CLMCapCfg cfg((int)t, (int)numbers[0]);
                for (size_t k = 1; k < numbers.size(); ++k) cfg.AddAttrIndex((int)numbers[k]);
                cfg.cfgIndex = (int32_t)number;
                media->mCapCfgs.push_back(std::move(cfg));
                created = true;
            }
        }
        if (!created) {
            Log().ErrorSB(kSignalLogCategory, "CSdp::ParsePCfgAttrs: failed to parse PCfg \n");
            failed = true;
        }
    }
    // Negotiation is switched on only when every alternative was read. Entries made before a
    // failure stay in the list, but ParseMediaFromSDP then discards the line.
    if (!failed) media->mCapNeg = true;
    return !failed;
}

bool CSdp::ParseACfgAttrs(const char* value, CMedia* media) {
    if (!value || !media) {
        Log().ErrorSB(kSignalLogCategory, "CSdp::ParseACfgAttrs: NULL aCfgString or media \n");
        return false;
    }
    std::vector<std::string> tokens = Split(value, " ");
    std::string first = tokens.empty() ? "" : tokens[0];
    long number = Decimal(first);
    if (number <= 0) {
        Log().ErrorSB(kSignalLogCategory, "CSdp::ParseACfgAttrs: failed to parse attribute (%s) \n", first.c_str());
        return false;
    }
    long transport = 0, attr = 0;
    for (size_t i = 1; i < tokens.size(); ++i) {
        // Takes a single plain number for each part, since an answer names one choice; text that
        // is not a number leaves the 0 in place.
        if (tokens[i].compare(0, 2, "t=") == 0 && Decimal(tokens[i].substr(2)) >= 0) transport = Decimal(tokens[i].substr(2));
        else if (tokens[i].compare(0, 2, "a=") == 0 && Decimal(tokens[i].substr(2)) >= 0) attr = Decimal(tokens[i].substr(2));
    }
    if (media->mCapCfgs.size() >= kMaxCapEntries) return false;
    CLMCapCfg cfg((int)transport, (int)attr);
    cfg.cfgIndex = (int32_t)number;
    media->mCapCfgs.push_back(std::move(cfg));
    media->mCapNeg = true;
    CLMCapTransport cap;
    cap.capIndex = (int32_t)transport;
    // The transport chosen in the answer is the one on its media line, so that text is stored
    // under the index the configuration names.
    cap.transport = media->mTransport;
    media->mCapTransports.push_back(cap);
    return true;
}

bool CSdp::CompleteSRTPParams(CMedia* media) const {
    if (!media) return false;
    if (!IsSavp(media)) return true;
    // A line that announces RTP/SAVP without any key could not be decrypted, so it is refused.
    if (media->mCryptoParams.empty()) return false;
    if (media->mCapNeg) {
        if (mSdpType == kLMSdpAnswer && !media->mCapCfgs.empty()) {
            CLMCapCfg& cfg = media->mCapCfgs.front();
            // Makes sure there is a first element before front is written to. It then takes the
            // index of the first key in the answer, so that configuration and key agree.
            if (cfg.attrIndexes.empty()) cfg.attrIndexes.push_back(0);
            cfg.attrIndexes.front() = media->mCryptoParams.front().capIndex;
        }
        return true;
    }
    // Without negotiation the line gets a transport and a configuration with index 0, so the
    // application reads the same kinds of record either way. The builders skip index 0, so these
    // do not go out on the wire.
    CLMCapTransport cap;
    cap.capIndex = 0;
    cap.transport = media->mTransport;
    media->mCapTransports.push_back(cap);
    CLMCapCfg cfg(0, 0);
    // Adds a 0 for each key, as keys from plain crypto attributes have no capability number to
    // refer to.
    for (size_t i = 0; i < media->mCryptoParams.size(); ++i) cfg.AddAttrIndex(0);
    media->mCapCfgs.push_back(std::move(cfg));
    return true;
}
