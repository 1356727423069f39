#include "message/MediaConversion.h"

namespace Msg {

namespace {

// Core video codecs and their message numbers 26 to 30, in message order.
const Utils::etCodecType kVideoCodecs[] = {Utils::CODEC_H261, Utils::CODEC_H263, Utils::CODEC_H263_1998,
                                          Utils::CODEC_H263_2000, Utils::CODEC_H264};
constexpr int32_t kFirstVideoMessageCodec = 26;
constexpr int32_t kLastSharedCodec = 25;

// Annex values 0 to 3 and packing values 0 to 1 stand for these bits of the core's sets.
const uint16_t kAnnexBits[] = {Utils::CH263Format::ANNEX_F, Utils::CH263Format::ANNEX_I,
                               Utils::CH263Format::ANNEX_T, Utils::CH263Format::ANNEX_J};
const uint16_t kPackingBits[] = {Utils::CH263Format::RTP_PACKING_RFC2190, Utils::CH263Format::RTP_PACKING_RFC2429};

uint16_t Low16(int32_t value)
{
    return static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
}

} // namespace

CMediaConversion::CMediaConversion() = default;
CMediaConversion::~CMediaConversion() = default;

etCODEC_TYPE CMediaConversion::ConvertCodecToXML(Utils::etCodecType codec)
{
    if (codec >= 0 && codec <= kLastSharedCodec)
        return static_cast<etCODEC_TYPE>(codec);
    for (int i = 0; i < 5; ++i) {
        if (kVideoCodecs[i] == codec)
            return static_cast<etCODEC_TYPE>(kFirstVideoMessageCodec + i);
    }
    return static_cast<etCODEC_TYPE>(0);
}

Utils::etCodecType CMediaConversion::ConvertXMLToCodec(etCODEC_TYPE codec)
{
    if (codec >= 0 && codec <= kLastSharedCodec)
        return static_cast<Utils::etCodecType>(codec);
    if (codec >= kFirstVideoMessageCodec && codec < kFirstVideoMessageCodec + 5)
        return kVideoCodecs[codec - kFirstVideoMessageCodec];
    return Utils::CODEC_NONE;
}

bool CMediaConversion::ConvertToXML(const Utils::CMediaFormat* format, CMediaFormat& record)
{
    if (format == nullptr)
        return false;
    record.payloadType = format->GetPayloadType();
    record.codecString = format->GetCodecString();
    record.maxBitRate = format->GetMaxBitRate();
    record.codec = ConvertCodecToXML(format->GetCodec());

    if (const auto* audio = dynamic_cast<const Utils::CAudioFormat*>(format)) {
        record.hasAudioFormat = true;
        record.audioFormat.sampleRate = audio->GetSampleRate();
        record.audioFormat.frameRate = audio->GetFrameRate();
        record.audioFormat.packetSize = audio->GetPacketSize();
        record.audioFormat.channels = audio->GetChannels();
    }
    if (const auto* video = dynamic_cast<const Utils::CVideoFormat*>(format)) {
        record.hasVideoFormat = true;
        record.videoFormat.subType = static_cast<uint32_t>(video->GetSubType());
        // The codec decides the concrete kind of a core video format.
        switch (format->GetCodec()) {
        case Utils::CODEC_H261:
            if (const auto* h261 = dynamic_cast<const Utils::CH261Format*>(format)) {
                record.videoFormat.hasH261 = true;
                ConvertH261ToXML(h261, record.videoFormat.h261);
            }
            break;
        case Utils::CODEC_H263:
        case Utils::CODEC_H263_1998:
        case Utils::CODEC_H263_2000:
            if (const auto* h263 = dynamic_cast<const Utils::CH263Format*>(format)) {
                record.videoFormat.hasH263 = true;
                ConvertH263ToXML(h263, record.videoFormat.h263);
            }
            break;
        case Utils::CODEC_H264:
            if (const auto* h264 = dynamic_cast<const Utils::CH264Format*>(format)) {
                record.videoFormat.hasH264 = true;
                ConvertH264ToXML(h264, record.videoFormat.h264);
            }
            break;
        default:
            break;
        }
    }
    return true;
}

Utils::CMediaFormat* CMediaConversion::ConvertFromXML(const CMediaFormat& record)
{
    Utils::CMediaFormat* created = nullptr;
    Utils::etCodecType codec;
    switch (record.codec) {
    case 26: {
        auto* h261 = new Utils::CH261Format();
        ConvertH261ToParams(record.videoFormat.h261, h261);
        created = h261;
        codec = Utils::CODEC_H261;
        break;
    }
    case 27:
    case 28:
    case 29: {
        auto* h263 = new Utils::CH263Format();
        ConvertH263ToParams(record.videoFormat.h263, h263);
        created = h263;
        codec = ConvertXMLToCodec(record.codec);
        break;
    }
    case 30: {
        auto* h264 = new Utils::CH264Format();
        ConvertH264ToParams(record.videoFormat.h264, h264);
        created = h264;
        codec = Utils::CODEC_H264;
        break;
    }
    default: {
        auto* audio = new Utils::CAudioFormat();
        // The four audio values travel back too, so that an audio format survives a round trip.
        if (record.hasAudioFormat) {
            audio->SetSampleRate(record.audioFormat.sampleRate);
            audio->SetFrameRate(record.audioFormat.frameRate);
            audio->SetPacketSize(record.audioFormat.packetSize);
            audio->SetChannels(record.audioFormat.channels);
        }
        created = audio;
        codec = ConvertXMLToCodec(record.codec);
        break;
    }
    }
    created->SetCodec(codec);
    created->SetPayloadType(record.payloadType);
    created->SetCodecName(record.codecString);
    created->SetMaxBitRate(record.maxBitRate);
    if (record.hasVideoFormat) {
        if (auto* video = dynamic_cast<Utils::CVideoFormat*>(created))
            video->SetSubType(static_cast<int32_t>(record.videoFormat.subType));
    }
    return created;
}

bool CMediaConversion::ConvertH261ToXML(const Utils::CH261Format* format, CH261Format& record)
{
    if (format == nullptr)
        return false;
    record.qcifMPI = format->GetQCIFMPI();
    record.cifMPI = format->GetCIFMPI();
    record.temporalSpatialTradeOffCapability = format->GetTemporalSpatialTradeOff();
    record.stillImageTransmission = format->GetStillImageTransmission();
    record.videoBadMBsCap = format->GetVideoBadMBsCap();
    return true;
}

bool CMediaConversion::ConvertH263ToXML(const Utils::CH263Format* format, CH263Format& record)
{
    if (format == nullptr)
        return false;
    record.sqcifMPI = format->GetSQCIFMPI();
    record.qcifMPI = format->GetQCIFMPI();
    record.cifMPI = format->GetCIFMPI();
    record.cif4MPI = format->GetCIF4MPI();
    record.cif16MPI = format->GetCIF16MPI();
    const Utils::CH263CustomMPI& custom = format->GetCustomMPI();
    if (custom.m_usMPI != 0) {
        record.customMPI.mpi = custom.m_usMPI;
        record.customMPI.xMax = custom.m_nXMax;
        record.customMPI.yMax = custom.m_nYMax;
        record.hasCustomMPI = true;
    }
    record.temporalSpatialTradeOffCapability = format->GetTemporalSpatialTradeOff();
    record.errorCompensation = format->GetErrorCompensation();
    for (int value = 0; value < 4; ++value) {
        if ((format->GetAnnexes() & kAnnexBits[value]) != 0)
            record.annexes.Add(static_cast<etH263_ANNEXES>(value));
    }
    for (int value = 0; value < 2; ++value) {
        if ((format->GetRTPPacking() & kPackingBits[value]) != 0)
            record.RFC.Add(static_cast<etH263_RTPRFC>(value));
    }
    return true;
}

bool CMediaConversion::ConvertH264ToXML(const Utils::CH264Format* format, CH264Format& record)
{
    if (format == nullptr)
        return false;
    record.profile = format->GetProfile();
    record.profile_iop = format->GetProfileIOP();
    record.level = format->GetLevel();
    record.customMaxMBPS = format->GetCustomMaxMBPS();
    record.customMaxFS = format->GetCustomMaxFS();
    record.customMaxDPB = format->GetCustomMaxDPB();
    record.customMaxBR = format->GetCustomMaxBR();
    record.customMaxCPB = format->GetCustomMaxCPB();
    record.packetizationMode = format->GetPacketizationMode();
    record.parameterAdd = format->GetParameterAdd();
    record.redundantPicCap = format->GetRedundantPicCap();
    record.maxRcmdNaluSize = static_cast<uint32_t>(format->GetMaxRcmdNaluSize());
    record.nearSpropParameterSets = format->GetNearSpropParameterSets();
    record.farSpropParameterSets = format->GetFarSpropParameterSets();
    return true;
}

bool CMediaConversion::ConvertH261ToParams(const CH261Format& record, Utils::CH261Format* format)
{
    if (format == nullptr)
        return false;
    format->SetQCIFMPI(Low16(record.qcifMPI));
    format->SetCIFMPI(Low16(record.cifMPI));
    format->SetTemporalSpatialTradeOff(record.temporalSpatialTradeOffCapability);
    format->SetStillImageTransmission(record.stillImageTransmission);
    format->SetVideoBadMBsCap(record.videoBadMBsCap);
    return true;
}

bool CMediaConversion::ConvertH263ToParams(const CH263Format& record, Utils::CH263Format* format)
{
    if (format == nullptr)
        return false;
    format->SetSQCIFMPI(Low16(record.sqcifMPI));
    format->SetQCIFMPI(Low16(record.qcifMPI));
    format->SetCIFMPI(Low16(record.cifMPI));
    format->SetCIF4MPI(Low16(record.cif4MPI));
    format->SetCIF16MPI(Low16(record.cif16MPI));
    // The presence flag is not consulted: an interval above 0 is a custom size.
    if (record.customMPI.mpi > 0)
        format->SetCustomMPI(Utils::CH263CustomMPI(Low16(record.customMPI.mpi), record.customMPI.xMax,
                                                   record.customMPI.yMax));
    format->SetTemporalSpatialTradeOff(record.temporalSpatialTradeOffCapability);
    format->SetErrorCompensation(record.errorCompensation);
    uint16_t annexes = 0;
    for (unsigned int i = 0; i < record.annexes.GetSize(); ++i) {
        const int32_t value = record.annexes[i];
        if (value >= 0 && value < 4)
            annexes |= kAnnexBits[value];
    }
    format->SetAnnexes(annexes);
    uint16_t packing = 0;
    for (unsigned int i = 0; i < record.RFC.GetSize(); ++i) {
        const int32_t value = record.RFC[i];
        if (value >= 0 && value < 2)
            packing |= kPackingBits[value];
    }
    format->SetRTPPacking(packing);
    return true;
}

bool CMediaConversion::ConvertH264ToParams(const CH264Format& record, Utils::CH264Format* format)
{
    if (format == nullptr)
        return false;
    format->SetProfile(record.profile);
    format->SetProfileIOP(static_cast<uint8_t>(static_cast<uint32_t>(record.profile_iop) & 0xFFu));
    format->SetLevel(record.level);
    format->SetCustomMaxMBPS(Low16(record.customMaxMBPS));
    format->SetCustomMaxFS(Low16(record.customMaxFS));
    format->SetCustomMaxDPB(Low16(record.customMaxDPB));
    format->SetCustomMaxBR(Low16(record.customMaxBR));
    format->SetCustomMaxCPB(Low16(record.customMaxCPB));
    format->SetPacketizationMode(record.packetizationMode);
    format->SetParameterAdd(record.parameterAdd);
    format->SetRedundantPicCap(record.redundantPicCap);
    format->SetMaxRcmdNaluSize(static_cast<int32_t>(record.maxRcmdNaluSize));
    format->SetNearSpropParameterSets(record.nearSpropParameterSets);
    format->SetFarSpropParameterSets(record.farSpropParameterSets);
    return true;
}

} // namespace Msg

// ---------------------------------------------------------------------------------------------

void CMessageConverter::ConvertToMediaInformation(Msg::CMediaInformation& information,
                                                  Utils::CBaseMediaConnection* connection,
                                                  Msg::etMEDIA_TYPE mediaType, etMediaCapContext context)
{
    if (connection == nullptr)
        return;
    Msg::CMediaConversion conversion;
    information.mediaType = mediaType;
    information.protocol = connection->GetProtocol() == Utils::MEDIA_PROTOCOL_RTP_SAVP ? L"SRTP" : L"RTP";
    information.mediaMaxBitRate = connection->GetMaxBitRate();

    const Utils::CMediaCapabilities* list = nullptr;
    switch (context) {
    case eMEDIA_CAP_TX:
        information.mediaState = ConvertToMsgMediaState(connection->GetMediaState().GetTxState());
        list = &connection->GetFarEndCapabilities();
        break;
    case eMEDIA_CAP_RX:
        information.mediaState = ConvertToMsgMediaState(connection->GetMediaState().GetRxState());
        list = &connection->GetLocalCapabilities();
        break;
    case eMEDIA_CAP_FAR_END:
        information.mediaState = ConvertToMsgMediaState(connection->GetMediaState().GetTxState());
        list = &connection->GetReceivedFarEndCapabilities();
        break;
    default:
        break;
    }

    const Utils::CTransportAddress& local = connection->GetLocalAddress();
    const Utils::CTransportAddress& remote = connection->GetRemoteAddress();
    information.localIPAddress = Utils::CBaseMediaConnection::AddressText(local);
    information.localRtpPort = local.GetPort();
    information.remoteIPAddress = Utils::CBaseMediaConnection::AddressText(remote);
    information.remoteRtpPort = remote.GetPort();
    information.remoteRTCPAddress = information.remoteIPAddress;
    information.remoteRTCPPort = static_cast<int32_t>(remote.GetPort()) + 1;

    information.mediaFormats.RemoveAll();
    if (list == nullptr)
        return;
    for (unsigned int i = 0; i < list->GetSize(); ++i) {
        const Utils::CMediaFormat* format = list->GetFormat(static_cast<int>(i));
        if (format == nullptr)
            continue;
        Msg::CMediaFormat record;
        conversion.ConvertToXML(format, record);
        if (record.hasVideoFormat)
            record.videoFormat.isTxCodec = context == eMEDIA_CAP_TX;
        information.mediaFormats.Add(record);
    }
}

Utils::etMediaType CMessageConverter::ConvertMediaTypeFromMsg(Msg::etMEDIA_TYPE mediaType)
{
    switch (mediaType) {
    case Msg::eMEDIA_TYPE_AUDIO:
        return Utils::MEDIA_TYPE_AUDIO;
    case Msg::eMEDIA_TYPE_VIDEO:
        return Utils::MEDIA_TYPE_VIDEO;
    default:
        return Utils::MEDIA_TYPE_NONE;
    }
}

Msg::etMEDIA_STATES CMessageConverter::ConvertToMsgMediaState(const Utils::etMediaState& state)
{
    switch (state) {
    case Utils::MEDIA_STATE_IDLE:
        return Msg::eMEDIA_STATES_IDLE;
    case Utils::MEDIA_STATE_ACTIVE:
        return Msg::eMEDIA_STATES_ACTIVE;
    case Utils::MEDIA_STATE_MUTED:
        return Msg::eMEDIA_STATES_MUTED;
    default:
        return Msg::eMEDIA_STATES_UNKNOWN;
    }
}
