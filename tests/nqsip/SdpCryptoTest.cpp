// Crypto attribute values written and read back, and the ones that are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "external/nqsip/Source/Managers/LMSdpCrypto.h"
#include "StringSupport.h"

using nqsiptest::S;

namespace {
// RFC 4568's example key: 30 bytes of master key and salt.
const char* kKey = "PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR";
} // namespace

TEST(SdpCrypto, ExampleReadAndWrittenBackTheSame) {
    // Two keys under one suite, split by ";", each with its lifetime and its MKI as value:length,
    // then the session parameters. Their order matters, since the text written back is compared
    // character by character.
    std::string value = std::string("1 AES_CM_128_HMAC_SHA1_80 inline:") + kKey + "|2^20|1:4;inline:" + kKey +
                        "|2^20|2:4 KDR=1 UNENCRYPTED_SRTCP FEC_ORDER=FEC_SRTP WSH=64";
    CLMCryptoParam p;
    // The index is no part of the text. It is set beforehand to show that parsing leaves it as it
    // was.
    p.capIndex = 3;
    ASSERT_EQ(ParseCryptoAttrValue(value.c_str(), p), 1);
    EXPECT_EQ(p.tag, 1u);
    EXPECT_STREQ(p.suite, "AES_CM_128_HMAC_SHA1_80");
    ASSERT_EQ(p.keys.size(), 2u);
    EXPECT_STREQ(p.keys[0].keyMethod, "inline");
    EXPECT_STREQ(p.keys[0].lifetime, "2^20");
    EXPECT_STREQ(p.keys[0].mkiValue, "1");
    EXPECT_EQ(p.keys[0].mkiLength, 4);
    EXPECT_STREQ(p.keys[1].mkiValue, "2");
    EXPECT_EQ(p.kdr, 1);
    EXPECT_EQ(p.sessionFlags, LM_UNENCRYPTED_SRTCP);
    EXPECT_EQ(p.fecOrder, 1);
    EXPECT_EQ(p.wsh, 64);
    EXPECT_EQ(p.capIndex, 3);
    int n = 0;
    // Decodes the key on its own to compare with the parsed one: 40 base64 characters without
    // padding give 40 / 4 * 3 = 30 bytes. The caller owns the array and frees it with delete[].
    char* raw = DoBase64Decode(kKey, (int)std::strlen(kKey), &n);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(n, 30);
    EXPECT_EQ(std::memcmp(raw, p.keys[0].keySalt, 30), 0);
    delete[] raw;

    NQSIP::CStr out;
    ASSERT_EQ(BuildCryptoAttrValue(out, p), 1);
    EXPECT_EQ(S(out), value);

    // A copy is deep: the FEC key and the key list belong to each record.
    p.fecKey = std::make_unique<CLMKeyParam>(p.keys[0]);
    CLMCryptoParam copy(p);
    // The original gives up its FEC key before the copy is looked at, so the copy must hold a key
    // of its own.
    p.fecKey.reset();
    ASSERT_TRUE(copy.fecKey);
    EXPECT_EQ(copy.keys.size(), 2u);
    NQSIP::CStr withFec;
    BuildCryptoAttrValue(withFec, copy);
    CLMCryptoParam again;
    ASSERT_EQ(ParseCryptoAttrValue(withFec.GetBuf(), again), 1) << S(withFec);
    ASSERT_TRUE(again.fecKey);
    EXPECT_EQ(std::memcmp(again.fecKey->keySalt, copy.keys[0].keySalt, 30), 0);

    CLMCryptoParam blank;
    EXPECT_EQ(BuildCryptoAttrValue(out, blank), 0);
}

TEST(SdpCrypto, RefusedValuesLeaveTheRecordAlone) {
    const std::string k = kKey;
    // Master key and salt must decode to exactly 30 bytes: four more characters make 33 and are
    // refused. MKI lengths 0 and 129, KDR=25 and a lifetime of 2^49 are refused as well.
    const std::string refused[] = {
        "0 AES_CM_128_HMAC_SHA1_80 inline:" + k,
        "x AES_CM_128_HMAC_SHA1_80 inline:" + k,
        "1 F8_128_HMAC_SHA1_80 inline:" + k,
        "1 AES_CM_128_HMAC_SHA1_80",
        "1 AES_CM_128_HMAC_SHA1_80 inline:",
        "1 AES_CM_128_HMAC_SHA1_80 inline:QUJDRA==",                             // 4 bytes
        "1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "QUJD",                         // 33 bytes
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVB!",  // not base64
        "1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "|2^49",
        "1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "|forever",
        "1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "|1:0",
        "1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "|1:129",
        "1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "|99999999999999999999999999999999:4",
        "1 AES_CM_128_HMAC_SHA1_80 inline:" + k + " KDR=25",
    };
    for (const std::string& v : refused) {
        CLMCryptoParam p;
        // A marker value: a refused text must leave it in place, with no key added, even when the
        // fault stands at the very end, as in the KDR row.
        p.tag = 77;
        EXPECT_EQ(ParseCryptoAttrValue(v.c_str(), p), 0) << v;
        EXPECT_EQ(p.tag, 77u) << v;
        EXPECT_TRUE(p.keys.empty()) << v;
    }
    CLMCryptoParam p;
    EXPECT_EQ(ParseCryptoAttrValue(nullptr, p), 0);
    // The 32-bit tag suite and a plain decimal lifetime are fine.
    EXPECT_EQ(ParseCryptoAttrValue(("7 AES_CM_128_HMAC_SHA1_32 inline:" + k + "|1048576").c_str(), p), 1);
    EXPECT_STREQ(p.keys[0].lifetime, "1048576");

    // Null input and zero length both give a null pointer, not an empty array.
    EXPECT_EQ(DoBase64Encode(nullptr, 3), nullptr);
    EXPECT_EQ(DoBase64Decode("", 0), nullptr);
    char* enc = DoBase64Encode("foobar", 6);
    EXPECT_STREQ(enc, "Zm9vYmFy");
    delete[] enc;
}
