/*
 * Checks the translation between the application's media connections and the line library's
 * sLMMediaConn records, in both directions. The first tests build connections, convert them with
 * GetUAFormat or BuildUAFormats and compare the resulting fields and format lists as text. The
 * later ones mostly assemble records by hand and read them with GetApplicationFormat, and two
 * tests chain a writing helper to a reading one to show what survives a round trip. Results of
 * GetUAFormat and GetApplicationFormat are used while their helper is alive and are not freed
 * here, whereas hand-made records and built arrays must be released explicitly. The static
 * quad-zeroes flag is state that outlasts a single helper, so a guard resets it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adaptor/signal/nqsip/UAMediaConnectionHelper.h"
#include "core/media/CapabilityCfg.h"
#include "core/media/CryptoParam.h"

namespace {

using namespace Utils;

// Joins the parameters in vector order, so an expected string pins their sequence as well as their
// values: two entries give "QCIF=1;D=1", none gives an empty string.
std::string Params(const std::vector<sLMFormatParam>& params)
{
    std::string out;
    for (const sLMFormatParam& p : params)
        out += std::string(out.empty() ? "" : ";") + p.szName + "=" + p.szValue;
    return out;
}

// Renders each format as id/name, with the fmtp parameters in brackets only if there are some, for
// example "18/G729(annexb=no) 0/PCMU". A format with neither id nor name still shows up, as a bare
// "/".
std::string AudioFormats(const sLMMediaConn* record)
{
    std::string out;
    // pFormats carries no element type, so this cast holds only for audio records; video records
    // store sLMVideoFormat entries and need their own cast.
    auto* formats = static_cast<const sLMAudioFormat*>(record->pFormats);
    for (int i = 0; i < record->nFormats; ++i) {
        out += std::string(i ? " " : "") + formats[i].szId + "/" + formats[i].szName;
        if (!formats[i].params.empty())
            out += "(" + Params(formats[i].params) + ")";
    }
    return out;
}

std::unique_ptr<CAudioConnection> Audio(etMediaState tx, etMediaState rx, std::vector<CAudioFormat> receive)
{
    auto connection = std::make_unique<CAudioConnection>();
    connection->SetLocalAddress(CTransportAddress(CStringW(L"10.0.0.5"), 4000));
    connection->SetActualTransport(MEDIA_PROTOCOL_RTP_AVP);
    connection->SetTxState(tx, true);
    connection->SetRxState(rx, true);
    for (const CAudioFormat& format : receive)
        connection->GetLocalCapabilities().AddFormat(format);
    return connection;
}

// Sets the static flag for one scope. The destructor also runs when a failed ASSERT leaves the
// test early, so the setting can't leak into later tests. It resets to false rather than to the
// previous value, so guards should not be nested.
struct QuadZeroGuard {
    explicit QuadZeroGuard(bool on) { CUAMediaConnectionHelper::SetUseQuadZeroesFlag(on); }
    ~QuadZeroGuard() { CUAMediaConnectionHelper::SetUseQuadZeroesFlag(false); }
};

TEST(UAMediaConnectionHelperTest, AudioRecordAddressDirectionAndPortByState)
{
    const CAudioFormat pcmu(0, CODEC_G711U_64, 8000, 50, 160, 1);
    // Each row gives the two stream states and the flag, then the record expected from them. With
    // the flag off, the direction separates all four active/muted combinations: 403 both active,
    // 401 only sending, 402 only receiving, 404 neither.
    struct {
        const char* name;
        etMediaState tx, rx;
        bool quadZeroes;
        const char* address;
        int direction;
        uint32_t port;
        std::vector<CAudioFormat> receive;
        const char* formats;
    } cases[] = {
        {"sendrecv", MEDIA_STATE_ACTIVE, MEDIA_STATE_ACTIVE, false, "10.0.0.5", 403, 4000, {pcmu}, "0/PCMU"},
        {"held", MEDIA_STATE_ACTIVE, MEDIA_STATE_MUTED, false, "10.0.0.5", 401, 4000, {pcmu}, "0/PCMU"},
        {"held, quad zeroes", MEDIA_STATE_ACTIVE, MEDIA_STATE_MUTED, true, "0.0.0.0", 0, 4000, {pcmu}, "0/PCMU"},
        {"recvonly, quad zeroes", MEDIA_STATE_MUTED, MEDIA_STATE_ACTIVE, true, "10.0.0.5", 0, 4000, {pcmu}, "0/PCMU"},
        {"recvonly", MEDIA_STATE_MUTED, MEDIA_STATE_ACTIVE, false, "10.0.0.5", 402, 4000, {pcmu}, "0/PCMU"},
        {"inactive", MEDIA_STATE_MUTED, MEDIA_STATE_MUTED, false, "10.0.0.5", 404, 4000, {pcmu}, "0/PCMU"},
        {"idle without formats", MEDIA_STATE_IDLE, MEDIA_STATE_IDLE, false, "10.0.0.5", 403, 0, {}, "0/PCMU"},
        {"unknown state", MEDIA_STATE_UNKNOWN, MEDIA_STATE_ACTIVE, false, "10.0.0.5", 0, 4000, {pcmu}, "0/PCMU"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before the conversion that reads the flag; it ends with the iteration, so the
        // next row starts from false.
        QuadZeroGuard quad(c.quadZeroes);
        auto connection = Audio(c.tx, c.rx, c.receive);
        CUAMediaConnectionHelper helper;
        sLMMediaConn* record = helper.GetUAFormat(connection.get());
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->szMediaType, "audio");
        EXPECT_STREQ(record->szAddress, c.address);
        EXPECT_EQ(record->nDirection, c.direction);
        EXPECT_EQ(record->nPort, c.port);
        EXPECT_STREQ(record->szTransport, "RTP/AVP");
        EXPECT_EQ(AudioFormats(record), c.formats);
    }
}

TEST(UAMediaConnectionHelperTest, AudioCodecNamesAndPayloadIds)
{
    auto connection = Audio(MEDIA_STATE_ACTIVE, MEDIA_STATE_ACTIVE,
                            {CAudioFormat(0, CODEC_G711U_64, 8000, 50, 160, 1),
                             CAudioFormat(18, CODEC_G729A, 8000, 50, 160, 1),
                             CAudioFormat(101, CODEC_DTMF, 8000, 0, 0, 1),
                             CAudioFormat(8, CODEC_G711A_56, 8000, 50, 160, 1),
                             CAudioFormat(9, CODEC_G722_64, 8000, 50, 160, 1),
                             CAudioFormat(18, CODEC_G729B, 8000, 50, 160, 1),
                             CAudioFormat(97, CODEC_G726_32, 8000, 50, 160, 1),
                             CAudioFormat(103, CODEC_ISAC, 16000, 50, 480, 1),
                             CAudioFormat(13, CODEC_CN_8000, 8000, 0, 0, 1)});
    CUAMediaConnectionHelper helper;
    sLMMediaConn* record = helper.GetUAFormat(connection.get());
    // The last entry, CODEC_CN_8000, comes out with empty id and name, but it still takes a place
    // in the array. Anyone indexing the formats has to count it.
    EXPECT_EQ(AudioFormats(record), "0/PCMU 18/G729(annexb=no) 101/telephone-event 8/PCMA 9/G722 18/G729 "
                                    "97/G726-32 103/ISAC /");
    auto* formats = static_cast<sLMAudioFormat*>(record->pFormats);
    EXPECT_EQ(formats[0].nClockRate, 8000);
    // Samples per frame are the packet samples divided by the frame rate in integer arithmetic, so
    // 160 / 50 gives 3. The telephone-event entry has a rate of 0 and must yield 0 instead of a
    // division by zero.
    EXPECT_EQ(formats[0].nFrameSamples, 160 / 50);
    EXPECT_EQ(formats[0].nPacketSamples, 160);
    EXPECT_EQ(formats[0].nChannels, 1);
    EXPECT_EQ(formats[2].nFrameSamples, 0); // frame rate below 1
}

// Fills one connection with four video formats, each chosen for a different fmtp branch, and
// checks the text of every parameter list along with bandwidth and RTCP feedback.
TEST(UAMediaConnectionHelperTest, VideoRecordsWithFmtpAndBandwidth)
{
    CVideoConnection video;
    video.SetLocalAddress(CTransportAddress(CStringW(L"10.0.0.5"), 5000));
    video.SetActualTransport(MEDIA_PROTOCOL_RTP_SAVP);
    video.SetTxState(MEDIA_STATE_ACTIVE, true);
    video.SetRxState(MEDIA_STATE_ACTIVE, true);
    // Kept in kbit/s on the connection but written in bit/s: 512 becomes TIAS:512000.
    video.SetMaxBitRate(512);
    CH264Format h264(Msg::H264_LEVEL_3_1);
    h264.SetPayloadType(109);
    // Profile, IOP and level make up the three bytes of profile-level-id: baseline is 0x42, the
    // IOP 0xe0, and level 3.1 is 31, or 0x1f, giving 42e01f.
    h264.SetCodec(CODEC_H264);
    h264.SetProfile(Msg::H264_PROFILE_BASELINE);
    h264.SetProfileIOP(0xe0);
    h264.SetPacketizationMode(1);
    h264.SetCustomMaxBR(768);
    h264.SetNearSpropParameterSets(CStringW(L"Z0IACpZTBYmI,aMljiA=="));
    h264.SetRtcpFeedback(RTCP_FEEDBACK_PLI | RTCP_FEEDBACK_FIR);
    // Without a usable level no parameters are written at all, so this format's list is expected
    // to be empty rather than to hold a partial profile-level-id.
    CH264Format noLevel(Msg::H264_LEVEL_5_2);
    noLevel.SetPayloadType(110);
    noLevel.SetCodec(CODEC_H264);
    CH263Format h263(CODEC_H263_1998);
    h263.SetPayloadType(96);
    h263.SetCIFMPI(1);
    h263.SetQCIFMPI(2);
    h263.SetAnnexes(CH263Format::ANNEX_F | CH263Format::ANNEX_T);
    // The constructor takes the MPI first and then the size, while the fmtp text puts the MPI
    // last: (3, 352, 240) is written as CUSTOM=352,240,3.
    h263.SetCustomMPI(CH263CustomMPI(3, 352, 240));
    h263.SetRtcpFeedback(RTCP_FEEDBACK_FIR);
    CH261Format h261;
    h261.SetPayloadType(31);
    h261.SetCodec(CODEC_H261);
    h261.SetQCIFMPI(1);
    // Appears in the fmtp list as D=1. CIF is never set on this format, so no CIF entry may
    // appear.
    h261.SetStillImageTransmission(true);
    video.GetLocalCapabilities().AddFormat(h264);
    video.GetLocalCapabilities().AddFormat(noLevel);
    video.GetLocalCapabilities().AddFormat(h263);
    video.GetLocalCapabilities().AddFormat(h261);

    CUAMediaConnectionHelper helper;
    sLMMediaConn* record = helper.GetUAFormat(&video);
    // Stops the test before the indexing below could run past the array. Entries 0 to 3 follow the
    // order of the AddFormat calls.
    ASSERT_EQ(record->nFormats, 4);
    ASSERT_EQ(record->bandwidthAttrs.size(), 1u);
    EXPECT_EQ(std::wstring(record->bandwidthAttrs[0].GetBuffer()), L"TIAS:512000");
    EXPECT_STREQ(record->szTransport, "RTP/SAVP");
    auto* formats = static_cast<sLMVideoFormat*>(record->pFormats);
    EXPECT_STREQ(formats[0].szName, "H264");
    EXPECT_STREQ(formats[0].szId, "109");
    EXPECT_EQ(formats[0].nClockRate, 90000);
    // The position of profile-level-id ahead of max-br matters to the reading side, where a
    // profile-level-id that follows max-br replaces the bit rate it set.
    EXPECT_EQ(Params(formats[0].params),
              "profile-level-id=42e01f;max-br=768;packetization-mode=1;sprop-parameter-sets=Z0IACpZTBYmI,aMljiA==");
    EXPECT_EQ(formats[0].nRtcpFeedback, kLMRtcpFeedbackPli | kLMRtcpFeedbackFir);
    EXPECT_EQ(Params(formats[1].params), ""); // level 5.2 has no level_idc here
    EXPECT_EQ(formats[1].nRtcpFeedback, 0u);
    EXPECT_EQ(formats[2].nRtcpFeedback, kLMRtcpFeedbackFir);
    EXPECT_STREQ(formats[2].szName, "H263-1998");
    EXPECT_EQ(Params(formats[2].params), "CUSTOM=352,240,3;CIF=1;QCIF=2;F=1;T=1");
    EXPECT_STREQ(formats[3].szName, "H261");
    EXPECT_EQ(Params(formats[3].params), "QCIF=1;D=1");
}

// Two SRTP configurations name the same transport capability number, so the record must list that
// transport once while keeping two configurations and two crypto entries.
TEST(UAMediaConnectionHelperTest, SrtpConfigurationsShareTransportCapabilities)
{
    auto connection = Audio(MEDIA_STATE_ACTIVE, MEDIA_STATE_ACTIVE, {CAudioFormat(0, CODEC_G711U_64, 8000, 50, 160, 1)});
    // Key bytes run from 1 to 16 and salt bytes from 0xA0 to 0xAD. All differ, so a shifted,
    // swapped or truncated copy fails the comparisons below.
    uint8_t key[16], salt[14];
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(i + 1);
    for (int i = 0; i < 14; ++i)
        salt[i] = static_cast<uint8_t>(0xA0 + i);
    connection->SetCapNeg(true);
    for (int index = 1; index <= 2; ++index) {
        CCapabilityCfg config;
        config.SetIndex(index);
        config.SetTransportCapNumber(1);
        config.SetMediaProtocol(MEDIA_PROTOCOL_RTP_SAVP);
        // The suite depends on the index, which lets the checks tell whether each configuration
        // kept its own crypto entry.
        config.AddCryptoParam(CCryptoParam(index == 1 ? CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80 : CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32,
                                           KEY_METHOD_INLINE, key, salt, 0, 0, 0, 0, index, index));
        connection->AddSRTPCapCfg(config);
    }
    CUAMediaConnectionHelper helper;
    sLMMediaConn* record = helper.GetUAFormat(connection.get());
    EXPECT_TRUE(record->bCapNegotiation);
    ASSERT_EQ(record->capTransports.size(), 1u);
    EXPECT_STREQ(record->capTransports[0].transport.GetBuf(), "RTP/SAVP");
    ASSERT_EQ(record->capConfigs.size(), 2u);
    // Positions start at 0 but configuration indexes at 1, so element 1 holds configuration 2, and
    // it refers to the crypto attribute with index 2.
    EXPECT_EQ(record->capConfigs[1].cfgIndex, 2);
    EXPECT_EQ(record->capConfigs[1].attrIndexes, std::vector<int32_t>{2});
    ASSERT_EQ(record->cryptoParams.size(), 2u);
    EXPECT_STREQ(record->cryptoParams[1].suite, "AES_CM_128_HMAC_SHA1_32");
    EXPECT_EQ(record->cryptoParams[0].kdr, -1);
    ASSERT_EQ(record->cryptoParams[0].keys.size(), 1u);
    EXPECT_STREQ(record->cryptoParams[0].keys[0].keyMethod, "inline");
    // keySalt is one buffer with the 16 key bytes first and the 14 salt bytes directly after them,
    // hence the offset of 16 in the next check.
    EXPECT_EQ(std::memcmp(record->cryptoParams[0].keys[0].keySalt, key, 16), 0);
    EXPECT_EQ(std::memcmp(record->cryptoParams[0].keys[0].keySalt + 16, salt, 14), 0);

    // What we write we read back the same: the received configuration carries the same keys.
    CUAMediaConnectionHelper reader;
    // The record still belongs to the first helper, so that one has to stay alive while the reader
    // works. What was written as local configurations arrives as far-end capabilities.
    CBaseMediaConnection* back = reader.GetApplicationFormat(record);
    ASSERT_NE(back, nullptr);
    const CArray<CCapabilityCfg>& configs = back->GetFarEndCapabilities().GetSRTPCapCfgs();
    ASSERT_EQ(configs.GetSize(), 2u);
    EXPECT_TRUE(back->GetFarEndCapabilities().IsCapNegEnabled());
    EXPECT_EQ(configs[0].GetMediaProtocol(), MEDIA_PROTOCOL_RTP_SAVP);
    EXPECT_EQ(configs[1].GetCryptoParams()[0].GetCryptoSuite(), CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32);
    const CKeyParam& readKey = configs[0].GetCryptoParams()[0].GetKeyParams()[0];
    EXPECT_EQ(std::memcmp(readKey.GetMasterKey(), key, 16), 0);
    EXPECT_EQ(std::memcmp(readKey.GetMasterSalt(), salt, 14), 0);
}

// Covers ownership: arrays from BuildUAFormats are deep copies that the caller frees, together
// with the empty-list, null-target and session bandwidth cases.
TEST(UAMediaConnectionHelperTest, ArraysCopyAndFreeDeeply)
{
    auto audio = Audio(MEDIA_STATE_ACTIVE, MEDIA_STATE_ACTIVE,
                       {CAudioFormat(18, CODEC_G729, 8000, 50, 160, 1), CAudioFormat(0, CODEC_G711U_64, 8000, 50, 160, 1)});
    CApplicationConnection application;
    // Holds plain pointers; the connections stay owned by the unique_ptr and the stack object
    // above.
    CArray<CBaseMediaConnection*> connections;
    connections.Add(audio.get());
    connections.Add(&application);
    CUAMediaConnectionHelper helper;
    // Start values that a successful call has to overwrite; -1 can't be mistaken for a real count.
    sLMMediaConn* records = nullptr;
    int count = -1;
    ASSERT_EQ(helper.BuildUAFormats(connections, records, count), 0);
    ASSERT_EQ(count, 2);
    // The array outlives the helper's own record.
    helper.Reset();
    EXPECT_EQ(AudioFormats(&records[0]), "18/G729(annexb=no) 0/PCMU");
    EXPECT_STREQ(records[1].szMediaType, "application");
    EXPECT_EQ(records[1].nFormats, 1); // disabled line names one format
    CUAMediaConnectionHelper::DeleteUAStructures(records, count);

    CArray<CBaseMediaConnection*> none;
    // An empty list counts as success with 0 records, and its result goes through the same delete
    // call as a filled one.
    ASSERT_EQ(helper.BuildUAFormats(none, records, count), 0);
    EXPECT_EQ(count, 0);
    CUAMediaConnectionHelper::DeleteUAStructures(records, count);
    // A null target is reported as 1, in contrast to the 0 BuildUAFormats returns on success. The
    // helper is also used again here after Reset, so resetting doesn't end its use.
    EXPECT_EQ(CUAMediaConnectionHelper::CopyUAFormat(nullptr, *helper.GetUAFormat(audio.get())), 1);

    NQSIP::CLinkedList session;
    // -1 stands for no bit rate and adds no attribute, whereas 384 adds one that FindMaxBitRate
    // reads back as 384.
    CUAMediaConnectionHelper::BuildUASessionBandwidthAttributes(-1, session);
    EXPECT_EQ(session.GetListLength(), 0);
    CUAMediaConnectionHelper::BuildUASessionBandwidthAttributes(384, session);
    EXPECT_EQ(CUAMediaConnectionHelper::FindMaxBitRate(&session), 384);
    CUAMediaConnectionHelper::DeleteBandwidthAttributesList(session);
    EXPECT_EQ(session.GetListLength(), 0);
}

// ---- from line records ----

sLMMediaConn* AudioRecord(std::vector<sLMAudioFormat> formats, const char* address = "10.9.8.7", int direction = 403)
{
    // The caller owns the record and releases it with DeleteUAStructure, which also frees the
    // format array attached below.
    auto* record = new sLMMediaConn();
    std::strcpy(record->szMediaType, "audio");
    std::strcpy(record->szAddress, address);
    record->nPort = 30000;
    record->nDirection = direction;
    std::strcpy(record->szTransport, "RTP/AVP");
    // Must come from new[] with the element type that matches the media type, because the record's
    // release treats it as an array of audio formats.
    auto* array = new sLMAudioFormat[formats.size()];
    for (size_t i = 0; i < formats.size(); ++i)
        array[i] = formats[i];
    record->pFormats = array;
    record->nFormats = static_cast<int>(formats.size());
    return record;
}

// A format entry of a received media record, audio or video, with its fmtp parameters.
template <class Entry>
Entry FormatEntry(const char* id, const char* name, const std::vector<std::pair<const char*, const char*>>& params)
{
    // Only the texts and parameters are filled here, in the order given; clock rate and sample
    // counts are left to the audio and video wrappers.
    Entry entry;
    std::strcpy(entry.szId, id);
    std::strcpy(entry.szName, name);
    for (auto& p : params) {
        sLMFormatParam param;
        std::strcpy(param.szName, p.first);
        std::strcpy(param.szValue, p.second);
        entry.params.push_back(param);
    }
    return entry;
}

// Equal frame and packet sizes of 160 samples make one frame per packet, which is why the codec
// test expects a frame rate of 1.
sLMAudioFormat AudioEntry(const char* id, const char* name, std::vector<std::pair<const char*, const char*>> params = {})
{
    auto entry = FormatEntry<sLMAudioFormat>(id, name, params);
    entry.nClockRate = 8000;
    entry.nFrameSamples = 160;
    entry.nPacketSamples = 160;
    entry.nChannels = 1;
    return entry;
}

// Works on its own copy of the entry and changes nothing but the clock, so a rejected event format
// can differ from an accepted one in that value alone.
sLMAudioFormat AtClock(sLMAudioFormat entry, int32_t clock)
{
    entry.nClockRate = clock;
    return entry;
}

// Name matching differs by codec: "g729" and "pcmu" are accepted in lower case, but
// "TELEPHONE-EVENT" is not. For G.729, annexb=no selects CODEC_G729A; a missing parameter selects
// CODEC_G729B with the Annex B flag off, and annexb=yes turns the flag on.
TEST(UAMediaConnectionHelperTest, ReceivedAudioCodecsAndAnnexB)
{
    struct {
        sLMAudioFormat entry;
        int codec;
        bool annexB;
    } cases[] = {
        {AudioEntry("18", "G729", {{"annexb", "no"}}), CODEC_G729A, false},
        {AudioEntry("18", "g729"), CODEC_G729B, false},
        {AudioEntry("18", "G729", {{"annexb", "yes"}}), CODEC_G729B, true},
        {AudioEntry("0", "pcmu"), CODEC_G711U_64, false},
        {AudioEntry("101", "telephone-event"), CODEC_DTMF, false},
        {AudioEntry("101", "TELEPHONE-EVENT"), CODEC_NONE, false},
        // Events at a clock other than the engine's 8000 Hz (linphone-desktop offers 48000, 16000 and
        // 8000 Hz ones) are no events of ours.
        {AtClock(AudioEntry("99", "telephone-event"), 48000), CODEC_NONE, false},
        {AtClock(AudioEntry("100", "telephone-event"), 16000), CODEC_NONE, false},
        {AudioEntry("96", "opus"), CODEC_NONE, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.entry.szName);
        // The deleter frees record and formats at the end of each iteration, also when an ASSERT
        // returns early.
        std::unique_ptr<sLMMediaConn, void (*)(sLMMediaConn*)> record(AudioRecord({c.entry}),
                                                                     &CUAMediaConnectionHelper::DeleteUAStructure);
        CUAMediaConnectionHelper helper;
        CBaseMediaConnection* connection = helper.GetApplicationFormat(record.get());
        ASSERT_NE(connection, nullptr);
        // An unrecognised format is not dropped: it stays in the list as CODEC_NONE with its
        // payload type, so the size is 1 for each row.
        ASSERT_EQ(connection->GetFarEndCapabilities().GetSize(), 1u);
        CMediaFormat* format = connection->GetFarEndCapabilities().GetFormat(0);
        EXPECT_EQ(format->GetCodec(), c.codec);
        EXPECT_EQ(format->GetPayloadType(), std::atoi(c.entry.szId));
        if (auto* g729 = dynamic_cast<CG729Format*>(format)) {
            EXPECT_EQ(g729->GetAnnexB(), c.annexB);
        } else {
            // Reached when the object is not a CG729Format; a G.729 codec must never arrive as a
            // plain audio format, as its Annex B flag would be lost.
            EXPECT_FALSE(c.codec == CODEC_G729A || c.codec == CODEC_G729B);
        }
        auto* audio = dynamic_cast<CAudioFormat*>(format);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->GetFrameRate(), 1);
        EXPECT_EQ(audio->GetSampleRate(), c.entry.nClockRate);
    }
}

TEST(UAMediaConnectionHelperTest, ReceivedLineAddressDirectionAndType)
{
    struct {
        const char* type;
        const char* address;
        int direction;
        bool remoteSendOnly; // the far end only sends
    } cases[] = {{"audio", "0.0.0.0", 403, true}, {"audio", "", 403, true}, {"audio", "10.9.8.7", 401, true},
                 {"audio", "10.9.8.7", 403, false}};
    for (auto& c : cases) {
        std::unique_ptr<sLMMediaConn, void (*)(sLMMediaConn*)> record(AudioRecord({AudioEntry("0", "PCMU")}, c.address, c.direction),
                                                                     &CUAMediaConnectionHelper::DeleteUAStructure);
        CUAMediaConnectionHelper helper;
        CBaseMediaConnection* connection = helper.GetApplicationFormat(record.get());
        ASSERT_NE(connection, nullptr);
        EXPECT_EQ(connection->GetMediaState().IsRemoteSendOnly(), c.remoteSendOnly) << c.address << c.direction;
        EXPECT_EQ(connection->GetRemoteAddress().GetPort(), c.address[0] ? 30000 : 0);
        EXPECT_EQ(connection->GetProtocol(), MEDIA_PROTOCOL_RTP_AVP);
        EXPECT_EQ(connection->GetMaxBitRate(), -1);
    }
    sLMMediaConn image;
    std::strcpy(image.szMediaType, "image");
    CUAMediaConnectionHelper helper;
    // An unsupported media type gives null just like a null record, so callers have to check the
    // result before using it.
    EXPECT_EQ(helper.GetApplicationFormat(&image), nullptr);
    EXPECT_EQ(helper.GetApplicationFormat(nullptr), nullptr);
}

// TIAS is in bit/s and is cut down to whole kbit/s, so 512000 gives 512 and 999 gives 0. It wins
// over AS whichever comes first. A result of 0 is a real limit, while -1 means that no usable
// attribute was found, as with a negative value, an unknown name or a missing colon. Names match
// in any case and with spaces around them.
TEST(UAMediaConnectionHelperTest, BandwidthAttributes)
{
    struct {
        std::vector<const wchar_t*> attributes;
        int kbps;
    } cases[] = {
        {{L"AS:384", L"TIAS:512000"}, 512}, {{L"AS:384"}, 384},        {{L"AS:-5"}, -1},
        {{L"TIAS:999"}, 0},                 {{L"TIAS:0"}, 0},          {{L"AS:100", L"AS:200"}, 200},
        {{L"TIAS:64000", L"AS:10"}, 64},    {{L" as : 128 "}, 128},    {{L"CT:1000"}, -1},
        {{L":100", L"nocolon"}, -1},        {{}, -1},
    };
    for (auto& c : cases) {
        std::vector<CStringW> attributes;
        for (const wchar_t* text : c.attributes)
            attributes.push_back(CStringW(text));
        EXPECT_EQ(CUAMediaConnectionHelper::FindMaxBitRate(attributes), c.kbps);
    }
    // The cast selects the overload for linked lists; a null list reads as no limit.
    EXPECT_EQ(CUAMediaConnectionHelper::FindMaxBitRate(static_cast<NQSIP::CLinkedList*>(nullptr)), -1);
}

// Video entries use the 90000 Hz clock, the same rate the writing side is expected to put in its
// records.
sLMVideoFormat VideoEntry(const char* id, const char* name, std::vector<std::pair<const char*, const char*>> params)
{
    auto entry = FormatEntry<sLMVideoFormat>(id, name, params);
    entry.nClockRate = 90000;
    return entry;
}

TEST(UAMediaConnectionHelperTest, ReceivedVideoFormats)
{
    // Lives on the stack, but its format array is allocated with new[]. The test therefore ends
    // with DeleteUAInternals, which releases the contents without deleting the record itself.
    sLMMediaConn record;
    std::strcpy(record.szMediaType, "video");
    std::strcpy(record.szAddress, "10.9.8.7");
    record.nPort = 30002;
    record.nDirection = 403;
    record.bandwidthAttrs.push_back(CStringW(L"AS:256"));
    auto* formats = new sLMVideoFormat[4]{
        // The name is empty, so H.263 has to be recognised from payload type 34. I=0 must not
        // switch the annex on, and CUSTOM with two numbers instead of three is ignored, leaving an
        // MPI of 0.
        VideoEntry("34", "", {{"QCIF", "2"}, {"F", "1"}, {"I", "0"}, {"CUSTOM", "1,2"}}),
        VideoEntry("109", "h264",
                   {{"max-br", "900"}, {"profile-level-id", "42e01f"}, {"packetization-mode", "5"},
                    {"max-rcmd-nalu-size", "0x100"}, {"sprop-parameter-sets", "Z0I="}, {"parameter-add", "0"},
                    {"", "x"}, {"bogus", "1"}}),
        VideoEntry("110", "H264", {{"profile-level-id", "42e0"}, {"max-br", "900"}}),
        VideoEntry("31", "H261", {{"cif", "1"}, {"D", "1"}}),
    };
    formats[1].nRtcpFeedback = kLMRtcpFeedbackPli;
    formats[2].nRtcpFeedback = kLMRtcpFeedbackPli | kLMRtcpFeedbackFir;
    record.pFormats = formats;
    record.nFormats = 4;
    CUAMediaConnectionHelper helper;
    CBaseMediaConnection* connection = helper.GetApplicationFormat(&record);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->GetMaxBitRate(), 256);
    const CMediaCapabilities& caps = connection->GetFarEndCapabilities();
    ASSERT_EQ(caps.GetSize(), 4u);

    auto* h263 = dynamic_cast<CH263Format*>(caps.GetFormat(0));
    ASSERT_NE(h263, nullptr);
    EXPECT_EQ(h263->GetCodec(), CODEC_H263);
    EXPECT_EQ(h263->GetRTPPacking(), CH263Format::RTP_PACKING_RFC2190);
    EXPECT_EQ(h263->GetMaxBitRate(), 20000);
    EXPECT_EQ(h263->GetQCIFMPI(), 2);
    EXPECT_EQ(h263->GetAnnexes(), CH263Format::ANNEX_F);
    EXPECT_EQ(h263->GetCustomMPI().m_usMPI, 0);

    // A later profile-level-id replaces the bit rate that max-br set.
    auto* h264 = dynamic_cast<CH264Format*>(caps.GetFormat(1));
    ASSERT_NE(h264, nullptr);
    EXPECT_EQ(h264->GetProfile(), Msg::H264_PROFILE_BASELINE);
    EXPECT_EQ(h264->GetProfileIOP(), 0xe0);
    EXPECT_EQ(h264->GetLevel(), Msg::H264_LEVEL_3_1);
    EXPECT_EQ(h264->GetCustomMaxBR(), 900);
    EXPECT_NE(h264->GetMaxBitRate(), 900);
    // The given mode, 5, is outside the range H.264 defines (0 to 2) and is expected to be read as
    // 3.
    EXPECT_EQ(h264->GetPacketizationMode(), 3);
    // The 0x prefix is honoured: 0x100 is 256.
    EXPECT_EQ(h264->GetMaxRcmdNaluSize(), 256);
    EXPECT_FALSE(h264->GetParameterAdd());
    // Received parameter sets land in the far-end field; the writing test sets the near-end one.
    EXPECT_EQ(std::wstring(h264->GetFarSpropParameterSets().GetBuffer()), L"Z0I=");
    EXPECT_EQ(h264->GetRtcpFeedback(), uint32_t{RTCP_FEEDBACK_PLI});
    EXPECT_EQ(h263->GetRtcpFeedback(), 0u);

    auto* shortId = dynamic_cast<CH264Format*>(caps.GetFormat(2));
    ASSERT_NE(shortId, nullptr);
    EXPECT_EQ(shortId->GetLevel(), Msg::H264_LEVEL_1_0); // refused profile-level-id changes nothing
    // With "42e0" being four digits instead of six, no level is applied and so nothing replaces
    // the 900 from max-br, unlike in the format before it.
    EXPECT_EQ(shortId->GetMaxBitRate(), 900);
    EXPECT_EQ(shortId->GetRtcpFeedback(), uint32_t{RTCP_FEEDBACK_PLI | RTCP_FEEDBACK_FIR});

    auto* h261 = dynamic_cast<CH261Format*>(caps.GetFormat(3));
    ASSERT_NE(h261, nullptr);
    // Given as "cif" in lower case, so the size names are matched without regard to case.
    EXPECT_EQ(h261->GetCIFMPI(), 1);
    EXPECT_TRUE(h261->GetStillImageTransmission());
    CUAMediaConnectionHelper::DeleteUAInternals(&record);
}

// Writes H.264 settings into a record and reads them back with a second helper. An fmtp name or
// unit that differs between the two directions shows up here even if each looks right alone.
TEST(UAMediaConnectionHelperTest, VideoRoundTripKeepsFormats)
{
    CVideoConnection video;
    video.SetLocalAddress(CTransportAddress(CStringW(L"10.0.0.5"), 5000));
    video.SetTxState(MEDIA_STATE_ACTIVE, true);
    video.SetRxState(MEDIA_STATE_ACTIVE, true);
    CH264Format h264(Msg::H264_LEVEL_2_1);
    h264.SetPayloadType(109);
    h264.SetCodec(CODEC_H264);
    h264.SetProfile(Msg::H264_PROFILE_MAIN);
    h264.SetCustomMaxMBPS(11880);
    h264.SetCustomMaxFS(396);
    h264.SetRedundantPicCap(true);
    h264.SetMaxRcmdNaluSize(1400);
    h264.SetPacketizationMode(1);
    video.GetLocalCapabilities().AddFormat(h264);
    // Keeps the record alive for the reader, so it must not be reset or destroyed before the
    // conversion below.
    CUAMediaConnectionHelper writer;
    sLMMediaConn* record = writer.GetUAFormat(&video);
    CUAMediaConnectionHelper reader;
    CBaseMediaConnection* back = reader.GetApplicationFormat(record);
    ASSERT_NE(back, nullptr);
    auto* read = dynamic_cast<CH264Format*>(back->GetFarEndCapabilities().GetFormat(0));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetPayloadType(), 109);
    EXPECT_EQ(read->GetProfile(), Msg::H264_PROFILE_MAIN);
    EXPECT_EQ(read->GetLevel(), Msg::H264_LEVEL_2_1);
    EXPECT_EQ(read->GetCustomMaxMBPS(), 11880);
    EXPECT_EQ(read->GetCustomMaxFS(), 396);
    EXPECT_TRUE(read->GetRedundantPicCap());
    EXPECT_EQ(read->GetMaxRcmdNaluSize(), 1400);
    EXPECT_EQ(read->GetPacketizationMode(), 1);
    EXPECT_EQ(back->GetMediaState().IsSendRecv(), true);
}

// Assigning a record to a helper yields the helper's copy of it, not the helper, and yields null
// for a record that is not audio.
TEST(UAMediaConnectionHelperTest, AssignmentCopiesAudioRecordsOnly)
{
    std::unique_ptr<sLMMediaConn, void (*)(sLMMediaConn*)> record(AudioRecord({AudioEntry("0", "PCMU")}),
                                                                 &CUAMediaConnectionHelper::DeleteUAStructure);
    record->bandwidthAttrs.push_back(CStringW(L"AS:64"));
    CUAMediaConnectionHelper helper;
    sLMMediaConn* copy = (helper = record.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, record.get());
    // Separate format arrays are what allow the source and the copy to be freed independently; a
    // shared pointer would be released twice.
    EXPECT_NE(copy->pFormats, record->pFormats);
    EXPECT_EQ(copy->bandwidthAttrs.size(), 1u);
    // Changes only the type text to provoke the refusal; the array behind it still holds audio
    // entries.
    std::strcpy(record->szMediaType, "video");
    EXPECT_EQ(helper = record.get(), nullptr);
    std::strcpy(record->szMediaType, "audio"); // frees as the audio array it is
}

} // namespace
