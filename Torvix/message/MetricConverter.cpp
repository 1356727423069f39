#include "message/MetricConverter.h"

#include <cwchar>
#include <memory>

#include "core/media/MediaFormat.h"
#include "message/MediaConversion.h"

namespace Media {

namespace {

int32_t QualityToMedia(int32_t message) { return message >= 0 && message <= 3 ? message + 1 : -1; }
int32_t QualityToMsg(int32_t media) { return media >= 1 && media <= 4 ? media - 1 : -1; }
int32_t EchoCancellation(int32_t value) { return value >= 1 && value <= 6 ? value : 0; }

} // namespace

void CMetricConverter::CopyFromMsgToMedia(const Msg::CSessionMediaMetrics& in, CSessionMediaMetrics& out)
{
#define ORS_METRIC_SESSION(field, inbound) \
    if (inbound)                           \
        out.field = in.field;
#include "core/media/MediaMetrics.def"
}

void CMetricConverter::CopyFromMsgToMedia(const Msg::CCommonRxTxMediaMetrics& in, CCommonRxTxMediaMetrics& out)
{
#define ORS_METRIC_COMMON_RXTX(field, inbound) \
    if (inbound)                               \
        out.field = in.field;
#include "core/media/MediaMetrics.def"
    out.srcAddr = Utils::CTransportAddress(in.srcAddrIP, static_cast<unsigned short>(in.srcAddrPort));
    out.destAddr = Utils::CTransportAddress(in.destAddrIP, static_cast<unsigned short>(in.destAddrPort));
    Msg::CMediaConversion conversion;
    std::unique_ptr<Utils::CMediaFormat> format(conversion.ConvertFromXML(in.mediaFormat));
    out.SetMediaFormat(format.get());
    switch (static_cast<int>(in.mediaState)) {
    case 0: out.mediaState = 1; break;
    case 1: out.mediaState = 2; break;
    case 2: out.mediaState = 3; break;
    case 3:
    case -1: out.mediaState = 0; break;
    default: break;
    }
    const int encryption = static_cast<int>(in.encryption);
    if (encryption == 1)
        out.encryption = 0;
    else if (encryption == 3)
        out.encryption = 2;
    else if (encryption >= 4 && encryption <= 10)
        out.encryption = encryption - 1;
    else
        out.encryption = -1;
}

void CMetricConverter::CopyFromMsgToMedia(const Msg::CCommonRxMediaMetrics& in, CCommonRxMediaMetrics& out)
{
#define ORS_METRIC_COMMON_RX(field, inbound) \
    if (inbound)                             \
        out.field = in.field;
#include "core/media/MediaMetrics.def"
}

void CMetricConverter::CopyFromMsgToMedia(const Msg::CCommonTxMediaMetrics& in, CCommonTxMediaMetrics& out)
{
#define ORS_METRIC_COMMON_TX(field, inbound) \
    if (inbound)                             \
        out.field = in.field;
#include "core/media/MediaMetrics.def"
}

void CMetricConverter::CopyFromMsgToMedia(const Msg::CSpecificVideoRxTxMetrics& in, CSpecificVideoRxTxMetrics& out)
{
#define ORS_METRIC_VIDEO_ONLY(field, inbound) \
    if (inbound)                              \
        out.field = static_cast<int32_t>(in.field);
#include "core/media/MediaMetrics.def"
}

void CMetricConverter::CopyFromMsgToMedia(const Msg::CVideoMediaMetrics& in, CVideoMediaMetrics& out)
{
    CopyFromMsgToMedia(in.sessionMetrics, out);
    CopyFromMsgToMedia(in.rxMetrics.commonRxTx, out.rxMetrics);
    CopyFromMsgToMedia(in.rxMetrics.commonRx, out.rxMetrics);
    CopyFromMsgToMedia(in.rxMetrics.videoOnlyRxTx, out.rxMetrics.getSpecificVideoRxTx());
    CopyFromMsgToMedia(in.txMetrics.commonRxTx, out.txMetrics);
    CopyFromMsgToMedia(in.txMetrics.commonTx, out.txMetrics);
    CopyFromMsgToMedia(in.txMetrics.videoOnlyRxTx, out.txMetrics.getSpecificVideoRxTx());
}

void CMetricConverter::CopyFromMsgToMedia(const Msg::CAudioMediaMetrics& in, CAudioMediaMetrics& out)
{
    CopyFromMsgToMedia(in.sessionMetrics, out);
    CopyFromMsgToMedia(in.rxMetrics.commonRxTx, out.rxMetrics);
    CopyFromMsgToMedia(in.rxMetrics.commonRx, out.rxMetrics);
    CopyFromMsgToMedia(in.txMetrics.commonRxTx, out.txMetrics);
    CopyFromMsgToMedia(in.txMetrics.commonTx, out.txMetrics);
    out.echoReturnLoss = static_cast<double>(static_cast<float>(in.echoReturnLoss));
#define ORS_METRIC_AUDIO(field, inbound) \
    if (inbound)                         \
        out.field = in.field;
#include "core/media/MediaMetrics.def"
    out.echoCancellation = EchoCancellation(static_cast<int32_t>(in.echoCancellation));
}

void CMetricConverter::CopyFromMsgToMedia(const Msg::CAudioRxMediaMetrics& in, CAudioRxMediaMetrics& out)
{
#define ORS_METRIC_AUDIO_RX(field, inbound) \
    if (inbound)                            \
        out.field = in.field;
#include "core/media/MediaMetrics.def"
    out.recvNetworkQuality = QualityToMedia(static_cast<int32_t>(in.recvNetworkQuality));
}

void CMetricConverter::CopyFromMsgToMedia(const Msg::CVideoRxMediaMetrics& in, CVideoRxMediaMetrics& out)
{
#define ORS_METRIC_VIDEO_RX(field, inbound) \
    if (inbound)                            \
        out.field = in.field;
#include "core/media/MediaMetrics.def"
}

void CMetricConverter::CopyFromMsgToMedia(const Msg::CVideoTxMediaMetrics&, CVideoTxMediaMetrics&) {}

void CMetricConverter::CopyFromMsgToMedia(const Msg::CAudioTxMediaMetrics&, CAudioTxMediaMetrics&) {}

void CMetricConverter::CopyFromMsgToMedia(const Msg::CAudioRealTimeMediaMetrics& in, CAudioRealTimeMediaMetrics& out)
{
#define ORS_METRIC_REALTIME(type, field, initial) out.field = in.field;
#include "core/media/MediaMetrics.def"
}

void CMetricConverter::CopyFromMediaToMsg(const CSessionMediaMetrics& in, Msg::CSessionMediaMetrics& out)
{
#define ORS_METRIC_SESSION(field, inbound) out.field = in.field;
#include "core/media/MediaMetrics.def"
}

void CMetricConverter::CopyFromMediaToMsg(const CCommonRxTxMediaMetrics& in, Msg::CCommonRxTxMediaMetrics& out)
{
#define ORS_METRIC_COMMON_RXTX(field, inbound) out.field = in.field;
#include "core/media/MediaMetrics.def"
    out.srcAddrIP = static_cast<Utils::CStringW>(in.srcAddr.GetAddress());
    out.srcAddrPort = in.srcAddr.GetPort();
    out.destAddrIP = static_cast<Utils::CStringW>(in.destAddr.GetAddress());
    out.destAddrPort = in.destAddr.GetPort();
    if (in.GetMediaFormat() != nullptr) {
        Msg::CMediaConversion conversion;
        conversion.ConvertToXML(in.GetMediaFormat(), out.mediaFormat);
    }
    if (in.encryption == 0)
        out.encryption = static_cast<Msg::etENCRYPTION_CONFIG>(1);
    else if (in.encryption == 2)
        out.encryption = static_cast<Msg::etENCRYPTION_CONFIG>(3);
    else if (in.encryption >= 3 && in.encryption <= 9)
        out.encryption = static_cast<Msg::etENCRYPTION_CONFIG>(in.encryption + 1);
    else
        out.encryption = static_cast<Msg::etENCRYPTION_CONFIG>(0);
    switch (in.mediaState) {
    case 0: out.mediaState = static_cast<Msg::etMEDIA_STATES>(3); break;
    case 1: out.mediaState = static_cast<Msg::etMEDIA_STATES>(0); break;
    case 2: out.mediaState = static_cast<Msg::etMEDIA_STATES>(1); break;
    case 3: out.mediaState = static_cast<Msg::etMEDIA_STATES>(2); break;
    default: break;
    }
}

void CMetricConverter::CopyFromMediaToMsg(const CCommonRxMediaMetrics& in, Msg::CCommonRxMediaMetrics& out)
{
#define ORS_METRIC_COMMON_RX(field, inbound) out.field = in.field;
#include "core/media/MediaMetrics.def"
}

void CMetricConverter::CopyFromMediaToMsg(const CCommonTxMediaMetrics& in, Msg::CCommonTxMediaMetrics& out)
{
#define ORS_METRIC_COMMON_TX(field, inbound) out.field = in.field;
#include "core/media/MediaMetrics.def"
}

void CMetricConverter::CopyFromMediaToMsg(const CSpecificVideoRxTxMetrics& in, Msg::CSpecificVideoRxTxMetrics& out)
{
#define ORS_METRIC_VIDEO_ONLY(field, inbound) out.field = static_cast<decltype(out.field)>(in.field);
#include "core/media/MediaMetrics.def"
}

void CMetricConverter::CopyFromMediaToMsg(const CVideoRxMediaMetrics& in, Msg::CVideoRxMediaMetrics& out)
{
#define ORS_METRIC_VIDEO_RX(field, inbound) out.field = in.field;
#include "core/media/MediaMetrics.def"
}

void CMetricConverter::CopyFromMediaToMsg(const CVideoTxMediaMetrics&, Msg::CVideoTxMediaMetrics&) {}

void CMetricConverter::CopyFromMediaToMsg(const CAudioTxMediaMetrics&, Msg::CAudioTxMediaMetrics&) {}

void CMetricConverter::CopyFromMediaToMsg(const CAudioRxMediaMetrics& in, Msg::CAudioRxMediaMetrics& out)
{
    out.recvNetworkQuality = static_cast<Msg::etAUDIO_QUALITY>(QualityToMsg(in.recvNetworkQuality));
#define ORS_METRIC_AUDIO_RX(field, inbound) out.field = in.field;
#include "core/media/MediaMetrics.def"
}

void CMetricConverter::CopyFromMediaToMsg(const CAudioRealTimeMediaMetrics& in, Msg::CAudioRealTimeMediaMetrics& out)
{
    // Every value is reported, measured or not: the part as a whole is what was asked for.
#define ORS_METRIC_REALTIME(type, field, initial) out.field = in.field;
#include "core/media/MediaMetrics.def"
    out.hasLocalVAD = out.hasRemoteVAD = out.hasRecordPower = out.hasPlayPower = true;
    out.hasRemoteEnergy = out.hasVECPUUsage = out.hasSystemCPUUsage = true;
}

void CMetricConverter::CopyFromMediaToMsg(etVideoMediaMetricPaths paths, const CVideoMediaMetrics& in,
                                          Msg::CVideoMediaMetrics& out)
{
    if (paths & eVIDEO_PATH_SESSION) {
        out.hasSessionMetrics = true;
        CopyFromMediaToMsg(static_cast<const CSessionMediaMetrics&>(in), out.sessionMetrics);
    }
    if (paths & eVIDEO_PATH_RX) {
        out.hasRxMetrics = true;
        CopyFromMediaToMsg(in.rxMetrics, out.rxMetrics);
        CopyFromMediaToMsg(static_cast<const CCommonRxTxMediaMetrics&>(in.rxMetrics), out.rxMetrics.commonRxTx);
        CopyFromMediaToMsg(static_cast<const CCommonRxMediaMetrics&>(in.rxMetrics), out.rxMetrics.commonRx);
        CopyFromMediaToMsg(in.rxMetrics.getSpecificVideoRxTx(), out.rxMetrics.videoOnlyRxTx);
    }
    if (paths & eVIDEO_PATH_TX) {
        out.hasTxMetrics = true;
        CopyFromMediaToMsg(static_cast<const CCommonRxTxMediaMetrics&>(in.txMetrics), out.txMetrics.commonRxTx);
        CopyFromMediaToMsg(static_cast<const CCommonTxMediaMetrics&>(in.txMetrics), out.txMetrics.commonTx);
        CopyFromMediaToMsg(in.txMetrics.getSpecificVideoRxTx(), out.txMetrics.videoOnlyRxTx);
    }
}

void CMetricConverter::CopyFromMediaToMsg(etAudioMediaMetricPaths paths, const CAudioMediaMetrics& in,
                                          Msg::CAudioMediaMetrics& out)
{
    if (paths & eAUDIO_PATH_SESSION) {
        out.hasSessionMetrics = true;
        CopyFromMediaToMsg(static_cast<const CSessionMediaMetrics&>(in), out.sessionMetrics);
    }
    if (paths & eAUDIO_PATH_RX) {
        out.hasRxMetrics = true;
        CopyFromMediaToMsg(in.rxMetrics, out.rxMetrics);
        CopyFromMediaToMsg(static_cast<const CCommonRxTxMediaMetrics&>(in.rxMetrics), out.rxMetrics.commonRxTx);
        CopyFromMediaToMsg(static_cast<const CCommonRxMediaMetrics&>(in.rxMetrics), out.rxMetrics.commonRx);
    }
    if (paths & eAUDIO_PATH_TX) {
        out.hasTxMetrics = true;
        CopyFromMediaToMsg(static_cast<const CCommonRxTxMediaMetrics&>(in.txMetrics), out.txMetrics.commonRxTx);
        CopyFromMediaToMsg(static_cast<const CCommonTxMediaMetrics&>(in.txMetrics), out.txMetrics.commonTx);
    }
    if (paths & eAUDIO_PATH_REALTIME) {
        out.hasRealTimeMetrics = true;
        CopyFromMediaToMsg(in.realTimeMetrics, out.realTimeMetrics);
    }
    if (paths & eAUDIO_PATH_QUALITY)
        out.rxMetrics.recvNetworkQuality =
            static_cast<Msg::etAUDIO_QUALITY>(QualityToMsg(in.rxMetrics.recvNetworkQuality));
    out.echoReturnLoss = static_cast<int32_t>(in.echoReturnLoss);
#define ORS_METRIC_AUDIO(field, inbound) out.field = in.field;
#include "core/media/MediaMetrics.def"
    out.echoCancellation = static_cast<Msg::etECHO_CANCELLATION_STATE>(EchoCancellation(in.echoCancellation));
}

bool CMetricConverter::PathToSelections(const Utils::CStringW& path, int& audio, int& video)
{
    static const struct {
        const wchar_t* text;
        int audio;
        int video;
    } kPaths[] = {
#define ORS_METRIC_PATH(text, audio, video) {text, audio, video},
#include "core/media/MediaMetrics.def"
    };
    for (const auto& row : kPaths) {
        if (std::wcscmp(static_cast<const wchar_t*>(path), row.text) == 0) {
            audio = row.audio;
            video = row.video;
            return true;
        }
    }
    return false;
}

} // namespace Media
