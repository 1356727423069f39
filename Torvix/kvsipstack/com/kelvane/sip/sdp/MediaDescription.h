// One m= section of an SDP body: the m= line with its formats, and the media-level
// i=, c=, b=, k= and a= lines.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/base/Types.h"
#include "com/kelvane/sip/sdp/AttributeField.h"
#include "com/kelvane/sip/sdp/Codec.h"
#include "com/kelvane/sip/sdp/SdpField.h"

namespace com::kelvane::sip {

class SessionDescription;

class Direction {
public:
    enum Type : uint8_t { NONE = 0, SENDRECV = 1, RECVONLY = 2, SENDONLY = 3, INACTIVE = 4, COUNT_ };
    static char const* const mType[COUNT_];
    Direction() = default;
    Direction(Type aType) : m_type(aType) {}
    Direction& operator=(Type aType) {
        m_type = aType;
        return *this;
    }
    // A name outside the table gives sendrecv.
    Direction& operator=(SubStr const& aText);
    Direction& operator=(char const* aText) { return *this = SubStr(aText); }
    operator Type() const { return m_type; }
    char const* toString() const { return mType[m_type < COUNT_ ? m_type : 0]; }
    operator char const*() const { return toString(); }

private:
    Type m_type = NONE;
};

class MediaField : public Field {
public:
    enum Protocol : uint8_t { UNKNOWN, RTP_AVP, RTP_SAVP, RTP_AVPF, RTP_SAVPF, TCP_BFCP, TCP_TLS_BFCP, UDP_BFCP, UDPTL, UDP, TCP, PROTOCOL_COUNT };
    static char const* const mProtocols[PROTOCOL_COUNT];
    static char const* const mUProtocols[PROTOCOL_COUNT];

    int Parse(Parser& aParser);
    int Build(Builder& aBuilder) const;
    Codec* createCodec();
    Codec* findCodecPayloadType(long aPayloadType) const;
    int parseProtocol(char const* aText);
    int setProtocol(char const* aText) { return parseProtocol(aText); }
    void setMediaType(MediaType aType) { m_media = aType; }
    void setPort(long aPort) { m_port = (uint16_t)aPort; }
    // The number of ports after a '/' on the m= line; 0 when none was given.
    void setPortCount(long aCount) { m_portCount = (uint16_t)aCount; }
    int setFmt(char const* aText);
    void setDirection(Direction aDirection) { m_direction = aDirection; }
    MediaType getMedia() const { return m_media; }
    long getPort() const { return m_port; }
    long getPortCount() const { return m_portCount; }
    Protocol getProtocol() const { return (Protocol)m_protocol; }
    string8 getProtocolString() const;
    Direction getDirection() const { return m_direction; }
    long getCodecCount() const { return m_codecs.getCount(); }
    Codec* getCodec(long aIndex) const { return m_codecs.Item(aIndex); }
    string8 getFmt() const { return string8(m_fmt); }
    int CopyTo(RStoreBase* aStore);
    void ToWire();
    void FromWire();

protected:
    MediaType m_media;
    uint16_t m_port = 0;
    uint16_t m_portCount = 0;
    Direction m_direction;
    uint8_t m_protocol = 0;
    rstring m_protocolText;
    rstring m_fmt;
    RStoreVector<Codec> m_codecs;
};

class MediaDescription : public MediaField {
public:
    enum Orientation : uint8_t { NONE = 0, PORTRAIT = 1, LANDSCAPE = 2, SEASCAPE = 3, ORIENTATION_COUNT };
    static char const* const Orientations[ORIENTATION_COUNT];

    void setSession(SessionDescription* aSession);
    SessionDescription* getSession() const { return m_session.getPtr(); }
    int Parse(Parser& aParser) { return MediaField::Parse(aParser); }
    int Build(Builder& aBuilder) const;
    MediaDescription* CopyTo(RStoreBase* aStore);
    void ToWire();
    void FromWire();

    AttributeField* createAttribute();
    int addAttribute(char const* aName, char const* aValue);
    AttributeField* createPrecondition();
    int addPrecondition(char const* aName, char const* aValue);
    BandwidthField* createBandwidth();
    int addTcap(SubStr const& aValue) { return addListAttribute(m_tcap, AttributeField::TCAP, aValue); }
    int addAcap(SubStr const& aValue) { return addListAttribute(m_acap, AttributeField::ACAP, aValue); }
    int addPcfg(SubStr const& aValue) { return addListAttribute(m_pcfg, AttributeField::PCFG, aValue); }
    int addRtcpfb(SubStr const& aValue) { return addListAttribute(m_rtcpfb, AttributeField::RTCP_FB, aValue); }
    int addCrypto(SubStr const& aValue) { return addListAttribute(m_crypto, AttributeField::CRYPTO, aValue); }
    int setCreq(SubStr const& aText) { return setText(m_creq, aText); }
    int setCsup(SubStr const& aText) { return setText(m_csup, aText); }
    int setAcfg(SubStr const& aText) { return setText(m_acfg, aText); }
    // A line of an unknown letter inside this section, kept as written.
    RawLineField* addRawLine(SubStr const& aLine);

    MediaDescription* setPTime(long aValue) { m_ptime = (int32_t)aValue; return this; }
    MediaDescription* setMaxPTime(long aValue) { m_maxptime = (int32_t)aValue; return this; }
    MediaDescription* setFrameRate(float aValue) { m_frameRate = aValue; return this; }
    MediaDescription* setQuality(long aValue) { m_quality = (int32_t)aValue; return this; }
    MediaDescription* setOrientation(Orientation aValue) { m_orientation = aValue; return this; }
    long getPTime() const { return m_ptime; }
    long getMaxPTime() const { return m_maxptime; }
    float getFrameRate() const { return m_frameRate; }
    long getQuality() const { return m_quality; }
    Orientation getOrientation() const { return m_orientation; }
    string8 getCreq() const { return string8(m_creq); }
    string8 getCsup() const { return string8(m_csup); }
    string8 getAcfg() const { return string8(m_acfg); }
    ISOLang& getLang() { return m_lang; }
    ISOLang& getSdpLang() { return m_sdplang; }

    string8 getAttribute(char const* aName) const;
    AttributeField* findAttribute(char const* aName) const;
    BandwidthField* getBandwidth(char const* aName) const;
    int removeAttribute(char const* aName);
    int removeBandwidth(char const* aName);
    int removePrecondition(char const* aName);
    InformationField& getInformation() { return m_information; }
    ConnectionField& getConnection() { return m_connection; }
    KeyField& getKey() { return m_key; }
    long getBandwidthCount() const { return m_bandwidths.getCount(); }
    BandwidthField* getBandwidth(long aIndex) const { return m_bandwidths.Item(aIndex); }
    long getAttributeCount() const { return m_attributes.getCount(); }
    AttributeField* getAttribute(long aIndex) const { return m_attributes.Item(aIndex); }
    long getCryptoCount() const { return m_crypto.getCount(); }
    AttributeField* getCrypto(long aIndex) const { return m_crypto.Item(aIndex); }
    long getTcapCount() const { return m_tcap.getCount(); }
    AttributeField* getTcap(long aIndex) const { return m_tcap.Item(aIndex); }
    long getAcapCount() const { return m_acap.getCount(); }
    AttributeField* getAcap(long aIndex) const { return m_acap.Item(aIndex); }
    long getPcfgCount() const { return m_pcfg.getCount(); }
    AttributeField* getPcfg(long aIndex) const { return m_pcfg.Item(aIndex); }
    long getRtcpfbCount() const { return m_rtcpfb.getCount(); }
    AttributeField* getRtcpfb(long aIndex) const { return m_rtcpfb.Item(aIndex); }
    long getPreconditionCount() const { return m_preconditions.getCount(); }
    long getRawLineCount() const { return m_rawLines.getCount(); }
    RawLineField* getRawLine(long aIndex) const { return m_rawLines.Item(aIndex); }

private:
    int addListAttribute(RStoreVector<AttributeField>& aList, AttributeField::Type aType, SubStr const& aValue);
    int setText(rstring& aText, SubStr const& aValue);
    AttributeField* newAttribute(RStoreVector<AttributeField>& aList);

    RPtr<SessionDescription> m_session;
    ISOLang m_sdplang;
    ISOLang m_lang;
    float m_frameRate = 0;
    int32_t m_quality = 0;
    int32_t m_ptime = 0;
    int32_t m_maxptime = 0;
    Orientation m_orientation = NONE;
    rstring m_creq;
    rstring m_csup;
    rstring m_acfg;
    InformationField m_information;
    ConnectionField m_connection;
    KeyField m_key;
    RStoreVector<BandwidthField> m_bandwidths;
    RStoreVector<AttributeField> m_attributes;
    RStoreVector<AttributeField> m_preconditions;
    RStoreVector<AttributeField> m_tcap;
    RStoreVector<AttributeField> m_acap;
    RStoreVector<AttributeField> m_pcfg;
    RStoreVector<AttributeField> m_rtcpfb;
    RStoreVector<AttributeField> m_crypto;
    RStoreVector<RawLineField> m_rawLines;
};

} // namespace com::kelvane::sip
