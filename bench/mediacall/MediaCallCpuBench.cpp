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
#include "KamailioBenchMain.h"
#include "MediaCallSupport.h"

using namespace mediacall;

namespace {

peertest::Kamailio* gKamailio = nullptr;
std::string gSelf;
double gCore[2] = {0, 0};
double gBaresip[2] = {0, 0};

using benchsupport::CallSeconds;

// The far end's video counts over the measured part of the call: kbit/s and frames/s returned.
void VideoCounters(benchmark::State& state, const CMediaFarEnd::Counts& from, const CMediaFarEnd::Counts& to,
                   int seconds)
{
    state.counters["video_kbit_per_s"] = (to.videoBytes - from.videoBytes) * 8.0 / 1000.0 / seconds;
    state.counters["video_frames_per_s"] = static_cast<double>(to.videoFrames - from.videoFrames) / seconds;
    state.counters["audio_packets_in"] = static_cast<double>(to.audioIn - from.audioIn);
}

// Our core calling `far` from a child process, which measures its own CPU over the call's steady part.
class OurCall {
public:
    OurCall(const CMediaFarEnd& far, bool video, int seconds) : m_home(TempDir("callcpu-core")), m_nSeconds(seconds)
    {
        const std::vector<std::string> env = PrivateHome(m_home);
        WriteTone(m_home + "/in.wav", 600, 16000, seconds + 20);
        m_Child.Start({gSelf, "--call", std::to_string(gKamailio->port), std::to_string(far.port), video ? "1" : "0",
                       std::to_string(seconds), m_home + "/in.wav", m_home + "/out.wav"},
                      m_home + "/child.log", env);
    }
    ~OurCall()
    {
        m_Child.Stop();
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    std::string Log() const { return peertest::ReadFile(m_home + "/child.log"); }
    // ms of CPU per second of call, once the child has ended; -1 when it did not hold the call.
    double Finish(std::map<std::string, long long>& stamps)
    {
        const int status = m_Child.Wait((m_nSeconds + 20) * 1000);
        stamps = Stamps(Log());
        if (status != 0 || stamps.count("cpu_us") == 0)
            return -1;
        return stamps.at("cpu_us") / 1000.0 / m_nSeconds;
    }

private:
    const std::string m_home;
    const int m_nSeconds;
    peertest::Process m_Child;
};

// baresip with the same account dialling `far` at once; its CPU read from /proc between Mark and Finish.
class BaresipCall {
public:
    BaresipCall(const CMediaFarEnd& far, bool video, int seconds) : m_dir(TempDir("callcpu-baresip"))
    {
        WriteTone(m_dir + "/source.wav", 600, 8000, seconds + 20);
        std::ofstream config(m_dir + "/config");
        config << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << peertest::FreeSipPort()
               << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aufile.so\nmodule aubridge.so\n"
                  "module_app account.so\nmodule_app menu.so\naudio_source aufile,"
               << m_dir << "/source.wav\naudio_player aubridge,nil\nrtp_ports 30000-39998\n";
        if (video)
            config << "module avcodec.so\nmodule fakevideo.so\nvideo_source fakevideo,nil\nvideo_display fakevideo,nil\n"
                      "video_size 1280x720\nvideo_bitrate 1000000\nvideo_fps 30\n";
        config.close();
        std::ofstream(m_dir + "/accounts") << "<sip:alice@127.0.0.1:" << gKamailio->port
                                           << ";transport=udp>;auth_pass=s3cret;regint=3600;audio_codecs=PCMU"
                                           << (video ? ";video_codecs=H264" : "") << "\n";
        m_Process.Start({"/usr/bin/baresip", "-f", m_dir, "-e", "/dial sip:service@127.0.0.1:" + std::to_string(far.port)},
                        m_dir + "/baresip.log");
    }
    ~BaresipCall()
    {
        m_Process.Stop();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string Log() const { return peertest::ReadFile(m_dir + "/baresip.log"); }
    void Mark() { m_dBefore = ProcessCpuMs(m_Process.Pid()); }
    // ms of CPU per second since Mark; -1 when baresip had ended.
    double Finish(int seconds)
    {
        const double used = ProcessCpuMs(m_Process.Pid()) - m_dBefore;
        return m_Process.Running() ? used / seconds : -1;
    }

private:
    const std::string m_dir;
    peertest::Process m_Process;
    double m_dBefore = 0;
};

void SendCounters(benchmark::State& state, const std::map<std::string, long long>& stamps)
{
    if (stamps.count("send_width") == 0)
        return;
    state.counters["send_width"] = static_cast<double>(stamps.at("send_width"));
    state.counters["send_height"] = static_cast<double>(stamps.at("send_height"));
    state.counters["send_max_kbps"] = static_cast<double>(stamps.at("send_max_kbps"));
}

// args: 0 audio, 1 audio and video.
void BM_CoreCallCpu(benchmark::State& state)
{
    const bool video = state.range(0) == 1;
    const int seconds = CallSeconds();
    CMediaFarEnd far;
    for (auto _ : state) {
        OurCall ours(far, video, seconds);
        Clock::time_point answered{};
        if (!far.NextAnswer(answered)) {
            state.SkipWithError(("no call:\n" + ours.Log()).c_str());
            return;
        }
        std::this_thread::sleep_until(answered + std::chrono::seconds(1));
        const auto from = far.MediaCounts();
        std::this_thread::sleep_until(answered + std::chrono::seconds(1 + seconds));
        const auto to = far.MediaCounts();
        std::map<std::string, long long> stamps;
        const double cpu = ours.Finish(stamps);
        if (cpu < 0) {
            state.SkipWithError(("the call did not hold:\n" + ours.Log()).c_str());
            return;
        }
        gCore[video] = cpu;
        state.counters["cpu_ms_per_s"] = cpu;
        VideoCounters(state, from, to, seconds);
        SendCounters(state, stamps);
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
    const int seconds = CallSeconds();
    CMediaFarEnd far;
    for (auto _ : state) {
        BaresipCall theirs(far, video, seconds);
        Clock::time_point answered{};
        if (!far.NextAnswer(answered)) {
            state.SkipWithError(("no call:\n" + theirs.Log()).c_str());
            return;
        }
        std::this_thread::sleep_until(answered + std::chrono::seconds(1));
        theirs.Mark();
        const auto from = far.MediaCounts();
        std::this_thread::sleep_until(answered + std::chrono::seconds(1 + seconds));
        const double cpu = theirs.Finish(seconds);
        const auto to = far.MediaCounts();
        if (cpu < 0) {
            state.SkipWithError(("baresip ended before the measure:\n" + theirs.Log()).c_str());
            return;
        }
        gBaresip[video] = cpu;
        state.counters["cpu_ms_per_s"] = cpu;
        VideoCounters(state, from, to, seconds);
    }
}
BENCHMARK(BM_BaresipCallCpu)->Arg(0)->Arg(1)->ArgName("video")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Both at once, each against its own far end, so that both see the same load on the machine: the
// figure to compare on a busy machine. Not part of the totals printed at the end.
void BM_SideBySideCallCpu(benchmark::State& state)
{
    if (access("/usr/bin/baresip", X_OK) != 0) {
        state.SkipWithError("baresip not installed");
        return;
    }
    const bool video = state.range(0) == 1;
    const int seconds = CallSeconds();
    CMediaFarEnd ourFar, theirFar;
    for (auto _ : state) {
        OurCall ours(ourFar, video, seconds);
        BaresipCall theirs(theirFar, video, seconds);
        Clock::time_point oursAnswered{}, theirsAnswered{};
        if (!ourFar.NextAnswer(oursAnswered) || !theirFar.NextAnswer(theirsAnswered)) {
            state.SkipWithError(("no call:\n" + ours.Log() + "\n" + theirs.Log()).c_str());
            return;
        }
        // Our child measures from one second after its own answer; baresip from one after its.
        std::this_thread::sleep_until(theirsAnswered + std::chrono::seconds(1));
        theirs.Mark();
        std::this_thread::sleep_until(theirsAnswered + std::chrono::seconds(1 + seconds));
        const double theirCpu = theirs.Finish(seconds);
        std::map<std::string, long long> stamps;
        const double ourCpu = ours.Finish(stamps);
        if (ourCpu < 0 || theirCpu < 0) {
            state.SkipWithError(("a call did not hold:\n" + ours.Log() + "\n" + theirs.Log()).c_str());
            return;
        }
        state.counters["core_cpu_ms_per_s"] = ourCpu;
        state.counters["baresip_cpu_ms_per_s"] = theirCpu;
        state.counters["ratio"] = ourCpu / theirCpu;
        state.counters["answers_apart_ms"] =
            std::chrono::duration<double, std::milli>(oursAnswered - theirsAnswered).count();
        SendCounters(state, stamps);
    }
}
BENCHMARK(BM_SideBySideCallCpu)->Arg(0)->Arg(1)->ArgName("video")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && std::strcmp(argv[1], "--call") == 0)
        return RunChildCall(ChildArguments(argc, argv));
    gSelf = fs::canonical("/proc/self/exe").string();
    return benchsupport::RunAgainstKamailio(&argc, argv, gKamailio, [] {
        const char* names[2] = {"audio", "audio and video"};
        for (int video = 0; video < 2; ++video)
            if (gCore[video] > 0 && gBaresip[video] > 0)
                std::printf("CPU per %s call: ours %.1f ms/s, baresip %.1f ms/s, ratio %.2f (goal: at most 1)\n",
                            names[video], gCore[video], gBaresip[video], gCore[video] / gBaresip[video]);
    });
}
