// The null and WAV-file devices: one thread that ticks every 10 ms, asks the transport for playout
// and hands it the next recorded frame.
#include "AudioDeviceModule.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace webrtc {

namespace {

// Simulates a sound card with a single thread that serves both directions. Init loads the whole
// input file into memory and starts the thread; from then on the start and stop calls just set
// flags that the thread reads at each tick. In a tick playout comes first, pulled from the
// transport, scaled and written to the output file, and then a frame of input is scaled and pushed
// to the transport. Playback and recording state sits behind one mutex, which the tick holds
// throughout, while the volumes are atomics. Starting either direction fails until Init has
// succeeded.
uint32_t ReadLE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t ReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The samples of a mono 16-bit PCM WAV file at 16 kHz; false for anything else.
bool ReadWav(const std::string& path, std::vector<int16_t>& pcm)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The length test comes first, so that both compares stay inside the buffer.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = ReadLE32(bytes.data() + at + 4);
        const size_t body = at + 8;
        // The loop condition guarantees body <= bytes.size(), so the subtraction cannot wrap; a
        // chunk that claims more than the file holds rejects the whole file.
        if (size > bytes.size() - body)
            return false;
        // At least 16 bytes are required because the last field read below ends at offset 16; a
        // shorter chunk is skipped like an unknown one.
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            const uint8_t* fmt = bytes.data() + body;
            if (ReadLE16(fmt) != 1 || ReadLE16(fmt + 2) != 1 || ReadLE32(fmt + 4) != kAdmSampleRate ||
                ReadLE16(fmt + 14) != 16)
                return false;
            haveFormat = true;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && haveFormat) {
            // An odd last byte is dropped: a size of 7 gives 3 samples.
            pcm.resize(size / 2);
            std::memcpy(pcm.data(), bytes.data() + body, pcm.size() * 2);
            return true;
        }
        // Chunks are padded to even length and the pad is not counted in size: a 3-byte chunk with
        // its body at 20 puts the next one at 24.
        at = body + size + (size & 1);
    }
    return false;
}

void WriteLE32(std::ofstream& f, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    f.write(reinterpret_cast<const char*>(b), 4);
}
void WriteLE16(std::ofstream& f, uint16_t v)
{
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    f.write(reinterpret_cast<const char*>(b), 2);
}

// Called twice for each output: first with 0 to reserve the 44 bytes that the samples follow, then
// with the real count once it is known. It leaves the write position just after the header, so
// samples must not be written after the second call.
void WriteWavHeader(std::ofstream& f, uint32_t dataBytes)
{
    f.seekp(0);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36: 100 frames are 32000 data
    // bytes and give 32036.
    WriteLE32(f, 36 + dataBytes);
    f.write("WAVEfmt ", 8);
    WriteLE32(f, 16);
    WriteLE16(f, 1);
    WriteLE16(f, 1);
    WriteLE32(f, kAdmSampleRate);
    WriteLE32(f, kAdmSampleRate * 2);
    WriteLE16(f, 2);
    WriteLE16(f, 16);
    f.write("data", 4);
    WriteLE32(f, dataBytes);
}

// Scales in place, rounding toward zero: at volume 128 a sample of 1000 becomes 128000 / 255 =
// 501. The volume is below 255 here, so the product fits an int and the result cannot exceed the
// sample's own range.
void ApplyGain(int16_t* pcm, size_t n, uint32_t volume)
{
    if (volume >= 255)
        return;
    for (size_t i = 0; i < n; ++i)
        pcm[i] = static_cast<int16_t>(pcm[i] * static_cast<int>(volume) / 255);
}

class FileAudioDevice : public AudioDeviceModule {
public:
    FileAudioDevice(std::string input, std::string output) : m_inputPath(std::move(input)), m_outputPath(std::move(output))
    {
    }
    // A std::thread destroyed while joinable ends the process, so the thread is joined here even
    // if the owner never called Terminate.
    ~FileAudioDevice() override { Terminate(); }

    int32_t Init() override
    {
        std::lock_guard<std::mutex> lock(m_control);
        // A joinable thread is the mark of an initialized device; a repeated Init neither reads
        // the file again nor rewinds it.
        if (m_thread.joinable())
            return 0;
        std::vector<int16_t> input;
        if (!m_inputPath.empty() && !ReadWav(m_inputPath, input))
            return -1;
        {
            std::lock_guard<std::mutex> data(m_data);
            m_input = std::move(input);
            m_inputAt = 0;
        }
        // An earlier Terminate leaves the flag set, and a new thread would see it and exit at
        // once.
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
        pthread_setname_np(m_thread.native_handle(), "VoEFileAudio");
        return 0;
    }

    int32_t Terminate() override
    {
        std::lock_guard<std::mutex> lock(m_control);
        if (!m_thread.joinable())
            return 0;
        m_stop = true;
        // Joined before m_data is taken, because the thread needs that mutex to finish its tick.
        // For the same reason Terminate must not be called from a transport callback, where the
        // thread would join itself.
        m_thread.join();
        std::lock_guard<std::mutex> data(m_data);
        m_playing = m_recording = false;
        CloseOutput();
        return 0;
    }

    int32_t RegisterAudioCallback(AudioTransport* transport) override
    {
        // Not recursive: a transport callback that calls this, or a start, stop or state query,
        // would deadlock on its own tick.
        std::lock_guard<std::mutex> data(m_data);
        m_transport = transport;
        return 0;
    }
    int32_t RegisterDeviceObserver(AudioDeviceObserver*) override { return 0; }

    int16_t PlayoutDevices() override { return 1; }
    int16_t RecordingDevices() override { return 1; }
    int32_t PlayoutDeviceName(int index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override
    {
        return Name(index, m_outputPath.empty() ? "Null output" : "WAV file output", "file-output", name, guid);
    }
    int32_t RecordingDeviceName(int index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override
    {
        return Name(index, m_inputPath.empty() ? "Null input" : "WAV file input", "file-input", name, guid);
    }
    int32_t SetPlayoutDevice(int index) override { return index == 0 || index == -1 ? 0 : -1; }
    int32_t SetRecordingDevice(int index) override { return index == 0 || index == -1 ? 0 : -1; }

    int32_t StartPlayout() override
    {
        std::lock_guard<std::mutex> data(m_data);
        if (!m_thread.joinable())
            return -1;
        // A start while already playing keeps the current file; one after a stop truncates it and
        // begins again.
        if (!m_playing && !m_outputPath.empty() && !m_output) {
            auto output = std::make_unique<std::ofstream>(m_outputPath, std::ios::binary | std::ios::trunc);
            if (!*output)
                return -1;
            m_output = std::move(output);
            m_outputBytes = 0;
            WriteWavHeader(*m_output, 0);
        }
        m_playing = true;
        return 0;
    }
    int32_t StopPlayout() override
    {
        std::lock_guard<std::mutex> data(m_data);
        m_playing = false;
        CloseOutput();
        return 0;
    }
    bool Playing() const override
    {
        std::lock_guard<std::mutex> data(m_data);
        return m_playing;
    }
    int32_t StartRecording() override
    {
        std::lock_guard<std::mutex> data(m_data);
        if (!m_thread.joinable())
            return -1;
        m_recording = true;
        return 0;
    }
    int32_t StopRecording() override
    {
        // m_inputAt stays where it is, so a later start goes on from that point of the input; Init
        // is what rewinds it.
        std::lock_guard<std::mutex> data(m_data);
        m_recording = false;
        return 0;
    }
    bool Recording() const override
    {
        std::lock_guard<std::mutex> data(m_data);
        return m_recording;
    }

    int32_t SetSpeakerVolume(uint32_t volume) override
    {
        if (volume > 255)
            return -1;
        // Atomic rather than under m_data, so a callback may change the volume during a tick; set
        // while playout is being fetched, it already applies to that frame.
        m_speakerVolume = volume;
        return 0;
    }
    int32_t SpeakerVolume(uint32_t& volume) override
    {
        volume = m_speakerVolume;
        return 0;
    }
    int32_t SetMicrophoneVolume(uint32_t volume) override
    {
        if (volume > 255)
            return -1;
        m_micVolume = volume;
        return 0;
    }
    int32_t MicrophoneVolume(uint32_t& volume) override
    {
        volume = m_micVolume;
        return 0;
    }

private:
    static int32_t Name(int index, const char* label, const char* id, char* name, char* guid)
    {
        if ((index != 0 && index != -1) || !name || !guid)
            return -1;
        std::snprintf(name, kAdmMaxDeviceNameSize, "%s", label);
        std::snprintf(guid, kAdmMaxGuidSize, "%s", id);
        return 0;
    }

    // Needs m_data held, so that no frame is written while the header is filled in. With no open
    // output it does nothing, which lets Terminate follow StopPlayout.
    void CloseOutput()
    {
        if (!m_output)
            return;
        WriteWavHeader(*m_output, m_outputBytes);
        m_output.reset();
    }

    void Run()
    {
        int16_t frame[kAdmFrameSamples];
        auto next = std::chrono::steady_clock::now();
        while (!m_stop.load()) {
            {
                std::lock_guard<std::mutex> data(m_data);
                if (m_playing) {
                    // Without a transport the silence is still written, so the file keeps pace
                    // with real time.
                    std::fill(frame, frame + kAdmFrameSamples, int16_t{0});
                    if (m_transport)
                        m_transport->NeedMorePlayData(frame, kAdmFrameSamples);
                    ApplyGain(frame, kAdmFrameSamples, m_speakerVolume.load());
                    if (m_output) {
                        m_output->write(reinterpret_cast<const char*>(frame), sizeof frame);
                        m_outputBytes += sizeof frame;
                    }
                }
                if (m_recording) {
                    std::fill(frame, frame + kAdmFrameSamples, int16_t{0});
                    // Past the input's end (or with none) there is nothing to copy, and no iterator there.
                    const size_t at = std::min(m_inputAt, m_input.size());
                    // With 400 samples of input, the third frame starts at 320 and copies 80; the
                    // other 80 stay zero from the fill above.
                    const size_t n = std::min(kAdmFrameSamples, m_input.size() - at);
                    std::copy_n(m_input.begin() + static_cast<std::ptrdiff_t>(at), n, frame);
                    // Advances even when no transport is registered, as a live microphone would:
                    // what was not listened to is gone.
                    m_inputAt += kAdmFrameSamples;
                    ApplyGain(frame, kAdmFrameSamples, m_micVolume.load());
                    if (m_transport)
                        m_transport->RecordedDataIsAvailable(frame, kAdmFrameSamples, 0);
                }
            }
            // Counted from the previous deadline and not from now, so the time spent in callbacks
            // does not add up as drift. After a 60 ms stall the late ticks run back to back; past
            // the limit below they are skipped.
            next += std::chrono::milliseconds(10);
            const auto now = std::chrono::steady_clock::now();
            // After a stall the clock starts afresh rather than racing to catch up.
            if (next < now - std::chrono::milliseconds(100))
                next = now;
            std::this_thread::sleep_until(next);
        }
    }

    const std::string m_inputPath;
    const std::string m_outputPath;
    std::mutex m_control; // Init and Terminate
    // Joinable from a successful Init until Terminate.
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    // The transport is called with m_data held, so that removing it waits for a running frame.
    mutable std::mutex m_data;
    // Not owned: it must outlive its registration.
    AudioTransport* m_transport = nullptr;
    bool m_playing = false;
    bool m_recording = false;
    std::vector<int16_t> m_input;
    size_t m_inputAt = 0;
    // Made when a WAV output starts: a device without one (the null device) makes no stream.
    std::unique_ptr<std::ofstream> m_output;
    uint32_t m_outputBytes = 0;
    std::atomic<uint32_t> m_speakerVolume{255};
    std::atomic<uint32_t> m_micVolume{255};
};

} // namespace

// With both paths empty, recording yields silence and playout is fetched from the transport and
// discarded, still at the real-time pace.
std::unique_ptr<AudioDeviceModule> CreateNullAudioDeviceModule()
{
    return std::make_unique<FileAudioDevice>(std::string(), std::string());
}

std::unique_ptr<AudioDeviceModule> CreateWavFileAudioDeviceModule(const std::string& inputPath,
                                                                  const std::string& outputPath)
{
    // No file is touched yet: an unreadable input shows as a failed Init, an output that cannot be
    // created as a failed StartPlayout.
    return std::make_unique<FileAudioDevice>(inputPath, outputPath);
}

} // namespace webrtc
