// Playout-to-capture latency of our PulseAudio device beside GStreamer's pulsesink and pulsesrc,
// over the same loop on a private PulseAudio daemon: a null sink "loop" whose monitor is recorded
// and played straight back into the sink. A click played into the sink goes round and round; the
// time between its passes, read from the monitor with parec, is one trip from playout through the
// sink to capture and back to playout. Ours loops through the engine's device module (recorded
// frames handed to the playout, at most eight frames held); GStreamer's runs
// "pulsesrc ! pulsesink" with the same 20 ms playout buffer and 10 ms periods. Counters: the median
// trip in ms for both, and ours over GStreamer's (goal: at most 1).
#include <benchmark/benchmark.h>

#include "../../tests/peers/PulseDaemon.h"
#include "external/mediaengine/AudioDeviceModule.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

constexpr int kRate = 16000;

void SaveClick(const std::string& path)
{
    // 5 ms of 2 kHz under a Hann window at -6 dBFS, half a second into a second of silence (the
    // very start of a new stream may not reach the sink).
    std::vector<int16_t> pcm(kRate, 0);
    const int n = kRate / 200;
    for (int i = 0; i < n; ++i)
        pcm[kRate / 2 + i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 2000 * i / kRate) * (0.5 - 0.5 * std::cos(2 * M_PI * i / n)));
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

std::vector<int16_t> LoadWavData(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            const size_t rest = bytes.size() - at - 8;
            std::vector<int16_t> pcm((size == 0 ? rest : std::min<size_t>(size, rest)) / 2);
            std::memcpy(pcm.data(), bytes.data() + at + 8, pcm.size() * 2);
            return pcm;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// The median time between the click's passes in the monitor recording, in ms; 0 when fewer than
// three passes were heard.
double MedianTripMs(const std::vector<int16_t>& pcm)
{
    std::vector<size_t> onsets;
    size_t quietSince = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        if (std::abs(static_cast<int>(pcm[i])) > 2000) {
            if (i - quietSince > static_cast<size_t>(kRate / 100))
                onsets.push_back(i);
            quietSince = i;
        }
    }
    if (onsets.size() < 3)
        return 0;
    std::vector<double> trips;
    for (size_t i = 1; i < onsets.size(); ++i)
        trips.push_back((onsets[i] - onsets[i - 1]) * 1000.0 / kRate);
    std::nth_element(trips.begin(), trips.begin() + static_cast<std::ptrdiff_t>(trips.size() / 2), trips.end());
    return trips[trips.size() / 2];
}

// Plays the click into the loop while recording its monitor; the median trip.
double MeasureTrip(peertest::PulseDaemon& daemon)
{
    const std::string wav = daemon.Dir() + "/monitor.wav", click = daemon.Dir() + "/click.wav";
    SaveClick(click);
    peertest::Process parec;
    parec.Start({"/usr/bin/parec", "-d", "loop.monitor", "--rate=16000", "--channels=1", "--format=s16le",
                 "--latency-msec=10", "--file-format=wav", wav},
                daemon.Dir() + "/parec.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    peertest::Process paplay;
    paplay.Start({"/usr/bin/paplay", "-d", "loop", click}, daemon.Dir() + "/paplay.log");
    paplay.Wait(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(parec.Pid(), SIGINT);
    parec.Wait(5000);
    return MedianTripMs(LoadWavData(wav));
}

// Recorded frames straight back to the playout.
class Loop : public webrtc::AudioTransport {
public:
    void RecordedDataIsAvailable(const int16_t* pcm, size_t samples, int) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.emplace_back(pcm, pcm + samples);
        while (m_frames.size() > 8)
            m_frames.pop_front();
    }
    void NeedMorePlayData(int16_t* pcm, size_t samples) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_frames.empty())
            return;
        std::copy_n(m_frames.front().begin(), std::min(samples, m_frames.front().size()), pcm);
        m_frames.pop_front();
    }

private:
    std::mutex m_mutex;
    std::deque<std::vector<int16_t>> m_frames;
};

int IndexOf(webrtc::AudioDeviceModule& adm, const char* guid, bool playout)
{
    const int count = playout ? adm.PlayoutDevices() : adm.RecordingDevices();
    for (int i = 0; i < count; ++i) {
        char name[webrtc::kAdmMaxDeviceNameSize], id[webrtc::kAdmMaxGuidSize];
        if ((playout ? adm.PlayoutDeviceName(i, name, id) : adm.RecordingDeviceName(i, name, id)) == 0 &&
            std::strcmp(id, guid) == 0)
            return i;
    }
    return -1;
}

double OursMs(peertest::PulseDaemon& daemon)
{
    auto adm = webrtc::CreatePulseAudioDeviceModule();
    Loop loop;
    if (adm->Init() != 0)
        return 0;
    adm->SetPlayoutDevice(IndexOf(*adm, "loop", true));
    adm->SetRecordingDevice(IndexOf(*adm, "loop.monitor", false));
    adm->RegisterAudioCallback(&loop);
    adm->StartPlayout();
    adm->StartRecording();
    const double ms = MeasureTrip(daemon);
    adm->StopRecording();
    adm->StopPlayout();
    adm->RegisterAudioCallback(nullptr);
    adm->Terminate();
    return ms;
}

double GStreamerMs(peertest::PulseDaemon& daemon)
{
    peertest::Process gst;
    gst.Start({"/usr/bin/gst-launch-1.0", "-q", "pulsesrc", "device=loop.monitor", "buffer-time=20000",
               "latency-time=10000", "!", "audio/x-raw,format=S16LE,rate=16000,channels=1", "!", "pulsesink",
               "device=loop", "buffer-time=20000", "latency-time=10000", "sync=false"},
              daemon.Dir() + "/gst.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // GStreamer's start-up
    const double ms = MeasureTrip(daemon);
    gst.Stop();
    return ms;
}

void BM_PlayoutToCaptureLatency(benchmark::State& state)
{
    peertest::PulseDaemon daemon({"loop"});
    if (!daemon.Start()) {
        state.SkipWithError("no PulseAudio daemon");
        return;
    }
    double ours = 0, gst = 0;
    for (auto _ : state) {
        ours = OursMs(daemon);
        gst = GStreamerMs(daemon);
    }
    if (ours <= 0 || gst <= 0) {
        state.SkipWithError("the click did not go round");
        return;
    }
    state.counters["ours_trip_ms"] = ours;
    state.counters["gst_trip_ms"] = gst;
    state.counters["ratio"] = ours / gst;
}

} // namespace

BENCHMARK(BM_PlayoutToCaptureLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
