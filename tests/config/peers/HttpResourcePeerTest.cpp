// HTTP resources against a real HTTP server that the test starts on 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <openssl/pem.h>

#include <atomic>
#include <cstdlib>

#include "../../http/peers/HttpPeer.h"
#include "adaptor/http/httpcurl/CurlHTTPInterface.h"
#include "core/TextConversion.h"
#include "core/security/SecureNetIf.h"
#include "bus/CoreMsgManager.h"
#include "config/resource/HTTPInterface.h"
#include "config/resource/HttpResourceAdaptor.h"
#include "config/resource/ResourceManager.h"
#include "message/InternalMessages.h"

namespace {

// The resource manager and the certificate download create their client through the factory.
const bool kTransportInstalled = (CHTTPInterface::Install(), true);

using Control::CResource;
using Control::ResourceRef;

using peertest::HttpPeer;
using peertest::TestPki;
using peertest::TrustOneRoot;

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

std::string Bytes(const ResourceRef& r) { return std::string(reinterpret_cast<const char*>(r->m_pData), r->m_nLength); }

class HttpResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.Start());
        client = std::make_unique<CHTTPInterface>();
        adaptor = std::make_unique<Control::CHttpResourceAdaptor>(client.get());
        adaptor->SetTransactionTimeout(2);
        adaptor->SetCacheResourceTimeout(1440);
        adaptor->SetFileResourceTimeout(720);
    }
    ResourceRef Get(const std::string& path, bool noCache = false)
    {
        return adaptor->GetResource(peer.Url(path).c_str(), noCache);
    }
    HttpPeer peer;
    std::unique_ptr<CHTTPInterface> client;
    std::unique_ptr<Control::CHttpResourceAdaptor> adaptor;
};

TEST_F(HttpResources, FetchedOnceAndServedFromTheCache)
{
    ResourceRef first = Get("/hello");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Bytes(first), "hello 1");
    EXPECT_EQ(Get("/hello"), first);
    EXPECT_EQ(peer.Hits("/hello"), 1);

    // Without the cache the resource is fetched again and replaces the entry.
    ResourceRef fresh = Get("/hello", true);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Bytes(fresh), "hello 2");
    EXPECT_EQ(peer.Hits("/hello"), 2);

    // Bytes arrive unchanged, zero bytes included.
    ResourceRef binary = Get("/binary");
    ASSERT_NE(binary, nullptr);
    ASSERT_EQ(binary->m_nLength, 1024);
    EXPECT_EQ(binary->m_pData[0], 0);
    EXPECT_EQ(binary->m_pData[255], 255);

    // POST carries its body; methods are exact words.
    ResourceRef posted = adaptor->GetResource(peer.Url("/form").c_str(), L"POST", L"a=1&b=ü", false);
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(Bytes(posted), "posted:a=1&b=\xc3\xbc");
    EXPECT_EQ(adaptor->GetResource(peer.Url("/hello").c_str(), L"get", L"", true), nullptr);
    EXPECT_EQ(adaptor->GetResource(peer.Url("/hello").c_str(), L"PUT", L"", true), nullptr);
    EXPECT_EQ(peer.Hits("/hello"), 2);
    // A GET with data asks for the URL with the query appended.
    ResourceRef query = adaptor->GetResource(peer.Url("/hello").c_str(), L"GET", L"x=1", false);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(Bytes(query), "hello 1");
    EXPECT_EQ(query->m_sName, Utils::CStringW(peer.Url("/hello?x=1").c_str()));
    EXPECT_EQ(adaptor->GetResource(peer.Url("/hello").c_str(), L"GET", L"x=1", false), query);
    // A POST with other data is sent again, not answered with the first one's resource.
    ResourceRef other = adaptor->GetResource(peer.Url("/form").c_str(), L"POST", L"c=3", false);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Bytes(other), "posted:c=3");
}

TEST_F(HttpResources, AnswersOtherThan200GiveNothing)
{
    // 200 first; the server then answers 304 to a fresh request: no resource, and the stale entry
    // stays removed, so the next request goes to the server again.
    ResourceRef cached = Get("/etag");
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(Bytes(cached), "version 1");
    EXPECT_EQ(Get("/etag"), cached);
    EXPECT_EQ(Get("/etag", true), nullptr);
    EXPECT_EQ(adaptor->FindCachedResource(peer.Url("/etag").c_str()), -1);
    EXPECT_EQ(Get("/etag"), nullptr);
    EXPECT_EQ(peer.Hits("/etag"), 3);

    EXPECT_EQ(Get("/missing"), nullptr);
    EXPECT_EQ(Get("/empty"), nullptr);
    EXPECT_EQ(adaptor->FindCachedResource(peer.Url("/missing").c_str()), -1);

    // The client itself reports a completed exchange with the server's status.
    CHTTPRequest request(false, false);
    CHTTPResponse response;
    EXPECT_EQ(client->FetchURL(peer.Url("/missing").c_str(), request, response), eHTTP_OK);
    EXPECT_EQ(response.GetResponseCode(), 404);
    EXPECT_EQ(response.m_sData, L"<html>not here</html>");
    // Headers are those of the last response of the exchange, after a redirect too.
    EXPECT_EQ(client->FetchURL(peer.Url("/redirect").c_str(), request, response), eHTTP_OK);
    EXPECT_EQ(response.GetResponseCode(), 200);
    Utils::CStringW type;
    EXPECT_TRUE(response.m_headerInfo.GetHeader(L"content-type", type));
    EXPECT_EQ(type, L"text/plain");
    EXPECT_FALSE(response.m_headerInfo.GetHeader(L"Location", type));
}

TEST_F(HttpResources, RedirectsAreFollowedAFewTimes)
{
    ResourceRef moved = Get("/redirect");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(Bytes(moved), "hello 1");
    EXPECT_EQ(peer.Hits("/hello-redirected"), 1);

    EXPECT_EQ(Get("/loop/0"), nullptr);
    EXPECT_EQ(peer.Hits("/loop/" + std::to_string(IBaseHTTPInterface::kDefaultMaxRedirects)), 1);
    EXPECT_EQ(peer.Hits("/loop/" + std::to_string(IBaseHTTPInterface::kDefaultMaxRedirects + 1)), 0);

    client->SetMaxRedirects(0);
    EXPECT_EQ(Get("/redirect", true), nullptr);
}

TEST_F(HttpResources, SlowLargeAndRefused)
{
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get("/slow"), nullptr);
    auto waited = std::chrono::steady_clock::now() - start;
    // Far below the server's 12 s delay, with room for a loaded machine.
    EXPECT_LT(waited, std::chrono::milliseconds(9000));
    EXPECT_GE(waited, std::chrono::milliseconds(1500));

    client->SetMaxResponseBytes(1024 * 1024);
    EXPECT_EQ(Get("/big"), nullptr);         // announced too large
    EXPECT_EQ(Get("/big-unannounced"), nullptr); // found too large while arriving
    CHTTPRequest request(true, false);
    CHTTPResponse response;
    EXPECT_EQ(client->FetchURL(peer.Url("/big-unannounced").c_str(), request, response), eHTTP_FAILED);
    client->SetMaxResponseBytes(4 * 1024 * 1024);
    adaptor->SetTransactionTimeout(20); // 2 MB from a python server on a loaded machine
    ResourceRef big = Get("/big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->m_nLength, 2 * 1024 * 1024);

    std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/hello";
    EXPECT_EQ(adaptor->GetResource(Utils::ConvertToUnicode(refused.c_str()), false), nullptr);
    EXPECT_EQ(client->FetchURL(Utils::ConvertToUnicode(refused.c_str()), request, response), eHTTP_CONNECT_FAILED);
    // The client takes http and https only.
    EXPECT_EQ(client->FetchURL(L"file:///etc/passwd", request, response), eHTTP_UNSUPPORTED_PROTOCOL);
}

TEST_F(HttpResources, ExpiredEntriesAreFetchedAgainAndCleaned)
{
    adaptor->SetCacheResourceTimeout(0); // stale as soon as the second turns
    ResourceRef first = Get("/hello-expiry");
    ASSERT_NE(first, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ResourceRef second = Get("/hello-expiry");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Bytes(second), "hello 2");
    // The clean pass drops what is older than now and ignores other messages.
    ASSERT_NE(Get("/hello-other"), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Msg::CBaseMessage notTheTimer;
    notTheTimer.messageCategory = Msg::ctTIMER;
    notTheTimer.messageType = 7;
    adaptor->OnMessageReceived(&notTheTimer);
    EXPECT_EQ(adaptor->FindCachedResource(peer.Url("/hello-other").c_str()), 1);
    Msg::CBaseMessage timer;
    timer.messageCategory = Msg::ctTIMER;
    timer.messageType = Control::CHttpResourceAdaptor::kCleanTimerId;
    adaptor->OnMessageReceived(&timer);
    EXPECT_EQ(adaptor->FindCachedResource(peer.Url("/hello-expiry").c_str()), -1);
    EXPECT_EQ(adaptor->FindCachedResource(peer.Url("/hello-other").c_str()), -1);
}

TEST_F(HttpResources, ListenerStartsOnlyWhenConfigured)
{
    Control::CHttpResourceAdaptor unconfigured(client.get());
    EXPECT_FALSE(unconfigured.Initialize());
    client->SetTransferTimeout(9);
    ASSERT_NE(unconfigured.GetResource(peer.Url("/hello").c_str(), false), nullptr);
    EXPECT_EQ(client->GetTransferTimeout(), 9) << "no transaction time-out of its own";

    EXPECT_TRUE(adaptor->Initialize());
    ASSERT_NE(Get("/hello"), nullptr);
    EXPECT_TRUE(adaptor->Terminate());
    EXPECT_EQ(adaptor->FindCachedResource(peer.Url("/hello").c_str()), -1);
    adaptor.reset();
    CCoreMsgManager::Destroy();
}

TEST(HttpResourceManager, ServesHttpThroughTheManager)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    auto* manager = Control::CResourceManager::Instance();
    ResourceRef r = manager->GetResource(peer.Url("/hello").c_str(), false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Bytes(r), "hello 1");
    EXPECT_EQ(manager->GetResource(peer.Url("/hello").c_str(), false), r);
    Control::CResourceManager::Destroy();
    CCoreMsgManager::Destroy();
}

// The client that the resource code makes for itself gives up on a server that accepts and then
// stays silent, or trickles its body, without any time-out set by the caller.
TEST(HttpClientDefaults, SilentAndTricklingServersAreGivenUp)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<IBaseHTTPInterface> probe = CreateHTTPInterface();
    EXPECT_GT(probe->GetConnectionTimeout(), 0);
    EXPECT_GT(probe->GetLowSpeedSeconds(), 0);
    EXPECT_GT(probe->GetLowSpeedBytesPerSecond(), 0);

    const auto bound = std::chrono::seconds(IBaseHTTPInterface::kDefaultLowSpeedSeconds + 15);
    auto fetch = [&](const std::string& path, etHTTP_RESULT& result, std::chrono::steady_clock::duration& took) {
        std::unique_ptr<IBaseHTTPInterface> client = CreateHTTPInterface();
        CHTTPRequest request(true, false);
        CHTTPResponse response;
        const auto start = std::chrono::steady_clock::now();
        result = client->FetchURL(peer.Url(path).c_str(), request, response);
        took = std::chrono::steady_clock::now() - start;
    };
    etHTTP_RESULT silent = eHTTP_OK, trickle = eHTTP_OK;
    std::chrono::steady_clock::duration silentTook{}, trickleTook{};
    std::thread a([&] { fetch("/silent", silent, silentTook); });
    std::thread b([&] { fetch("/trickle", trickle, trickleTook); });
    a.join();
    b.join();
    EXPECT_EQ(silent, eHTTP_TIMEOUT);
    EXPECT_EQ(trickle, eHTTP_TIMEOUT);
    EXPECT_LT(silentTook, bound);
    EXPECT_LT(trickleTook, bound);
}

TEST(HttpClientText, StatusOutside2xxGivesNoBody)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    CHTTPInterface client;
    EXPECT_EQ(client.FetchURL(peer.Url("/hello").c_str()), L"hello 1");
    // A 404 page is not the file asked for.
    EXPECT_EQ(client.FetchURL(peer.Url("/missing").c_str()), L"");
    EXPECT_EQ(client.FetchURL(peer.Url("/etag").c_str()), L"version 1");
    EXPECT_EQ(client.FetchURL(peer.Url("/etag").c_str()), L"") << "304 is no body either";
}

// A reader keeps the bytes it was handed while another thread replaces the cached entry.
TEST_F(HttpResources, ReplacedEntryStaysWithItsReader)
{
    std::atomic<bool> stop{false};
    std::thread replacer([&] {
        for (int i = 0; i < 150 && !stop; ++i)
            Get("/binary", true);
    });
    int reads = 0;
    for (; reads < 150; ++reads) {
        ResourceRef r = Get("/binary", reads % 2 == 0);
        if (r == nullptr)
            continue;
        ASSERT_EQ(r->m_nLength, 1024);
        unsigned sum = 0;
        for (int pass = 0; pass < 20; ++pass)
            for (int i = 0; i < r->m_nLength; ++i)
                sum += r->m_pData[i];
        EXPECT_EQ(sum, 20u * 4u * (255u * 256u / 2u));
    }
    stop = true;
    replacer.join();
}

TEST(HttpsResources, ServedThroughTheManagerWithTheClientsChecksAndNoDowngrade)
{
    TestPki pki;
    ASSERT_TRUE(pki.Make());
    HttpPeer plain;
    ASSERT_TRUE(plain.Start());
    HttpPeer secure;
    ASSERT_TRUE(secure.Start(pki.Path("server.pem"), pki.Path("server.key"), plain.Base()));
    auto* manager = Control::CResourceManager::Instance();

    // Not trusted yet: the server's certificate is checked, so nothing comes back.
    EXPECT_EQ(manager->GetResource(secure.Url("/hello").c_str(), true), nullptr);

    TrustOneRoot store(pki.Path("ca.pem"));
    ASSERT_NE(store.m_root, nullptr);
    SecurityUtils::CSecurityUtils::SetCertificateSource(&store);
    ResourceRef r = manager->GetResource(secure.Url("/hello").c_str(), true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Bytes(r), "hello 1") << "the refused handshake sent no request";
    Utils::CStringW text;
    EXPECT_TRUE(Control::CResourceManager::GetResourceAsString(secure.Url("/hello-text").c_str(), text));
    EXPECT_EQ(text, L"hello 1");

    // An https request whose redirect points to clear text is refused before anything is sent there.
    EXPECT_EQ(manager->GetResource(secure.Url("/to-http").c_str(), true), nullptr);
    EXPECT_EQ(plain.Hits("/hello-downgraded"), 0);
    CHTTPInterface client;
    CHTTPRequest request(true, false);
    CHTTPResponse response;
    EXPECT_NE(client.FetchURL(secure.Url("/to-http").c_str(), request, response), eHTTP_OK);
    EXPECT_EQ(plain.Hits("/hello-downgraded"), 0);
    // A clear-text request may still be sent on to https.
    EXPECT_EQ(client.FetchURL(plain.Url("/hello").c_str(), request, response), eHTTP_OK);

    SecurityUtils::CSecurityUtils::SetCertificateSource(nullptr);
    Control::CResourceManager::Destroy();
    CCoreMsgManager::Destroy();
}

} // namespace
