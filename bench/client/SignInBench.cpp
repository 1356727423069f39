// Signing in as the user sees it: from "kUserRequestToLogin" on the main thread to the status strip
// showing online, through the registration machine, the user agent service and the core the
// endpoint starts, against a Kamailio on 127.0.0.1 that this program starts; the machine's fixed
// 0.01 s move from the server selection to the login is reported apart. Beside it, baresip
// registering at the same Kamailio in the same run, from its start until the server routes to it.
// The summary line gives signin_per_baresip, the medians' ratio without the fixed move and with it
// (goal at most 1.5).

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BaresipRegistration.h"
#include "BenchSupport.h"
#include "Client/ConnectionStatusDisplayer.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/NetworkAvailability.h"
#include "Client/RegistrationStateMachine.h"
#include "Client/platform/CallServiceInteractor.h"
#include "Client/platform/LocaleInteractor.h"
#include "Client/platform/Localizer.h"
#include "Client/platform/WJUserAgentDelegate.h"
#include "Client/view/headless/HeadlessViews.h"
#include "FixedNetworkAdaptor.h"
#include "Kamailio.h"
#include "external/mediaengine/ExternalMedia.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/network/NetworkManager.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/Endpoint/Endpoint.h"
#include "useragent/Endpoint/UserAgentFactory.h"
#include "useragent/MessageMapper/WJMessages.h"
#include "useragent/WJCoreLogger.h"

namespace fs = std::filesystem;
using benchsupport::Median;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps fractions of a millisecond: 1,500 microseconds gives 1.5, not 1.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The loopback address as the one active interface.
class LoopbackOnly final : public Client::NetworkAvailabilityChecker {
public:
    std::optional<std::vector<std::string>> activeNetworkInterfaces() override
    {
        return std::vector<std::string>{"127.0.0.1"};
    }
};

// The benchmark functions receive only a State, so main hands them its objects through this
// struct. The pointers are borrowed from main's locals and are valid only while the benchmarks
// run.
struct World {
    peertest::Kamailio* kamailio = nullptr;
    Client::RunLoop* loop = nullptr;
    Client::NotificationCenter* center = nullptr;
    Client::RegistrationStateMachine* machine = nullptr;
    Client::View::StatusStripLayout strip{};
};
World g_World;
// Each benchmark leaves its median here for main's summary line. A value stays 0 when its
// benchmark was not selected to run.
double g_SignInMedian = 0, g_AfterMoveMedian = 0, g_BaresipMedian = 0;

// One iteration posts the login and turns the main loop until the strip shows online. It then logs
// off with the timer paused, so that the next login starts from the disconnected state again.
void BM_SignInToOnline(benchmark::State& state)
{
    World& w = g_World;
    // Empty until the machine reports connecting within the current iteration.
    std::optional<Clock::time_point> loggingIn;
    // The callback writes to loggingIn by reference, so the token is declared after it and is
    // destroyed first.
    Client::ObserverToken observer(*w.center, w.center->addObserver(Client::kStateMachineStateDidChange,
                                                                    [&](const Client::Notification&) {
                                                                        // Other state changes are ignored. If several
                                                                        // notifications arrive while connecting, the last
                                                                        // one sets the time.
                                                                        if (w.machine->isConnecting())
                                                                            loggingIn = Clock::now();
                                                                    }));
    // Reads the displayed item instead of asking the machine, so the measured time includes the
    // update of the strip.
    const auto online = [&] { return w.strip.status->selectedIndex() == Client::View::kOnlineItem; };
    std::vector<double> totals, afterMove;
    int failed = 0;
    for (auto _ : state) {
        // Without the reset, an iteration that never reached connecting would be measured from an
        // earlier iteration's stamp.
        loggingIn.reset();
        const auto start = Clock::now();
        w.center->post(Client::kUserRequestToLogin);
        const bool signedIn = w.loop->runUntil(online, 10);
        // Taken before the timer is paused, so the cost of pausing and storing stays out of the
        // samples.
        const auto end = Clock::now();
        state.PauseTiming();
        // Both vectors grow together, so the two medians cover the same iterations. With the start
        // at 0, connecting at 12 ms and online at 40 ms, the samples are 40 and 28.
        if (signedIn && loggingIn) {
            totals.push_back(Ms(end - start));
            afterMove.push_back(Ms(end - *loggingIn));
        } else {
            // A failed sign-in adds no sample, so its waiting time cannot shift the medians,
            // though the benchmark's own timing still contains it.
            ++failed;
        }
        w.center->post(Client::kUserRequestToLogoff);
        // The logoff also proceeds on this loop, so it has to be turned here until the machine is
        // disconnected.
        w.loop->runUntil([&] { return w.machine->isDisconnected(); }, 15);
        state.ResumeTiming();
    }
    state.counters["failed"] = failed;
    g_SignInMedian = Median(totals);
    state.counters["to_online_ms"] = g_SignInMedian;
    // Without the machine's fixed move: from the login state's entry on.
    g_AfterMoveMedian = Median(afterMove);
    state.counters["login_to_online_ms"] = g_AfterMoveMedian;
}
// The fixed count gives at most 20 samples per run. Real time is used because much of a sign-in is
// spent waiting, which CPU time would not show.
BENCHMARK(BM_SignInToOnline)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The timing helper passes only a socket and a sequence number, so the server's port comes from
// g_World.
bool BobAnswers(int socketFd, int cseq) { return peertest::OptionsReachBob(socketFd, cseq, g_World.kamailio->port); }

void BM_BaresipRegistration(benchmark::State& state)
{
    std::vector<double> totals;
    peertest::TimeBaresipRegistration(state, g_World.kamailio->port, peertest::FreePort(SOCK_DGRAM),
                                      "/tmp/signin-baresip-", BobAnswers, &totals);
    g_BaresipMedian = Median(totals);
    state.counters["median_ms"] = g_BaresipMedian;
}
BENCHMARK(BM_BaresipRegistration)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!peertest::Kamailio::Installed()) {
        fprintf(stderr, "kamailio is needed\n");
        return 1;
    }
    // Runs before the first singleton is touched. The returned directory is deleted at the end of
    // main.
    const std::string root = benchsupport::EnterPrivateHome("orsavel-signinbench");
    int status = 0;
    {
        // The enclosing block makes the server and all client objects go away before their
        // directory is removed.
        peertest::Kamailio kamailio;
        kamailio.configFile = "service-kamailio.cfg";
        // The core signs in as alice, while the baresip check asks for bob, so the two
        // registrations use separate accounts.
        if (!kamailio.Start({{"alice", "s3cret"}, {"bob", "b0b"}})) {
            fprintf(stderr, "kamailio did not start:\n%s\n", kamailio.Log().c_str());
            return 1;
        }
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(
            std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(0);
        // Set before the agent is initialized, so that the engine gets the null audio device and
        // needs no sound hardware.
        CEndpoint::Instance()->SetEngineSetup([](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNull);
        });
        // The interface logger as the application sets it: no system log, the core's log once it is up.
        WJCoreLogger::setUseNSLogFallbackLogging(false);
        // The loop and the centers are declared before the objects that refer to them, and so are
        // destroyed after them.
        Client::RunLoop loop;
        Client::NotificationCenter center, workspace;
        Client::ContactCallParty parties;
        Client::WJUserAgentDelegate delegate(center, parties);
        std::unique_ptr<UserAgent> agent = UserAgentFactory::createUserAgent(loop, {});
        bool initialized = false;
        // Registered before initialize(), so the event is seen however early it is posted.
        Client::ObserverToken started(center, center.addObserver("kUserAgentDidInitialize",
                                                                 [&](const Client::Notification&) { initialized = true; }));
        agent->setDelegate(&delegate);
        agent->initialize();
        const bool ready = loop.runUntil([&] { return initialized; }, 60);
        WJCoreLogger::setTorvixLoggingInitialized(true);
        // A failed start only sets the exit status; control still reaches the shutdown steps
        // below.
        if (!ready) {
            fprintf(stderr, "the core did not start\n");
            status = 1;
        } else {
            auto* configuration = Config::CConfigurationManager::Instance();
            // baresip runs without its debug output: the core without its debug logs.
            configuration->SetParameter(Config::eDebugEnabled, false);
            // The server's port is known only at run time, so it is stored before the account is
            // set and any login is posted.
            configuration->SetParameter(Config::eDefaultSipPort, kamailio.port);
            auto account = std::make_shared<WJAccount>();
            account->setExtension("alice");
            account->setPassword("s3cret");
            account->setSipDomain("127.0.0.1");
            account->setSipProxy("127.0.0.1");
            agent->setAccount(account);

            Client::Localizer texts(std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources", "en");
            Client::LocaleInteractor locale(center, texts, "en_US");
            // WJMessages keeps a pointer to a local object, which is why it is cleared before this
            // block ends.
            WJMessages::setTextLookup(&texts);
            Client::View::HeadlessViewFactory views;
            std::unique_ptr<Client::View::IWindow> window = views.makeWindow("Main window");
            const Client::View::StatusStripLayout strip = Client::View::buildStatusStrip(*window);
            Client::RegistrationStateMachine::Environment e;
            e.center = &center;
            e.workspace = &workspace;
            e.loop = &loop;
            e.networkChecker = std::make_unique<LoopbackOnly>();
            // The environment is moved because it owns the network checker through a unique_ptr; e
            // must not be used afterwards.
            Client::RegistrationStateMachine machine(agent.get(), std::move(e));
            Client::ConnectionStatusDisplayer::Environment d;
            d.center = &center;
            d.views = &views;
            d.window = window.get();
            d.strip = strip;
            d.services = {&machine, &loop, &texts, &locale};
            // Declared last, so it is destroyed before the machine, window and texts it points to.
            Client::ConnectionStatusDisplayer displayer(d);

            // The values follow the member order of World; a reordered struct needs the same
            // change here.
            g_World = {&kamailio, &loop, &center, &machine, strip};
            benchmark::RunSpecifiedBenchmarks();
            g_World = {};
            // Prevents a division by zero when there is no baresip median. With 30 ms after the
            // move, 42 ms in total and 20 ms for baresip, the line shows 1.50 and 2.10.
            if (g_BaresipMedian > 0)
                printf("signin_per_baresip %.2f without the fixed move, %.2f with it (sign-in %.1f ms, of it "
                       "%.1f ms from the login state on; baresip %.1f ms; goal at most 1.5)\n",
                       g_AfterMoveMedian / g_BaresipMedian, g_SignInMedian / g_BaresipMedian, g_SignInMedian,
                       g_AfterMoveMedian, g_BaresipMedian);
            WJMessages::setTextLookup(nullptr);
        }
        // The order matters: terminate first, then run what is still queued on the loop, and only
        // then destroy the agent, while its delegate and loop still exist.
        agent->terminate();
        loop.runPending();
        agent.reset();
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
    }
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, and the exit status stays
    // as it was.
    fs::remove_all(root, ec);
    return status;
}
