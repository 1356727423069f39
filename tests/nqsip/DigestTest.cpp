// Digest calculation, MD5 and base64, and the challenge / credentials cycle of a request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include <openssl/evp.h>

#include "SipTextSupport.h"
#include "external/nqsip/Source/Digest/digcalc.h"
#include "external/nqsip/Source/Digest/md5c.h"

using nqsiptest::ParseSip;
namespace kv = com::kelvane::sip;

namespace {

std::string Md5Hex(const std::string& text) {
    NQSIP::MD5Context c;
    NQSIP::MD5Init(&c);
    NQSIP::MD5Update(&c, text.data(), text.size());
    HASH h;
    NQSIP::MD5Final(h, &c);
    HASHHEX hex;
    CvtHex(h, hex);
    return hex;
}

std::string Challenge(int code, const std::string& params) {
    const char* header = code == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
    return std::string("SIP/2.0 ") + std::to_string(code) +
           " Unauthorized\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKa\nFrom: <sip:alice@example.com>;tag=1\n"
           "To: <sip:alice@example.com>;tag=2\nCall-ID: r1\nCSeq: 1 REGISTER\n" +
           header + ": Digest " + params + "\nContent-Length: 0\n\n";
}

const char* kRegister =
    "REGISTER sip:example.com SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKb\n"
    "From: <sip:alice@example.com>;tag=1\nTo: <sip:alice@example.com>\nCall-ID: r1\nCSeq: 2 REGISTER\n"
    "Max-Forwards: 70\nContent-Length: 0\n\n";

// The credentials the request carries after a rebuild and a fresh parse.
kv::AuthenticationHeader* Credentials(std::unique_ptr<CSipMessage>& reparsed, CSipMessage& request, bool www) {
    std::string text;
    EXPECT_TRUE(request.ToText(text));
    reparsed = nqsiptest::ParseWire(text);
    if (!reparsed) return nullptr;
    kv::_Message* m = reparsed->GetSipMessage();
    return www ? (kv::AuthenticationHeader*)m->getAuthorizationHeader(0)
               : (kv::AuthenticationHeader*)m->getProxyAuthorizationHeader(0);
}

std::string Expected(const sAuthenticate& a, const char* password, const char* method, bool withQop) {
    HASHHEX ha1, resp, entity = {0};
    DigestCalcHA1(a.algorithm.GetBuf(), a.userName.GetBuf(), a.realm.GetBuf(), password, a.nonce.GetBuf(),
                  a.cnonce.GetBuf(), ha1);
    DigestCalcResponse(ha1, a.nonce.GetBuf(), a.nonceCountText.GetBuf(), a.cnonce.GetBuf(),
                       withQop ? a.qop.GetBuf() : nullptr, method, a.digestUri.GetBuf(), entity, resp);
    return resp;
}

} // namespace

TEST(DigestCalc, RfcWorkedExampleAndMd5Vectors) {
    // The worked example of RFC 2617 section 3.5.
    HASHHEX ha1, response, entity = {0};
    DigestCalcHA1("md5", "Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                  "0a4f113b", ha1);
    DigestCalcResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", "GET",
                       "/dir/index.html", entity, response);
    EXPECT_STREQ(response, "6629fae49393a05397450978507c4ef1");

    // RFC 1321's own test suite.
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto& v : vectors) EXPECT_EQ(Md5Hex(v.first), v.second) << v.first;

    // Fed in pieces gives the same digest; MD5Final leaves the context cleared.
    NQSIP::MD5Context c;
    NQSIP::MD5Init(&c);
    NQSIP::MD5Update(&c, "message ", 8);
    NQSIP::MD5Update(&c, "digest", 6);
    HASH h;
    NQSIP::MD5Final(h, &c);
    HASHHEX hex;
    CvtHex(h, hex);
    EXPECT_STREQ(hex, "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_FALSE(c.running);
    NQSIP::MD5Update(&c, "more", 4); // ignored once finished
    NQSIP::MD5Final(h, &c);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 16), std::string(16, '\0'));

    // MD5-sess hashes the raw first digest again with nonce and client nonce.
    HASHHEX sess;
    DigestCalcHA1("MD5-sess", "u", "r", "p", "n", "c", sess);
    HASH first;
    NQSIP::MD5Context d;
    NQSIP::MD5Init(&d);
    NQSIP::MD5Update(&d, "u:r:p", 5);
    NQSIP::MD5Final(first, &d);
    std::string again(reinterpret_cast<char*>(first), 16);
    EXPECT_EQ(std::string(sess), Md5Hex(again + ":n:c"));

    // Without qop: the RFC 2069 form.
    DigestCalcResponse(ha1, "n", "00000001", "c", nullptr, "REGISTER", "sip:x", entity, response);
    EXPECT_EQ(std::string(response), Md5Hex(std::string(ha1) + ":n:" + Md5Hex("REGISTER:sip:x")));
}

// Every length round the 64-byte block and its 56-byte padding edge, fed whole and in uneven
// pieces, against OpenSSL's MD5.
TEST(DigestCalc, Md5MatchesOpenSslAtEveryBlockEdge) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += static_cast<char>((i * 131 + 7) & 0xff);
    for (size_t n = 0; n <= text.size(); ++n) {
        unsigned char expected[EVP_MAX_MD_SIZE];
        unsigned int expectedLength = 0;
        ASSERT_EQ(EVP_Digest(text.data(), n, expected, &expectedLength, EVP_md5(), nullptr), 1);
        for (size_t piece : {n == 0 ? size_t(1) : n, size_t(1), size_t(7), size_t(63), size_t(65)}) {
            NQSIP::MD5Context c;
            NQSIP::MD5Init(&c);
            for (size_t at = 0; at < n; at += piece) NQSIP::MD5Update(&c, text.data() + at, std::min(piece, n - at));
            HASH h;
            NQSIP::MD5Final(h, &c);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 16), std::string(reinterpret_cast<char*>(expected), 16))
                << "length " << n << " in pieces of " << piece;
        }
    }
}

TEST(Base64, RoundTripAndRefusals) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (auto& v : vectors) {
        std::string plain(v.first);
        EXPECT_EQ(NQSIP::Base64Encode((const uint8_t*)plain.data(), plain.size()), v.second);
        std::vector<uint8_t> out;
        ASSERT_TRUE(NQSIP::Base64Decode(v.second, out)) << v.second;
        EXPECT_EQ(std::string(out.begin(), out.end()), plain);
    }
    for (const char* bad : {"Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm9v!A==", "=Zm9"}) {
        std::vector<uint8_t> out{1};
        EXPECT_FALSE(NQSIP::Base64Decode(bad, out)) << bad;
        EXPECT_TRUE(out.empty());
    }
}

TEST(DigestChallenge, CredentialsFollowTheChallenge) {
    auto challenge = ParseSip(Challenge(
        401, "realm=\"example.com\", nonce=\"abc123\", qop=\"auth,auth-int\", opaque=\"op1\", algorithm=MD5"));
    ASSERT_TRUE(challenge);
    sAuthenticate auth;
    ASSERT_EQ(challenge->GetAuthInfoFromChallenge(&auth, true), 1);
    EXPECT_STREQ(auth.realm.GetBuf(), "example.com");
    EXPECT_STREQ(auth.qop.GetBuf(), "auth");
    EXPECT_STREQ(auth.algorithm.GetBuf(), "MD5");
    ASSERT_EQ(std::strlen(auth.cnonce.GetBuf()), 16u);
    EXPECT_EQ(std::string(auth.cnonce.GetBuf()).find_first_not_of("0123456789abcdef"), std::string::npos);

    auto request = ParseSip(kRegister);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->IncludesAuthenticateHeader(true));
    request->SetAuthenticateInfo(&auth, "sip:example.com", "sip:alice", "secret", "REGISTER");
    EXPECT_TRUE(request->IncludesAuthenticateHeader(true));
    EXPECT_FALSE(request->IncludesAuthenticateHeader(false));

    std::string text;
    ASSERT_TRUE(request->ToText(text));
    EXPECT_EQ(text.find("secret"), std::string::npos);
    std::unique_ptr<CSipMessage> back;
    kv::AuthenticationHeader* h = Credentials(back, *request, true);
    ASSERT_TRUE(h) << text;
    EXPECT_STREQ(h->getUsername(), "alice");
    EXPECT_STREQ(h->getRealm(), "example.com");
    EXPECT_STREQ(h->getNonce(), "abc123");
    EXPECT_STREQ(h->getQop(), "auth");
    EXPECT_STREQ(h->getOpaque(), "op1");
    EXPECT_STREQ(h->getCNonce(), auth.cnonce.GetBuf());
    EXPECT_EQ(h->getNonceCount(), 1);
    EXPECT_STREQ(h->getAlgorithm(), "MD5");
    EXPECT_NE(text.find("nc=00000001"), std::string::npos) << text;
    EXPECT_STREQ(h->getResponse(), Expected(auth, "secret", "REGISTER", true).c_str());
    EXPECT_EQ(std::string(h->getResponse()), std::string(auth.response.GetBuf()));

    // The same nonce again: the count goes on; the header is replaced, not added.
    request->SetAuthenticateInfo(&auth, "sip:example.com", "alice", "secret", "REGISTER");
    h = Credentials(back, *request, true);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->getNonceCount(), 2);
    EXPECT_EQ(back->GetSipMessage()->getHeaderCount(kv::Header::AUTHORIZATION), 1);

    // A new nonce starts its own count and brings a new client nonce.
    std::string firstCnonce = auth.cnonce.GetBuf();
    auto next = ParseSip(Challenge(401, "realm=\"example.com\", nonce=\"def456\", qop=\"auth\""));
    ASSERT_EQ(next->GetAuthInfoFromChallenge(&auth, true), 1);
    EXPECT_NE(firstCnonce, auth.cnonce.GetBuf());
    EXPECT_TRUE(NQSIP::IsBlank(auth.opaque.GetBuf()));
    request->SetAuthenticateInfo(&auth, "sip:example.com", "alice", "secret", "REGISTER");
    h = Credentials(back, *request, true);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->getNonceCount(), 1);
    EXPECT_STREQ(h->getNonce(), "def456");
}

TEST(DigestChallenge, ProxyChallengeWithoutQopGivesPlainForm) {
    auto challenge = ParseSip(Challenge(407, "realm=\"proxy.example\", nonce=\"n7\", opaque=\"o7\""));
    ASSERT_TRUE(challenge);
    sAuthenticate auth;
    ASSERT_EQ(challenge->GetAuthInfoFromChallenge(&auth, false), 1);
    // A 407 response read as if it were a 401 finds no challenge.
    sAuthenticate other;
    EXPECT_EQ(challenge->GetAuthInfoFromChallenge(&other, true), 0);

    auto request = ParseSip(kRegister);
    request->SetAuthenticateInfo(&auth, "sip:example.com", "alice", "pw", "INVITE");
    EXPECT_TRUE(request->IncludesAuthenticateHeader(false));
    EXPECT_FALSE(request->IncludesAuthenticateHeader(true));
    std::string text;
    ASSERT_TRUE(request->ToText(text));
    EXPECT_NE(text.find("Proxy-Authorization: Digest"), std::string::npos) << text;
    EXPECT_EQ(text.find("cnonce"), std::string::npos) << text;
    EXPECT_EQ(text.find("qop"), std::string::npos) << text;
    EXPECT_EQ(text.find("nc="), std::string::npos) << text;
    EXPECT_EQ(text.find("algorithm"), std::string::npos) << text;
    std::unique_ptr<CSipMessage> back;
    kv::AuthenticationHeader* h = Credentials(back, *request, false);
    ASSERT_TRUE(h);
    EXPECT_STREQ(h->getOpaque(), "o7");
    EXPECT_STREQ(h->getResponse(), Expected(auth, "pw", "INVITE", false).c_str());
}

TEST(DigestChallenge, Md5SessIsAnsweredAndNamed) {
    auto challenge = ParseSip(Challenge(401, "realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=MD5-sess"));
    sAuthenticate auth;
    ASSERT_EQ(challenge->GetAuthInfoFromChallenge(&auth, true), 1);
    EXPECT_STREQ(auth.algorithm.GetBuf(), "MD5-sess");
    auto request = ParseSip(kRegister);
    request->SetAuthenticateInfo(&auth, "sip:r", "u", "p", "REGISTER");
    std::unique_ptr<CSipMessage> back;
    kv::AuthenticationHeader* h = Credentials(back, *request, true);
    ASSERT_TRUE(h);
    EXPECT_STREQ(h->getAlgorithm(), "MD5-sess");
    EXPECT_STREQ(h->getResponse(), Expected(auth, "p", "REGISTER", true).c_str());
}

TEST(DigestChallenge, RefusedChallengesLeaveTheRecordAlone) {
    struct Case {
        const char* name;
        const char* expectedRealm;
        const char* params;
    };
    const Case cases[] = {
        {"other realm", "example.com", "realm=\"evil.example\", nonce=\"x\""},
        {"unknown algorithm", "", "realm=\"r\", nonce=\"x\", algorithm=SHA-512-256"},
        {"algorithm token", "", "realm=\"r\", nonce=\"x\", algorithm=AKAv1-MD5"},
        {"qop without auth", "", "realm=\"r\", nonce=\"x\", qop=\"auth-int\""},
        {"no nonce", "", "realm=\"r\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto challenge = ParseSip(Challenge(401, c.params));
        ASSERT_TRUE(challenge);
        sAuthenticate auth;
        auth.expectedRealm.Copy(c.expectedRealm);
        auth.nonce.Copy("previous");
        EXPECT_EQ(challenge->GetAuthInfoFromChallenge(&auth, true), 0);
        EXPECT_STREQ(auth.nonce.GetBuf(), "previous");
        EXPECT_TRUE(NQSIP::IsBlank(auth.cnonce.GetBuf()));
    }
    // The configured realm itself is accepted.
    auto good = ParseSip(Challenge(401, "realm=\"example.com\", nonce=\"x\""));
    sAuthenticate auth;
    auth.expectedRealm.Copy("example.com");
    EXPECT_EQ(good->GetAuthInfoFromChallenge(&auth, true), 1);

    // Credentials are never written without an accepted challenge.
    sAuthenticate none;
    auto request = ParseSip(kRegister);
    request->SetAuthenticateInfo(&none, "sip:r", "u", "p", "REGISTER");
    EXPECT_FALSE(request->IncludesAuthenticateHeader(true));
    CSipMessage empty;
    EXPECT_EQ(empty.GetAuthInfoFromChallenge(&auth, true), 0);
    EXPECT_EQ(good->GetAuthInfoFromChallenge(nullptr, true), 0);
}

TEST(DigestChallenge, StaleChallengesAreRetriedABoundedNumberOfTimes) {
    sAuthenticate auth;
    std::set<std::string> cnonces;
    for (int i = 0; i < CSipMessage::kMaxStaleRetries; ++i) {
        auto stale =
            ParseSip(Challenge(401, "realm=\"r\", nonce=\"s" + std::to_string(i) + "\", qop=\"auth\", stale=true"));
        ASSERT_EQ(stale->GetAuthInfoFromChallenge(&auth, true), 1) << i;
        EXPECT_STREQ(auth.stale.GetBuf(), "true");
        cnonces.insert(auth.cnonce.GetBuf());
    }
    EXPECT_EQ(cnonces.size(), (size_t)CSipMessage::kMaxStaleRetries);
    auto oneMore = ParseSip(Challenge(401, "realm=\"r\", nonce=\"s9\", qop=\"auth\", stale=true"));
    EXPECT_EQ(oneMore->GetAuthInfoFromChallenge(&auth, true), 0);
    // A fresh (not stale) challenge starts the count again.
    auto fresh = ParseSip(Challenge(401, "realm=\"r\", nonce=\"f\", qop=\"auth\""));
    ASSERT_EQ(fresh->GetAuthInfoFromChallenge(&auth, true), 1);
    EXPECT_TRUE(NQSIP::IsBlank(auth.stale.GetBuf()));
    EXPECT_EQ(oneMore->GetAuthInfoFromChallenge(&auth, true), 1);
}
