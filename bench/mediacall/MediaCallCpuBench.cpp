// CPU per call: user and system CPU of a process holding one call against a far end in this
// program, over the call's steady part (ORSAVEL_CALL_SECONDS, 30 by default, from one second after
// the 200), for an audio call and for an audio and video call. Ours: the core in a child process
// (this program again: configuration, the media layer as the application builds it with the
// engine's device on WAV files, the test-pattern camera for video, the master signalling manager,
// login, a create-session request) measuring its own CPU with getrusage. Beside it baresip with the
// same account dialling the same far end at once (aufile source; for video fakevideo and avcodec's
// H.264 at the 1280 x 720 and 30 frames a second our channel sends), measured from /proc. The far
// end sends a PCMU tone and returns each side's video to it, so each side encodes and decodes its
// own stream; it counts what it returns, shown beside the CPU.

#include <benchmark/benchmark.h>

#include "Kamailio.h"
#include "MediaCallSupport.h"

using namespace mediacall;

namespace {

peertest::Kamailio* gKamailio = nullptr;
std::string gSelf;
double gCore[2] = {0, 0};
double gBaresip[2] = {0, 0};

int Seconds()
{
    const char* text = std::getenv("ORSAVEL_CALL_SECONDS");
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : 30;
}

// The far end's video counts over the measured part of the call: kbit/s and frames/s returned.
void VideoCounters(benchmark::State& state, const CMediaFarEnd::Counts& from, const CMediaFarEnd::Counts& to,
                   int seconds)
{
    state.counters["video_kbit_per_s"] = (to.videoBytes - from.videoBytes) * 8.0 / 1000.0 / seconds;
    state.counters["video_frames_per_s"] = static_cast<double>(to.videoFrames - from.videoFrames) / seconds;
    state.counters["audio_packets_in"] = static_cast<double>(to.audioIn - from.audioIn);
}

// args: 0 audio, 1 audio and video.
void BM_CoreCallCpu(benchmark::State& state)
{
    const bool video = state.range(0) == 1;
    const int seconds = Seconds();
    CMediaFarEnd far;
    for (auto _ : state) {
        const std::string home = TempDir("callcpu-core");
        const std::vector<std::string> env = PrivateHome(home);
        WriteTone(home + "/in.wav", 600, 16000, seconds + 20);
        peertest::Process child;
        child.Start({gSelf, "--call", std::to_string(gKamailio->port), std::to_string(far.port), video ? "1" : "0",
                     std::to_string(seconds), home + "/in.wav", home + "/out.wav"},
                    home + "/child.log", env);
        Clock::time_point answered{};
        if (!far.NextAnswer(answered)) {
            state.SkipWithError(("no call:\n" + peertest::ReadFile(home + "/child.log")).c_str());
            return;
        }
        std::this_thread::sleep_until(answered + std::chrono::seconds(1));
        const auto from = far.MediaCounts();
        std::this_thread::sleep_until(answered + std::chrono::seconds(1 + seconds));
        const auto to = far.MediaCounts();
        const int status = child.Wait((seconds + 20) * 1000);
        const std::string log = peertest::ReadFile(home + "/child.log");
        const auto stamps = Stamps(log);
        std::error_code ec;
        fs::remove_all(home, ec);
        if (status != 0 || stamps.count("cpu_us") == 0) {
            state.SkipWithError(("the call did not hold:\n" + log).c_str());
            return;
        }
        gCore[video] = stamps.at("cpu_us") / 1000.0 / seconds;
        state.counters["cpu_ms_per_s"] = gCore[video];
        VideoCounters(state, from, to, seconds);
        if (video && stamps.count("send_width") != 0) {
            state.counters["send_width"] = static_cast<double>(stamps.at("send_width"));
            state.counters["send_height"] = static_cast<double>(stamps.at("send_height"));
            state.counters["send_max_kbps"] = static_cast<double>(stamps.at("send_max_kbps"));
        }
    }
}
BENCHMARK(BM_CoreCallCpu)->Arg(0)->Arg(1)->ArgName("video")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_BaresipCallCpu(benchmark::State& state)
{
    if (access("/usr/bin/baresip", X_OK) != 0) {
        state.SkipWithError("baresip not installed");
        return;
    }
    const bool video = state.range(0) == 1;
    const int seconds = Seconds();
    CMediaFarEnd far;
    for (auto _ : state) {
        const std::string dir = TempDir("callcpu-baresip");
        WriteTone(dir + "/source.wav", 600, 8000, seconds + 20);
        std::ofstream config(dir + "/config");
        config << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << peertest::FreeSipPort()
               << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aufile.so\nmodule aubridge.so\n"
                  "module_app account.so\nmodule_app menu.so\naudio_source aufile,"
               << dir << "/source.wav\naudio_player aubridge,nil\nrtp_ports 30000-39998\n";
        if (video)
            config << "module avcodec.so\nmodule fakevideo.so\nvideo_source fakevideo,nil\nvideo_display fakevideo,nil\n"
                      "video_size 1280x720\nvideo_bitrate 1000000\nvideo_fps 30\n";
        config.close();
        std::ofstream(dir + "/accounts") << "<sip:alice@127.0.0.1:" << gKamailio->port
                                         << ";transport=udp>;auth_pass=s3cret;regint=3600;audio_codecs=PCMU"
                                         << (video ? ";video_codecs=H264" : "") << "\n";
        peertest::Process baresip;
        baresip.Start({"/usr/bin/baresip", "-f", dir, "-e", "/dial sip:service@127.0.0.1:" + std::to_string(far.port)},
                      dir + "/baresip.log");
        Clock::time_point answered{};
        if (!far.NextAnswer(answered)) {
            state.SkipWithError(("no call:\n" + peertest::ReadFile(dir + "/baresip.log")).c_str());
            return;
        }
        std::this_thread::sleep_until(answered + std::chrono::seconds(1));
        const double before = ProcessCpuMs(baresip.Pid());
        const auto from = far.MediaCounts();
        std::this_thread::sleep_until(answered + std::chrono::seconds(1 + seconds));
        const double used = ProcessCpuMs(baresip.Pid()) - before;
        const auto to = far.MediaCounts();
        const bool alive = baresip.Running();
        baresip.Stop();
        const std::string log = peertest::ReadFile(dir + "/baresip.log");
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (!alive) {
            state.SkipWithError(("baresip ended before the measure:\n" + log).c_str());
            return;
        }
        gBaresip[video] = used / seconds;
        state.counters["cpu_ms_per_s"] = gBaresip[video];
        VideoCounters(state, from, to, seconds);
    }
}
BENCHMARK(BM_BaresipCallCpu)->Arg(0)->Arg(1)->ArgName("video")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && std::strcmp(argv[1], "--call") == 0)
        return RunChildCall(ChildArguments(argc, argv));
    gSelf = fs::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    if (!peertest::Kamailio::Installed()) {
        std::fprintf(stderr, "kamailio is needed\n");
        return 1;
    }
    int status = 0;
    {
        peertest::Kamailio kamailio;
        kamailio.configFile = "adaptor-kamailio.cfg";
        if (!kamailio.Start({{"alice", "s3cret"}})) {
            std::fprintf(stderr, "kamailio did not start:\n%s\n", kamailio.Log().c_str());
            status = 1;
        } else {
            gKamailio = &kamailio;
            benchmark::RunSpecifiedBenchmarks();
            gKamailio = nullptr;
            const char* names[2] = {"audio", "audio and video"};
            for (int video = 0; video < 2; ++video)
                if (gCore[video] > 0 && gBaresip[video] > 0)
                    std::printf("CPU per %s call: ours %.1f ms/s, baresip %.1f ms/s, ratio %.2f (goal: at most 1)\n",
                                names[video], gCore[video], gBaresip[video], gCore[video] / gBaresip[video]);
        }
    }
    benchmark::Shutdown();
    return status;
}
