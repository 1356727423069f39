// The metric converter: every declared field there and back, the codes that differ between the
// two sides, the path selections, and one written message per selection read by xmllint.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "../support/FakeAudioAdaptor.h"
#include "core/media/MediaFormat.h"
#include "message/MetricConverter.h"

using Media::CMetricConverter;
using MediaTest::Narrow;

namespace {

// Distinct values for every declared field, so that a field copied into the wrong place shows.
void Fill(Media::CAudioMediaMetrics& m, int base)
{
    int next = base;
#define ORS_METRIC_SESSION(field, inbound) m.field = ++next;
#define ORS_METRIC_AUDIO(field, inbound) m.field = ++next;
#include "core/media/MediaMetrics.def"
    for (Media::CCommonRxTxMediaMetrics* common :
         {static_cast<Media::CCommonRxTxMediaMetrics*>(&m.rxMetrics), static_cast<Media::CCommonRxTxMediaMetrics*>(&m.txMetrics)}) {
#define ORS_METRIC_COMMON_RXTX(field, inbound) common->field = ++next;
#include "core/media/MediaMetrics.def"
    }
#define ORS_METRIC_COMMON_RX(field, inbound) m.rxMetrics.field = ++next;
#define ORS_METRIC_AUDIO_RX(field, inbound) m.rxMetrics.field = ++next;
#include "core/media/MediaMetrics.def"
#define ORS_METRIC_COMMON_TX(field, inbound) m.txMetrics.field = ++next;
#include "core/media/MediaMetrics.def"
#define ORS_METRIC_REALTIME(type, field, initial) m.realTimeMetrics.field = static_cast<type>(++next % 2 == 0 ? next : 1);
#include "core/media/MediaMetrics.def"
    m.rxMetrics.mediaState = 2;
    m.txMetrics.mediaState = 3;
    m.rxMetrics.encryption = 4;
    m.txMetrics.encryption = 0;
    m.rxMetrics.srcAddr = Utils::CTransportAddress(L"192.0.2.1", 4000);
    m.rxMetrics.destAddr = Utils::CTransportAddress(L"192.0.2.2", 5000);
    m.txMetrics.srcAddr = Utils::CTransportAddress(L"192.0.2.3", 6000);
    m.txMetrics.destAddr = Utils::CTransportAddress(L"192.0.2.4", 7000);
    m.rxMetrics.recvNetworkQuality = 3;
    m.echoCancellation = 5;
    m.echoReturnLoss = 12.0;
    Utils::CAudioFormat pcmu(0, Utils::CODEC_G711U_64, 8000, 20, 160, 1);
    m.rxMetrics.SetMediaFormat(&pcmu);
}

std::string WriteAndLint(Msg::CBaseMessage& message, const std::string& name)
{
    const std::string path = ::testing::TempDir() + name + ".xml";
    {
        std::ofstream out(path);
        out << Narrow(message.Serialize());
    }
    std::string output;
    FILE* pipe = ::popen(("xmllint --noout '" + path + "' 2>&1; echo \"rc=$?\"").c_str(), "r");
    char buffer[512];
    while (pipe != nullptr && ::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    if (pipe != nullptr)
        ::pclose(pipe);
    std::remove(path.c_str());
    return output;
}

} // namespace

TEST(MetricConverter, AudioRecordThereAndBackKeepsEveryField)
{
    Media::CAudioMediaMetrics original;
    Fill(original, 100);
    Msg::CAudioMediaMetrics message;
    CMetricConverter::CopyFromMediaToMsg(Media::eAUDIO_PATH_ALL, original, message);

    Media::CAudioMediaMetrics back;
    back.extendedMaxSeqNum = 7; // the sender's own sequence number stays
    CMetricConverter::CopyFromMsgToMedia(message, back);
    CMetricConverter::CopyFromMsgToMedia(message.rxMetrics, back.rxMetrics);
    CMetricConverter::CopyFromMsgToMedia(message.realTimeMetrics, back.realTimeMetrics);

#define ORS_METRIC_SESSION(field, inbound) EXPECT_EQ(back.field, inbound ? original.field : 7) << #field;
#define ORS_METRIC_AUDIO(field, inbound) EXPECT_EQ(back.field, original.field) << #field;
#define ORS_METRIC_COMMON_RXTX(field, inbound)                                 \
    EXPECT_EQ(back.rxMetrics.field, original.rxMetrics.field) << "rx " #field; \
    EXPECT_EQ(back.txMetrics.field, original.txMetrics.field) << "tx " #field;
#define ORS_METRIC_COMMON_RX(field, inbound) EXPECT_EQ(back.rxMetrics.field, original.rxMetrics.field) << #field;
#define ORS_METRIC_AUDIO_RX(field, inbound) EXPECT_EQ(back.rxMetrics.field, original.rxMetrics.field) << #field;
#define ORS_METRIC_COMMON_TX(field, inbound) EXPECT_EQ(back.txMetrics.field, original.txMetrics.field) << #field;
#define ORS_METRIC_REALTIME(type, field, initial) \
    EXPECT_EQ(back.realTimeMetrics.field, original.realTimeMetrics.field) << #field;
#include "core/media/MediaMetrics.def"
    EXPECT_EQ(back.rxMetrics.mediaState, 2);
    EXPECT_EQ(back.txMetrics.mediaState, 3);
    EXPECT_EQ(back.rxMetrics.encryption, 4);
    EXPECT_EQ(back.txMetrics.encryption, 0);
    EXPECT_TRUE(back.rxMetrics.srcAddr == original.rxMetrics.srcAddr);
    EXPECT_TRUE(back.txMetrics.destAddr == original.txMetrics.destAddr);
    EXPECT_EQ(back.rxMetrics.recvNetworkQuality, 3);
    EXPECT_EQ(back.echoCancellation, 5);
    EXPECT_EQ(back.echoReturnLoss, 12.0);
    ASSERT_NE(back.rxMetrics.GetMediaFormat(), nullptr);
    EXPECT_EQ(back.rxMetrics.GetMediaFormat()->GetCodec(), Utils::CODEC_G711U_64);
    EXPECT_EQ(back.rxMetrics.GetMediaFormat()->GetPayloadType(), 0);
}

TEST(MetricConverter, VideoRecordThereAndBack)
{
    Media::CVideoMediaMetrics original;
    int next = 0;
#define ORS_METRIC_VIDEO_ONLY(field, inbound)                   \
    original.rxMetrics.getSpecificVideoRxTx().field = ++next; \
    original.txMetrics.getSpecificVideoRxTx().field = ++next;
#define ORS_METRIC_VIDEO_RX(field, inbound) original.rxMetrics.field = ++next;
#define ORS_METRIC_COMMON_TX(field, inbound) original.txMetrics.field = ++next;
#include "core/media/MediaMetrics.def"
    Msg::CVideoMediaMetrics message;
    CMetricConverter::CopyFromMediaToMsg(Media::eVIDEO_PATH_ALL, original, message);
    Media::CVideoMediaMetrics back;
    CMetricConverter::CopyFromMsgToMedia(message, back);
    CMetricConverter::CopyFromMsgToMedia(message.rxMetrics, back.rxMetrics);
#define ORS_METRIC_VIDEO_ONLY(field, inbound)                                                          \
    EXPECT_EQ(back.rxMetrics.getSpecificVideoRxTx().field, original.rxMetrics.getSpecificVideoRxTx().field); \
    EXPECT_EQ(back.txMetrics.getSpecificVideoRxTx().field, original.txMetrics.getSpecificVideoRxTx().field);
#define ORS_METRIC_VIDEO_RX(field, inbound) EXPECT_EQ(back.rxMetrics.field, original.rxMetrics.field);
#define ORS_METRIC_COMMON_TX(field, inbound) EXPECT_EQ(back.txMetrics.field, original.txMetrics.field);
#include "core/media/MediaMetrics.def"
}

TEST(MetricConverter, FreshRecordAndSelections)
{
    Media::CAudioMediaMetrics fresh;
    Msg::CAudioMediaMetrics all;
    CMetricConverter::CopyFromMediaToMsg(Media::eAUDIO_PATH_ALL, fresh, all);
    EXPECT_TRUE(all.hasSessionMetrics && all.hasRxMetrics && all.hasTxMetrics && all.hasRealTimeMetrics);
    EXPECT_EQ(all.rxMetrics.commonRxTx.packetCount, -1);
    EXPECT_EQ(static_cast<int>(all.rxMetrics.commonRxTx.mediaState), 3);
    EXPECT_EQ(static_cast<int>(all.txMetrics.commonRxTx.encryption), 0);
    EXPECT_EQ(static_cast<int>(all.rxMetrics.recvNetworkQuality), -1);
    EXPECT_EQ(all.echoReturnLoss, -1);
    EXPECT_EQ(static_cast<int>(all.echoCancellation), 0);
    EXPECT_EQ(Narrow(all.rxMetrics.commonRxTx.srcAddrIP), "0.0.0.0");
    EXPECT_EQ(all.rxMetrics.commonRxTx.destAddrPort, 0);

    Msg::CAudioMediaMetrics none;
    CMetricConverter::CopyFromMediaToMsg(static_cast<Media::etAudioMediaMetricPaths>(0), fresh, none);
    EXPECT_FALSE(none.hasSessionMetrics || none.hasRxMetrics || none.hasTxMetrics || none.hasRealTimeMetrics);

    fresh.rxMetrics.recvNetworkQuality = 4;
    Msg::CAudioMediaMetrics quality;
    CMetricConverter::CopyFromMediaToMsg(Media::eAUDIO_PATH_QUALITY, fresh, quality);
    EXPECT_FALSE(quality.hasRxMetrics);
    EXPECT_EQ(static_cast<int>(quality.rxMetrics.recvNetworkQuality), 3);
}

TEST(MetricConverter, CodesBetweenTheTwoSides)
{
    // media encryption -> message -> media
    const struct {
        int media, message, back;
    } encryption[] = {{-1, 0, -1}, {0, 1, 0}, {1, 0, -1}, {2, 3, 2}, {3, 4, 3}, {9, 10, 9}, {10, 0, -1}};
    for (const auto& c : encryption) {
        Media::CCommonRxTxMediaMetrics media;
        media.encryption = c.media;
        Msg::CCommonRxTxMediaMetrics message;
        CMetricConverter::CopyFromMediaToMsg(media, message);
        EXPECT_EQ(static_cast<int>(message.encryption), c.message) << c.media;
        Media::CCommonRxTxMediaMetrics back;
        CMetricConverter::CopyFromMsgToMedia(message, back);
        EXPECT_EQ(back.encryption, c.back) << c.media;
    }
    Msg::CCommonRxTxMediaMetrics txe;
    txe.encryption = static_cast<Msg::etENCRYPTION_CONFIG>(2);
    Media::CCommonRxTxMediaMetrics fromTxe;
    fromTxe.encryption = 5;
    CMetricConverter::CopyFromMsgToMedia(txe, fromTxe);
    EXPECT_EQ(fromTxe.encryption, -1);

    // A media state outside 0..3 leaves the message's as it was, and the reverse.
    Media::CCommonRxTxMediaMetrics odd;
    odd.mediaState = 7;
    Msg::CCommonRxTxMediaMetrics message;
    message.mediaState = static_cast<Msg::etMEDIA_STATES>(1);
    CMetricConverter::CopyFromMediaToMsg(odd, message);
    EXPECT_EQ(static_cast<int>(message.mediaState), 1);
    message.mediaState = static_cast<Msg::etMEDIA_STATES>(9);
    CMetricConverter::CopyFromMsgToMedia(message, odd);
    EXPECT_EQ(odd.mediaState, 7);

    Msg::CAudioMediaMetrics echo;
    echo.echoCancellation = static_cast<Msg::etECHO_CANCELLATION_STATE>(9);
    Media::CAudioMediaMetrics media;
    media.echoCancellation = 3;
    CMetricConverter::CopyFromMsgToMedia(echo, media);
    EXPECT_EQ(media.echoCancellation, 0);
}

TEST(MetricConverter, PathsAndWrittenMessagesPerSelection)
{
    int audio = 0, video = 0;
    EXPECT_TRUE(CMetricConverter::PathToSelections(L"videoMediaMetrics/rxMetrics", audio, video));
    EXPECT_EQ(video, 2);
    EXPECT_FALSE(CMetricConverter::PathToSelections(L"videoMediaMetrics/", audio, video));

    Media::CAudioMediaMetrics record;
    Fill(record, 0);
    for (int selection : {1, 2, 4, 8, 16, 31}) {
        Msg::CAudioMediaMetrics message;
        CMetricConverter::CopyFromMediaToMsg(static_cast<Media::etAudioMediaMetricPaths>(selection), record, message);
        EXPECT_EQ(WriteAndLint(message, "audio" + std::to_string(selection)), "rc=0\n") << selection;
    }
    Media::CVideoMediaMetrics video_record;
    for (int selection : {1, 2, 4, 7}) {
        Msg::CVideoMediaMetrics message;
        CMetricConverter::CopyFromMediaToMsg(static_cast<Media::etVideoMediaMetricPaths>(selection), video_record,
                                             message);
        EXPECT_EQ(WriteAndLint(message, "video" + std::to_string(selection)), "rc=0\n") << selection;
    }
}

TEST(MetricConverter, RecordsCopyTheirFormat)
{
    Media::CAudioRxMediaMetrics first;
    Utils::CAudioFormat pcma(8, Utils::CODEC_G711A_64, 8000, 20, 160, 1);
    first.SetMediaFormat(&pcma);
    Media::CAudioRxMediaMetrics second = first;
    first.SetMediaFormat(nullptr);
    ASSERT_NE(second.GetMediaFormat(), nullptr);
    EXPECT_EQ(second.GetMediaFormat()->GetCodec(), Utils::CODEC_G711A_64);
}
