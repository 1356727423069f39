#pragma once
// The session description of one line: origin, session connection and bandwidth, and its
// media lines; written into the SIP stack's SDP model of an outgoing message and read from
// the model of a received one, with SRTP crypto and capability-negotiation attributes.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/StringW.h"
#include "external/nqsip/Source/Managers/LMMedia.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"

namespace com::kelvane::sip {
class SessionDescription;
class MediaDescription;
class Codec;
} // namespace com::kelvane::sip

// SDP types: which capability-negotiation attributes are written and read.
constexpr int kLMSdpOffer = 1;
constexpr int kLMSdpAnswer = 2;

class CSdp {
public:
    CSdp();
    CSdp(const char* userName, const char* originAddress, const char* sessionName, const char* connectionAddress);
    CSdp(const CSdp&) = delete;
    CSdp& operator=(const CSdp&) = delete;
    ~CSdp();

    void Initialize(const char* userName, const char* originAddress, const char* sessionName,
                    const char* connectionAddress);
    void Clear();
    void Copy(const CSdp& other);

    void SetSDPType(int type) { mSdpType = type; }
    int GetSDPType() const { return mSdpType; }
    void SetVersion(int version) { mVersion = version; }
    int GetVersion() const { return mVersion; }
    const char* GetFarEndIPAddress() const { return mConnectionAddress.GetBuf() ? mConnectionAddress.GetBuf() : ""; }
    std::vector<Utils::CStringW>& GetSessionBandwidthAttrs() { return mSessionBandwidthAttrs; }
    void SetSessionBandwidthAttrs(const std::vector<Utils::CStringW>* attrs);
    void ClearSessionMediaAttributes() { mMediaList.clear(); }
    void ClearSessionBandwidthAttrs() { mSessionBandwidthAttrs.clear(); }

    int AddMedia(const sLMMediaConn* conn);
    // The line at a 0-based index, null outside the list.
    CMedia* GetMediaConnection(int index) const;
    // Blank: every line; else the lines of exactly that type.
    int GetMediaCount(const char* mediaType) const;
    int GetMediaDirection() const;
    // "audio:3,video:1" with counts, "audio,video" without.
    void GetMediaSummary(NQSIP::CStr& out, int withCounts) const;
    // This description as the answer to offer: each media line keeps, in its own order, only
    // the formats that the offer's line of its type and place names (RFC 3264, 6.1); a line
    // left with none is refused (port 0) with the offer's first format.
    void KeepOfferedFormats(const CSdp& offer);
    // This description as a re-offer of an established call: each media line keeps only the
    // formats that the last answer's line of its type and place agreed on, in the answer's order
    // (the one in use first), with our own payload types. A line the answer refused or lacks, or
    // one with none of the answer's formats, is left as built.
    void KeepAnsweredFormats(const CSdp& answer);

    // Building into an empty session description of an outgoing message.
    bool GenerateSDP(com::kelvane::sip::SessionDescription* sdp) const;
    bool SetAudioMediaInSDP(com::kelvane::sip::SessionDescription* sdp, CMedia* media) const;
    bool SetVideoMediaInSDP(com::kelvane::sip::SessionDescription* sdp, CMedia* media) const;
    bool SetMediaInSDP(com::kelvane::sip::SessionDescription* sdp, CMedia* media) const;
    int BuildSRTPAttrs(CMedia* media, com::kelvane::sip::MediaDescription* md) const;
    int BuildTCapAttrs(CMedia* media, com::kelvane::sip::MediaDescription* md) const;
    int BuildCryptoAttr(CMedia* media, com::kelvane::sip::MediaDescription* md) const;
    int BuildCfgAttrs(CMedia* media, com::kelvane::sip::MediaDescription* md) const;
    static int BuildCryptoAttr(NQSIP::CStr& out, const CLMCryptoParam* param);

    // Formats a media line may name: RTP has no more payload types, so a line of more is
    // nothing a call can use, and reading one is not begun.
    static constexpr long kMaxFormatsPerMedia = 128;
    // Whether a media line of the description names more formats than that.
    static bool NamesTooManyFormats(com::kelvane::sip::SessionDescription* sdp);

    // Reading a received session description (null: no SDP, an empty description). False,
    // without reading a media line, for a description that names too many formats.
    bool ParseSDP(com::kelvane::sip::SessionDescription* sdp);
    bool ParseMediaFromSDP(com::kelvane::sip::MediaDescription* md, CMedia* media);
    static bool ParseMediaFormats(const char* text, CMedia* media);
    static void SetAudioFormatID(sLMAudioFormat& format, const char* token);
    static bool ProcessFormatSpecs(com::kelvane::sip::Codec* codec, CMedia* media);
    static bool ParseFormatSpecs(const char* value, CMedia* media);
    static bool ParseFmtpSpecs(const char* value, CMedia* media);
    static bool ParseAudioFmtpSpecs(const char* payloadType, const char* text, CMedia* media, int length);
    static bool ParseVideoFmtpSpecs(const char* payloadType, const char* text, CMedia* media, int length);
    static void AddH264FormatParams(sLMVideoFormat* format, com::kelvane::sip::Codec* codec);
    static void AddH263FormatParams(sLMVideoFormat* format, com::kelvane::sip::Codec* codec);
    static void AddNumericFormatParam(sLMVideoFormat* format, const char* name, unsigned int value);

    static bool ParseCryptoAttrs(const char* value, CMedia* media, int capIndex);
    static bool ParseTCapAttrs(const char* value, CMedia* media);
    static bool ParseACapAttrs(const char* value, CMedia* media);
    static bool ParsePCfgAttrs(const char* value, CMedia* media);
    static bool ParseACfgAttrs(const char* value, CMedia* media);
    // The completion of a parsed line's SRTP data; false drops an RTP/SAVP line without keys.
    bool CompleteSRTPParams(CMedia* media) const;

private:
    // The other's line of the type of our line at index, in the same place among the lines of
    // that type; null when it has none.
    const CMedia* MatchingLine(const CSdp& other, size_t index) const;

    NQSIP::CStr mUserName;
    NQSIP::CStr mSessionName;
    NQSIP::CStr mSessionId;
    int32_t mVersion = 1;
    NQSIP::CStr mOriginAddress;
    NQSIP::CStr mConnectionAddress;
    std::vector<Utils::CStringW> mSessionBandwidthAttrs;
    std::vector<std::unique_ptr<CMedia>> mMediaList;
    int32_t mSdpType = 0;
    // The session-level direction of the description being parsed.
    int32_t mSessionDirection = 0;
};
