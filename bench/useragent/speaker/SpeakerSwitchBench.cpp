// A speaker switch in a call through the user agent service over the real endpoint, on a private
// PulseAudio daemon with the null sinks "orsavel_a" and "orsavel_b": baresip, registered as bob at a
// Kamailio on 127.0.0.1 and answering by itself, sends a 1 kHz tone; our call plays it on A. The
// time from selectSpeaker: (B) on the main thread until the tone is first heard on B's monitor
// (parec, read as it records), beside `pactl move-sink-input` moving a paplay of the same tone from
// A to B, timed from the command's start the same way, in the same run on the same daemon. Each
// round moves both back to A and waits for B's monitor to fall silent. Counters: both medians and
// service_per_pactl, ours over theirs (goal: at most 1.5).

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ChildProcess.h"
#include "FixedNetworkAdaptor.h"
#include "Kamailio.h"
#include "PulseDaemon.h"
#include "SinkMonitor.h"
#include "TestMainThread.h"
#include "external/mediaengine/ExternalMedia.h"
#include "config/ConfigurationManager.h"
#include "manager/network/NetworkManager.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/Endpoint/Endpoint.h"
#include "useragent/Endpoint/UserAgentFactory.h"
#include "useragent/UserAgentDelegate.h"
#include "useragent/WJAudioDevice.h"
#include "useragent/WJCoreLogger.h"

namespace fs = std::filesystem;
using benchsupport::Clock;
using benchsupport::Median;

namespace {

// The tone both play: the rate of the call's codec, so that baresip sends it as it is.
constexpr int kToneRate = 8000;
// Well below the peak of 8000 that SaveTone writes, so a tone made quieter on its way still counts
// while silence does not.
constexpr int kLoud = 1000; // peak of a chunk that holds the tone

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Writes the WAV file by hand: a 44-byte header, then mono 16-bit samples. The integers go out in
// the machine's own byte order, which fits the format on a little-endian machine. The 600 seconds
// that main asks for make 4,800,000 samples, or 9,600,000 bytes of data.
void SaveTone(const std::string& path, int seconds)
{
    std::vector<int16_t> pcm(static_cast<size_t>(kToneRate) * seconds);
    // Eight samples make one period at this rate: sample 0 is 0, sample 1 is 5656, sample 2 is the
    // peak of 8000.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / kToneRate));
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size leaves out the file's first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's header make the 36.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    // The 16 bytes of the format chunk: PCM, one channel, the rate, bytes per second (16000),
    // bytes per sample frame (2), bits per sample (16). They must agree with the int16_t vector,
    // or the tone is read back at a wrong pitch.
    u32(16);
    u16(1);
    u16(1);
    u32(kToneRate);
    u32(kToneRate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

// Turns the service's callbacks into values that the waits poll through RunUntil. The fields have
// no lock, so callbacks and waits have to share one thread.
class CDelegate : public UserAgentDelegate {
public:
    void userAgentDidInitialize(UserAgent*) override { initialized = true; }
    void audioDeviceListInitialized(UserAgent*) override { devices = true; }
    void userLoginSuccess(UserAgent*) override { loggedIn = true; }
    void callEstablished(const WJCallRef& c) override { call = c; }
    // Lets the wait for a call end early. main clears the flag before each attempt, so an old
    // error does not end a new wait.
    void errorOccurred(UserAgent*, const WJError& e) override
    {
        fprintf(stderr, "call refused: %d %s\n", e.code, e.localizedDescription.c_str());
        refused = true;
    }
    bool refused = false;
    void speakerSelectionChanged(UserAgent*, const WJAudioDeviceRef& device) override { selected = device->deviceUID(); }
    bool initialized = false, devices = false, loggedIn = false;
    WJCallRef call;
    std::string selected;
};

// Hands main's objects to the benchmark function, which is given nothing but its state. The
// pointers own nothing: main fills them just before the run and clears them before the objects go
// away.
struct World {
    peertest::PulseDaemon* pulse = nullptr;
    UserAgentTest::CTestMainThread* main = nullptr;
    CDelegate* delegate = nullptr;
    UserAgent* agent = nullptr;
    std::string dir;
};
World g_World;

// Searches the service's list anew at each call, so no device is held from one round to the next.
// Null if the sink is not listed.
WJAudioDeviceRef Speaker(const std::string& uid)
{
    for (const WJAudioDeviceRef& device : g_World.agent->availableSpeakers())
        if (device->deviceUID() == uid)
            return device;
    return nullptr;
}

// Our call's playout to the sink, confirmed by the core.
bool SelectSpeaker(const std::string& uid)
{
    World& w = g_World;
    const WJAudioDeviceRef device = Speaker(uid);
    if (!device)
        return false;
    // The service asks nothing for the device already selected.
    const WJAudioDeviceRef selected = w.agent->selectedSpeaker();
    if (selected && selected->deviceUID() == uid)
        return true;
    w.agent->selectSpeaker(device);
    // The confirmation arrives through speakerSelectionChanged, so the main thread has to keep
    // running during the wait. False after 10 seconds without it.
    return w.main->RunUntil([&] { return w.delegate->selected == uid; }, std::chrono::seconds(10));
}

// The sink inputs' indices.
std::vector<std::string> SinkInputs()
{
    // In the short form the index stands before the first tab, so a line for input 12 gives "12".
    // If pactl prints nothing, the result is an empty list.
    std::string out;
    g_World.pulse->Pactl({"list", "short", "sink-inputs"}, &out);
    std::vector<std::string> ids;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ids.push_back(line.substr(0, line.find('\t')));
    return ids;
}

bool Until(const std::function<bool()>& done, int seconds = 10)
{
    return g_World.main->RunUntil(done, std::chrono::seconds(seconds));
}

void BM_SpeakerSwitchVsPactlMove(benchmark::State& state)
{
    World& w = g_World;
    // Both monitors start before the first round, so that launching parec is not part of a
    // measured time.
    peertest::SinkMonitor onB("orsavel_b.monitor", kLoud);
    peertest::SinkMonitor onA("orsavel_a.monitor", kLoud);
    // The call's tone plays on A before anything else does.
    if (!SelectSpeaker("orsavel_a") || !Until([&] { return onA.First().has_value(); }, 20)) {
        std::string inputs;
        w.pulse->Pactl({"list", "sink-inputs"}, &inputs);
        fprintf(stderr, "sink inputs:\n%s\nselected %s, monitor read: %s\n%s\n", inputs.c_str(),
                w.agent->selectedSpeaker() ? w.agent->selectedSpeaker()->deviceUID().c_str() : "none",
                onA.Reading() ? "yes" : "no", peertest::ReadFile(w.dir + "/baresip/baresip.log").c_str());
        // SkipWithError does not leave the function by itself, so the return has to follow.
        state.SkipWithError("the call's tone is not heard on A");
        return;
    }
    // paplay of the same tone on A; its sink input is the one that was not there before.
    const std::vector<std::string> before = SinkInputs();
    peertest::Process paplay;
    const std::string tone = w.dir + "/tone.wav";
    paplay.Start({"/usr/bin/paplay", "-d", "orsavel_a", tone}, w.dir + "/paplay.log");
    std::string theirs;
    // Asks pactl again on each pass until an unknown index turns up: with 3 in before and 3 and 4
    // listed now, theirs becomes 4. The wait's result is not needed, as an empty theirs says the
    // same below.
    Until([&] {
        for (const std::string& id : SinkInputs())
            if (std::find(before.begin(), before.end(), id) == before.end())
                theirs = id;
        return !theirs.empty();
    });
    if (theirs.empty() || !Until([&] { return onA.First().has_value() && onB.Reading(); })) {
        state.SkipWithError("no tone on A or no reading of B");
        return;
    }
    std::vector<double> ours, pactl;
    // failed is the sum of the four that follow, and these tell at which step a round was given
    // up.
    int failed = 0, unready = 0, ourSwitch = 0, back = 0, theirMove = 0;
    for (auto _ : state) {
        // Both on A, and B silent.
        if (!SelectSpeaker("orsavel_a") || w.pulse->Pactl({"move-sink-input", theirs, "orsavel_a"}) != 0 ||
            !Until([&] { return onB.SilentFor(300); })) {
            ++failed;
            ++unready;
            continue;
        }
        // Armed after the silence and before the clock starts, so that First answers for this
        // switch and not for sound left over from an earlier one.
        onB.Arm();
        // The clock starts before Speaker searches the list, so the lookup counts as part of our
        // time.
        auto start = Clock::now();
        w.agent->selectSpeaker(Speaker("orsavel_b"));
        if (!Until([&] { return onB.First().has_value(); })) {
            ++failed;
            ++ourSwitch;
            continue;
        }
        // Uses the moment that the monitor noted, not the moment that the wait noticed it, so the
        // polling in Until adds nothing.
        const double ourMs = Ms(*onB.First() - start);
        // paplay is still on A here, so B falls silent once our call has left it, and the next
        // tone on B is paplay's.
        if (!SelectSpeaker("orsavel_a") || !Until([&] { return onB.SilentFor(300); })) {
            ++failed;
            ++back;
            continue;
        }
        onB.Arm();
        // Taken before pactl is launched, so starting the process and connecting to the daemon
        // count in its time.
        start = Clock::now();
        if (w.pulse->Pactl({"move-sink-input", theirs, "orsavel_b"}) != 0 ||
            !Until([&] { return onB.First().has_value(); })) {
            ++failed;
            ++theirMove;
            continue;
        }
        // Stored together at the end, not when measured: a round whose second half fails must not
        // leave a value of ours without its partner, or the medians would cover different rounds.
        ours.push_back(ourMs);
        pactl.push_back(Ms(*onB.First() - start));
    }
    paplay.Stop();
    state.counters["failed"] = failed;
    if (failed > 0)
        fprintf(stderr, "failed rounds: %d not ready, %d our switch unheard, %d not back on A, %d their move unheard\n",
                unready, ourSwitch, back, theirMove);
    state.counters["service_switch_ms"] = Median(ours);
    state.counters["pactl_move_ms"] = Median(pactl);
    // Testing one vector is enough, as both grow together. Medians of 60 and 50 ms give 1.2.
    if (!pactl.empty() && Median(pactl) > 0)
        state.counters["service_per_pactl"] = Median(ours) / Median(pactl);
}
// The time that the library prints covers whole rounds with their resets and silences, so the
// counters are the result to read.
BENCHMARK(BM_SpeakerSwitchVsPactlMove)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

// baresip registered as bob, answering by itself with a 1 kHz tone.
bool StartBaresip(peertest::Process& baresip, const std::string& dir, const std::string& tone, int kamailioPort)
{
    if (access("/usr/bin/baresip", X_OK) != 0)
        return false;
    fs::create_directories(dir);
    // No PulseAudio module is loaded, so baresip adds no sink input of its own and its tone
    // reaches the sinks through our call. G.711 is the one codec offered, at the tone's 8 kHz.
    std::ofstream(dir + "/config") << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << peertest::FreePort(SOCK_DGRAM)
                                   << "\nnet_interface 127.0.0.1\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aufile.so\n"
                                      "module aubridge.so\nmodule_app account.so\nmodule_app menu.so\n"
                                      "audio_player aubridge,nil\naudio_source aufile," << tone << "\n";
    // The password has to match the one that main gives Kamailio for bob.
    std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1:" << kamailioPort << ";transport=udp>;outbound=\"sip:127.0.0.1:"
                                     << kamailioPort << ";transport=udp\";auth_pass=bobpw;regint=60;answermode=auto\n";
    if (!baresip.Start({"/usr/bin/baresip", "-f", dir}, dir + "/baresip.log"))
        return false;
    // At most 600 waits of 50 ms, so 30 seconds. Success is read from the log and depends on the
    // exact wording of baresip's registration line.
    for (int i = 0; i < 600; ++i) {
        if (peertest::ReadFile(dir + "/baresip.log").find("bob@127.0.0.1: {0/UDP/v4} 200 OK") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!peertest::Kamailio::Installed() || access("/usr/bin/pulseaudio", X_OK) != 0) {
        fprintf(stderr, "kamailio and pulseaudio are needed\n");
        return 1;
    }
    const std::string root = benchsupport::EnterPrivateHome("orsavel-speakerbench");
    int status = 0;
    {
        // These are destroyed in reverse order, so baresip goes before Kamailio and the PulseAudio
        // daemon goes last. The block ends before the folder that holds their files is removed.
        peertest::PulseDaemon pulse;
        peertest::Kamailio kamailio;
        UserAgentTest::CTestMainThread main;
        CDelegate delegate;
        peertest::Process baresip;
        SaveTone(root + "/tone.wav", 600);
        kamailio.configFile = "service-kamailio.cfg";
        // The order counts: baresip registers at Kamailio, and kamailio.port is read only after
        // its Start has succeeded.
        if (!pulse.Start() || !kamailio.Start({{"alice", "s3cret"}, {"bob", "bobpw"}}) ||
            !StartBaresip(baresip, root + "/baresip", root + "/tone.wav", kamailio.port)) {
            fprintf(stderr, "pulseaudio, kamailio or baresip did not start:\n%s\n%s\n", pulse.Log().c_str(),
                    kamailio.Log().c_str());
            return 1;
        }
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(
            std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(0);
        // Given before the agent is created, so that its voice engine plays through PulseAudio,
        // where the monitors listen.
        CEndpoint::Instance()->SetEngineSetup([](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kPulseAudio);
        });
        WJCoreLogger::setUseNSLogFallbackLogging(false);
        std::unique_ptr<UserAgent> agent = UserAgentFactory::createUserAgent(main, {});
        agent->setDelegate(&delegate);
        agent->initialize();
        bool ready = main.RunUntil([&] { return delegate.initialized && delegate.devices; }, std::chrono::seconds(60));
        WJCoreLogger::setTorvixLoggingInitialized(true);
        if (ready) {
            auto* configuration = Config::CConfigurationManager::Instance();
            configuration->SetParameter(Config::eDebugEnabled, getenv("ORSAVEL_BENCH_LOGS") != nullptr);
            // The proxy address below carries no port, so Kamailio's has to be set here before
            // connect.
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
        // The line may still refuse a call just after the login: tried again a few times.
        for (int attempt = 0; ready && attempt < 10 && !delegate.call; ++attempt) {
            delegate.refused = false;
            agent->placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("bob", ""), false);
            main.RunUntil([&] { return delegate.call != nullptr || delegate.refused; }, std::chrono::seconds(20));
            // The condition never holds, so this is a pause of half a second in which the main
            // thread goes on working; a plain sleep would hold up the service's callbacks.
            if (!delegate.call)
                main.RunUntil([] { return false; }, std::chrono::milliseconds(500));
        }
        ready = ready && delegate.call != nullptr;
        if (!ready) {
            // Names the first stage not reached: devices, then login, then the call.
            fprintf(stderr, "the core did not %s:\n%s\n%s\n",
                    !delegate.devices ? "start with its devices" : !delegate.loggedIn ? "log in" : "reach baresip",
                    kamailio.Log().c_str(),
                    peertest::ReadFile(root + "/baresip/baresip.log").c_str());
            status = 1;
        } else {
            g_World = {&pulse, &main, &delegate, agent.get(), root};
            benchmark::RunSpecifiedBenchmarks();
            g_World = {};
            delegate.call->endCall();
            main.RunUntil([] { return false; }, std::chrono::milliseconds(200));
        }
        // What terminate leaves queued for the main thread runs while the agent and the delegate
        // still exist; only then is the agent destroyed.
        agent->terminate();
        main.RunPending();
        agent.reset();
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
        baresip.Stop();
    }
    benchmark::Shutdown();
    std::error_code ec;
    // With the error code overload, a folder that cannot be removed does not throw and leaves the
    // status as it is.
    if (getenv("ORSAVEL_BENCH_LOGS") == nullptr)
        fs::remove_all(root, ec);
    else
        fprintf(stderr, "logs kept in %s\n", root.c_str());
    return status;
}
