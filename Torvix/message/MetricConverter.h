#pragma once
// Field-by-field copies between the media layer's metric records and their message records, both
// ways; on the way out a path selection chooses which parts are filled and marked present. The
// plain fields come from core/media/MediaMetrics.def; the codes that differ between the two sides
// are mapped here.

#include "core/media/MediaMetrics.h"
#include "message/catalogue/Media.h"

namespace Media {

class CMetricConverter {
public:
    CMetricConverter() = delete;

    static void CopyFromMsgToMedia(const Msg::CSessionMediaMetrics& in, CSessionMediaMetrics& out);
    static void CopyFromMsgToMedia(const Msg::CCommonRxTxMediaMetrics& in, CCommonRxTxMediaMetrics& out);
    static void CopyFromMsgToMedia(const Msg::CCommonRxMediaMetrics& in, CCommonRxMediaMetrics& out);
    static void CopyFromMsgToMedia(const Msg::CCommonTxMediaMetrics& in, CCommonTxMediaMetrics& out);
    static void CopyFromMsgToMedia(const Msg::CSpecificVideoRxTxMetrics& in, CSpecificVideoRxTxMetrics& out);
    static void CopyFromMsgToMedia(const Msg::CVideoMediaMetrics& in, CVideoMediaMetrics& out);
    static void CopyFromMsgToMedia(const Msg::CAudioMediaMetrics& in, CAudioMediaMetrics& out);
    static void CopyFromMsgToMedia(const Msg::CAudioRxMediaMetrics& in, CAudioRxMediaMetrics& out);
    static void CopyFromMsgToMedia(const Msg::CVideoRxMediaMetrics& in, CVideoRxMediaMetrics& out);
    static void CopyFromMsgToMedia(const Msg::CVideoTxMediaMetrics& in, CVideoTxMediaMetrics& out);
    static void CopyFromMsgToMedia(const Msg::CAudioTxMediaMetrics& in, CAudioTxMediaMetrics& out);
    // The mirror of the media-to-message copy, so that a report read back loses none of its values.
    static void CopyFromMsgToMedia(const Msg::CAudioRealTimeMediaMetrics& in, CAudioRealTimeMediaMetrics& out);

    static void CopyFromMediaToMsg(const CSessionMediaMetrics& in, Msg::CSessionMediaMetrics& out);
    static void CopyFromMediaToMsg(const CCommonRxTxMediaMetrics& in, Msg::CCommonRxTxMediaMetrics& out);
    static void CopyFromMediaToMsg(const CCommonRxMediaMetrics& in, Msg::CCommonRxMediaMetrics& out);
    static void CopyFromMediaToMsg(const CCommonTxMediaMetrics& in, Msg::CCommonTxMediaMetrics& out);
    static void CopyFromMediaToMsg(const CSpecificVideoRxTxMetrics& in, Msg::CSpecificVideoRxTxMetrics& out);
    static void CopyFromMediaToMsg(const CVideoRxMediaMetrics& in, Msg::CVideoRxMediaMetrics& out);
    static void CopyFromMediaToMsg(const CVideoTxMediaMetrics& in, Msg::CVideoTxMediaMetrics& out);
    static void CopyFromMediaToMsg(const CAudioTxMediaMetrics& in, Msg::CAudioTxMediaMetrics& out);
    static void CopyFromMediaToMsg(const CAudioRxMediaMetrics& in, Msg::CAudioRxMediaMetrics& out);
    static void CopyFromMediaToMsg(const CAudioRealTimeMediaMetrics& in, Msg::CAudioRealTimeMediaMetrics& out);
    static void CopyFromMediaToMsg(etVideoMediaMetricPaths paths, const CVideoMediaMetrics& in,
                                   Msg::CVideoMediaMetrics& out);
    static void CopyFromMediaToMsg(etAudioMediaMetricPaths paths, const CAudioMediaMetrics& in,
                                   Msg::CAudioMediaMetrics& out);

    // The selections of one query path; false for a path that names no part.
    static bool PathToSelections(const Utils::CStringW& path, int& audio, int& video);
};

} // namespace Media
