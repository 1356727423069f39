// SOAP round trips per second on one kept connection to nginx on 127.0.0.1 (a fixed answer for
// every POST), envelope writing and reading included, beside a bare libcurl easy handle posting the
// same bytes with the same headers over its own kept connection, and both in one loop for their ratio.

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <chrono>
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

// The client as the profile-server adaptor uses it: the application's own name, one kept connection.
struct SoapClient {
    explicit SoapClient(const std::string& url)
    {
        soap.SetUserAgent(L"Orsavel/1.0");
        soap.Init(L"urn:bench", Utils::ConvertToUnicode(url.c_str()), L"", L"");
    }
    bool RoundTrip()
    {
        ThingRequest request;
        ThingResponse response;
        return soap.Execute(request, &response, nullptr) == eSOAP_OK && response.value == 42;
    }
    CSOAPInterface soap;
};

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The same envelope bytes and headers posted over a bare easy handle with its own kept connection.
struct BarePoster {
    explicit BarePoster(const std::string& target) : url(target)
    {
        ThingRequest request;
        request.SetNamespace(L"urn:bench");
        body = static_cast<const char*>(Utils::UnicodeToUTF8(request.Serialize()));
        curl = curl_easy_init();
        for (const char* h : {"SOAPAction: \"\"", "Content-type: text/xml; charset=\"UTF-8\"", "Pragma: no-cache",
                              "Cache-Control: no-cache", "Expires: 0"})
            headers = curl_slist_append(headers, h);
    }
    ~BarePoster()
    {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    bool Post()
    {
        answer.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Orsavel/1.0");
        return curl_easy_perform(curl) == CURLE_OK && answer.find("<value>42</value>") != std::string::npos;
    }
    std::string url, body, answer;
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
};

void BM_SoapRoundTrip(benchmark::State& state)
{
    Server& server = TheServer();
    if (!server.up) {
        state.SkipWithError("nginx did not start");
        return;
    }
    SoapClient client(server.url);
    for (auto _ : state) {
        if (!client.RoundTrip()) {
            state.SkipWithError("round trip failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoapRoundTrip)->UseRealTime();

void BM_BareCurlPost(benchmark::State& state)
{
    Server& server = TheServer();
    if (!server.up) {
        state.SkipWithError("nginx did not start");
        return;
    }
    BarePoster poster(server.url);
    for (auto _ : state) {
        if (!poster.Post()) {
            state.SkipWithError("post failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurlPost)->UseRealTime();

// Both in one loop, one after the other, the order swapped every round, each on its own kept
// connection: the load of a busy machine falls on both alike. soap_per_bare is the SOAP client's
// rate over the bare loop's (the goal is 0.8 or more).
void BM_SoapVsBare(benchmark::State& state)
{
    Server& server = TheServer();
    if (!server.up) {
        state.SkipWithError("nginx did not start");
        return;
    }
    SoapClient client(server.url);
    BarePoster poster(server.url);
    using Clock = std::chrono::steady_clock;
    Clock::duration soapTime{}, bareTime{};
    bool soapFirst = true;
    for (auto _ : state) {
        const Clock::time_point a = Clock::now();
        const bool firstOk = soapFirst ? client.RoundTrip() : poster.Post();
        const Clock::time_point b = Clock::now();
        const bool secondOk = soapFirst ? poster.Post() : client.RoundTrip();
        const Clock::time_point c = Clock::now();
        if (!firstOk || !secondOk) {
            state.SkipWithError("exchange failed");
            return;
        }
        soapTime += soapFirst ? b - a : c - b;
        bareTime += soapFirst ? c - b : b - a;
        soapFirst = !soapFirst;
    }
    if (soapTime.count() > 0)
        state.counters["soap_per_bare"] =
            std::chrono::duration<double>(bareTime).count() / std::chrono::duration<double>(soapTime).count();
}
BENCHMARK(BM_SoapVsBare)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
