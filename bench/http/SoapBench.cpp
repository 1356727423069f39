// SOAP round trips per second on one kept connection to nginx on 127.0.0.1 (a fixed answer for
// every POST), envelope writing and reading included, beside a bare libcurl easy handle posting the
// same bytes with the same headers over its own kept connection.

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../../tests/http/peers/HttpPeer.h"
#include "adaptor/soap/SOAPInterface.h"
#include "core/TextConversion.h"

namespace {

const char kAnswer[] = "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                       "<ns1:getThingResponse xmlns:ns1=\"urn:bench\"><value>42</value><name>thing</name>"
                       "</ns1:getThingResponse></soapenv:Body></soapenv:Envelope>";

class ThingRequest : public CSOAPMessage {
public:
    ThingRequest() { m_sMsgName = L"getThing"; }
    void SerializeContents(XML::CMarkup& writer) override
    {
        writer.AddElem(L"Handle", L"alice@example.com");
        writer.AddElem(L"Scope", L"all");
    }
};

class ThingResponse : public CSOAPMessage {
public:
    void DeserializeContents(XML::CMarkup& reader) override
    {
        if (reader.FindElem(L"value"))
            value = reader.GetDataAsInt();
    }
    int value = 0;
};

// One nginx for the whole run.
struct Server {
    Server()
    {
        char pattern[] = "/tmp/orsavel-soapbench-XXXXXX";
        dir = mkdtemp(pattern);
        up = nginx.Start(dir, kAnswer);
        const std::wstring path = nginx.Url("/rdx");
        url = "http" + std::string(path.begin(), path.end());
    }
    ~Server() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir, url;
    peertest::NginxPeer nginx;
    bool up = false;
};

Server& TheServer()
{
    static Server server;
    return server;
}

void BM_SoapRoundTrip(benchmark::State& state)
{
    Server& server = TheServer();
    if (!server.up) {
        state.SkipWithError("nginx did not start");
        return;
    }
    CSOAPInterface soap;
    // As the profile-server adaptor does: the application's own name.
    soap.SetUserAgent(L"Orsavel/1.0");
    soap.Init(L"urn:bench", Utils::ConvertToUnicode(server.url.c_str()), L"", L"");
    for (auto _ : state) {
        ThingRequest request;
        ThingResponse response;
        if (soap.Execute(request, &response, nullptr) != eSOAP_OK || response.value != 42) {
            state.SkipWithError("round trip failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoapRoundTrip)->UseRealTime();

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_BareCurlPost(benchmark::State& state)
{
    Server& server = TheServer();
    if (!server.up) {
        state.SkipWithError("nginx did not start");
        return;
    }
    ThingRequest request;
    request.SetNamespace(L"urn:bench");
    const std::string body = static_cast<const char*>(Utils::UnicodeToUTF8(request.Serialize()));
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const char* h : {"SOAPAction: \"\"", "Content-type: text/xml; charset=\"UTF-8\"", "Pragma: no-cache",
                          "Cache-Control: no-cache", "Expires: 0"})
        headers = curl_slist_append(headers, h);
    std::string answer;
    for (auto _ : state) {
        answer.clear();
        curl_easy_setopt(curl, CURLOPT_URL, server.url.c_str());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Orsavel/1.0");
        if (curl_easy_perform(curl) != CURLE_OK || answer.find("<value>42</value>") == std::string::npos) {
            state.SkipWithError("post failed");
            break;
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurlPost)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
