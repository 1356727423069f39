// The PulseAudio device: one playback and one record stream on the connection's main loop. The
// streams' callbacks run on the loop's thread and call the engine's transport there; the streams
// are made again on the chosen devices when the connection comes back or the devices change.
// While recording is wanted and no source delivers (none, a failed stream, no sound server), a
// clock on the loop hands the engine silent frames, so a call still sends its packets. A stopped playout keeps
// its stream corked for a moment, so that a start soon after (a device switch pauses every call
// around it) resumes the stream, moved if need be, instead of opening a new one.
#include "AudioDeviceModule.h"
#include "PulseConnection.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <pulse/rtclock.h>
#include <sys/time.h>

namespace webrtc {

namespace {

using mediaengine::PulseConnection;
using mediaengine::PulseDevice;

constexpr size_t kFrameBytes = kAdmFrameSamples * sizeof(int16_t);
// Target playout buffer: two frames, for a call's latency.
constexpr uint32_t kPlayoutBufferMs = 20;
// The server asks for more as soon as a sample is missing, and gives the sink the target less twice
// that, halved: a frame (10 ms), rendered a frame at a time, the rest queued for it. A request of a
// whole frame left the sink none, so it ran at its floor (0.5 ms blocks) and woke the server and
// this loop 2,000 times a second, the recording arriving from a monitor in such blocks; half a
// frame left it 5 ms, 200 wake-ups a second.
constexpr uint32_t kPlayoutRequestBytes = sizeof(int16_t);
// How long a stopped playout keeps its corked stream for a start to resume.
constexpr pa_usec_t kKeepStoppedPlayoutMs = 500;
// The silence clock's period (one frame) and how long a source may be quiet before it takes over;
// after a stall it catches up at most this many frames at once.
constexpr long kSilenceTickUs = 10000;
constexpr pa_usec_t kSourceQuietUs = 60000;
constexpr int kMaxSilentFramesPerTick = 5;
// How long the recorded frames take one latency reading for the echo canceller.
constexpr pa_usec_t kDelayRefreshUs = 100000;

const pa_sample_spec kSpec = {PA_SAMPLE_S16LE, kAdmSampleRate, 1};

uint32_t BytesOfMs(uint32_t ms) { return static_cast<uint32_t>(kAdmSampleRate / 1000 * ms * sizeof(int16_t)); }

struct Done {
    PulseConnection* connection;
    bool done = false;
    bool ok = false;
};

void OnSuccess(pa_context*, int success, void* userdata)
{
    auto& d = *static_cast<Done*>(userdata);
    d.ok = success != 0;
    d.done = true;
    d.connection->Signal();
}

class PulseAudioDevice : public AudioDeviceModule, private mediaengine::PulseContextUser {
public:
    PulseAudioDevice() : m_connection("Orsavel voice", "VoEPulse") {}
    ~PulseAudioDevice() override { Terminate(); }

    int32_t Init() override
    {
        std::lock_guard<std::mutex> lock(m_control);
        if (m_initialized)
            return 0;
        m_connection.SetListener([this](AudioDeviceChange change) {
            // A source that came (or a server that is back) takes over from the silence clock.
            if (change == AudioDeviceChange::kDevicesChanged || change == AudioDeviceChange::kServerBack)
                m_connection.Locked([this](pa_context* c) {
                    if (c && m_wantRecord && !m_recordStream)
                        MakeRecordStream(c);
                });
            std::lock_guard<std::mutex> observer(m_observerMutex);
            if (m_observer)
                m_observer->OnAudioDeviceChange(change);
        });
        if (!m_connection.Start())
            return -1;
        m_connection.SetUser(this);
        m_connection.WaitReady(PulseConnection::kTimeoutMs);
        m_initialized = true;
        return 0;
    }

    int32_t Terminate() override
    {
        std::lock_guard<std::mutex> lock(m_control);
        if (!m_initialized)
            return 0;
        m_connection.Locked([this](pa_context*) {
            m_wantPlay = m_wantRecord = false;
            DropStreams();
            StopSilence();
        });
        // The listener goes first: once it is gone no change is being delivered while the
        // connection stops.
        m_connection.SetListener(nullptr);
        m_connection.SetUser(nullptr);
        m_connection.Stop();
        m_initialized = false;
        return 0;
    }

    int32_t RegisterAudioCallback(AudioTransport* transport) override
    {
        std::lock_guard<std::mutex> lock(m_transportMutex);
        m_transport = transport;
        return 0;
    }

    int32_t RegisterDeviceObserver(AudioDeviceObserver* observer) override
    {
        std::lock_guard<std::mutex> lock(m_observerMutex);
        m_observer = observer;
        return 0;
    }

    int16_t PlayoutDevices() override
    {
        std::vector<PulseDevice> sinks;
        if (!m_connection.ListSinks(sinks))
            return -1;
        std::lock_guard<std::mutex> lock(m_listMutex);
        m_sinks = std::move(sinks);
        return static_cast<int16_t>(std::min<size_t>(m_sinks.size(), INT16_MAX));
    }

    int16_t RecordingDevices() override
    {
        std::vector<PulseDevice> sources;
        if (!m_connection.ListSources(sources))
            return -1;
        std::lock_guard<std::mutex> lock(m_listMutex);
        m_sources = std::move(sources);
        return static_cast<int16_t>(std::min<size_t>(m_sources.size(), INT16_MAX));
    }

    int32_t PlayoutDeviceName(int index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override
    {
        return DeviceName(index, true, name, guid);
    }
    int32_t RecordingDeviceName(int index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override
    {
        return DeviceName(index, false, name, guid);
    }

    int32_t SetPlayoutDevice(int index) override { return SetDevice(index, true); }
    int32_t SetRecordingDevice(int index) override { return SetDevice(index, false); }

    int32_t StartPlayout() override
    {
        if (!m_initialized)
            return -1;
        m_connection.Locked([this](pa_context* c) {
            m_wantPlay = true;
            CancelPlayRelease();
            if (m_playCorked) {
                m_playCorked = false;
                m_playLeft = 0; // what is left of the last frame is stale now
                if (c && m_playStream && pa_stream_get_state(m_playStream) == PA_STREAM_READY)
                    Cork(m_playStream, false);
                else
                    DropPlayStream();
            }
            if (c && !m_playStream)
                MakePlayStream(c);
        });
        return 0;
    }
    int32_t StopPlayout() override
    {
        m_connection.Locked([this](pa_context* c) {
            m_wantPlay = false;
            if (m_playStream && !m_playCorked && pa_stream_get_state(m_playStream) == PA_STREAM_READY &&
                ScheduleRelease(c)) {
                Cork(m_playStream, true);
                m_playCorked = true;
            } else if (!m_playCorked) {
                DropPlayStream();
            }
        });
        return 0;
    }
    bool Playing() const override
    {
        bool playing = false;
        m_connection.Locked([&](pa_context*) { playing = m_wantPlay; });
        return playing;
    }
    int32_t StartRecording() override
    {
        if (!m_initialized)
            return -1;
        m_connection.Locked([this](pa_context* c) {
            m_wantRecord = true;
            if (c && !m_recordStream)
                MakeRecordStream(c);
            StartSilence();
        });
        return 0;
    }
    int32_t StopRecording() override
    {
        m_connection.Locked([this](pa_context*) {
            m_wantRecord = false;
            DropStream(m_recordStream);
            StopSilence();
        });
        return 0;
    }
    bool Recording() const override
    {
        bool recording = false;
        m_connection.Locked([&](pa_context*) { recording = m_wantRecord; });
        return recording;
    }

    // The speaker volume is our playback stream's own volume: other programs keep theirs.
    int32_t SetSpeakerVolume(uint32_t volume) override
    {
        if (volume > 255)
            return -1;
        uint32_t streamIndex = PA_INVALID_INDEX;
        m_connection.Locked([&](pa_context*) {
            m_speakerVolume = volume;
            if (m_playStream && pa_stream_get_state(m_playStream) == PA_STREAM_READY)
                streamIndex = pa_stream_get_index(m_playStream);
        });
        if (streamIndex == PA_INVALID_INDEX)
            return 0; // applied when the stream is made
        pa_cvolume cv;
        pa_cvolume_set(&cv, 1, mediaengine::ToPulseVolume(volume));
        Done d{&m_connection};
        if (!m_connection.Run(
                [&](pa_context* c) { return pa_context_set_sink_input_volume(c, streamIndex, &cv, &OnSuccess, &d); },
                [&] { return d.done; }))
            return -1;
        return d.ok ? 0 : -1;
    }
    int32_t SpeakerVolume(uint32_t& volume) override
    {
        m_connection.Locked([&](pa_context*) { volume = m_speakerVolume; });
        return 0;
    }

    // The microphone volume is the recording device's (the gain control turns it).
    int32_t SetMicrophoneVolume(uint32_t volume) override
    {
        if (volume > 255)
            return -1;
        std::string source;
        uint8_t channels = 0;
        if (!SourceInfo(source, channels))
            return -1;
        pa_cvolume cv;
        pa_cvolume_set(&cv, channels ? channels : 1, mediaengine::ToPulseVolume(volume));
        if (m_connection.InLoopThread()) {
            // From the recording path itself: sent without waiting.
            m_connection.Locked([&](pa_context* c) {
                if (c)
                    if (pa_operation* op = pa_context_set_source_volume_by_name(c, source.c_str(), &cv, nullptr, nullptr))
                        pa_operation_unref(op);
            });
            return 0;
        }
        Done d{&m_connection};
        if (!m_connection.Run(
                [&](pa_context* c) {
                    return pa_context_set_source_volume_by_name(c, source.c_str(), &cv, &OnSuccess, &d);
                },
                [&] { return d.done; }))
            return -1;
        return d.ok ? 0 : -1;
    }
    int32_t MicrophoneVolume(uint32_t& volume) override
    {
        if (m_connection.InLoopThread())
            return -1;
        std::vector<PulseDevice> sources;
        std::string source;
        uint8_t channels = 0;
        if (!SourceInfo(source, channels) || !m_connection.ListSources(sources))
            return -1;
        for (const PulseDevice& d : sources)
            if (d.name == source) {
                volume = mediaengine::FromPulseVolume(d.volume);
                return 0;
            }
        return -1;
    }

private:
    // The recording device's name and channel count: the chosen one, else the server's default.
    bool SourceInfo(std::string& source, uint8_t& channels)
    {
        {
            std::lock_guard<std::mutex> lock(m_listMutex);
            source = m_recordDevice;
            channels = m_sourceChannels;
        }
        if (m_connection.InLoopThread()) {
            if (source.empty())
                source = "@DEFAULT_SOURCE@";
            return true;
        }
        if (source.empty()) {
            std::string sink;
            if (!m_connection.Defaults(sink, source) || source.empty())
                return false;
        }
        std::vector<PulseDevice> sources;
        if (!m_connection.ListSources(sources))
            return false;
        for (const PulseDevice& d : sources)
            if (d.name == source) {
                channels = d.channels;
                std::lock_guard<std::mutex> lock(m_listMutex);
                m_sourceChannels = channels;
                return true;
            }
        return false;
    }

    int32_t DeviceName(int index, bool playout, char* name, char* guid)
    {
        if (!name || !guid)
            return -1;
        PulseDevice found;
        if (index == -1) {
            std::string sink, source;
            if (!m_connection.Defaults(sink, source))
                return -1;
            std::vector<PulseDevice> list;
            if (!(playout ? m_connection.ListSinks(list) : m_connection.ListSources(list)))
                return -1;
            const std::string& wanted = playout ? sink : source;
            auto it = std::find_if(list.begin(), list.end(), [&](const PulseDevice& d) { return d.name == wanted; });
            if (it == list.end())
                return -1;
            found = *it;
        } else {
            std::lock_guard<std::mutex> lock(m_listMutex);
            const std::vector<PulseDevice>& list = playout ? m_sinks : m_sources;
            if (index < 0 || static_cast<size_t>(index) >= list.size())
                return -1;
            found = list[static_cast<size_t>(index)];
        }
        std::snprintf(name, kAdmMaxDeviceNameSize, "%s", found.description.c_str());
        std::snprintf(guid, kAdmMaxGuidSize, "%s", found.name.c_str());
        return 0;
    }

    int32_t SetDevice(int index, bool playout)
    {
        std::string name;
        {
            std::lock_guard<std::mutex> lock(m_listMutex);
            const std::vector<PulseDevice>& list = playout ? m_sinks : m_sources;
            if (index != -1 && (index < 0 || static_cast<size_t>(index) >= list.size()))
                return -1;
            if (index >= 0)
                name = list[static_cast<size_t>(index)].name;
            (playout ? m_playDevice : m_recordDevice) = name;
        }
        // A running stream moves; the server's default is named for the move.
        uint32_t streamIndex = PA_INVALID_INDEX;
        m_connection.Locked([&](pa_context*) {
            pa_stream* s = playout ? m_playStream : m_recordStream;
            if (s && pa_stream_get_state(s) == PA_STREAM_READY)
                streamIndex = pa_stream_get_index(s);
        });
        if (streamIndex == PA_INVALID_INDEX)
            return 0;
        if (name.empty()) {
            std::string sink, source;
            if (!m_connection.Defaults(sink, source))
                return -1;
            name = playout ? sink : source;
        }
        Done d{&m_connection};
        const bool ran = m_connection.Run(
            [&](pa_context* c) {
                return playout ? pa_context_move_sink_input_by_name(c, streamIndex, name.c_str(), &OnSuccess, &d)
                               : pa_context_move_source_output_by_name(c, streamIndex, name.c_str(), &OnSuccess, &d);
            },
            [&] { return d.done; });
        return ran && d.ok ? 0 : -1;
    }

    // ---- streams, with the loop locked -----------------------------------------------------

    void OnContextReady(pa_context* c) override
    {
        if (m_wantPlay && !m_playStream)
            MakePlayStream(c);
        if (m_wantRecord && !m_recordStream)
            MakeRecordStream(c);
    }

    void OnContextLost() override { DropStreams(); }

    void DropStreams()
    {
        DropPlayStream();
        DropStream(m_recordStream);
    }

    void DropPlayStream()
    {
        CancelPlayRelease();
        m_playCorked = false;
        DropStream(m_playStream);
    }

    static void Cork(pa_stream* s, bool cork)
    {
        if (pa_operation* op = pa_stream_cork(s, cork ? 1 : 0, nullptr, nullptr))
            pa_operation_unref(op);
    }

    // The corked stream goes when no start came within the bound (a monotonic time); false when no
    // timer could be set.
    bool ScheduleRelease(pa_context* c)
    {
        if (!c)
            return false;
        CancelPlayRelease();
        m_playRelease = pa_context_rttime_new(c, pa_rtclock_now() + kKeepStoppedPlayoutMs * PA_USEC_PER_MSEC,
                                              &PulseAudioDevice::OnPlayRelease, this);
        return m_playRelease != nullptr;
    }

    void CancelPlayRelease()
    {
        if (!m_playRelease)
            return;
        m_connection.Api()->time_free(m_playRelease);
        m_playRelease = nullptr;
    }

    // On the loop's thread, the loop locked.
    static void OnPlayRelease(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* self)
    {
        auto* me = static_cast<PulseAudioDevice*>(self);
        api->time_free(e);
        me->m_playRelease = nullptr;
        if (!me->m_wantPlay)
            me->DropPlayStream();
    }

    // ---- the silence clock, with the loop locked ---------------------------------------------

    static timeval TimeIn(long usec)
    {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        const long at = tv.tv_usec + usec;
        tv.tv_sec += at / 1000000;
        tv.tv_usec = at % 1000000;
        return tv;
    }

    void StartSilence()
    {
        pa_mainloop_api* api = m_connection.Api();
        if (m_silence || !api)
            return;
        m_silenceDue = pa_rtclock_now();
        const timeval tv = TimeIn(kSilenceTickUs);
        m_silence = api->time_new(api, &tv, &PulseAudioDevice::OnSilenceTick, this);
    }

    void StopSilence()
    {
        if (!m_silence)
            return;
        m_connection.Api()->time_free(m_silence);
        m_silence = nullptr;
    }

    // On the loop's thread, the loop locked.
    static void OnSilenceTick(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* self)
    {
        auto* me = static_cast<PulseAudioDevice*>(self);
        if (!me->m_wantRecord) {
            api->time_free(e);
            me->m_silence = nullptr;
            return;
        }
        // A stream the server ended (its source went, or never was) makes room for a new one.
        if (me->m_recordStream) {
            const pa_stream_state_t state = pa_stream_get_state(me->m_recordStream);
            if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
                DropStream(me->m_recordStream);
        }
        const pa_usec_t now = pa_rtclock_now();
        const bool quiet = !me->m_recordStream || now - me->m_lastRecorded > kSourceQuietUs;
        if (!quiet) {
            // While the source delivers the clock sleeps until the source would count as quiet,
            // and its first silent frame is due then: a tick per frame woke the loop for nothing.
            me->m_silenceDue = me->m_lastRecorded + kSourceQuietUs + static_cast<pa_usec_t>(kSilenceTickUs);
            const timeval tv = TimeIn(static_cast<long>(me->m_silenceDue - now));
            api->time_restart(e, &tv);
            return;
        }
        int frames = 0;
        while (me->m_silenceDue <= now && frames < kMaxSilentFramesPerTick) {
            me->m_silenceDue += static_cast<pa_usec_t>(kSilenceTickUs);
            ++frames;
        }
        if (me->m_silenceDue <= now)
            me->m_silenceDue = now + static_cast<pa_usec_t>(kSilenceTickUs);
        static const int16_t kSilent[kAdmFrameSamples] = {};
        {
            std::lock_guard<std::mutex> lock(me->m_transportMutex);
            for (int i = 0; i < frames && me->m_transport; ++i)
                me->m_transport->RecordedDataIsAvailable(kSilent, kAdmFrameSamples, 0);
        }
        const timeval tv = TimeIn(static_cast<long>(me->m_silenceDue - std::min(me->m_silenceDue, now)));
        api->time_restart(e, &tv);
    }

    static void DropStream(pa_stream*& s)
    {
        if (!s)
            return;
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
        s = nullptr;
    }

    std::string DeviceFor(bool playout)
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        return playout ? m_playDevice : m_recordDevice;
    }

    void MakePlayStream(pa_context* c)
    {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
        m_playStream = pa_stream_new_with_proplist(c, "Call playout", &kSpec, nullptr, props);
        pa_proplist_free(props);
        if (!m_playStream)
            return;
        pa_stream_set_write_callback(m_playStream, &PulseAudioDevice::OnWritable, this);
        m_playLeft = 0;
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = BytesOfMs(kPlayoutBufferMs);
        // Whole frames are written: the stream starts at one, for a start at the server's default
        // need not be a whole number of them, and a stream short of it would wait for ever.
        attr.prebuf = static_cast<uint32_t>(kFrameBytes);
        attr.minreq = kPlayoutRequestBytes;
        attr.fragsize = static_cast<uint32_t>(-1);
        pa_cvolume cv;
        pa_cvolume_set(&cv, 1, mediaengine::ToPulseVolume(m_speakerVolume));
        const std::string device = DeviceFor(true);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(m_playStream, device.empty() ? nullptr : device.c_str(), &attr, flags, &cv,
                                       nullptr) < 0)
            DropStream(m_playStream);
    }

    void MakeRecordStream(pa_context* c)
    {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
        m_recordStream = pa_stream_new_with_proplist(c, "Call recording", &kSpec, nullptr, props);
        pa_proplist_free(props);
        if (!m_recordStream)
            return;
        pa_stream_set_read_callback(m_recordStream, &PulseAudioDevice::OnReadable, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(kFrameBytes);
        m_recorded.clear();
        m_delayKnown = false;
        const std::string device = DeviceFor(false);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(m_recordStream, device.empty() ? nullptr : device.c_str(), &attr, flags) < 0)
            DropStream(m_recordStream);
    }

    // The server asks for what its sink took, which need not be whole frames: what is left of a
    // frame made for one request goes out first with the next, so that the buffer stays at its
    // target, and each request is answered with one write.
    static void OnWritable(pa_stream* s, size_t nbytes, void* self)
    {
        auto* me = static_cast<PulseAudioDevice*>(self);
        uint8_t out[4 * kFrameBytes];
        std::lock_guard<std::mutex> lock(me->m_transportMutex);
        while (nbytes > 0) {
            const size_t chunk = std::min(nbytes, sizeof out);
            for (size_t filled = 0; filled < chunk;) {
                if (me->m_playLeft == 0) {
                    std::fill(me->m_playFrame, me->m_playFrame + kAdmFrameSamples, int16_t{0});
                    if (me->m_transport)
                        me->m_transport->NeedMorePlayData(me->m_playFrame, kAdmFrameSamples);
                    me->m_playLeft = kFrameBytes;
                }
                const size_t n = std::min(chunk - filled, me->m_playLeft);
                std::memcpy(out + filled, reinterpret_cast<const uint8_t*>(me->m_playFrame) + (kFrameBytes - me->m_playLeft), n);
                filled += n;
                me->m_playLeft -= n;
            }
            if (pa_stream_write(s, out, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            nbytes -= chunk;
        }
    }

    static int LatencyMs(pa_stream* s)
    {
        pa_usec_t usec = 0;
        int negative = 0;
        if (!s || pa_stream_get_latency(s, &usec, &negative) < 0 || negative)
            return 0;
        return static_cast<int>(std::min<pa_usec_t>(usec / 1000, 1000));
    }

    // The playout and recording latency, asked of the library at most every 100 ms: the echo
    // canceller takes it as a hint only (it finds the delay itself), and each ask costs system calls
    // (the library checks for a fork on every call) on a callback that runs 200 times a second.
    int DelayMs(pa_stream* s, pa_usec_t now)
    {
        if (!m_delayKnown || now - m_delayAt >= kDelayRefreshUs) {
            m_delayMs = LatencyMs(s) + LatencyMs(m_playStream);
            m_delayAt = now;
            m_delayKnown = true;
        }
        return m_delayMs;
    }

    static void OnReadable(pa_stream* s, size_t, void* self)
    {
        auto* me = static_cast<PulseAudioDevice*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        // The peek itself says when nothing is left.
        while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            // A hole (no data) is dropped; recorded bytes are cut into 10 ms frames.
            if (data) {
                const auto* p = static_cast<const uint8_t*>(data);
                me->m_recorded.insert(me->m_recorded.end(), p, p + bytes);
            }
            pa_stream_drop(s);
            const pa_usec_t now = pa_rtclock_now();
            if (data)
                me->m_lastRecorded = now;
            if (me->m_recorded.size() < kFrameBytes)
                continue;
            const int delayMs = me->DelayMs(s, now);
            std::lock_guard<std::mutex> lock(me->m_transportMutex);
            size_t at = 0;
            for (; at + kFrameBytes <= me->m_recorded.size(); at += kFrameBytes) {
                int16_t frame[kAdmFrameSamples];
                std::memcpy(frame, me->m_recorded.data() + at, kFrameBytes);
                if (me->m_transport)
                    me->m_transport->RecordedDataIsAvailable(frame, kAdmFrameSamples, delayMs);
            }
            me->m_recorded.erase(me->m_recorded.begin(), me->m_recorded.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }

    mutable PulseConnection m_connection;
    std::mutex m_control;
    std::atomic<bool> m_initialized{false};

    std::mutex m_transportMutex; // held while the transport runs
    AudioTransport* m_transport = nullptr;
    std::mutex m_observerMutex; // held while the observer runs
    AudioDeviceObserver* m_observer = nullptr;

    std::mutex m_listMutex;
    std::vector<PulseDevice> m_sinks;
    std::vector<PulseDevice> m_sources;
    std::string m_playDevice; // empty: the server's default
    std::string m_recordDevice;
    uint8_t m_sourceChannels = 2;

    // With the loop locked:
    bool m_wantPlay = false;
    bool m_wantRecord = false;
    pa_stream* m_playStream = nullptr;
    bool m_playCorked = false;              // stopped, kept for a start to resume
    int16_t m_playFrame[kAdmFrameSamples] = {}; // the frame being written out
    size_t m_playLeft = 0;                  // its bytes not written yet
    pa_time_event* m_playRelease = nullptr; // drops the corked stream
    pa_stream* m_recordStream = nullptr;
    std::vector<uint8_t> m_recorded;
    pa_time_event* m_silence = nullptr; // the silence clock while recording is wanted
    pa_usec_t m_silenceDue = 0;         // the next silent frame's time
    pa_usec_t m_lastRecorded = 0;       // when the source last delivered
    bool m_delayKnown = false;          // m_delayMs was asked of the recording stream
    pa_usec_t m_delayAt = 0;
    int m_delayMs = 0;
    uint32_t m_speakerVolume = 255;
};

} // namespace

std::unique_ptr<AudioDeviceModule> CreatePulseAudioDeviceModule() { return std::make_unique<PulseAudioDevice>(); }

} // namespace webrtc
