// CPU of one call with audio both ways: a call session over the real facade, SIP adaptor, media
// manager and engine audio adaptor (its device reading and writing WAV files, in real time) calls
// baresip through a Kamailio on 127.0.0.1; over the call's steady part the CPU time of this whole
// process and of baresip's process are taken side by side, per codec, with our audio processing off
// and on (baresip loads no processing module). Counters: ms of CPU per second of call for each
// side and their ratio (goal with processing off: at most 1). ORSAVEL_CALL_SECONDS sets the
// measured time (30 by default). Beside it, in the same calls' set-up, the time from the 200 to the
// first decoded far-end frame on each side (BM_FirstAudio).

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AdaptorPeerSupport.h"
#include "BenchSupport.h"
#include "FixedNetworkAdaptor.h"
#include "LoopbackSignalling.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "adaptor/signalapi/SignalAdaptorFactory.h"
#include "external/mediaengine/ExternalMedia.h"
#include "config/ConfigurationManager.h"
#include "manager/media/MediaManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "bus/SocketConnectionEventPoster.h"
#include "manager/network/NetworkManager.h"
#include "manager/session/CallSession.h"
#include "manager/session/SessionObservers.h"
#include "manager/signal/SignalInterface.h"
#include "useragent/SoundAdaptor/WebRTCAudioAdaptor.h"

namespace fs = std::filesystem;

namespace {

struct World {
    peertest::Kamailio* kamailio = nullptr;
    adaptorpeer::BusCollector* events = nullptr;
    CMessageListener* listener = nullptr;
    CSignalInterface* facade = nullptr;
    std::string dir;
} g;

using benchsupport::CallSeconds;

using benchsupport::OwnCpuMs;
using benchsupport::ProcessCpuMs;
using benchsupport::WriteTone;
using benchsupport::FirstLoudSample;

class Helper : public Control::ISessionHelper {
public:
    explicit Helper(Media::IMediaManager* media) : m_pMedia(media) {}
    ISignalInterface* GetSignalingInterface() override { return g.facade; }
    Media::IMediaManager* GetMediaManager() override { return m_pMedia; }
    bool IsKelvaneEnvironment() const override { return false; }
    bool GetActiveSessions(Control::CBaseSession*) override { return false; }
    int GetNumBasicCallSessions() override { return 0; }

private:
    Media::IMediaManager* m_pMedia;
};

class Observer : public Control::ISessionObserver {};

class Call : public Control::CCallSession {
public:
    template <class... A>
    explicit Call(bool* gone, A&&... args) : CCallSession(std::forward<A>(args)...), m_pGone(gone)
    {
    }
    ~Call() override { *m_pGone = true; }

private:
    bool* m_pGone;
};

// Hands the call the events of its line until `done` or until the call deleted itself; `taken`, when
// given, holds the moment the last event was taken off the bus.
template <class Done>
bool Drive(Call*& call, bool& gone, Done done, int limitMs, std::chrono::steady_clock::time_point* taken = nullptr)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!gone && !done()) {
        const int line = call->GetUALineID();
        const int id = call->GetSessionID();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        std::unique_ptr<Msg::CBaseMessage> message = g.events->TakeIf(
            [line, id](const Msg::CBaseMessage& m) {
                if (m.messageType == Control::CCallSession::kPauseTimerId && m.clientId == id)
                    return true;
                const auto* event = dynamic_cast<const Msg::CSignalLineEvent*>(&m);
                return event != nullptr && event->lineId == line;
            },
            left);
        if (message == nullptr)
            return false;
        if (taken != nullptr)
            *taken = std::chrono::steady_clock::now();
        if (dynamic_cast<Msg::CSignalBaseEvent*>(message.get()) == nullptr)
            call->OnPauseTimeout(*message);
        else
            call->OnSignalingEvent(static_cast<Msg::CSignalBaseEvent*>(message.get()));
    }
    if (gone)
        call = nullptr;
    return true;
}

// args: 0 PCMU, 1 G.722; our audio processing 0 off, 1 on.
void BM_CallCpu(benchmark::State& state)
{
    const bool g722 = state.range(0) == 1;
    const bool processing = state.range(1) == 1;
    const char* codec = g722 ? "G722" : "PCMU";
    const int codecRate = g722 ? 16000 : 8000;
    const int seconds = CallSeconds();
    for (auto _ : state) {
        const std::string dir = g.dir + "/" + codec + (processing ? "-on" : "-off");
        fs::create_directories(dir);
        WriteTone(dir + "/ours.wav", 600, 16000, seconds + 10);
        WriteTone(dir + "/bob.wav", 1000, codecRate, seconds + 10);
        const std::string in = dir + "/ours.wav", out = dir + "/heard.wav";
        auto* adaptor = new CWebRTCAudioAdaptor([in, out](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kWavFile, in.c_str(), out.c_str());
        });
        auto media = std::make_unique<Media::CMediaManager>(adaptor, nullptr);
        media->Initialize();
        if (processing)
            media->GetAudioManager()->ProcessAudioConfigurationUpdates();
        adaptor->SetRFC2833DTMFSupported(true);
        media->GetAudioManager()->SetLocalIPAddress(L"127.0.0.1");
        media->GetAudioManager()->SetMediaPortRange(Utils::CPortRange(40000, 49998));
        Helper helper(media.get());
        Observer observer;

        std::ofstream(dir + "/config") << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:"
                                       << peertest::FreeSipPort()
                                       << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule g722.so\n"
                                          "module aufile.so\nmodule aubridge.so\nmodule_app account.so\n"
                                          "audio_source aufile,"
                                       << dir << "/bob.wav\naudio_player aubridge,nil\nrtp_ports 30000-39998\n";
        std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1:" << g.kamailio->port
                                         << ";transport=udp>;auth_pass=b0b;regint=60;answermode=auto;audio_codecs=" << codec
                                         << "\n";
        peertest::Process bob;
        bob.Start({"/usr/bin/baresip", "-f", dir, "-t", std::to_string(seconds + 30)}, dir + "/baresip.log");
        for (int i = 0; i < 200 && peertest::ReadFile(dir + "/baresip.log").find("200 OK") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));

        Utils::CStringW target;
        target.Format(L"sip:bob@127.0.0.1:%d", g.kamailio->port);
        bool gone = false;
        auto* call = new Call(&gone, &observer, &helper, target, Utils::CStringW(L"Bob"), g.listener->GetQueueId(), -1,
                              Utils::CStringW(), false);
        call->PrepareMediaCapabilities(Utils::CIPAddress(L"127.0.0.1"), Utils::MEDIA_DIRECTION_SENDRECV, false,
                                       eSessionMediaAudio);
        call->Start(false, false, false);
        const bool active = Drive(call, gone, [&] { return call->GetState() == eSS_ACTIVE; }, 10000);
        if (!active || call == nullptr) {
            state.SkipWithError(("the call did not start:\n" + peertest::ReadFile(dir + "/baresip.log")).c_str());
            delete call;
            bob.Stop();
            media->Terminate();
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1)); // past the set-up
        const double ours0 = OwnCpuMs(), theirs0 = ProcessCpuMs(bob.Pid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double ours = OwnCpuMs() - ours0, theirs = ProcessCpuMs(bob.Pid()) - theirs0;
        call->End();
        Drive(call, gone, [] { return false; }, 5000);
        delete call;
        bob.Stop();
        media->Terminate();
        state.counters["core_cpu_ms_per_s"] = ours / seconds;
        state.counters["baresip_cpu_ms_per_s"] = theirs / seconds;
        state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    }
}
BENCHMARK(BM_CallCpu)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"g722", "processing"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}


// Watches, every half millisecond, when our device's recording file appears (the moment our playout
// starts: its samples are then written one 10 ms frame per tick, so a sample's position gives its
// time, to within half a tick) and when baresip's decoded recording first holds our tone (sndfile writes each frame as it
// is decoded, unbuffered, so the first loud bytes seen give the time).
class FirstAudioWatch {
public:
    FirstAudioWatch(std::string ours, std::string theirsDir) : m_ours(std::move(ours)), m_theirsDir(std::move(theirsDir))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~FirstAudioWatch() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Valid after Stop.
    std::optional<Clock::time_point> oursOpened, theirsHeard;

private:
    void Run()
    {
        while (!m_stop) {
            const auto now = Clock::now();
            std::error_code ec;
            if (!oursOpened && fs::exists(m_ours, ec))
                oursOpened = now;
            if (!theirsHeard) {
                for (const auto& entry : fs::directory_iterator(m_theirsDir, ec)) {
                    const std::string name = entry.path().string();
                    if (name.size() > 7 && name.compare(name.size() - 7, 7, "dec.wav") == 0 &&
                        FirstLoudSample(peertest::ReadFile(name)) >= 0)
                        theirsHeard = now;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    const std::string m_ours, m_theirsDir;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

int Calls()
{
    const char* text = std::getenv("ORSAVEL_FIRST_AUDIO_CALLS");
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : 5;
}

// Time from the 200 to the first decoded far-end frame, on each side of the same call: ours from
// the moment the 200 was taken off the bus to the first loud sample of our device's recording,
// baresip's from that same moment (it sent the 200 on the loopback a moment before) to the first
// loud frame in its decoded recording. Both tones start at their files' first sample. Means over
// ORSAVEL_FIRST_AUDIO_CALLS calls (5 by default); our audio processing off. Resolution: our side
// +-5 ms (one device tick), baresip's the half-millisecond watch.
void BM_FirstAudio(benchmark::State& state)
{
    const bool g722 = state.range(0) == 1;
    const char* codec = g722 ? "G722" : "PCMU";
    const int codecRate = g722 ? 16000 : 8000;
    int callIndex = 0;
    double oursSum = 0, theirsSum = 0;
    int measured = 0;
    for (auto _ : state) {
        const std::string dir = g.dir + "/first-" + codec + "-" + std::to_string(callIndex++);
        fs::create_directories(dir + "/snd");
        WriteTone(dir + "/ours.wav", 600, 16000, 10);
        WriteTone(dir + "/bob.wav", 1000, codecRate, 10);
        const std::string in = dir + "/ours.wav", out = dir + "/heard.wav";
        auto* adaptor = new CWebRTCAudioAdaptor([in, out](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kWavFile, in.c_str(), out.c_str());
        });
        auto media = std::make_unique<Media::CMediaManager>(adaptor, nullptr);
        media->Initialize();
        adaptor->SetRFC2833DTMFSupported(true);
        media->GetAudioManager()->SetLocalIPAddress(L"127.0.0.1");
        media->GetAudioManager()->SetMediaPortRange(Utils::CPortRange(40000, 49998));
        Helper helper(media.get());
        Observer observer;

        std::ofstream(dir + "/config") << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:"
                                       << peertest::FreeSipPort()
                                       << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule g722.so\n"
                                          "module aufile.so\nmodule aubridge.so\nmodule sndfile.so\nmodule_app account.so\n"
                                          "audio_source aufile,"
                                       << dir << "/bob.wav\naudio_player aubridge,nil\nsnd_path " << dir
                                       << "/snd\nrtp_ports 30000-39998\n";
        std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1:" << g.kamailio->port
                                         << ";transport=udp>;auth_pass=b0b;regint=60;answermode=auto;audio_codecs=" << codec
                                         << "\n";
        peertest::Process bob;
        bob.Start({"/usr/bin/baresip", "-f", dir, "-t", "40"}, dir + "/baresip.log");
        for (int i = 0; i < 200 && peertest::ReadFile(dir + "/baresip.log").find("200 OK") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));

        if (fs::exists(out)) {
            state.SkipWithError("our playout started before the call");
            bob.Stop();
            media->Terminate();
            return;
        }
        FirstAudioWatch watch(out, dir + "/snd");
        Utils::CStringW target;
        target.Format(L"sip:bob@127.0.0.1:%d", g.kamailio->port);
        bool gone = false;
        auto* call = new Call(&gone, &observer, &helper, target, Utils::CStringW(L"Bob"), g.listener->GetQueueId(), -1,
                              Utils::CStringW(), false);
        call->PrepareMediaCapabilities(Utils::CIPAddress(L"127.0.0.1"), Utils::MEDIA_DIRECTION_SENDRECV, false,
                                       eSessionMediaAudio);
        call->Start(false, false, false);
        Clock::time_point answered{};
        const bool active = Drive(call, gone, [&] { return call->GetState() == eSS_ACTIVE; }, 10000, &answered);
        if (active && call != nullptr)
            std::this_thread::sleep_for(std::chrono::seconds(2)); // both sides long past their first frame
        watch.Stop();
        if (call != nullptr) {
            call->End();
            Drive(call, gone, [] { return false; }, 5000);
            delete call;
        }
        bob.Stop();
        media->Terminate(); // closes our recording
        const long first = FirstLoudSample(peertest::ReadFile(out));
        if (!active || !watch.oursOpened || !watch.theirsHeard || first < 0) {
            state.SkipWithError(("no first audio on one side:\n" + peertest::ReadFile(dir + "/baresip.log")).c_str());
            return;
        }
        // The device pulls one 160-sample frame per tick, the first tick 0..10 ms after the file opened.
        const auto oursHeard = *watch.oursOpened + std::chrono::milliseconds(5 + first / 160 * 10);
        oursSum += MsBetween(answered, oursHeard);
        theirsSum += MsBetween(answered, *watch.theirsHeard);
        ++measured;
    }
    if (measured > 0) {
        state.counters["core_ms"] = oursSum / measured;
        state.counters["baresip_ms"] = theirsSum / measured;
        state.counters["ratio"] = theirsSum > 0 ? oursSum / theirsSum : 0;
    }
}
BENCHMARK(BM_FirstAudio)->Arg(0)->Arg(1)->ArgName("g722")->Unit(benchmark::kSecond)->Iterations(Calls())->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!peertest::Kamailio::Installed() || access("/usr/bin/baresip", X_OK) != 0) {
        fprintf(stderr, "kamailio and baresip are needed\n");
        return 1;
    }
    char pattern[] = "/tmp/orsavel-callcpu-XXXXXX";
    g.dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    for (const char* kind : {"DATA", "CONFIG", "CACHE", "RUNTIME"}) {
        const std::string folder = g.dir + "/" + kind;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        ::setenv((std::string("XDG_") + kind + (std::string(kind) == "RUNTIME" ? "_DIR" : "_HOME")).c_str(),
                 folder.c_str(), 1);
    }
    auto* config = Config::CConfigurationManager::Instance();
    if (!config->Initialize()) {
        fprintf(stderr, "the configuration did not start\n");
        return 1;
    }
    config->SetParameter(Config::eDiscoverKelvaneEnvironment, 0);
    config->SetOverridingUASListenPort(0);
    benchsupport::StartLoopbackSignalling();
    int status = 0;
    {
        peertest::Kamailio kamailio;
        kamailio.configFile = "adaptor-kamailio.cfg";
        adaptorpeer::BusCollector events;
        CMessageListener listener;
        CSignalInterface facade;
        g = {&kamailio, &events, &listener, &facade, g.dir};
        if (!kamailio.Start({{"alice", "secret"}, {"bob", "b0b"}})) {
            fprintf(stderr, "kamailio did not start:\n%s\n", kamailio.Log().c_str());
            status = 1;
        } else if (adaptorpeer::RunListener(listener, &events, {Msg::ctNET, Msg::ctSIG}) != 0 ||
                   facade.InitializeSip(L"alice", L"secret", L"alice", ISignalInterface::eAdaptorTypeSip, 0, L"127.0.0.1",
                                        eTransportUDP, kamailio.port, false, listener.GetQueueId()) != 0 ||
                   facade.Discover() != eSignalConnected) {
            fprintf(stderr, "the signalling did not start\n");
            status = 1;
        } else {
            facade.Activate();
            facade.StartRegistration();
            std::unique_ptr<Msg::CSignalRegisterResponseEvent> registered = events.Take<Msg::CSignalRegisterResponseEvent>();
            if (registered == nullptr || registered->responseCode != 200) {
                fprintf(stderr, "no registration:\n%s\n", kamailio.Log().c_str());
                status = 1;
            } else {
                facade.ProcessRegistrationUpdate(registered.get());
                benchmark::RunSpecifiedBenchmarks();
            }
        }
        facade.Terminate();
        CUANetworkInterface::Instance()->Terminate();
        listener.End();
    }
    benchmark::Shutdown();
    SetSipSignalAdaptorFactory(nullptr);
    Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
    config->Terminate();
    Config::CConfigurationManager::Destroy();
    std::error_code ec;
    fs::remove_all(g.dir, ec);
    return status;
}
