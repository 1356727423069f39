// A hostile profile server over HTTPS (the scripted server, a certificate made by openssl): an
// answer declared UTF-8 that holds other bytes and an envelope served as an image are refused,
// the last good answer staying in use and in the cache byte for byte; a good answer after them is
// applied; a server that stalls after its headers is given up within the stall bound of the
// default settings.

#include <chrono>

#include "../../http/peers/HttpPeer.h"
#include "RDXAdaptorTestSupport.h"

using namespace rdxadaptortest;

namespace {

std::string HomeServerAnswer(const std::string& domain)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
           "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><ns1:getHomeServerResponse "
           "xmlns:ns1=\"urn:rdx\"><ServerInfo><rdxServer>http://127.0.0.1/axis</rdxServer><sipServer>sip.example.com"
           "</sipServer><sipDomain>" +
           domain + "</sipDomain></ServerInfo></ns1:getHomeServerResponse></soapenv:Body></soapenv:Envelope>";
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class RDXHostileServer : public AdaptorTest {
protected:
    void SetUp() override
    {
        AdaptorTest::SetUp();
        ASSERT_TRUE(pki.Make());
        store = std::make_unique<peertest::TrustOneRoot>(pki.Path("ca.pem"));
        SecurityUtils::CSecurityUtils::SetCertificateSource(store.get());
        ASSERT_TRUE(server.Start(home.root, pki.Path("server.pem"), pki.Path("server.key")));
    }
    void TearDown() override
    {
        AdaptorTest::TearDown();
        SecurityUtils::CSecurityUtils::SetCertificateSource(nullptr);
    }
    // One home-server download through the update thread; its ended event's code.
    int Download()
    {
        const size_t before = Ended().size();
        EXPECT_EQ(adaptor->BeginGetHomeServer(), 0);
        EXPECT_TRUE(Eventually([&] { return Ended().size() > before; }, 20s));
        const auto ended = Ended();
        return ended.size() > before ? ended.back().statusCode : -1;
    }
    std::vector<Msg::CRemoteDataDownloadEndedEvent> Ended()
    {
        std::vector<Msg::CRemoteDataDownloadEndedEvent> out;
        for (const auto& e : events.All<Msg::CRemoteDataDownloadEndedEvent>())
            if (W(e.type) == L"HomeServer")
                out.push_back(e);
        return out;
    }
    std::vector<std::wstring> Domains()
    {
        std::vector<std::wstring> out;
        for (const auto& e : events.All<Msg::CHomeServerUpdatedEvent>())
            out.push_back(W(e.sipDomain));
        return out;
    }
    // The domain the adaptor last announced.
    std::wstring AppliedDomain()
    {
        const std::vector<std::wstring> domains = Domains();
        return domains.empty() ? L"<none>" : domains.back();
    }

    peertest::TestPki pki;
    std::unique_ptr<peertest::TrustOneRoot> store;
    EventLog events;
};

} // namespace

TEST_F(RDXHostileServer, MalformedAndMistypedAnswersAreRefusedAndTheGoodCacheKept)
{
    const std::string garbled = HomeServerAnswer("caf\xe9.example.com");
    server.Script(R"({"ops": {"getHomeServer": [)"
                  R"({"hex": ")" + Hex(HomeServerAnswer("first.example.com")) + R"("},)"
                  R"({"hex": ")" + Hex(garbled) + R"("},)"
                  R"({"hex": ")" + Hex(HomeServerAnswer("png.example.com")) + R"(", "type": "image/png"},)"
                  R"({"hex": ")" + Hex(HomeServerAnswer("third.example.com")) + R"("}]}})");
    adaptor = std::make_unique<RDX::CRDXDataAdaptor>();
    adaptor->SetRequestTimeouts(3, 5);
    ASSERT_EQ(adaptor->Initialize(account, L"127.0.0.1", server.Port(), true, 1, 1, 1, L"", L"ua", L"t", L"m", 0),
              eRC_SUCCESS);
    adaptor->SetPrimary(true);
    const std::string cacheFile = CacheFolder() + "/HomeServer.soap";

    EXPECT_EQ(Download(), 0);
    EXPECT_EQ(AppliedDomain(), L"first.example.com");
    const std::string good = ReadAll(cacheFile);
    ASSERT_NE(good.find("first.example.com"), std::string::npos);

    for (const char* refused : {"invalid UTF-8 in a UTF-8 answer", "an envelope served as image/png"}) {
        SCOPED_TRACE(refused);
        EXPECT_NE(Download(), 0);
        EXPECT_EQ(AppliedDomain(), L"first.example.com");
        EXPECT_TRUE(ReadAll(cacheFile) == good);
    }
    // No event ever carried what was refused: only the cached answer, replayed before each attempt.
    for (const std::wstring& domain : Domains())
        EXPECT_EQ(domain, L"first.example.com");

    EXPECT_EQ(Download(), 0);
    EXPECT_EQ(AppliedDomain(), L"third.example.com");
    EXPECT_NE(ReadAll(cacheFile).find("third.example.com"), std::string::npos);
    EXPECT_EQ(server.Count("getHomeServer"), 4);
}

// With the default time-outs a server that sends its headers and then nothing is given up after the
// stall bound (20 s without a byte), not after the ten minutes of the whole exchange.
TEST_F(RDXHostileServer, StallAfterTheHeadersEndsWithinTheStallBound)
{
    server.Script(R"({"ops": {"getHomeServer": [{"stall": 120}]}})");
    adaptor = std::make_unique<RDX::CRDXDataAdaptor>();
    // No second attempt: one exchange is timed.
    ASSERT_EQ(adaptor->Initialize(account, L"127.0.0.1", server.Port(), true, 0, 1, 1, L"", L"ua", L"t", L"m", 0),
              eRC_SUCCESS);
    GetHomeServerRequest request;
    GetHomeServerResponse answer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(adaptor->SendRequest(request, &answer), eRC_SUCCESS);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(server.Count("getHomeServer"), 1);
    EXPECT_GE(took, 15s);
    EXPECT_LT(took, 30s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
}
