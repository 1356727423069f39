// A call placed through the user agent service over the real endpoint, against a Kamailio on
// 127.0.0.1 that this program starts and a far end in the program registered there as "far": the
// time from placeAudioCallWithAddress on the main thread to the far end's 200, and on to
// callEstablished; beside baresip's time from its dial command to the same far end's 200 through
// the same server. BM_ServiceVsBaresip takes both in turn in each round and reports
// service_per_baresip, the medians' ratio (goal at most 1.2).

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BaresipConsole.h"
#include "BenchSupport.h"
#include "ChildProcess.h"
#include "FixedNetworkAdaptor.h"
#include "Kamailio.h"
#include "Sipp.h"
#include "TestMainThread.h"
#include "external/mediaengine/ExternalMedia.h"
#include "config/ConfigurationManager.h"
#include "manager/network/NetworkManager.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/Endpoint/Endpoint.h"
#include "useragent/Endpoint/UserAgentFactory.h"
#include "useragent/UserAgentDelegate.h"
#include "useragent/WJCoreLogger.h"

namespace fs = std::filesystem;
using benchsupport::CFarEnd;
using benchsupport::Clock;
using benchsupport::Median;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The callbacks the benchmark waits for, with the moment each came.
class CTimingDelegate : public UserAgentDelegate {
public:
    void userAgentDidInitialize(UserAgent*) override { initialized = true; }
    void userLoginSuccess(UserAgent*) override { loggedIn = true; }
    void callEstablished(const WJCallRef& c) override
    {
        call = c;
        established = Clock::now();
    }
    void callEnded(const WJCallRef&) override { ended = true; }
    bool initialized = false;
    bool loggedIn = false;
    bool ended = false;
    WJCallRef call;
    Clock::time_point established;
};

struct World {
    peertest::Kamailio* kamailio = nullptr;
    UserAgentTest::CTestMainThread* main = nullptr;
    CTimingDelegate* delegate = nullptr;
    UserAgent* agent = nullptr;
    CFarEnd* far = nullptr;
};
World g_World;

// One call of ours: the far end's 200 and our established callback, from the placing; false when
// the call did not come up.
bool ServiceCall(double& toOk, double& toEstablished, double& toInvite)
{
    World& w = g_World;
    w.far->Forget();
    w.delegate->call.reset();
    const auto start = Clock::now();
    w.agent->placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("far", ""), false);
    Clock::time_point invited, answered;
    if (!w.main->RunUntil([&] { return w.delegate->call != nullptr; }, std::chrono::seconds(10)) ||
        !w.far->NextCall(invited, answered, 1))
        return false;
    toOk = Ms(answered - start);
    toInvite = Ms(invited - start);
    toEstablished = Ms(w.delegate->established - start);
    w.delegate->ended = false;
    w.delegate->call->endCall();
    w.main->RunUntil([&] { return w.delegate->ended; }, std::chrono::seconds(10));
    // The far end answers the BYE at once; the pause lets the line finish with it, so that the next
    // call does not meet this one's end (a listener of our own on the bus would add to every call's).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

// One call of baresip's: from its dial command to the far end's 200.
bool BaresipCall(peertest::BaresipConsole& baresip, double& toOk)
{
    World& w = g_World;
    w.far->Forget();
    const auto start = Clock::now();
    baresip.Send("/dial sip:far@127.0.0.1\n");
    Clock::time_point invited, answered;
    if (!w.far->NextCall(invited, answered, 10))
        return false;
    toOk = Ms(answered - start);
    baresip.Send("/hangup\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

void BM_ServiceVsBaresip(benchmark::State& state)
{
    // bob at the same server as its outbound proxy, not registered: it only dials.
    peertest::BaresipConsole baresip;
    if (!baresip.Start(g_World.kamailio->port, "bob", "bobpw", ";regint=0", "baresip is ready")) {
        state.SkipWithError("baresip did not start");
        return;
    }
    std::vector<double> ours, ourEstablished, ourInvite, theirs;
    int failed = 0;
    int round = 0;
    for (auto _ : state) {
        double ok = 0, established = 0, invite = 0, theirOk = 0;
        // The order changes each round, so that a busy stretch of the machine falls on both alike.
        const bool oursFirst = (round++ % 2) == 0;
        bool done = true;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == oursFirst)
                done = ServiceCall(ok, established, invite) && done;
            else
                done = BaresipCall(baresip, theirOk) && done;
        }
        if (!done) {
            ++failed;
            continue;
        }
        ours.push_back(ok);
        ourEstablished.push_back(established);
        ourInvite.push_back(invite);
        theirs.push_back(theirOk);
    }
    state.counters["failed"] = failed;
    state.counters["service_to_ok_ms"] = Median(ours);
    state.counters["service_to_established_ms"] = Median(ourEstablished);
    state.counters["service_to_invite_ms"] = Median(ourInvite);
    state.counters["baresip_to_ok_ms"] = Median(theirs);
    if (!theirs.empty() && Median(theirs) > 0)
        state.counters["service_per_baresip"] = Median(ours) / Median(theirs);
}
BENCHMARK(BM_ServiceVsBaresip)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

// Registers the far end's port as "far" at the server.
bool RegisterFar(int kamailioPort, int farPort)
{
    peertest::Sipp registering;
    registering.calls = 1;
    registering.traceMessages = false;
    if (!registering.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/../../msm/peers/register-contact.xml", "-s",
                            "far", "-au", "far", "-ap", "farpw", "-key", "contact_port", std::to_string(farPort),
                            "127.0.0.1:" + std::to_string(kamailioPort)}))
        return false;
    return registering.Wait(10000) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!peertest::Kamailio::Installed() || !peertest::Sipp::Installed()) {
        fprintf(stderr, "kamailio and sipp are needed\n");
        return 1;
    }
    const std::string root = benchsupport::EnterPrivateHome("orsavel-servicebench");
    int status = 0;
    {
        peertest::Kamailio kamailio;
        UserAgentTest::CTestMainThread main;
        CTimingDelegate delegate;
        CFarEnd far;
        kamailio.configFile = "service-kamailio.cfg";
        if (!kamailio.Start({{"alice", "s3cret"}, {"bob", "bobpw"}, {"far", "farpw"}})) {
            fprintf(stderr, "kamailio did not start:\n%s\n", kamailio.Log().c_str());
            return 1;
        }
        if (!RegisterFar(kamailio.port, far.port)) {
            fprintf(stderr, "the far end could not be registered\n");
            return 1;
        }
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(
            std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(0);
        CEndpoint::Instance()->SetEngineSetup([](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNull);
        });
        // The interface logger as the application sets it: no system log, the core's log once it is up.
        WJCoreLogger::setUseNSLogFallbackLogging(false);
        std::unique_ptr<UserAgent> agent = UserAgentFactory::createUserAgent(main, {});
        agent->setDelegate(&delegate);
        agent->initialize();
        bool ready = main.RunUntil([&] { return delegate.initialized; }, std::chrono::seconds(60));
        WJCoreLogger::setTorvixLoggingInitialized(true);
        if (ready) {
            auto* configuration = Config::CConfigurationManager::Instance();
            // baresip runs without its debug output: the core without its debug logs.
            configuration->SetParameter(Config::eDebugEnabled, false);
            configuration->SetParameter(Config::eDefaultSipPort, kamailio.port);
            auto account = std::make_shared<WJAccount>();
            account->setExtension("alice");
            account->setPassword("s3cret");
            account->setSipDomain("127.0.0.1");
            account->setSipProxy("127.0.0.1");
            agent->setAccount(account);
            agent->selectNextSIPServer();
            agent->connect();
            ready = main.RunUntil([&] { return delegate.loggedIn; }, std::chrono::seconds(30));
        }
        if (!ready) {
            fprintf(stderr, "the core did not start or log in:\n%s\n", kamailio.Log().c_str());
            status = 1;
        } else {
            g_World = {&kamailio, &main, &delegate, agent.get(), &far};
            benchmark::RunSpecifiedBenchmarks();
            g_World = {};
        }
        agent->terminate();
        main.RunPending();
        agent.reset();
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
