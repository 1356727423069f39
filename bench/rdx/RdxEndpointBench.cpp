// The endpoint configuration download as the update thread runs it, from its started event to its
// ended event on the bus (request, exchange, answer read, cache write, buttons, parameters and events
// included), for a large answer (500 buttons) served by nginx on 127.0.0.1 with one fixed answer for
// every POST; beside the curl program posting the same request bytes with the same headers to the same
// nginx, and a bare libcurl easy handle doing the same over a kept connection. All three run in one
// loop: endpoint_per_curl is the download's time over the curl program's (the goal is 1.5 or less),
// endpoint_per_libcurl over the bare handle's (the exchange alone, without reading the answer).

#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../tests/peers/ChildProcess.h"
#include "LargeEndpointAnswer.h"
#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/TextConversion.h"
#include "config/ConfigurationManager.h"
#include "bus/MessageListener.h"
#include "message/MessageCategory.h"

namespace {

using Clock = std::chrono::steady_clock;

// nginx answering every POST to the service with the same file: the POST is refused by the static
// handler and its error page is the answer, served with 200.
struct Nginx {
    bool Start(const std::string& dir, const std::string& answer)
    {
        std::ofstream(dir + "/answer.xml") << answer;
        port = peertest::FreePort(SOCK_STREAM);
        std::ofstream conf(dir + "/nginx.conf");
        conf << "daemon off; master_process off; worker_processes 1; pid " << dir << "/nginx.pid;\n"
             << "error_log " << dir << "/nginx-error.log;\nevents { worker_connections 64; }\n"
             << "http { access_log off; keepalive_requests 100000; keepalive_timeout 60s;\n";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf << "  " << kind << "_temp_path " << dir << "/" << kind << ";\n";
        conf << "  server { listen 127.0.0.1:" << port << ";\n"
             << "    location = /axis/services/RDX { error_page 405 =200 /answer.xml; return 405; }\n"
             << "    location = /answer.xml { root " << dir << "; default_type text/xml; } } }\n";
        conf.close();
        if (!process.Start({"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf"}, dir + "/nginx.log"))
            return false;
        for (int i = 0; i < 100; ++i) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(s);
            if (up)
                return true;
            usleep(20000);
        }
        return false;
    }
    peertest::Process process;
    int port = 0;
};

// Times the started and ended events of the endpoint download as the bus delivers them.
class EndpointEvents : public IMessageListenerObserver {
public:
    EndpointEvents()
    {
        Utils::CArray<int> categories;
        categories.Add(Msg::ctCONFIG);
        m_listener.SetObserver(this);
        m_listener.SetMessageCategories(categories);
        m_listener.SetName(L"tRdxBench");
        m_listener.Run();
    }
    ~EndpointEvents() override { m_listener.End(); }
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> guard(m_mutex);
        if (auto* started = dynamic_cast<Msg::CRemoteDataDownloadStartedEvent*>(message)) {
            if (started->type == L"EndpointInfo")
                m_started = now;
        } else if (auto* ended = dynamic_cast<Msg::CRemoteDataDownloadEndedEvent*>(message)) {
            if (ended->type == L"EndpointInfo") {
                m_ended = now;
                m_code = ended->statusCode;
                ++m_count;
                m_changed.notify_all();
            }
        }
    }
    // Waits for the next ended event; its time since the started event, or a negative time.
    Clock::duration WaitNext(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_count >= count; }) || m_code != 0)
            return Clock::duration(-1);
        return m_ended - m_started;
    }

private:
    CMessageListener m_listener;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Clock::time_point m_started, m_ended;
    int m_code = -1;
    int m_count = 0;
};

class NullObserver : public IConfigDataObserver {
public:
    void OnConfigDataRead(CAdaptorInfo, eReturnCode, const Msg::CConfigData&) override {}
    void OnConfigDataWrite(CAdaptorInfo, eReturnCode) override {}
};

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The adaptor's own request bytes and headers over a bare easy handle with its own kept connection.
struct BarePoster {
    BarePoster(const std::string& target, const Utils::CStringW& ns) : url(target)
    {
        GetAllEndpointConfigurationRequest request;
        request.SetNamespace(ns);
        request.Handle = L"alice@example.com";
        for (const wchar_t* field :
             {L"ListOfRingerOnOffData", L"LinePreferenceInfo", L"MWExt", L"ListOfOneTouchDialData",
              L"ListOfButtonAssignments", L"SoftMenuKeyList", L"DialPlanData", L"ListOfSpeedDialData",
              L"ListOfMaintenanceData", L"ListOfTimers", L"VMONInfo", L"ListOfIdentities", L"ListOfNumberFormatRules",
              L"VMNumber"})
            request.Fields.Add(field);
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
        return curl_easy_perform(curl) == CURLE_OK && answer.find("</ConfigInfo>") != std::string::npos;
    }
    std::string url, body, answer;
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
};

extern "C" char** environ;

// One run of the curl program posting the request file; false when it failed.
bool PostWithCurlProgram(const std::string& url, const std::string& requestFile)
{
    std::vector<std::string> args = {"curl", "-sS", "-o", "/dev/null", "-f", "-X", "POST",
                                     "-H", "SOAPAction: \"\"", "-H", "Content-type: text/xml; charset=\"UTF-8\"",
                                     "-H", "Pragma: no-cache", "-H", "Cache-Control: no-cache", "-H", "Expires: 0",
                                     "-A", "Orsavel/1.0", "--data-binary", "@" + requestFile, url};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_EndpointDownloadVsCurl(benchmark::State& state)
{
    char pattern[] = "/tmp/orsavel-rdxbench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        setenv(name, (dir + "/" + name).c_str(), 1);
    Nginx nginx;
    if (!nginx.Start(dir, rdxbench::LargeAnswer())) {
        state.SkipWithError("nginx did not start");
        return;
    }
    Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
    config->Initialize();
    EndpointEvents events;
    NullObserver observer;
    auto adaptor = std::make_unique<RDX::CRDXDataAdaptor>();
    Utils::CAccount account;
    account.m_strUserName = L"alice@example.com";
    account.m_strLoginName = L"alice";
    if (adaptor->Initialize(account, L"127.0.0.1", nginx.port, false, 0, 1, 1, L"", L"Orsavel/1.0",
                            L"Kelvane Softphone", L"SP1", 0) != eRC_SUCCESS) {
        state.SkipWithError("adaptor did not start");
        return;
    }
    adaptor->RegisterConfigDataObserver(&observer);
    // Not primary: the parameters are built, but the user's settings are not read after each answer.
    adaptor->SetPrimary(false);
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port) + "/axis/services/RDX";
    BarePoster poster(url, adaptor->GetRDXNamespace());
    const std::string requestFile = dir + "/request.xml";
    std::ofstream(requestFile) << poster.body;

    Clock::duration endpointTime{}, curlTime{}, libcurlTime{};
    int round = 0;
    for (auto _ : state) {
        adaptor->BeginUpdateEndpointConfiguration();
        const Clock::duration download = events.WaitNext(++round);
        const Clock::time_point a = Clock::now();
        const bool posted = poster.Post();
        const Clock::time_point b = Clock::now();
        const bool program = PostWithCurlProgram(url, requestFile);
        const Clock::time_point c = Clock::now();
        if (download.count() < 0 || !posted || !program) {
            state.SkipWithError("exchange failed");
            break;
        }
        endpointTime += download;
        libcurlTime += b - a;
        curlTime += c - b;
        state.SetIterationTime(std::chrono::duration<double>(download).count());
    }
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    if (curlTime.count() > 0 && libcurlTime.count() > 0) {
        state.counters["endpoint_per_curl"] = seconds(endpointTime) / seconds(curlTime);
        state.counters["endpoint_per_libcurl"] = seconds(endpointTime) / seconds(libcurlTime);
        state.counters["curl_ms"] = 1000 * seconds(curlTime) / static_cast<double>(round);
    }
    adaptor->UnregisterConfigDataObserver(&observer);
    adaptor->Terminate();
    adaptor.reset();
    config->Terminate();
    Config::CConfigurationManager::Destroy();
    nginx.process.Stop();
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_EndpointDownloadVsCurl)->UseManualTime()->Iterations(30);

} // namespace

BENCHMARK_MAIN();
