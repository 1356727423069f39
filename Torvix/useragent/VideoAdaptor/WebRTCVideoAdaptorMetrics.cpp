// The adaptor's statistics, the metrics of the running call and the engine's trace file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/Logger.h"
#include "core/TextConversion.h"
#include "core/media/MediaMetrics.h"
#include "core/media/MediaSession.h"
#include "useragent/StringExtensions.h"
#include "useragent/VideoAdaptor/WebRTCVideoAdaptor.h"

namespace Media {

namespace {

constexpr int kVideo = 59; // VIDEO
constexpr int kError = 3;
constexpr int kWarning = 4;
constexpr int kDebug = 7;
constexpr char kTraceFile[] = "WebRTCAdaptorTrace.txt";

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

bool Contains(const Utils::CArray<Utils::CStringW>& list, const wchar_t* text)
{
    for (unsigned int i = 0; i < list.GetSize(); ++i)
        if (list[i] == Utils::CStringW(text))
            return true;
    return false;
}

int Smaller(int formatRate, int limit)
{
    // A negative value is "no limit" on either side.
    if (formatRate < 0)
        return limit;
    if (limit < 0)
        return formatRate;
    return std::min(formatRate, limit);
}

} // namespace

void CWebRTCVideoAdaptor::ResetStatisticVariables()
{
    for (std::atomic<int>* s : {&m_nKeyFrameRequestsReceived, &m_nKeyFramesSent, &m_nIncomingWidth, &m_nIncomingHeight,
                                &m_nSendWidth, &m_nSendHeight, &m_nIncomingFrameRate, &m_nIncomingBitRate,
                                &m_nOutgoingFrameRate, &m_nOutgoingBitRate})
        s->store(0);
}

void CWebRTCVideoAdaptor::IncomingRate(int, unsigned int frameRate, unsigned int bitRate)
{
    m_nIncomingFrameRate = static_cast<int>(frameRate);
    m_nIncomingBitRate = static_cast<int>(bitRate);
}

void CWebRTCVideoAdaptor::OutgoingRate(int, unsigned int frameRate, unsigned int bitRate)
{
    m_nOutgoingFrameRate = static_cast<int>(frameRate);
    m_nOutgoingBitRate = static_cast<int>(bitRate);
}

void CWebRTCVideoAdaptor::PerformanceAlarm(unsigned int value)
{
    Log().Trace(kVideo, kDebug, L"CWebRTCVideoAdaptor::PerformanceAlarm (value: %d)\n", value);
}

bool CWebRTCVideoAdaptor::GetCurrentSessionVideoMetrics(CVideoMediaMetrics& metrics)
{
    if (!m_subAPIs.IsInitialized())
        return false;
    const int channel = m_nVideoChannel;
    {
        Utils::CSyncAutoLock guard(m_activeSessionLock);
        if (m_pActiveSession == nullptr)
            return false;
        if (const Utils::CVideoConnection* video = m_pActiveSession->GetVideoConnection()) {
            const int limit = video->GetMaxBitRate();
            const Utils::CMediaState state = video->GetMediaState();
            CVideoRxMediaMetrics& rx = metrics.rxMetrics;
            rx.srcAddr = video->GetRemoteAddress();
            rx.destAddr = video->GetLocalAddress();
            rx.mediaState = state.GetRxState();
            rx.encryption = 0;
            rx.targetBitRate = limit;
            rx.SetMediaFormat(nullptr);
            const Utils::CMediaCapabilities& local = video->GetLocalCapabilities();
            if (local.GetSize() > 0) {
                const Utils::CMediaFormat* format = local.GetFormat(0);
                rx.SetMediaFormat(format);
                rx.targetBitRate = Smaller(format->GetMaxBitRate(), limit);
                unsigned short w = 0, h = 0;
                unsigned char rate = 0;
                if (m_Codecs.CalculateMaxFormatParameters(dynamic_cast<const Utils::CVideoFormat*>(format), w, h, rate)) {
                    CSpecificVideoRxTxMetrics& v = rx.getSpecificVideoRxTx();
                    v.targetFrameRate = rate;
                    v.fastUpdateCount = m_nKeyFrameRequestsReceived;
                    v.resolutionWidth = m_nIncomingWidth;
                    v.resolutionHeight = m_nIncomingHeight;
                }
            }
            CVideoTxMediaMetrics& tx = metrics.txMetrics;
            tx.srcAddr = video->GetLocalAddress();
            tx.destAddr = video->GetRemoteAddress();
            tx.mediaState = state.GetTxState();
            tx.encryption = 0;
            tx.targetBitRate = limit;
            tx.SetMediaFormat(nullptr);
            const Utils::CMediaCapabilities& farEnd = video->GetFarEndCapabilities();
            if (farEnd.GetSize() > 0) {
                const Utils::CMediaFormat* format = farEnd.GetFormat(0);
                tx.SetMediaFormat(format);
                tx.targetBitRate = Smaller(format->GetMaxBitRate(), limit);
                CSpecificVideoRxTxMetrics& v = tx.getSpecificVideoRxTx();
                unsigned short w = 0, h = 0;
                unsigned char rate = 0;
                if (video->IsMuted() || video->IsUserMuted()) {
                    v.targetFrameRate = 0;
                    v.fastUpdateCount = m_nKeyFramesSent;
                    v.resolutionWidth = 0;
                    v.resolutionHeight = 0;
                } else if (m_Codecs.CalculateMaxFormatParameters(dynamic_cast<const Utils::CVideoFormat*>(format), w, h,
                                                                 rate)) {
                    v.targetFrameRate = rate;
                    v.fastUpdateCount = m_nKeyFramesSent;
                    v.resolutionWidth = m_nSendWidth;
                    v.resolutionHeight = m_nSendHeight;
                }
            }
        }
    }

    webrtc::ViERTP_RTCP* rtp = m_subAPIs.ViERtpRtcp();
    unsigned short fractionLost = 0;
    unsigned int cumulativeLost = 0, extendedMax = 0, jitter = 0;
    int rtt = 0;
    if (rtp->GetReceivedRTCPStatistics(channel, fractionLost, cumulativeLost, extendedMax, jitter, rtt) == -1) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::GetCurrentSessionVideoMetrics Error retreiving Receiving RTCP Stats\n");
    } else {
        metrics.rxMetrics.packetLossFraction = fractionLost;
        metrics.rxMetrics.packetLossTotal = static_cast<int32_t>(cumulativeLost & 0x7FFFFFFFu);
        if (jitter != 0)
            metrics.rxMetrics.jitter = static_cast<int32_t>(jitter);
        metrics.rxMetrics.oneWayNetworkDelay = rtt / 2;
        Log().Trace(kVideo, kDebug,
                    L"CWebRTCVideoAdaptor::GetCurrentSessionVideoMetrics Receive: unFracLost = %d, unCumilLost = %d, unExtendedMax = %d, unJitter = %d, nRTT = %d\n",
                    fractionLost, cumulativeLost, extendedMax, jitter, rtt);
    }
    if (rtp->GetSentRTCPStatistics(channel, fractionLost, cumulativeLost, extendedMax, jitter, rtt) == -1) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::GetCurrentSessionVideoMetrics Error retreiving Transmit RTCP Stats\n");
    } else {
        metrics.txMetrics.packetLossFraction = fractionLost;
        metrics.txMetrics.packetLossTotal = static_cast<int32_t>(cumulativeLost);
        if (jitter != 0)
            metrics.txMetrics.jitter = static_cast<int32_t>(jitter);
        Log().Trace(kVideo, kDebug,
                    L"CWebRTCVideoAdaptor::GetCurrentSessionVideoMetrics Transmit: unFracLost = %d, unCumilLost = %d, unExtendedMax = %d, unJitter = %d, nRTT = %d\n",
                    fractionLost, cumulativeLost, extendedMax, jitter, rtt);
    }
    metrics.RTT = rtt;

    unsigned int bytesSent = 0, packetsSent = 0, bytesReceived = 0, packetsReceived = 0;
    if (rtp->GetRTPStatistics(channel, bytesSent, packetsSent, bytesReceived, packetsReceived) == -1) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::GetCurrentSessionVideoMetrics Error retreiving RTP Stats\n");
    } else {
        metrics.rxMetrics.getSpecificVideoRxTx().octetCount = static_cast<int32_t>(bytesReceived);
        metrics.rxMetrics.packetCount = static_cast<int32_t>(packetsReceived);
        metrics.txMetrics.getSpecificVideoRxTx().octetCount = static_cast<int32_t>(bytesSent);
        metrics.txMetrics.packetCount = static_cast<int32_t>(packetsSent);
        Log().Trace(kVideo, kDebug,
                    L"CWebRTCVideoAdaptor::GetCurrentSessionVideoMetrics In/Out unBytesSent = %d, unPacketsSent = %d, unBytesReceived = %d, unPacketsReceived = %d\n",
                    bytesSent, packetsSent, bytesReceived, packetsReceived);
    }
    metrics.rxMetrics.getSpecificVideoRxTx().actualFrameRate = m_nIncomingFrameRate;
    metrics.rxMetrics.actualBitRate = m_nIncomingBitRate;
    metrics.txMetrics.getSpecificVideoRxTx().actualFrameRate = m_nOutgoingFrameRate;
    metrics.txMetrics.actualBitRate = m_nOutgoingBitRate;
    return true;
}

unsigned int CWebRTCVideoAdaptor::TraceFilter(int level, const Utils::CArray<Utils::CStringW>& categories)
{
    unsigned int filter = 0;
    if (Contains(categories, L"TRACE")) {
        switch (level) {
        case 2:
            filter = webrtc::kTraceCritical;
            break;
        case 3:
            filter = webrtc::kTraceCritical | webrtc::kTraceError;
            break;
        case 4:
            filter = webrtc::kTraceCritical | webrtc::kTraceError | webrtc::kTraceWarning;
            break;
        case 5:
        case 6:
        case 7:
            filter = webrtc::kTraceCritical | webrtc::kTraceError | webrtc::kTraceWarning | webrtc::kTraceStateInfo;
            break;
        default:
            break;
        }
    }
    if (Contains(categories, L"API"))
        filter |= webrtc::kTraceApiCall;
    return filter;
}

void CWebRTCVideoAdaptor::SetLogPrefs(const Utils::CStringW& directory, int level,
                                      const Utils::CArray<Utils::CStringW>& categories)
{
    if (m_strLogPath != directory)
        m_strLogPath = directory;
    m_nLogLevel = level;
    const unsigned int filter = TraceFilter(level, categories);
    if (!m_subAPIs.IsInitialized())
        return;
    std::string file = CString::stringWithSCString(directory);
    if (!file.empty() && file.back() != '/')
        file += '/';
    file += kTraceFile;
    // The trace may name addresses and devices of the user: only its owner reads it. The file is
    // made 0600 before the engine opens it, and an existing one is narrowed too.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600);
        close(fd);
    }
    if (webrtc::VideoEngine::SetTraceFile(fd >= 0 ? file.c_str() : nullptr, false) != 0 || fd < 0)
        Log().Trace(kVideo, kWarning, L"CWebRTCVideoAdaptor::SetLogPrefs(): Failed to Set / Enable WebRTC Trace File\n");
    if (webrtc::VideoEngine::SetTraceFilter(filter) != 0)
        Log().Trace(kVideo, kWarning, L"CWebRTCVideoAdaptor::SetLogPrefs(): Failed to Set WebRTC Trace Filter\n");
}

bool CWebRTCVideoAdaptor::GetAvailableLoggingCategories(Utils::CArray<Utils::CStringW>& categories)
{
    categories.Add(Utils::CStringW(L"TRACE"));
    categories.Add(Utils::CStringW(L"API"));
    categories.Add(Utils::CStringW(L"DEBUG"));
    return true;
}

Utils::CStringW CWebRTCVideoAdaptor::GetVideoVersion()
{
    char version[1024] = {};
    webrtc::ViEBase* base = m_subAPIs.IsInitialized() ? m_subAPIs.ViEBase() : nullptr;
    if (base == nullptr || base->GetVersion(version) != 0) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::GetVideoVersion: Could get video version\n");
        return Utils::CStringW();
    }
    version[sizeof version - 1] = '\0';
    char* newline = std::strchr(version, '\n');
    if (newline != nullptr && newline != version)
        *newline = '\0';
    return Utils::UTF8ToUnicode(version);
}

} // namespace Media
