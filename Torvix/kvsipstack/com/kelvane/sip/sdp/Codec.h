// One format of an m= line: payload type, encoding, clock rate, channels and the
// parameters of its a=fmtp: line. Video parameters are read into fields; audio ones are
// kept mostly as text.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/headers/Parameters.h"
#include "com/kelvane/sip/sdp/SdpField.h"

namespace com::kelvane::sip {

class MediaDescription;

class BitRate {
public:
    enum Type { NONE, R5_3, R6_3, G723BOTH, R16000, R24000, R32000, R40000, R48000, R56000, R64000, R96000, COUNT_ };
    static char const* const mType[COUNT_];
    BitRate() = default;
    BitRate(Type aType) : m_type((uint8_t)aType) {}
    BitRate& operator=(Type aType) {
        m_type = (uint8_t)aType;
        return *this;
    }
    BitRate& operator=(SubStr const& aText);
    BitRate& operator=(char const* aText) { return *this = SubStr(aText); }
    operator Type() const { return (Type)m_type; }
    char const* toString() const { return mType[m_type < COUNT_ ? m_type : 0]; }
    operator char const*() const { return toString(); }

private:
    uint8_t m_type = 0;
};

class Silence {
public:
    enum Type { NONE, ANNEXA_YES, ANNEXA_NO, ANNEXB_YES, ANNEXB_NO, COUNT_ };
    static char const* const mType[COUNT_];
    Silence() = default;
    Silence(Type aType) : m_type((uint8_t)aType) {}
    Silence& operator=(SubStr const& aText);
    Silence& operator=(char const* aText) { return *this = SubStr(aText); }
    operator Type() const { return (Type)m_type; }
    char const* toString() const { return mType[m_type < COUNT_ ? m_type : 0]; }

private:
    uint8_t m_type = 0;
};

class SilenceSuppression {
public:
    enum Type { NONE = 0, ON = 1, OFF = 2 };
    SilenceSuppression() = default;
    SilenceSuppression(Type aType) : m_type((uint8_t)aType) {}
    operator Type() const { return (Type)m_type; }

private:
    uint8_t m_type = 0;
};

// The parameter block of a video format, made in the store only when needed. The
// generic name/value parameters are in the list of the base.
class CodecParams : public Parameters {
public:
    explicit CodecParams(RStoreBase*) : Parameters(6) {}
    void Clear();
    // This block's part of the fmtp line, each parameter after aSeparator (which the
    // first write turns from ' ' into ';').
    int Build(Builder& aBuilder, class Codec const& aCodec, char& aSeparator) const;
    CodecParams* CopyTo(RStoreBase* aStore) const;

    struct CustomClock {
        uint16_t mpi[6];
        uint8_t divisor;  // 7 bits; 0: empty entry
        uint8_t factor1001;
    };
    struct CustomPicture {
        uint16_t width, height;
        uint8_t mpi;  // 0: empty entry
    };
    struct CustomPixel {
        uint16_t x, y;
    };

    // H.264
    uint32_t mMaxMBPS = 0, mMaxCPB = 0, mMaxDPB = 0, mMaxSMBPS = 0, mDeintBufCap = 0, mMaxRcmdNaluSize = 0;
    uint32_t mMaxFS = 0;
    uint8_t mSampleAspect = 0;  // 255: extended
    // H.263
    CustomClock mClock[2] = {};
    CustomPicture mPicture[4] = {};
    CustomPixel mPixel[2] = {};
    uint16_t mBitsPerPicture = 0;
    uint8_t mLevel = 0, mProfile = 0;
    uint8_t mCif16MPI = 0, mCif4MPI = 0, mSqCifMPI = 0;
    uint8_t mAnnexK = 0, mAnnexL = 0, mAnnexN = 0, mAnnexO = 0;
    uint8_t mAnnexP = 0;  // modes 1 to 4 in bits 0 to 3
};

class Codec : public RStoreData {
public:
    enum Type : uint8_t {
#define KV_SDP_CODEC(id, name, clock) id,
#include "com/kelvane/sip/sdp/SdpTables.def"
#undef KV_SDP_CODEC
        COUNT_
    };
    struct TypeEntry {
        char const* name;
        int32_t clock;
    };
    static TypeEntry const mType[COUNT_];
    struct StandardEntry {
        uint8_t type;
        int32_t clock;
        uint8_t channels;
    };
    static StandardEntry const mStandardMap[35];
    static char const* const mFMTPType[];
    static int const mFMTPCount;

    // H.263 annex and option flags.
    enum Flag : uint16_t {
        F_HRD = 0x1, F_D = 0x2, F_E = 0x4, F_F = 0x8, F_G = 0x10, F_I = 0x20, F_J = 0x40, F_M = 0x80,
        F_Q = 0x100, F_R = 0x200, F_S = 0x400, F_T = 0x800, F_INTERLACE = 0x1000
    };
    enum AnnexPmode { P_MODE1 = 0, P_MODE2 = 1, P_MODE3 = 2, P_MODE4 = 3 };

    Codec() = default;
    Codec(Type aType, long aPayloadType, long aClockRate, BitRate aBitRate, long aExtra,
          SilenceSuppression aSuppression, long aChannels);

    void setPayloadType(Type aType);
    Codec& operator=(Type aType);
    Codec& operator=(SubStr const& aName);
    Codec& operator=(char const* aName) { return *this = SubStr(aName); }
    int setName(SubStr const& aName) {
        *this = aName;
        return 1;
    }
    string8 getName() const;
    int mapToPayloadType(long aPayloadType);

    int parseRtpMap(Parser& aParser);
    int BuildRtpMap(Builder& aBuilder) const;
    int parseFMTP(Parser& aParser);
    // Whether an rtpmap line has described the format.
    bool isMapped() const { return m_mapped != 0; }
    // Whether an fmtp line has been read for this format.
    bool hasFmtpLine() const { return m_fmtpLines.c_str() != nullptr; }
    int BuildFMTP(Builder& aBuilder) const;

    bool isAudioCodec() const { return m_type >= DVI4 && m_type <= OGG; }
    bool isVideoCodec() const { return m_type >= BT656 && m_type <= NV; }

    CodecParams* getParams() { return getCodecParams(); }
    CodecParams* getCodecParams();
    CodecParams* params() const { return m_params.getPtr(); }
    bool hasParams() const { return !m_params.isNull(); }
    CodecParams* createCodecParams(RStoreBase* aStore);
    void setMediaDescription(MediaDescription* aMedia) { m_media = aMedia; }
    MediaDescription* getMediaDescription() const { return m_media.getPtr(); }
    RStoreBase* getStore() const;
    static long parseIntegerArray(SubStr const& aText, long* aOut, long aCount, char aSeparator);

    Codec* CopyTo(RStoreBase* aStore);
    void ToWire();
    void FromWire();

    long getPayloadType() const { return m_payloadType; }
    void setPayload(long aPayloadType) { m_payloadType = (int16_t)aPayloadType; }
    Type getType() const { return (Type)m_type; }
    long getClockRate() const { return m_clockRate; }
    void setClockRate(long aRate) { m_clockRate = (int32_t)aRate; }
    long getChannels() const { return m_channels; }
    void setChannels(long aChannels) { m_channels = (uint8_t)aChannels; }
    BitRate getBitRate() const { return m_bitRate; }
    void setBitRate(BitRate aRate) { m_bitRate = aRate; }
    Silence getSilence() const { return m_silence; }
    void setSilence(Silence aSilence) { m_silence = aSilence; }
    SilenceSuppression getSilenceSuppression() const { return m_suppression; }
    string8 getFmtp() const { return string8(m_fmtp); }
    int setFmtp(char const* aText);
    uint16_t getFlags() const { return m_flags; }
    void setFlags(uint16_t aFlags) { m_flags = aFlags; }

    unsigned char getCifMPI() const { return m_cif; }
    void setCifMPI(unsigned char aValue) { m_cif = aValue; }
    unsigned char getQCifMPI() const { return m_qcif; }
    void setQCifMPI(unsigned char aValue) { m_qcif = aValue; }
    unsigned char getProfile_idc() const { return m_cif; }
    void setProfile_idc(unsigned char aValue) { m_cif = aValue; }
    unsigned char getLevel_idc() const { return m_qcif; }
    void setLevel_idc(unsigned char aValue) { m_qcif = aValue; }
    unsigned char getProfile_iop() const { return (unsigned char)(m_flags >> 8); }
    void setProfile_iop(unsigned char aValue) { m_flags = (uint16_t)((m_flags & 0xFF) | (aValue << 8)); }
    unsigned char getPacketizationMode() const { return (unsigned char)(m_flags & 3); }
    void setPacketizationMode(unsigned char aMode) { m_flags = (uint16_t)((m_flags & ~3u) | (aMode & 3u)); }
    bool getRedundantPicCap() const { return (m_flags & 4) != 0; }
    void setRedundantPicCap(int aOn) { m_flags = (uint16_t)(aOn ? m_flags | 4 : m_flags & ~4u); }
    bool getParameterAdd() const { return (m_flags & 8) != 0; }
    void setParameterAdd(int aOn) { m_flags = (uint16_t)(aOn ? m_flags | 8 : m_flags & ~8u); }
    void setAnnexM(unsigned char aOn) { m_flags = (uint16_t)(aOn ? m_flags | F_M : m_flags & ~(unsigned)F_M); }
    unsigned long getMaxBR() const { return m_maxBR; }
    void setMaxBR(unsigned long aValue) { m_maxBR = (uint32_t)aValue; }

    // Values of the parameter block: 0 without a block; a setter of 0 makes no block.
#define KV_BLOCK_VALUE(Name, member, T)                                  \
    T get##Name() const { return m_params.isNull() ? 0 : m_params->member; } \
    void set##Name(T aValue) {                                           \
        if (m_params.isNull() && aValue == 0) return;                    \
        if (CodecParams* p = getCodecParams()) p->member = aValue;       \
    }
    KV_BLOCK_VALUE(Cif16MPI, mCif16MPI, unsigned char)
    KV_BLOCK_VALUE(Cif4MPI, mCif4MPI, unsigned char)
    KV_BLOCK_VALUE(SqCifMPI, mSqCifMPI, unsigned char)
    KV_BLOCK_VALUE(AnnexK, mAnnexK, unsigned char)
    KV_BLOCK_VALUE(AnnexL, mAnnexL, unsigned char)
    KV_BLOCK_VALUE(AnnexN, mAnnexN, unsigned char)
    KV_BLOCK_VALUE(AnnexO, mAnnexO, unsigned char)
    KV_BLOCK_VALUE(BitsPerPicture, mBitsPerPicture, unsigned short)
    KV_BLOCK_VALUE(PlusLevel, mLevel, unsigned char)
    KV_BLOCK_VALUE(PlusProfile, mProfile, unsigned char)
    KV_BLOCK_VALUE(MaxMBPS, mMaxMBPS, unsigned long)
    KV_BLOCK_VALUE(MaxCPB, mMaxCPB, unsigned long)
    KV_BLOCK_VALUE(MaxDPB, mMaxDPB, unsigned long)
    KV_BLOCK_VALUE(MaxStaticMBPS, mMaxSMBPS, unsigned long)
    KV_BLOCK_VALUE(DeintBufCap, mDeintBufCap, unsigned long)
    KV_BLOCK_VALUE(MaxRcmdNaluSize, mMaxRcmdNaluSize, unsigned long)
    KV_BLOCK_VALUE(MaxFS, mMaxFS, unsigned long)
    KV_BLOCK_VALUE(SampleAspect, mSampleAspect, unsigned char)
#undef KV_BLOCK_VALUE
    int getAnnexP(AnnexPmode aMode) const;
    void setAnnexP(AnnexPmode aMode, int aOn);
    CodecParams::CustomPicture const* getCustomPicture() const { return m_params.isNull() ? nullptr : m_params->mPicture; }
    int addCustomPicture(unsigned short aWidth, unsigned short aHeight, unsigned char aMPI);
    CodecParams::CustomPixel const* getCustomPixel() const { return m_params.isNull() ? nullptr : m_params->mPixel; }
    int addCustomPixel(unsigned char aX, unsigned char aY);
    CodecParams::CustomClock const* getCustomClock() const { return m_params.isNull() ? nullptr : m_params->mClock; }
    int addCustomClock(unsigned char aDivisor, int a1001, unsigned char aM1, unsigned char aM2, unsigned char aM3,
                       unsigned char aM4, unsigned char aM5, unsigned char aM6);
    // The generic parameter of that name (video formats), null when none.
    string8 getParameter(char const* aName) const;

private:
    // Reads one fmtp value into the fields, as the current type wants it.
    int readFMTP(Parser& aParser);
    int parseVideoParam(SubStr const& aName, SubStr const& aValue, bool aHasValue);
    int addGeneric(SubStr const& aName, SubStr const& aValue, bool aHasValue);

    RPtr<MediaDescription> m_media;
    RPtr<CodecParams> m_params;
    int32_t m_clockRate = 0;
    int32_t m_extra = 0;
    BitRate m_bitRate;
    int16_t m_payloadType = 0;
    uint8_t m_type = 0;
    Silence m_silence;
    SilenceSuppression m_suppression;
    uint8_t m_channels = 0;
    uint8_t m_mapped = 0;  // 1 once an rtpmap line described the format
    rstring m_fmtp;
    rstring m_name;
    rstring m_fmtpLines;  // every fmtp value received, joined by ';', read again when the type changes
    uint16_t m_flags = 0;
    uint8_t m_cif = 0;
    uint8_t m_qcif = 0;
    uint32_t m_maxBR = 0;
};

} // namespace com::kelvane::sip
