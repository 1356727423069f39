// CPU of one call with audio both ways: a call session over the real facade, SIP adaptor, media
// manager and engine audio adaptor (its device reading and writing WAV files, in real time) calls
// baresip through a Kamailio on 127.0.0.1; over the call's steady part the CPU time of this whole
// process and of baresip's process are taken side by side, per codec, with our audio processing off
// and on (baresip loads no processing module). Counters: ms of CPU per second of call for each
// side and their ratio (goal with processing off: at most 1). ORSAVEL_CALL_SECONDS sets the
// measured time (30 by default).

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AdaptorPeerSupport.h"
#include "FixedNetworkAdaptor.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "adaptor/signalapi/SignalAdaptorFactory.h"
#include "external/mediaengine/ExternalMedia.h"
#include "manager/config/ConfigurationManager.h"
#include "manager/media/MediaManager.h"
#include "manager/message/CoreMsgManager.h"
#include "manager/message/MessageListener.h"
#include "manager/message/SocketConnectionEventPoster.h"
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

int Seconds()
{
    const char* text = std::getenv("ORSAVEL_CALL_SECONDS");
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : 30;
}

// A mono 16-bit WAV file holding a tone.
void WriteTone(const std::string& path, double hz, int rate, int seconds)
{
    std::vector<int16_t> pcm(static_cast<size_t>(rate) * seconds);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
    std::ofstream out(path, std::ios::binary);
    auto word = [&](uint32_t v, int bytes) { out.write(reinterpret_cast<const char*>(&v), bytes); };
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    out.write("RIFF", 4);
    word(36 + data, 4);
    out.write("WAVEfmt ", 8);
    word(16, 4), word(1, 2), word(1, 2), word(static_cast<uint32_t>(rate), 4), word(static_cast<uint32_t>(rate) * 2, 4);
    word(2, 2), word(16, 2);
    out.write("data", 4);
    word(data, 4);
    out.write(reinterpret_cast<const char*>(pcm.data()), data);
}

double OwnCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// User and system time of another process, from /proc.
double ProcessCpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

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

// Hands the call the events of its line until `done` or until the call deleted itself.
template <class Done>
bool Drive(Call*& call, bool& gone, Done done, int limitMs)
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
    const int seconds = Seconds();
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
    Network::CNetworkManager::Instance()->SetNetworkAdaptor(
        std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
    CNQSIPAdaptor::Install();
    CSocketConnectionEventPoster::Install();
    Utils::CTransportManager::Instance()->SetSocketFactory(SecurityUtils::CSocketFactory::Instance());
    Utils::CTransportManager::Instance()->Initialize();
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
