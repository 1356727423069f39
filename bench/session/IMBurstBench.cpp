// A burst of received instant messages: sipp sends 2,000 MESSAGEs from 500 senders through a Kamailio
// on 127.0.0.1 that this program starts, to our core logged in as alice (so that the bound of 100 IM
// sessions is in force: every new sender past it ends the session idle longest), and the same burst
// to baresip registered as bob. Both from sipp's send of each MESSAGE as its message trace notes it:
// ours to the Msg::CIMMessageReceivedEvent on a bus queue of this program (the body names the
// Call-ID), baresip's to its 200 at sipp. Median and 99th percentile of each, and their ratios (goal:
// at most 2).

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ChildProcess.h"
#include "CoreBenchMain.h"
#include "FakeMediaManager.h"
#include "Kamailio.h"
#include "KamailioController.h"
#include "Sipp.h"
#include "core/TextConversion.h"
#include "manager/msm/MasterSignalingManager.h"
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

// One MESSAGE per call from the senders of the injection file, its Call-ID in its body.
std::string BurstScenario()
{
    const std::string path = gDir + "/im-burst.xml";
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="im burst">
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

sent [call_id]]]>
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

// What sipp's message trace notes of each call: when its MESSAGE went out and when its 200 came in,
// in wall-clock seconds (0 for none), by Call-ID.
struct Exchange {
    double sent = 0;
    double answered = 0;
};
std::map<std::string, Exchange> Exchanges(const std::string& trace)
{
    std::map<std::string, Exchange> out;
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
            tm.tm_isdst = -1;
            const std::string whole = date + " " + time;
            const char* rest = strptime(whole.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
            at = static_cast<double>(mktime(&tm)) + (rest != nullptr && *rest == '.' ? std::atof(rest) : 0.0);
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
            Exchange& exchange = out[id];
            if (direction == eSent && exchange.sent == 0)
                exchange.sent = at;
            else if (direction == eReceived && ok && exchange.answered == 0)
                exchange.answered = at;
        }
    }
    return out;
}

// The wall-clock time of a moment of the monotonic clock that the collector notes arrivals on.
double WallSecondsOf(benchsupport::Clock::time_point at)
{
    const double offset = WallSeconds() - std::chrono::duration<double>(benchsupport::Clock::now().time_since_epoch()).count();
    return std::chrono::duration<double>(at.time_since_epoch()).count() + offset;
}

void BM_CoreReceivesBurst(benchmark::State& state)
{
    MediaTest::CFakeMediaManager media;
    const std::unique_ptr<Control::CMasterSignalingManager> msm = benchsupport::StartCore(media, gKamailio->port);
    if (msm == nullptr) {
        state.SkipWithError("the master signalling manager did not start");
        return;
    }
    CCollector waiter(L"tIMBurstBench");
    benchsupport::Clock::time_point loggedIn, active;
    if (benchsupport::LogInAlice(waiter, loggedIn, active) != 0) {
        state.SkipWithError("no login");
        msm->Terminate();
        return;
    }
    for (auto _ : state) {
        peertest::Sipp sipp;
        const bool sent = SendBurst("alice", sipp);
        // Each text names its Call-ID; the bus queue noted when it came.
        std::vector<std::pair<std::string, double>> arrivals;
        for (int i = 0; i < kMessages; ++i) {
            std::string callId;
            benchsupport::Clock::time_point arrived;
            const auto text = [&callId](const Msg::CBaseMessage& m) {
                auto* received = dynamic_cast<const Msg::CIMMessageReceivedEvent*>(&m);
                if (received == nullptr)
                    return false;
                const Utils::CStringA utf8 = Utils::UnicodeToUTF8(received->message.GetBuffer());
                const std::string body = utf8.GetBuffer() != nullptr ? utf8.GetBuffer() : "";
                callId = body.rfind("sent ", 0) == 0 ? body.substr(5) : "";
                return !callId.empty();
            };
            if (!waiter.Wait(text, &arrived, 30))
                break;
            arrivals.emplace_back(callId, WallSecondsOf(arrived));
        }
        const std::map<std::string, Exchange> exchanges = Exchanges(sipp.Messages());
        std::vector<double> ms;
        for (const auto& [callId, at] : arrivals)
            if (auto it = exchanges.find(callId); it != exchanges.end() && it->second.sent > 0)
                ms.push_back((at - it->second.sent) * 1000.0);
        if (!sent || ms.size() < kMessages) {
            state.SkipWithError(("burst incomplete: " + std::to_string(ms.size()) + " received\n" +
                                 sipp.Log().substr(0, 2000))
                                    .c_str());
            break;
        }
        gOurs = Percentiles(ms);
        state.counters["median_ms"] = gOurs.median;
        state.counters["p99_ms"] = gOurs.p99;
        state.counters["im_sessions_kept"] = msm->GetSessionList().GetNumIMSessions();
    }
    benchsupport::StopCore(*msm, waiter);
}
BENCHMARK(BM_CoreReceivesBurst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// baresip registered as bob answers each MESSAGE with 200 (its menu shows it).
void BM_BaresipReceivesBurst(benchmark::State& state)
{
    if (access("/usr/bin/baresip", X_OK) != 0) {
        state.SkipWithError("baresip not installed");
        return;
    }
    const std::string dir = gDir + "/baresip";
    fs::create_directories(dir);
    std::ofstream(dir + "/config") << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << peertest::FreePort(SOCK_DGRAM)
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
        std::vector<double> ms;
        for (const auto& [callId, exchange] : Exchanges(sipp.Messages()))
            if (exchange.sent > 0 && exchange.answered > 0)
                ms.push_back((exchange.answered - exchange.sent) * 1000.0);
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
    char pattern[] = "/tmp/orsavel-imburst-files-XXXXXX";
    gDir = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    const int status = benchsupport::RunCoreAgainstKamailio(
        &argc, argv, "imburst", gKamailio,
        [](Config::CConfigurationManager& config) {
            config.SetParameter(Config::eDiscoverKelvaneEnvironment, 0);
            config.SetParameter(Config::eEnableIM, true);
        },
        [] {
            if (gOurs.median > 0 && gBaresip.median > 0)
                std::printf("%d MESSAGEs from %d senders: ours median %.2f ms, p99 %.2f ms; baresip median %.2f ms, "
                            "p99 %.2f ms; ratio median %.2f, p99 %.2f (goal: at most 2)\n",
                            kMessages, kSenders, gOurs.median, gOurs.p99, gBaresip.median, gBaresip.p99,
                            gOurs.median / gBaresip.median, gOurs.p99 / gBaresip.p99);
        });
    std::error_code ec;
    fs::remove_all(gDir, ec);
    return status;
}
