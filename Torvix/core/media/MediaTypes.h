#pragma once
// Enumerations shared by the media model: codecs, media kinds, per-direction states,
// SDP directions, transport protocols and the SRTP key and suite numbers.

#include <cstdint>

namespace Msg {

// The catalogue's H.264 profile numbers; the media model uses -1 for a profile it does not know.
enum etH264_PROFILE : int32_t {
    H264_PROFILE_UNKNOWN = -1,
    H264_PROFILE_BASELINE = 0,
    H264_PROFILE_MAIN = 1,
    H264_PROFILE_EXTENDED = 2,
};

// The catalogue's H.264 levels; 0 to 14 are the levels 1 to 5.1 that the media model knows,
// 15 to 17 are carried by messages only; -1 means no level is set.
enum etH264_LEVEL : int32_t {
    H264_LEVEL_NONE = -1,
    H264_LEVEL_1_0 = 0,
    H264_LEVEL_1_1 = 1,
    H264_LEVEL_1_2 = 2,
    H264_LEVEL_1_3 = 3,
    H264_LEVEL_2_0 = 4,
    H264_LEVEL_2_1 = 5,
    H264_LEVEL_2_2 = 6,
    H264_LEVEL_3_0 = 7,
    H264_LEVEL_3_1 = 8,
    H264_LEVEL_3_2 = 9,
    H264_LEVEL_4_0 = 10,
    H264_LEVEL_4_1 = 11,
    H264_LEVEL_4_2 = 12,
    H264_LEVEL_5_0 = 13,
    H264_LEVEL_5_1 = 14,
    H264_LEVEL_5_2 = 15,
    H264_LEVEL_6_0 = 16,
    H264_LEVEL_MAX = 17,
};

} // namespace Msg

namespace Utils {

// Codec numbers of the media model. 0 to 25 match the message catalogue; each video value
// equals the payload type a new format of that codec gets.
enum etCodecType : int32_t {
    CODEC_NONE = 0,
    CODEC_NONSTANDARD = 1,
    CODEC_G711A_64 = 2,
    CODEC_G711A_56 = 3,
    CODEC_G711U_64 = 4,
    CODEC_G711U_56 = 5,
    CODEC_G722_64 = 6,
    CODEC_G722_56 = 7,
    CODEC_G722_48 = 8,
    CODEC_G7231 = 9,
    CODEC_G728 = 10,
    CODEC_G729 = 11,
    CODEC_G729A = 12,
    CODEC_IS11172 = 13,
    CODEC_IS13818 = 14,
    CODEC_G729A_SILENCE = 15,
    CODEC_G729AB = 16,
    CODEC_G7231_ANNEXC = 17,
    CODEC_GSM_FULLRATE = 18,
    CODEC_GSM_HALFRATE = 19,
    CODEC_GSM_ENHANCED = 20,
    CODEC_G726_32 = 21,
    CODEC_DTMF = 22,
    CODEC_G729B = 23,
    CODEC_ISAC = 24,
    CODEC_ISACSWB = 25,
    CODEC_CN_8000 = 26,
    CODEC_CN_16000 = 27,
    CODEC_CN_32000 = 28,
    CODEC_H261 = 31,
    CODEC_H263 = 34,
    CODEC_H263_2000 = 107,
    CODEC_H263_1998 = 108,
    CODEC_H264 = 109,
};

// Media kinds as bits; a connection has exactly one, sessions take 3 for audio and video.
enum etMediaType : int32_t {
    MEDIA_TYPE_NONE = 0,
    MEDIA_TYPE_AUDIO = 1,
    MEDIA_TYPE_VIDEO = 2,
    MEDIA_TYPE_AUDIO_VIDEO = 3,
    MEDIA_TYPE_APPLICATION = 4,
    MEDIA_TYPE_CONTROL = 8,
};

inline etMediaType& operator|=(etMediaType& left, etMediaType right)
{
    left = static_cast<etMediaType>(static_cast<int32_t>(left) | static_cast<int32_t>(right));
    return left;
}

inline etMediaType& operator&=(etMediaType& left, etMediaType right)
{
    left = static_cast<etMediaType>(static_cast<int32_t>(left) & static_cast<int32_t>(right));
    return left;
}

// The state of one direction of a media stream.
enum etMediaState : int32_t {
    MEDIA_STATE_UNKNOWN = 0,
    MEDIA_STATE_IDLE = 1,
    MEDIA_STATE_ACTIVE = 2,
    MEDIA_STATE_MUTED = 3,
};

// An SDP direction attribute; 5 is the direction value "active", handled as sendrecv.
enum etMediaDirection : int32_t {
    MEDIA_DIRECTION_SENDONLY = 1,
    MEDIA_DIRECTION_RECVONLY = 2,
    MEDIA_DIRECTION_SENDRECV = 3,
    MEDIA_DIRECTION_INACTIVE = 4,
    MEDIA_DIRECTION_ACTIVE = 5,
};

// What the user last asked of a stream.
enum etMediaUserStartMode : int32_t {
    MEDIA_USER_START_RUN = 1,
    MEDIA_USER_START_MUTED = 2,
    MEDIA_USER_START_STOPPED = 3,
};

// Transport protocol of a media line or a transport capability.
enum etMediaProtocol : int32_t {
    MEDIA_PROTOCOL_NONE = 0,
    MEDIA_PROTOCOL_RTP_AVP = 1,
    MEDIA_PROTOCOL_RTP_SAVP = 2,
    MEDIA_PROTOCOL_TCP_BFCP = 3,
    MEDIA_PROTOCOL_TCP_TLS_BFCP = 4,
    MEDIA_PROTOCOL_UDP_BFCP = 5,
};

enum etKeyMethod : int32_t {
    KEY_METHOD_INLINE = 0,
};

enum etCryptoSuite : int32_t {
    CRYPTO_SUITE_NONE = 0,
    CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80 = 1,
    CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32 = 2,
};

// Which direction of a stream a stop ends.
enum etStopDirection : int32_t {
    STOP_DIRECTION_RX = 0,
    STOP_DIRECTION_TX = 1,
    STOP_DIRECTION_BOTH = 2,
};

// Session parameters of a crypto attribute, as bits.
enum etCryptoSessionParam : int32_t {
    CRYPTO_SESSION_UNENCRYPTED_SRTP = 1,
    CRYPTO_SESSION_UNENCRYPTED_SRTCP = 2,
    CRYPTO_SESSION_UNAUTHENTICATED_SRTP = 4,
};

} // namespace Utils
