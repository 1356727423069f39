// Media formats and connections of the core turned into message records and back.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Address.h"
#include "message/MediaConversion.h"
#include "CatalogueWalk.h"

using CatalogueWalk::W;

namespace {

using Msg::CMediaConversion;

// Converts media objects of the core into message records and back, and checks what survives the
// trip. CMediaConversion handles codec numbers and formats; the static functions of
// CMessageConverter fill a media information record from a connection and map types and states.
// The format tests mostly build one side, convert it, check single fields, then convert back and
// compare. ConvertFromXML returns an object that the caller owns, so the tests put each result in
// a unique_ptr.
TEST(MediaConversionTest, CodecNumbersBothWays)
{
    CMediaConversion conversion;
    // The samples up to 25 keep their number. Above that the two lists part: core 31 becomes 26
    // and 34 becomes 27, while core 26, 27 and 28 give 0 although the message list uses those
    // numbers for other codecs.
    const struct {
        int core;
        int message;
    } toMessage[] = {{0, 0}, {2, 2}, {25, 25}, {26, 0}, {27, 0}, {28, 0}, {31, 26}, {34, 27},
                     {108, 28}, {107, 29}, {109, 30}, {29, 0}, {-3, 0}, {200, 0}};
    for (const auto& c : toMessage)
        EXPECT_EQ(conversion.ConvertCodecToXML(static_cast<Utils::etCodecType>(c.core)), c.message) << c.core;
    // The way back is not a fixed offset, as 28 gives 108 but 29 gives 107. The values 31 and -1
    // lie just outside the message codecs and fall back to 0.
    const struct {
        int message;
        int core;
    } toCore[] = {{0, 0}, {25, 25}, {26, 31}, {27, 34}, {28, 108}, {29, 107}, {30, 109}, {31, 0}, {-1, 0}};
    for (const auto& c : toCore)
        EXPECT_EQ(conversion.ConvertXMLToCodec(static_cast<Msg::etCODEC_TYPE>(c.message)), c.core) << c.message;
}

TEST(MediaConversionTest, AudioFormatsAndCodecsWithoutCounterpart)
{
    CMediaConversion conversion;
    Utils::CAudioFormat pcmu(0, Utils::CODEC_G711U_64, 8000, 1, 160, 1);
    pcmu.SetCodecName(L"PCMU");
    Msg::CMediaFormat record;
    ASSERT_TRUE(conversion.ConvertToXML(&pcmu, record));
    EXPECT_EQ(record.payloadType, 0);
    EXPECT_EQ(record.codec, Utils::CODEC_G711U_64);
    EXPECT_EQ(W(record.codecString), L"PCMU");
    EXPECT_TRUE(record.hasAudioFormat);
    EXPECT_FALSE(record.hasVideoFormat);
    EXPECT_EQ(record.audioFormat.sampleRate, 8000);
    EXPECT_EQ(record.audioFormat.packetSize, 160);
    std::unique_ptr<Utils::CMediaFormat> back(conversion.ConvertFromXML(record));
    // The result arrives as a base pointer, so the cast shows which kind of format was built
    // before the values are compared.
    ASSERT_NE(dynamic_cast<Utils::CAudioFormat*>(back.get()), nullptr);
    EXPECT_TRUE(*back == pcmu);

    // Comfort noise has no message codec: "none" in the record, an audio format of codec 0 back.
    Utils::CAudioFormat cn(13, Utils::CODEC_CN_8000, 8000, 1, 160, 1);
    cn.SetCodecName(L"CN");
    Msg::CMediaFormat cnRecord;
    conversion.ConvertToXML(&cn, cnRecord);
    EXPECT_EQ(cnRecord.codec, 0);
    EXPECT_EQ(W(cnRecord.codecString), L"CN");
    std::unique_ptr<Utils::CMediaFormat> cnBack(conversion.ConvertFromXML(cnRecord));
    EXPECT_NE(dynamic_cast<Utils::CAudioFormat*>(cnBack.get()), nullptr);
    // The codec number is lost on this trip while the name stays in codecString, so the result is
    // checked for CODEC_NONE and not for equality with cn.
    EXPECT_EQ(cnBack->GetCodec(), Utils::CODEC_NONE);

    // A null source is refused with false.
    EXPECT_FALSE(conversion.ConvertToXML(nullptr, record));
}

TEST(MediaConversionTest, H263ParametersAnnexesAndPacking)
{
    CMediaConversion conversion;
    Utils::CH263Format h263(Utils::CODEC_H263_2000);
    h263.SetQCIFMPI(2);
    h263.SetCIF16MPI(7);
    // Each set bit becomes one list entry holding the bit's position: 0xF gives annexes 0, 1, 2
    // and 3, and the packing mask 0x3 gives RFC entries 0 and 1.
    h263.SetAnnexes(0xF);
    h263.SetRTPPacking(0x3);
    h263.SetCustomMPI(Utils::CH263CustomMPI(3, 640, 480));
    h263.SetErrorCompensation(true);
    h263.SetSubType(5);
    Msg::CMediaFormat record;
    conversion.ConvertToXML(&h263, record);
    EXPECT_EQ(record.codec, 29);
    ASSERT_TRUE(record.hasVideoFormat && record.videoFormat.hasH263);
    EXPECT_FALSE(record.videoFormat.hasH261 || record.videoFormat.hasH264);
    EXPECT_EQ(record.videoFormat.subType, 5u);
    const Msg::CH263Format& r = record.videoFormat.h263;
    ASSERT_EQ(r.annexes.GetSize(), 4u);
    for (unsigned int i = 0; i < 4; ++i)
        EXPECT_EQ(r.annexes[i], static_cast<int>(i));
    ASSERT_EQ(r.RFC.GetSize(), 2u);
    EXPECT_EQ(r.RFC[0], 0);
    EXPECT_EQ(r.RFC[1], 1);
    EXPECT_TRUE(r.hasCustomMPI);
    EXPECT_EQ(r.customMPI.xMax, 640);

    // Back through XML text and into the core again: the same format.
    Msg::CMediaFormat read;
    // Reading into a fresh record makes the result depend only on what the text carries.
    ASSERT_TRUE(read.Deserialize(record.Serialize()));
    std::unique_ptr<Utils::CMediaFormat> back(conversion.ConvertFromXML(read));
    ASSERT_NE(dynamic_cast<Utils::CH263Format*>(back.get()), nullptr);
    EXPECT_EQ(back->GetCodec(), Utils::CODEC_H263_2000);
    EXPECT_TRUE(*back == h263);

    // Repeated and unknown annexes collapse into the bit set; an empty packing list gives none.
    Msg::CMediaFormat odd;
    // Message codec 28 is core 108, CODEC_H263_1998. The test sets neither hasVideoFormat nor
    // hasH263 and still expects an H.263 format.
    odd.codec = static_cast<Msg::etCODEC_TYPE>(28);
    odd.videoFormat.h263.annexes.Add(static_cast<Msg::etH263_ANNEXES>(2));
    odd.videoFormat.h263.annexes.Add(static_cast<Msg::etH263_ANNEXES>(2));
    odd.videoFormat.h263.annexes.Add(static_cast<Msg::etH263_ANNEXES>(9));
    odd.videoFormat.h263.hasCustomMPI = true;
    // An mpi of 0 voids the whole custom entry: xMax 99 does not arrive, and the core format ends
    // up with a default CH263CustomMPI in spite of hasCustomMPI.
    odd.videoFormat.h263.customMPI.mpi = 0;
    odd.videoFormat.h263.customMPI.xMax = 99;
    std::unique_ptr<Utils::CMediaFormat> oddBack(conversion.ConvertFromXML(odd));
    auto* oddH263 = dynamic_cast<Utils::CH263Format*>(oddBack.get());
    ASSERT_NE(oddH263, nullptr);
    EXPECT_EQ(oddH263->GetCodec(), Utils::CODEC_H263_1998);
    // Annex 2 sets bit 2, which is 4; its repeat changes nothing and 9 is dropped.
    EXPECT_EQ(oddH263->GetAnnexes(), 0x4);
    EXPECT_EQ(oddH263->GetRTPPacking(), 0);
    EXPECT_TRUE(oddH263->GetCustomMPI() == Utils::CH263CustomMPI());
    // The default -1 of a record becomes the core's 16-bit 65535.
    EXPECT_EQ(oddH263->GetQCIFMPI(), 65535);
}

TEST(MediaConversionTest, H261AndH264Parameters)
{
    CMediaConversion conversion;
    Msg::CMediaFormat h261Record;
    h261Record.codec = static_cast<Msg::etCODEC_TYPE>(26);
    std::unique_ptr<Utils::CMediaFormat> h261(conversion.ConvertFromXML(h261Record));
    auto* core261 = dynamic_cast<Utils::CH261Format*>(h261.get());
    ASSERT_NE(core261, nullptr);
    EXPECT_EQ(core261->GetCodec(), Utils::CODEC_H261);
    EXPECT_EQ(core261->GetQCIFMPI(), 65535);
    Msg::CMediaFormat again;
    // The record's default does not survive the round trip in qcifMPI, which returns as 65535,
    // whereas sqcifMPI reads -1.
    conversion.ConvertToXML(core261, again);
    EXPECT_TRUE(again.videoFormat.hasH261);
    EXPECT_EQ(again.videoFormat.h261.sqcifMPI, -1);
    EXPECT_EQ(again.videoFormat.h261.qcifMPI, 65535);

    Utils::CH264Format h264;
    h264.SetProfile(Msg::H264_PROFILE_MAIN);
    h264.SetLevel(Msg::H264_LEVEL_3_1);
    h264.SetProfileIOP(0xE0);
    h264.SetCustomMaxMBPS(40500);
    h264.SetPacketizationMode(1);
    h264.SetMaxRcmdNaluSize(1200);
    h264.SetNearSpropParameterSets(L"Z0IAHpWoKA9k,aM48gA==");
    Msg::CMediaFormat record;
    conversion.ConvertToXML(&h264, record);
    EXPECT_EQ(record.codec, 30);
    EXPECT_EQ(record.videoFormat.h264.profile_iop, 0xE0);
    EXPECT_EQ(record.videoFormat.h264.customMaxMBPS, 40500);
    record.videoFormat.h264.profile_iop = 300; // only the low 8 bits reach the core
    std::unique_ptr<Utils::CMediaFormat> back(conversion.ConvertFromXML(record));
    auto* core264 = dynamic_cast<Utils::CH264Format*>(back.get());
    ASSERT_NE(core264, nullptr);
    // 300 is 0x12C, so the core keeps 0x2C, or 44.
    EXPECT_EQ(core264->GetProfileIOP(), 300 & 0xFF);
    // Puts back the one value changed on purpose, so that the comparison covers the rest.
    core264->SetProfileIOP(0xE0);
    EXPECT_TRUE(*core264 == h264);
}

TEST(MediaConversionTest, MediaInformationFromAConnection)
{
    Utils::CVideoConnection video;
    video.SetLocalAddress(Utils::CTransportAddress(L"10.0.0.1", 5000));
    // The RTCP port is expected to be the RTP port plus one, even here: a remote port of 0 leads
    // to 1.
    video.SetRemoteAddress(Utils::CTransportAddress(L"10.0.0.2", 0));
    video.SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_SAVP);
    video.SetMaxBitRate(768);
    // The two directions get different states so that the result shows which one the context
    // picked: TX reads the muted one, RX the active one.
    video.SetTxState(Utils::MEDIA_STATE_MUTED, true);
    video.SetRxState(Utils::MEDIA_STATE_ACTIVE, true);
    Utils::CH264Format h264;
    Utils::CH263Format h263;
    // The lists differ in length for the same reason: TX takes the single far-end format, RX takes
    // the two local ones in the order they were added.
    video.GetFarEndCapabilities().AddFormat(h264);
    video.GetLocalCapabilities().AddFormat(h263);
    video.GetLocalCapabilities().AddFormat(h264);

    Msg::CMediaInformation tx;
    CMessageConverter::ConvertToMediaInformation(tx, &video, Msg::eMEDIA_TYPE_VIDEO, eMEDIA_CAP_TX);
    EXPECT_EQ(tx.mediaType, Msg::eMEDIA_TYPE_VIDEO);
    EXPECT_EQ(W(tx.protocol), L"SRTP");
    EXPECT_EQ(tx.mediaMaxBitRate, 768);
    EXPECT_EQ(tx.mediaState, Msg::eMEDIA_STATES_MUTED);
    EXPECT_EQ(W(tx.localIPAddress), L"10.0.0.1");
    EXPECT_EQ(tx.localRtpPort, 5000);
    EXPECT_EQ(W(tx.remoteRTCPAddress), L"10.0.0.2");
    EXPECT_EQ(tx.remoteRTCPPort, 1);
    ASSERT_EQ(tx.mediaFormats.GetSize(), 1u);
    EXPECT_TRUE(tx.mediaFormats[0].videoFormat.isTxCodec);

    Msg::CMediaInformation rx;
    CMessageConverter::ConvertToMediaInformation(rx, &video, Msg::eMEDIA_TYPE_VIDEO, eMEDIA_CAP_RX);
    EXPECT_EQ(rx.mediaState, Msg::eMEDIA_STATES_ACTIVE);
    ASSERT_EQ(rx.mediaFormats.GetSize(), 2u);
    EXPECT_EQ(rx.mediaFormats[0].codec, 27);
    EXPECT_FALSE(rx.mediaFormats[0].videoFormat.isTxCodec);
    EXPECT_FALSE(rx.mediaFormats[1].videoFormat.isTxCodec);

    // An unknown context leaves the state and the list alone but fills the rest.
    Msg::CMediaInformation other;
    other.mediaState = Msg::eMEDIA_STATES_IDLE;
    other.mediaFormats.Add(Msg::CMediaFormat());
    CMessageConverter::ConvertToMediaInformation(other, &video, Msg::eMEDIA_TYPE_AUDIO,
                                                 static_cast<etMediaCapContext>(3));
    EXPECT_EQ(other.mediaState, Msg::eMEDIA_STATES_IDLE);
    // The format added before the call is gone: the list is emptied even for an unknown context,
    // which then has nothing to refill it with. The state set beforehand is kept.
    EXPECT_EQ(other.mediaFormats.GetSize(), 0u);
    EXPECT_EQ(other.remoteRtpPort, 0);
    EXPECT_EQ(W(other.protocol), L"SRTP");

    Utils::CAudioConnection audio;
    Msg::CMediaInformation plain;
    CMessageConverter::ConvertToMediaInformation(plain, &audio, Msg::eMEDIA_TYPE_AUDIO, eMEDIA_CAP_FAR_END);
    EXPECT_EQ(W(plain.protocol), L"RTP");
    // A null connection leaves the media type as it was: it stays audio from the call before,
    // although video is asked for.
    CMessageConverter::ConvertToMediaInformation(plain, nullptr, Msg::eMEDIA_TYPE_VIDEO, eMEDIA_CAP_TX);
    EXPECT_EQ(plain.mediaType, Msg::eMEDIA_TYPE_AUDIO);
}

TEST(MediaConversionTest, MediaTypesAndStates)
{
    EXPECT_EQ(CMessageConverter::ConvertMediaTypeFromMsg(Msg::eMEDIA_TYPE_AUDIO), Utils::MEDIA_TYPE_AUDIO);
    EXPECT_EQ(CMessageConverter::ConvertMediaTypeFromMsg(Msg::eMEDIA_TYPE_VIDEO), Utils::MEDIA_TYPE_VIDEO);
    // Only audio and video have a core type here. The value 5, audio and video together, also
    // becomes MEDIA_TYPE_NONE and not one of the two.
    for (int other : {2, 3, 4, 5, -1})
        EXPECT_EQ(CMessageConverter::ConvertMediaTypeFromMsg(static_cast<Msg::etMEDIA_TYPE>(other)),
                  Utils::MEDIA_TYPE_NONE)
            << other;
    // Core states 1 to 3 move down by one. The others tried, including core 0, become 3, the
    // message list's "unknown".
    const struct {
        int core;
        int message;
    } states[] = {{1, 0}, {2, 1}, {3, 2}, {0, 3}, {4, 3}, {-1, 3}};
    for (const auto& s : states)
        EXPECT_EQ(CMessageConverter::ConvertToMsgMediaState(static_cast<Utils::etMediaState>(s.core)), s.message)
            << s.core;
}

} // namespace
