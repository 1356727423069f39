#pragma once
// One media line of a session description in the line library's own form, convertible to and
// from the application's media-line record.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/StringW.h"
#include "external/nqsip/Source/APIs/LMMediaTypes.h"
#include "external/nqsip/Source/APIs/LMRecords.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"

class CMedia {
public:
    CMedia();
    // Null gives the empty line.
    explicit CMedia(const sLMMediaConn* conn);
    CMedia(const CMedia& other);
    CMedia& operator=(const CMedia& other);
    ~CMedia();

    // Type, address, port, direction, transport and bandwidth lines; 0 when a text does not
    // fit the record.
    int GetConnectionParams(sLMMediaConn* conn) const;
    // The formats into the caller's array; false (and the needed count in the record) when the
    // array is too small.
    bool GetFormatParams(sLMMediaConn* conn) const;
    // Transport capabilities, crypto attributes, configurations and the negotiation flag.
    int GetSRTPParams(sLMMediaConn* conn) const;
    int GetCryptoParams(sLMMediaConn* conn) const;

    bool IsAudio() const;
    bool IsVideo() const;
    int GetFormatCount() const { return mFormatCount; }
    // Drops every format and sets count empty formats of the kind the media type gives.
    void ResetFormats(int count);
    // The payload type (audio, video) or the format text (other types) of format index.
    const char* GetFormatId(int index) const;
    // The index of the first format whose id (as GetFormatId) is id, -1 when none. A line of
    // many formats finds it in the table that IndexFormats made once their ids were set (the
    // parse of a received line does); ResetFormats and a copy drop that table.
    int FindFormat(const char* id) const;
    void IndexFormats();

    NQSIP::CStr mMediaType;
    NQSIP::CStr mAddress;
    int32_t mPort = 0;
    int32_t mDirection = 0;
    NQSIP::CStr mTransport;
    // Only the vector of the line's kind is used: audio, video, or format texts otherwise.
    std::vector<sLMAudioFormat> mAudioFormats;
    std::vector<sLMVideoFormat> mVideoFormats;
    std::vector<sLMFormatToken> mFormatTokens;
    int32_t mFormatCount = 0;
    std::vector<Utils::CStringW> mBandwidthAttrs;
    std::vector<CLMCryptoParam> mCryptoParams;
    std::vector<CLMCapTransport> mCapTransports;
    std::vector<CLMCapCfg> mCapCfgs;
    bool mCapNeg = false;

private:
    void CopyFrom(const CMedia& other);

    std::unordered_map<std::string, int> mFormatIndex;
    bool mIndexed = false;
};
