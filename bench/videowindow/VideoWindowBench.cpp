// The video call window's far-end view on Xvfb: a 640 × 480 H.264 stream at 30 frames a second
// received by an engine video channel and painted by our render view, beside GStreamer's
// udpsrc ! rtph264depay ! avdec_h264 ! videoconvert ! ximagesink on the same display, both fed the
// same RTP stream by one multiudpsink sender in the same run.
//
// Counters: frames shown per second and CPU milliseconds per shown frame for both (ours: this
// process, the engine's decoding and our conversion and painting; GStreamer's: its receiving
// process), ours over GStreamer's (goals: at least 0.9 of its frame rate, at most 1.5 times its CPU).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Client/Calls/VideoRenderTarget.h"
#include "Client/view/VideoViews.h"
#include "Client/view/qt/QtViews.h"
#include "PrivateDisplay.h"
#include "external/mediaengine/VideoEngine.h"
#include "external/mediaengine_additions/CodecDatabase.h"

extern char** environ;

namespace {

constexpr int kFrames = 300; // ten seconds
// The receive codec, the caps of udpsrc and the sender's payloader must agree on this number, or a
// receiver does not take the stream.
constexpr int kPayloadType = 96;

// Counts user and system time of the whole process, so the engine's decoding threads are included,
// but not the GStreamer children.
double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Lets the kernel pick a port, then rounds it down to an even one: 45123 and 45122 both give
// 45122. The caller uses the next, odd port for the sender.
int FreeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port) & ~1;
}

// Owns one process. A pid of -1 means there is nothing to reap, and the destructor kills whatever
// still runs, so a Child must not be copied.
struct Child {
    pid_t pid = -1;
    // Splits at white space without a shell: "!" needs no quoting, but no word of a pipeline may
    // contain a space. The -v makes fpsdisplaysink's messages appear in the log, where Rendered
    // looks for them.
    bool Start(const std::string& pipeline, const std::string& log)
    {
        std::vector<std::string> words = {"/usr/bin/gst-launch-1.0", "-e", "-v"};
        std::istringstream in(pipeline);
        for (std::string w; in >> w;)
            words.push_back(w);
        // Points into the strings of words, which must not change or go away before the spawn.
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Has to follow the opening of the log, so that the error output joins the standard output
        // there.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }
    // Its CPU in ms once it ended, or -1 after the bound.
    double Wait(int milliseconds, const std::function<void()>& meanwhile)
    {
        int status = 0;
        rusage ru{};
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end) {
            // With WNOHANG this gives 0 while the child runs and its pid once it has ended,
            // together with the CPU time it used. 1.5 s user and 0.25 s system give 1750 ms.
            if (wait4(pid, &status, WNOHANG, &ru) == pid) {
                pid = -1;
                return ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 +
                       ru.ru_stime.tv_usec / 1e3;
            }
            // The loop has no sleep of its own, so meanwhile must wait a little itself, or the
            // polling would burn the CPU time being measured.
            meanwhile();
        }
        // pid is kept here, so the destructor still ends the child.
        return -1;
    }
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The last "rendered: N" that fpsdisplaysink reported.
long Rendered(const std::string& log)
{
    // The count in the log is a running total, so the last match wins. Without a match the result
    // is -1, which the caller turns into 0.
    std::ifstream in(log);
    std::string line;
    long rendered = -1;
    static const std::regex pattern("rendered: ([0-9]+)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, pattern))
            rendered = std::stol(m[1]);
    }
    return rendered;
}

void BM_FarEndViewBesideXimagesink(benchmark::State& state)
{
    PrivateDisplay display;
    if (display.display().empty()) {
        state.SkipWithError("no X server");
        return;
    }
    // Set before QApplication, which reads these when it is built. The spawned pipelines inherit
    // them through environ, so ximagesink paints on the same display.
    setenv("DISPLAY", display.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orsavel-bench-bus", 1);
    // QApplication keeps referring to argc and argv for as long as it lives, hence the statics.
    static int argc = 1;
    static char name[] = "bench_VideoWindowBench";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    char dir[] = "/tmp/orsavel-video-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no folder");
        return;
    }
    for (auto _ : state) {
        using namespace webrtc;
        Client::View::QtViewFactory views;
        auto window = views.makeVideoWindow("Video call");
        window->setFrame({0, 0, 640, 480});
        Client::View::IVideoView& view = window->addVideoView("Far end", 9999);
        view.setFrame({0, 0, 640, 480});
        window->show();
        Client::Calls::VideoRenderTarget target(view.frameInput());

        VideoEngine* engine = VideoEngine::Create();
        ViEBase* base = ViEBase::GetInterface(engine);
        ViECodec* codec = ViECodec::GetInterface(engine);
        ViENetwork* network = ViENetwork::GetInterface(engine);
        ViERender* render = ViERender::GetInterface(engine);
        base->Init();
        int channel = -1;
        base->CreateChannel(channel);
        int ours = 0;
        // Takes the first even port from 42000 to 42998 that the channel can bind, and passes over
        // the odd ones between.
        for (int port = 42000; port < 43000; port += 2)
            if (network->SetLocalReceiver(channel, static_cast<unsigned short>(port), 0, "127.0.0.1") == 0) {
                ours = port;
                break;
            }
        VideoCodec c{};
        VideoCodingModule::Codec(kVideoCodecH264, &c);
        c.plType = kPayloadType;
        c.width = 640;
        c.height = 480;
        codec->SetReceiveCodec(channel, c);
        // The channel takes the far end's packets only: the sender's bound port is that far end (the
        // odd neighbour of GStreamer's receiving port, which udpsrc leaves free).
        const int theirs = FreeUdpPort();
        const int senderPort = theirs + 1;
        network->SetSendDestination(channel, "127.0.0.1", static_cast<unsigned short>(senderPort));
        render->AddRenderer(channel, target.handle(), 0, 0, 0, 1, 1);
        render->StartRender(channel);
        base->StartReceive(channel);

        const std::string receiverLog = std::string(dir) + "/receiver.log";
        std::ostringstream receiver;
        receiver << "udpsrc address=127.0.0.1 port=" << theirs
                 << " caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=" << kPayloadType
                 << " ! rtph264depay ! avdec_h264 ! videoconvert"
                 << " ! fpsdisplaysink text-overlay=false signal-fps-measurements=true video-sink=ximagesink sync=false";
        Child gstIn;
        gstIn.Start(receiver.str(), receiverLog);
        // Gives the receiver time to open its port. Packets sent earlier would be lost, and with
        // them the first key frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        std::ostringstream sender;
        // The live source paces the frames and stops after kFrames, which ends the process by
        // itself. config-interval=-1 repeats the parameter sets with each key frame, so a receiver
        // can start decoding at any of them.
        sender << "videotestsrc is-live=true pattern=smpte num-buffers=" << kFrames
               << " ! video/x-raw,width=640,height=480,framerate=30/1"
               << " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 bitrate=1500"
               << " ! video/x-h264,profile=constrained-baseline ! rtph264pay pt=" << kPayloadType
               << " mtu=1200 config-interval=-1 ! multiudpsink bind-address=127.0.0.1 bind-port=" << senderPort
               << " clients=127.0.0.1:" << ours << ",127.0.0.1:" << theirs;
        Child gstOut;
        // Read after the window, the engine and the receiver are set up, so our set-up does not
        // count.
        const double start = ProcessCpuMs();
        const uint64_t shownBefore = view.framesShown();
        const auto began = std::chrono::steady_clock::now();
        gstOut.Start(sender.str(), std::string(dir) + "/sender.log");
        // Qt's loop waits for its events (a spinning wait would count as our CPU).
        auto pump = [] {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        };
        // At most 10 s of stream and 20 s to spare, 30000 ms in all. Our view paints meanwhile, as
        // pump runs Qt's events.
        gstOut.Wait(kFrames * 1000 / 30 + 20000, pump);
        // The last pictures on their way.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < settle)
            pump();
        // Includes the sender's start and the settling time, so even a complete run stays below
        // 30: 300 frames in 10.8 s make 27.8. Both rates are divided by the same span, so their
        // ratio is not affected.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const double ourCpu = ProcessCpuMs() - start;
        const double ourShown = double(view.framesShown() - shownBefore);
        kill(gstIn.pid, SIGINT); // -e: the end of stream makes fpsdisplaysink report its last count
        const double theirCpu = gstIn.Wait(10000, pump);
        // Read after the receiver has ended, as its last count is written on the way out.
        const double theirShown = double(std::max(0L, Rendered(receiverLog)));

        // Taken down against the flow: painting stops first, then receiving, and the target is
        // unregistered before its channel goes. The interfaces are released before the engine that
        // they belong to is deleted.
        render->StopRender(channel);
        render->RemoveRenderer(channel);
        base->StopReceive(channel);
        target.unregister();
        base->DeleteChannel(channel);
        render->Release();
        network->Release();
        codec->Release();
        base->Release();
        VideoEngine::Delete(engine);

        state.counters["ours_fps"] = ourShown / seconds;
        state.counters["gst_fps"] = theirShown / seconds;
        state.counters["fps_ratio"] = theirShown > 0 ? ourShown / theirShown : 0;
        state.counters["ours_cpu_ms_per_frame"] = ourShown > 0 ? ourCpu / ourShown : 0;
        state.counters["gst_cpu_ms_per_frame"] = theirShown > 0 && theirCpu > 0 ? theirCpu / theirShown : 0;
        // 1200 ms for 300 frames against 900 ms for 300 is 4 over 3, or 1.33. A 0 means that a
        // side showed nothing or gave no CPU time, not that ours was free.
        state.counters["cpu_ratio"] =
            theirShown > 0 && theirCpu > 0 && ourShown > 0 ? (ourCpu / ourShown) / (theirCpu / theirShown) : 0;
    }
    if (getenv("ORSAVEL_BENCH_KEEP"))
        std::fprintf(stderr, "kept %s\n", dir);
    else
        std::system((std::string("rm -rf ") + dir).c_str());
}
// One pass is a whole stream of ten seconds, so it is not repeated.
BENCHMARK(BM_FarEndViewBesideXimagesink)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
