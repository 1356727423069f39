// Media formats: codec names, equality across classes and fields, build and reset, the H.264
// level table and conversions, text forms and clones.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/media/MediaFormat.h"
#include "core/media/VideoFormat.h"
#include "WideText.h"

using coretest::W;
using namespace Utils;

TEST(MediaFormatTest, CodecNamesFollowTheCodecTable)
{
    struct Case {
        int codec;
        const wchar_t* name;
    };
    const Case cases[] = {
        {0, L""},          {1, L""},         {2, L"PCMA"},      {3, L"PCMA"},       {4, L"PCMU"},
        {5, L"PCMU"},      {6, L"G.722"},    {8, L"G.722"},     {9, L"G.723"},      {10, L""},
        {11, L"G.729"},    {12, L"G.729"},   {13, L""},         {15, L"G.729"},     {16, L"G.729"},
        {17, L"G.723"},    {18, L""},        {21, L"G.726"},    {22, L"TELEPHONE-EVENT"},
        {23, L"G.729"},    {24, L"iSAC"},    {25, L"iSACSWB"},  {26, L"CN"},        {28, L"CN"},
        {29, L""},         {31, L"H.261"},   {34, L"H.263"},    {107, L"H.263 2000"},
        {108, L"H.263 1998"}, {109, L"H.264"}, {110, L""},     {-5, L""},
    };
    for (const Case& c : cases) {
        CMediaFormat format(8, static_cast<etCodecType>(c.codec));
        EXPECT_EQ(W(format.GetCodecString()), c.name) << "codec " << c.codec;
        CAudioFormat audio;
        audio.Build(0, static_cast<etCodecType>(c.codec));
        EXPECT_EQ(W(audio.GetCodecString()), c.name) << "codec " << c.codec;
    }
}

TEST(MediaFormatTest, ConstructorsAndBuildSetDefaults)
{
    CMediaFormat plain;
    EXPECT_EQ(plain.GetPayloadType(), 0);
    EXPECT_EQ(plain.GetMaxBitRate(), 64);

    CH261Format h261;
    EXPECT_EQ(h261.GetPayloadType(), 31);
    EXPECT_EQ(h261.GetCodec(), CODEC_H261);
    EXPECT_EQ(W(h261.GetCodecString()), L"H.261");
    EXPECT_EQ(h261.GetMaxBitRate(), -1);

    CH263Format h263;
    EXPECT_EQ(h263.GetPayloadType(), 34);
    EXPECT_EQ(h263.GetRTPPacking(), 1);
    CH263Format h2631998(CODEC_H263_1998);
    EXPECT_EQ(h2631998.GetPayloadType(), 108);
    EXPECT_EQ(W(h2631998.GetCodecString()), L"H.263 1998");
    EXPECT_EQ(h2631998.GetRTPPacking(), 2);
    CH263Format h2632000(CODEC_H263_2000);
    EXPECT_EQ(h2632000.GetPayloadType(), 107);
    EXPECT_EQ(h2632000.GetRTPPacking(), 2);

    // A telephone-event build on a video format keeps the video rule of no bit-rate limit.
    CVideoFormat video;
    video.Build(0, CODEC_DTMF);
    EXPECT_EQ(W(video.GetCodecString()), L"TELEPHONE-EVENT");
    EXPECT_EQ(video.GetMaxBitRate(), -1);
    CAudioFormat audio(0, CODEC_G711U_64, 8000, 50, 160, 1);
    audio.SetMaxBitRate(12);
    audio.Build(0, CODEC_DTMF);
    EXPECT_EQ(audio.GetMaxBitRate(), 64);
    EXPECT_EQ(audio.GetSampleRate(), 8000) << "Build leaves codec parameters alone";

    CH264Format h264;
    EXPECT_EQ(h264.GetPayloadType(), 109);
    EXPECT_EQ(h264.GetLevel(), Msg::H264_LEVEL_NONE);
    EXPECT_EQ(h264.GetMaxBitRate(), -1);
    EXPECT_TRUE(h264.GetParameterAdd());
    CH264Format h26431(Msg::H264_LEVEL_3_1);
    EXPECT_EQ(h26431.GetMaxBitRate(), 14000);
}

TEST(MediaFormatTest, EqualityNeedsTheSameClassAndEqualFields)
{
    CH261Format h261;
    CH263Format h263;
    h263.Build(31, CODEC_H261);
    EXPECT_EQ(h263.GetPayloadType(), h261.GetPayloadType());
    const CMediaFormat& h261Base = h261;
    const CMediaFormat& h263Base = h263;
    EXPECT_FALSE(h261Base == h263Base);
    EXPECT_FALSE(h263Base == h261Base);
    EXPECT_TRUE(h261Base != h263Base);
    EXPECT_FALSE(h261 == h263);
    EXPECT_TRUE(h263 != h261);

    CAudioFormat audio(18, CODEC_G729A, 8000, 50, 20, 1);
    CG729Format g729;
    g729.Build(18, CODEC_G729A);
    g729.SetSampleRate(8000);
    g729.SetFrameRate(50);
    g729.SetPacketSize(20);
    g729.SetChannels(1);
    const CMediaFormat& audioBase = audio;
    const CMediaFormat& g729Base = g729;
    EXPECT_FALSE(audioBase == g729Base);
    EXPECT_FALSE(g729Base == audioBase);
    EXPECT_FALSE(g729 == audio);
    EXPECT_FALSE(audio == g729);

    // Unnamed codecs compare by their values like any other.
    CAudioFormat g728a(15, CODEC_G728, 8000, 0, 0, 1);
    CAudioFormat g728b(15, CODEC_G728, 8000, 0, 0, 1);
    EXPECT_TRUE(g728a == g728b);

    // One field changed at a time breaks equality; the table names the field.
    struct Change {
        const char* field;
        void (*apply)(CH264Format&);
    };
    const Change changes[] = {
        {"payload type", [](CH264Format& f) { f.SetPayloadType(96); }},
        {"max bit rate", [](CH264Format& f) { f.SetMaxBitRate(512); }},
        {"codec name", [](CH264Format& f) { f.SetCodecName(CStringW(L"h.264")); }},
        {"sub type", [](CH264Format& f) { f.SetSubType(1); }},
        {"profile", [](CH264Format& f) { f.SetProfile(Msg::H264_PROFILE_MAIN); }},
        {"profile iop", [](CH264Format& f) { f.SetProfileIOP(0xe0); }},
        {"level", [](CH264Format& f) { f.SetLevel(Msg::H264_LEVEL_1_0); }},
        {"max-fs", [](CH264Format& f) { f.SetCustomMaxFS(3600); }},
        {"max-cpb", [](CH264Format& f) { f.SetCustomMaxCPB(1); }},
        {"packetization", [](CH264Format& f) { f.SetPacketizationMode(1); }},
        {"parameter-add", [](CH264Format& f) { f.SetParameterAdd(false); }},
        {"redundant", [](CH264Format& f) { f.SetRedundantPicCap(true); }},
        {"nalu size", [](CH264Format& f) { f.SetMaxRcmdNaluSize(1400); }},
        {"near sprop", [](CH264Format& f) { f.SetNearSpropParameterSets(CStringW(L"Z0IACpZTBYmI,aMljiA==")); }},
        {"far sprop", [](CH264Format& f) { f.SetFarSpropParameterSets(CStringW(L"Z0IACpZTBYmI,aMljiA==")); }},
    };
    for (const Change& change : changes) {
        CH264Format base;
        CH264Format changed;
        change.apply(changed);
        EXPECT_FALSE(base == changed) << change.field;
        EXPECT_FALSE(changed == base) << change.field;
    }

    CH263Format a;
    CH263Format b;
    b.SetCustomMPI(CH263CustomMPI(2, 352, 288));
    EXPECT_FALSE(a == b);
    b.SetCustomMPI(CH263CustomMPI());
    b.SetAnnexes(CH263Format::ANNEX_F);
    EXPECT_FALSE(a == b);
    CG729Format annexB;
    CG729Format plainG729;
    annexB.SetAnnexB(true);
    EXPECT_FALSE(annexB == plainG729);
}

TEST(MediaFormatTest, ResetKeepsWhatEachClassSays)
{
    CH261Format h261;
    h261.SetQCIFMPI(1);
    h261.SetStillImageTransmission(true);
    h261.Reset();
    EXPECT_EQ(h261.GetPayloadType(), 31);
    EXPECT_EQ(W(h261.GetCodecString()), L"H.261");
    EXPECT_EQ(h261.GetQCIFMPI(), 0);
    EXPECT_FALSE(h261.GetStillImageTransmission());

    CH263Format h263(CODEC_H263_1998);
    h263.SetCIFMPI(2);
    h263.SetCustomMPI(CH263CustomMPI(2, 352, 288));
    h263.Reset();
    EXPECT_EQ(h263.GetPayloadType(), 0);
    EXPECT_TRUE(h263.GetCodecString().IsEmpty());
    EXPECT_EQ(h263.GetMaxBitRate(), 64);
    EXPECT_EQ(h263.GetCIFMPI(), 0);
    EXPECT_EQ(h263.GetRTPPacking(), 1);
    EXPECT_EQ(h263.GetCustomMPI().m_nXMax, 352) << "the custom size survives a reset";

    CH264Format h264(Msg::H264_LEVEL_3_0);
    h264.SetPayloadType(97);
    h264.SetFarSpropParameterSets(CStringW(L"abc"));
    h264.SetParameterAdd(false);
    h264.Reset();
    EXPECT_EQ(h264.GetPayloadType(), 97);
    EXPECT_EQ(h264.GetMaxBitRate(), 10000);
    EXPECT_EQ(h264.GetLevel(), Msg::H264_LEVEL_NONE);
    EXPECT_TRUE(h264.GetParameterAdd());
    EXPECT_TRUE(h264.GetFarSpropParameterSets().IsEmpty());
}

TEST(MediaFormatTest, H264LevelTableAndConversions)
{
    struct Row {
        int level;
        uint16_t param;
        int32_t mbps, fs, dpb, br, cpb;
    };
    // Levels 1 to 5.1 of H.264 Annex A.
    const Row rows[] = {
        {0, 10, 1485, 99, 148, 64, 175},          {1, 11, 3000, 396, 337, 192, 500},
        {2, 12, 6000, 396, 891, 384, 1000},       {3, 13, 11880, 396, 891, 768, 2000},
        {4, 20, 11880, 396, 891, 2000, 2000},     {5, 21, 19800, 792, 1782, 4000, 4000},
        {6, 22, 20250, 1620, 3037, 4000, 4000},   {7, 30, 40500, 1620, 3037, 10000, 10000},
        {8, 31, 108000, 3600, 6750, 14000, 14000}, {9, 32, 216000, 5120, 7680, 20000, 20000},
        {10, 40, 245760, 8192, 12288, 20000, 25000}, {11, 41, 245760, 8192, 12288, 50000, 62500},
        {12, 42, 522240, 8704, 13056, 50000, 62500}, {13, 50, 589824, 22080, 41400, 135000, 135000},
        {14, 51, 983040, 36864, 69120, 240000, 240000},
    };
    for (const Row& row : rows) {
        auto level = static_cast<Msg::etH264_LEVEL>(row.level);
        CH264Elements e;
        CH264Format::GetH264LevelDefaults(level, e);
        EXPECT_EQ(e.m_nMaxMBPS, row.mbps) << row.level;
        EXPECT_EQ(e.m_nMaxFS, row.fs) << row.level;
        EXPECT_EQ(e.m_nMaxDPB, row.dpb) << row.level;
        EXPECT_EQ(e.m_nMaxBR, row.br) << row.level;
        EXPECT_EQ(e.m_nMaxCPB, row.cpb) << row.level;
        EXPECT_EQ(CH264Format(level).GetMaxBitRate(), row.br) << row.level;
        EXPECT_EQ(CH264Format::ConvertH264LevelToParam(level), row.param);
        EXPECT_EQ(CH264Format::ConvertParamToH264Level(row.param), level);
    }
    EXPECT_EQ(CH264Format::ConvertParamToH264Level(9), Msg::H264_LEVEL_NONE);
    EXPECT_EQ(CH264Format::ConvertParamToH264Level(52), Msg::H264_LEVEL_NONE);
    EXPECT_EQ(CH264Format::ConvertH264LevelToParam(Msg::H264_LEVEL_NONE), 0);
    EXPECT_EQ(CH264Format::ConvertH264LevelToParam(Msg::H264_LEVEL_5_2), 0);

    EXPECT_EQ(CH264Format::ConvertH264ProfileToParam(Msg::H264_PROFILE_BASELINE), 66);
    EXPECT_EQ(CH264Format::ConvertH264ProfileToParam(Msg::H264_PROFILE_MAIN), 77);
    EXPECT_EQ(CH264Format::ConvertH264ProfileToParam(Msg::H264_PROFILE_EXTENDED), 88);
    EXPECT_EQ(CH264Format::ConvertH264ProfileToParam(Msg::H264_PROFILE_UNKNOWN), 0);
    EXPECT_EQ(CH264Format::ConvertParamToH264Profile(77), Msg::H264_PROFILE_MAIN);
    EXPECT_EQ(CH264Format::ConvertParamToH264Profile(100), Msg::H264_PROFILE_UNKNOWN);

    // A level without a row leaves the caller's elements as they were.
    CH264Elements untouched;
    untouched.m_nMaxFS = 7;
    CH264Format::GetH264LevelDefaults(Msg::H264_LEVEL_NONE, untouched);
    EXPECT_EQ(untouched.m_nMaxFS, 7);
    EXPECT_EQ(untouched.m_nMaxBR, 0);
}

TEST(MediaFormatTest, DecomposeAppliesCustomLimitsAndUnknownLevelsGiveNoLimit)
{
    CH264Format h264(Msg::H264_LEVEL_3_0);
    h264.SetCustomMaxFS(3600);
    CH264Elements e;
    EXPECT_TRUE(h264.DecomposeH264Elements(e));
    EXPECT_EQ(e.m_nMaxMBPS, 40500);
    EXPECT_EQ(e.m_nMaxFS, 3600);
    EXPECT_EQ(e.m_nMaxDPB, 3037);
    EXPECT_EQ(e.m_nMaxBR, 10000);
    EXPECT_EQ(e.m_nMaxCPB, 10000);

    // A far end's level 5.2 has no row here: stored, but no invented bit rate.
    CH264Format far(Msg::H264_LEVEL_5_1);
    far.SetLevel(Msg::H264_LEVEL_5_2);
    EXPECT_EQ(far.GetLevel(), Msg::H264_LEVEL_5_2);
    EXPECT_EQ(far.GetMaxBitRate(), -1);
    CH264Elements none;
    far.DecomposeH264Elements(none);
    EXPECT_EQ(none.m_nMaxMBPS, 0);
    EXPECT_EQ(none.m_nMaxBR, 0);
}

TEST(MediaFormatTest, TextForms)
{
    CMediaFormat plain(0, CODEC_G711U_64);
    EXPECT_EQ(W(plain.Dump()), L"Media Format");

    CAudioFormat pcmu(0, CODEC_G711U_64, 8000, 50, 160, 1);
    EXPECT_EQ(W(pcmu.Dump()), L"Audio - PCMU, Codec ID: 4, Max Bitrate: 64Kbps, Payload Type: 0, Sample Rate: 8000");

    CH261Format h261;
    h261.SetCIFMPI(2);
    h261.SetQCIFMPI(1);
    h261.SetVideoBadMBsCap(true);
    EXPECT_EQ(W(h261.Dump()), L"H.261, Codec ID: 31, Max Bitrate: -1Kbps, SubType: 0, Payload Type: 31, cifMP: "
                              L"15fps, qcifMP: 30fps, videoBadMBsCap");

    CH263Format h263;
    h263.SetCustomMPI(CH263CustomMPI(2, 352, 288));
    h263.SetRTPPacking(3);
    h263.SetAnnexes(CH263Format::ANNEX_F | CH263Format::ANNEX_T);
    std::wstring text = W(h263.Dump());
    EXPECT_NE(text.find(L"qcifMPI: 0fps, customMPI: 15fps, custom Resolution: 352x288, RTP Packing: "), std::wstring::npos)
        << std::string(text.begin(), text.end());
    EXPECT_NE(text.find(L"RFC_2190  RFC_2429  , Supported Annexes: F  T  "), std::wstring::npos);

    CH264Format h264(Msg::H264_LEVEL_3_1);
    h264.SetProfileIOP(0xe0);
    h264.SetNearSpropParameterSets(CStringW(L"near"));
    text = W(h264.Dump());
    EXPECT_NE(text.find(L"H.264, Codec ID: 109, Max Bitrate: 14000Kbps, SubType: 0, Payload Type: 109, Profile: "
                        L"Baseline Profile, Profile IOP: e0, Level: 3.1, CustomMaxMBPS: 0, "),
              std::wstring::npos)
        << std::string(text.begin(), text.end());
    EXPECT_NE(text.find(L"ParameterAdd: 1, RedundantPicCap: 0, MaxRcmdNaluSize: 0, SpropParameterSets(out): near"),
              std::wstring::npos);
    h264.SetFarSpropParameterSets(CStringW(L"far"));
    h264.SetLevel(static_cast<Msg::etH264_LEVEL>(15));
    h264.SetProfile(Msg::H264_PROFILE_UNKNOWN);
    text = W(h264.Dump());
    EXPECT_NE(text.find(L"Profile: Unknown Profile, "), std::wstring::npos);
    EXPECT_NE(text.find(L"Level: Unknown, "), std::wstring::npos);
    EXPECT_NE(text.find(L"SpropParameterSets(in): far"), std::wstring::npos);
    EXPECT_EQ(text.find(L"(out)"), std::wstring::npos);
}

TEST(MediaFormatTest, ClonesKeepTheClassAndAreIndependent)
{
    CH264Format h264(Msg::H264_LEVEL_2_0);
    h264.SetFarSpropParameterSets(CStringW(L"Z0IACpZTBYmI"));
    CG729Format g729;
    g729.Build(18, CODEC_G729AB);
    g729.SetAnnexB(true);
    CH263Format h263(CODEC_H263_1998);
    h263.SetCustomMPI(CH263CustomMPI(1, 176, 144));

    const CMediaFormat* originals[] = {&h264, &g729, &h263};
    for (const CMediaFormat* original : originals) {
        std::unique_ptr<CMediaFormat> copy(original->Clone());
        EXPECT_TRUE(*copy == *original);
        EXPECT_EQ(typeid(*copy), typeid(*original));
        copy->SetPayloadType(120);
        EXPECT_FALSE(*copy == *original);
        EXPECT_NE(original->GetPayloadType(), 120);
    }
    std::unique_ptr<CH264Format> copy(h264.Clone());
    copy->SetFarSpropParameterSets(CStringW(L"changed"));
    EXPECT_EQ(W(h264.GetFarSpropParameterSets()), L"Z0IACpZTBYmI");
}
