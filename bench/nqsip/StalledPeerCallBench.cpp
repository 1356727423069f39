// Call set-up over TCP through a Kamailio on 127.0.0.1 that this program starts, to a sipp answerer:
// the time from the call placed to its answer reported, by the line manager with its own transport,
// once with every peer reading and once while the peer of another connection has stopped reading
// (a page waits for it in that connection's outbox); beside baresip placing the same call through
// the same server, timed from its dial command to its "established" report. The medians and their
// ratios are printed at the end (goals: the stalled run within 1.2 of the free one, and at most 1.5
// times baresip's).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "../../tests/peers/PythonPeer.h"
#include "LineSetPeerSupport.h"
#include "external/nqsip/Source/Managers/LMSipServer.h"

using namespace linesetpeer;

namespace {

using Clock = std::chrono::steady_clock;

Kamailio* gKamailio = nullptr;
Sipp* gFar = nullptr;
void* gQueue = nullptr;
int gPort = 0;
double gMedian[3] = {0, 0, 0};

CSIPServer* Server() { return CLineManager::GetMgrInstance()->GetSIPServer(); }

// The next event of that name within the time, others passed over.
bool WaitFor(const std::string& name, int seconds = 5)
{
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::string taken, payload;
    while (Clock::now() < end) {
        if (!TakeEvent(gQueue, taken, payload)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        if (taken == name)
            return true;
    }
    return false;
}

std::string LineSet(const std::string& user, const std::string& proxy)
{
    std::string set = "sip:" + user + "@127.0.0.1:" + std::to_string(gPort);
    InitializeLineSet(T("127.0.0.1"), set.data(), 313, T("Orsavel/1"), 3002, 0, 0, gPort, 1);
    SetDefaultProxy(set.data(), T(""), T(proxy.c_str()), 0);
    return set;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Argument 1: a listener that accepts and never reads holds a page in its connection's outbox
// throughout the run.
void BM_CallSetupOverTcp(benchmark::State& state)
{
    const bool stalled = state.range(0) != 0;
    peertest::PythonPeer listener;
    if (stalled) {
        if (!listener.Start(std::string(ORSAVEL_TEST_DIR) + "/../../peers/stalled_listener.py", {})) {
            state.SkipWithError("the stalled listener did not start");
            return;
        }
        // A small system buffer and a long stall time: the page's bytes wait in the outbox.
        Server()->SetSendBounds(NQSIP::CTCPSocket::kMaxUnsentBytes, 120000, 4096);
        const std::string sink = "sip:sink@127.0.0.1:" + std::to_string(listener.port) + ";transport=tcp";
        std::string pager = LineSet("pager", sink);
        std::string page(64 * 1024, 'x');
        sLMContent text{};
        std::strcpy(text.contentType, "text/plain");
        text.data = page.data();
        text.length = (int32_t)page.size();
        int id = -1;
        LineReserve(pager.data(), &id, nullptr, T("Alice"), 0);
        LinePageMessage(pager.data(), id, T(sink.c_str()), &text, 1, 0);
        if (!listener.WaitFor("accepted 1")) {
            state.SkipWithError("the stalled listener took no connection");
            return;
        }
        Server()->SetSendBounds(NQSIP::CTCPSocket::kMaxUnsentBytes, NQSIP::CTCPSocket::kSendStallMs, 0);
    }
    const std::string proxy = "sip:127.0.0.1:" + std::to_string(gKamailio->port) + ";transport=tcp";
    std::string caller = LineSet(stalled ? "alice2" : "alice1", proxy);
    const std::string target = "sip:far@127.0.0.1:" + std::to_string(gFar->port) + ";transport=tcp";
    Audio audio;
    std::vector<double> setups;
    int failed = 0;
    for (auto _ : state) {
        int id = -1;
        const auto start = Clock::now();
        LineReserve(caller.data(), &id, nullptr, T("Alice"), 0);
        LineMakeCall(caller.data(), id, T(target.c_str()), &audio.media, 1, nullptr, 0, -1, nullptr, nullptr, nullptr,
                     0, 0, false, false, 0, false, false);
        if (!WaitFor("REMOTE_CONNECT")) {
            ++failed;
            continue;
        }
        setups.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        LineHangup(caller.data(), id, 0, false);
        if (!WaitFor("LOCAL_DISCONNECT"))
            ++failed;
        state.ResumeTiming();
    }
    state.counters["failed"] = failed;
    state.counters["setup_ms"] = Median(setups);
    gMedian[stalled ? 1 : 0] = Median(setups);
}
BENCHMARK(BM_CallSetupOverTcp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// Whether the text holds "established" in any case.
bool SaysEstablished(std::string text)
{
    for (char& c : text)
        c = (char)std::tolower((unsigned char)c);
    return text.find("established") != std::string::npos;
}

// baresip through the same server to the same answerer over TCP: from the dial command on its UDP
// console until it reports the call established (on the console, or in its log).
void BM_BaresipCallSetupOverTcp(benchmark::State& state)
{
    if (access("/usr/bin/baresip", X_OK) != 0) {
        state.SkipWithError("baresip not installed");
        return;
    }
    char pattern[] = "/tmp/stalledbench-baresip-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = pattern;
    const int console = peertest::FreePort(SOCK_DGRAM);
    std::ofstream(dir + "/config") << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << peertest::FreePort(SOCK_STREAM)
                                   << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule cons.so\n"
                                      "cons_listen 127.0.0.1:" << console
                                   << "\nmodule_app account.so\nmodule_app menu.so\n"
                                      "audio_player aubridge,nil\naudio_source aubridge,nil\n";
    std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1;transport=tcp>;outbound=\"sip:127.0.0.1:"
                                     << gKamailio->port << ";transport=tcp;lr\";regint=0\n";
    peertest::Process baresip;
    const std::string log = dir + "/baresip.log";
    baresip.Start({"/usr/bin/baresip", "-f", dir}, log);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(console));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](const std::string& command) {
        sendto(s, command.data(), command.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    // Ready once its console answers.
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        send("/help\n");
        pollfd p{s, POLLIN, 0};
        ready = poll(&p, 1, 50) > 0;
    }
    char buffer[8192];
    while (recv(s, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    const std::string target = "sip:far@127.0.0.1:" + std::to_string(gFar->port) + ";transport=tcp";
    std::vector<double> setups;
    int failed = 0;
    size_t logSeen = peertest::ReadFile(log).size();
    for (auto _ : state) {
        const auto start = Clock::now();
        send("/dial " + target + "\n");
        bool established = false;
        const auto end = start + std::chrono::seconds(5);
        while (!established && Clock::now() < end) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 1) > 0) {
                const ssize_t n = recv(s, buffer, sizeof buffer, 0);
                established = n > 0 && SaysEstablished(std::string(buffer, (size_t)n));
            }
            if (!established) {
                const std::string text = peertest::ReadFile(log);
                established = text.size() > logSeen && SaysEstablished(text.substr(logSeen));
            }
        }
        if (!established) {
            ++failed;
            continue;
        }
        setups.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        send("/hangup\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (recv(s, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        logSeen = peertest::ReadFile(log).size();
        state.ResumeTiming();
    }
    close(s);
    baresip.Stop();
    if (setups.empty()) {
        const std::string text = peertest::ReadFile(log);
        fprintf(stderr, "baresip placed no call:\n%s\n", text.substr(text.size() > 3000 ? text.size() - 3000 : 0).c_str());
    }
    state.counters["failed"] = failed;
    state.counters["setup_ms"] = Median(setups);
    gMedian[2] = Median(setups);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_BaresipCallSetupOverTcp)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!Kamailio::Installed() || !Sipp::Installed()) {
        fprintf(stderr, "kamailio and sipp are needed\n");
        return 1;
    }
    NQSIP::CreateErrorObject();
    DataManagerStart(0);
    EventManagerStart(0);
    Kamailio kamailio;
    // The line-set tests' proxy, listening on TCP as well.
    kamailio.markers = {{"disable_tcp=yes", "tcp_children=1"}};
    kamailio.tcp = true;
    if (!kamailio.Start({{"alice", "s3cret"}})) {
        fprintf(stderr, "kamailio did not start:\n%s\n", kamailio.Log().c_str());
        return 1;
    }
    Sipp far;
    far.tcp = true;
    if (!far.Start({"-sf", Scenario("LineSet-uas.xml"), "-m", "1000"})) {
        fprintf(stderr, "sipp did not start:\n%s\n", far.Log().c_str());
        return 1;
    }
    for (int tries = 0; tries < 10 && gPort == 0; ++tries) {
        const int candidate = FreeUdpPort();
        if (LineManagerStart(T("Orsavel/1"), 3002, T("127.0.0.1"), candidate, nullptr, 0, 0) == NQSIP::kSuccess)
            gPort = candidate;
    }
    int types[] = {3002};
    if (gPort == 0 || CreateEventQueue(0, types, 1, 64, &gQueue) != NQSIP::kSuccess) {
        fprintf(stderr, "the line manager did not start\n");
        return 1;
    }
    gKamailio = &kamailio;
    gFar = &far;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gMedian[0] > 0 && gMedian[1] > 0)
        printf("call set-up over TCP: %.2f ms, with a stalled peer %.2f ms, ratio %.2f (goal: at most 1.2)\n",
               gMedian[0], gMedian[1], gMedian[1] / gMedian[0]);
    if (gMedian[1] > 0 && gMedian[2] > 0)
        printf("with a stalled peer beside baresip: %.2f ms against %.2f ms, ratio %.2f (goal: at most 1.5)\n",
               gMedian[1], gMedian[2], gMedian[1] / gMedian[2]);
    StopLineManager(gQueue);
    return 0;
}
