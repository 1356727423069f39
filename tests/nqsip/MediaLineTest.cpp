// Media lines to and from the application's media-line records.
#include <gtest/gtest.h>

#include "SdpTestSupport.h"
#include "StringSupport.h"

using nqsiptest::S;
using namespace sdptest;

// Takes one record through the constructor, an assignment and a copy construction, then reads it
// back from the first and the last line. A member lost in either copy step shows up only in the
// second pass of the loop.
TEST(MediaLine, RecordCopiedInAndOut) {
    MediaRecord rec("audio", "192.0.2.1", 4000, 402, "RTP/SAVP");
    rec.audio = {Audio("0", "PCMU", 8000, 1), Audio("101", "telephone-event", 8000, 1, {{"0-15", ""}}),
                 Audio("18", "G729", 8000, 1, {{"annexb", "no"}, {"x", "y"}})};
    rec.conn.bandwidthAttrs.resize(2);
    rec.conn.bandwidthAttrs[0] = "AS:64";
    rec.conn.bandwidthAttrs[1] = "TIAS:64000";
    // The tags differ so that the order of the entries can be checked on the way out.
    rec.conn.cryptoParams = {Crypto(1, "AES_CM_128_HMAC_SHA1_80", 0), Crypto(2, "AES_CM_128_HMAC_SHA1_80", 0),
                             Crypto(3, "AES_CM_128_HMAC_SHA1_32", 0)};
    rec.conn.capTransports.resize(2);
    rec.conn.capTransports[0].capIndex = 1;
    rec.conn.capTransports[1].capIndex = 2;
    rec.conn.capConfigs = {CLMCapCfg(1, 1), CLMCapCfg(2, 2)};
    rec.conn.bCapNegotiation = true;
    CMedia media(rec.Get());
    // The line owns its copy: the application may reuse its record at once.
    rec.audio[2].params[0].szValue[0] = 'X';
    // If the line only pointed into the record, the value "no" would now read "Xo" and the three
    // crypto entries would be gone.
    rec.conn.cryptoParams.clear();

    CMedia copy;
    copy = media;
    CMedia second(copy);
    for (const CMedia* m : {&media, &second}) {
        sLMMediaConn out;
        ASSERT_EQ(m->GetConnectionParams(&out), 1);
        EXPECT_STREQ(out.szMediaType, "audio");
        EXPECT_STREQ(out.szAddress, "192.0.2.1");
        EXPECT_STREQ(out.szTransport, "RTP/SAVP");
        EXPECT_EQ(out.nPort, 4000u);
        EXPECT_EQ(out.nDirection, 402);
        ASSERT_EQ(out.bandwidthAttrs.size(), 2u);
        EXPECT_TRUE(out.bandwidthAttrs[1] == L"TIAS:64000");

        // The caller supplies the array. nFormats goes in as its capacity and comes back as the
        // number of formats.
        std::vector<sLMAudioFormat> formats(3);
        out.pFormats = formats.data();
        out.nFormats = 3;
        ASSERT_TRUE(m->GetFormatParams(&out));
        EXPECT_EQ(out.nFormats, 3);
        EXPECT_STREQ(formats[1].szName, "telephone-event");
        ASSERT_EQ(formats[2].params.size(), 2u);
        EXPECT_STREQ(formats[2].params[0].szValue, "no");
        EXPECT_EQ(formats[2].nFrameSamples, 160);

        // The application receives the SRTP entries last to first.
        ASSERT_EQ(m->GetSRTPParams(&out), 1);
        ASSERT_EQ(out.cryptoParams.size(), 3u);
        EXPECT_EQ(out.cryptoParams[0].tag, 3u);
        EXPECT_EQ(out.cryptoParams[2].tag, 1u);
        ASSERT_EQ(out.capTransports.size(), 2u);
        // The capability lists are turned round too: indexes 1 and 2 went in, and 2 comes out
        // first.
        EXPECT_EQ(out.capTransports[0].capIndex, 2);
        ASSERT_EQ(out.capConfigs.size(), 2u);
        EXPECT_EQ(out.capConfigs[0].transportIndex, 2);
        EXPECT_TRUE(out.bCapNegotiation);
        // GetCryptoParams fills a fresh record without the other getters having run, and uses the
        // same reversed order.
        sLMMediaConn cryptoOnly;
        ASSERT_EQ(m->GetCryptoParams(&cryptoOnly), 1);
        ASSERT_EQ(cryptoOnly.cryptoParams.size(), 3u);
        EXPECT_EQ(cryptoOnly.cryptoParams[0].tag, 3u);
    }
}

// What a line keeps depends on its formats and its media type: without formats neither crypto
// entries nor the negotiation flag are taken over, and video drops the crypto entries even when it
// has formats.
TEST(MediaLine, WhatEachKindOfLineCarries) {
    // No formats: nothing further, even for audio with crypto entries.
    MediaRecord empty("audio", "192.0.2.1", 4000, 403, "RTP/SAVP");
    empty.conn.cryptoParams = {Crypto(1, "AES_CM_128_HMAC_SHA1_80", 0)};
    empty.conn.bCapNegotiation = true;
    CMedia none(empty.Get());
    EXPECT_EQ(none.GetFormatCount(), 0);
    EXPECT_TRUE(none.mCryptoParams.empty());
    EXPECT_FALSE(none.mCapNeg);
    sLMMediaConn out;
    // The result is 0 for this line without formats, while the video line below gets 1 although it
    // has no crypto entries either. An empty list is therefore not what makes the call fail.
    EXPECT_EQ(none.GetCryptoParams(&out), 0);

    // Video keeps no SRTP entries; the flag is all GetSRTPParams hands over.
    MediaRecord vrec("video", "192.0.2.1", 4002, 403, "RTP/SAVP");
    vrec.video = {Video("96", "H264", 90000, {{"packetization-mode", "1"}})};
    vrec.conn.cryptoParams = {Crypto(1, "AES_CM_128_HMAC_SHA1_80", 0)};
    vrec.conn.bCapNegotiation = true;
    CMedia video(vrec.Get());
    CMedia videoCopy(video);
    for (const CMedia* v : {&video, &videoCopy}) {
        EXPECT_TRUE(v->mCryptoParams.empty());
        sLMMediaConn vout;
        // Set beforehand, so that the false found afterwards must have been written by
        // GetSRTPParams.
        vout.bCapNegotiation = true;
        EXPECT_EQ(v->GetSRTPParams(&vout), 1);
        EXPECT_TRUE(vout.cryptoParams.empty());
        EXPECT_FALSE(vout.bCapNegotiation);
        EXPECT_EQ(v->GetCryptoParams(&vout), 1);
        std::vector<sLMVideoFormat> formats(1);
        vout.pFormats = formats.data();
        vout.nFormats = 1;
        ASSERT_TRUE(v->GetFormatParams(&vout));
        EXPECT_STREQ(formats[0].params[0].szName, "packetization-mode");
    }

    // Other media types keep their format texts.
    MediaRecord arec("application", "192.0.2.1", 5060, 403, "TCP/BFCP");
    arec.Token("*");
    arec.Token("x-y");
    CMedia app(arec.Get());
    CMedia appCopy;
    appCopy = app;
    // pFormats carries no element type of its own, so the array must match the media type:
    // sLMAudioFormat for audio, sLMVideoFormat for video and sLMFormatToken for other types.
    std::vector<sLMFormatToken> tokens(2);
    sLMMediaConn aout;
    aout.pFormats = tokens.data();
    aout.nFormats = 2;
    ASSERT_TRUE(appCopy.GetFormatParams(&aout));
    EXPECT_STREQ(tokens[1].szToken, "x-y");

    // Null records.
    CMedia fromNull(nullptr);
    // A null record gives a usable line without formats.
    EXPECT_EQ(fromNull.GetFormatCount(), 0);
    // Each getter reports failure for a null target instead of writing to it.
    EXPECT_EQ(app.GetConnectionParams(nullptr), 0);
    EXPECT_FALSE(app.GetFormatParams(nullptr));
    EXPECT_EQ(app.GetSRTPParams(nullptr), 0);
    EXPECT_EQ(app.GetCryptoParams(nullptr), 0);
}

TEST(MediaLine, TextLimitsAndCapacity) {
    // The result serves twice: as the expected return value and as the number of bandwidth entries
    // handed over, 1 on success and 0 on failure.
    struct Case {
        std::string type, address, transport;
        int result;
    } const cases[] = {
        {std::string(15, 't'), std::string(63, 'a'), std::string(15, 'p'), 1},
        {std::string(16, 't'), "a", "p", 0},
        {"audio", std::string(64, 'a'), "p", 0},
        {"audio", "a", std::string(16, 'p'), 0},
    };
    // The longest texts that pass have 15, 63 and 15 characters, which leaves room for the
    // terminator. One character more in any of the three makes the call fail; the text is not cut
    // short.
    for (const auto& c : cases) {
        CMedia m;
        // The members are set directly, so the limits tested are those of GetConnectionParams and
        // not those of reading a record.
        m.mMediaType.Copy(c.type.c_str());
        m.mAddress.Copy(c.address.c_str());
        m.mTransport.Copy(c.transport.c_str());
        m.mBandwidthAttrs.resize(1);
        sLMMediaConn out;
        EXPECT_EQ(m.GetConnectionParams(&out), c.result) << c.type.size() << "/" << c.address.size();
        // A failed call hands over no bandwidth entries either.
        EXPECT_EQ(out.bandwidthAttrs.size(), (size_t)c.result);
        if (c.result) {
            EXPECT_EQ(std::string(out.szAddress), c.address);
        }
    }

    // Too small an array: nothing copied, the count needed returned.
    MediaRecord rec("audio", "192.0.2.1", 4000, 403, "RTP/AVP");
    rec.audio = {Audio("0", "PCMU", 8000, 1), Audio("8", "PCMA", 8000, 1), Audio("9", "G722", 8000, 1)};
    CMedia media(rec.Get());
    // Room for two formats where three are needed. The returned count lets a caller enlarge the
    // array and ask again.
    std::vector<sLMAudioFormat> two(2);
    sLMMediaConn out;
    out.pFormats = two.data();
    out.nFormats = 2;
    EXPECT_FALSE(media.GetFormatParams(&out));
    EXPECT_EQ(out.nFormats, 3);
    // The first element is still empty, so the capacity is checked before any format is copied.
    EXPECT_STREQ(two[0].szId, "");
    // A record whose texts fill their arrays without a terminator is read within them.
    MediaRecord full("audio", "x", 1, 403, "RTP/AVP");
    std::memset(full.conn.szMediaType, 'a', sizeof full.conn.szMediaType);
    std::memset(full.conn.szAddress, 'b', sizeof full.conn.szAddress);
    CMedia bounded(full.Get());
    // The texts end at the size of their arrays, 16 and 64, without reading on into the next
    // member.
    EXPECT_EQ(S(bounded.mMediaType).size(), 16u);
    EXPECT_EQ(S(bounded.mAddress).size(), 64u);
}
