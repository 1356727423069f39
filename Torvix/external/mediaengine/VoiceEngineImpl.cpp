// The engine: its channels, its last error, its network thread, and one small object per
// sub-interface that counts its own references and forwards to the engine.
#include "AudioDeviceModule.h"
#include "EngineSupport.h"
#include "ExternalMedia.h"
#include "VoiceChannel.h"
#include "VoiceEngine.h"
#include "VoiceProcessing.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <spandsp.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webrtc {

namespace {

using mediaengine::RefCount;
using mediaengine::VoiceChannel;

// The cap handed to AddChannelLocked in CreateChannel; a negative id from there is reported as
// VE_TOO_MANY_CHANNELS. The playout mix relies on a modest count too: 64 channels at full scale
// sum to about 2.1 million, far inside the int32_t that NeedMorePlayData adds them in.
constexpr size_t kMaxChannels = 64;
constexpr char kVersion[] = "Orsavel voice engine 1.0\nCodecs: PCMU PCMA G722 G729 telephone-event CN\n";

class EngineCore;

// Taken from the steady clock, so setting the system time cannot shorten a tone or upset the CPU
// load intervals. The value has meaning only as a difference from another call.
uint64_t SteadyMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Busy and total jiffies of the whole machine (the first line of /proc/stat). Read with plain
// calls: a stream's locale set-up costs more than the read, and the engine's creation waits for it.
bool SystemJiffies(uint64_t& busy, uint64_t& total)
{
    const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The totals are on the first line, so one short read is enough and the rest of the file is
    // cut off. One byte is held back for the terminating zero that strncmp and strtoull need.
    char text[512];
    const ssize_t got = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    text[got] = 0;
    // The blank after "cpu" is part of the test: it tells the line for the whole machine from the
    // per-processor lines such as "cpu0".
    if (std::strncmp(text, "cpu ", 4) != 0)
        return false;
    uint64_t v[8] = {};
    const char* at = text + 4;
    for (uint64_t& x : v) {
        char* end = nullptr;
        // strtoull reports overflow through errno alone and does not clear it on success, so it is
        // zeroed before each number. An unmoved end pointer means there was no number at all.
        // Fewer than eight values on the line therefore fail the whole read, and busy and total
        // stay as the caller had them.
        errno = 0;
        x = std::strtoull(at, &end, 10);
        if (end == at || errno != 0)
            return false;
        at = end;
    }
    total = 0;
    for (uint64_t x : v)
        total += x;
    // Fields 3 and 4 are the idle and waiting counts. With 100 0 50 800 50 0 0 0 the total is 1000
    // and busy is 1000 - 800 - 50 = 150.
    busy = total - v[3] - v[4]; // idle and I/O wait
    return true;
}

// User and system time of the whole process, all threads included. Seconds and microseconds are
// summed apart, which needs no carry: 1.7 s user and 0.6 s system give 1 * 1000000 + 1300000 =
// 2300000.
uint64_t ProcessCpuUs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
           static_cast<uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Sits between the callers' threads, the device's threads and the network thread. The channel map,
// its mutex, the last error and the network thread come from ChannelEngine; this class adds the
// audio device, the shared microphone processing, the playout mix and the local tone. Callers
// change channels first and then let UpdateDevices bring the device into line, while the device
// calls back every 10 ms for frames.
class EngineCore : public mediaengine::ChannelEngine<VoiceChannel>, public AudioTransport, public AudioDeviceObserver {
public:
    EngineCore() : ChannelEngine(VE_CHANNEL_NOT_VALID, 0)
    {
        // Baselines for the first load queries, which report the time since the engine was made.
        // If /proc/stat cannot be read here the two system counters stay 0, and the first
        // SystemCpuLoad that succeeds covers the time since boot.
        m_lastProcessCpuUs = ProcessCpuUs();
        m_lastProcessWallMs = SteadyMs();
        SystemJiffies(m_lastBusy, m_lastTotal);
    }

    // Terminate must come first: until it has stopped the device and the network thread, MixTone
    // and OtherWorkDueMs may still run on them. The tone generator outlives a Terminate and is
    // freed here, not there, so that an engine started again can reuse it.
    ~EngineCore() override
    {
        Terminate();
        if (m_tone)
            dtmf_tx_free(m_tone);
    }

    // Records a choice that the next Init reads; a device already running is left as it is. The
    // choice has no effect when Init is handed a module by its caller.
    void ChooseDevice(external::AudioDeviceKind kind, std::string input, std::string output)
    {
        std::lock_guard<std::mutex> lock(m_lifecycle);
        m_deviceKind = kind;
        m_inputWav = std::move(input);
        m_outputWav = std::move(output);
    }

    // Brings up the network, then the device, then the network thread. A second call while running
    // returns 0 and ignores its argument. A module passed in stays the caller's: it is initialised
    // and registered with, but not kept in m_ownAdm, so Terminate does not terminate or free it.
    int Init(AudioDeviceModule* external)
    {
        std::lock_guard<std::mutex> lock(m_lifecycle);
        if (m_running)
            return 0;
        if (!NetworkReady())
            return Fail(VE_SOCKET_ERROR);
        // Holds a module made here until it is moved into m_ownAdm, so the early return below
        // frees it. It stays null for a module from outside.
        std::unique_ptr<AudioDeviceModule> own;
        AudioDeviceModule* adm = external;
        if (!adm) {
            switch (m_deviceKind) {
            case external::AudioDeviceKind::kPulseAudio:
                own = CreatePulseAudioDeviceModule();
                break;
            case external::AudioDeviceKind::kNull:
                own = CreateNullAudioDeviceModule();
                break;
            case external::AudioDeviceKind::kWavFile:
                own = CreateWavFileAudioDeviceModule(m_inputWav, m_outputWav);
                break;
            // With no module adm stays null and the engine still starts. Channels then work
            // through PushFrame and PullFrame, UpdateDevices has nothing to do, and calls that
            // need a device fail.
            case external::AudioDeviceKind::kNone:
                break;
            }
            adm = own.get();
        }
        if (adm && adm->Init() != 0)
            return Fail(VE_AUDIO_DEVICE_ERROR);
        if (adm) {
            adm->RegisterAudioCallback(this);
            adm->RegisterDeviceObserver(this);
            // The starting value counts only for a device that reads its level without writing it;
            // when the read fails, m_analogLevel keeps what it had.
            uint32_t mic = 255;
            if (adm->MicrophoneVolume(mic) == 0)
                m_analogLevel.store(static_cast<int>(mic));
        }
        {
            // The owner and the plain pointer change together under the device mutex, so a caller
            // holding it through LockDevice sees either no device or one that is fully registered.
            std::lock_guard<std::mutex> device(m_deviceMutex);
            m_ownAdm = std::move(own);
            m_adm.store(adm);
        }
        // Started after the device is published, because the network thread may reach the device
        // through OtherWorkDueMs and UpdateDevices.
        StartNetwork("VoENetwork");
        m_running = true;
        return 0;
    }

    // Undoes Init and may be called again: the second call finds m_running false and returns 0.
    // All channels are dropped. m_lifecycle is held to the end, so Init, ChooseDevice and
    // Initialized wait until the shutdown is complete.
    int Terminate()
    {
        std::lock_guard<std::mutex> lock(m_lifecycle);
        if (!m_running)
            return 0;
        // The map is emptied under its mutex and the goodbyes are sent after the mutex is
        // released, so other threads find no channels while this one still holds them. The
        // channels are let go when this map goes out of scope at the end.
        std::map<int, std::shared_ptr<VoiceChannel>> channels;
        {
            std::lock_guard<std::mutex> lock2(m_mutex);
            channels.swap(m_channels);
        }
        for (auto& [id, channel] : channels)
            channel->SendBye();
        // Done before the device mutex is taken: the network thread takes that mutex in
        // UpdateDevices when a tone ends, so waiting for the thread with the mutex held could
        // block both.
        StopNetwork();
        // The observer goes first and without the device lock: a change being delivered may be
        // asking the device through the engine.
        AudioDeviceModule* adm = m_adm.load();
        if (adm)
            adm->RegisterDeviceObserver(nullptr);
        std::unique_ptr<AudioDeviceModule> own;
        {
            std::lock_guard<std::mutex> device(m_deviceMutex);
            if (adm) {
                // Streams stop before the callback is withdrawn and before the pointer is cleared,
                // since the device's threads use both without taking this mutex.
                adm->StopPlayout();
                adm->StopRecording();
                adm->RegisterAudioCallback(nullptr);
            }
            m_adm.store(nullptr);
            // Ownership moves to a local so that the module is terminated after the device mutex
            // is released. By then m_adm is null and no caller can pick the module up through
            // LockDevice.
            own = std::move(m_ownAdm);
        }
        if (own)
            own->Terminate();
        {
            std::lock_guard<std::mutex> tone(m_toneMutex);
            // A tone cut off here must not linger: a nonzero end time would make UpdateDevices
            // start the playout again after the next Init.
            m_toneEndMs = 0;
        }
        m_running = false;
        return 0;
    }

    // Takes m_lifecycle, which is not recursive, so it must not be called from code that already
    // holds it, such as the bodies of Init and Terminate.
    bool Initialized()
    {
        std::lock_guard<std::mutex> lock(m_lifecycle);
        return m_running;
    }

    // Channels exist only on a running engine. Fail and Wake are called here with m_mutex held, so
    // neither may take that mutex. The device is left alone, as a new channel changes nothing
    // until it plays or sends.
    int CreateChannel()
    {
        if (!Initialized())
            return Fail(VE_NOT_INITED);
        std::lock_guard<std::mutex> lock(m_mutex);
        const int id = AddChannelLocked(kMaxChannels);
        if (id < 0)
            return Fail(VE_TOO_MANY_CHANNELS);
        Wake();
        return id;
    }

    int DeleteChannel(int id)
    {
        std::shared_ptr<VoiceChannel> channel;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_channels.find(id);
            if (it == m_channels.end())
                return Fail(VE_CHANNEL_NOT_VALID);
            // This copy keeps the channel alive past the erase, so that the goodbye can be sent
            // without holding the map's mutex.
            channel = it->second;
            m_channels.erase(it);
        }
        // The network thread may still hold the channel; it is freed when the last holder lets go,
        // which the wake-up makes prompt.
        channel->SendBye();
        Wake();
        // The channel may have been the last one playing or sending, in which case the device
        // stops now. The result is not passed on: the channel is gone whatever the device does.
        UpdateDevices();
        return 0;
    }

    // Starts the device's playout while a channel plays out or a local tone sounds, and its
    // recording while a channel sends; stops them otherwise. -1 when a start failed.
    int UpdateDevices()
    {
        // Held throughout, so that two threads changing channels at once cannot both see a stopped
        // device and start it twice. The channel and tone mutexes are taken inside it, one after
        // the other; code holding either of them must not call this.
        std::lock_guard<std::mutex> device(m_deviceMutex);
        AudioDeviceModule* adm = m_adm.load();
        if (!adm)
            return 0;
        bool play = false, record = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& [id, channel] : m_channels) {
                play = play || channel->Playing();
                record = record || channel->Sending();
            }
        }
        // Takes m_mutex itself, hence the call after the block above has released it. It comes
        // before the starts below, so the first recorded frame already uses the right rate.
        UpdateCaptureRate();
        {
            std::lock_guard<std::mutex> tone(m_toneMutex);
            play = play || m_toneEndMs != 0;
        }
        // The audio processing module is made here, on the caller's thread, before the device's
        // threads first hand it frames.
        if ((play && !adm->Playing()) || (record && !adm->Recording()))
            m_capture.Prepare();
        // Playout and recording are tried independently: a failed playout start does not keep the
        // recording from starting, and either failure turns the result into -1. A stream already
        // in the wanted state is not touched.
        int rc = 0;
        if (play && !adm->Playing())
            rc |= adm->StartPlayout();
        else if (!play && adm->Playing())
            adm->StopPlayout();
        if (record && !adm->Recording()) {
            // The level may have been changed outside the engine while nothing was recorded, so it
            // is read again for the gain control to start from. If the read fails, the last known
            // level stands.
            uint32_t mic = 255;
            if (adm->MicrophoneVolume(mic) == 0)
                m_analogLevel.store(static_cast<int>(mic));
            rc |= adm->StartRecording();
        } else if (!record && adm->Recording()) {
            adm->StopRecording();
        }
        return rc == 0 ? 0 : -1;
    }

    // The microphone's path runs at 8 kHz while every channel that sends has a narrowband codec,
    // at 16 kHz otherwise: the channels would average a 16 kHz frame down anyway, and the echo
    // canceller, the noise suppressor and the gain control cost about half as much at 8 kHz.
    void UpdateCaptureRate()
    {
        // The highest rate wins. Senders at 8000 and 8000 give 8000; 8000 and 16000 give the
        // device's rate. With no channels the maximum stays 0 and the device's rate is chosen as
        // well. The recording thread picks the new value up at its next frame.
        int rate = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& [id, channel] : m_channels)
                rate = std::max(rate, channel->SendingRate());
        }
        m_captureRate.store(rate == 8000 ? 8000 : kAdmSampleRate);
    }

    // A channel operation that changes what the device must do.
    template <typename Op>
    int WithDevice(int id, Op&& op)
    {
        const int rc = Change(id, op);
        if (rc != 0)
            return rc;
        return UpdateDevices() == 0 ? 0 : Fail(VE_AUDIO_DEVICE_ERROR);
    }

    // Hands the held mutex to the caller through lock, also when the result is null. The pointer
    // may be used only as long as that lock is kept. The lock must arrive empty: one already
    // holding this mutex would wait for itself.
    AudioDeviceModule* LockDevice(std::unique_lock<std::mutex>& lock)
    {
        lock = std::unique_lock<std::mutex>(m_deviceMutex);
        return m_adm.load();
    }

    // ---- the device's transport --------------------------------------------------------------

    void RecordedDataIsAvailable(const int16_t* pcm, size_t samples, int delayMs) override
    {
        if (samples != kAdmFrameSamples)
            return;
        // Read once per frame, because UpdateCaptureRate may change it at any moment; the
        // resampling, the processing and the channels must agree on one rate. 8000 gives 80
        // samples and 16000 gives 160, so the buffer sized for the device's rate holds either.
        const int rate = m_captureRate.load();
        const size_t frameSamples = static_cast<size_t>(rate / 100);
        int16_t frame[kAdmFrameSamples];
        mediaengine::Resample10ms(pcm, kAdmSampleRate, frame, rate);
        // Goes in as the current microphone level and may come back changed by the processing. The
        // device is asked to move only on a difference, which spares it a call on most frames
        // where the gain is steady.
        int level = m_analogLevel.load();
        const int before = level;
        m_voice.store(m_capture.ProcessRecorded(frame, delayMs, level, rate));
        if (level != before) {
            m_analogLevel.store(level);
            // The device mutex is not taken here: Terminate holds it while stopping this very
            // stream, and waiting for it could block both threads. The pointer stays good because
            // the recording is stopped before it is cleared.
            if (AudioDeviceModule* adm = m_adm.load())
                adm->SetMicrophoneVolume(static_cast<uint32_t>(level));
        }
        m_inputLevel.Update(frame, frameSamples);
        static const int16_t kSilence[kAdmFrameSamples] = {};
        Snapshot(m_recordChannels);
        // The condition covers both mutes before the choice is made: either one selects silence. A
        // muted channel is still given a frame, so its stream goes on at the same pace instead of
        // breaking off. The level above is measured before muting and so shows the microphone's
        // real signal.
        for (auto& channel : m_recordChannels)
            channel->PushFrame(channel->InputMute() || m_muteAll.load() ? kSilence : frame, frameSamples, rate);
        // Lets go of the channels so that one deleted meanwhile is not kept alive until the next
        // frame. The vector keeps its capacity, so steady operation does not allocate on this
        // thread.
        m_recordChannels.clear();
    }

    // Runs on the device's playout thread: sums what the channels deliver, adds the local tone and
    // clips the result. With no channel and no tone the device gets zeros. A request of another
    // size returns without writing to pcm.
    void NeedMorePlayData(int16_t* pcm, size_t samples) override
    {
        if (samples != kAdmFrameSamples)
            return;
        int32_t mix[kAdmFrameSamples] = {};
        int16_t frame[kAdmFrameSamples];
        Snapshot(m_playChannels);
        for (auto& channel : m_playChannels) {
            // A channel with nothing to play, or one that fails, is left out of the mix, and the
            // contents of frame are not used.
            if (channel->PlayoutFrame(frame) != VE_OK)
                continue;
            for (size_t i = 0; i < samples; ++i)
                mix[i] += frame[i];
        }
        m_playChannels.clear();
        MixTone(mix);
        // Clipping happens once, after everything is summed, so loud parts of opposite sign can
        // still cancel. Two samples of 30000 and 10000 make 40000 and leave as 32767.
        for (size_t i = 0; i < samples; ++i)
            pcm[i] = static_cast<int16_t>(std::clamp<int32_t>(mix[i], -32768, 32767));
        m_outputLevel.Update(pcm, samples);
        // The reference for the echo canceller has to be what the loudspeaker really gets, so it
        // is taken after the tone is mixed in and the sum is clipped.
        m_capture.AnalyzePlayout(pcm);
    }

    void OnAudioDeviceChange(AudioDeviceChange change) override
    {
        // The mutex stays held during the call. SetObserver on another thread thus waits for a
        // running notification, and once it returns the old observer is no longer called. It is
        // recursive so that an observer may replace or remove itself from inside the notification.
        std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
        if (m_observer)
            m_observer->OnAudioDeviceChange(change);
    }

    void SetObserver(AudioDeviceObserver* observer)
    {
        std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
        m_observer = observer;
    }

    // ---- local DTMF tones --------------------------------------------------------------------

    int PlayTone(int code, int lengthMs, int attenuationDb)
    {
        static const char kDigits[] = "0123456789*#ABCD";
        if (code < 0 || code > 15 || lengthMs < 100 || lengthMs > 10000 || attenuationDb < 0 || attenuationDb > 36)
            return Fail(VE_INVALID_ARGUMENT);
        if (!Initialized())
            return Fail(VE_NOT_INITED);
        {
            std::lock_guard<std::mutex> tone(m_toneMutex);
            if (!m_tone)
                m_tone = dtmf_tx_init(nullptr);
            else
                dtmf_tx_init(m_tone); // a tone still sounding gives way to the new one
            // The level is given in dBm0, so the attenuation is negated: 10 becomes -10. The zero
            // is the twist, leaving both of the key's frequencies equally loud.
            dtmf_tx_set_level(m_tone, -attenuationDb, 0);
            dtmf_tx_set_timing(m_tone, lengthMs, 0);
            const char digit[2] = {kDigits[code], '\0'};
            dtmf_tx_put(m_tone, digit, 1);
            // The extra 50 ms keep the playout running a little beyond the tone's own length, as
            // the device may start later than this moment. A 200 ms tone begun at 1000 ends at
            // 1250. A nonzero value is also what makes UpdateDevices and MixTone treat a tone as
            // sounding.
            m_toneEndMs = SteadyMs() + static_cast<uint64_t>(lengthMs) + 50;
        }
        std::unique_lock<std::mutex> device;
        // The tone mutex was released above because the order is device first, tone second.
        // Without a device nothing would play the tone, so it is called off again.
        if (!LockDevice(device)) {
            std::lock_guard<std::mutex> tone(m_toneMutex);
            m_toneEndMs = 0;
            return Fail(VE_AUDIO_DEVICE_ERROR);
        }
        // UpdateDevices takes this same mutex, so it has to be free before the call below.
        device.unlock();
        Wake(); // the network thread stops the playout the tone alone started
        return UpdateDevices() == 0 ? 0 : Fail(VE_AUDIO_DEVICE_ERROR);
    }

    // ---- audio processing --------------------------------------------------------------------

    mediaengine::CaptureProcessing& Capture() { return m_capture; }
    // Lent to AudioProcessingImpl, which holds it while it applies a setting to Capture() and
    // records it.
    std::mutex& SettingsMutex() { return m_settingsMutex; }
    bool Voice() const { return m_voice.load(); }
    void SetMuteAll(bool mute) { m_muteAll.store(mute); }
    unsigned int InputLevel() const { return m_inputLevel.Level(); }
    unsigned int InputLevelFullRange() const { return m_inputLevel.FullRange(); }
    unsigned int OutputLevel() const { return m_outputLevel.Level(); }
    unsigned int OutputLevelFullRange() const { return m_outputLevel.FullRange(); }
    void SetAnalogLevel(int level) { m_analogLevel.store(level); }

    // The process's share of the whole machine since the previous call, in percent; asking moves
    // the baseline, so callers share the intervals. 500000 us of CPU time in 1000 ms is 50 percent
    // of one processor, and on four processors 50 / 4 = 12 after rounding down.
    int CpuLoad(int& percent)
    {
        std::lock_guard<std::mutex> lock(m_cpuMutex);
        const uint64_t cpu = ProcessCpuUs();
        const uint64_t wall = SteadyMs();
        // At least 1, since two calls within the same millisecond would otherwise divide by zero.
        const uint64_t wallUs = std::max<uint64_t>((wall - m_lastProcessWallMs) * 1000, 1);
        // sysconf returns -1 when it cannot tell the number; one processor is then assumed.
        const long cpus = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        percent = static_cast<int>(std::min<uint64_t>((cpu - m_lastProcessCpuUs) * 100 / wallUs / cpus, 100));
        m_lastProcessCpuUs = cpu;
        m_lastProcessWallMs = wall;
        return 0;
    }

    int SystemCpuLoad(int& percent)
    {
        std::lock_guard<std::mutex> lock(m_cpuMutex);
        uint64_t busy = 0, total = 0;
        if (!SystemJiffies(busy, total))
            return Fail(VE_GET_STATS_ERROR);
        // When the counters have not moved since the last call the load is given as 0, which also
        // avoids a division by zero. A rise of 150 busy in 1000 total gives 15. A failed read
        // leaves the baselines, so the next success covers the longer interval.
        percent = total > m_lastTotal ? static_cast<int>((busy - m_lastBusy) * 100 / (total - m_lastTotal)) : 0;
        m_lastBusy = busy;
        m_lastTotal = total;
        return 0;
    }

private:
    // Copies the owners so that a frame can be processed without holding m_mutex. A channel erased
    // meanwhile lives on until the copy is cleared. It appends, so out has to be empty on entry,
    // which the clear at the end of both device callbacks ensures.
    void Snapshot(std::vector<std::shared_ptr<VoiceChannel>>& out)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [id, channel] : m_channels)
            out.push_back(channel);
    }

    void MixTone(int32_t* mix)
    {
        std::lock_guard<std::mutex> tone(m_toneMutex);
        if (!m_tone || m_toneEndMs == 0)
            return;
        // 80 samples are 10 ms at 8 kHz. The generator returns fewer when the tone ends within the
        // frame, and just those n are mixed in; mix must have room for twice as many.
        int16_t narrow[80] = {};
        const int n = dtmf_tx(m_tone, narrow, 80);
        // spandsp makes the tone at 8 kHz: neighbours interpolated up to the device's rate.
        for (int i = 0; i < n; ++i) {
            // The last sample has no right neighbour here and is repeated. Samples 100 and 200
            // become 100, 150, 200, 200.
            const int next = i + 1 < n ? narrow[i + 1] : narrow[i];
            mix[2 * i] += narrow[i];
            mix[2 * i + 1] += (narrow[i] + next) / 2;
        }
    }

    // Network thread: the playout that a finished tone alone kept running is stopped.
    int OtherWorkDueMs() override
    {
        bool ended = false;
        int dueMs = -1;
        {
            std::lock_guard<std::mutex> tone(m_toneMutex);
            if (m_toneEndMs == 0)
                return -1;
            const uint64_t now = SteadyMs();
            if (now >= m_toneEndMs) {
                m_toneEndMs = 0;
                ended = true;
            } else {
                dueMs = static_cast<int>(m_toneEndMs - now);
            }
        }
        // Called after the tone mutex is released, as UpdateDevices takes it too. The cleared end
        // time no longer asks for playout, but a channel still playing keeps the device running.
        if (ended)
            UpdateDevices();
        return dueMs;
    }

    // Guards m_running and the device choice, and is the outermost lock here: m_deviceMutex may be
    // taken under it, and m_mutex or m_toneMutex under either. Taking them in another order risks
    // a deadlock.
    std::mutex m_lifecycle;
    bool m_running = false;

    // The device. Its pointer changes only under m_deviceMutex, which the device's own threads
    // never take; those read it through the atomic while they are registered.
    external::AudioDeviceKind m_deviceKind = external::AudioDeviceKind::kPulseAudio;
    std::string m_inputWav;
    std::string m_outputWav;
    std::mutex m_deviceMutex;
    // Set only for a module that Init made itself; m_adm points at the module in use whether it is
    // owned or not.
    std::unique_ptr<AudioDeviceModule> m_ownAdm;
    std::atomic<AudioDeviceModule*> m_adm{nullptr};
    std::recursive_mutex m_observerMutex;
    AudioDeviceObserver* m_observer = nullptr;
    // Snapshots of the channels, one for each of the device's two paths.
    std::vector<std::shared_ptr<VoiceChannel>> m_recordChannels;
    std::vector<std::shared_ptr<VoiceChannel>> m_playChannels;

    mediaengine::CaptureProcessing m_capture;
    std::atomic<int> m_captureRate{kAdmSampleRate}; // the rate recorded frames are processed and sent at
    std::mutex m_settingsMutex; // the processing settings as the interface reports them
    // The verdict on the latest recorded frame, written by the recording thread and read by
    // callers through Voice().
    std::atomic<bool> m_voice{false};
    std::atomic<bool> m_muteAll{false};
    std::atomic<int> m_analogLevel{255};
    mediaengine::SpeechLevel m_inputLevel;
    mediaengine::SpeechLevel m_outputLevel;

    std::mutex m_toneMutex;
    // Made by the first PlayTone and kept until the engine is destroyed. Used under m_toneMutex,
    // since callers set it up while the playout thread draws samples from it.
    dtmf_tx_state_t* m_tone = nullptr;
    uint64_t m_toneEndMs = 0; // 0 while no tone sounds

    std::mutex m_cpuMutex;
    // Readings at the previous query, guarded by m_cpuMutex. A query replaces its pair together,
    // so that a difference always spans one interval.
    uint64_t m_lastProcessCpuUs = 0;
    uint64_t m_lastProcessWallMs = 0;
    uint64_t m_lastBusy = 0;
    uint64_t m_lastTotal = 0;
};

class BaseImpl : public VoEBase {
public:
    explicit BaseImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int Init(AudioDeviceModule* adm) override { return m_core.Init(adm); }
    int Terminate() override { return m_core.Terminate(); }
    int CreateChannel() override { return m_core.CreateChannel(); }
    int DeleteChannel(int channel) override { return m_core.DeleteChannel(channel); }
    int SetLocalReceiver(int channel, int port, int RTCPport, const char* ipAddr, const char* multiCastAddr) override
    {
        // Multicast reception is refused; a null or empty address means the caller does not want
        // it.
        if (multiCastAddr && *multiCastAddr)
            return m_core.Fail(VE_INVALID_ARGUMENT);
        return m_core.Change(channel, [&](VoiceChannel& c) { return c.SetLocalReceiver(port, RTCPport, ipAddr); });
    }
    int SetSendDestination(int channel, int port, const char* ipAddr, int sourcePort, int RTCPport) override
    {
        return m_core.Change(channel,
                             [&](VoiceChannel& c) { return c.SetSendDestination(port, ipAddr, sourcePort, RTCPport); });
    }
    // Receiving does not involve the audio device, so Change is enough. Playout and sending below
    // go through WithDevice, because they decide whether the device must run.
    int StartReceive(int channel) override { return m_core.Change(channel, [](VoiceChannel& c) { return c.StartReceive(); }); }
    int StopReceive(int channel) override { return m_core.Change(channel, [](VoiceChannel& c) { return c.StopReceive(); }); }
    int StartPlayout(int channel) override
    {
        return m_core.WithDevice(channel, [](VoiceChannel& c) { return c.StartPlayout(); });
    }
    int StopPlayout(int channel) override
    {
        return m_core.WithDevice(channel, [](VoiceChannel& c) { return c.StopPlayout(); });
    }
    int StartSend(int channel) override { return m_core.WithDevice(channel, [](VoiceChannel& c) { return c.StartSend(); }); }
    int StopSend(int channel) override { return m_core.WithDevice(channel, [](VoiceChannel& c) { return c.StopSend(); }); }
    int SetNetEQPlayoutMode(int channel, NetEqModes mode) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetNetEQPlayoutMode(mode); });
    }
    int SetNetEQBGNMode(int channel, NetEqBgnModes mode) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetNetEQBGNMode(mode); });
    }
    int GetVersion(char version[1024]) override
    {
        if (!version)
            return m_core.Fail(VE_NULL_POINTER);
        // The size passed is that of the caller's array, so the text is cut to fit and is
        // terminated either way.
        std::snprintf(version, 1024, "%s", kVersion);
        return 0;
    }
    int LastError() override { return m_core.LastError(); }

private:
    EngineCore& m_core;
};

class CodecImpl : public VoECodec {
public:
    explicit CodecImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    // Counts the entries that GetCodec can return, so valid indices run from 0 to one less than
    // this.
    int NumOfCodecs() override
    {
        size_t count = 0;
        const mediaengine::CodecEntry* table = mediaengine::CodecTable(count);
        return static_cast<int>(std::count_if(table, table + count, [](const auto& c) { return c.implemented; }));
    }
    int GetCodec(int index, CodecInst& codec) override
    {
        size_t count = 0;
        const mediaengine::CodecEntry* table = mediaengine::CodecTable(count);
        for (size_t i = 0; i < count; ++i) {
            // Counts index down over implemented entries; the test for an unimplemented one comes
            // first and leaves index alone. With entries yes, no, yes and index 1, the first
            // lowers it to 0, the second is passed over and the third is filled in. An index past
            // the end leaves the loop with codec unchanged.
            if (!table[i].implemented || index-- != 0)
                continue;
            codec = CodecInst();
            codec.pltype = table[i].pltype;
            std::snprintf(codec.plname, sizeof codec.plname, "%s", table[i].name);
            codec.plfreq = table[i].plfreq;
            codec.pacsize = table[i].pacsize;
            codec.channels = 1;
            codec.rate = table[i].rate;
            return 0;
        }
        return m_core.Fail(VE_INVALID_ARGUMENT);
    }
    int SetSendCodec(int channel, const CodecInst& codec) override
    {
        const int rc = m_core.With(channel, [&](VoiceChannel& c) { return c.SetSendCodec(codec); });
        // A codec changed in mid-call may change the rate the microphone's path runs at.
        if (rc == 0)
            m_core.UpdateCaptureRate();
        return rc;
    }
    int GetSendCodec(int channel, CodecInst& codec) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.GetSendCodec(codec); });
    }
    int SetRecPayloadType(int channel, const CodecInst& codec) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetRecPayloadType(codec); });
    }
    int SetSendCNPayloadType(int channel, int type, PayloadFrequencies frequency) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetSendCNPayloadType(type, frequency); });
    }
    int SetVADStatus(int channel, bool enable, VadModes mode, bool disableDTX) override
    {
        const int rc = m_core.With(channel, [&](VoiceChannel& c) { return c.SetVADStatus(enable, mode, disableDTX); });
        // One microphone, one detector: the last mode set decides how readily it sees speech.
        if (rc == 0 && enable)
            m_core.Capture().SetVoiceLikelihood(static_cast<int>(mode));
        return rc;
    }

private:
    EngineCore& m_core;
};

class NetworkImpl : public VoENetwork {
public:
    explicit NetworkImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int SetSendTOS(int channel, int DSCP, int priority, bool useSetSockopt) override
    {
        // Only the DSCP value can be set. A priority or the setsockopt route is refused outright
        // instead of being silently ignored.
        if (priority != kVoEDefault || useSetSockopt)
            return m_core.Fail(VE_INVALID_ARGUMENT);
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetSendTOS(DSCP); });
    }

private:
    EngineCore& m_core;
};

class RtpRtcpImpl : public VoERTP_RTCP {
public:
    explicit RtpRtcpImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int SetRTCP_CNAME(int channel, const char cName[256]) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetRTCP_CNAME(cName); });
    }
    int GetRTCPStatistics(int channel, CallStatistics& stats) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.GetRTCPStatistics(stats); });
    }
    int GetRemoteRTCPData(int channel, unsigned int& NTPHigh, unsigned int& NTPLow, unsigned int& timestamp,
                          unsigned int& playoutTimestamp, unsigned int* jitter, unsigned short* fractionLost) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            return c.GetRemoteRTCPData(NTPHigh, NTPLow, timestamp, playoutTimestamp, jitter, fractionLost);
        });
    }
    int GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                         unsigned int& discardedPackets) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            return c.GetRTPStatistics(averageJitterMs, maxJitterMs, discardedPackets);
        });
    }

private:
    EngineCore& m_core;
};

class DtmfImpl : public VoEDtmf {
public:
    explicit DtmfImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int SendTelephoneEvent(int channel, int eventCode, bool outOfBand, int lengthMs, int attenuationDb) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            return c.SendTelephoneEvent(eventCode, outOfBand, lengthMs, attenuationDb);
        });
    }
    int SetSendTelephoneEventPayloadType(int channel, unsigned char type) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetSendTelephoneEventPayloadType(type); });
    }
    // Has no channel argument: the tone is heard on the local device alone, while the two methods
    // above work on what a channel sends.
    int PlayDtmfTone(int eventCode, int lengthMs, int attenuationDb) override
    {
        return m_core.PlayTone(eventCode, lengthMs, attenuationDb);
    }

private:
    EngineCore& m_core;
};

// The two directions are separate sessions of a channel, told apart by the Direction passed on;
// enabling or disabling one leaves the other's call to be made separately.
class EncryptionImpl : public VoEEncryption {
public:
    explicit EncryptionImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int EnableSRTPSend(int channel, Utils::etCryptoSuite suite, int sessionParams, const unsigned char* key,
                       int keyLength) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            return c.EnableSrtp(SrtpSession::Direction::kSend, suite, sessionParams, key, keyLength);
        });
    }
    int DisableSRTPSend(int channel) override
    {
        return m_core.With(channel, [](VoiceChannel& c) { return c.DisableSrtp(SrtpSession::Direction::kSend); });
    }
    int EnableSRTPReceive(int channel, Utils::etCryptoSuite suite, int sessionParams, const unsigned char* key,
                          int keyLength) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            return c.EnableSrtp(SrtpSession::Direction::kReceive, suite, sessionParams, key, keyLength);
        });
    }
    int DisableSRTPReceive(int channel) override
    {
        return m_core.With(channel,
                           [](VoiceChannel& c) { return c.DisableSrtp(SrtpSession::Direction::kReceive); });
    }

private:
    EngineCore& m_core;
};

// The engine's processing modes onto the library's settings.
bool NsLevel(NsModes mode, int& level)
{
    switch (mode) {
    case kNsDefault:
    case kNsModerateSuppression:
        level = 1;
        return true;
    case kNsConference:
    case kNsHighSuppression:
        level = 2;
        return true;
    case kNsLowSuppression:
        level = 0;
        return true;
    case kNsVeryHighSuppression:
        level = 3;
        return true;
    case kNsUnchanged:
        break;
    }
    return false;
}

bool GainModeOf(AgcModes mode, mediaengine::GainMode& out)
{
    switch (mode) {
    case kAgcDefault:
    case kAgcAdaptiveAnalog:
        out = mediaengine::GainMode::kAdaptiveAnalog;
        return true;
    case kAgcAdaptiveDigital:
        out = mediaengine::GainMode::kAdaptiveDigital;
        return true;
    case kAgcFixedDigital:
        out = mediaengine::GainMode::kFixedDigital;
        return true;
    case kAgcUnchanged:
        break;
    }
    return false;
}

// Maps the mode alone; whether echo control is on at all is decided by the caller, which passes
// kOff for a disabled one.
bool EchoControlOf(EcModes mode, mediaengine::EchoControl& out)
{
    switch (mode) {
    case kEcDefault:
    case kEcAec:
        out = mediaengine::EchoControl::kAecModerate;
        return true;
    case kEcConference:
        out = mediaengine::EchoControl::kAecHigh;
        return true;
    case kEcAecm:
        out = mediaengine::EchoControl::kMobile;
        return true;
    case kEcUnchanged:
        break;
    }
    return false;
}

// The limits are those of the library's gain control: a target level up to 31 and a compression
// gain up to 90 dB. Checking first lets a bad value be reported as an invalid argument and not as
// a processing failure.
bool ValidConfig(const AgcConfig& c) { return c.targetLeveldBOv <= 31 && c.digitalCompressionGaindB <= 90; }

mediaengine::GainSettings GainOf(bool enabled, mediaengine::GainMode mode, const AgcConfig& c)
{
    mediaengine::GainSettings g;
    g.enabled = enabled;
    g.mode = mode;
    g.targetLevelDbfs = c.targetLeveldBOv;
    g.compressionGainDb = c.digitalCompressionGaindB;
    g.limiter = c.limiterEnable;
    return g;
}

// Settings for the microphone are kept here and applied to the one shared CaptureProcessing; those
// for received audio, the Rx methods, live in the channel. A setter records a value only after it
// was accepted, so the getters report what is in force and a failed call changes nothing they
// show.
class AudioProcessingImpl : public VoEAudioProcessing {
public:
    explicit AudioProcessingImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int SetNsStatus(bool enable, NsModes mode) override
    {
        // Held over both the applying and the recording. Otherwise two setters could apply in one
        // order and record in the other, leaving the getters with the wrong answer.
        std::lock_guard<std::mutex> lock(m_core.SettingsMutex());
        const NsModes use = mode == kNsUnchanged ? m_nsMode : mode;
        int level = 0;
        if (!NsLevel(use, level))
            return m_core.Fail(VE_INVALID_ARGUMENT);
        if (!m_core.Capture().SetNoiseSuppression(enable, level))
            return m_core.Fail(VE_APM_ERROR);
        m_nsEnabled = enable;
        m_nsMode = use;
        return 0;
    }
    int GetNsStatus(bool& enabled, NsModes& mode) override
    {
        std::lock_guard<std::mutex> lock(m_core.SettingsMutex());
        enabled = m_nsEnabled;
        mode = m_nsMode;
        return 0;
    }
    int SetAgcStatus(bool enable, AgcModes mode) override
    {
        std::lock_guard<std::mutex> lock(m_core.SettingsMutex());
        const AgcModes use = mode == kAgcUnchanged ? m_agcMode : mode;
        mediaengine::GainMode gain;
        if (!GainModeOf(use, gain))
            return m_core.Fail(VE_INVALID_ARGUMENT);
        // The mode is combined with the configuration stored by SetAgcConfig, as the library takes
        // the gain settings as a whole. Neither setter may therefore drop what the other has set.
        if (!m_core.Capture().SetGain(GainOf(enable, gain, m_agcConfig)))
            return m_core.Fail(VE_APM_ERROR);
        m_agcEnabled = enable;
        m_agcMode = use;
        return 0;
    }
    int GetAgcStatus(bool& enabled, AgcModes& mode) override
    {
        std::lock_guard<std::mutex> lock(m_core.SettingsMutex());
        enabled = m_agcEnabled;
        mode = m_agcMode;
        return 0;
    }
    int SetAgcConfig(AgcConfig config) override
    {
        if (!ValidConfig(config))
            return m_core.Fail(VE_INVALID_ARGUMENT);
        std::lock_guard<std::mutex> lock(m_core.SettingsMutex());
        // The stored mode is never "unchanged", so it always names one; the default is kAgcDefault's.
        mediaengine::GainMode gain = mediaengine::GainMode::kAdaptiveAnalog;
        GainModeOf(m_agcMode, gain);
        // Applied together with the present on/off state, so a configuration can be prepared while
        // the gain control is off and is then used when it is enabled.
        if (!m_core.Capture().SetGain(GainOf(m_agcEnabled, gain, config)))
            return m_core.Fail(VE_APM_ERROR);
        m_agcConfig = config;
        return 0;
    }
    int GetAgcConfig(AgcConfig& config) override
    {
        std::lock_guard<std::mutex> lock(m_core.SettingsMutex());
        config = m_agcConfig;
        return 0;
    }
    int SetEcStatus(bool enable, EcModes mode) override
    {
        std::lock_guard<std::mutex> lock(m_core.SettingsMutex());
        const EcModes use = mode == kEcUnchanged ? m_ecMode : mode;
        mediaengine::EchoControl control;
        if (!EchoControlOf(use, control))
            return m_core.Fail(VE_INVALID_ARGUMENT);
        // The mode is checked and remembered even when disabling. SetEcStatus(false, kEcAecm)
        // turns echo control off, and a later SetEcStatus(true, kEcUnchanged) brings it back as
        // kMobile.
        if (!m_core.Capture().SetEchoControl(enable ? control : mediaengine::EchoControl::kOff))
            return m_core.Fail(VE_APM_ERROR);
        m_ecEnabled = enable;
        m_ecMode = use;
        return 0;
    }
    int GetEcStatus(bool& enabled, EcModes& mode) override
    {
        std::lock_guard<std::mutex> lock(m_core.SettingsMutex());
        enabled = m_ecEnabled;
        mode = m_ecMode;
        return 0;
    }

    int SetRxNsStatus(int channel, bool enable, NsModes mode) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            // Works on a copy of the channel's settings, changes the fields concerned and hands
            // the whole set back through Apply. A rejected mode leaves before that, with the
            // channel as it was.
            VoiceChannel::ReceiveSettings s = c.GetReceiveSettings();
            const NsModes use = mode == kNsUnchanged ? s.nsMode : mode;
            int level = 0;
            // The cast keeps the lambda's return statements at one type, int like Apply's; a
            // lambda without a stated return type may not mix types.
            if (!NsLevel(use, level))
                return static_cast<int>(VE_INVALID_ARGUMENT);
            s.nsEnabled = enable;
            s.nsMode = use;
            return Apply(c, s);
        });
    }
    int GetRxNsStatus(int channel, bool& enabled, NsModes& mode) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            const VoiceChannel::ReceiveSettings s = c.GetReceiveSettings();
            enabled = s.nsEnabled;
            mode = s.nsMode;
            return static_cast<int>(VE_OK);
        });
    }
    int SetRxAgcStatus(int channel, bool enable, AgcModes mode) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            VoiceChannel::ReceiveSettings s = c.GetReceiveSettings();
            const AgcModes use = mode == kAgcUnchanged ? s.agcMode : mode;
            mediaengine::GainMode gain;
            if (!GainModeOf(use, gain))
                return static_cast<int>(VE_INVALID_ARGUMENT);
            s.agcEnabled = enable;
            s.agcMode = use;
            return Apply(c, s);
        });
    }
    int GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            const VoiceChannel::ReceiveSettings s = c.GetReceiveSettings();
            enabled = s.agcEnabled;
            mode = s.agcMode;
            return static_cast<int>(VE_OK);
        });
    }
    int SetRxAgcConfig(int channel, AgcConfig config) override
    {
        if (!ValidConfig(config))
            return m_core.Fail(VE_INVALID_ARGUMENT);
        return m_core.With(channel, [&](VoiceChannel& c) {
            VoiceChannel::ReceiveSettings s = c.GetReceiveSettings();
            s.agcConfig = config;
            return Apply(c, s);
        });
    }
    int GetRxAgcConfig(int channel, AgcConfig& config) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            config = c.GetReceiveSettings().agcConfig;
            return static_cast<int>(VE_OK);
        });
    }
    // 1 for speech, 0 for none, -1 when the channel cannot be used. The verdict is on the one
    // microphone and is the same for all channels; a channel adds only whether it is sending.
    int VoiceActivityIndicator(int channel) override
    {
        bool sending = false;
        if (m_core.With(channel, [&](VoiceChannel& c) {
                sending = c.Sending();
                return static_cast<int>(VE_OK);
            }) != 0)
            return -1;
        return sending && m_core.Voice() ? 1 : 0;
    }

private:
    // Turns the stored modes into the library's values and passes them on with the settings
    // themselves. The initial values stand if a mode has no mapping; the setters above refuse such
    // modes before they are stored.
    static int Apply(VoiceChannel& c, const VoiceChannel::ReceiveSettings& s)
    {
        int level = 0;
        NsLevel(s.nsMode, level);
        mediaengine::GainMode gain = mediaengine::GainMode::kAdaptiveDigital;
        GainModeOf(s.agcMode, gain);
        return c.SetReceiveSettings(s, GainOf(s.agcEnabled, gain, s.agcConfig), level) ? VE_OK : VE_APM_ERROR;
    }

    EngineCore& m_core;
    // Guarded by the core's settings mutex.
    bool m_nsEnabled = false;
    NsModes m_nsMode = kNsDefault;
    bool m_agcEnabled = false;
    AgcModes m_agcMode = kAgcDefault;
    AgcConfig m_agcConfig{};
    bool m_ecEnabled = false;
    EcModes m_ecMode = kEcDefault;
};

class VolumeControlImpl : public VoEVolumeControl {
public:
    explicit VolumeControlImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int SetSpeakerVolume(unsigned int volume) override
    {
        if (volume > 255)
            return m_core.Fail(VE_INVALID_ARGUMENT);
        return Device([&](AudioDeviceModule& adm) { return adm.SetSpeakerVolume(volume); });
    }
    int GetSpeakerVolume(unsigned int& volume) override
    {
        return Device([&](AudioDeviceModule& adm) {
            // The interface and the device use different integer types, so a local takes the
            // device's value. volume is written even on failure, and is then 0 unless the device
            // stored something.
            uint32_t v = 0;
            const int rc = adm.SpeakerVolume(v);
            volume = v;
            return rc;
        });
    }
    int SetMicVolume(unsigned int volume) override
    {
        if (volume > 255)
            return m_core.Fail(VE_INVALID_ARGUMENT);
        return Device([&](AudioDeviceModule& adm) {
            const int rc = adm.SetMicrophoneVolume(volume);
            // The gain control carries on from m_analogLevel. Without this it would work from the
            // old level on the next frame and could undo what the user has just set. A refused
            // volume is not recorded.
            if (rc == 0)
                m_core.SetAnalogLevel(static_cast<int>(volume));
            return rc;
        });
    }
    int GetMicVolume(unsigned int& volume) override
    {
        return Device([&](AudioDeviceModule& adm) {
            uint32_t v = 0;
            const int rc = adm.MicrophoneVolume(v);
            volume = v;
            return rc;
        });
    }
    int SetInputMute(int channel, bool enable) override
    {
        // Muting everything is a flag of its own beside the channels' mutes. Clearing it does not
        // unmute a channel muted by itself, and setting it also covers channels made later.
        if (channel == -1) {
            m_core.SetMuteAll(enable);
            return 0;
        }
        return m_core.With(channel, [&](VoiceChannel& c) {
            c.SetInputMute(enable);
            return static_cast<int>(VE_OK);
        });
    }
    int GetInputMute(int channel, bool& enabled) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            enabled = c.InputMute();
            return static_cast<int>(VE_OK);
        });
    }
    int GetSpeechInputLevel(unsigned int& level) override
    {
        level = m_core.InputLevel();
        return 0;
    }
    int GetSpeechOutputLevel(int channel, unsigned int& level) override
    {
        // -1 asks for the level of the finished mix, tones included, instead of one channel's.
        if (channel == -1) {
            level = m_core.OutputLevel();
            return 0;
        }
        return m_core.With(channel, [&](VoiceChannel& c) {
            level = c.OutputLevel();
            return static_cast<int>(VE_OK);
        });
    }
    int GetSpeechInputLevelFullRange(unsigned int& level) override
    {
        level = m_core.InputLevelFullRange();
        return 0;
    }
    int GetSpeechOutputLevelFullRange(int channel, unsigned int& level) override
    {
        if (channel == -1) {
            level = m_core.OutputLevelFullRange();
            return 0;
        }
        return m_core.With(channel, [&](VoiceChannel& c) {
            level = c.OutputLevelFullRange();
            return static_cast<int>(VE_OK);
        });
    }
    int SetChannelOutputVolumeScaling(int channel, float scaling) override
    {
        // Written as a negated range so that NaN is refused too: comparisons with NaN are false,
        // and a plain test for below 0 or above 10 would let it through.
        if (!(scaling >= 0.0f && scaling <= 10.0f))
            return m_core.Fail(VE_INVALID_ARGUMENT);
        return m_core.With(channel, [&](VoiceChannel& c) {
            c.SetOutputScaling(scaling);
            return static_cast<int>(VE_OK);
        });
    }
    int GetChannelOutputVolumeScaling(int channel, float& scaling) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            scaling = c.OutputScaling();
            return static_cast<int>(VE_OK);
        });
    }

private:
    // Runs op on the device with the device mutex held until the return, so Terminate cannot
    // remove the module halfway. For the same reason op must not call anything that takes that
    // mutex, such as UpdateDevices. Without a device the error is VE_NOT_INITED, also on an engine
    // running with none.
    template <typename Op>
    int Device(Op&& op)
    {
        std::unique_lock<std::mutex> lock;
        AudioDeviceModule* adm = m_core.LockDevice(lock);
        if (!adm)
            return m_core.Fail(VE_NOT_INITED);
        return op(*adm) == 0 ? 0 : m_core.Fail(VE_AUDIO_DEVICE_ERROR);
    }

    EngineCore& m_core;
};

class HardwareImpl : public VoEHardware {
public:
    explicit HardwareImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int GetNumOfPlayoutDevices(int& devices) override
    {
        return Device([&](AudioDeviceModule& adm) {
            // A negative count is the device's way of failing; it becomes an error here, though
            // devices still receives the negative number.
            devices = adm.PlayoutDevices();
            return devices < 0 ? -1 : 0;
        });
    }
    int GetNumOfRecordingDevices(int& devices) override
    {
        return Device([&](AudioDeviceModule& adm) {
            devices = adm.RecordingDevices();
            return devices < 0 ? -1 : 0;
        });
    }
    int GetPlayoutDeviceName(int index, char strNameUTF8[256], char strGuidUTF8[256]) override
    {
        if (!strNameUTF8 || !strGuidUTF8)
            return m_core.Fail(VE_NULL_POINTER);
        return Device([&](AudioDeviceModule& adm) { return adm.PlayoutDeviceName(index, strNameUTF8, strGuidUTF8); });
    }
    int GetRecordingDeviceName(int index, char strNameUTF8[256], char strGuidUTF8[256]) override
    {
        if (!strNameUTF8 || !strGuidUTF8)
            return m_core.Fail(VE_NULL_POINTER);
        return Device([&](AudioDeviceModule& adm) { return adm.RecordingDeviceName(index, strNameUTF8, strGuidUTF8); });
    }
    int SetPlayoutDevice(int index) override
    {
        return Device([&](AudioDeviceModule& adm) { return adm.SetPlayoutDevice(index); });
    }
    int SetRecordingDevice(int index, StereoChannel) override
    {
        // Recording is mono; the server mixes the source's channels down.
        return Device([&](AudioDeviceModule& adm) { return adm.SetRecordingDevice(index); });
    }
    int GetCPULoad(int& loadPercent) override { return m_core.CpuLoad(loadPercent); }
    int GetSystemCPULoad(int& loadPercent) override { return m_core.SystemCpuLoad(loadPercent); }
    // Needs no device and no Init: the observer is kept by the engine and stays registered over
    // Terminate and a new Init. Null removes it.
    int RegisterDeviceObserver(AudioDeviceObserver* observer) override
    {
        m_core.SetObserver(observer);
        return 0;
    }

private:
    template <typename Op>
    int Device(Op&& op)
    {
        std::unique_lock<std::mutex> lock;
        AudioDeviceModule* adm = m_core.LockDevice(lock);
        if (!adm)
            return m_core.Fail(VE_NOT_INITED);
        return op(*adm) == 0 ? 0 : m_core.Fail(VE_AUDIO_DEVICE_ERROR);
    }

    EngineCore& m_core;
};

// One object holds the engine and all its interfaces. core is declared first because the others
// keep a reference to it: members are built in order and destroyed in reverse, so the core
// outlives its users.
class VoiceEngineImpl : public VoiceEngine {
public:
    EngineCore core;
    BaseImpl base{core};
    CodecImpl codec{core};
    NetworkImpl network{core};
    RtpRtcpImpl rtpRtcp{core};
    DtmfImpl dtmf{core};
    EncryptionImpl encryption{core};
    AudioProcessingImpl processing{core};
    VolumeControlImpl volume{core};
    HardwareImpl hardware{core};
    ~VoiceEngineImpl() override = default;
};

// An unchecked downcast, right because Create makes no other kind of VoiceEngine. A null pointer
// stays null.
VoiceEngineImpl* Impl(VoiceEngine* engine) { return static_cast<VoiceEngineImpl*>(engine); }

} // namespace

VoiceEngine* VoiceEngine::Create() { return new VoiceEngineImpl(); }

// Destroying the engine terminates it through the core's destructor. The interfaces are members of
// the same object, so pointers to them end with it whatever their reference counts say; their
// holders must be finished by now. The caller's pointer is cleared, so a repeated call returns
// false.
bool VoiceEngine::Delete(VoiceEngine*& voiceEngine)
{
    if (!voiceEngine)
        return false;
    delete Impl(voiceEngine);
    voiceEngine = nullptr;
    return true;
}

// The member pointer names which sub-object to hand out, and the template argument the interface
// it is returned as. The functions below differ only in these two. A null engine reaches
// HandInterface as a null pointer.
VoEBase* VoEBase::GetInterface(VoiceEngine* e)
{
    return mediaengine::HandInterface<VoEBase>(Impl(e), &VoiceEngineImpl::base);
}
VoECodec* VoECodec::GetInterface(VoiceEngine* e)
{
    return mediaengine::HandInterface<VoECodec>(Impl(e), &VoiceEngineImpl::codec);
}
VoENetwork* VoENetwork::GetInterface(VoiceEngine* e)
{
    return mediaengine::HandInterface<VoENetwork>(Impl(e), &VoiceEngineImpl::network);
}
VoERTP_RTCP* VoERTP_RTCP::GetInterface(VoiceEngine* e)
{
    return mediaengine::HandInterface<VoERTP_RTCP>(Impl(e), &VoiceEngineImpl::rtpRtcp);
}
VoEDtmf* VoEDtmf::GetInterface(VoiceEngine* e)
{
    return mediaengine::HandInterface<VoEDtmf>(Impl(e), &VoiceEngineImpl::dtmf);
}
VoEEncryption* VoEEncryption::GetInterface(VoiceEngine* e)
{
    return mediaengine::HandInterface<VoEEncryption>(Impl(e), &VoiceEngineImpl::encryption);
}
VoEAudioProcessing* VoEAudioProcessing::GetInterface(VoiceEngine* e)
{
    return mediaengine::HandInterface<VoEAudioProcessing>(Impl(e), &VoiceEngineImpl::processing);
}
VoEVolumeControl* VoEVolumeControl::GetInterface(VoiceEngine* e)
{
    return mediaengine::HandInterface<VoEVolumeControl>(Impl(e), &VoiceEngineImpl::volume);
}
VoEHardware* VoEHardware::GetInterface(VoiceEngine* e)
{
    return mediaengine::HandInterface<VoEHardware>(Impl(e), &VoiceEngineImpl::hardware);
}

namespace external {

// Has to come before Init, which is where the choice is read. Null paths turn into empty strings,
// because a std::string cannot be built from a null pointer. A null engine gives -1 with no error
// recorded, as there is no engine to record it in.
int SetAudioDevice(VoiceEngine* engine, AudioDeviceKind kind, const char* inputWav, const char* outputWav)
{
    if (!engine)
        return -1;
    Impl(engine)->core.ChooseDevice(kind, inputWav ? inputWav : "", outputWav ? outputWav : "");
    return 0;
}

// Feeds one channel directly, past the shared microphone processing and the mute handling in
// RecordedDataIsAvailable.
int PushFrame(VoiceEngine* engine, int channel, const int16_t* pcm, size_t samples, int rateHz)
{
    if (!engine)
        return -1;
    return Impl(engine)->core.With(channel, [&](VoiceChannel& c) { return c.PushFrame(pcm, samples, rateHz); });
}

int PullFrame(VoiceEngine* engine, int channel, int16_t* pcm, size_t samples, int rateHz)
{
    if (!engine)
        return -1;
    return Impl(engine)->core.With(channel, [&](VoiceChannel& c) { return c.PullFrame(pcm, samples, rateHz); });
}

int SetRtcpInterval(VoiceEngine* engine, int channel, int intervalMs)
{
    if (!engine)
        return -1;
    return Impl(engine)->core.Change(channel, [&](VoiceChannel& c) { return c.SetRtcpInterval(intervalMs); });
}

int GetDroppedPackets(VoiceEngine* engine, int channel, DroppedPacketCounts& counts)
{
    if (!engine)
        return -1;
    return Impl(engine)->core.With(channel, [&](VoiceChannel& c) { return c.GetDroppedPackets(counts); });
}

// Asks the processing itself, not the rate UpdateCaptureRate last chose, which takes effect with
// the next recorded frame.
int GetCaptureProcessingRate(VoiceEngine* engine)
{
    if (!engine)
        return -1;
    return Impl(engine)->core.Capture().Rate();
}

} // namespace external
} // namespace webrtc
