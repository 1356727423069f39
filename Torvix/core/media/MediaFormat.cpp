#include "core/media/MediaFormat.h"

#include <typeinfo>

namespace Utils {

const CStringW CMediaFormat::mNONE(L"");
const CStringW CMediaFormat::mDTMF(L"TELEPHONE-EVENT");
const CStringW CMediaFormat::mG711A(L"PCMA");
const CStringW CMediaFormat::mG711MU(L"PCMU");
const CStringW CMediaFormat::mG722(L"G.722");
const CStringW CMediaFormat::mG723(L"G.723");
const CStringW CMediaFormat::mG726(L"G.726");
const CStringW CMediaFormat::mG729(L"G.729");
const CStringW CMediaFormat::mISAC(L"iSAC");
const CStringW CMediaFormat::mISACSWB(L"iSACSWB");
const CStringW CMediaFormat::mH261(L"H.261");
const CStringW CMediaFormat::mH263(L"H.263");
const CStringW CMediaFormat::mH2631998(L"H.263 1998");
const CStringW CMediaFormat::mH2632000(L"H.263 2000");
const CStringW CMediaFormat::mH264(L"H.264");
const CStringW CMediaFormat::mCN(L"CN");

const CStringW& CMediaFormat::GetCodecName(etCodecType codec)
{
    switch (codec) {
    case CODEC_G711A_64:
    case CODEC_G711A_56:
        return mG711A;
    case CODEC_G711U_64:
    case CODEC_G711U_56:
        return mG711MU;
    case CODEC_G722_64:
    case CODEC_G722_56:
    case CODEC_G722_48:
        return mG722;
    case CODEC_G7231:
    case CODEC_G7231_ANNEXC:
        return mG723;
    case CODEC_G729:
    case CODEC_G729A:
    case CODEC_G729A_SILENCE:
    case CODEC_G729AB:
    case CODEC_G729B:
        return mG729;
    case CODEC_G726_32:
        return mG726;
    case CODEC_DTMF:
        return mDTMF;
    case CODEC_ISAC:
        return mISAC;
    case CODEC_ISACSWB:
        return mISACSWB;
    case CODEC_CN_8000:
    case CODEC_CN_16000:
    case CODEC_CN_32000:
        return mCN;
    case CODEC_H261:
        return mH261;
    case CODEC_H263:
        return mH263;
    case CODEC_H263_2000:
        return mH2632000;
    case CODEC_H263_1998:
        return mH2631998;
    case CODEC_H264:
        return mH264;
    default:
        return mNONE;
    }
}

CMediaFormat::CMediaFormat() : m_nPayloadType(0), m_eCodec(CODEC_NONE), m_nMaxBitRate(64) {}

CMediaFormat::CMediaFormat(int32_t payloadType, etCodecType codec)
    : m_nPayloadType(payloadType), m_strCodecName(GetCodecName(codec)), m_eCodec(codec), m_nMaxBitRate(64)
{
}

CMediaFormat::CMediaFormat(const CMediaFormat& other)
    : m_nPayloadType(other.m_nPayloadType),
      m_strCodecName(other.m_strCodecName),
      m_eCodec(other.m_eCodec),
      m_nMaxBitRate(other.m_nMaxBitRate)
{
}

CMediaFormat& CMediaFormat::operator=(const CMediaFormat& other)
{
    if (this != &other) {
        m_nPayloadType = other.m_nPayloadType;
        m_strCodecName = other.m_strCodecName;
        m_eCodec = other.m_eCodec;
        m_nMaxBitRate = other.m_nMaxBitRate;
    }
    return *this;
}

CMediaFormat::~CMediaFormat() {}

bool CMediaFormat::BaseFieldsEqual(const CMediaFormat& other) const
{
    return m_nPayloadType == other.m_nPayloadType && m_eCodec == other.m_eCodec &&
           m_strCodecName == other.m_strCodecName && m_nMaxBitRate == other.m_nMaxBitRate;
}

bool CMediaFormat::operator==(const CMediaFormat& other) const
{
    // Formats of different classes never match, even when one derives from the other.
    return typeid(*this) == typeid(other) && BaseFieldsEqual(other);
}

void CMediaFormat::Build(int32_t payloadType, etCodecType codec)
{
    m_nPayloadType = payloadType;
    m_eCodec = codec;
    m_nMaxBitRate = 64;
    SetCodecString();
}

CMediaFormat* CMediaFormat::Clone() const { return new CMediaFormat(*this); }

void CMediaFormat::Reset()
{
    m_nPayloadType = 0;
    m_strCodecName.Empty();
    m_eCodec = CODEC_NONE;
    m_nMaxBitRate = 64;
}

CStringW CMediaFormat::Dump() const { return CStringW(L"Media Format"); }

void CMediaFormat::SetCodecString() { m_strCodecName = GetCodecName(m_eCodec); }

// ---------------------------------------------------------------------------------------------

CAudioFormat::CAudioFormat() : m_nSampleRate(0), m_nFrameRate(0), m_nPacketSize(0), m_nChannels(0) {}

CAudioFormat::CAudioFormat(int32_t payloadType, etCodecType codec, int32_t sampleRate, int32_t frameRate,
                           int32_t packetSize, int32_t channels)
    : CMediaFormat(payloadType, codec),
      m_nSampleRate(sampleRate),
      m_nFrameRate(frameRate),
      m_nPacketSize(packetSize),
      m_nChannels(channels)
{
}

CAudioFormat::CAudioFormat(const CAudioFormat& other)
    : CMediaFormat(other),
      m_nSampleRate(other.m_nSampleRate),
      m_nFrameRate(other.m_nFrameRate),
      m_nPacketSize(other.m_nPacketSize),
      m_nChannels(other.m_nChannels)
{
}

CAudioFormat& CAudioFormat::operator=(const CAudioFormat& other)
{
    if (this != &other) {
        CMediaFormat::operator=(other);
        m_nSampleRate = other.m_nSampleRate;
        m_nFrameRate = other.m_nFrameRate;
        m_nPacketSize = other.m_nPacketSize;
        m_nChannels = other.m_nChannels;
    }
    return *this;
}

CAudioFormat::~CAudioFormat() {}

bool CAudioFormat::AudioFieldsEqual(const CAudioFormat& other) const
{
    return BaseFieldsEqual(other) && m_nSampleRate == other.m_nSampleRate && m_nFrameRate == other.m_nFrameRate &&
           m_nPacketSize == other.m_nPacketSize && m_nChannels == other.m_nChannels;
}

bool CAudioFormat::operator==(const CMediaFormat& other) const
{
    if (typeid(*this) != typeid(other))
        return false;
    return AudioFieldsEqual(static_cast<const CAudioFormat&>(other));
}

CAudioFormat* CAudioFormat::Clone() const { return new CAudioFormat(*this); }

CStringW CAudioFormat::Dump() const
{
    CStringW text;
    text.Format(L"Audio - %s, Codec ID: %d, Max Bitrate: %dKbps, Payload Type: %d, Sample Rate: %d",
                m_strCodecName.GetBuffer(), static_cast<int>(m_eCodec), m_nMaxBitRate, m_nPayloadType,
                m_nSampleRate);
    return text;
}

// ---------------------------------------------------------------------------------------------

CG729Format::CG729Format() : m_bAnnexB(false) {}

CG729Format::CG729Format(const CG729Format& other) : CAudioFormat(other), m_bAnnexB(other.m_bAnnexB) {}

CG729Format::~CG729Format() {}

bool CG729Format::operator==(const CMediaFormat& other) const
{
    if (typeid(*this) != typeid(other))
        return false;
    const CG729Format& g729 = static_cast<const CG729Format&>(other);
    return AudioFieldsEqual(g729) && m_bAnnexB == g729.m_bAnnexB;
}

CG729Format* CG729Format::Clone() const { return new CG729Format(*this); }

} // namespace Utils
