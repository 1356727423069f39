// The audio manager's SDES answer as the SIP layer writes it: the call's audio connection turned
// into the line library's media record, written as the SDP of a message, and read back by
// sofia-sip's SDP parser.

#include <gtest/gtest.h>

#include "../../nqsip/SdpTestSupport.h"
#include "../MediaTestSupport.h"
#include "adaptor/signal/nqsip/UAMediaConnectionHelper.h"
#include "core/media/CryptoParam.h"
#include "manager/media/AudioManager.h"

using namespace MediaTest;
using namespace sdptest;

namespace {

// The far end's offer: PCMU on an encrypted line with the given crypto attribute.
void FarEndOffer(Utils::CMediaSession& session, const char* attribute)
{
    FarEndOffers(session, {{4, 0}});
    Utils::CCapabilityCfg line;
    line.SetIndex(1);
    line.SetMediaProtocol(Utils::MEDIA_PROTOCOL_RTP_SAVP);
    Utils::CCryptoParam crypto;
    ASSERT_TRUE(crypto.ParseAttributeValue(attribute));
    line.AddCryptoParam(crypto);
    session.GetAudioConnection()->GetFarEndCapabilities().AddSRTPCapCfg(line);
}

// The SDP that the SIP layer writes for the call's audio.
std::string WrittenSdp(Utils::CAudioConnection* audio)
{
    CUAMediaConnectionHelper helper;
    sLMMediaConn* record = helper.GetUAFormat(audio);
    if (record == nullptr)
        return "";
    CSdp sdp("alice", "127.0.0.1", "call", "127.0.0.1");
    sdp.AddMedia(record);
    return BodyOf(InviteWith(sdp, kLMSdpAnswer));
}

} // namespace

TEST(MediaSdp, SdesAnswerWrittenAndReadBackBySofia)
{
    RuntimeTest::CConfigHome config;
    ASSERT_TRUE(config.ok);
    Media::CAudioManager manager(new CFakeAudioAdaptor());
    // RFC 4568's example offer, and one with a suite this side does not configure first.
    const struct {
        const wchar_t* choices;
        const char* offer;
        const char* expectTagSuite;
    } cases[] = {
        {L"1", "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32",
         "1 AES_CM_128_HMAC_SHA1_80 inline:"},
        {L"9,2", "5 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj|2^20",
         "5 AES_CM_128_HMAC_SHA1_32 inline:"},
    };
    std::string previousKey;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offer);
        Cfg()->SetParameter(Config::eMediaEncryptionParameters, Utils::CStringW(c.choices));
        Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
        session.EnableSRTP(true, Utils::MEDIA_TYPE_AUDIO);
        session.GetAudioConnection()->SetLocalAddress(Utils::CTransportAddress(L"127.0.0.1", 30000));
        FarEndOffer(session, c.offer);
        ASSERT_EQ(manager.GetMediaCapabilities(session, true), 0);
        ASSERT_EQ(manager.ProcessMediaCapabilities(session, true, eRCC_INCOMING_OFFER), 0);
        ASSERT_EQ(manager.ResetMediaState(session), 0);

        const std::string body = WrittenSdp(session.GetAudioConnection());
        SofiaRead sofia(body);
        ASSERT_NE(sofia.session(), nullptr) << sofia.error() << "\n" << body;
        sdp_media_t* audio = MediaAt(sofia.session(), 0);
        ASSERT_NE(audio, nullptr);
        EXPECT_STREQ(audio->m_proto_name, "RTP/SAVP");
        EXPECT_EQ(audio->m_port, 30000u);
        const std::string crypto = Attr(audio, "crypto");
        ASSERT_EQ(crypto.rfind(c.expectTagSuite, 0), 0u) << crypto;
        EXPECT_EQ(Attr(audio, "crypto", 1), "(none)"); // one attribute in an answer
        const std::string ourKey = crypto.substr(std::strlen(c.expectTagSuite), 40);
        const std::string offerText = c.offer;
        const std::string theirKey = offerText.substr(offerText.find("inline:") + 7, 40);
        EXPECT_EQ(ourKey.size(), 40u);
        EXPECT_NE(ourKey, theirKey);
        EXPECT_NE(ourKey, previousKey);
        previousKey = ourKey;
    }
}
