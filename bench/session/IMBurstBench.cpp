// A burst of received instant messages: sipp sends 2,000 MESSAGEs from 500 senders through a Kamailio
// on 127.0.0.1 that this program starts, to our core logged in as alice (so that the bound of 100 IM
// sessions is in force: every new sender past it ends the session idle longest), and the same burst
// to baresip registered as bob. Ours: from sipp's send (the time it writes into each body) to the
// Msg::CIMMessageReceivedEvent on a bus queue of this program. baresip's: from sipp's send to
// baresip's 200 at sipp (sipp's message trace). Median and 99th percentile of each, and their
// ratios (goal: at most 2).

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ChildProcess.h"
#include "FakeMediaManager.h"
#include "Kamailio.h"
#include "KamailioController.h"
#include "LoopbackSignalling.h"
#include "Sipp.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "core/TextConversion.h"
#include "manager/config/ConfigurationManager.h"
#include "manager/message/CoreMsgManager.h"
#include "manager/message/MessageListener.h"
#include "manager/msm/MasterSignalingManager.h"
#include "manager/network/NetworkManager.h"
#include "manager/session/SessionList.h"
#include "message/catalogue/Calls.h"

namespace fs = std::filesystem;
using benchsupport::CCollector;
using benchsupport::Median;

namespace {

constexpr int kMessages = 2000;
constexpr int kSenders = 500;

peertest::Kamailio* gKamailio = nullptr;
std::string gDir;

struct Figures {
    double median = 0;
    double p99 = 0;
};
Figures gOurs;
Figures gBaresip;

double WallSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Figures Percentiles(std::vector<double> ms)
{
    Figures out;
    if (ms.empty())
        return out;
    std::sort(ms.begin(), ms.end());
    out.median = Median(ms);
    out.p99 = ms[static_cast<size_t>(std::ceil(0.99 * static_cast<double>(ms.size()))) - 1];
    return out;
}

// One MESSAGE per call from the senders of the injection file, the wall-clock time of its send in
// its body.
std::string BurstScenario()
{
    const std::string path = gDir + "/im-burst.xml";
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="im burst">
  <nop>
    <action>
      <gettimeofday assign_to="seconds,microseconds"/>
    </action>
  </nop>
  <send retrans="500">
    <![CDATA[
MESSAGE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
Max-Forwards: 70
From: "[field1]" <sip:[field0]@[remote_ip]>;tag=[pid]b[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 MESSAGE
Content-Type: text/plain
Content-Length: [len]

sent [$seconds] [$microseconds]]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="200"/>
</scenario>
)";
    std::ofstream senders(gDir + "/senders.csv");
    senders << "SEQUENTIAL\n";
    for (int i = 0; i < kSenders; ++i)
        senders << "sender" << i << ";Sender " << i << "\n";
    return path;
}

// sipp sends the burst to the user through the server; false when it did not complete.
bool SendBurst(const std::string& user, peertest::Sipp& sipp)
{
    sipp.calls = kMessages;
    sipp.timeout = "120s";
    if (!sipp.Start({"-sf", BurstScenario(), "-inf", gDir + "/senders.csv", "-s", user, "-r", "400", "-l", "200",
                     "127.0.0.1:" + std::to_string(gKamailio->port)}))
        return false;
    return sipp.Wait(150000) == 0;
}

// The received texts with the wall-clock time the bus delivered each to this program's queue.
class CReceived : public IMessageListenerObserver {
public:
    CReceived()
    {
        Utils::CArray<int> categories;
        categories.Add(Msg::ctSESSION);
        m_Listener.SetObserver(this);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetName(L"tIMBurstBench");
        m_Listener.Run();
    }
    ~CReceived() override { m_Listener.End(); }
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        auto* received = dynamic_cast<Msg::CIMMessageReceivedEvent*>(message);
        if (received == nullptr)
            return;
        const double at = WallSeconds();
        const Utils::CStringA text = Utils::UnicodeToUTF8(received->message.GetBuffer());
        double seconds = 0, microseconds = 0;
        if (std::sscanf(text.GetBuffer() != nullptr ? text.GetBuffer() : "", "sent %lf %lf", &seconds, &microseconds) != 2)
            return;
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Ms.push_back((at - (seconds + microseconds / 1e6)) * 1000.0);
        m_Changed.notify_all();
    }
    std::vector<double> Wait(size_t count, int seconds)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_Ms.size() >= count; });
        return m_Ms;
    }

private:
    CMessageListener m_Listener;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<double> m_Ms;
};

void BM_CoreReceivesBurst(benchmark::State& state)
{
    MediaTest::CFakeMediaManager media;
    auto msm = std::make_unique<Control::CMasterSignalingManager>();
    benchsupport::UseKamailioController(*msm, gKamailio->port);
    msm->SetMediaManager(&media);
    if (!msm->Initialize()) {
        state.SkipWithError("the master signalling manager did not start");
        return;
    }
    CCollector waiter(L"tIMBurstWaiter");
    benchsupport::Clock::time_point loggedIn, active;
    if (benchsupport::LogInAlice(waiter, loggedIn, active) != 0) {
        state.SkipWithError("no login");
        msm->Terminate();
        return;
    }
    for (auto _ : state) {
        CReceived received;
        peertest::Sipp sipp;
        const bool sent = SendBurst("alice", sipp);
        const std::vector<double> ms = received.Wait(kMessages, 30);
        if (!sent || ms.size() < kMessages) {
            state.SkipWithError(("burst incomplete: " + std::to_string(ms.size()) + " received\n" +
                                 sipp.Log().substr(0, 2000)).c_str());
            break;
        }
        gOurs = Percentiles(ms);
        state.counters["median_ms"] = gOurs.median;
        state.counters["p99_ms"] = gOurs.p99;
        state.counters["im_sessions_kept"] = msm->GetSessionList().GetNumIMSessions();
    }
    Msg::CLogoffRequest logoff;
    logoff.forceLogoff = true;
    logoff.sourceQueueId = waiter.QueueId();
    CCoreMsgManager::Instance()->PutMessage(&logoff, 0);
    waiter.Wait([](const Msg::CBaseMessage& m) { return dynamic_cast<const Msg::CLogoffResponse*>(&m) != nullptr; });
    msm->Terminate();
}
BENCHMARK(BM_CoreReceivesBurst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// sipp's message trace: for each Call-ID the time its MESSAGE went out and the time its 200 came in.
std::vector<double> SendToOk(const std::string& trace)
{
    std::map<std::string, double> sent;
    std::vector<double> ms;
    std::istringstream in(trace);
    std::string line, date, time;
    double at = 0;
    enum { eNone, eSent, eReceived } direction = eNone;
    bool ok = false;
    while (std::getline(in, line)) {
        if (line.rfind("----------", 0) == 0) {
            std::istringstream stamp(line.substr(line.find_first_not_of('-')));
            stamp >> date >> time;
            std::tm tm{};
            const std::string whole = date + " " + time;
            const char* rest = strptime(whole.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
            at = static_cast<double>(timegm(&tm)) + (rest != nullptr && *rest == '.' ? std::atof(rest) : 0.0);
            direction = eNone;
            ok = false;
        } else if (line.find("message sent") != std::string::npos) {
            direction = eSent;
        } else if (line.find("message received") != std::string::npos) {
            direction = eReceived;
        } else if (line.rfind("SIP/2.0 200", 0) == 0) {
            ok = true;
        } else if (line.rfind("Call-ID:", 0) == 0) {
            std::string id = line.substr(8);
            id.erase(0, id.find_first_not_of(' '));
            id.erase(id.find_last_not_of("\r ") + 1);
            if (direction == eSent && sent.count(id) == 0)
                sent[id] = at;
            else if (direction == eReceived && ok && sent.count(id) != 0) {
                ms.push_back((at - sent[id]) * 1000.0);
                sent.erase(id);
            }
        }
    }
    return ms;
}

// baresip registered as bob answers each MESSAGE with 200 (its menu shows it).
void BM_BaresipReceivesBurst(benchmark::State& state)
{
    if (access("/usr/bin/baresip", X_OK) != 0) {
        state.SkipWithError("baresip not installed");
        return;
    }
    const std::string dir = gDir + "/baresip";
    fs::create_directories(dir);
    std::ofstream(dir + "/config") << "poll_method epoll\nsip_listen 127.0.0.1:" << peertest::FreePort(SOCK_DGRAM)
                                   << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
                                      "module_app account.so\nmodule_app menu.so\n"
                                      "audio_player aubridge,nil\naudio_source aubridge,nil\n";
    std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1:" << gKamailio->port
                                     << ";transport=udp>;auth_pass=b0b;regint=60\n";
    peertest::Process baresip;
    baresip.Start({"/usr/bin/baresip", "-f", dir}, dir + "/baresip.log");
    // Registered once Kamailio's location table names bob.
    for (int i = 0; i < 100 && gKamailio->Log().find("bob") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto _ : state) {
        peertest::Sipp sipp;
        const bool sent = SendBurst("bob", sipp);
        const std::vector<double> ms = SendToOk(sipp.Messages());
        if (!sent || ms.size() < kMessages) {
            state.SkipWithError(("burst incomplete: " + std::to_string(ms.size()) + " answered\n" +
                                 sipp.Log().substr(0, 2000))
                                    .c_str());
            break;
        }
        gBaresip = Percentiles(ms);
        state.counters["median_ms"] = gBaresip.median;
        state.counters["p99_ms"] = gBaresip.p99;
    }
    baresip.Stop();
}
BENCHMARK(BM_BaresipReceivesBurst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!peertest::Kamailio::Installed() || !peertest::Sipp::Installed()) {
        std::fprintf(stderr, "kamailio and sipp are needed\n");
        return 1;
    }
    char pattern[] = "/tmp/orsavel-imburst-XXXXXX";
    gDir = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    for (const std::string& entry : benchsupport::PrivateHome(gDir)) {
        const size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    auto* config = Config::CConfigurationManager::Instance();
    if (!config->Initialize()) {
        std::fprintf(stderr, "the configuration did not start\n");
        return 1;
    }
    config->SetParameter(Config::eDiscoverKelvaneEnvironment, 0);
    config->SetParameter(Config::eEnableIM, true);
    config->SetOverridingUASListenPort(0);
    benchsupport::StartLoopbackSignalling();
    int status = 0;
    {
        peertest::Kamailio kamailio;
        kamailio.configFile = "adaptor-kamailio.cfg";
        if (!kamailio.Start({{"alice", "s3cret"}, {"bob", "b0b"}})) {
            std::fprintf(stderr, "kamailio did not start:\n%s\n", kamailio.Log().c_str());
            status = 1;
        } else {
            gKamailio = &kamailio;
            benchmark::RunSpecifiedBenchmarks();
            gKamailio = nullptr;
            if (gOurs.median > 0 && gBaresip.median > 0)
                std::printf("%d MESSAGEs from %d senders: ours median %.2f ms, p99 %.2f ms; baresip median %.2f ms, "
                            "p99 %.2f ms; ratio median %.2f, p99 %.2f (goal: at most 2)\n",
                            kMessages, kSenders, gOurs.median, gOurs.p99, gBaresip.median, gBaresip.p99,
                            gOurs.median / gBaresip.median, gOurs.p99 / gBaresip.p99);
        }
    }
    benchmark::Shutdown();
    CUANetworkInterface::Instance()->Terminate();
    Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
    config->Terminate();
    Config::CConfigurationManager::Destroy();
    std::error_code ec;
    fs::remove_all(gDir, ec);
    return status;
}
