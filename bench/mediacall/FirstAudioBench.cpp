// Start to first heard audio: from the start of a process to the first frame it decodes of the far
// end's audio, on a call placed at once through a Kamailio that this program starts. Our core runs
// in a child process (this program again): configuration, the media layer as the application builds
// it (engine's null device), the master signalling manager, login, and a create-session request once
// the line is active; it notes when the engine logs its first decoded frame of the call. Beside it
// baresip starts with the same account and dials the same far end at once; its sndfile module writes
// each frame as it is decoded, and the first loud one seen in that file is its first decoded frame.
// The far end answers at once and sends a tone from its 200 on. Median of 10 each, in the same run.

#include <benchmark/benchmark.h>

#include "Kamailio.h"
#include "KamailioBenchMain.h"
#include "MediaCallSupport.h"

using namespace mediacall;

namespace {

peertest::Kamailio* gKamailio = nullptr;
std::string gSelf;
double gCoreMedian = 0;
double gBaresipMedian = 0;

// Looks every half millisecond for a decoded recording in `dir` that holds the tone; the moment seen.
long long WatchDecoded(const std::string& dir, Clock::time_point until)
{
    while (Clock::now() < until) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().string();
            if (name.size() > 7 && name.compare(name.size() - 7, 7, "dec.wav") == 0 &&
                FirstLoudSample(peertest::ReadFile(name)) >= 0)
                return Now();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
}

void BM_CoreStartToFirstAudio(benchmark::State& state)
{
    CMediaFarEnd far;
    std::vector<double> total, toMain, toConfigured, toMedia, toStarted, toLoggedIn, toActive, toAnswer, toEstablished,
        toDecoded;
    int failed = 0;
    for (auto _ : state) {
        const std::string home = TempDir("firstaudio-core");
        const std::vector<std::string> env = PrivateHome(home);
        far.Forget();
        peertest::Process child;
        const long long spawned = Now();
        child.Start({gSelf, "--call", std::to_string(gKamailio->port), std::to_string(far.port), "0", "0"},
                    home + "/child.log", env);
        Clock::time_point answered{};
        const bool called = far.NextAnswer(answered);
        const int status = child.Wait(15000);
        const std::string log = peertest::ReadFile(home + "/child.log");
        const auto stamps = Stamps(log);
        std::error_code ec;
        fs::remove_all(home, ec);
        if (!called || status != 0 || stamps.count("first_decoded") == 0) {
            if (failed++ == 0)
                std::fprintf(stderr, "core call failed (status %d):\n%s\n", status, log.c_str());
            continue;
        }
        const long long decoded = stamps.at("first_decoded");
        total.push_back(Ms(decoded - spawned));
        toMain.push_back(Ms(stamps.at("entered") - spawned));
        toConfigured.push_back(Ms(stamps.at("configured") - stamps.at("entered")));
        toMedia.push_back(Ms(stamps.at("media_ready") - stamps.at("configured")));
        toStarted.push_back(Ms(stamps.at("started") - stamps.at("media_ready")));
        toLoggedIn.push_back(Ms(stamps.at("logged_in") - stamps.at("started")));
        toActive.push_back(Ms(stamps.at("active") - stamps.at("logged_in")));
        toAnswer.push_back(Ms(Nanoseconds(answered) - stamps.at("active")));
        toEstablished.push_back(Ms(stamps.at("established") - Nanoseconds(answered)));
        toDecoded.push_back(Ms(decoded - Nanoseconds(answered)));
    }
    gCoreMedian = Median(total);
    state.counters["failed"] = failed;
    state.counters["start_to_decoded_ms"] = gCoreMedian;
    state.counters["exec_to_main_ms"] = Median(toMain);
    state.counters["configuration_ms"] = Median(toConfigured);
    state.counters["media_layer_ms"] = Median(toMedia);
    state.counters["master_start_ms"] = Median(toStarted);
    state.counters["login_ms"] = Median(toLoggedIn);
    state.counters["activation_ms"] = Median(toActive);
    state.counters["call_to_200_ms"] = Median(toAnswer);
    state.counters["200_to_established_ms"] = Median(toEstablished);
    state.counters["200_to_decoded_ms"] = Median(toDecoded);
}
BENCHMARK(BM_CoreStartToFirstAudio)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_BaresipStartToFirstAudio(benchmark::State& state)
{
    if (access("/usr/bin/baresip", X_OK) != 0) {
        state.SkipWithError("baresip not installed");
        return;
    }
    CMediaFarEnd far;
    std::vector<double> total, toAnswer, toDecoded;
    int failed = 0;
    for (auto _ : state) {
        const std::string dir = TempDir("firstaudio-baresip");
        fs::create_directories(dir + "/snd");
        WriteTone(dir + "/source.wav", 600, 8000, 20);
        std::ofstream(dir + "/config") << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:"
                                       << peertest::FreeSipPort()
                                       << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aufile.so\n"
                                          "module aubridge.so\nmodule sndfile.so\nmodule_app account.so\n"
                                          "module_app menu.so\naudio_source aufile,"
                                       << dir << "/source.wav\naudio_player aubridge,nil\nsnd_path " << dir
                                       << "/snd\nrtp_ports 30000-39998\n";
        std::ofstream(dir + "/accounts") << "<sip:alice@127.0.0.1:" << gKamailio->port
                                         << ";transport=udp>;auth_pass=s3cret;regint=3600;audio_codecs=PCMU\n";
        far.Forget();
        peertest::Process baresip;
        const long long spawned = Now();
        baresip.Start({"/usr/bin/baresip", "-f", dir, "-e", "/dial sip:service@127.0.0.1:" + std::to_string(far.port)},
                      dir + "/baresip.log");
        const long long heard = WatchDecoded(dir + "/snd", Clock::now() + std::chrono::seconds(15));
        Clock::time_point answered{};
        const bool called = far.NextAnswer(answered, 1);
        baresip.Stop();
        if (heard < 0 || !called) {
            if (failed++ == 0)
                std::fprintf(stderr, "baresip call failed:\n%s\n", peertest::ReadFile(dir + "/baresip.log").c_str());
        } else {
            total.push_back(Ms(heard - spawned));
            toAnswer.push_back(Ms(Nanoseconds(answered) - spawned));
            toDecoded.push_back(Ms(heard - Nanoseconds(answered)));
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    gBaresipMedian = Median(total);
    state.counters["failed"] = failed;
    state.counters["start_to_decoded_ms"] = gBaresipMedian;
    state.counters["start_to_200_ms"] = Median(toAnswer);
    state.counters["200_to_decoded_ms"] = Median(toDecoded);
}
BENCHMARK(BM_BaresipStartToFirstAudio)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && std::strcmp(argv[1], "--call") == 0)
        return RunChildCall(ChildArguments(argc, argv));
    gSelf = fs::canonical("/proc/self/exe").string();
    return benchsupport::RunAgainstKamailio(&argc, argv, gKamailio, [] {
        if (gCoreMedian > 0 && gBaresipMedian > 0)
            std::printf("start to first decoded far-end audio: ours %.1f ms, baresip %.1f ms, ratio %.2f "
                        "(goal: at most 1.5)\n",
                        gCoreMedian, gBaresipMedian, gCoreMedian / gBaresipMedian);
    });
}
