// The engine's PulseAudio device against a private PulseAudio daemon with null sinks: devices
// listed, a call's tone played into a sink and recorded from its monitor with parec, the latency
// the playout leaves the sink, a tone played with paplay and heard in what the engine sends, the
// playout moved between sinks, device changes, volumes, and the reconnection after the daemon was
// killed and started again.
#include "../../peers/PulseDaemon.h"
#include "../../peers/SinkMonitor.h"
#include "../AudioTestSupport.h"

#include <condition_variable>
#include <functional>
#include <sstream>

using namespace metest;

namespace {

// Device changes as the engine reports them.
class Changes : public webrtc::AudioDeviceObserver {
public:
    void OnAudioDeviceChange(webrtc::AudioDeviceChange change) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back(change);
        }
        m_cv.notify_all();
    }
    // Waits for the change; true when it came (it is taken from the list).
    bool WaitFor(webrtc::AudioDeviceChange change, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool seen = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::find(m_seen.begin(), m_seen.end(), change) != m_seen.end();
        });
        if (seen)
            m_seen.erase(std::find(m_seen.begin(), m_seen.end(), change));
        return seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<webrtc::AudioDeviceChange> m_seen;
};

class PulseAudioPeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_daemon.Start()) << m_daemon.Log(); }

    // The index of the device with this identifier in the engine's listing; -1 when absent.
    int PlayoutIndex(webrtc::VoEHardware* hw, const std::string& guid) { return Index(hw, guid, true); }
    int RecordingIndex(webrtc::VoEHardware* hw, const std::string& guid) { return Index(hw, guid, false); }

    // The sink index that pactl gives a sink name, and the sink our playout stream is on.
    int SinkIndex(const std::string& name)
    {
        std::string out;
        m_daemon.Pactl({"list", "short", "sinks"}, &out);
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            int index = -1;
            std::string sink;
            if (words >> index >> sink && sink == name)
                return index;
        }
        return -1;
    }
    // The sink of the one playback stream (sink input), -1 when there is none.
    int StreamSink()
    {
        std::string out;
        m_daemon.Pactl({"list", "short", "sink-inputs"}, &out);
        std::istringstream words(out);
        int index = -1, sink = -1;
        return words >> index >> sink ? sink : -1;
    }

    // The index of the one playback stream, -1 when there is none.
    int StreamIndex()
    {
        std::string out;
        m_daemon.Pactl({"list", "short", "sink-inputs"}, &out);
        std::istringstream words(out);
        int index = -1;
        return words >> index ? index : -1;
    }
    // The latency the server configured for the sink (µs, from "configured N usec" in its listing);
    // -1 when it gave none.
    long ConfiguredLatencyUs(const std::string& sink)
    {
        std::string out;
        m_daemon.Pactl({"list", "sinks"}, &out);
        const size_t block = out.find("Name: " + sink + "\n");
        const size_t at = block == std::string::npos ? block : out.find("configured ", block);
        return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 11);
    }
    // Checks done() until it holds, up to the time-out.
    static bool Until(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    peertest::PulseDaemon m_daemon;
    TempDir m_tmp;

private:
    int Index(webrtc::VoEHardware* hw, const std::string& guid, bool playout)
    {
        int count = 0;
        EXPECT_EQ(0, playout ? hw->GetNumOfPlayoutDevices(count) : hw->GetNumOfRecordingDevices(count));
        for (int i = 0; i < count; ++i) {
            char name[256], id[256];
            EXPECT_EQ(0, playout ? hw->GetPlayoutDeviceName(i, name, id) : hw->GetRecordingDeviceName(i, name, id));
            if (guid == id)
                return i;
        }
        return -1;
    }
};

// A channel that plays out the peer's tone and sends to the peer.
struct Call {
    Engine& e;
    int port = 0;
    int ch = e.Channel(port);
    PcmuPeer peer;
    Call(Engine& engine, double hz)
        : e(engine), peer(port, [tone = Tone(hz, -12, 8000)](int16_t* pcm) mutable { tone.Next(pcm, 160); })
    {
        EXPECT_EQ(0, e.codec->SetSendCodec(ch, Codec("PCMU", 0, 8000, 160, 64000)));
        EXPECT_EQ(0, e.base->SetSendDestination(ch, peer.Port(), "127.0.0.1"));
        EXPECT_EQ(0, e.base->StartReceive(ch));
    }
};

} // namespace

TEST_F(PulseAudioPeer, DevicesListedWithNamesAndIdentifiers)
{
    Engine e(webrtc::external::AudioDeviceKind::kPulseAudio);
    webrtc::VoEHardware* hw = webrtc::VoEHardware::GetInterface(e.engine);
    int count = 0;
    ASSERT_EQ(0, hw->GetNumOfPlayoutDevices(count));
    ASSERT_EQ(2, count);
    char name[256], guid[256];
    ASSERT_EQ(0, hw->GetPlayoutDeviceName(1, name, guid));
    EXPECT_STREQ("orsavel_b", guid);
    EXPECT_STREQ("orsavel_b-device", name);
    ASSERT_EQ(0, hw->GetPlayoutDeviceName(-1, name, guid)); // the server's default
    EXPECT_STREQ("orsavel_a", guid);
    EXPECT_EQ(-1, hw->GetPlayoutDeviceName(2, name, guid));
    EXPECT_GE(RecordingIndex(hw, "orsavel_a.monitor"), 0);
    EXPECT_GE(RecordingIndex(hw, "orsavel_b.monitor"), 0);
    hw->Release();
}

TEST_F(PulseAudioPeer, CallToneRecordedFromTheSinkMonitor)
{
    Engine e(webrtc::external::AudioDeviceKind::kPulseAudio);
    Call call(e, 1000);
    ASSERT_EQ(0, e.base->StartPlayout(call.ch));
    const std::string wav = m_tmp.Path() + "/monitor.wav";
    peertest::Process parec;
    ASSERT_TRUE(parec.Start({"/usr/bin/parec", "-d", "orsavel_a.monitor", "--rate=16000", "--channels=1",
                             "--format=s16le", "--latency-msec=20", "--file-format=wav", wav},
                            m_tmp.Path() + "/parec.log"));
    // parec may take a while before its first data; half a second of the end is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    kill(parec.Pid(), SIGINT); // parec writes out what it holds only when interrupted
    EXPECT_EQ(0, parec.Wait(5000));
    const std::vector<int16_t> recorded = LoadWav(wav);
    const std::vector<int16_t> heard = Tail(recorded, 8000);
    ASSERT_EQ(8000u, heard.size()) << recorded.size() << " samples; " << peertest::ReadFile(m_tmp.Path() + "/parec.log");
    EXPECT_NEAR(1000, PeakFrequency(heard, 16000, 1000), 10);
    EXPECT_NEAR(-15, LevelDb(heard), 2);
}

// The playout leaves the sink a frame of latency: at its floor (half a millisecond) the sink, and
// the engine's loop with it, woke two thousand times a second, at 5 ms two hundred times.
TEST_F(PulseAudioPeer, PlayoutLeavesTheSinkAFrameOfLatency)
{
    Engine e(webrtc::external::AudioDeviceKind::kPulseAudio);
    Call call(e, 1000);
    ASSERT_EQ(0, e.base->StartPlayout(call.ch));
    ASSERT_TRUE(Until([&] { return StreamSink() == SinkIndex("orsavel_a"); })) << StreamSink();
    long configured = -1;
    EXPECT_TRUE(Until([&] { return (configured = ConfiguredLatencyUs("orsavel_a")) >= 9000; })) << configured;
    // Still a call's latency: the whole playout buffer is 20 ms.
    EXPECT_LE(configured, 15000);
}

TEST_F(PulseAudioPeer, PaplayToneHeardInWhatTheEngineRecords)
{
    Engine e(webrtc::external::AudioDeviceKind::kPulseAudio);
    webrtc::VoEHardware* hw = webrtc::VoEHardware::GetInterface(e.engine);
    const int monitor = RecordingIndex(hw, "orsavel_b.monitor");
    ASSERT_GE(monitor, 0);
    ASSERT_EQ(0, hw->SetRecordingDevice(monitor));
    Call call(e, 300);
    ASSERT_EQ(0, e.base->StartSend(call.ch));
    const std::string tone = m_tmp.Path() + "/tone.wav";
    SaveWav(tone, ToneSamples(700, -12, 16000, 300), 16000);
    peertest::Process paplay;
    ASSERT_TRUE(paplay.Start({"/usr/bin/paplay", "-d", "orsavel_b", tone}, m_tmp.Path() + "/paplay.log"));
    EXPECT_EQ(0, paplay.Wait(10000)) << peertest::ReadFile(m_tmp.Path() + "/paplay.log");
    EXPECT_EQ(0, e.base->StopSend(call.ch));
    // The frames the engine delivered while paplay played: the loudest second of them.
    const std::vector<int16_t> sent = call.peer.Received();
    ASSERT_GT(sent.size(), 16000u);
    size_t best = 0;
    double bestLevel = -200;
    for (size_t at = 0; at + 8000 <= sent.size(); at += 800) {
        const double level = LevelDb(std::vector<int16_t>(sent.begin() + at, sent.begin() + at + 8000));
        if (level > bestLevel) {
            bestLevel = level;
            best = at;
        }
    }
    const std::vector<int16_t> heard(sent.begin() + best, sent.begin() + best + 8000);
    EXPECT_NEAR(700, PeakFrequency(heard, 8000, 700), 7);
    EXPECT_NEAR(-15, LevelDb(heard), 2);
    hw->Release();
}

TEST_F(PulseAudioPeer, PlayoutMovesToAnotherSinkWhilePlaying)
{
    Engine e(webrtc::external::AudioDeviceKind::kPulseAudio);
    webrtc::VoEHardware* hw = webrtc::VoEHardware::GetInterface(e.engine);
    Call call(e, 1000);
    ASSERT_EQ(0, e.base->StartPlayout(call.ch));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(SinkIndex("orsavel_a"), StreamSink());
    const int b = PlayoutIndex(hw, "orsavel_b");
    ASSERT_GE(b, 0);
    ASSERT_EQ(0, hw->SetPlayoutDevice(b));
    EXPECT_EQ(SinkIndex("orsavel_b"), StreamSink());
    // Stopped with no start after it, the stream goes; started again, it opens on the chosen sink.
    ASSERT_EQ(0, e.base->StopPlayout(call.ch));
    EXPECT_TRUE(Until([&] { return StreamSink() == -1; })) << StreamSink();
    ASSERT_EQ(0, e.base->StartPlayout(call.ch));
    EXPECT_TRUE(Until([&] { return StreamSink() == SinkIndex("orsavel_b"); })) << StreamSink();
    hw->Release();
}

// A device switch pauses the call around it: the stream is kept through the stop, moved, and
// resumed, so the call goes on on the new sink at once and the old one hears nothing of it.
TEST_F(PulseAudioPeer, PlayoutStoppedAndStartedAcrossADeviceChangeKeepsItsStreamOnTheNewSink)
{
    Engine e(webrtc::external::AudioDeviceKind::kPulseAudio);
    webrtc::VoEHardware* hw = webrtc::VoEHardware::GetInterface(e.engine);
    const int b = PlayoutIndex(hw, "orsavel_b");
    ASSERT_GE(b, 0);
    Call call(e, 1000);
    ASSERT_EQ(0, e.base->StartPlayout(call.ch));
    ASSERT_TRUE(Until([&] { return StreamSink() == SinkIndex("orsavel_a"); })) << StreamSink();
    const int stream = StreamIndex();

    ASSERT_EQ(0, e.base->StopPlayout(call.ch));
    ASSERT_EQ(0, hw->SetPlayoutDevice(b));
    ASSERT_EQ(0, e.base->StartPlayout(call.ch));
    EXPECT_EQ(stream, StreamIndex());
    EXPECT_EQ(SinkIndex("orsavel_b"), StreamSink());

    peertest::SinkMonitor onA("orsavel_a.monitor"), onB("orsavel_b.monitor");
    ASSERT_TRUE(Until([&] { return onA.Samples() >= 16000 && onB.Samples() >= 16000; }, 10000))
        << onA.Samples() << " and " << onB.Samples() << " samples";
    // A spectral peak: a slow machine's underruns put gaps into what the monitor hears.
    const std::vector<int16_t> heard = Tail(onB.Recorded(), 8000);
    EXPECT_NEAR(1000, PeakFrequency(heard, 16000, 1000), 10);
    EXPECT_NEAR(-15, LevelDb(heard), 2);
    EXPECT_LT(LevelDb(onA.Recorded()), -60);
    // Still the one stream, the release of a stopped one called off by the start.
    EXPECT_EQ(stream, StreamIndex());
    hw->Release();
}

// The engine ends while a stopped stream is still kept for a start: the stream goes with it, and
// the release that was due never runs on a device that is gone.
TEST_F(PulseAudioPeer, AStoppedStreamKeptForAStartGoesWithTheEngine)
{
    {
        Engine e(webrtc::external::AudioDeviceKind::kPulseAudio);
        Call call(e, 1000);
        ASSERT_EQ(0, e.base->StartPlayout(call.ch));
        ASSERT_TRUE(Until([&] { return StreamSink() == SinkIndex("orsavel_a"); })) << StreamSink();
        ASSERT_EQ(0, e.base->StopPlayout(call.ch));
    }
    EXPECT_TRUE(Until([&] { return StreamSink() == -1; })) << StreamSink();
    // Past the time the release was due, the process still runs and a new engine plays.
    Engine again(webrtc::external::AudioDeviceKind::kPulseAudio);
    Call call(again, 1000);
    ASSERT_EQ(0, again.base->StartPlayout(call.ch));
    EXPECT_TRUE(Until([&] { return StreamSink() == SinkIndex("orsavel_a"); })) << StreamSink();
}

TEST_F(PulseAudioPeer, SinksAndDefaultsChangingAreReported)
{
    Engine e(webrtc::external::AudioDeviceKind::kPulseAudio);
    webrtc::VoEHardware* hw = webrtc::VoEHardware::GetInterface(e.engine);
    Changes changes;
    ASSERT_EQ(0, hw->RegisterDeviceObserver(&changes));
    std::string module;
    ASSERT_EQ(0, m_daemon.Pactl({"load-module", "module-null-sink", "sink_name=orsavel_c"}, &module));
    EXPECT_TRUE(changes.WaitFor(webrtc::AudioDeviceChange::kDevicesChanged, 3000));
    int count = 0;
    EXPECT_EQ(0, hw->GetNumOfPlayoutDevices(count));
    EXPECT_EQ(3, count);
    ASSERT_EQ(0, m_daemon.Pactl({"unload-module", module.substr(0, module.find('\n'))}));
    EXPECT_TRUE(changes.WaitFor(webrtc::AudioDeviceChange::kDevicesChanged, 3000));
    EXPECT_EQ(0, hw->GetNumOfPlayoutDevices(count));
    EXPECT_EQ(2, count);
    ASSERT_EQ(0, m_daemon.Pactl({"set-default-sink", "orsavel_b"}));
    EXPECT_TRUE(changes.WaitFor(webrtc::AudioDeviceChange::kDefaultOutputChanged, 3000));
    ASSERT_EQ(0, m_daemon.Pactl({"set-default-source", "orsavel_b.monitor"}));
    EXPECT_TRUE(changes.WaitFor(webrtc::AudioDeviceChange::kDefaultInputChanged, 3000));
    ASSERT_EQ(0, hw->RegisterDeviceObserver(nullptr));
    hw->Release();
}

TEST_F(PulseAudioPeer, DaemonRestartIsReportedAndReconnected)
{
    Engine e(webrtc::external::AudioDeviceKind::kPulseAudio);
    webrtc::VoEHardware* hw = webrtc::VoEHardware::GetInterface(e.engine);
    Changes changes;
    ASSERT_EQ(0, hw->RegisterDeviceObserver(&changes));
    Call call(e, 1000);
    ASSERT_EQ(0, e.base->StartPlayout(call.ch));
    m_daemon.Kill();
    EXPECT_TRUE(changes.WaitFor(webrtc::AudioDeviceChange::kServerLost, 3000));
    int count = 0;
    // Without a server a listing fails at once, not after a hang.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, hw->GetNumOfPlayoutDevices(count));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    ASSERT_TRUE(m_daemon.Start()) << m_daemon.Log();
    EXPECT_TRUE(changes.WaitFor(webrtc::AudioDeviceChange::kServerBack, 8000));
    EXPECT_EQ(0, hw->GetNumOfPlayoutDevices(count));
    EXPECT_EQ(2, count);
    // The call's playout came back on the new server by itself.
    for (int i = 0; i < 20 && StreamSink() < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(SinkIndex("orsavel_a"), StreamSink());
    ASSERT_EQ(0, hw->RegisterDeviceObserver(nullptr));
    hw->Release();
}

TEST_F(PulseAudioPeer, VolumesMapOntoPulseAudioVolumes)
{
    Engine e(webrtc::external::AudioDeviceKind::kPulseAudio);
    webrtc::VoEVolumeControl* volume = webrtc::VoEVolumeControl::GetInterface(e.engine);
    Call call(e, 1000);
    ASSERT_EQ(0, e.base->StartPlayout(call.ch));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(0, volume->SetSpeakerVolume(128));
    std::string out;
    m_daemon.Pactl({"list", "sink-inputs"}, &out);
    EXPECT_NE(std::string::npos, out.find("/  50% /")) << out; // 128 of 255
    unsigned int v = 0;
    EXPECT_EQ(0, volume->GetSpeakerVolume(v));
    EXPECT_EQ(128u, v);

    ASSERT_EQ(0, volume->SetMicVolume(64));
    m_daemon.Pactl({"get-source-volume", "@DEFAULT_SOURCE@"}, &out);
    EXPECT_NE(std::string::npos, out.find("/  25% /")) << out; // 64 of 255
    EXPECT_EQ(0, volume->GetMicVolume(v));
    EXPECT_EQ(64u, v);
    EXPECT_EQ(-1, volume->SetMicVolume(256));
    volume->Release();
}
