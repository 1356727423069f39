// The SCEP HTTP exchange: request lines direct and through a proxy, URL and port checks, HTTP
// status, replies that end by close or by silence, peers that never answer or never stop, and the
// encoding and body helpers.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>

#include "../core/NetTestSupport.h"
#include "ScepTestSupport.h"
#include "scep/ScepTransport.h"

using ScepTest::HttpServer;
using ScepTest::LogCapture;

namespace {

struct TargetText {
    int result;
    int port;
    std::string request;
};

TargetText Digest(const std::string& url, const char* proxy, unsigned operation, const char* message)
{
    DCHttpTarget target{};
    TargetText out{digestURL(url.c_str(), proxy, operation, message, &target), target.port, ""};
    if (target.request != nullptr)
        out.request = target.request;
    OPENSSL_free(target.request);
    return out;
}

TEST(ScepTransportTest, RequestLines)
{
    const struct {
        const char* url;
        const char* proxy;
        unsigned operation;
        const char* message;
        int port;
        const char* request;
    } cases[] = {
        {"http://127.0.0.1:8080/a/b", nullptr, 1, "CAIdentifier", 8080,
         "GET /a/b?operation=GetCACert&message=CAIdentifier HTTP/1.0\r\n\r\n"},
        {"http://127.0.0.1:8080/a/b", "127.0.0.1:3128", 1, "CAIdentifier", 3128,
         "GET http://127.0.0.1:8080/a/b?operation=GetCACert&message=CAIdentifier HTTP/1.0\r\n\r\n"},
        {"http://127.0.0.1:8080/a/b", "", 2, "myca", 8080, "GET /a/b?operation=GetCACaps&message=myca HTTP/1.0\r\n\r\n"},
        {"http://127.0.0.1", nullptr, 3, "x", 80, "GET /?operation=GetNextCACert&message=x HTTP/1.0\r\n\r\n"},
        {"http://127.0.0.1/", nullptr, 4, "x", 80, "GET /?operation=GetCACertChain&message=x HTTP/1.0\r\n\r\n"},
        {"http://127.0.0.1:65535/cgi-bin/pkiclient.exe", nullptr, 20, "AB%2B", 65535,
         "GET /cgi-bin/pkiclient.exe?operation=PKIOperation&message=AB%2B HTTP/1.0\r\n\r\n"},
        {"http://localhost:99/p", nullptr, 19, "m", 99, "GET /p?operation=PKIOperation&message=m HTTP/1.0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        const TargetText made = Digest(c.url, c.proxy, c.operation, c.message);
        EXPECT_EQ(0, made.result) << c.url;
        EXPECT_EQ(c.port, made.port) << c.url;
        EXPECT_EQ(c.request, made.request) << c.url;
    }
}

TEST(ScepTransportTest, RefusedTargets)
{
    const struct {
        std::string url;
        const char* proxy;
        unsigned operation;
        const char* message;
        const char* logged;
    } cases[] = {
        {"HTTP://127.0.0.1/scep", nullptr, 1, "x", "illegal URL HTTP://127.0.0.1/scep"},
        {"https://127.0.0.1/scep", nullptr, 1, "x", "illegal URL"},
        {"ftp://127.0.0.1/scep", nullptr, 1, "x", "illegal URL"},
        // Nothing from the URL or the message may end the request line.
        {"http://127.0.0.1/scep HTTP/1.0\r\nHost: evil\r\n", nullptr, 1, "x", "illegal URL"},
        {"http://127.0.0.1/scep", nullptr, 1, "x\r\nX-Evil: 1", "illegal URL"},
        {"http://127.0.0.1:0/scep", nullptr, 1, "x", "Port number 0 out of range"},
        {"http://127.0.0.1:70000/scep", nullptr, 1, "x", "Port number 70000 out of range"},
        {"http://127.0.0.1/scep", "127.0.0.1:0", 1, "x", "Port number 0 out of range"},
        {"http://127.0.0.1/scep", nullptr, 5, "x", "Unknown operation 5"},
        {"http://no-such-host.invalid/scep", nullptr, 1, "x", "Unknown host no-such-host.invalid"},
        {"http:///scep", nullptr, 1, "x", "Unknown host"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(-1, Digest(c.url, c.proxy, c.operation, c.message).result) << c.url;
        EXPECT_TRUE(log.Has(c.logged)) << c.url << " logged " << log.All();
    }
    DCHttpTarget target{};
    EXPECT_EQ(-1, digestURL(nullptr, nullptr, 1, "x", &target));
    EXPECT_EQ(-1, digestURL("", nullptr, 1, "x", &target));
    EXPECT_EQ(-1, digestURL("http://127.0.0.1/", nullptr, 1, "x", nullptr));
}

// One exchange with a server at 127.0.0.1; the reply text and the result.
int Exchange(const HttpServer& server, std::string& reply, const std::string& path = "/scep")
{
    DCHttpTarget target{};
    if (digestURL(server.Url(path).c_str(), nullptr, 1, "CAIdentifier", &target) != 0)
        return -2;
    char* data = nullptr;
    int length = 0;
    const int result = HTTPDialogue(&target, &data, &length);
    OPENSSL_free(target.request);
    reply = data != nullptr ? std::string(data, static_cast<size_t>(length)) : "";
    OPENSSL_free(data);
    return result;
}

TEST(ScepTransportTest, StatusDecidesTheExchange)
{
    const struct {
        std::string reply;
        int result;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nbody", 0},
        {"HTTP/1.0 200 OK\r\n\r\n", 0},
        {"HTTP/1.0 404 Not Found\r\n\r\nmissing", -1},
        {"HTTP/1.0 500 Internal Server Error\r\n\r\n", -1},
        {"garbage-without-space", -1},
    };
    for (const auto& c : cases) {
        HttpServer server([&c](const std::string&) { return c.reply; });
        std::string reply;
        EXPECT_EQ(c.result, Exchange(server, reply)) << c.reply;
        EXPECT_EQ(c.reply, reply) << "the reply stays with the caller";
        ASSERT_EQ(1u, server.Requests().size());
        EXPECT_EQ("GET /scep?operation=GetCACert&message=CAIdentifier HTTP/1.0\r\n\r\n", server.Requests()[0]);
    }
}

TEST(ScepTransportTest, LargeReplyGrowsAndOversizedReplyIsRefused)
{
    const std::string body(300000, 'x');
    HttpServer server([&body](const std::string&) { return "HTTP/1.0 200 OK\r\n\r\n" + body; });
    std::string reply;
    ASSERT_EQ(0, Exchange(server, reply));
    EXPECT_EQ(body.size() + 19, reply.size());

    LogCapture log;
    const std::string huge(3 * 1024 * 1024, 'y');
    HttpServer flood([&huge](const std::string&) { return "HTTP/1.0 200 OK\r\n\r\n" + huge; });
    EXPECT_EQ(-1, Exchange(flood, reply));
    EXPECT_TRUE(log.Has("Reply too large"));
}

TEST(ScepTransportTest, NobodyListening)
{
    const int descriptor = NetTest::BoundRaw(SOCK_STREAM);
    const unsigned short port = NetTest::PortOf(descriptor);
    close(descriptor);
    LogCapture log;
    DCHttpTarget target{};
    ASSERT_EQ(0, digestURL(("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), nullptr, 1, "x", &target));
    char* data = nullptr;
    int length = 0;
    EXPECT_EQ(-1, HTTPDialogue(&target, &data, &length));
    EXPECT_EQ(nullptr, data);
    EXPECT_TRUE(log.Has("Unable to connect to peer:"));
    OPENSSL_free(target.request);
}

TEST(ScepTransportTest, ReplyEndsAfterTenSecondsOfSilence)
{
    HttpServer server([](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\nkept open"); }, true);
    const auto start = std::chrono::steady_clock::now();
    std::string reply;
    EXPECT_EQ(0, Exchange(server, reply));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ("HTTP/1.0 200 OK\r\n\r\nkept open", reply);
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_LT(waited, std::chrono::seconds(15));
}

TEST(ScepTransportTest, ServerThatNeverAnswersTimesOut)
{
    HttpServer server([](const std::string&) { return std::string(); }, false, true);
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    std::string reply;
    EXPECT_EQ(-1, Exchange(server, reply));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9500));
    EXPECT_TRUE(log.Has("Timeout receiving data"));
    EXPECT_TRUE(log.Has("recv_msg failed"));
}

TEST(ScepTransportTest, UrlEncoding)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"A+\n", "A%2B%0A"},
        {"\xE9", "%E9"},
        {"Zz09", "Zz09"},
        {"+/=", "%2B%2F%3D"},
        {"$&-,:;?@\" <>#%{}|\\^~[]`", "%24%26%2D%2C%3A%3B%3F%40%22%20%3C%3E%23%25%7B%7D%7C%5C%5E%7E%5B%5D%60"},
        {std::string("a\0b", 3), "a%00b"},
        {"_.!*'()", "_.!*'()"},
    };
    for (const auto& c : cases) {
        char* out = nullptr;
        int length = 0;
        ASSERT_EQ(0, url_encode(c.in.data(), static_cast<int>(c.in.size()), &out, &length));
        EXPECT_EQ(c.out, out);
        EXPECT_EQ(static_cast<int>(c.out.size()), length);
        OPENSSL_free(out);
    }
    char* out = nullptr;
    int length = 0;
    EXPECT_EQ(-1, url_encode(nullptr, 3, &out, &length));
    EXPECT_EQ(-1, url_encode("abc", 0, &out, &length));
}

TEST(ScepTransportTest, PayloadAfterTheHeaders)
{
    const struct {
        std::string reply;
        int result;
        std::string body;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\n0more", 0, "0more"},
        {"HTTP/1.0 200 OK\nA: b\n\nbody", 0, "body"},
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\n", -1, ""},
        {"HTTP/1.0 200 OK\r\nA: b\r\n", -1, ""},
        {std::string("HTTP/1.0 200 OK\r\n\r\n\x30\x82\x00\x01", 23), 0, std::string("\x30\x82\x00\x01", 4)},
    };
    for (const auto& c : cases) {
        std::string buffer = c.reply;
        int length = static_cast<int>(buffer.size());
        LogCapture log;
        EXPECT_EQ(c.result, retrievePayload(buffer.data(), &length)) << c.reply;
        if (c.result == 0) {
            EXPECT_EQ(c.body, std::string(buffer.data(), static_cast<size_t>(length)));
        } else {
            EXPECT_TRUE(log.Has("Unable to retrieve payload in HTTP reply"));
        }
    }
}

} // namespace
