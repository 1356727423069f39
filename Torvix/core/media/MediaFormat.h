#pragma once
// Media formats: one codec as the core offers, negotiates and starts it. The base class serves
// codecs without parameters; audio formats add clock and packet values, G.729 its Annex B flag.

#include <cstdint>
#include <type_traits>

#include "core/StringW.h"
#include "core/media/MediaTypes.h"

namespace Utils {

class CMediaFormat {
public:
    // Codec names; fixed texts shared by every format.
    static const CStringW mNONE;
    static const CStringW mDTMF;
    static const CStringW mG711A;
    static const CStringW mG711MU;
    static const CStringW mG722;
    static const CStringW mG723;
    static const CStringW mG726;
    static const CStringW mG729;
    static const CStringW mISAC;
    static const CStringW mISACSWB;
    static const CStringW mH261;
    static const CStringW mH263;
    static const CStringW mH2631998;
    static const CStringW mH2632000;
    static const CStringW mH264;
    static const CStringW mCN;

    CMediaFormat();
    CMediaFormat(int32_t payloadType, etCodecType codec);
    CMediaFormat(const CMediaFormat& other);
    CMediaFormat& operator=(const CMediaFormat& other);
    virtual ~CMediaFormat();

    // Same run-time class and equal values; subclasses add their own fields.
    virtual bool operator==(const CMediaFormat& other) const;
    bool operator!=(const CMediaFormat& other) const { return !(*this == other); }

    // Sets payload type, codec, maximum bit rate 64 and the codec's name; parameters stay.
    virtual void Build(int32_t payloadType, etCodecType codec);
    virtual CMediaFormat* Clone() const;
    virtual void Reset();
    virtual CStringW Dump() const;

    void SetCodecString();
    // The name a format of this codec carries; empty for unnamed values.
    static const CStringW& GetCodecName(etCodecType codec);

    int32_t GetPayloadType() const { return m_nPayloadType; }
    void SetPayloadType(int32_t payloadType) { m_nPayloadType = payloadType; }
    const CStringW& GetCodecString() const { return m_strCodecName; }
    void SetCodecName(const CStringW& name) { m_strCodecName = name; }
    etCodecType GetCodec() const { return m_eCodec; }
    void SetCodec(etCodecType codec) { m_eCodec = codec; }
    int32_t GetMaxBitRate() const { return m_nMaxBitRate; }
    void SetMaxBitRate(int32_t kbps) { m_nMaxBitRate = kbps; }

    // Payload types 0 to 127 are valid; anything else means none is assigned yet.
    static bool IsValidPayloadType(int32_t payloadType) { return payloadType >= 0 && payloadType <= 127; }

protected:
    // Compares only the fields of this class, not the run-time class.
    bool BaseFieldsEqual(const CMediaFormat& other) const;

    int32_t m_nPayloadType;
    CStringW m_strCodecName;
    etCodecType m_eCodec;
    int32_t m_nMaxBitRate;
};

class CAudioFormat : public CMediaFormat {
public:
    CAudioFormat();
    CAudioFormat(int32_t payloadType, etCodecType codec, int32_t sampleRate, int32_t frameRate,
                 int32_t packetSize, int32_t channels);
    CAudioFormat(const CAudioFormat& other);
    CAudioFormat& operator=(const CAudioFormat& other);
    ~CAudioFormat() override;

    bool operator==(const CMediaFormat& other) const override;
    CAudioFormat* Clone() const override;
    CStringW Dump() const override;

    int32_t GetSampleRate() const { return m_nSampleRate; }
    void SetSampleRate(int32_t hz) { m_nSampleRate = hz; }
    int32_t GetFrameRate() const { return m_nFrameRate; }
    void SetFrameRate(int32_t rate) { m_nFrameRate = rate; }
    int32_t GetPacketSize() const { return m_nPacketSize; }
    void SetPacketSize(int32_t size) { m_nPacketSize = size; }
    int32_t GetChannels() const { return m_nChannels; }
    void SetChannels(int32_t channels) { m_nChannels = channels; }

protected:
    bool AudioFieldsEqual(const CAudioFormat& other) const;

    int32_t m_nSampleRate;
    int32_t m_nFrameRate;
    int32_t m_nPacketSize;
    int32_t m_nChannels;
};

class CG729Format : public CAudioFormat {
public:
    // Codec 0 without a name: the creator sets payload type, codec and name.
    CG729Format();
    CG729Format(const CG729Format& other);
    ~CG729Format() override;

    bool operator==(const CMediaFormat& other) const override;
    CG729Format* Clone() const override;

    bool GetAnnexB() const { return m_bAnnexB; }
    void SetAnnexB(bool annexB) { m_bAnnexB = annexB; }

private:
    bool m_bAnnexB;
};

// Two formats of different derived classes would otherwise meet two equally good member
// candidates (C++20 also tries the reversed call); compare them through the base instead.
template <class A, class B>
    requires(std::is_base_of_v<CMediaFormat, A> && std::is_base_of_v<CMediaFormat, B> &&
             !(std::is_same_v<A, CMediaFormat> && std::is_same_v<B, CMediaFormat>))
bool operator==(const A& left, const B& right)
{
    return static_cast<const CMediaFormat&>(left) == static_cast<const CMediaFormat&>(right);
}

template <class A, class B>
    requires(std::is_base_of_v<CMediaFormat, A> && std::is_base_of_v<CMediaFormat, B> &&
             !(std::is_same_v<A, CMediaFormat> && std::is_same_v<B, CMediaFormat>))
bool operator!=(const A& left, const B& right)
{
    return !(static_cast<const CMediaFormat&>(left) == static_cast<const CMediaFormat&>(right));
}

} // namespace Utils
