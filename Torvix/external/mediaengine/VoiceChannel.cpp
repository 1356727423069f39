#include "VoiceChannel.h"

#include "ChannelNet.h"
#include "RtpPacket.h"
#include "core/Logger.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <strings.h>

extern "C" {
#include <spandsp.h>
}

namespace mediaengine {

namespace {

constexpr size_t kMaxPendingEvents = 16;
constexpr int kReadsPerWakeup = 64; // a flood costs time, never an unbounded loop
constexpr uint32_t kMaxDropout = 3000;
constexpr uint32_t kMaxMisorder = 100;

// 10 ms between 8 and 16 kHz: pairs averaged down, neighbours interpolated up.
void Resample(const int16_t* in, int inRate, int16_t* out, int outRate)
{
    const int inN = inRate / 100;
    if (inRate == outRate) {
        std::memcpy(out, in, inN * sizeof(int16_t));
    } else if (inRate == 16000 && outRate == 8000) {
        for (int i = 0; i < 80; ++i)
            out[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
    } else {
        for (int i = 0; i < 80; ++i) {
            const int next = i + 1 < 80 ? in[i + 1] : in[i];
            out[2 * i] = in[i];
            out[2 * i + 1] = static_cast<int16_t>((in[i] + next) / 2);
        }
    }
}

char DigitOf(int code)
{
    static const char kDigits[] = "0123456789*#ABCD";
    return code >= 0 && code < 16 ? kDigits[code] : '\0';
}

} // namespace

VoiceChannel::VoiceChannel(int id)
    : m_id(id), m_ssrc(Random32()), m_seq(static_cast<uint16_t>(Random32())), m_tsNow(Random32())
{
    m_recvCodecs[0] = {CodecKind::PCMU, 8000};
    m_recvCodecs[8] = {CodecKind::PCMA, 8000};
    m_recvCodecs[9] = {CodecKind::G722, 8000};
    m_recvCodecs[18] = {CodecKind::G729, 8000};
    char cname[32];
    std::snprintf(cname, sizeof cname, "%08x%08x@orsavel", Random32(), Random32());
    m_cname = cname;
    size_t count = 0;
    const CodecEntry* table = CodecTable(count);
    m_sendCodecEntry = &table[0];
    m_sendCodec.pltype = table[0].pltype;
    std::snprintf(m_sendCodec.plname, sizeof m_sendCodec.plname, "%s", table[0].name);
    m_sendCodec.plfreq = table[0].plfreq;
    m_sendCodec.pacsize = table[0].pacsize;
    m_sendCodec.channels = 1;
    m_sendCodec.rate = table[0].rate;
}

VoiceChannel::~VoiceChannel()
{
    CloseSockets();
    if (m_dtmf)
        dtmf_tx_free(m_dtmf);
}

void VoiceChannel::CloseSockets()
{
    if (m_rtpFd >= 0)
        close(m_rtpFd);
    if (m_rtcpFd >= 0)
        close(m_rtcpFd);
    m_rtpFd = m_rtcpFd = -1;
}

int VoiceChannel::SetLocalReceiver(int port, int rtcpPort, const char* ipAddr)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (port <= 0 || port > 65535)
        return webrtc::VE_INVALID_PORT_NMBR;
    if (rtcpPort == webrtc::kVoEDefault)
        rtcpPort = port + 1;
    if (rtcpPort <= 0 || rtcpPort > 65535 || rtcpPort == port)
        return webrtc::VE_INVALID_PORT_NMBR;
    // The sockets stay for the channel's life: the network thread may be waiting on them.
    if (m_rtpFd >= 0)
        return webrtc::VE_SOCKET_ERROR;
    sockaddr_storage rtpAddr{};
    socklen_t len = 0;
    const char* ip = ipAddr && *ipAddr ? ipAddr : "0.0.0.0";
    if (!ParseAddress(ip, port, rtpAddr, len))
        return webrtc::VE_INVALID_IP_ADDRESS;
    sockaddr_storage rtcpAddr = rtpAddr;
    SetPort(rtcpAddr, rtcpPort);
    const int rtpFd = socket(rtpAddr.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int rtcpFd = socket(rtpAddr.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (rtpFd < 0 || rtcpFd < 0) {
        if (rtpFd >= 0)
            close(rtpFd);
        if (rtcpFd >= 0)
            close(rtcpFd);
        return webrtc::VE_SOCKET_ERROR;
    }
    if (bind(rtpFd, reinterpret_cast<sockaddr*>(&rtpAddr), len) != 0 ||
        bind(rtcpFd, reinterpret_cast<sockaddr*>(&rtcpAddr), len) != 0) {
        close(rtpFd);
        close(rtcpFd);
        return webrtc::VE_BINDING_SOCKET_TO_LOCAL_ADDRESS_FAILED;
    }
    m_rtpFd = rtpFd;
    m_rtcpFd = rtcpFd;
    m_family = rtpAddr.ss_family;
    if (m_dscp >= 0) {
        ApplyTos(m_rtpFd, m_family, m_dscp);
        ApplyTos(m_rtcpFd, m_family, m_dscp);
    }
    return webrtc::VE_OK;
}

int VoiceChannel::SetSendDestination(int port, const char* ipAddr, int sourcePort, int rtcpPort)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (port <= 0 || port > 65535)
        return webrtc::VE_INVALID_PORT_NMBR;
    if (rtcpPort == webrtc::kVoEDefault)
        rtcpPort = port + 1;
    if (rtcpPort <= 0 || rtcpPort > 65535)
        return webrtc::VE_INVALID_PORT_NMBR;
    if (!ipAddr)
        return webrtc::VE_INVALID_IP_ADDRESS;
    sockaddr_storage dest{};
    socklen_t len = 0;
    if (!ParseAddress(ipAddr, port, dest, len))
        return webrtc::VE_INVALID_IP_ADDRESS;
    if (m_rtpFd >= 0) {
        if (dest.ss_family != m_family)
            return webrtc::VE_INVALID_IP_ADDRESS;
        // We always send from the receive port (symmetric RTP); another source port is not offered.
        sockaddr_storage local{};
        socklen_t localLen = sizeof local;
        getsockname(m_rtpFd, reinterpret_cast<sockaddr*>(&local), &localLen);
        if (sourcePort != webrtc::kVoEDefault && sourcePort != PortOf(local))
            return webrtc::VE_INVALID_PORT_NMBR;
    }
    m_rtpDest = dest;
    m_rtcpDest = dest;
    SetPort(m_rtcpDest, rtcpPort);
    m_destLen = len;
    m_haveDest = true;
    m_rtpLatch = m_rtcpLatch = 0;
    return webrtc::VE_OK;
}

int VoiceChannel::StartReceive()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_rtpFd < 0)
        return webrtc::VE_SOCKETS_NOT_INITED;
    if (!m_receiving)
        ScheduleRtcp(NowMs(), true);
    m_receiving = true;
    return webrtc::VE_OK;
}

int VoiceChannel::StopReceive()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receiving = false;
    return webrtc::VE_OK;
}

int VoiceChannel::StartPlayout()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_playing = true;
    return webrtc::VE_OK;
}

int VoiceChannel::StopPlayout()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_playing = false;
    if (m_playout)
        m_playout->Reset();
    return webrtc::VE_OK;
}

int VoiceChannel::StartSend()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sending)
        return webrtc::VE_ALREADY_SENDING;
    if (m_rtpFd < 0)
        return webrtc::VE_SOCKETS_NOT_INITED;
    if (!m_haveDest)
        return webrtc::VE_DESTINATION_NOT_INITED;
    // A destination given before the sockets were bound may be of the other address family.
    if (m_rtpDest.ss_family != m_family)
        return webrtc::VE_INVALID_IP_ADDRESS;
    m_encoder = MakeEncoder(m_sendCodecEntry->kind, m_vad && m_dtx);
    if (!m_encoder)
        return webrtc::VE_CANNOT_SET_SEND_CODEC;
    m_packetBytes = 0;
    m_packetFrames = 0;
    m_firstPacket = true;
    if (!m_receiving)
        ScheduleRtcp(NowMs(), true);
    m_sending = true;
    return webrtc::VE_OK;
}

int VoiceChannel::StopSend()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sending = false;
    m_events.clear();
    m_eventActive = false;
    m_inBandActive = false;
    return webrtc::VE_OK;
}

int VoiceChannel::SetNetEQPlayoutMode(webrtc::NetEqModes mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (mode < webrtc::kNetEqDefault || mode > webrtc::kNetEqFax)
        return webrtc::VE_INVALID_ARGUMENT;
    m_netEqMode = mode;
    return webrtc::VE_OK;
}

int VoiceChannel::SetNetEQBGNMode(webrtc::NetEqBgnModes mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (mode < webrtc::kBgnOn || mode > webrtc::kBgnOff)
        return webrtc::VE_INVALID_ARGUMENT;
    m_bgnMode = mode;
    return webrtc::VE_OK;
}

int VoiceChannel::SetSendCodec(const webrtc::CodecInst& codec)
{
    const CodecEntry* entry = FindCodec(codec.plname, codec.plfreq);
    if (!entry || entry->kind == CodecKind::TelephoneEvent || entry->kind == CodecKind::CN)
        return webrtc::VE_CANNOT_SET_SEND_CODEC;
    if (!entry->implemented)
        return webrtc::VE_UNSUPPORTED_CODEC;
    const int frame = entry->plfreq / 100;
    if (codec.pltype < 0 || codec.pltype > 127 || codec.channels != 1 || codec.pacsize <= 0 ||
        codec.pacsize % frame != 0 || codec.pacsize > 6 * frame || codec.rate != entry->rate)
        return webrtc::VE_CANNOT_SET_SEND_CODEC;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sendCodecEntry = entry;
    m_sendCodec = codec;
    std::snprintf(m_sendCodec.plname, sizeof m_sendCodec.plname, "%s", entry->name);
    m_recvCodecs[codec.pltype] = {entry->kind, entry->rtpClock};
    if (m_sending) {
        m_encoder = MakeEncoder(entry->kind, m_vad && m_dtx);
        m_packetBytes = 0;
        m_packetFrames = 0;
    }
    return webrtc::VE_OK;
}

int VoiceChannel::GetSendCodec(webrtc::CodecInst& codec)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    codec = m_sendCodec;
    return webrtc::VE_OK;
}

int VoiceChannel::SetRecPayloadType(const webrtc::CodecInst& codec)
{
    if (codec.pltype < 0 || codec.pltype > 127)
        return webrtc::VE_INVALID_PLTYPE;
    const CodecEntry* entry = FindCodec(codec.plname, codec.plfreq);
    if (!entry)
        return webrtc::VE_INVALID_ARGUMENT;
    if (!entry->implemented)
        return webrtc::VE_UNSUPPORTED_CODEC;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recvCodecs[codec.pltype] = {entry->kind, entry->rtpClock};
    if (entry->kind == CodecKind::TelephoneEvent)
        m_recvEventPayloadType = codec.pltype;
    return webrtc::VE_OK;
}

int VoiceChannel::SetSendCNPayloadType(int type, webrtc::PayloadFrequencies frequency)
{
    if (type < 96 && type != 13)
        return webrtc::VE_INVALID_PLTYPE;
    if (type > 127)
        return webrtc::VE_INVALID_PLTYPE;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frequency == webrtc::kFreq8000Hz)
        m_cnPayloadType8k = type;
    else if (frequency == webrtc::kFreq16000Hz)
        m_cnPayloadType16k = type;
    else if (frequency != webrtc::kFreq32000Hz)
        return webrtc::VE_INVALID_ARGUMENT;
    return webrtc::VE_OK;
}

int VoiceChannel::SetVADStatus(bool enable, webrtc::VadModes mode, bool disableDTX)
{
    if (mode < webrtc::kVadConventional || mode > webrtc::kVadAggressiveHigh)
        return webrtc::VE_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool changed = m_vad != enable || m_dtx != !disableDTX;
    m_vad = enable;
    m_dtx = !disableDTX;
    // Only G.729 has silence compression here (its Annex B); the other codecs send every frame.
    if (changed && m_sending)
        m_encoder = MakeEncoder(m_sendCodecEntry->kind, m_vad && m_dtx);
    return webrtc::VE_OK;
}

int VoiceChannel::SetSendTOS(int dscp)
{
    if (dscp < 0 || dscp > 63)
        return webrtc::VE_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_rtpFd >= 0 &&
        (ApplyTos(m_rtpFd, m_family, dscp) != 0 || ApplyTos(m_rtcpFd, m_family, dscp) != 0))
        return webrtc::VE_SEND_SOCKET_TOS_ERROR;
    m_dscp = dscp;
    return webrtc::VE_OK;
}

int VoiceChannel::SetRTCP_CNAME(const char* cname)
{
    if (!cname)
        return webrtc::VE_INVALID_ARGUMENT;
    const size_t len = strnlen(cname, 256);
    if (len == 0 || len > 255)
        return webrtc::VE_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cname.assign(cname, len);
    return webrtc::VE_OK;
}

int VoiceChannel::GetRTCPStatistics(webrtc::CallStatistics& stats)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    stats = webrtc::CallStatistics();
    stats.fractionLost = m_fractionLost;
    if (m_haveRemote) {
        const uint32_t extended = m_cycles + m_maxSeq;
        const int64_t expected = static_cast<int64_t>(extended) - m_baseSeq + 1;
        const int64_t lost = expected - m_received;
        stats.cumulativeLost = static_cast<unsigned int>(std::max<int64_t>(lost, 0));
        stats.extendedMax = extended;
        stats.jitterSamples = static_cast<unsigned int>(m_jitter);
    }
    stats.rttMs = m_rttMs;
    stats.bytesSent = static_cast<int>(std::min<uint64_t>(m_bytesSent, INT32_MAX));
    stats.packetsSent = static_cast<int>(m_packetsSent);
    stats.bytesReceived = static_cast<int>(std::min<uint64_t>(m_bytesReceived, INT32_MAX));
    stats.packetsReceived = static_cast<int>(m_packetsReceived);
    return webrtc::VE_OK;
}

int VoiceChannel::GetRemoteRTCPData(unsigned int& ntpHigh, unsigned int& ntpLow, unsigned int& timestamp,
                                    unsigned int& playoutTimestamp, unsigned int* jitter,
                                    unsigned short* fractionLost)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_haveRemoteSr && !m_haveRemoteBlock)
        return webrtc::VE_GET_STATS_ERROR;
    ntpHigh = m_remoteSr.ntpSeconds;
    ntpLow = m_remoteSr.ntpFraction;
    timestamp = m_remoteSr.rtpTimestamp;
    playoutTimestamp = m_lastRecvTs;
    if (jitter)
        *jitter = m_remoteBlock.jitter;
    if (fractionLost)
        *fractionLost = m_remoteBlock.fractionLost;
    return webrtc::VE_OK;
}

int VoiceChannel::GetRTPStatistics(unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                                   unsigned int& discardedPackets)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    averageJitterMs = m_jitterMsCount ? static_cast<unsigned int>(m_jitterMsSum / m_jitterMsCount + 0.5) : 0;
    maxJitterMs = static_cast<unsigned int>(m_jitterMsMax + 0.5);
    const uint64_t dropped = m_playoutDropped + (m_playout ? DroppedPackets(m_playout->GetStats()) : 0);
    discardedPackets = static_cast<unsigned int>(std::min<uint64_t>(m_discarded + dropped, UINT32_MAX));
    return webrtc::VE_OK;
}

int VoiceChannel::SendTelephoneEvent(int eventCode, bool outOfBand, int lengthMs, int attenuationDb)
{
    if (eventCode < 0 || eventCode > (outOfBand ? 255 : 15) || lengthMs < 100 || lengthMs > 10000 ||
        attenuationDb < 0 || attenuationDb > 36)
        return webrtc::VE_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_sending)
        return webrtc::VE_NOT_SENDING;
    if (m_events.size() >= kMaxPendingEvents)
        return webrtc::VE_SEND_DTMF_FAILED;
    m_events.push_back({eventCode, outOfBand, lengthMs, attenuationDb});
    return webrtc::VE_OK;
}

int VoiceChannel::SetSendTelephoneEventPayloadType(unsigned char type)
{
    if (type > 127)
        return webrtc::VE_INVALID_PLTYPE;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eventPayloadType = type;
    return webrtc::VE_OK;
}

void VoiceChannel::StartNextEvent()
{
    if (m_eventActive || m_inBandActive || m_events.empty())
        return;
    m_event = m_events.front();
    m_events.pop_front();
    if (m_event.outOfBand) {
        // The audio packet being filled is dropped: the event takes its place from here.
        m_eventActive = true;
        m_eventTs = m_tsNow;
        m_eventElapsedMs = 0;
        m_eventFirst = true;
        m_packetBytes = 0;
        m_packetFrames = 0;
        return;
    }
    if (!m_dtmf)
        m_dtmf = dtmf_tx_init(nullptr);
    dtmf_tx_set_level(m_dtmf, -m_event.attenuationDb, 0);
    dtmf_tx_set_timing(m_dtmf, m_event.lengthMs, 40);
    const char digit[2] = {DigitOf(m_event.code), '\0'};
    dtmf_tx_put(m_dtmf, digit, 1);
    m_inBandActive = true;
}

void VoiceChannel::SendEventPacket(bool end)
{
    const int durationMs = std::min(m_eventElapsedMs, m_event.lengthMs);
    uint8_t payload[4];
    payload[0] = static_cast<uint8_t>(m_event.code);
    payload[1] = static_cast<uint8_t>((end ? 0x80 : 0) | (m_event.attenuationDb & 0x3F));
    webrtc::WriteBE16(payload + 2, static_cast<uint16_t>(durationMs * 8));
    SendRtp(m_eventFirst, static_cast<uint8_t>(m_eventPayloadType), m_eventTs, payload, sizeof payload);
    m_eventFirst = false;
}

int VoiceChannel::PushFrame(const int16_t* pcm, size_t samples, int rateHz)
{
    if (!pcm || (rateHz != 8000 && rateHz != 16000) || samples != static_cast<size_t>(rateHz / 100))
        return webrtc::VE_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_sending || !m_encoder)
        return webrtc::VE_NOT_SENDING;
    const int codecRate = m_sendCodecEntry->plfreq;
    const uint32_t tsStep = static_cast<uint32_t>(m_sendCodecEntry->rtpClock / 100);
    // At the codec's rate the caller's samples are encoded where they lie; a frame of ours holds
    // them only when they are resampled or replaced by an in-band tone.
    int16_t frame[160];
    const int16_t* input = pcm;
    if (rateHz != codecRate) {
        Resample(pcm, rateHz, frame, codecRate);
        input = frame;
    }

    StartNextEvent();
    if (m_eventActive) {
        m_eventElapsedMs += 10;
        const int packetMs = m_sendCodec.pacsize * 1000 / codecRate;
        if (m_eventElapsedMs >= m_event.lengthMs) {
            // RFC 4733: the final packet is sent three times.
            for (int i = 0; i < 3; ++i)
                SendEventPacket(true);
            m_eventActive = false;
        } else if (m_eventElapsedMs % packetMs == 0) {
            SendEventPacket(false);
        }
        m_tsNow += tsStep;
        return webrtc::VE_OK;
    }
    if (m_inBandActive) {
        int16_t tone[80] = {};
        const int n = dtmf_tx(m_dtmf, tone, 80);
        if (n <= 0) {
            m_inBandActive = false;
        } else {
            Resample(tone, 8000, frame, codecRate);
            input = frame;
        }
    }

    if (m_packetFrames == 0)
        m_packetTs = m_tsNow;
    m_tsNow += tsStep;
    const size_t written = m_encoder->Encode(input, m_packet + m_packetBytes);
    m_packetBytes += written;
    ++m_packetFrames;
    const int framesPerPacket = m_sendCodec.pacsize / (codecRate / 100);
    // A G.729 comfort-noise frame ends its packet at once.
    if (m_packetFrames >= framesPerPacket || written == 2) {
        if (m_packetBytes > 0)
            SendRtp(m_firstPacket, static_cast<uint8_t>(m_sendCodec.pltype), m_packetTs, m_packet, m_packetBytes);
        m_firstPacket = false;
        m_packetBytes = 0;
        m_packetFrames = 0;
    }
    return webrtc::VE_OK;
}

void VoiceChannel::SendRtp(bool marker, uint8_t pt, uint32_t ts, const uint8_t* payload, size_t len)
{
    webrtc::RtpPacket rtp;
    rtp.SetMarker(marker);
    rtp.SetPayloadType(pt);
    rtp.SetSequenceNumber(m_seq++);
    rtp.SetTimestamp(ts);
    rtp.SetSsrc(m_ssrc);
    rtp.SetPayload(payload, len);
    uint8_t packet[1500 + 12 + webrtc::SrtpSession::kMaxOverhead];
    size_t n = rtp.Write(packet, sizeof packet - webrtc::SrtpSession::kMaxOverhead);
    if (n == 0 || m_rtpFd < 0)
        return;
    if (m_srtpSend && m_srtpSend->ProtectRtp(packet, n, sizeof packet, &n) != webrtc::SrtpSession::Result::kOk)
        return;
    if (sendto(m_rtpFd, packet, n, 0, reinterpret_cast<const sockaddr*>(&m_rtpDest), m_destLen) < 0)
        return;
    ++m_packetsSent;
    m_octetsSent += static_cast<uint32_t>(len);
    m_bytesSent += n;
    m_lastSendMs = NowMs();
    m_lastSentTs = ts;
    m_sentSinceReport = true;
    m_everSent = true;
}

int VoiceChannel::PullFrame(int16_t* pcm, size_t samples, int rateHz)
{
    if (!pcm || (rateHz != 8000 && rateHz != 16000) || samples != static_cast<size_t>(rateHz / 100))
        return webrtc::VE_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_playing)
        return webrtc::VE_INVALID_ARGUMENT;
    if (!m_playout) {
        std::fill(pcm, pcm + samples, int16_t{0});
        return webrtc::VE_OK;
    }
    const int codecRate = m_decoder->SampleRate();
    int16_t frame[160];
    const auto type = m_playout->Get(frame, static_cast<size_t>(codecRate / 100), NowMs());
    // Once per remote stream: the moment a call is first heard, for start-up measurements.
    if (type == webrtc::JitterBuffer::FrameType::kNormal && !m_firstDecodedLogged) {
        m_firstDecodedLogged = true;
        Utils::CLogger::Instance().Trace(Utils::eLOG_CAT_MEDIA, Utils::eLOG_INFO,
                                         L"VoiceChannel %d: first decoded frame\n", m_id);
    }
    Resample(frame, codecRate, pcm, rateHz);
    return webrtc::VE_OK;
}

int VoiceChannel::PlayoutFrame(int16_t* pcm)
{
    const int rc = PullFrame(pcm, kProcessingFrame, kProcessingRate);
    if (rc != webrtc::VE_OK)
        return rc;
    m_receiveProcessing.Process(pcm);
    const float scaling = m_outputScaling.load();
    if (scaling != 1.0f)
        for (size_t i = 0; i < kProcessingFrame; ++i)
            pcm[i] = static_cast<int16_t>(std::clamp(std::lround(pcm[i] * scaling), -32768L, 32767L));
    m_outputLevel.Update(pcm, kProcessingFrame);
    return webrtc::VE_OK;
}

bool VoiceChannel::Playing()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playing;
}

bool VoiceChannel::Sending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sending;
}

bool VoiceChannel::SetReceiveSettings(const ReceiveSettings& settings, const GainSettings& gain, int nsLevel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_receiveProcessing.SetNoiseSuppression(settings.nsEnabled, nsLevel) ||
        !m_receiveProcessing.SetGain(gain))
        return false;
    m_receiveSettings = settings;
    return true;
}

VoiceChannel::ReceiveSettings VoiceChannel::GetReceiveSettings()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_receiveSettings;
}

int VoiceChannel::SetRtcpInterval(int intervalMs)
{
    if (intervalMs < 100 || intervalMs > 60000)
        return webrtc::VE_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rtcpIntervalMs = intervalMs;
    ScheduleRtcp(NowMs(), true);
    return webrtc::VE_OK;
}

void VoiceChannel::Sockets(int& rtp, int& rtcp)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    rtp = m_rtpFd;
    rtcp = m_rtcpFd;
}

bool VoiceChannel::AcceptFrom(const sockaddr_storage& from, bool rtcp)
{
    if (!m_haveDest || !SameHost(from, m_rtpDest))
        return false;
    uint16_t& latch = rtcp ? m_rtcpLatch : m_rtpLatch;
    const uint16_t port = PortOf(from);
    if (latch == 0)
        latch = port;
    return latch == port;
}

void VoiceChannel::OnReadable(bool rtcp)
{
    uint8_t buffer[2048];
    for (int i = 0; i < kReadsPerWakeup; ++i) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int fd = rtcp ? m_rtcpFd : m_rtpFd;
        if (fd < 0)
            return;
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0)
            return;
        if (!m_receiving)
            continue;
        if (!AcceptFrom(from, rtcp)) {
            ++m_foreign;
            continue;
        }
        Receive(buffer, static_cast<size_t>(n), rtcp, NowUs());
    }
}

void VoiceChannel::ReceivePacket(uint8_t* data, size_t len, bool rtcp, uint64_t arrivalUs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Receive(data, len, rtcp, arrivalUs != 0 ? arrivalUs : NowUs());
}

void VoiceChannel::Receive(uint8_t* data, size_t len, bool rtcp, uint64_t arrivalUs)
{
    if (m_srtpReceive) {
        // Dropped packets are counted by the session, by kind.
        const auto result = rtcp ? m_srtpReceive->UnprotectRtcp(data, len, &len)
                                 : m_srtpReceive->UnprotectRtp(data, len, &len);
        if (result != webrtc::SrtpSession::Result::kOk)
            return;
    }
    if (rtcp)
        HandleRtcp(data, len);
    else
        HandleRtp(data, len, arrivalUs);
}

int VoiceChannel::EnableSrtp(webrtc::SrtpSession::Direction direction, Utils::etCryptoSuite suite,
                             int sessionParams, const unsigned char* key, int keyLength)
{
    constexpr int kKeyAndSalt =
        static_cast<int>(webrtc::SrtpSession::kMasterKeyLength + webrtc::SrtpSession::kMasterSaltLength);
    if (!key)
        return webrtc::VE_NULL_POINTER;
    if (keyLength != kKeyAndSalt ||
        (suite != Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80 && suite != Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32) ||
        sessionParams < 0 ||
        (sessionParams & ~(Utils::CRYPTO_SESSION_UNENCRYPTED_SRTP | Utils::CRYPTO_SESSION_UNENCRYPTED_SRTCP |
                           Utils::CRYPTO_SESSION_UNAUTHENTICATED_SRTP)) != 0)
        return webrtc::VE_INVALID_ARGUMENT;
    auto session = std::make_unique<webrtc::SrtpSession>();
    if (!session->Init(direction, suite, sessionParams, key, webrtc::SrtpSession::kMasterKeyLength,
                       key + webrtc::SrtpSession::kMasterKeyLength, webrtc::SrtpSession::kMasterSaltLength))
        return webrtc::VE_SRTP_ERROR;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (direction == webrtc::SrtpSession::Direction::kSend) {
        m_srtpSend = std::move(session);
    } else {
        DisableSrtpLocked(direction);
        m_srtpReceive = std::move(session);
    }
    return webrtc::VE_OK;
}

int VoiceChannel::DisableSrtp(webrtc::SrtpSession::Direction direction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    DisableSrtpLocked(direction);
    return webrtc::VE_OK;
}

void VoiceChannel::DisableSrtpLocked(webrtc::SrtpSession::Direction direction)
{
    if (direction == webrtc::SrtpSession::Direction::kSend) {
        m_srtpSend.reset();
        return;
    }
    if (m_srtpReceive) {
        m_srtpDroppedBefore[0] += m_srtpReceive->MalformedDropped();
        m_srtpDroppedBefore[1] += m_srtpReceive->AuthFailuresDropped();
        m_srtpDroppedBefore[2] += m_srtpReceive->ReplaysDropped();
    }
    m_srtpReceive.reset();
}

int VoiceChannel::GetDroppedPackets(webrtc::external::DroppedPacketCounts& counts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t srtp[3] = {m_srtpDroppedBefore[0], m_srtpDroppedBefore[1], m_srtpDroppedBefore[2]};
    if (m_srtpReceive) {
        srtp[0] += m_srtpReceive->MalformedDropped();
        srtp[1] += m_srtpReceive->AuthFailuresDropped();
        srtp[2] += m_srtpReceive->ReplaysDropped();
    }
    const auto clamp = [](uint64_t v) { return static_cast<unsigned int>(std::min<uint64_t>(v, UINT32_MAX)); };
    counts.foreign = m_foreign;
    counts.malformed = clamp(m_malformed + srtp[0]);
    counts.unauthenticated = clamp(srtp[1]);
    counts.replayed = clamp(srtp[2]);
    return webrtc::VE_OK;
}

void VoiceChannel::InitSequence(uint16_t seq)
{
    m_baseSeq = seq;
    m_maxSeq = seq;
    m_badSeq = 65536 + 1;
    m_cycles = 0;
    m_received = 0;
    m_receivedPrior = 0;
    m_expectedPrior = 0;
}

// RFC 3550 A.1, without the probation of a new source (the source address is already checked).
void VoiceChannel::UpdateSequence(uint16_t seq)
{
    const uint16_t delta = static_cast<uint16_t>(seq - m_maxSeq);
    if (delta < kMaxDropout) {
        if (seq < m_maxSeq)
            m_cycles += 65536;
        m_maxSeq = seq;
    } else if (delta <= 65536 - kMaxMisorder) {
        if (seq == m_badSeq) {
            InitSequence(seq);
        } else {
            m_badSeq = static_cast<uint32_t>(seq + 1) & 0xFFFF;
            ++m_discarded;
            return;
        }
    }
    ++m_received;
}

void VoiceChannel::RestartReceiveStatistics()
{
    m_haveTransit = false;
    m_jitter = 0;
    m_jitterMsSum = 0;
    m_jitterMsCount = 0;
    m_jitterMsMax = 0;
    m_fractionLost = 0;
    m_discarded = 0;
    m_playoutDropped = 0;
    if (m_playout) {
        m_playout->Reset();
        m_playout->ResetStats();
    }
}

void VoiceChannel::HandleRtp(const uint8_t* data, size_t len, uint64_t arrivalUs)
{
    webrtc::RtpPacket rtp;
    if (!rtp.Parse(data, len)) {
        ++m_malformed;
        return;
    }
    m_bytesReceived += len;
    ++m_packetsReceived;
    if (!m_haveRemote || rtp.Ssrc() != m_remoteSsrc) {
        // A new source (or the sender restarted): its statistics and playout start afresh.
        m_haveRemote = true;
        m_remoteSsrc = rtp.Ssrc();
        InitSequence(rtp.SequenceNumber());
        m_received = 1;
        RestartReceiveStatistics();
        m_decoderPt = -1;
        m_firstDecodedLogged = false;
    } else {
        UpdateSequence(rtp.SequenceNumber());
    }
    if (rtp.PayloadType() == m_recvEventPayloadType || rtp.PayloadType() == m_eventPayloadType ||
        rtp.PayloadType() == 13 || rtp.PayloadType() == m_cnPayloadType8k || rtp.PayloadType() == m_cnPayloadType16k)
        return;
    auto codec = m_recvCodecs.find(rtp.PayloadType());
    if (codec == m_recvCodecs.end() || codec->second.kind == CodecKind::CN ||
        codec->second.kind == CodecKind::TelephoneEvent) {
        ++m_discarded;
        return;
    }
    // Interarrival jitter in timestamp units (RFC 3550 6.4.1).
    const int clock = codec->second.clock;
    const int64_t arrival = static_cast<int64_t>(arrivalUs * static_cast<uint64_t>(clock) / 1000000);
    const int64_t transit = arrival - static_cast<int64_t>(rtp.Timestamp());
    // the 32-bit timestamp wraps; differences stay small
    const int64_t d = m_haveTransit ? static_cast<int32_t>(static_cast<uint32_t>(transit - m_lastTransit)) : 0;
    // A change of transit beyond what the playout buffer can hold is no jitter but a timestamp
    // far off (broken or hostile): it would stay in the running figure for the rest of the call.
    if (m_haveTransit && std::llabs(d) <= static_cast<int64_t>(MaxPlayoutDelayMs()) * clock / 1000) {
        m_jitter += (std::fabs(static_cast<double>(d)) - m_jitter) / 16.0;
        const double ms = m_jitter * 1000.0 / clock;
        m_jitterMsSum += ms;
        ++m_jitterMsCount;
        m_jitterMsMax = std::max(m_jitterMsMax, ms);
    }
    m_haveTransit = true;
    m_lastTransit = transit;
    m_recvClock = clock;
    m_lastRecvTs = rtp.Timestamp();
    if (m_decoderPt != rtp.PayloadType()) {
        if (m_playout)
            m_playoutDropped += DroppedPackets(m_playout->GetStats());
        m_playout.reset();
        m_decoder = MakeDecoder(codec->second.kind);
        if (m_decoder)
            m_playout = MakePlayoutBuffer(*m_decoder);
        m_decoderPt = rtp.PayloadType();
    }
    if (!m_playout || rtp.PayloadSize() == 0) {
        ++m_discarded;
        return;
    }
    m_playout->Put(rtp.Payload(), rtp.PayloadSize(), rtp.SequenceNumber(), rtp.Timestamp(), arrivalUs / 1000);
}

void VoiceChannel::HandleRtcp(const uint8_t* data, size_t len)
{
    webrtc::RtcpCompound rtcp;
    if (!rtcp.Parse(data, len)) {
        ++m_malformed;
        return;
    }
    if (rtcp.hasSenderInfo) {
        m_haveRemoteSr = true;
        m_remoteSr = rtcp.senderInfo;
        m_remoteSrArrivalUs = NowUs();
    }
    for (const webrtc::RtcpReportBlock& block : rtcp.reportBlocks) {
        if (block.ssrc != m_ssrc)
            continue;
        m_haveRemoteBlock = true;
        m_remoteBlock = block;
        if (block.lastSenderReport != 0) {
            uint32_t high = 0, low = 0;
            NtpNow(high, low);
            const uint32_t now = (high << 16) | (low >> 16);
            const int64_t rtt = static_cast<int64_t>(static_cast<uint32_t>(now - block.lastSenderReport - block.delaySinceLastSenderReport));
            if (rtt >= 0 && rtt < (1 << 30))
                m_rttMs = static_cast<int>((rtt * 1000) >> 16);
        }
    }
}

void VoiceChannel::ScheduleRtcp(uint64_t nowMs, bool first)
{
    // RFC 3550 6.2: randomised between 0.5 and 1.5 times the interval; the first report after half.
    const double factor = 0.5 + (Random32() % 1000) / 1000.0;
    const double interval = m_rtcpIntervalMs * (first ? 0.5 : 1.0) * factor;
    m_nextRtcpMs = nowMs + static_cast<uint64_t>(interval);
}

int VoiceChannel::Process()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!(m_receiving || m_sending) || !m_haveDest || m_rtcpFd < 0)
        return -1;
    const uint64_t now = NowMs();
    if (now >= m_nextRtcpMs) {
        SendRtcpReport(false);
        ScheduleRtcp(now, false);
    }
    return static_cast<int>(std::min<uint64_t>(m_nextRtcpMs - now, INT32_MAX));
}

void VoiceChannel::SendBye()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_haveDest && m_rtcpFd >= 0 && (m_everSent || m_haveRemote))
        SendRtcpReport(true);
}

void VoiceChannel::SendRtcpReport(bool bye)
{
    webrtc::RtcpCompound report;
    report.senderSsrc = m_ssrc;
    report.hasSenderInfo = m_sentSinceReport || (bye && m_everSent);
    if (report.hasSenderInfo) {
        webrtc::RtcpSenderInfo& sender = report.senderInfo;
        NtpNow(sender.ntpSeconds, sender.ntpFraction);
        const uint64_t since = NowMs() - m_lastSendMs;
        sender.rtpTimestamp = m_lastSentTs + static_cast<uint32_t>(since * m_sendCodecEntry->rtpClock / 1000);
        sender.packetCount = m_packetsSent;
        sender.octetCount = m_octetsSent;
    }
    if (m_haveRemote && m_received > 0) {
        const uint32_t extended = m_cycles + m_maxSeq;
        const uint32_t expected = extended - m_baseSeq + 1;
        const int64_t lost = static_cast<int64_t>(expected) - m_received;
        const uint32_t expectedInterval = expected - m_expectedPrior;
        const uint32_t receivedInterval = m_received - m_receivedPrior;
        m_expectedPrior = expected;
        m_receivedPrior = m_received;
        const int64_t lostInterval = static_cast<int64_t>(expectedInterval) - receivedInterval;
        m_fractionLost = expectedInterval == 0 || lostInterval <= 0
                             ? 0
                             : static_cast<uint8_t>(std::min<int64_t>((lostInterval << 8) / expectedInterval, 255));
        webrtc::RtcpReportBlock block;
        block.ssrc = m_remoteSsrc;
        block.fractionLost = m_fractionLost;
        block.cumulativeLost = static_cast<int32_t>(std::clamp<int64_t>(lost, -0x800000, 0x7FFFFF));
        block.extendedHighestSequence = extended;
        block.jitter = static_cast<uint32_t>(m_jitter);
        if (m_haveRemoteSr) {
            block.lastSenderReport = (m_remoteSr.ntpSeconds << 16) | (m_remoteSr.ntpFraction >> 16);
            block.delaySinceLastSenderReport =
                static_cast<uint32_t>(((NowUs() - m_remoteSrArrivalUs) << 16) / 1000000);
        }
        report.reportBlocks.push_back(block);
    }
    report.cname = m_cname;
    report.bye = bye;
    if (bye)
        report.byeSsrcs.push_back(m_ssrc);
    uint8_t packet[512 + webrtc::SrtpSession::kMaxOverhead];
    size_t n = report.Write(packet, sizeof packet - webrtc::SrtpSession::kMaxOverhead);
    if (n > 0 && m_srtpSend &&
        m_srtpSend->ProtectRtcp(packet, n, sizeof packet, &n) != webrtc::SrtpSession::Result::kOk)
        n = 0;
    if (n > 0)
        sendto(m_rtcpFd, packet, n, 0, reinterpret_cast<const sockaddr*>(&m_rtcpDest), m_destLen);
    m_sentSinceReport = false;
}

} // namespace mediaengine
