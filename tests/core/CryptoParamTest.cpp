// SRTP parameters: key and crypto equality, duplicate suppression, deep copies, capability
// configurations, and the text form of the crypto attribute against RFC 4568's examples.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/media/CapabilityCfg.h"
#include "core/media/CryptoParam.h"
#include "core/media/KeyParam.h"

using namespace Utils;

namespace {

// Writes two lowercase digits per byte, high nibble first, so 0x3d becomes "3d". The case matters
// because the result is compared as text with lowercase literals and with Python's hex().
std::string Hex(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Puts the key before the salt, the order in which the inline text carries them, so one string of
// 60 digits covers all 30 bytes.
std::string KeySaltHex(const CKeyParam& key)
{
    return Hex(key.GetMasterKey(), CKeyParam::kMasterKeyLength) +
           Hex(key.GetMasterSalt(), CKeyParam::kMasterSaltLength);
}

// Repeatable key bytes derived from a seed: seed 1 gives key bytes 1 to 16 and salt bytes 3 to 16.
// Different seeds give different keys, so tests can ask for equal or unequal material by number
// alone.
struct KeyMaterial {
    uint8_t key[16];
    uint8_t salt[14];
    explicit KeyMaterial(uint8_t seed)
    {
        for (int i = 0; i < 16; ++i)
            key[i] = static_cast<uint8_t>(seed + i);
        for (int i = 0; i < 14; ++i)
            salt[i] = static_cast<uint8_t>(seed * 3 + i);
    }
};

// Builds a parameter with exactly one key and a lifetime of 2^20, which the copy test reads back.
// The defaulted arguments let a caller vary the session flags or the suite while all else stays
// equal.
CCryptoParam MakeCrypto(uint8_t seed, int tag, int32_t sessionParams = 0,
                        etCryptoSuite suite = CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80)
{
    KeyMaterial m(seed);
    return CCryptoParam(suite, KEY_METHOD_INLINE, m.key, m.salt, sessionParams, 1u << 20, 1, 4, 0, tag);
}

} // namespace

TEST(CryptoParamTest, KeyParamNullPointersAndEquality)
{
    // Null key and salt pointers are accepted here and must give the same value as the default
    // constructor.
    CKeyParam fromNull(KEY_METHOD_INLINE, nullptr, nullptr, 0, 0, 0);
    CKeyParam defaulted;
    EXPECT_TRUE(fromNull == defaulted);
    EXPECT_EQ(KeySaltHex(fromNull), std::string(60, '0'));

    KeyMaterial m(1);
    CKeyParam key(KEY_METHOD_INLINE, m.key, m.salt, 1024, 2, 1);
    CKeyParam copy(key);
    EXPECT_TRUE(copy == key);
    // The object is set back to key before each change, so each comparison below turns on a single
    // field.
    CKeyParam other = key;
    other.SetLifetime(2048);
    EXPECT_FALSE(other == key);
    other = key;
    other.SetMKIValue(3);
    EXPECT_FALSE(other == key);
    uint8_t changedSalt[14];
    std::memcpy(changedSalt, m.salt, sizeof(changedSalt));
    // Flips one bit in the last of the 14 bytes; a comparison that stopped one byte short would
    // still call the two equal.
    changedSalt[13] ^= 1;
    other = key;
    other.SetMasterSalt(changedSalt);
    EXPECT_FALSE(other == key) << "the last salt byte takes part";
    // Assigning an object to itself must return normally and leave it different from key.
    other = other;
    EXPECT_FALSE(other == key);
}

TEST(CryptoParamTest, EqualityIgnoresTagAndCapabilityNumberAndInsertsSuppressDuplicates)
{
    CCryptoParam a = MakeCrypto(1, 1);
    CCryptoParam b = MakeCrypto(1, 7);
    // Now b differs from a in both tag (7 against 1) and capability number, and neither may affect
    // equality.
    b.SetCapabilityNumber(3);
    EXPECT_TRUE(a == b);
    // Each of these three differs from a in one respect: a session flag, the suite, or the key
    // material.
    EXPECT_FALSE(a == MakeCrypto(1, 1, CRYPTO_SESSION_UNENCRYPTED_SRTCP));
    EXPECT_FALSE(a == MakeCrypto(1, 1, 0, CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32));
    EXPECT_FALSE(a == MakeCrypto(2, 1));

    CCapabilityCfg cfg;
    cfg.InsertCryptoParam(a);
    // The duplicate test is operator==, so b is dropped even though its tag differs from the
    // stored one. The list keeps the entry that came first.
    cfg.InsertCryptoParam(b);
    EXPECT_EQ(cfg.GetCryptoParams().GetSize(), 1u);
    cfg.InsertCryptoParam(MakeCrypto(2, 2));
    EXPECT_EQ(cfg.GetCryptoParams().GetSize(), 2u);
    cfg.AddCryptoParam(b);
    EXPECT_EQ(cfg.GetCryptoParams().GetSize(), 3u) << "Add appends without looking";

    CCryptoParam keys = MakeCrypto(1, 1);
    ASSERT_EQ(keys.GetKeyParams().GetSize(), 1u);
    // The argument refers to an element of the array being inserted into. Being a duplicate, it
    // must leave the size at 1.
    keys.InsertKeyParam(keys.GetKeyParams()[0]);
    EXPECT_EQ(keys.GetKeyParams().GetSize(), 1u);
    KeyMaterial m(9);
    keys.InsertKeyParam(CKeyParam(KEY_METHOD_INLINE, m.key, m.salt, 0, 2, 4));
    EXPECT_EQ(keys.GetKeyParams().GetSize(), 2u);
    // The first key is the same on both sides, so the second key is what makes the objects
    // unequal.
    EXPECT_FALSE(keys == a) << "key arrays of different length";
}

TEST(CryptoParamTest, AssignmentReplacesKeysAndCopiesAreIndependent)
{
    CCryptoParam three = MakeCrypto(1, 1);
    KeyMaterial m2(2), m3(3);
    three.AddKeyParams(CKeyParam(KEY_METHOD_INLINE, m2.key, m2.salt, 0, 2, 4));
    three.AddKeyParams(CKeyParam(KEY_METHOD_INLINE, m3.key, m3.salt, 0, 3, 4));

    // The target starts with four keys and receives three. An assignment that only overwrote
    // elements in place would leave the fourth behind, and the size check would show it.
    CCryptoParam target = MakeCrypto(7, 9);
    target.AddKeyParams(CKeyParam());
    target.AddKeyParams(CKeyParam());
    target.AddKeyParams(CKeyParam());
    target = three;
    EXPECT_EQ(target.GetKeyParams().GetSize(), 3u);
    EXPECT_TRUE(target == three);
    // Equality ignores the tag, so the comparison above could not notice if the old 9 had
    // survived. It has to be checked separately.
    EXPECT_EQ(target.GetTag(), 1);

    // The accessor returns a reference, so this edits the target's own key. The source must keep
    // its lifetime of 2^20, which shows that the two arrays share no storage.
    target.GetKeyParams()[0].SetLifetime(5);
    EXPECT_EQ(three.GetKeyParams()[0].GetLifetime(), 1u << 20);

    CCapabilityCfg cfg;
    cfg.SetIndex(1);
    cfg.SetMediaProtocol(MEDIA_PROTOCOL_RTP_SAVP);
    cfg.SetTransportCapNumber(1);
    cfg.AddCryptoParam(three);
    CCapabilityCfg copy(cfg);
    // The same independence one level deeper: the copied configuration owns its crypto list, so
    // changing a flag there must leave the original at 0 and make the two configurations unequal.
    copy.GetCryptoParams()[0].SetSessionParams(CRYPTO_SESSION_UNENCRYPTED_SRTP);
    EXPECT_EQ(cfg.GetCryptoParams()[0].GetSessionParams(), 0);
    EXPECT_FALSE(copy == cfg);
}

// Copying a configuration and copying its crypto list take the two objects' locks in one order,
// so two threads doing so between the same pair never each hold the lock the other waits for
// (ThreadSanitizer also reports an inverted order without the hang).
TEST(CryptoParamTest, ConfigurationCopiesLockInTheArraysOrder)
{
    // The destination starts with one entry and the source with two, so the final size shows
    // whether the copies took effect.
    CCapabilityCfg a;
    CCapabilityCfg b;
    a.AddCryptoParam(MakeCrypto(1, 1));
    b.AddCryptoParam(MakeCrypto(2, 2));
    b.AddCryptoParam(MakeCrypto(3, 3));
    // This thread copies the whole configuration while the next copies only the list inside it, so
    // the same pair of objects is locked along two different paths. The many rounds give the
    // threads a chance to overlap.
    std::thread whole([&] {
        for (int i = 0; i < 2000; ++i)
            a = b;
    });
    std::thread list([&] {
        for (int i = 0; i < 2000; ++i)
            a.GetCryptoParams() = b.GetCryptoParams();
    });
    // There is no timeout: if each thread held the lock the other needs, the test would stop here
    // rather than report a failure.
    whole.join();
    list.join();
    // Both threads write the contents of b, so the outcome is the same whichever finishes last.
    EXPECT_EQ(a.GetCryptoParams().GetSize(), 2u);
    EXPECT_TRUE(a.GetCryptoParams()[1] == b.GetCryptoParams()[1]);
}

TEST(CryptoParamTest, ConfigurationEqualityComparesOrderNotNumber)
{
    CCapabilityCfg a;
    a.SetMediaProtocol(MEDIA_PROTOCOL_RTP_SAVP);
    a.SetTransportCapNumber(1);
    a.AddCryptoParam(MakeCrypto(1, 1));
    a.AddCryptoParam(MakeCrypto(2, 2));
    CCapabilityCfg b(a);
    // The index is the configuration's number and stays outside equality, so the copy still
    // compares equal.
    b.SetIndex(5);
    EXPECT_TRUE(a == b);

    // Protocol, transport number and the two entries match those of a; only the order of the
    // entries differs, and that is enough to make them unequal.
    CCapabilityCfg reversed;
    reversed.SetMediaProtocol(MEDIA_PROTOCOL_RTP_SAVP);
    reversed.SetTransportCapNumber(1);
    reversed.AddCryptoParam(MakeCrypto(2, 2));
    reversed.AddCryptoParam(MakeCrypto(1, 1));
    EXPECT_FALSE(a == reversed);

    b.SetTransportCapNumber(2);
    EXPECT_FALSE(a == b);
    // Restores the transport number changed above, so the next comparison depends on the protocol
    // alone.
    b = a;
    b.SetMediaProtocol(MEDIA_PROTOCOL_RTP_AVP);
    EXPECT_TRUE(a != b);
}

// The examples of RFC 4568 (its inline keys decoded by Python's base64 module).
TEST(CryptoParamTest, ParsesAndRebuildsTheRfcExamples)
{
    // Expected parse result for one text. A lifetime of 0 stands for a text without a lifetime,
    // and an MKI value and length of 0 for one without an MKI.
    struct Case {
        const char* text;
        etCryptoSuite suite;
        int tag;
        const char* keySaltHex;
        uint32_t lifetime;
        int32_t mkiValue, mkiLength;
        int32_t sessionParams;
    };
    // The fields after the key are told apart by form: one with a colon is an MKI, so "1:4" gives
    // value 1 and length 4, while one without is a lifetime, either a power such as 2^20 or a
    // plain number such as 1000. Either may be left out.
    const Case cases[] = {
        {"1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32",
         CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 1,
         "3d2d6e40255e7821426a75667239293f2c2335685c603d265d7b71695051", 1u << 20, 1, 32, 0},
        {"1 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj|2^20|1:32",
         CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 1,
         "37307877504835402f2c4c3a53317759227e3d27457067542528695f5663", 1u << 20, 1, 32, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj|2^20|1:32",
         CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 1,
         "774466766726542b29784737406662356a552c5261417d5c7c7030252a23", 1u << 20, 1, 32, 0},
        {"2 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj UNENCRYPTED_SRTCP "
         "UNAUTHENTICATED_SRTP",
         CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 2,
         "37307877504835402f2c4c3a53317759227e3d27457067542528695f5663", 0, 0, 0,
         CRYPTO_SESSION_UNENCRYPTED_SRTCP | CRYPTO_SESSION_UNAUTHENTICATED_SRTP},
        {"3 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|1:4",
         CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 3,
         "3d2d6e40255e7821426a75667239293f2c2335685c603d265d7b71695051", 0, 1, 4, 0},
        {"4 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|1000",
         CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 4,
         "3d2d6e40255e7821426a75667239293f2c2335685c603d265d7b71695051", 1000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CCryptoParam crypto;
        ASSERT_TRUE(crypto.ParseAttributeValue(c.text)) << c.text;
        EXPECT_EQ(crypto.GetCryptoSuite(), c.suite) << c.text;
        EXPECT_EQ(crypto.GetTag(), c.tag) << c.text;
        EXPECT_EQ(crypto.GetSessionParams(), c.sessionParams) << c.text;
        // Asserted rather than expected, because the next line indexes the first key.
        ASSERT_EQ(crypto.GetKeyParams().GetSize(), 1u) << c.text;
        const CKeyParam& key = crypto.GetKeyParams()[0];
        EXPECT_EQ(KeySaltHex(key), c.keySaltHex) << c.text;
        EXPECT_EQ(key.GetLifetime(), c.lifetime) << c.text;
        EXPECT_EQ(key.GetMKIValue(), c.mkiValue) << c.text;
        EXPECT_EQ(key.GetMKILength(), c.mkiLength) << c.text;

        CStringA rebuilt;
        ASSERT_TRUE(crypto.GetAttributeValue(rebuilt));
        // The text must return character for character: 1u << 20 is written as 2^20 but 1000 stays
        // decimal, fields that were not given are not written, and the session flags keep their
        // order.
        EXPECT_STREQ(rebuilt.GetBuffer(), c.text);
    }

    // The attribute line as it stands in SDP, and two keys under one tag.
    CCryptoParam line;
    // The "a=crypto:" prefix and the line ending are accepted on input but do not come back in the
    // rebuilt value. A semicolon separates the keys, and each carries its own lifetime and MKI.
    ASSERT_TRUE(line.ParseAttributeValue(
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:4;"
        "inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj|2^20|2:4\r\n"));
    ASSERT_EQ(line.GetKeyParams().GetSize(), 2u);
    EXPECT_EQ(line.GetKeyParams()[1].GetMKIValue(), 2);
    CStringA twoKeys;
    line.GetAttributeValue(twoKeys);
    EXPECT_STREQ(twoKeys.GetBuffer(), "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:4;"
                                      "inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj|2^20|2:4");
}

TEST(CryptoParamTest, RefusesMalformedOrUnusableAttributesAndStaysUnchanged)
{
    // Each entry breaks a rule on the tag, suite, key method, key length, lifetime, MKI or session
    // parameters. Forty base64 characters hold the required 30 bytes. The MKI length is probed at
    // 0 and 129, the lifetime has to precede the MKI, and 3000000000 does not fit the signed
    // 32-bit MKI value. A trailing semicolon promises a key that never comes.
    const char* bad[] = {
        "",
        "1 AES_CM_128_HMAC_SHA1_80",
        "x AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR",
        "1234567890 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR",
        "1 F8_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR",
        "1 aes_cm_128_hmac_sha1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR",
        "1 AES_CM_128_HMAC_SHA1_80 uri:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR",
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVB",     // 39 characters
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBRAAAA", // 33 bytes
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaV!R",
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^x",
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|1:0",
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|1:129",
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|1:4|2^20",
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|2^20",
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|3000000000:4",
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR;",
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR KDR=3",
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR FEC_KEY=inline:x",
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR UNKNOWN_PARAM",
    };
    for (const char* text : bad) {
        // Starts from a filled object with tag 9, so a parser that stored fields before finding
        // the error would be caught. The tag gets its own check because equality skips it.
        CCryptoParam crypto = MakeCrypto(5, 9);
        CCryptoParam before = crypto;
        EXPECT_FALSE(crypto.ParseAttributeValue(text)) << text;
        EXPECT_TRUE(crypto == before) << text;
        EXPECT_EQ(crypto.GetTag(), 9) << text;
    }
    CCryptoParam crypto;
    EXPECT_FALSE(crypto.ParseAttributeValue(nullptr));

    // Too many keys, and a value longer than any real attribute.
    std::string many = "1 AES_CM_128_HMAC_SHA1_80 ";
    // Builds one key more than the limit, with a semicolon before each key except the first.
    for (int i = 0; i < CCryptoParam::kMaxKeyParams + 1; ++i)
        many += std::string(i ? ";" : "") + "inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR";
    EXPECT_FALSE(crypto.ParseAttributeValue(many.c_str()));
    // Everything before the blanks would parse; the padding alone takes the text past the length
    // limit.
    std::string huge = "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR" +
                       std::string(CCryptoParam::kMaxAttributeLength, ' ');
    EXPECT_FALSE(crypto.ParseAttributeValue(huge.c_str()));

    // Parameters that change nothing here, and a lifetime too long for 32 bits (none given).
    ASSERT_TRUE(crypto.ParseAttributeValue(
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^48 KDR=0 WSH=64"));
    // 2^48 does not fit the 32-bit lifetime, so parsing succeeds and reports 0, the same as no
    // lifetime, instead of a truncated number. KDR=0 and WSH=64 are likewise accepted and set no
    // flag.
    EXPECT_EQ(crypto.GetKeyParams()[0].GetLifetime(), 0u);
    EXPECT_EQ(crypto.GetSessionParams(), 0);

    CStringA none;
    // A default-constructed object has no attribute to write, and the call reports that by
    // returning false.
    EXPECT_FALSE(CCryptoParam().GetAttributeValue(none));
}

TEST(CryptoParamTest, RedactedTextCarriesNoKeyMaterial)
{
    CCryptoParam crypto;
    ASSERT_TRUE(crypto.ParseAttributeValue(
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32 UNENCRYPTED_SRTP"));
    CStringA text;
    // Passing true replaces only the key text. The tag, suite, lifetime, MKI and session flag
    // remain, so the output still identifies the attribute.
    ASSERT_TRUE(crypto.GetAttributeValue(text, true));
    EXPECT_STREQ(text.GetBuffer(), "1 AES_CM_128_HMAC_SHA1_80 inline:<hidden>|2^20|1:32 UNENCRYPTED_SRTP");
    EXPECT_EQ(std::strstr(text.GetBuffer(), "PS1u"), nullptr);
}

// Python's base64 module reads our inline key back to the same bytes.
TEST(CryptoParamTest, InlineKeyDecodesWithPython)
{
    // Probes for the interpreter first, so a machine without it skips the test instead of failing
    // it.
    if (std::system("python3 -c 'import base64' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not available";
    uint8_t key[16];
    uint8_t salt[14];
    // The values pass 0xff and wrap: 0xf0 + 2 * 7 is 0xfe, and the next byte is 0x05. This covers
    // high and low bytes in one key.
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(0xf0 + i * 7);
    for (int i = 0; i < 14; ++i)
        salt[i] = static_cast<uint8_t>(0x3e + i * 11);
    CCryptoParam crypto(CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, KEY_METHOD_INLINE, key, salt, 0, 0, 0, 0, 0, 1);
    CStringA text;
    ASSERT_TRUE(crypto.GetAttributeValue(text));
    std::string value(text.GetBuffer());
    // No lifetime, MKI or session flag was given, so everything after the seven characters of
    // "inline:" is the key.
    std::string inlineKey = value.substr(value.find("inline:") + 7);
    // With validate=True Python raises an error on characters outside the base64 alphabet instead
    // of skipping them, so a stray character cannot go unnoticed.
    std::string command = "python3 -c 'import base64,sys; print(base64.b64decode(sys.argv[1], validate=True).hex())' " +
                          inlineKey;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char output[128] = {};
    size_t n = fread(output, 1, sizeof(output) - 1, pipe);
    pclose(pipe);
    std::string decoded(output, n);
    // Python's print ends the line, and that ending has to go before the exact comparison with 60
    // hex digits.
    while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r'))
        decoded.pop_back();
    EXPECT_EQ(decoded, Hex(key, 16) + Hex(salt, 14));
}
