// Offers and answers written into requests: the exact lines, the same media read back by our
// reader, and a second reading by sofia-sip.
#include <gtest/gtest.h>

#include "SdpTestSupport.h"
#include "StringSupport.h"

using nqsiptest::Has;
using nqsiptest::S;
using namespace sdptest;

namespace {

// The lines of a body from the first one starting with from, as one text.
std::string LinesFrom(const std::string& body, const std::string& from) {
    // Runs to the end of the body, so later media sections are included. The search is not tied to
    // a line start, so the text given must not occur earlier. No match gives an empty string,
    // which the comparison then shows.
    size_t at = body.find(from);
    return at == std::string::npos ? "" : body.substr(at);
}

// Encodes the 30 key and salt bytes of a record, so expected lines are built from the same key
// that was put in. The encoder's array is freed here, and a null result becomes an empty string.
std::string Key64(const CLMKeyParam& k) {
    char* text = DoBase64Encode(reinterpret_cast<const char*>(k.keySalt), 30);
    std::string out = text ? text : "";
    delete[] text;
    return out;
}

// The offer every test starts from: the line set's name and local address on both lines.
CSdp& Local(CSdp& sdp) {
    sdp.Initialize("alice", "10.0.0.1", "alice", "10.0.0.1");
    return sdp;
}

} // namespace

TEST(SdpOffer, AudioOnlyWritesTheLinesAndReadsBackTheSame) {
    CSdp sdp;
    Local(sdp);
    // The version shows up as the third field of the origin line, "alice 1 3"; tests that do not
    // set it expect 1 there.
    sdp.SetVersion(3);
    MediaRecord audio("audio", "10.0.0.1", 4000, 401, "RTP/AVP");
    // A parameter with an empty value is written as its bare name, so the fmtp line reads "101
    // 0-15" without an equals sign.
    audio.audio = {Audio("0", "PCMU", 8000, 1), Audio("101", "telephone-event", 8000, 1, {{"0-15", ""}})};
    ASSERT_EQ(sdp.AddMedia(audio.Get()), 1);
    std::string wire = InviteWith(sdp, kLMSdpOffer);
    std::string body = BodyOf(wire);
    EXPECT_EQ(HeaderValue(wire, "Content-Type"), "application/sdp");
    // The m= line lists the formats in the order given, 0 then 101, but their attribute lines are
    // written last to first, so 101 comes before 0.
    EXPECT_EQ(body,
              "v=0\r\no=alice 1 3 IN IP4 10.0.0.1\r\ns=alice\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
              "m=audio 4000 RTP/AVP 0 101\r\na=sendonly\r\na=rtpmap:101 telephone-event/8000/1\r\n"
              "a=fmtp:101 0-15\r\na=rtpmap:0 PCMU/8000/1\r\n");

    CSdp back;
    ASSERT_TRUE(ReadBack(wire, back, kLMSdpOffer));
    EXPECT_EQ(back.GetVersion(), 3);
    EXPECT_STREQ(back.GetFarEndIPAddress(), "10.0.0.1");
    ASSERT_EQ(back.GetMediaCount(nullptr), 1);
    CMedia* m = back.GetMediaConnection(0);
    EXPECT_EQ(S(m->mAddress), "10.0.0.1");
    EXPECT_EQ(m->mPort, 4000);
    EXPECT_EQ(m->mDirection, 401);
    // The formats come back in the order of the m= line, although their rtpmap lines stand the
    // other way round.
    ASSERT_EQ(m->GetFormatCount(), 2);
    EXPECT_STRCASEEQ(m->mAudioFormats[0].szName, "PCMU");
    EXPECT_EQ(m->mAudioFormats[0].nClockRate, 8000);
    EXPECT_STRCASEEQ(m->mAudioFormats[1].szName, "telephone-event");
    ASSERT_EQ(m->mAudioFormats[1].params.size(), 1u);
    EXPECT_STREQ(m->mAudioFormats[1].params[0].szName, "0-15");
    EXPECT_STREQ(m->mAudioFormats[1].params[0].szValue, "");

    // A parser that shares no code with our writer reads the same body, so a mistake that our
    // writer and reader have in common would still show.
    SofiaRead sofia(body);
    ASSERT_NE(sofia.session(), nullptr) << sofia.error();
    sdp_media_t* sm = MediaAt(sofia.session(), 0);
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(sm->m_mode, (unsigned)sdp_sendonly);
    EXPECT_EQ(sm->m_port, 4000u);
    ASSERT_NE(RtpMapOf(sm, 0), nullptr);
    EXPECT_STREQ(RtpMapOf(sm, 0)->rm_encoding, "PCMU");
    ASSERT_NE(RtpMapOf(sm, 101), nullptr);
    EXPECT_STREQ(RtpMapOf(sm, 101)->rm_fmtp, "0-15");
    EXPECT_EQ(sofia.session()->sdp_origin->o_version, 3u);
}

TEST(SdpOffer, AudioAndVideoWithH264AndH263) {
    CSdp sdp;
    Local(sdp);
    MediaRecord audio("audio", "10.0.0.1", 4000, 403, "RTP/AVP");
    // A channel count of 0 leaves the count out, giving G729/8000; a count of 1 would add "/1".
    audio.audio = {Audio("8", "PCMA", 8000, 1), Audio("18", "G729", 8000, 0, {{"annexb", "no"}})};
    MediaRecord video("video", "10.0.0.1", 4002, 403, "RTP/AVP");
    // The parameters of one format share a single fmtp line, joined by ";" in the order given
    // here. Video formats carry no channel count.
    video.video = {Video("96", "H264", 90000, {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}),
                   Video("34", "H263", 90000, {{"CIF", "1"}})};
    sdp.AddMedia(audio.Get());
    sdp.AddMedia(video.Get());
    std::string wire = InviteWith(sdp, kLMSdpOffer);
    std::string body = BodyOf(wire);
    EXPECT_EQ(LinesFrom(body, "m=video"),
              "m=video 4002 RTP/AVP 96 34\r\na=rtpmap:34 H263/90000\r\na=fmtp:34 CIF=1\r\n"
              "a=rtpmap:96 H264/90000\r\na=fmtp:96 profile-level-id=42e01f;packetization-mode=1\r\n");
    // No channel count without a rate of channels, and none for send-and-receive.
    EXPECT_TRUE(Has(body, "a=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\n")) << body;
    EXPECT_FALSE(Has(body, "a=sendrecv")) << body;

    NQSIP::CStr summary;
    // With 1 as the second argument the summary adds the number of formats to each type; with 0,
    // as below, it gives the types alone.
    sdp.GetMediaSummary(summary, 1);
    EXPECT_EQ(S(summary), "audio:2,video:2");

    CSdp back;
    ASSERT_TRUE(ReadBack(wire, back, kLMSdpOffer));
    back.GetMediaSummary(summary, 0);
    EXPECT_EQ(S(summary), "audio,video");
    CMedia* a = back.GetMediaConnection(0);
    ASSERT_EQ(a->GetFormatCount(), 2);
    ASSERT_EQ(a->mAudioFormats[1].params.size(), 1u);
    EXPECT_STREQ(a->mAudioFormats[1].params[0].szName, "annexb");
    EXPECT_STREQ(a->mAudioFormats[1].params[0].szValue, "no");
    CMedia* v = back.GetMediaConnection(1);
    EXPECT_EQ(v->mDirection, 403);
    ASSERT_EQ(v->GetFormatCount(), 2);
    EXPECT_STREQ(v->mVideoFormats[0].szId, "96");
    EXPECT_STRCASEEQ(v->mVideoFormats[0].szName, "H264");
    EXPECT_EQ(v->mVideoFormats[0].nClockRate, 90000);
    // Only the first two parameters and their order are pinned down; the reader may add more.
    ASSERT_GE(v->mVideoFormats[0].params.size(), 2u);
    EXPECT_STREQ(v->mVideoFormats[0].params[0].szName, "profile-level-id");
    EXPECT_STREQ(v->mVideoFormats[0].params[0].szValue, "42e01f");
    EXPECT_STREQ(v->mVideoFormats[0].params[1].szName, "packetization-mode");
    ASSERT_EQ(v->mVideoFormats[1].params.size(), 1u);
    EXPECT_STREQ(v->mVideoFormats[1].params[0].szName, "CIF");
    EXPECT_STREQ(v->mVideoFormats[1].params[0].szValue, "1");

    SofiaRead sofia(body);
    ASSERT_NE(sofia.session(), nullptr) << sofia.error();
    sdp_media_t* sv = MediaAt(sofia.session(), 1);
    ASSERT_NE(sv, nullptr);
    EXPECT_EQ(sv->m_type, sdp_media_video);
    // The body has no direction line, and SDP takes a missing one as send and receive.
    EXPECT_EQ(sv->m_mode, (unsigned)sdp_sendrecv);
    ASSERT_NE(RtpMapOf(sv, 96), nullptr);
    EXPECT_STREQ(RtpMapOf(sv, 96)->rm_fmtp, "profile-level-id=42e01f;packetization-mode=1");
    EXPECT_EQ(RtpMapOf(sv, 34)->rm_rate, 90000u);
    EXPECT_STREQ(RtpMapOf(MediaAt(sofia.session(), 0), 18)->rm_fmtp, "annexb=no");
}

// Hold and its relatives: what each direction code writes and how both readers see it.
TEST(SdpOffer, DirectionsAndHoldAddress) {
    struct Case {
        int code;
        const char* address;
        const char* line;  // the direction attribute, or "" for none
        unsigned sofiaMode;
        // The code read back can differ from the one set: 405 writes a=sendrecv and returns as
        // 403, and 777, which writes no line, also returns as 403.
        int readBack;
    } const cases[] = {
        {401, "0.0.0.0", "a=sendonly", sdp_sendonly, 401},
        {401, "10.0.0.1", "a=sendonly", sdp_sendonly, 401},
        {402, "10.0.0.1", "a=recvonly", sdp_recvonly, 402},
        {404, "10.0.0.1", "a=inactive", sdp_inactive, 404},
        {404, "0.0.0.0", "a=inactive", sdp_inactive, 404},
        {405, "10.0.0.1", "a=sendrecv", sdp_sendrecv, 403},
        {403, "10.0.0.1", "", sdp_sendrecv, 403},
        {777, "10.0.0.1", "", sdp_sendrecv, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.address);
        CSdp sdp;
        Local(sdp);
        MediaRecord audio("audio", c.address, 4000, c.code, "RTP/AVP");
        audio.audio = {Audio("0", "PCMU", 8000, 1)};
        sdp.AddMedia(audio.Get());
        // Before anything is written the description reports the code just as it was set, even
        // 777.
        EXPECT_EQ(sdp.GetMediaDirection(), c.code);
        std::string body = BodyOf(InviteWith(sdp, kLMSdpOffer));
        std::string section = LinesFrom(body, "m=audio");
        bool hold = std::string(c.address) == "0.0.0.0";
        std::string expected = std::string("m=audio 4000 RTP/AVP 0\r\n") + (hold ? "c=IN IP4 0.0.0.0\r\n" : "") +
                               (*c.line ? std::string(c.line) + "\r\n" : "") + "a=rtpmap:0 PCMU/8000/1\r\n";
        EXPECT_EQ(section, expected);

        CSdp back;
        ASSERT_TRUE(ReadBack(InviteText(body), back, kLMSdpOffer));
        EXPECT_EQ(back.GetMediaConnection(0)->mDirection, c.readBack);
        EXPECT_EQ(S(back.GetMediaConnection(0)->mAddress), c.address);
        SofiaRead sofia(body);
        ASSERT_NE(sofia.session(), nullptr) << sofia.error();
        sdp_media_t* sm = MediaAt(sofia.session(), 0);
        EXPECT_EQ(sm->m_mode, c.sofiaMode);
        if (hold) {
            ASSERT_NE(sm->m_connections, nullptr);
            EXPECT_STREQ(sm->m_connections->c_address, "0.0.0.0");
        }
    }
}

TEST(SdpOffer, SrtpCryptoAttributesRoundTrip) {
    CSdp sdp;
    Local(sdp);
    MediaRecord audio("audio", "10.0.0.1", 4000, 403, "RTP/SAVP");
    audio.audio = {Audio("0", "PCMU", 8000, 1)};
    CLMCryptoParam first = Crypto(1, "AES_CM_128_HMAC_SHA1_80", 0);
    // Lifetime and MKI follow the key as "|2^20|1:4", the MKI as value, colon, length. The second
    // record leaves both blank, so its key is followed directly by the session parameters.
    std::strcpy(first.keys[0].lifetime, "2^20");
    std::strcpy(first.keys[0].mkiValue, "1");
    first.keys[0].mkiLength = 4;
    CLMCryptoParam second = Crypto(2, "AES_CM_128_HMAC_SHA1_32", 0);
    second.kdr = 2;
    second.sessionFlags = LM_UNENCRYPTED_SRTCP;
    CLMCryptoParam blank = Crypto(3, "", 0);  // no suite: never written
    // The list order is the order of the a=crypto lines, and the positions checked after reading
    // back depend on it.
    audio.conn.cryptoParams = {first, second, blank};
    sdp.AddMedia(audio.Get());
    std::string wire = InviteWith(sdp, kLMSdpOffer);
    std::string body = BodyOf(wire);
    std::string k1 = Key64(first.keys[0]), k2 = Key64(second.keys[0]);
    EXPECT_EQ(LinesFrom(body, "a=crypto"), "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k1 + "|2^20|1:4\r\n" +
                                               "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + k2 +
                                               " KDR=2 UNENCRYPTED_SRTCP\r\n");

    CSdp back;
    // An offer read in the answer role: the a=crypto lines are still taken, unlike the tcap, acap
    // and pcfg lines of the negotiation test, which that role ignores.
    ASSERT_TRUE(ReadBack(wire, back, kLMSdpAnswer));
    CMedia* m = back.GetMediaConnection(0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(S(m->mTransport), "RTP/SAVP");
    EXPECT_FALSE(m->mCapNeg);
    // What the application gets: the attributes in their order, each at its position.
    sLMMediaConn out;
    ASSERT_EQ(m->GetSRTPParams(&out), 1);
    ASSERT_EQ(out.cryptoParams.size(), 2u);
    EXPECT_EQ(out.cryptoParams[0].tag, 1u);
    EXPECT_EQ(out.cryptoParams[0].capIndex, 0);
    EXPECT_STREQ(out.cryptoParams[0].keys[0].lifetime, "2^20");
    EXPECT_STREQ(out.cryptoParams[0].keys[0].mkiValue, "1");
    EXPECT_EQ(out.cryptoParams[0].keys[0].mkiLength, 4);
    EXPECT_EQ(0, std::memcmp(out.cryptoParams[0].keys[0].keySalt, first.keys[0].keySalt, 30));
    EXPECT_EQ(out.cryptoParams[1].tag, 2u);
    // The index is the position among the attributes read, counted from 0, and not the tag: tag 2
    // stands at position 1.
    EXPECT_EQ(out.cryptoParams[1].capIndex, 1);
    EXPECT_EQ(out.cryptoParams[1].kdr, 2);
    EXPECT_EQ(out.cryptoParams[1].sessionFlags, LM_UNENCRYPTED_SRTCP);
    // Without capability negotiation the line's own transport becomes configuration 0.
    ASSERT_EQ(out.capTransports.size(), 1u);
    EXPECT_EQ(out.capTransports[0].capIndex, 0);
    EXPECT_EQ(S(out.capTransports[0].transport), "RTP/SAVP");
    ASSERT_EQ(out.capConfigs.size(), 1u);
    EXPECT_EQ(out.capConfigs[0].cfgIndex, 0);
    EXPECT_EQ(out.capConfigs[0].attrIndexes, (std::vector<int32_t>{0, 0, 0}));

    // sofia-sip hands back the crypto values as raw text, so they are compared with the expected
    // line and not field by field.
    SofiaRead sofia(body);
    ASSERT_NE(sofia.session(), nullptr) << sofia.error();
    sdp_media_t* sm = MediaAt(sofia.session(), 0);
    EXPECT_STREQ(sm->m_proto_name, "RTP/SAVP");
    EXPECT_EQ(Attr(sm, "crypto", 0), "1 AES_CM_128_HMAC_SHA1_80 inline:" + k1 + "|2^20|1:4");
    EXPECT_EQ(Attr(sm, "crypto", 1), "2 AES_CM_128_HMAC_SHA1_32 inline:" + k2 + " KDR=2 UNENCRYPTED_SRTCP");
}

TEST(SdpOffer, SrtpAttributesOnlyWhereTheLineAsksForThem) {
    // Plain RTP without negotiation, and video, carry no SRTP attributes whatever the record holds.
    MediaRecord plain("audio", "10.0.0.1", 4000, 403, "RTP/AVP");
    plain.audio = {Audio("0", "PCMU", 8000, 1)};
    // The record holds a crypto entry and an SRTP transport, but its transport is RTP/AVP and
    // negotiation is not switched on, so neither may reach the body.
    plain.conn.cryptoParams = {Crypto(1, "AES_CM_128_HMAC_SHA1_80", 1)};
    plain.conn.capTransports.resize(1);
    plain.conn.capTransports[0].capIndex = 1;
    plain.conn.capTransports[0].transport.Copy("RTP/SAVP");
    MediaRecord video("video", "10.0.0.1", 4002, 403, "RTP/SAVP");
    video.video = {Video("96", "H264", 90000)};
    // The opposite case: transport and negotiation would both allow the attributes, but the line
    // is video.
    video.conn.cryptoParams = {Crypto(1, "AES_CM_128_HMAC_SHA1_80", 0)};
    video.conn.bCapNegotiation = true;
    CSdp sdp;
    Local(sdp);
    sdp.AddMedia(plain.Get());
    sdp.AddMedia(video.Get());
    std::string body = BodyOf(InviteWith(sdp, kLMSdpOffer));
    EXPECT_FALSE(Has(body, "a=crypto")) << body;
    EXPECT_FALSE(Has(body, "a=tcap")) << body;
    // The short text matches both pcfg and acfg, so one check covers the two.
    EXPECT_FALSE(Has(body, "cfg")) << body;
}

// RFC 5939 capability negotiation: SRTP offered as an alternative to plain RTP.
TEST(SdpOffer, CapabilityNegotiationOfferAndAnswer) {
    MediaRecord audio("audio", "10.0.0.1", 4000, 403, "RTP/AVP");
    audio.audio = {Audio("0", "PCMU", 8000, 1), Audio("18", "G729", 8000, 1)};
    // This switch lets a plain RTP/AVP line carry the tcap, acap and pcfg lines; the test above
    // has the same kind of record without it and expects none.
    audio.conn.bCapNegotiation = true;
    audio.conn.capTransports.resize(2);
    audio.conn.capTransports[0].capIndex = 0;  // the line's own transport: not written
    audio.conn.capTransports[0].transport.Copy("RTP/AVP");
    audio.conn.capTransports[1].capIndex = 1;
    audio.conn.capTransports[1].transport.Copy("RTP/SAVP");
    // The last argument decides what is written: index 1 gives "a=acap:1 crypto:1 ...", while the
    // entry with tag 9 and index 0 appears nowhere, neither as acap nor as a=crypto.
    audio.conn.cryptoParams = {Crypto(1, "AES_CM_128_HMAC_SHA1_80", 1), Crypto(9, "AES_CM_128_HMAC_SHA1_80", 0)};
    // The arguments are the transport index and the attribute index, so (1, 1) with configuration
    // number 1 becomes "a=pcfg:1 t=1 a=1".
    CLMCapCfg cfg(1, 1);
    cfg.cfgIndex = 1;
    // Transport index 0 leaves out the t= part but keeps the blank around it, so the expected line
    // has two blanks: "a=pcfg:2  a=1".
    CLMCapCfg noTransport(0, 1);
    noTransport.cfgIndex = 2;
    audio.conn.capConfigs = {cfg, noTransport};

    CSdp offer;
    Local(offer);
    offer.AddMedia(audio.Get());
    std::string wire = InviteWith(offer, kLMSdpOffer);
    std::string body = BodyOf(wire);
    std::string k1 = Key64(audio.conn.cryptoParams[0].keys[0]);
    // Attribute lines are written last to first, so format 18 comes ahead of format 0 and falls
    // outside the text compared here.
    EXPECT_EQ(LinesFrom(body, "a=rtpmap:0"), "a=rtpmap:0 PCMU/8000/1\r\na=tcap:1 RTP/SAVP\r\n"
                                             "a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" +
                                                 k1 + "\r\na=pcfg:1 t=1 a=1\r\na=pcfg:2  a=1\r\n");

    CSdp back;
    ASSERT_TRUE(ReadBack(wire, back, kLMSdpOffer));
    CMedia* m = back.GetMediaConnection(0);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->mCapNeg);
    // Two transports were set but one comes back, because the entry with index 0 never reached the
    // text.
    ASSERT_EQ(m->mCapTransports.size(), 1u);
    EXPECT_EQ(m->mCapTransports[0].capIndex, 1);
    EXPECT_EQ(S(m->mCapTransports[0].transport), "RTP/SAVP");
    // Here the record comes from the acap line, and its index is the number on that line, not a
    // position.
    ASSERT_EQ(m->mCryptoParams.size(), 1u);
    EXPECT_EQ(m->mCryptoParams[0].capIndex, 1);
    EXPECT_EQ(0, std::memcmp(m->mCryptoParams[0].keys[0].keySalt, audio.conn.cryptoParams[0].keys[0].keySalt, 30));
    ASSERT_EQ(m->mCapCfgs.size(), 2u);
    // Configurations are read last to first.
    EXPECT_EQ(m->mCapCfgs[1].cfgIndex, 1);
    EXPECT_EQ(m->mCapCfgs[1].transportIndex, 1);
    EXPECT_EQ(m->mCapCfgs[1].attrIndexes, (std::vector<int32_t>{1}));
    // Configuration 2 was written last and so comes first. Its transport index 0 stands for the
    // missing t= part.
    EXPECT_EQ(m->mCapCfgs[0].cfgIndex, 2);
    EXPECT_EQ(m->mCapCfgs[0].transportIndex, 0);

    // The same text read as an answer ignores the offer-only attributes.
    CSdp asAnswer;
    ASSERT_TRUE(ReadBack(wire, asAnswer, kLMSdpAnswer));
    EXPECT_FALSE(asAnswer.GetMediaConnection(0)->mCapNeg);
    EXPECT_TRUE(asAnswer.GetMediaConnection(0)->mCryptoParams.empty());

    SofiaRead sofia(body);
    ASSERT_NE(sofia.session(), nullptr) << sofia.error();
    sdp_media_t* sm = MediaAt(sofia.session(), 0);
    EXPECT_EQ(Attr(sm, "tcap"), "1 RTP/SAVP");
    EXPECT_EQ(Attr(sm, "acap"), "1 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k1);
    // Without a position Attr gives the first attribute of that name, here configuration 1 of the
    // two in the body.
    EXPECT_EQ(Attr(sm, "pcfg"), "1 t=1 a=1");

    // The answer takes the SRTP configuration: crypto and acfg, no tcap or acap.
    MediaRecord chosen("audio", "10.0.0.2", 5000, 403, "RTP/SAVP");
    chosen.audio = {Audio("0", "PCMU", 8000, 1)};
    chosen.conn.bCapNegotiation = true;
    // Index 3 is not written on the a=crypto line itself; it ties the record to the a=3 of the
    // configuration below.
    chosen.conn.cryptoParams = {Crypto(1, "AES_CM_128_HMAC_SHA1_80", 3)};
    // The record still holds the offer's transports, yet an answer writes no tcap line. Its t=1
    // refers to the tcap:1 that the offer announced.
    chosen.conn.capTransports = audio.conn.capTransports;
    CLMCapCfg actual(1, 3);
    actual.cfgIndex = 1;
    chosen.conn.capConfigs = {actual};
    CSdp answer("bob", "10.0.0.2", "bob", "10.0.0.2");
    answer.AddMedia(chosen.Get());
    std::string answerWire = InviteWith(answer, kLMSdpAnswer);
    std::string answerBody = BodyOf(answerWire);
    std::string ka = Key64(chosen.conn.cryptoParams[0].keys[0]);
    EXPECT_EQ(LinesFrom(answerBody, "a=rtpmap:0"),
              "a=rtpmap:0 PCMU/8000/1\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + ka + "\r\na=acfg:1 t=1 a=3\r\n");
    CSdp answerBack;
    ASSERT_TRUE(ReadBack(answerWire, answerBack, kLMSdpAnswer));
    CMedia* am = answerBack.GetMediaConnection(0);
    ASSERT_NE(am, nullptr);
    EXPECT_TRUE(am->mCapNeg);
    ASSERT_EQ(am->mCapCfgs.size(), 1u);
    EXPECT_EQ(am->mCapCfgs[0].cfgIndex, 1);
    EXPECT_EQ(am->mCapCfgs[0].transportIndex, 1);
    // The answer's configuration names the crypto attribute it was read as.
    EXPECT_EQ(am->mCapCfgs[0].attrIndexes, (std::vector<int32_t>{0}));
    ASSERT_EQ(am->mCapTransports.size(), 1u);
    // The answer's text has no tcap line, so this name can come only from its m= line.
    EXPECT_EQ(S(am->mCapTransports[0].transport), "RTP/SAVP");
    SofiaRead sofiaAnswer(answerBody);
    ASSERT_NE(sofiaAnswer.session(), nullptr) << sofiaAnswer.error();
    EXPECT_EQ(Attr(MediaAt(sofiaAnswer.session(), 0), "acfg"), "1 t=1 a=3");
}

TEST(SdpOffer, SessionLinesBandwidthAndConnectionPlacement) {
    // No media: version, origin, name, time; no session connection without an address.
    CSdp bare("alice", "10.0.0.1", "alice", nullptr);
    EXPECT_EQ(BodyOf(InviteWith(bare, kLMSdpOffer)), "v=0\r\no=alice 1 1 IN IP4 10.0.0.1\r\ns=alice\r\nt=0 0\r\n");
    NQSIP::CStr summary;
    bare.GetMediaSummary(summary, 1);
    EXPECT_EQ(S(summary), "");

    CSdp sdp;
    Local(sdp);
    // Only the first of the two entries survives the writing, so one is expected when the body is
    // read back.
    std::vector<Utils::CStringW> session(2);
    session[0] = "AS:64";
    session[1] = "CT:1000000000";  // ten digits: no defined value, not written
    sdp.SetSessionBandwidthAttrs(&session);
    MediaRecord same("audio", "10.0.0.1", 4000, 403, "RTP/AVP");
    // Format 97 stands in the m= line but gets no rtpmap line, because it has no name to put
    // there.
    same.audio = {Audio("0", "PCMU", 8000, 1), Audio("97", "", 0, 0)};  // a nameless format: listed only
    same.conn.bandwidthAttrs.resize(1);
    same.conn.bandwidthAttrs[0] = "TIAS:64000";
    MediaRecord other("application", "10.0.0.9", 5060, 404, "TCP/BFCP");
    // This line type has neither audio nor video formats; its format is a bare token, written as
    // it stands at the end of the m= line.
    other.Token("*");
    sdp.AddMedia(same.Get());
    sdp.AddMedia(other.Get());
    EXPECT_EQ(sdp.GetMediaCount("audio"), 1);
    EXPECT_EQ(sdp.GetMediaCount("application"), 1);
    // An empty type counts all media, as a null pointer does further down.
    EXPECT_EQ(sdp.GetMediaCount(""), 2);
    // An index below 0 or at the count gives a null pointer, so a caller can probe without asking
    // for the count first.
    EXPECT_EQ(sdp.GetMediaConnection(-1), nullptr);
    EXPECT_EQ(sdp.GetMediaConnection(2), nullptr);
    std::string wire = InviteWith(sdp, kLMSdpOffer);
    std::string body = BodyOf(wire);
    EXPECT_EQ(body, "v=0\r\no=alice 1 1 IN IP4 10.0.0.1\r\ns=alice\r\nc=IN IP4 10.0.0.1\r\nb=AS:64\r\nt=0 0\r\n"
                    "m=audio 4000 RTP/AVP 0 97\r\nb=TIAS:64000\r\na=rtpmap:0 PCMU/8000/1\r\n"
                    "m=application 5060 TCP/BFCP *\r\nc=IN IP4 10.0.0.9\r\na=inactive\r\n");

    CSdp back;
    ASSERT_TRUE(ReadBack(wire, back, kLMSdpOffer));
    ASSERT_EQ(back.GetSessionBandwidthAttrs().size(), 1u);
    // Bandwidth entries are set from narrow text but come back as wide strings, hence the L
    // literals.
    EXPECT_TRUE(back.GetSessionBandwidthAttrs()[0] == L"AS:64");
    ASSERT_EQ(back.GetMediaCount(nullptr), 2);
    ASSERT_EQ(back.GetMediaConnection(0)->mBandwidthAttrs.size(), 1u);
    EXPECT_TRUE(back.GetMediaConnection(0)->mBandwidthAttrs[0] == L"TIAS:64000");
    EXPECT_EQ(S(back.GetMediaConnection(0)->mAddress), "10.0.0.1");  // from the session line
    CMedia* app = back.GetMediaConnection(1);
    EXPECT_EQ(S(app->mAddress), "10.0.0.9");
    // The format count also covers token formats, which are kept in a list apart from the audio
    // and video ones.
    ASSERT_EQ(app->GetFormatCount(), 1);
    EXPECT_STREQ(app->mFormatTokens[0].szToken, "*");

    SofiaRead sofia(body);
    ASSERT_NE(sofia.session(), nullptr) << sofia.error();
    EXPECT_EQ(sofia.session()->sdp_bandwidths->b_value, 64u);
    EXPECT_EQ(MediaAt(sofia.session(), 1)->m_mode, (unsigned)sdp_inactive);
}

TEST(SdpOffer, Ipv6AddressesAreAnnouncedAsIp6) {
    // The media address differs from the session's, so the body has three places that must say
    // IP6: the origin, the session connection and the media connection.
    CSdp sdp("alice", "fd00::1", "alice", "fd00::1");
    MediaRecord audio("audio", "fd00::2", 4000, 403, "RTP/AVP");
    audio.audio = {Audio("0", "PCMU", 8000, 1)};
    sdp.AddMedia(audio.Get());
    std::string body = BodyOf(InviteWith(sdp, kLMSdpOffer));
    EXPECT_TRUE(Has(body, "o=alice 1 1 IN IP6 fd00::1\r\n")) << body;
    EXPECT_TRUE(Has(body, "c=IN IP6 fd00::1\r\n")) << body;
    EXPECT_TRUE(Has(body, "c=IN IP6 fd00::2\r\n")) << body;
    SofiaRead sofia(body);
    ASSERT_NE(sofia.session(), nullptr) << sofia.error();
    EXPECT_EQ(sofia.session()->sdp_connection->c_addrtype, sdp_addr_ip6);
}

TEST(SdpOffer, WrapperEdges) {
    CSipMessage empty;
    CSdp sdp;
    EXPECT_FALSE(empty.ExtractSDP(sdp, kLMSdpOffer));
    empty.AddSdpMessage(&sdp, kLMSdpOffer);  // no message: logged, nothing else

    CSipMessage m;
    ASSERT_EQ(m.CreateRequest("INVITE", "sip:b@x", "c", "sip:a@x", "sip:b@x", "h", 0, 414, 1), 1);
    // A null description is ignored, and the message must still report that it holds no SDP.
    m.AddSdpMessage(nullptr, kLMSdpOffer);
    EXPECT_FALSE(m.IncludesSDP());
    // No SDP in the message: an empty description, and true.
    sdp.Initialize("x", "1.1.1.1", "x", "1.1.1.1");
    EXPECT_TRUE(m.ExtractSDP(sdp, kLMSdpAnswer));
    EXPECT_EQ(sdp.GetSDPType(), kLMSdpAnswer);
    EXPECT_EQ(sdp.GetMediaCount(nullptr), 0);
    EXPECT_STREQ(sdp.GetFarEndIPAddress(), "");

    // One description written into two messages gives the same text.
    Local(sdp);
    MediaRecord audio("audio", "10.0.0.1", 4000, 403, "RTP/AVP");
    audio.audio = {Audio("0", "PCMU", 8000, 1)};
    sdp.AddMedia(audio.Get());
    // Writing must leave the description as it was: a version raised or a format moved by the
    // first call would make the second body differ.
    EXPECT_EQ(BodyOf(InviteWith(sdp, kLMSdpOffer)), BodyOf(InviteWith(sdp, kLMSdpOffer)));
    CSdp copy;
    copy.Copy(sdp);
    // The copy must carry all that shows up in the text, from the names and addresses down to the
    // media with its formats.
    EXPECT_EQ(BodyOf(InviteWith(copy, kLMSdpOffer)), BodyOf(InviteWith(sdp, kLMSdpOffer)));
}
