// The SOAP client against the scripted python peer on 127.0.0.1: canned answers as a table, request
// envelopes read back by python's own XML parser, the WSDL form of Init, two threads on one client.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "../../core/LogCapture.h"
#include "HttpPeer.h"
#include "adaptor/soap/SOAPInterface.h"
#include "core/TextConversion.h"

using peertest::W;

namespace {

using peertest::HttpPeer;

// An operation whose parameters are texts; its answer carries a verdict, texts and a value.
class TextsRequest : public CSOAPMessage {
public:
    explicit TextsRequest(const wchar_t* name = L"echo") { m_sMsgName = name; }
    void SerializeContents(XML::CMarkup& writer) override
    {
        for (const std::wstring& t : texts)
            writer.AddElem(L"text", t.c_str());
    }
    std::vector<std::wstring> texts;
};

class TextsResponse : public CSOAPMessage {
public:
    void DeserializeContents(XML::CMarkup& reader) override
    {
        read = true;
        while (reader.FindElem()) {
            const std::wstring name = W(reader.GetTagName());
            if (name == L"verdict")
                verdict = W(reader.GetData());
            else if (name == L"value")
                value = W(reader.GetData());
            else if (name == L"text")
                texts.push_back(W(reader.GetData()));
        }
    }
    bool read = false;
    std::wstring verdict, value;
    std::vector<std::wstring> texts;
};

long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Canned {
    const char* name;
    etSOAP_RESULT result;
    int status;
    int retryAfter;
    const wchar_t* faultCode;
    const wchar_t* faultString;
    const wchar_t* faultDetail;
    bool responseRead;
    const wchar_t* value;
};

const Canned kCanned[] = {
    {"ok", eSOAP_OK, 200, -1, L"", L"", L"", true, L"42"},
    {"fault", eSOAP_FAULT, 500, -1, L"soapenv:Server", L"Server busy", L"<code>17</code><wait>30</wait>", false, L""},
    {"html503", eSOAP_BAD_RESPONSE, 503, 7, L"", L"", L"", false, L""},
    // A page saying the service is not there is an HTTP error, whatever its type.
    {"html404", eSOAP_HTTP_ERROR, 404, -1, L"", L"", L"", false, L""},
    {"xml404", eSOAP_HTTP_ERROR, 404, -1, L"", L"", L"", false, L""},
    {"header-first", eSOAP_BAD_RESPONSE, 200, -1, L"", L"", L"", false, L""},
    {"empty-body", eSOAP_OK, 200, -1, L"", L"", L"", false, L""},
    {"fault-in-name", eSOAP_FAULT, 200, -1, L"", L"", L"", false, L""},
    {"cut", eSOAP_BAD_RESPONSE, 200, -1, L"", L"", L"", false, L""},
    {"doctype", eSOAP_BAD_RESPONSE, 200, -1, L"", L"", L"", false, L""},
    {"deep", eSOAP_BAD_RESPONSE, 200, -1, L"", L"", L"", false, L""},
};

TEST(SoapClientPeer, AnswersAsATable)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    CSOAPInterface soap;
    for (const Canned& c : kCanned) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(soap.Init(L"urn:orsavel-test", peer.Url(std::string("/x/canned/") + c.name).c_str(), L"", L""), eSOAP_OK);
        TextsRequest request(L"getThing");
        TextsResponse response;
        CSOAPResponseInfo info;
        const long before = PeakKilobytes();
        EXPECT_EQ(soap.Execute(request, &response, &info), c.result);
        EXPECT_LT(PeakKilobytes() - before, 20 * 1024) << "memory stays flat";
        EXPECT_EQ(info.m_nHTTPResult, eHTTP_OK);
        EXPECT_EQ(info.m_httpMessage.m_headerInfo.m_nStatusCode, c.status);
        EXPECT_EQ(info.m_httpMessage.m_headerInfo.m_nRetryAfter, c.retryAfter);
        EXPECT_EQ(W(info.m_sFaultCode), c.faultCode);
        EXPECT_EQ(W(info.m_sFaultString), c.faultString);
        EXPECT_EQ(W(info.m_sFaultDetail), c.faultDetail);
        EXPECT_EQ(response.read, c.responseRead);
        EXPECT_EQ(response.value, c.value);
        // Without a result record the outcome is the same.
        EXPECT_EQ(soap.Execute(request, nullptr, nullptr), c.result);
    }
}

TEST(SoapClientPeer, RequestEnvelopesReadByPythonsParser)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    CSOAPInterface soap;
    soap.SetUserAgent(L"Orsavel 1.0");
    ASSERT_EQ(soap.Init(L"urn:orsavel-test", peer.Url("/x/soap").c_str(), L"", L""), eSOAP_OK);
    TextsRequest request(L"setThings");
    request.texts = {L"a & b < c > d ]]> e \"q\" 'a'", L"\U0001D11E \U0001F600 \u00e9\u6771", L"", L"  spaced  "};
    TextsResponse response;
    CSOAPResponseInfo info;
    ASSERT_EQ(soap.Execute(request, &response, &info), eSOAP_OK);
    EXPECT_EQ(W(request.GetNamespace()), L"urn:orsavel-test") << "the default namespace filled in";
    EXPECT_EQ(response.verdict, L"ok");
    EXPECT_EQ(response.texts, request.texts);
    const std::string sent = peer.Last("/x/soap");
    for (const char* header : {"SOAPAction: \"\"", "Content-type: text/xml; charset=\"UTF-8\"", "User-Agent: Orsavel 1.0",
                               "Pragma: no-cache", "Cache-Control: no-cache", "Expires: 0"})
        EXPECT_NE(sent.find(header), std::string::npos) << header;
    EXPECT_EQ(sent.find("<?xml"), std::string::npos);
}

TEST(SoapClientPeer, InitExecuteAndTheirErrors)
{
    CSOAPInterface soap;
    TextsRequest request;
    CSOAPResponseInfo info;
    soap.Init(L"", L"", L"", L"");
    EXPECT_EQ(soap.Execute(request, nullptr, &info), eSOAP_NO_SERVICE_URL);
    soap.SetUseHTTPS(true);
    soap.Init(L"urn:d", L"http://127.0.0.1:1/a?u=http://x", L"", L"");
    EXPECT_EQ(W(soap.GetServiceURL()), L"https://127.0.0.1:1/a?u=https://x");
    soap.SetUseHTTPS(false);
    EXPECT_EQ(W(soap.GetServiceURL()), L"https://127.0.0.1:1/a?u=https://x") << "only the next Init";
    EXPECT_EQ(soap.Execute(request, nullptr, &info), eSOAP_HTTP_ERROR);
    EXPECT_EQ(W(request.GetNamespace()), L"urn:d") << "an empty namespace takes the default";
    soap.Init(L"urn:d", L"http://host.invalid/rdx", L"", L"");
    TextsRequest fresh;
    EXPECT_EQ(soap.Execute(fresh, nullptr, &info), eSOAP_HTTP_ERROR);
    EXPECT_EQ(info.m_nHTTPResult, eHTTP_HOST_NOT_RESOLVED);
    EXPECT_EQ(W(fresh.GetNamespace()), L"urn:d");
    EXPECT_EQ(W(soap.GetDefaultNamespace()), L"urn:d");
    // The client's own defaults are the exchange's time-outs.
    EXPECT_EQ(soap.GetHTTPInterface()->GetConnectionTimeout(), CSOAPInterface::kExecuteConnectTimeout);
    EXPECT_EQ(soap.GetHTTPInterface()->GetTransferTimeout(), CSOAPInterface::kExecuteTransferTimeout);
}

TEST(SoapClientPeer, WsdlFormOfInit)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    CSOAPInterface soap;
    CSOAPResponseInfo info;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(soap.Init(peer.Url("/x/wsdl/2").c_str(), L"", L"", &info), eSOAP_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900)) << "waited as Retry-After asked";
    EXPECT_EQ(peer.Hits("/x/wsdl/2"), 3);
    EXPECT_EQ(info.m_httpMessage.m_headerInfo.m_nStatusCode, 200);
    EXPECT_EQ(W(soap.GetDefaultNamespace()), L"urn:from-wsdl");
    EXPECT_EQ(W(soap.GetServiceURL()), peer.Url("/x/soap"));
    EXPECT_TRUE(soap.IsMethodSupported(L"getThingRequest"));
    EXPECT_FALSE(soap.IsMethodSupported(L"getThing"));
    // A 503 without Retry-After is not fetched again, and its page names no service.
    EXPECT_EQ(soap.Init(peer.Url("/x/status/503").c_str(), L"", L"", &info), eSOAP_WSDL_ERROR);
    EXPECT_EQ(peer.Hits("/x/status/503"), 1);
    EXPECT_EQ(info.m_httpMessage.m_headerInfo.m_nStatusCode, 503);
}

// Two threads on one client, a trace at level 7 to the client's own sink, and a cancel from a
// third thread that ends only the running exchange.
TEST(SoapClientPeer, TwoThreadsTraceAndCancel)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    TestSupport::CaptureSink messages;
    TestSupport::CaptureSink other;
    {
        TestSupport::LoggerScope scope(other, 7);
        CSOAPInterface soap;
        soap.SetLogger(&messages);
        ASSERT_EQ(soap.Init(L"urn:orsavel-test", peer.Url("/x/soap").c_str(), L"alice", L"p\u00e4ss:word"), eSOAP_OK);
        std::atomic<int> ok{0};
        auto run = [&](const wchar_t* text) {
            for (int i = 0; i < 10; ++i) {
                TextsRequest request(L"echo");
                request.texts = {text};
                TextsResponse response;
                if (soap.Execute(request, &response, nullptr) == eSOAP_OK && response.texts.size() == 1 &&
                    response.texts[0] == text)
                    ++ok;
            }
        };
        std::thread a(run, L"from a"), b(run, L"from b");
        a.join();
        b.join();
        EXPECT_EQ(ok.load(), 20);
        EXPECT_EQ(messages.Count(L"Sending echo: {"), 20);
        EXPECT_EQ(messages.Count(L"Received: {"), 20);
        EXPECT_FALSE(messages.Contains(L"p\u00e4ss:word"));
        EXPECT_FALSE(other.Contains(L"p\u00e4ss:word"));
        EXPECT_FALSE(other.Contains(L"Authorization"));

        ASSERT_EQ(soap.Init(L"urn:orsavel-test", peer.Url("/x/trickle").c_str(), L"", L""), eSOAP_OK);
        soap.SetExecuteTimeouts(5, 30);
        std::atomic<int> result{-1};
        std::thread slow([&] {
            TextsRequest request;
            CSOAPResponseInfo info;
            soap.Execute(request, nullptr, &info);
            result = info.m_nHTTPResult;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        soap.CancelCurrentRequest();
        soap.CloseCurrentConnection();
        slow.join();
        EXPECT_EQ(result.load(), eHTTP_CANCELLED);
    }
    Utils::CLogger::Instance().RemoveAdaptor(&other);
}

} // namespace
