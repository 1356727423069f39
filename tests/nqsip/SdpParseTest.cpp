// Received SDP read into media lines: RFC 4317's offers answered, format and parameter rules,
// SRTP and capability attributes, and bodies a hostile peer may send.
#include <gtest/gtest.h>

#include <set>
#include <strings.h>

#include "SdpTestSupport.h"
#include "StringSupport.h"

using nqsiptest::S;
using namespace sdptest;

namespace {

// The SDP of an INVITE read as an offer (or answer); the description is left empty on failure.
bool Read(const std::string& sdp, CSdp& out, int type = kLMSdpOffer) { return ReadBack(InviteText(sdp), out, type); }

// Gathers the lines of a body that begin with the prefix, in order, each followed by a bar. For
// the prefix "m=", a refused video line after an audio line comes out as "m=audio 5000 RTP/AVP 0
// 98|m=video 0 RTP/AVP 31|". A body without such a line gives an empty string, which the tables
// below use to say that no such line was written.
std::string Lines(const std::string& body, const char* prefix) {
    std::string out;
    size_t at = 0;
    while ((at = body.find(prefix, at)) != std::string::npos) {
        // A match counts only at the start of the body or right after a newline, so the same text
        // in the middle of a line is passed over. If no CRLF follows, substr cuts at the end of
        // the body.
        if (at == 0 || body[at - 1] == '\n') out += body.substr(at, body.find("\r\n", at) - at) + "|";
        // Moves past the start of this match, or find would return the same position for ever.
        ++at;
    }
    return out;
}

// Answers an offer the way the application does: reads each line through the media-line record,
// keeps the formats it supports, mirrors the direction and refuses a line it cannot use with port 0.
void AnswerAsApplication(const CSdp& offer, CSdp& answer, const std::set<std::string>& supported) {
    answer.Initialize("bob", "10.0.0.2", "bob", "10.0.0.2");
    for (int i = 0; i < offer.GetMediaCount(nullptr); ++i) {
        CMedia* m = offer.GetMediaConnection(i);
        sLMMediaConn rec;
        // The ASSERT macros return from this helper only, which is why it has to be void. The
        // calling test goes on with the lines added so far and finds the gap when it compares the
        // answer.
        ASSERT_EQ(m->GetConnectionParams(&rec), 1);
        // Only the array of the line's own kind gets room; the other stays empty. The array must
        // have its full size before GetFormatParams runs, because that call fills memory owned by
        // the caller.
        std::vector<sLMAudioFormat> audio(m->IsAudio() ? (size_t)m->GetFormatCount() : 0);
        std::vector<sLMVideoFormat> video(m->IsVideo() ? (size_t)m->GetFormatCount() : 0);
        // Goes in as the capacity of the array behind pFormats. A capacity below the line's format
        // count makes GetFormatParams fail.
        rec.nFormats = m->GetFormatCount();
        rec.pFormats = m->IsAudio() ? (void*)audio.data() : (void*)video.data();
        ASSERT_TRUE(m->GetFormatParams(&rec));
        // Generic so that one body serves both format types. It changes the outer array and rec
        // together, and must run before AddMedia reads the record.
        auto keep = [&](auto& formats) {
            std::decay_t<decltype(formats)> kept;
            for (auto& f : formats) {
                std::string name = f.szName;
                // The names are compared in lower case, so the supported sets passed in have to be
                // written in lower case too.
                for (auto& c : name) c = (char)std::tolower((unsigned char)c);
                if (supported.count(name)) kept.push_back(f);
            }
            // A refused line still needs one format, since an m= line cannot end after its
            // transport. Video formats 31 and 32 with neither supported become "m=video 0 RTP/AVP
            // 31".
            if (kept.empty()) {
                rec.nPort = 0;
                kept.push_back(formats.front());
            } else {
                rec.nPort = 5000 + 2 * (uint32_t)i;
            }
            // The kept formats are copied back into the outer array before pFormats is set. A
            // pointer into kept would dangle as soon as the lambda returns, while AddMedia reads
            // the record after that.
            formats = kept;
            rec.nFormats = (int)formats.size();
            rec.pFormats = formats.data();
        };
        if (m->IsAudio()) keep(audio);
        else keep(video);
        // The record still describes the far end at this point, so the answering side's address
        // replaces it before the line is added.
        std::strcpy(rec.szAddress, "10.0.0.2");
        // 401 is sendonly and 402 recvonly, and each is answered with the other. 403, which a line
        // without a direction gets, and 404 for inactive stay as they are.
        rec.nDirection = rec.nDirection == 401 ? 402 : rec.nDirection == 402 ? 401 : rec.nDirection;
        // Runs for refused lines as well, so line i of the answer stays the counterpart of line i
        // of the offer.
        answer.AddMedia(&rec);
    }
}

// Five formats on two lines, none with a direction or parameters. Its summary with counts is
// "audio:3,video:2".
const char* kAv1Offer =
    "v=0\no=alice 2890844526 2890844526 IN IP4 host.atlanta.example.com\ns=\nc=IN IP4 host.atlanta.example.com\n"
    "t=0 0\nm=audio 49170 RTP/AVP 0 8 97\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\na=rtpmap:97 iLBC/8000\n"
    "m=video 51372 RTP/AVP 31 32\na=rtpmap:31 H261/90000\na=rtpmap:32 MPV/90000\n";
// Format 98 carries an fmtp value with no equals sign, "0-15", which the detail test below looks
// at.
const char* kDtmfOffer =
    "v=0\no=alice 2890844526 2890844526 IN IP4 host.atlanta.example.com\ns=\nc=IN IP4 host.atlanta.example.com\n"
    "t=0 0\nm=audio 49170 RTP/AVP 0 97 98\na=rtpmap:0 PCMU/8000\na=rtpmap:97 iLBC/8000\n"
    "a=rtpmap:98 telephone-event/8000\na=fmtp:98 0-15\nm=video 51372 RTP/AVP 31 32\na=rtpmap:31 H261/90000\n"
    "a=rtpmap:32 MPV/90000\n";
// Held by direction: a=sendonly in the audio section, which the answer has to turn into
// a=recvonly.
const char* kHoldOffer =
    "v=0\no=alice 2890844526 2890844527 IN IP4 host.atlanta.example.com\ns=\nc=IN IP4 host.atlanta.example.com\n"
    "t=0 0\nm=audio 49170 RTP/AVP 0 97\na=rtpmap:0 PCMU/8000\na=rtpmap:97 iLBC/8000\na=sendonly\n";
const char* kInactiveOffer =
    "v=0\no=alice 2890844526 2890844528 IN IP4 host.atlanta.example.com\ns=\nc=IN IP4 host.atlanta.example.com\n"
    "t=0 0\nm=audio 49170 RTP/AVP 0 97\na=rtpmap:0 PCMU/8000\na=rtpmap:97 iLBC/8000\na=inactive\n"
    "m=video 51372 RTP/AVP 31\na=rtpmap:31 H261/90000\na=inactive\n";
const char* kThirdPartyHold =
    "v=0\no=bob 2808844564 2808844565 IN IP4 host.biloxi.example.com\ns=\nc=IN IP4 0.0.0.0\nt=0 0\n"
    "m=audio 49172 RTP/AVP 0 97\na=rtpmap:0 PCMU/8000\na=rtpmap:97 iLBC/8000\nm=video 0 RTP/AVP 31\n";

} // namespace

// Each offer is read, answered by AnswerAsApplication and written into an INVITE. The written
// answer is then checked three ways: as text, through sofia-sip's parser, and through our own
// reader against the answer it was written from.
TEST(SdpRfc4317, OffersReadAndAnswered) {
    struct Case {
        const char* name;
        const char* offer;
        std::set<std::string> supported;
        const char* farEnd;
        const char* summary;  // of the offer, with counts
        const char* mLines;   // of the answer
        // The a=sendonly, a=recvonly and a=inactive lines of the answer, grouped in that order and
        // not by section. Empty means that none of the three was written.
        const char* directions;
    } const cases[] = {
        {"audio and video 1", kAv1Offer, {"pcmu", "mpv"}, "host.atlanta.example.com", "audio:3,video:2",
         "m=audio 5000 RTP/AVP 0|m=video 5002 RTP/AVP 32|", ""},
        {"dtmf, video refused", kDtmfOffer, {"pcmu", "telephone-event"}, "host.atlanta.example.com",
         "audio:3,video:2", "m=audio 5000 RTP/AVP 0 98|m=video 0 RTP/AVP 31|", ""},
        {"hold", kHoldOffer, {"pcmu", "ilbc"}, "host.atlanta.example.com", "audio:2",
         "m=audio 5000 RTP/AVP 0 97|", "a=recvonly|"},
        {"inactive", kInactiveOffer, {"ilbc", "h261"}, "host.atlanta.example.com", "audio:2,video:1",
         "m=audio 5000 RTP/AVP 97|m=video 5002 RTP/AVP 31|", "a=inactive|a=inactive|"},
        {"third-party hold", kThirdPartyHold, {"pcmu"}, "0.0.0.0", "audio:2,video:1",
         "m=audio 5000 RTP/AVP 0|m=video 0 RTP/AVP 31|", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSdp offer;
        ASSERT_TRUE(Read(c.offer, offer));
        EXPECT_EQ(offer.GetSDPType(), kLMSdpOffer);
        EXPECT_STREQ(offer.GetFarEndIPAddress(), c.farEnd);
        NQSIP::CStr summary;
        // The second argument chooses the form: 1 adds the number of formats to each kind, as in
        // "audio:3,video:2", and 0 leaves the numbers out.
        offer.GetMediaSummary(summary, 1);
        EXPECT_EQ(S(summary), c.summary);
        CSdp answer;
        AnswerAsApplication(offer, answer, c.supported);
        std::string wire = InviteWith(answer, kLMSdpAnswer);
        std::string body = BodyOf(wire);
        EXPECT_EQ(Lines(body, "m="), c.mLines) << body;
        EXPECT_EQ(Lines(body, "a=sendonly") + Lines(body, "a=recvonly") + Lines(body, "a=inactive"), c.directions);
        // The answer's summary without counts matches the offer's, as the line sets compare them.
        NQSIP::CStr offered, answered;
        // The counts have to stay out here, because the answer usually keeps fewer formats than
        // were offered. The first case goes from three audio formats to one.
        offer.GetMediaSummary(offered, 0);
        answer.GetMediaSummary(answered, 0);
        EXPECT_EQ(S(offered), S(answered));

        // Takes the body alone, while ReadBack below takes the whole INVITE. An independent parser
        // shows that the text is valid SDP and not merely something our own reader accepts.
        SofiaRead sofia(body);
        ASSERT_NE(sofia.session(), nullptr) << sofia.error() << "\n" << body;
        CSdp back;
        ASSERT_TRUE(ReadBack(wire, back, kLMSdpAnswer));
        ASSERT_EQ(back.GetMediaCount(nullptr), answer.GetMediaCount(nullptr));
        for (int i = 0; i < back.GetMediaCount(nullptr); ++i) {
            CMedia* a = answer.GetMediaConnection(i);
            CMedia* b = back.GetMediaConnection(i);
            EXPECT_EQ(b->mPort, a->mPort);
            EXPECT_EQ(b->GetFormatCount(), a->GetFormatCount());
            // Compared by position, so a change in the order of the formats fails as well as a
            // missing one.
            for (int k = 0; k < a->GetFormatCount(); ++k) EXPECT_STREQ(b->GetFormatId(k), a->GetFormatId(k));
            sdp_media_t* sm = MediaAt(sofia.session(), i);
            ASSERT_NE(sm, nullptr);
            EXPECT_EQ(sm->m_port, (unsigned long)a->mPort);
            // Both sides are reduced to a truth value first: sofia-sip's rejected flag has to be
            // set exactly when our port is 0.
            EXPECT_EQ(sm->m_rejected != 0, a->mPort == 0);
        }
    }
}

TEST(SdpRfc4317, OfferDetailsAsTheReaderGivesThem) {
    CSdp offer;
    ASSERT_TRUE(Read(kDtmfOffer, offer));
    CMedia* audio = offer.GetMediaConnection(0);
    ASSERT_EQ(audio->GetFormatCount(), 3);
    // Static payload types: the defaults, then the SIP stack's codec names and rates.
    const sLMAudioFormat& pcmu = audio->mAudioFormats[0];
    EXPECT_STREQ(pcmu.szId, "0");
    EXPECT_STRCASEEQ(pcmu.szName, "PCMU");
    EXPECT_EQ(pcmu.nClockRate, 8000);
    // The offer says nothing about packet times, so these sizes come from the defaults: 160
    // samples at 8000 Hz last 20 ms.
    EXPECT_EQ(pcmu.nFrameSamples, 160);
    EXPECT_EQ(pcmu.nPacketSamples, 160);
    EXPECT_EQ(pcmu.nChannels, 1);
    EXPECT_STRCASEEQ(audio->mAudioFormats[1].szName, "iLBC");
    EXPECT_EQ(audio->mAudioFormats[1].nClockRate, 8000);
    const sLMAudioFormat& dtmf = audio->mAudioFormats[2];
    EXPECT_STRCASEEQ(dtmf.szName, "telephone-event");
    ASSERT_EQ(dtmf.params.size(), 1u);
    // A parameter without an equals sign is stored whole as the name and gets an empty value.
    EXPECT_STREQ(dtmf.params[0].szName, "0-15");
    EXPECT_STREQ(dtmf.params[0].szValue, "");
    // The audio section has no c= line, so this is the session's address carried down to the line.
    EXPECT_EQ(S(audio->mAddress), "host.atlanta.example.com");
    // With no direction attribute in the section or the session, a line reads as 403, sending and
    // receiving.
    EXPECT_EQ(audio->mDirection, 403);
    CMedia* video = offer.GetMediaConnection(1);
    EXPECT_STRCASEEQ(video->mVideoFormats[0].szName, "H261");
    EXPECT_EQ(video->mVideoFormats[0].nClockRate, 90000);

    // What the application reads: too small an array is refused with the size it needs.
    sLMMediaConn rec;
    std::vector<sLMAudioFormat> two(2);
    rec.nFormats = 2;
    rec.pFormats = two.data();
    EXPECT_FALSE(audio->GetFormatParams(&rec));
    // nFormats works both ways: it goes in as the capacity, here 2, and comes back as the number
    // needed, here 3. A caller can resize its array and ask again.
    EXPECT_EQ(rec.nFormats, 3);
    // A refused call writes nothing into the array, not even the two formats that would have
    // fitted.
    EXPECT_STREQ(two[0].szId, "");
}

// Media sections as the reader takes or drops them.
TEST(SdpParse, MediaSectionsKeptOrDropped) {
    // The origin's version is 7, and the loop below checks for it to show that the session part
    // survives a dropped section.
    const std::string head = "v=0\no=peer 1 7 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n";
    // Forty base64 characters make 30 bytes, which is what AES_CM_128 needs: a 16-byte key and a
    // 14-byte salt. The "QUJD" of the short key case makes only 3.
    const std::string key = "inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj";
    struct Case {
        const char* name;
        std::string media;
        // The type matters to the configuration attributes: a bad pcfg costs the section only in
        // an offer, and a bad acfg only in an answer.
        int sdpType;
        // How many sections the case's own text leaves, 0 or 1. It is also the index at which the
        // section appended after it must appear.
        int kept;
    } const cases[] = {
        {"plain RTP", "m=audio 4000 RTP/AVP 0\n", kLMSdpOffer, 1},
        {"SRTP without crypto", "m=audio 4000 RTP/SAVP 0\n", kLMSdpOffer, 0},
        {"SRTP with crypto", "m=audio 4000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + "\n", kLMSdpOffer, 1},
        {"crypto tag 0", "m=audio 4000 RTP/SAVP 0\na=crypto:0 AES_CM_128_HMAC_SHA1_80 " + key + "\n", kLMSdpOffer, 0},
        {"crypto F8 suite", "m=audio 4000 RTP/SAVP 0\na=crypto:1 F8_128_HMAC_SHA1_80 " + key + "\n", kLMSdpOffer, 0},
        {"crypto short key", "m=audio 4000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:QUJD\n", kLMSdpOffer, 0},
        {"crypto on plain RTP is ignored", "m=audio 4000 RTP/AVP 0\na=crypto:1 F8_128_HMAC_SHA1_80 x\n", kLMSdpOffer, 1},
        {"video payload type of 16 characters", "m=video 4002 RTP/AVP abcdefghijklmnop\n", kLMSdpOffer, 0},
        {"application token of 32 characters", "m=application 9 TCP/BFCP " + std::string(32, 'x') + "\n",
         kLMSdpOffer, 0},
        {"no formats", "m=audio 4000 RTP/AVP\n", kLMSdpOffer, 0},
        {"encoding name of 32 characters", "m=audio 4000 RTP/AVP 97\na=rtpmap:97 " + std::string(32, 'n') + "/8000\n",
         kLMSdpOffer, 0},
        {"bad pcfg in an offer", "m=audio 4000 RTP/AVP 0\na=pcfg:0 t=1\n", kLMSdpOffer, 0},
        {"bad pcfg in an answer is ignored", "m=audio 4000 RTP/AVP 0\na=pcfg:0 t=1\n", kLMSdpAnswer, 1},
        {"bad acfg in an offer is ignored", "m=audio 4000 RTP/AVP 0\na=acfg:x\n", kLMSdpOffer, 1},
        {"bad acfg in an answer", "m=audio 4000 RTP/AVP 0\na=acfg:x\n", kLMSdpAnswer, 0},
        {"bad tcap in an offer", "m=audio 4000 RTP/AVP 0\na=tcap:0 RTP/SAVP\n", kLMSdpOffer, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSdp sdp;
        // The description as a whole must read successfully even when the section under test is
        // dropped.
        ASSERT_TRUE(Read(head + c.media + "m=audio 6000 RTP/AVP 8\n", sdp, c.sdpType));
        // The section after it is always kept.
        ASSERT_EQ(sdp.GetMediaCount(nullptr), c.kept + 1);
        // Port 6000 identifies the appended section. It sits at index 0 when the one before it was
        // dropped and at index 1 otherwise, so a dropped section leaves no empty place behind.
        EXPECT_EQ(sdp.GetMediaConnection(c.kept)->mPort, 6000);
        EXPECT_EQ(sdp.GetVersion(), 7);
    }
}

TEST(SdpParse, SessionLevelFacts) {
    CSdp sdp;
    // A section without its own connection takes the session's; with neither it has none.
    ASSERT_TRUE(Read("v=0\no=peer 1 2 IN IP4 192.0.2.1\ns=-\nt=0 0\nm=audio 4000 RTP/AVP 0\n"
                     "m=audio 4002 RTP/AVP 0\nc=IN IP4 192.0.2.9\n",
                     sdp));
    // There is no session c= line, and the address of the second section is not lent to the first.
    EXPECT_EQ(S(sdp.GetMediaConnection(0)->mAddress), "");
    EXPECT_EQ(S(sdp.GetMediaConnection(1)->mAddress), "192.0.2.9");
    // A direction stated for the whole session holds for sections that state none.
    ASSERT_TRUE(Read("v=0\no=peer 1 2 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\na=sendonly\n"
                     "m=audio 4000 RTP/AVP 0\nm=audio 4002 RTP/AVP 0\na=inactive\n",
                     sdp));
    EXPECT_EQ(sdp.GetMediaConnection(0)->mDirection, 401);
    // The section's own a=inactive wins over the session's a=sendonly.
    EXPECT_EQ(sdp.GetMediaConnection(1)->mDirection, 404);
    // The description as a whole still answers 401, although its second line is 404.
    EXPECT_EQ(sdp.GetMediaDirection(), 401);
    // Without an origin the description is refused.
    EXPECT_FALSE(Read("v=0\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\nm=audio 4000 RTP/AVP 0\n", sdp));
}

TEST(SdpParse, AudioFormatParameters) {
    CSdp sdp;
    // Four formats in the order 18, 97, 98, 4, which become indexes 0 to 3. Format 4 has no rtpmap
    // line, and its fmtp line must find it all the same.
    ASSERT_TRUE(Read("v=0\no=peer 1 2 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n"
                     "m=audio 4000 RTP/AVP 18 97 98 4\na=rtpmap:18 G729/8000\na=fmtp:18 annexb=no\n"
                     "a=rtpmap:97 X-ODD/16000/2\na=fmtp:97 mode=20; vbr=on;;x\na=rtpmap:98 telephone-event/8000\n"
                     "a=fmtp:98 0-15\na=fmtp:4 bitrate=6.3\n",
                     sdp));
    CMedia* m = sdp.GetMediaConnection(0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->GetFormatCount(), 4);
    const auto& g729 = m->mAudioFormats[0];
    ASSERT_EQ(g729.params.size(), 1u);
    EXPECT_STREQ(g729.params[0].szName, "annexb");
    EXPECT_STREQ(g729.params[0].szValue, "no");
    // An encoding the SIP stack does not know keeps what its rtpmap line says.
    const auto& odd = m->mAudioFormats[1];
    EXPECT_STREQ(odd.szName, "X-ODD");
    EXPECT_EQ(odd.nClockRate, 16000);
    // The third part of "X-ODD/16000/2" is the number of channels.
    EXPECT_EQ(odd.nChannels, 2);
    std::string params;
    for (const auto& p : odd.params) params += std::string(p.szName) + "=" + p.szValue + ";";
    // The value "mode=20; vbr=on;;x" is split at the semicolons. The blank before vbr is dropped,
    // the empty piece is kept as a parameter with neither name nor value, and x is kept with an
    // empty value.
    EXPECT_EQ(params, "mode=20;vbr=on;=;x=;");
    EXPECT_STREQ(m->mAudioFormats[2].params[0].szName, "0-15");
    // G.723's bit rate as the SIP stack writes it.
    ASSERT_EQ(m->mAudioFormats[3].params.size(), 1u);
    EXPECT_STREQ(m->mAudioFormats[3].params[0].szName, "6.3");
}

TEST(SdpParse, VideoParametersFromTheCodecs) {
    struct Case {
        const char* fmtp;
        // What the stored format must hold, in the codec's order and not the peer's. A
        // redundant-pic-cap of 0 is added when the peer leaves it out, while a stated 1 makes it
        // disappear. Code that looks for a parameter must therefore search by name and not by
        // position.
        const char* params;
    } const h264[] = {
        {"profile-level-id=42e01f;packetization-mode=1", "profile-level-id=42e01f;packetization-mode=1;redundant-pic-cap=0;"},
        {"profile-level-id=42e01f;packetization-mode=1;redundant-pic-cap=1", "profile-level-id=42e01f;packetization-mode=1;"},
        // What the codec keeps as written follows, each name once: a mode of 0, the parameter sets.
        {"profile-level-id=640028; packetization-mode=0", "profile-level-id=640028;redundant-pic-cap=0;packetization-mode=0;"},
        {"profile-level-id=42e01f;redundant-pic-cap=0;sprop-parameter-sets=Z0IACpZTBYmI,aMljiA==",
         "profile-level-id=42e01f;redundant-pic-cap=0;sprop-parameter-sets=Z0IACpZTBYmI,aMljiA==;"},
        {"profile-level-id=4de01e; packetization-mode=1; max-mbps=108000; max-fs=3600",
         "profile-level-id=4de01e;max-mbps=108000;max-fs=3600;packetization-mode=1;redundant-pic-cap=0;"},
    };
    for (const auto& c : h264) {
        SCOPED_TRACE(c.fmtp);
        CSdp sdp;
        ASSERT_TRUE(Read(std::string("v=0\no=peer 1 2 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n"
                                     "m=video 4002 RTP/AVP 98\na=rtpmap:98 H264/90000\na=fmtp:98 ") +
                             c.fmtp + "\n",
                         sdp));
        std::string params;
        for (const auto& p : sdp.GetMediaConnection(0)->mVideoFormats[0].params)
            params += std::string(p.szName) + "=" + p.szValue + ";";
        EXPECT_EQ(params, c.params);
    }
    CSdp sdp;
    ASSERT_TRUE(Read("v=0\no=peer 1 2 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n"
                     "m=video 49170 RTP/AVP 98 34\na=rtpmap:98 H263-1998/90000\na=fmtp:98 CIF=4;QCIF=2;F=1;K=1\n"
                     "a=fmtp:34 SQCIF=2;QCIF=1;CIF=1;CUSTOM=360,240,2;BPP=256\n",
                     sdp));
    CMedia* v = sdp.GetMediaConnection(0);
    auto joined = [](const sLMVideoFormat& f) {
        std::string out;
        for (const auto& p : f.params) out += std::string(p.szName) + "=" + p.szValue + ";";
        return out;
    };
    // K=1 is not kept, while the two picture sizes and F are.
    EXPECT_EQ(joined(v->mVideoFormats[0]), "CIF=4;QCIF=2;F=1;");
    // Format 34 has no rtpmap line and is still treated as H.263. Its sizes come out in a fixed
    // order, CUSTOM first and then from CIF down to SQCIF, although the peer began with SQCIF.
    EXPECT_EQ(joined(v->mVideoFormats[1]), "CUSTOM=360,240,2;CIF=1;QCIF=1;SQCIF=2;BPP=256;");
}

TEST(SdpParse, CapabilityConfigurations) {
    struct Case {
        const char* value;
        bool ok;
        // The first value shows the expansion: transports 1 or 2 with attribute sets "1,[2]" or
        // "3" give four configurations, with the transport changing fastest. The optional [2] is
        // left out of its set. A part that is absent shows as 0, as in "2/0/0".
        const char* configs;  // number/transport/attributes of each
    } const cases[] = {
        {"1 t=1|2 a=1,[2]|3", true, "1/1/1 1/2/1 1/1/3 1/2/3 "},
        {"2", true, "2/0/0 "},
        {"3 t=1 a=1,2,3", true, "3/1/1,2,3 "},
        {"4 t=x|2 a=1", true, "4/2/1 "},
        {"0 t=1 a=1", false, ""},
        {"x", false, ""},
        {"5 t=1 a=1|y|2", false, "5/1/1 5/1/2 "},
        {"6 t=1 a=[1]", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // A new record for each value, so that its list holds only what this one call added.
        CMedia m;
        // False does not mean that nothing was stored: "5 t=1 a=1|y|2" fails on y and still leaves
        // the configurations for 1 and 2. An unreadable transport is milder, since "4 t=x|2 a=1"
        // succeeds with transport 2 alone.
        EXPECT_EQ(CSdp::ParsePCfgAttrs(c.value, &m), c.ok);
        std::string configs;
        for (const auto& cfg : m.mCapCfgs) {
            configs += std::to_string(cfg.cfgIndex) + "/" + std::to_string(cfg.transportIndex) + "/";
            for (size_t i = 0; i < cfg.attrIndexes.size(); ++i)
                configs += (i ? "," : "") + std::to_string(cfg.attrIndexes[i]);
            configs += " ";
        }
        EXPECT_EQ(configs, c.configs);
        // The flag follows the result of the parse, so the configurations left by a failed value
        // do not switch capability negotiation on.
        EXPECT_EQ(m.mCapNeg, c.ok);
    }
    // A peer cannot make one attribute expand into an unbounded number of configurations.
    std::string many = "1 t=";
    // A hundred transports and a hundred attribute sets would multiply to 10,000 configurations
    // out of one short line.
    for (int i = 1; i <= 100; ++i) many += std::to_string(i) + (i < 100 ? "|" : "");
    many += " a=";
    for (int i = 1; i <= 100; ++i) many += std::to_string(i) + (i < 100 ? "|" : "");
    CMedia m;
    EXPECT_FALSE(CSdp::ParsePCfgAttrs(many.c_str(), &m));
    // The bound has to hold for what a failed parse leaves behind as well, since the list is not
    // emptied on failure.
    EXPECT_LE(m.mCapCfgs.size(), 64u);

    CMedia t;
    EXPECT_TRUE(CSdp::ParseTCapAttrs("3 RTP/SAVP RTP/SAVPF", &t));
    ASSERT_EQ(t.mCapTransports.size(), 2u);
    // A tcap line gives only the number of its first transport and the others count on from it:
    // RTP/SAVP is 3 and RTP/SAVPF is 4.
    EXPECT_EQ(t.mCapTransports[1].capIndex, 4);
    EXPECT_EQ(S(t.mCapTransports[1].transport), "RTP/SAVPF");
    EXPECT_FALSE(CSdp::ParseTCapAttrs(nullptr, &t));
    EXPECT_TRUE(CSdp::ParseACapAttrs("2 ptime:20", &t));  // not a crypto capability: ignored
    EXPECT_FALSE(CSdp::ParseACapAttrs("2 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:QUJD", &t));
    // The key of the refused capability is too short, and nothing of it may stay in the record.
    EXPECT_TRUE(t.mCryptoParams.empty());

    CMedia a;
    // An acfg value names its transport by number only, so the transport has to be in the record
    // before the call. It is then stored under that number, here 2.
    a.mTransport.Copy("RTP/SAVP");
    EXPECT_TRUE(CSdp::ParseACfgAttrs("1 t=2 a=3", &a));
    ASSERT_EQ(a.mCapCfgs.size(), 1u);
    EXPECT_EQ(a.mCapCfgs[0].transportIndex, 2);
    EXPECT_EQ(a.mCapCfgs[0].attrIndexes, (std::vector<int32_t>{3}));
    ASSERT_EQ(a.mCapTransports.size(), 1u);
    EXPECT_EQ(a.mCapTransports[0].capIndex, 2);
    EXPECT_EQ(S(a.mCapTransports[0].transport), "RTP/SAVP");
    EXPECT_TRUE(a.mCapNeg);
}

// RFC 5939's example offer and answer as received from a peer.
TEST(SdpParse, Rfc5939OfferAndAnswer) {
    CSdp offer;
    ASSERT_TRUE(Read("v=0\no=- 25678 753849 IN IP4 192.0.2.1\ns=\nc=IN IP4 192.0.2.1\nt=0 0\n"
                     "m=audio 53456 RTP/AVP 0 18\na=tcap:1 RTP/SAVP\n"
                     "a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj|2^20|1:32\n"
                     "a=pcfg:1 t=1 a=1\n",
                     offer));
    CMedia* m = offer.GetMediaConnection(0);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->mCapNeg);
    // The m= line itself is plain RTP/AVP; this key comes from the acap line, and its capIndex is
    // the number given there.
    ASSERT_EQ(m->mCryptoParams.size(), 1u);
    EXPECT_EQ(m->mCryptoParams[0].capIndex, 1);
    EXPECT_STREQ(m->mCryptoParams[0].keys[0].lifetime, "2^20");
    // The end of the key, "1:32", is an MKI of value 1 and length 32. The lifetime before it is
    // kept as the text "2^20" and not worked out.
    EXPECT_EQ(m->mCryptoParams[0].keys[0].mkiLength, 32);
    ASSERT_EQ(m->mCapCfgs.size(), 1u);
    EXPECT_EQ(m->mCapCfgs[0].transportIndex, 1);

    CSdp answer;
    ASSERT_TRUE(Read("v=0\no=- 24351 621814 IN IP4 192.0.2.2\ns=\nc=IN IP4 192.0.2.2\nt=0 0\n"
                     "m=audio 54568 RTP/SAVP 0 18\n"
                     "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:WSJ+PSdFcGdUJShpX1ZjNzB4d1BINUAvLEw6UzF3|2^20|1:32\n"
                     "a=acfg:1 t=1 a=1\n",
                     answer, kLMSdpAnswer));
    CMedia* am = answer.GetMediaConnection(0);
    ASSERT_NE(am, nullptr);
    EXPECT_TRUE(am->mCapNeg);
    ASSERT_EQ(am->mCapCfgs.size(), 1u);
    // The acfg line says a=1, yet the stored index is 0. This answer carries its key in a plain
    // crypto line, whereas ParseACfgAttrs kept a=3 as 3 above, in a record without any key.
    EXPECT_EQ(am->mCapCfgs[0].attrIndexes, (std::vector<int32_t>{0}));
    ASSERT_EQ(am->mCapTransports.size(), 1u);
    EXPECT_EQ(am->mCapTransports[0].capIndex, 1);
}

// Bytes no RFC allows, and sizes meant to exhaust us: refused without a crash.
TEST(SdpParse, HostileFormatText) {
    CMedia audio;
    // The media type must be set before the formats are parsed, since it decides whether the audio
    // or the video list is filled.
    audio.mMediaType.Copy("audio");
    ASSERT_TRUE(CSdp::ParseMediaFormats("0 97", &audio));
    std::string many = "97 ";
    // Two hundred short parameters, each harmless alone, so that only their number can be the
    // reason for the refusal.
    for (int i = 0; i < 200; ++i) many += "p" + std::to_string(i) + "=1;";
    EXPECT_FALSE(CSdp::ParseFmtpSpecs(many.c_str(), &audio));
    // A refused line leaves no parameters behind, not even those read before the limit was
    // reached. Index 1 is format 97.
    EXPECT_TRUE(audio.mAudioFormats[1].params.empty());
    EXPECT_FALSE(CSdp::ParseFmtpSpecs(("97 " + std::string(32, 'n') + "=1").c_str(), &audio));
    EXPECT_FALSE(CSdp::ParseFmtpSpecs(("97 n=" + std::string(128, 'v')).c_str(), &audio));
    // The longest value an audio format takes: 127 characters pass and 128 are refused.
    EXPECT_TRUE(CSdp::ParseFmtpSpecs(("97 n=" + std::string(127, 'v')).c_str(), &audio));
    EXPECT_FALSE(CSdp::ParseFmtpSpecs("   ", &audio));
    EXPECT_FALSE(CSdp::ParseFmtpSpecs("97", &audio));
    EXPECT_FALSE(CSdp::ParseFmtpSpecs("96 a=b", &audio));  // no such format
    EXPECT_FALSE(CSdp::ParseMediaFormats("   ", &audio));
    // The rate has twenty digits and does not fit even in 64 bits. The line is accepted, but the
    // stored rate must stay above zero and not wrap to a negative number.
    EXPECT_TRUE(CSdp::ParseFormatSpecs("0 PCMU/99999999999999999999/7", &audio));
    EXPECT_GT(audio.mAudioFormats[0].nClockRate, 0);
    EXPECT_FALSE(CSdp::ParseFormatSpecs(" ", &audio));

    CMedia video;
    video.mMediaType.Copy("video");
    ASSERT_TRUE(CSdp::ParseMediaFormats("96", &video));
    EXPECT_TRUE(CSdp::ParseFmtpSpecs("96 a=1; b=2", &video));
    EXPECT_EQ(video.mVideoFormats[0].params.size(), 2u);
    // Video is stricter than audio here: a piece without an equals sign fails the line, while the
    // audio test above kept a lone x with an empty value.
    EXPECT_FALSE(CSdp::ParseFmtpSpecs("96 a=1;b", &video));
    EXPECT_FALSE(CSdp::ParseFmtpSpecs(("96 " + std::string(31, 'n') + "=1").c_str(), &video));
    // The limit for video is lower as well, since a value of 127 characters passes for audio and
    // is refused here.
    EXPECT_FALSE(CSdp::ParseFmtpSpecs(("96 n=" + std::string(127, 'v')).c_str(), &video));

    // Whole bodies with bytes outside SDP's syntax.
    const char* bodies[] = {
        "v=0\no=peer 1 2 IN IP4 192.0.2.1\ns=-\nt=0 0\nm=audio 4000 RTP/AVP 0\na=rtpmap:0 \x01\x02/\xff\n",
        "v=0\no=peer 1 2 IN IP4 192.0.2.1\ns=-\nt=0 0\nm=audio 99999999 RTP/AVP 0 0 0 0\na=fmtp:0 ;;;;\n",
        ("v=0\no=peer 1 2 IN IP4 192.0.2.1\ns=-\nt=0 0\nm=audio 4000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
         "inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj|2^99|999999999999999999999999999999999:1\n"),
    };
    for (const char* body : bodies) {
        CSdp sdp;
        // The result is ignored on purpose, as a body may be read or refused. What must hold
        // either way is that each line counted can be fetched.
        Read(body, sdp);
        for (int i = 0; i < sdp.GetMediaCount(nullptr); ++i) EXPECT_NE(sdp.GetMediaConnection(i), nullptr);
    }
}

namespace {

// Writes out what was read as text, so that two descriptions can be compared with one EXPECT_EQ
// and a failure shows the line that differs. Addresses, packet sizes and RTCP feedback are not
// included, so a test that cares about those has to compare them itself.
std::string Describe(const CSdp& sdp) {
    std::string out;
    for (int i = 0; i < sdp.GetMediaCount(nullptr); ++i) {
        const CMedia* m = sdp.GetMediaConnection(i);
        out += "m " + S(m->mMediaType) + " " + std::to_string(m->mPort) + " " + S(m->mTransport) + " " +
               std::to_string(m->mDirection) + " neg " + std::to_string(m->mCapNeg) + "\n";
        for (int k = 0; k < m->GetFormatCount(); ++k) {
            out += std::string(" f ") + m->GetFormatId(k);
            // Stays null for a line that is neither audio nor video, whose formats are bare tokens
            // without parameters.
            const std::vector<sLMFormatParam>* params = nullptr;
            if (m->IsAudio()) {
                const auto& f = m->mAudioFormats[(size_t)k];
                out += std::string(" ") + f.szName + "/" + std::to_string(f.nClockRate) + "/" + std::to_string(f.nChannels);
                params = &f.params;
            } else if (m->IsVideo()) {
                const auto& f = m->mVideoFormats[(size_t)k];
                out += std::string(" ") + f.szName + "/" + std::to_string(f.nClockRate);
                params = &f.params;
            }
            if (params)
                for (const auto& p : *params) out += std::string(" ") + p.szName + "=" + p.szValue;
            out += "\n";
        }
        for (const auto& c : m->mCryptoParams) {
            NQSIP::CStr value;
            // The key is turned back into attribute text, which brings its lifetime, MKI and
            // session parameters into the comparison without naming each field.
            CSdp::BuildCryptoAttr(value, &c);
            out += " crypto " + std::to_string(c.capIndex) + " " + S(value) + "\n";
        }
        for (const auto& t : m->mCapTransports) out += " tcap " + std::to_string(t.capIndex) + " " + S(t.transport) + "\n";
        for (const auto& c : m->mCapCfgs) {
            out += " cfg " + std::to_string(c.cfgIndex) + " t" + std::to_string(c.transportIndex);
            for (int a : c.attrIndexes) out += " a" + std::to_string(a);
            out += "\n";
        }
    }
    return out;
}

// The parameters of an fmtp value, without the blanks around them, in lower case but for the
// base64 parameter sets.
std::set<std::string> FmtpItems(const char* fmtp) {
    std::set<std::string> out;
    // A format without an fmtp line has a null value here, and that gives an empty set.
    std::string all = fmtp ? fmtp : "";
    size_t start = 0;
    // The comparison includes the end of the text, so a closing semicolon gives one last empty
    // piece. Pieces that are empty or blank have no first character to find and are skipped.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        std::string item = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
        if (a != std::string::npos) {
            item = item.substr(a, b - a + 1);
            // For a parameter set only the name before the equals sign is lowered, since case
            // carries meaning in base64. Other items are lowered whole: "profile-level-id=42A01E"
            // becomes "profile-level-id=42a01e". This end hides the outer one only inside the
            // block, so the search position used below is untouched.
            const size_t end = item.rfind("sprop", 0) == 0 ? item.find('=') : item.size();
            for (size_t i = 0; i < item.size() && i < end; ++i) item[i] = (char)std::tolower((unsigned char)item[i]);
            out.insert(item);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The application's path: every line read through its record and offered again from it.
void OfferAgain(const CSdp& received, CSdp& out) {
    out.Initialize("bob", "192.0.2.2", "bob", received.GetFarEndIPAddress());
    for (int i = 0; i < received.GetMediaCount(nullptr); ++i) {
        CMedia* m = received.GetMediaConnection(i);
        sLMMediaConn rec;
        ASSERT_EQ(m->GetConnectionParams(&rec), 1);
        // All three arrays get the full size although the line uses only one of them; pFormats
        // below picks the one that fits its kind.
        std::vector<sLMAudioFormat> audio((size_t)m->GetFormatCount());
        std::vector<sLMVideoFormat> video((size_t)m->GetFormatCount());
        std::vector<sLMFormatToken> tokens((size_t)m->GetFormatCount());
        rec.nFormats = m->GetFormatCount();
        rec.pFormats = m->IsAudio() ? (void*)audio.data() : m->IsVideo() ? (void*)video.data() : (void*)tokens.data();
        ASSERT_TRUE(m->GetFormatParams(&rec));
        // The record is complete only after this third call, which brings in the keys and the
        // capabilities. It must return 1 for a plain RTP line too.
        ASSERT_EQ(m->GetSRTPParams(&rec), 1);
        // The record points into arrays that end with this turn of the loop, so the line has to be
        // added here and not collected for later.
        out.AddMedia(&rec);
    }
}

} // namespace

// What we read and offer again, we and sofia-sip read the same way.
TEST(SdpParse, ReadWrittenAndReadAgain) {
    const char* bodies[] = {
        kAv1Offer,
        kDtmfOffer,
        kInactiveOffer,
        "v=0\no=alice 2890844526 2890842807 IN IP4 192.0.2.12\ns=-\nc=IN IP4 192.0.2.12\nt=0 0\n"
        "m=video 49170 RTP/AVP 98 99\na=rtpmap:98 H264/90000\n"
        "a=fmtp:98 profile-level-id=42A01E; packetization-mode=1; sprop-parameter-sets=Z0IACpZTBYmI,aMljiA==\n"
        "a=rtpmap:99 H264/90000\na=fmtp:99 profile-level-id=4de01e; packetization-mode=1; max-mbps=108000; max-fs=3600\n",
        "v=0\no=alice 2890844526 2890842807 IN IP4 192.0.2.12\ns=-\nc=IN IP4 192.0.2.12\nt=0 0\n"
        "m=video 49170 RTP/AVP 98\na=rtpmap:98 H264/90000\na=fmtp:98 profile-level-id=640028; packetization-mode=0\n"
        "m=audio 49172 RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=rtpmap:0 PCMU/8000\n",
        "v=0\no=alice 2890844526 2890842807 IN IP4 192.0.2.12\ns=-\nc=IN IP4 192.0.2.12\nt=0 0\n"
        "m=video 49170 RTP/AVP 98 34\na=rtpmap:98 H263-1998/90000\na=fmtp:98 CIF=4;QCIF=2;F=1;K=1\n"
        "a=fmtp:34 SQCIF=2;QCIF=1;CIF=1;CUSTOM=360,240,2\n",
        "v=0\no=- 25678 753849 IN IP4 192.0.2.1\ns=\nc=IN IP4 192.0.2.1\nt=0 0\nb=AS:80\nm=audio 53456 RTP/AVP 0 18\n"
        "b=TIAS:64000\na=tcap:1 RTP/SAVP\n"
        "a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj|2^20|1:32\n"
        "a=pcfg:1 t=1 a=1\n",
        "v=0\no=jdoe 2890844526 2890842807 IN IP4 10.47.16.5\ns=SRTP Discussion\nc=IN IP4 168.2.17.12\nt=2873397496 2873404696\n"
        "m=audio 49170 RTP/SAVP 0\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:4 FEC_ORDER=FEC_SRTP\n"
        "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj|2^20|1:32 KDR=3 WSH=64\n",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        CSdp first;
        ASSERT_TRUE(Read(body, first));
        ASSERT_GT(first.GetMediaCount(nullptr), 0);
        CSdp again;
        OfferAgain(first, again);
        std::string wire = InviteWith(again, kLMSdpOffer);
        CSdp second;
        ASSERT_TRUE(ReadBack(wire, second, kLMSdpOffer));
        // Compared with the first reading and not with the body, because reading already changes
        // some things: the K=1 of the H.263 body is gone from both.
        EXPECT_EQ(Describe(second), Describe(first));

        // The second text is the peer's own body as it stood in the INVITE: the four characters
        // skipped are the blank line that ends the headers.
        SofiaRead ours(BodyOf(wire)), theirs(InviteText(body).substr(InviteText(body).find("\r\n\r\n") + 4));
        ASSERT_NE(ours.session(), nullptr) << ours.error() << "\n" << BodyOf(wire);
        ASSERT_NE(theirs.session(), nullptr) << theirs.error();
        // Runs until MediaAt finds no further line on the peer's side, so each line received must
        // have its counterpart in what we wrote.
        for (int i = 0; MediaAt(theirs.session(), i); ++i) {
            sdp_media_t* a = MediaAt(theirs.session(), i);
            sdp_media_t* b = MediaAt(ours.session(), i);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(a->m_type, b->m_type);
            EXPECT_EQ(a->m_port, b->m_port);
            EXPECT_EQ(a->m_mode, b->m_mode);
            for (sdp_rtpmap_t* r = a->m_rtpmaps; r; r = r->rm_next) {
                // Looked up by payload type, because the order of the rtpmap lines may differ
                // between the two texts.
                sdp_rtpmap_t* mine = RtpMapOf(b, r->rm_pt);
                ASSERT_NE(mine, nullptr) << r->rm_pt;
                EXPECT_STRCASEEQ(mine->rm_encoding, r->rm_encoding);
                EXPECT_EQ(mine->rm_rate, r->rm_rate);
                // Every H.264 format parameter offered comes back, whatever the blanks around it
                // (the H.263 record keeps the picture sizes and the annexes the engine uses).
                if (strcasecmp(r->rm_encoding, "H264") != 0) continue;
                // Checked in one direction only. What we write may hold more than was offered,
                // such as the redundant-pic-cap=0 that the codec adds.
                for (const std::string& item : FmtpItems(r->rm_fmtp))
                    EXPECT_EQ(FmtpItems(mine->rm_fmtp).count(item), 1u) << item << " in " << (mine->rm_fmtp ? mine->rm_fmtp : "");
            }
            // Only the presence of a key is compared here. Its content has already been compared
            // by Describe.
            EXPECT_EQ(Attr(a, "crypto", 0) == "(none)", Attr(b, "crypto", 0) == "(none)");
        }
    }
}

// A far end's RTCP feedback lines reach the formats they name ("*" every one); only the picture loss
// indication and the full intra request count, in any case; what we offer again writes them per
// format, and reads back the same.
TEST(SdpParse, RtcpFeedbackPerFormat) {
    // Only the first two feedback lines grant something. "nack" without pli and "goog-remb" do not
    // count, 98 is not a format of this line, and the last line names no kind of feedback.
    const std::string body =
        "v=0\no=bob 1 1 IN IP4 192.0.2.12\ns=-\nc=IN IP4 192.0.2.12\nt=0 0\n"
        "m=video 49170 RTP/AVP 96 97 34\na=rtpmap:96 H264/90000\na=rtpmap:97 H264/90000\na=rtpmap:34 H263/90000\n"
        "a=rtcp-fb:* nack PLI\na=rtcp-fb:97 ccm fir\na=rtcp-fb:34 nack\na=rtcp-fb:34 goog-remb\n"
        "a=rtcp-fb:98 ccm fir\na=rtcp-fb:96\n";
    CSdp read;
    ASSERT_TRUE(Read(body, read));
    CMedia* v = read.GetMediaConnection(0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->GetFormatCount(), 3);
    EXPECT_EQ(v->mVideoFormats[0].nRtcpFeedback, kLMRtcpFeedbackPli);
    // What the line for all formats grants and what the format's own line grants are added
    // together, neither replacing the other.
    EXPECT_EQ(v->mVideoFormats[1].nRtcpFeedback, kLMRtcpFeedbackPli | kLMRtcpFeedbackFir);
    EXPECT_EQ(v->mVideoFormats[2].nRtcpFeedback, kLMRtcpFeedbackPli);

    CSdp again;
    OfferAgain(read, again);
    const std::string wire = InviteWith(again, kLMSdpOffer);
    const std::string written = BodyOf(wire);
    for (const char* line : {"a=rtcp-fb:96 nack pli\r\n", "a=rtcp-fb:97 nack pli\r\n", "a=rtcp-fb:97 ccm fir\r\n",
                             "a=rtcp-fb:34 nack pli\r\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
    // Format 96 got only the picture loss indication, so the full intra request of format 97 must
    // not spread to it when the lines are written.
    EXPECT_EQ(written.find("a=rtcp-fb:96 ccm fir"), std::string::npos) << written;
    CSdp back;
    ASSERT_TRUE(ReadBack(wire, back, kLMSdpOffer));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(back.GetMediaConnection(0)->mVideoFormats[(size_t)i].nRtcpFeedback, v->mVideoFormats[(size_t)i].nRtcpFeedback) << i;

    // A line of as many formats as a line may name, a feedback line for each but the last, listed
    // backwards, and one for all: each format gets what its own lines and the one for all grant.
    const int count = (int)CSdp::kMaxFormatsPerMedia;
    // The line for all formats stays last, because each further line is put in front of it.
    std::string formats, lines = "a=rtcp-fb:* ccm fir\n";
    for (int pt = 0; pt < count; ++pt) {
        formats += " " + std::to_string(pt);
        // The highest payload type gets no line of its own, which leaves one format that depends
        // on the line for all. The others end up listed from count - 2 down to 0, against the
        // order of the m= line.
        if (pt < count - 1)
            lines = "a=rtcp-fb:" + std::to_string(pt) + " nack pli\n" + lines;
    }
    CSdp many;
    ASSERT_TRUE(Read("v=0\no=bob 1 1 IN IP4 192.0.2.12\ns=-\nc=IN IP4 192.0.2.12\nt=0 0\nm=video 49170 RTP/AVP" + formats +
                         "\n" + lines,
                     many));
    CMedia* m = many.GetMediaConnection(0);
    ASSERT_NE(m, nullptr);
    // The largest number of formats allowed must be taken whole; the limit itself is still
    // accepted.
    ASSERT_EQ(m->GetFormatCount(), count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(m->mVideoFormats[(size_t)i].nRtcpFeedback,
                  (i < count - 1 ? kLMRtcpFeedbackPli : 0u) | kLMRtcpFeedbackFir) << i;
}
