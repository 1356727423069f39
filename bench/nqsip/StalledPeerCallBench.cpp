// Call set-up over TCP through a Kamailio on 127.0.0.1 that this program starts, to a sipp answerer:
// the time from the call placed to its answer reported, by the line manager with its own transport,
// once with every peer reading and once while the peer of another connection has stopped reading
// (a page waits for it in that connection's outbox). The two medians and their ratio are printed
// at the end (goal: the stalled run within 1.2 of the free one).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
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
double gMedian[2] = {0, 0};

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
    StopLineManager(gQueue);
    return 0;
}
