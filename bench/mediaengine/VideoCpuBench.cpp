// CPU per frame for H.264 video sending: our test-pattern camera at 640 × 480 and 30 frames a
// second through openh264 (our codec kit and adapter), the RFC 6184 packetiser and UDP, beside
// GStreamer doing the same in the same run: videotestsrc ! openh264enc ! rtph264pay ! udpsink,
// at equal settings as far as openh264enc offers them (1 Mbit/s constant bit rate, low
// complexity, one thread, no frame skipping, no intra period, quantiser 15..32, no scene-change
// detection or adaptive quantisation). openh264enc has no size-limited slices, so GStreamer codes
// one slice a picture and fragments it (FU-A), where we code slices of at most 1,400 bytes.
//
// Counters: CPU milliseconds per frame for both (whole-process CPU; GStreamer's start-up is
// measured with one buffer and taken off), and ours over GStreamer's (goal: at most 1).

#include <benchmark/benchmark.h>

#include "external/mediaengine/VideoEngine.h"
#include "external/mediaengine/VideoExternal.h"
#include "external/mediaengine_additions/CodecDatabase.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kFrames = 300; // ten seconds
constexpr int kKbps = 1000;

double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A UDP port on 127.0.0.1 that takes the packets and reads none.
struct Sink {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int port = 0;
    Sink()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Sink() { close(fd); }
};

// Runs a pipeline to its end; its CPU in ms, or -1.
double RunGst(const std::string& pipeline)
{
    std::vector<std::string> words = {"/usr/bin/gst-launch-1.0", "-q"};
    std::istringstream in(pipeline);
    for (std::string w; in >> w;)
        words.push_back(w);
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    rusage ru{};
    for (int waited = 0; waited < 60000; waited += 20) {
        if (wait4(pid, &status, WNOHANG, &ru) == pid)
            return ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 +
                   ru.ru_stime.tv_usec / 1e3;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

std::string GstPipeline(int buffers, int port)
{
    std::ostringstream p;
    p << "videotestsrc is-live=true pattern=smpte num-buffers=" << buffers
      << " ! video/x-raw,format=I420,width=640,height=480,framerate=30/1"
      << " ! openh264enc bitrate=" << kKbps * 1000 << " rate-control=bitrate complexity=low multi-thread=1"
      << " enable-frame-skip=false gop-size=0 qp-min=15 qp-max=32 scene-change-detection=false"
      << " adaptive-quantization=false ! rtph264pay mtu=1460 ! udpsink host=127.0.0.1 port=" << port;
    return p.str();
}

// Ours: the test-pattern camera into one sending channel; CPU of this process while it runs.
double RunOurs(unsigned int& frames)
{
    using namespace webrtc;
    Sink sink;
    VideoEngine* engine = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(engine);
    ViECodec* codec = ViECodec::GetInterface(engine);
    ViENetwork* network = ViENetwork::GetInterface(engine);
    ViECapture* capture = ViECapture::GetInterface(engine);
    base->Init();
    int channel = -1;
    base->CreateChannel(channel);
    for (int port = 42000; port < 43000; port += 2)
        if (network->SetLocalReceiver(channel, static_cast<unsigned short>(port), 0, "127.0.0.1") == 0)
            break;
    VideoCodec c{};
    VideoCodingModule::Codec(kVideoCodecH264, &c);
    c.width = 640;
    c.height = 480;
    c.startBitrate = c.minBitrate = c.maxBitrate = kKbps;
    codec->SetSendCodec(channel, c);
    network->SetSendDestination(channel, "127.0.0.1", static_cast<unsigned short>(sink.port));
    int camera = -1;
    capture->AllocateCaptureDevice("testpattern", 12, camera);
    capture->ConnectCaptureDevice(camera, channel);
    base->StartSend(channel);
    const double start = ProcessCpuMs();
    CaptureCapability cap;
    cap.width = 640;
    cap.height = 480;
    cap.maxFPS = 30;
    capture->StartCapture(camera, cap);
    external::VideoChannelCounts counts;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        external::GetVideoChannelCounts(engine, channel, counts);
    } while (counts.framesEncoded < static_cast<unsigned int>(kFrames));
    capture->StopCapture(camera);
    const double used = ProcessCpuMs() - start;
    frames = counts.framesEncoded;
    capture->ReleaseCaptureDevice(camera);
    base->DeleteChannel(channel);
    capture->Release();
    network->Release();
    codec->Release();
    base->Release();
    VideoEngine::Delete(engine);
    return used;
}

void BM_H264Send(benchmark::State& state)
{
    for (auto _ : state) {
        unsigned int frames = 0;
        const double ours = RunOurs(frames);
        Sink sink;
        const double startup = RunGst(GstPipeline(1, sink.port));
        const double gst = RunGst(GstPipeline(kFrames, sink.port)) - startup;
        const double oursPerFrame = frames ? ours / frames : 0;
        const double gstPerFrame = gst / kFrames;
        state.counters["ours_cpu_ms_per_frame"] = oursPerFrame;
        state.counters["gst_cpu_ms_per_frame"] = gstPerFrame;
        state.counters["ratio"] = gstPerFrame > 0 ? oursPerFrame / gstPerFrame : 0;
    }
}

} // namespace

BENCHMARK(BM_H264Send)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
