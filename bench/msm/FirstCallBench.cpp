// Start to first call: from the start of a process through login to the 200 of its first call at a
// far end on 127.0.0.1, through a Kamailio that this program starts. Our core runs in a child
// process (this program again, with --first-call): the bus, the configuration and the master
// signalling manager start, the login goes out, and a create-session request follows as soon as
// the line is active. Beside it, baresip starts with the same account and dials the same far end at
// once. The far end answers at once and notes when each 200 left. Median of 10 each, in the same
// run; the child's own time stamps say where the time goes.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FakeMediaManager.h"
#include "FixedNetworkAdaptor.h"
#include "Kamailio.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "core/net/TransportManager.h"
#include "core/security/TLSSocket.h"
#include "manager/config/ConfigurationManager.h"
#include "manager/message/CoreMsgManager.h"
#include "manager/message/MessageListener.h"
#include "manager/message/SocketConnectionEventPoster.h"
#include "manager/msm/MasterSignalingManager.h"
#include "manager/network/NetworkManager.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

peertest::Kamailio* gKamailio = nullptr;
std::string gSelf;

// Nanoseconds of the monotonic clock, comparable between processes of this machine.
long long Now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
double Ms(long long ns) { return static_cast<double>(ns) / 1e6; }

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The far end: answers every INVITE with 200 at once (with an answer SDP) and every BYE with 200,
// and notes when the 200 of each new INVITE left.
class CFarEnd {
public:
    CFarEnd()
    {
        m_nSocket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_nSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CFarEnd()
    {
        m_bStop = true;
        m_Thread.join();
        close(m_nSocket);
    }
    // The time the next call's 200 left; -1 when none came in time.
    long long NextAnswer(int seconds)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (!m_Changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return !m_Answers.empty(); }))
            return -1;
        const long long at = m_Answers.front();
        m_Answers.erase(m_Answers.begin());
        return at;
    }
    void Forget()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Answers.clear();
    }
    int port = 0;

private:
    static std::string Header(const std::string& message, const std::string& name)
    {
        std::string out;
        size_t at = 0;
        while ((at = message.find("\r\n" + name + ":", at)) != std::string::npos) {
            const size_t start = at + 2;
            const size_t end = message.find("\r\n", start);
            out += message.substr(start, end - start) + "\r\n";
            at = end;
        }
        return out;
    }
    void Reply(const std::string& request, const sockaddr_in& to, bool withBody)
    {
        std::string to_ = Header(request, "To");
        if (to_.find("tag=") == std::string::npos)
            to_.insert(to_.size() - 2, ";tag=far" + std::to_string(++m_nTag));
        std::string body;
        if (withBody)
            body = "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                   "m=audio 40990 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        std::string wire = "SIP/2.0 200 OK\r\n" + Header(request, "Via") + Header(request, "Record-Route") +
                           Header(request, "From") + to_ + Header(request, "Call-ID") + Header(request, "CSeq") +
                           "Contact: <sip:far@127.0.0.1:" + std::to_string(port) + ">\r\n" +
                           (withBody ? "Content-Type: application/sdp\r\n" : "") +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sendto(m_nSocket, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void Run()
    {
        char buffer[8192];
        while (!m_bStop) {
            pollfd p{m_nSocket, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(m_nSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            const std::string message(buffer, static_cast<size_t>(n));
            if (message.rfind("INVITE ", 0) == 0) {
                const std::string callId = Header(message, "Call-ID");
                const bool repeated = callId == m_strLastCallId;
                m_strLastCallId = callId;
                Reply(message, from, true);
                if (repeated)
                    continue;
                const long long sent = Now();
                std::lock_guard<std::mutex> guard(m_Lock);
                m_Answers.push_back(sent);
                m_Changed.notify_all();
            } else if (message.rfind("BYE ", 0) == 0 || message.rfind("CANCEL ", 0) == 0) {
                Reply(message, from, false);
            }
        }
    }

    int m_nSocket = -1;
    int m_nTag = 0;
    std::string m_strLastCallId;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<long long> m_Answers;
};

// Waits on the bus for a message that the predicate accepts.
class CWaiter : public IMessageListenerObserver {
public:
    CWaiter()
    {
        Utils::CArray<int> categories;
        categories.Add(Msg::ctREG);
        categories.Add(Msg::ctSESSION);
        m_Listener.SetObserver(this);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetName(L"tFirstCall");
        m_Listener.Run();
    }
    ~CWaiter() override { m_Listener.End(); }
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Messages.emplace_back(message->Clone());
        m_Changed.notify_all();
    }
    bool Wait(const std::function<bool(const Msg::CBaseMessage&)>& wanted, int seconds = 10)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
            for (const auto& m : m_Messages)
                if (wanted(*m))
                    return true;
            return false;
        });
    }
    int QueueId() const { return m_Listener.GetQueueId(); }

private:
    CMessageListener m_Listener;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::unique_ptr<Msg::CBaseMessage>> m_Messages;
};

// The child: start, log in, call; prints its time stamps ("stamp NAME NS") and ends.
int FirstCallChild(int kamailioPort, int farPort)
{
    const long long entered = Now();
    auto* config = Config::CConfigurationManager::Instance();
    if (!config->Initialize())
        return 2;
    config->SetParameter(Config::eDiscoverKelvaneEnvironment, 0);
    config->SetOverridingUASListenPort(0);
    Network::CNetworkManager::Instance()->SetNetworkAdaptor(
        std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
    CNQSIPAdaptor::Install();
    CSocketConnectionEventPoster::Install();
    Utils::CTransportManager::Instance()->SetSocketFactory(SecurityUtils::CSocketFactory::Instance());
    Utils::CTransportManager::Instance()->Initialize();
    const long long configured = Now();
    MediaTest::CFakeMediaManager media;
    auto msm = std::make_unique<Control::CMasterSignalingManager>();
    msm->SetControllerListSource([kamailioPort](Utils::CArray<Config::CSipConfigParameter>& list) {
        Config::CSipConfigParameter record;
        record.SetProxyServer(L"127.0.0.1");
        record.SetTransportPort(kamailioPort);
        record.SetTransportType(eTransportUDP);
        list.Add(record);
    });
    msm->SetMediaManager(&media);
    if (!msm->Initialize())
        return 3;
    CWaiter waiter;
    const long long started = Now();
    Msg::CLoginRequest login;
    login.username = L"alice";
    login.password = L"s3cret";
    login.sourceQueueId = waiter.QueueId();
    CCoreMsgManager::Instance()->PutMessage(&login, 0);
    if (!waiter.Wait([](const Msg::CBaseMessage& m) {
            auto* r = dynamic_cast<const Msg::CLoginResponse*>(&m);
            return r != nullptr && r->statusCode == 0;
        }))
        return 4;
    const long long loggedIn = Now();
    // The line takes calls once it is active.
    if (!waiter.Wait([](const Msg::CBaseMessage& m) { return dynamic_cast<const Msg::CSMActivationCompleteEvent*>(&m); }))
        return 5;
    const long long active = Now();
    Msg::CCreateSessionRequest create;
    create.targetId = Msg::eTargetAllManagers;
    create.mediaType = L"audio";
    create.remoteAddress = ("service@127.0.0.1:" + std::to_string(farPort)).c_str();
    create.requestId = 1;
    create.sourceQueueId = waiter.QueueId();
    CCoreMsgManager::Instance()->PutMessage(&create, 0);
    const bool established =
        waiter.Wait([](const Msg::CBaseMessage& m) { return dynamic_cast<const Msg::CEstablishedEvent*>(&m); });
    std::printf("stamp entered %lld\nstamp configured %lld\nstamp started %lld\nstamp logged_in %lld\n"
                "stamp active %lld\n",
                entered, configured, started, loggedIn, active);
    std::fflush(stdout);
    // What comes after the call is not measured: the process ends without its teardown.
    std::_Exit(established ? 0 : 6);
}

std::map<std::string, long long> Stamps(const std::string& log)
{
    std::map<std::string, long long> out;
    std::istringstream in(log);
    std::string word, name;
    long long value = 0;
    while (in >> word)
        if (word == "stamp" && in >> name >> value)
            out[name] = value;
    return out;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempDir(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

int FreeUdpPort()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

double gCoreMedian = 0;
double gBaresipMedian = 0;

void BM_CoreStartToFirstCall(benchmark::State& state)
{
    CFarEnd far;
    std::vector<double> total, toMain, toConfigured, toStarted, toLoggedIn, toActive, toAnswer;
    int failed = 0;
    for (auto _ : state) {
        const std::string home = TempDir("firstcall-core");
        std::vector<std::string> env;
        for (const char* kind : {"DATA", "CONFIG", "CACHE", "RUNTIME"}) {
            const std::string folder = home + "/" + kind;
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
            env.push_back(std::string("XDG_") + kind + (std::string(kind) == "RUNTIME" ? "_DIR=" : "_HOME=") + folder);
        }
        far.Forget();
        peertest::Process child;
        const long long spawned = Now();
        child.Start({gSelf, "--first-call", std::to_string(gKamailio->port), std::to_string(far.port)},
                    home + "/child.log", env);
        const long long answered = far.NextAnswer(15);
        const int status = child.Wait(15000);
        const auto stamps = Stamps(ReadFile(home + "/child.log"));
        std::error_code ec;
        fs::remove_all(home, ec);
        if (answered < 0 || status != 0 || stamps.size() < 5) {
            ++failed;
            continue;
        }
        total.push_back(Ms(answered - spawned));
        toMain.push_back(Ms(stamps.at("entered") - spawned));
        toConfigured.push_back(Ms(stamps.at("configured") - stamps.at("entered")));
        toStarted.push_back(Ms(stamps.at("started") - stamps.at("configured")));
        toLoggedIn.push_back(Ms(stamps.at("logged_in") - stamps.at("started")));
        toActive.push_back(Ms(stamps.at("active") - stamps.at("logged_in")));
        toAnswer.push_back(Ms(answered - stamps.at("active")));
    }
    gCoreMedian = Median(total);
    state.counters["failed"] = failed;
    state.counters["start_to_200_ms"] = gCoreMedian;
    state.counters["exec_to_main_ms"] = Median(toMain);
    state.counters["configuration_ms"] = Median(toConfigured);
    state.counters["master_start_ms"] = Median(toStarted);
    state.counters["login_ms"] = Median(toLoggedIn);
    state.counters["activation_ms"] = Median(toActive);
    state.counters["call_to_200_ms"] = Median(toAnswer);
}
BENCHMARK(BM_CoreStartToFirstCall)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// baresip with the same account, registering, dialling the same far end through the same server as
// soon as it has started.
void BM_BaresipStartToFirstCall(benchmark::State& state)
{
    if (access("/usr/bin/baresip", X_OK) != 0) {
        state.SkipWithError("baresip not installed");
        return;
    }
    CFarEnd far;
    std::vector<double> total;
    int failed = 0;
    for (auto _ : state) {
        const std::string dir = TempDir("firstcall-baresip");
        std::ofstream(dir + "/config") << "poll_method epoll\nsip_listen 127.0.0.1:" << FreeUdpPort()
                                       << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
                                          "module_app account.so\nmodule_app menu.so\n"
                                          "audio_player aubridge,nil\naudio_source aubridge,nil\n";
        std::ofstream(dir + "/accounts") << "<sip:alice@127.0.0.1:" << gKamailio->port
                                         << ";transport=udp>;auth_pass=s3cret;regint=3600\n";
        far.Forget();
        peertest::Process baresip;
        const long long spawned = Now();
        baresip.Start({"/usr/bin/baresip", "-f", dir, "-e",
                       "/dial sip:service@127.0.0.1:" + std::to_string(far.port)},
                      dir + "/baresip.log");
        const long long answered = far.NextAnswer(15);
        baresip.Stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (answered < 0) {
            ++failed;
            continue;
        }
        total.push_back(Ms(answered - spawned));
    }
    gBaresipMedian = Median(total);
    state.counters["failed"] = failed;
    state.counters["start_to_200_ms"] = gBaresipMedian;
}
BENCHMARK(BM_BaresipStartToFirstCall)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--first-call") == 0)
        return FirstCallChild(std::atoi(argv[2]), std::atoi(argv[3]));
    gSelf = fs::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    if (!peertest::Kamailio::Installed()) {
        fprintf(stderr, "kamailio is needed\n");
        return 1;
    }
    int status = 0;
    {
        peertest::Kamailio kamailio;
        kamailio.configFile = "adaptor-kamailio.cfg";
        if (!kamailio.Start({{"alice", "s3cret"}})) {
            fprintf(stderr, "kamailio did not start:\n%s\n", kamailio.Log().c_str());
            status = 1;
        } else {
            gKamailio = &kamailio;
            benchmark::RunSpecifiedBenchmarks();
            gKamailio = nullptr;
            if (gCoreMedian > 0 && gBaresipMedian > 0)
                printf("start to first call: ours %.1f ms, baresip %.1f ms, ratio %.2f (goal: at most 1)\n",
                       gCoreMedian, gBaresipMedian, gCoreMedian / gBaresipMedian);
        }
    }
    benchmark::Shutdown();
    return status;
}
