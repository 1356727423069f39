/*
 * Plays WAV files from a few sound folders on the PulseAudio server, one stream per sound, and
 * answers which devices are the server's defaults. A name is resolved to a file, the file is
 * loaded whole into memory, registered under an identifier and then fed to the server by write
 * callbacks on the connection's loop. The identifier is the caller's only handle, and a sound that
 * has played out keeps it until it is stopped. Two locks are at work: the registry lock for the
 * map and the alert list, and the loop's lock for each stream. Where both are held, the registry
 * lock comes first, so loop callbacks must not take it. Sounds hold a reference to the connection
 * and must go before it does.
 */
#include "SoundHelper.h"

#include "useragent/WJCoreLogger.h"
#include "core/TextConversion.h"
#include "config/ConfigurationManager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// How long after its last sample's nominal end a played-through sound leaves its sink: the
// server's buffer and the sink's latency.
constexpr pa_usec_t kEndMarginUs = 300000;

// One counter for every helper: identifiers 1..1000, then 1 again.
std::mutex s_idMutex;
// The last identifier tried, so 0 makes the next one 1. Guarded by s_idMutex.
int s_soundIdGenerator = 0;

// Built byte by byte, so neither host byte order nor alignment matters: 44 AC 00 00 gives 44100.
// The top byte is widened to unsigned before the shift because a value of 0x80 or more would
// otherwise land in the sign bit of an int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A 16-bit PCM WAV file of one or two channels: its sample format and its samples.
bool LoadWav(const std::string& path, pa_sample_spec& format, std::vector<uint8_t>& pcm)
{
    // The error_code form turns a missing or unreadable file into false instead of an exception,
    // and the size is checked before anything is read into memory.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > SoundHelper::kMaxSoundFileBytes)
        return false;
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A file that could not be opened gives an empty vector and is refused here too. The length in
    // the RIFF header is not used; every chunk is measured against the bytes really read.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    // Each chunk is a four-byte tag, a four-byte length and a body. The loop condition guarantees
    // a full chunk header, so body never exceeds the file size and the subtraction below cannot
    // wrap.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t chunk = Le32(bytes.data() + at + 4);
        const size_t body = at + 8;
        if (chunk > bytes.size() - body)
            return false;
        // Within the format chunk the tag is at 0, the channel count at 2, the rate at 4 and the
        // bits per sample at 14. Only tag 1, plain PCM, passes; a file with the extensible tag is
        // refused even if its samples are 16-bit PCM.
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && chunk >= 16) {
            const uint8_t* fmt = bytes.data() + body;
            const uint16_t channels = Le16(fmt + 2);
            const uint32_t rate = Le32(fmt + 4);
            if (Le16(fmt) != 1 || (channels != 1 && channels != 2) || rate < 8000 || rate > 48000 ||
                Le16(fmt + 14) != 16)
                return false;
            format = {PA_SAMPLE_S16LE, rate, static_cast<uint8_t>(channels)};
            haveFormat = true;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && haveFormat) {
            // Only whole frames are kept: a stereo frame is 4 bytes, so a chunk of 1003 bytes
            // yields 1000. A data chunk that comes before the format is passed over like an
            // unknown one.
            const size_t frame = format.channels * 2u;
            pcm.assign(bytes.begin() + static_cast<std::ptrdiff_t>(body),
                       bytes.begin() + static_cast<std::ptrdiff_t>(body + chunk / frame * frame));
            // Success guarantees at least one frame. OnWritable relies on it: a repeating sound
            // with no samples would go round its loop without ever using up the requested bytes.
            return !pcm.empty();
        }
        // Chunks start at even offsets: a body of 5 bytes takes up 6. This may step past the end
        // of the file, which ends the loop.
        at = body + chunk + (chunk & 1);
    }
    return false;
}

// Only a plain name: no folder, no way out of the sound folders, nothing unprintable.
bool IsPlainName(const std::string& name)
{
    // The double dot is refused anywhere, so "a..b" fails as well, and a leading dot rules out
    // hidden files.
    if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos || name[0] == '.')
        return false;
    // The parameter must be unsigned: as signed chars, the bytes of non-ASCII UTF-8 text would be
    // negative and count as control characters.
    return std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// Gives the sounds folder below a configured path: "/opt/app" becomes "/opt/app/sounds/". An unset
// path stays empty so that the caller can drop it; otherwise the result would be a folder relative
// to the working directory.
std::string Folder(const Utils::CStringW& path)
{
    std::string folder = static_cast<const char*>(Utils::UnicodeToUTF8(static_cast<const wchar_t*>(path)));
    if (folder.empty())
        return folder;
    if (folder.back() != '/')
        folder += '/';
    return folder + "sounds/";
}

std::mutex s_programFolderMutex;
std::string s_programFolder;

// The order is the search order, since the first folder holding a name wins: the program's folder
// as it was set, then the sounds folders below the installation and data paths. Empty paths and
// repeats among them are left out.
std::vector<std::string> ConfiguredFolders()
{
    std::vector<std::string> folders;
    {
        std::lock_guard<std::mutex> lock(s_programFolderMutex);
        if (!s_programFolder.empty())
            folders.push_back(s_programFolder);
    }
    if (Config::CConfigurationManager* config = Config::CConfigurationManager::Instance()) {
        // The installation path is the user's data folder once the endpoint has started, so the
        // program's folder above is where its own sounds are.
        const std::string installed = Folder(config->GetInstallationPath());
        const std::string own = Folder(config->GetApplicationDataPath());
        for (const std::string& folder : {installed, own})
            if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
    }
    return folders;
}

} // namespace

// One sound and its playback stream. The stream and the play state change with the connection's
// loop locked; its callbacks reach the sound, which stops the stream before it goes.
class SoundHelper::Sound {
public:
    Sound(mediaengine::PulseConnection& connection, std::string name, pa_sample_spec format, std::vector<uint8_t> pcm)
        : m_connection(connection), m_name(std::move(name)), m_format(format), m_pcm(std::move(pcm))
    {
    }
    // Stopping here takes the loop's lock, so no callback can still be running with a pointer to
    // this object once its memory goes.
    ~Sound() { Stop(); }

    const std::string& Name() const { return m_name; }
    // Set before Play: the write callback reads this flag each time it reaches the end of the
    // samples, and the setter does not take the loop's lock.
    void SetLoops(bool loops) { m_loops = loops; }
    void SetVolume(float volume) { m_volume = volume; }
    float Volume() const { return m_volume; }

    // Opens the stream on the sink (null: the default) and waits until it plays or failed.
    bool Play(const std::string& sink)
    {
        bool made = false;
        // Without a context nothing is opened and made stays false.
        m_connection.Locked([&](pa_context* c) {
            if (!c)
                return;
            // Drops whatever an earlier Play left, so the same sound can be started again from its
            // first sample, as the fallback to the default sink does.
            Close();
            m_failed = false;
            m_at = 0;
            m_stream = pa_stream_new(c, m_name.c_str(), &m_format, nullptr);
            if (!m_stream)
                return;
            // Both callbacks are in place before the connect, so no state change or data request
            // is missed.
            pa_stream_set_state_callback(m_stream, &Sound::OnState, this);
            pa_stream_set_write_callback(m_stream, &Sound::OnWritable, this);
            pa_cvolume cv;
            // Capped at 1.0, so a sound is never amplified. The conversion is cubic: a linear 0.5
            // becomes about 79% of the normal volume value. With a negative volume cv stays unset,
            // and the null passed below leaves the choice to the server.
            if (m_volume >= 0)
                pa_cvolume_set(&cv, m_format.channels, pa_sw_volume_from_linear(std::min(m_volume, 1.0f)));
            // Zero means only that the request went out. Whether the sink exists shows later in
            // the stream's state, which is why Play goes on to wait.
            made = pa_stream_connect_playback(m_stream, sink.empty() ? nullptr : sink.c_str(), nullptr,
                                              PA_STREAM_NOFLAGS, m_volume >= 0 ? &cv : nullptr, nullptr) == 0;
            if (!made)
                Close();
        });
        if (!made)
            return false;
        bool ready = false;
        // Ready, failed and terminated all end the wait, and so does a stream closed in the
        // meantime, which counts as failed. OnState does the waking.
        m_connection.WaitFor([&] {
            const pa_stream_state_t state = m_stream ? pa_stream_get_state(m_stream) : PA_STREAM_FAILED;
            ready = state == PA_STREAM_READY;
            return state != PA_STREAM_CREATING && state != PA_STREAM_UNCONNECTED;
        });
        // A stream that did not become ready is released here, so a failed Play leaves nothing
        // behind.
        if (!ready)
            m_connection.Locked([&](pa_context*) { Close(); });
        return ready;
    }

    void Stop()
    {
        m_connection.Locked([&](pa_context*) { Close(); });
    }

    // The stream's index while it plays, else PA_INVALID_INDEX.
    uint32_t StreamIndex()
    {
        uint32_t index = PA_INVALID_INDEX;
        m_connection.Locked([&](pa_context*) {
            // After the end of the sound m_stream is still set, so m_drained is what marks it as
            // finished. During the end margin the sound still counts as playing.
            if (m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY && !m_drained)
                index = pa_stream_get_index(m_stream);
        });
        return index;
    }

    // With the loop locked: the connection went, and the stream with it.
    void Close()
    {
        // An end still to come would call back into this sound after it went.
        if (m_end) {
            m_connection.Api()->time_free(m_end);
            m_end = nullptr;
        }
        m_draining = false;
        if (!m_stream)
            return;
        // The callbacks go first because disconnecting changes the state and would otherwise call
        // back into this sound. Clearing the pointer at the end makes a second Close harmless.
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        m_drained = false;
    }

private:
    static void OnState(pa_stream*, void* self) { static_cast<Sound*>(self)->m_connection.Signal(); }

    // Runs on the loop with its lock held and fills the server's request, going round the samples
    // as often as needed. With 10000 bytes of samples and a request for 16000, a repeating sound
    // writes 10000, starts over and writes 6000, leaving m_at at 6000; a sound played once writes
    // 10000 and arms the end timer.
    static void OnWritable(pa_stream* s, size_t nbytes, void* self)
    {
        auto* me = static_cast<Sound*>(self);
        while (nbytes > 0 && !me->m_draining) {
            if (me->m_at >= me->m_pcm.size()) {
                if (!me->m_loops) {
                    // Played through: the stream goes once the server has played what it holds.
                    // Played through: a sound shorter than the server's start threshold starts
                    // now, and the stream leaves the sink once the server has played it all.
                    me->m_draining = true;
                    // Nobody waits for the answer, so the operation handle is released at once;
                    // the request itself still runs.
                    if (pa_operation* start = pa_stream_trigger(s, nullptr, nullptr))
                        pa_operation_unref(start);
                    // The full length is counted from now, since a short sound may have been
                    // written in one go with nothing heard yet. 44100 bytes of mono at 22050 Hz
                    // are 22050 frames, so 1000000 plus 300000 microseconds. The count is 64 bits
                    // wide because in 32 bits the product would overflow from 4295 frames on.
                    const uint64_t frames = me->m_pcm.size() / (me->m_format.channels * 2u);
                    const pa_usec_t playUs = frames * 1000000ULL / me->m_format.rate + kEndMarginUs;
                    // Kept in m_end so that Close can cancel the timer if the sound is stopped or
                    // played again first.
                    me->m_end = pa_context_rttime_new(pa_stream_get_context(s), pa_rtclock_now() + playUs,
                                                      &Sound::OnEnded, me);
                    return;
                }
                me->m_at = 0;
            }
            // Limited by both the request and the samples left before the end. With no free
            // callback given, the write copies the data.
            const size_t n = std::min(nbytes, me->m_pcm.size() - me->m_at);
            if (pa_stream_write(s, me->m_pcm.data() + me->m_at, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            me->m_at += n;
            nbytes -= n;
        }
    }

    // The timer frees itself and clears m_end first, so a later Close does not free it twice. The
    // stream is only disconnected here; its reference is kept until Close, which also resets
    // m_drained.
    static void OnEnded(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* self)
    {
        auto* me = static_cast<Sound*>(self);
        api->time_free(e);
        me->m_end = nullptr;
        me->m_draining = false;
        me->m_drained = true;
        // Played out: the stream leaves the sink; the sound stays registered until stopped.
        if (me->m_stream) {
            pa_stream_set_state_callback(me->m_stream, nullptr, nullptr);
            pa_stream_set_write_callback(me->m_stream, nullptr, nullptr);
            pa_stream_disconnect(me->m_stream);
        }
        me->m_connection.Signal();
    }

    mediaengine::PulseConnection& m_connection;
    const std::string m_name;
    const pa_sample_spec m_format;
    const std::vector<uint8_t> m_pcm;
    bool m_loops = false;
    // Negative means that no volume was asked for.
    float m_volume = -1.0f;
    // With the loop locked:
    pa_stream* m_stream = nullptr;
    // Byte offset in m_pcm of the next data to write.
    size_t m_at = 0;
    bool m_failed = false;
    // Every sample has been written and the end timer is running; OnWritable writes nothing more.
    bool m_draining = false;
    // The timer has fired: the stream is disconnected but still held.
    bool m_drained = false;
    pa_time_event* m_end = nullptr;
};

SoundHelper::SoundHelper() : SoundHelper(ConfiguredFolders()) {}

SoundHelper::SoundHelper(std::vector<std::string> soundFolders)
    : m_folders(std::move(soundFolders)), m_connection("Orsavel sounds", "SoundPulse")
{
    Start();
}

// A failed start is only logged, so the helper also comes into being without a sound server.
void SoundHelper::Start()
{
    if (!m_connection.Start())
        WJCoreLogger::logErrorInMethod("init", "No sound server connection can be made.\n");
    m_connection.SetUser(this);
}

SoundHelper::~SoundHelper()
{
    // The sounds are moved out under the registry lock but destroyed after it is released, because
    // each destructor waits for the loop's lock.
    std::map<int, std::shared_ptr<Sound>> sounds;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        sounds.swap(allSounds);
        alertTypeSoundIds.clear();
    }
    sounds.clear(); // each stops its stream while the connection is still there
    // The connection forgets this object before it stops, so stopping cannot call back into a
    // helper that is being destroyed.
    m_connection.SetUser(nullptr);
    m_connection.Stop();
}

void SoundHelper::OnContextReady(pa_context*) {}

void SoundHelper::OnContextLost()
{
    // Called with the loop locked; the streams died with the connection. The registry lock is
    // not taken here (its holders wait for the loop): the sounds are reached through a copy made
    // under the loop's lock by their own Close.
}

// Helpers copy the folder list when they are built, so this affects only those made with the
// default constructor afterwards.
void SoundHelper::setProgramSoundFolder(const std::string& folder)
{
    std::string text = folder;
    if (!text.empty() && text.back() != '/')
        text += '/';
    std::lock_guard<std::mutex> lock(s_programFolderMutex);
    s_programFolder = std::move(text);
}

void SoundHelper::setSoundIdCounterForTesting(int value)
{
    std::lock_guard<std::mutex> lock(s_idMutex);
    s_soundIdGenerator = value;
}

// "ring" and "ring.wav" both look for ring.wav. The suffix test is case-sensitive, so "ring.WAV"
// looks for ring.WAV.wav. The result is the resolved path in the first folder that has the file,
// or empty.
std::string SoundHelper::pathForSoundName(const std::string& name) const
{
    if (!IsPlainName(name))
        return {};
    const std::string file = name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0 ? name : name + ".wav";
    for (const std::string& folder : m_folders) {
        std::error_code ec;
        const std::filesystem::path path = std::filesystem::path(folder) / file;
        if (!std::filesystem::is_regular_file(path, ec))
            continue;
        // A link in the folder must not lead out of it.
        const auto real = std::filesystem::canonical(path, ec);
        // This call overwrites the error of the one before, but a file that could not be resolved
        // leaves real empty, and an empty path fails the prefix test below.
        const auto base = std::filesystem::canonical(folder, ec);
        if (ec)
            continue;
        // The added slash makes the prefix end at a folder boundary; without it a file in
        // "/a/sounds-old" would pass as lying within "/a/sounds".
        const std::string realText = real.string(), baseText = base.string() + "/";
        if (realText.compare(0, baseText.size(), baseText) == 0)
            return realText;
    }
    return {};
}

// Reads the file anew on each call, so every sound owns its samples and simultaneous plays of one
// name are independent. Nothing is registered here.
std::shared_ptr<SoundHelper::Sound> SoundHelper::_soundForName(const std::string& name)
{
    static const char* kMethod = "_soundForName:";
    if (name.empty()) {
        WJCoreLogger::logErrorInMethod(kMethod, "Sound name is nil.\n");
        return nullptr;
    }
    const std::string path = pathForSoundName(name);
    pa_sample_spec format{};
    std::vector<uint8_t> pcm;
    if (path.empty() || !LoadWav(path, format, pcm)) {
        WJCoreLogger::logErrorInMethod(kMethod, "Sound not found for name '%s'.\n", name.c_str());
        return nullptr;
    }
    WJCoreLogger::logTraceInMethod(kMethod, "Found sound for name '%s'.\n", name.c_str());
    return std::make_shared<Sound>(m_connection, name, format, std::move(pcm));
}

int SoundHelper::_numberOfActiveSounds()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return static_cast<int>(allSounds.size());
}

// Called with the registry lock already held by _addSound, which the recursive mutex allows. The
// number of tries covers each identifier once; if all are registered the result is kNoSound.
int SoundHelper::_generateSoundIdentifier()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::lock_guard<std::mutex> ids(s_idMutex);
    // An identifier still registered is passed over: reusing it would leave the earlier sound
    // (a repeating ring) without a way to stop it.
    for (int tries = 0; tries < kMaxIdentifier; ++tries) {
        const int identifier = s_soundIdGenerator + 1;
        // Wraps by storing 0: with the counter at 999 the identifier is 1000, and the next one
        // tried is 1.
        s_soundIdGenerator = identifier >= kMaxIdentifier ? 0 : identifier;
        if (allSounds.count(identifier) == 0)
            return identifier;
    }
    return kNoSound;
}

int SoundHelper::_addSound(const std::shared_ptr<Sound>& sound)
{
    // Held across choosing and storing, so no other thread can be given the same identifier in
    // between.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int identifier = _generateSoundIdentifier();
    if (identifier == kNoSound)
        return kNoSound;
    WJCoreLogger::logTraceInMethod("_addSound:", "Adding sound '%s' with identifier %i.\n", sound->Name().c_str(),
                                   identifier);
    allSounds[identifier] = sound;
    return identifier;
}

// Returns a shared reference, so the sound outlives its removal by another thread for as long as
// the caller uses it.
std::shared_ptr<SoundHelper::Sound> SoundHelper::_soundForIdentifer(int identifier)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = allSounds.find(identifier);
    return it == allSounds.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<SoundHelper::Sound>> SoundHelper::_soundsExcludingAlertType()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<std::shared_ptr<Sound>> sounds;
    for (const auto& [identifier, sound] : allSounds)
        if (std::find(alertTypeSoundIds.begin(), alertTypeSoundIds.end(), identifier) == alertTypeSoundIds.end())
            sounds.push_back(sound);
    return sounds;
}

std::vector<std::shared_ptr<SoundHelper::Sound>> SoundHelper::_alertTypeSounds()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<std::shared_ptr<Sound>> sounds;
    for (int identifier : alertTypeSoundIds) {
        auto it = allSounds.find(identifier);
        if (it != allSounds.end()) // identifiers without a sound (-1 among them) are skipped
            sounds.push_back(it->second);
    }
    return sounds;
}

void SoundHelper::_removeSoundForIdentifer(int identifier)
{
    // Declared outside the locked block so that, if this is the last reference, the sound is
    // destroyed after this method's lock is released. A caller already holding the recursive lock
    // still holds it then.
    std::shared_ptr<Sound> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        auto it = allSounds.find(identifier);
        WJCoreLogger::logTraceInMethod("_removeSoundForIdentifer:", "Removing sound '%s' with identifier %i.\n",
                                       it == allSounds.end() ? "" : it->second->Name().c_str(), identifier);
        if (it != allSounds.end()) {
            removed = it->second;
            allSounds.erase(it);
        }
        // An identifier left in the alert list would turn a later ordinary sound that is given the
        // same number into an alert.
        alertTypeSoundIds.erase(std::remove(alertTypeSoundIds.begin(), alertTypeSoundIds.end(), identifier),
                                alertTypeSoundIds.end());
    }
}

// Loads, registers, then plays. Each failure returns kNoSound, and one after registration takes
// the entry out again. A negative volume leaves the level to the server.
int SoundHelper::playSoundWithFile(const std::string& name, const std::string& deviceUID, bool repeatSound, float volume)
{
    static const char* kMethod = "playSoundWithFile:deviceUID:repeatSound:volume:";
    std::shared_ptr<Sound> sound = _soundForName(name);
    if (!sound) {
        WJCoreLogger::logErrorInMethod(kMethod, "Sound file '%s' not found; no sound played.\n", name.c_str());
        return kNoSound;
    }
    const int identifier = _addSound(sound);
    if (identifier == kNoSound) {
        WJCoreLogger::logErrorInMethod(kMethod, "No free sound identifier; no sound played.\n");
        return kNoSound;
    }
    if (volume >= 0.0f)
        sound->SetVolume(volume);
    WJCoreLogger::logTraceInMethod(kMethod, "Playing sound '%s' at volume %f.\n", name.c_str(),
                                   static_cast<double>(sound->Volume()));
    sound->SetLoops(repeatSound);
    m_connection.WaitReady(1000); // a helper made a moment ago may still be connecting
    // A sink that is not there (gone, or a headset not connected) gives the server's default.
    bool started = sound->Play(deviceUID);
    // With an empty device the default sink has already been tried, so there is no second attempt.
    if (!started && !deviceUID.empty()) {
        WJCoreLogger::logTraceInMethod(kMethod, "Caught an exception in setting playbacj device UID. So, setting the default device.");
        WJCoreLogger::logTraceInMethod(kMethod, "Exception details %s ", deviceUID.c_str());
        started = sound->Play(std::string());
    }
    if (!started) {
        // Not left registered: nothing could ever stop it, and its identifier stays free.
        _removeSoundForIdentifer(identifier);
        return kNoSound;
    }
    return identifier;
}

int SoundHelper::playAlertWithFile(const std::string& name, const std::string& deviceUID, bool repeatSound, float volume)
{
    // Held until the identifier is in the alert list; otherwise a device change on another thread
    // could find the new sound unmarked and move it as an ordinary one. The lock therefore stays
    // taken while the stream opens.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int identifier = playSoundWithFile(name, deviceUID, repeatSound, volume);
    alertTypeSoundIds.push_back(identifier);
    return identifier;
}

// Also needed for a sound that has played to its end: this call is what takes it off the registry
// and frees its identifier. Unknown or already stopped identifiers only log a warning.
void SoundHelper::stopSound(int identifier)
{
    static const char* kMethod = "stopSound:";
    if (identifier == kNoSound) {
        WJCoreLogger::logWarnInMethod(kMethod, "Invalid sound identifier: -1.\n");
        return;
    }
    if (_numberOfActiveSounds() == 0) {
        WJCoreLogger::logWarnInMethod(kMethod, "No active sounds; ignoring sound identifier %i.\n", identifier);
        return;
    }
    std::shared_ptr<Sound> sound = _soundForIdentifer(identifier);
    if (!sound) {
        WJCoreLogger::logWarnInMethod(kMethod, "No sound with identifier %i found to stop.\n", identifier);
        return;
    }
    // Stopped explicitly, since another holder of the reference could keep the object, and with it
    // the stream, alive after removal.
    sound->Stop();
    WJCoreLogger::logTraceInMethod(kMethod, "Stopped sound '%s' with identifier %i.\n", sound->Name().c_str(),
                                   identifier);
    _removeSoundForIdentifer(identifier);
}

// False for an unknown identifier as well as for a sound that has ended but is still registered.
bool SoundHelper::isPlaying(int identifier)
{
    std::shared_ptr<Sound> sound = _soundForIdentifer(identifier);
    return sound && sound->StreamIndex() != PA_INVALID_INDEX;
}

// Moves the running stream to another sink without restarting the sound. An empty device, or one
// the server refuses, leads to the server's default sink; if that move fails too, the sound stays
// where it is.
void SoundHelper::MoveSound(const std::shared_ptr<Sound>& sound, const std::string& deviceUID, const char* method)
{
    const uint32_t stream = sound->StreamIndex();
    if (stream == PA_INVALID_INDEX)
        return; // finished: nothing to move
    struct Done {
        mediaengine::PulseConnection* connection;
        bool done = false;
        bool ok = false;
    };
    // True only when the server answered and reported success, so a refused move and a request
    // that could not be made are handled alike. The callback captures nothing, as the C interface
    // needs a plain function pointer, and gets its state through userdata.
    auto move = [&](const std::string& sink) {
        Done d{&m_connection};
        auto callback = [](pa_context*, int success, void* userdata) {
            auto& state = *static_cast<Done*>(userdata);
            state.ok = success != 0;
            state.done = true;
            state.connection->Signal();
        };
        return m_connection.Run(
                   [&](pa_context* c) { return pa_context_move_sink_input_by_name(c, stream, sink.c_str(), callback, &d); },
                   [&] { return d.done; }) &&
               d.ok;
    };
    if (!deviceUID.empty() && move(deviceUID))
        return;
    WJCoreLogger::logTraceInMethod(method, "Caught an exception in setting playbacj device UID. So, setting the default device.");
    WJCoreLogger::logTraceInMethod(method, "Exception details %s ", deviceUID.c_str());
    std::string sink, source;
    if (m_connection.Defaults(sink, source) && !sink.empty())
        move(sink);
}

void SoundHelper::changePlaybackDeviceUID(const std::string& deviceUID)
{
    // The registry cannot change until the last move has been answered. Alerts are left on their
    // sink; changeRingerDeviceUID is their counterpart.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const auto& sound : _soundsExcludingAlertType())
        MoveSound(sound, deviceUID, "changePlaybackDeviceUID:");
}

void SoundHelper::changeRingerDeviceUID(const std::string& deviceUID)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const auto& sound : _alertTypeSounds())
        MoveSound(sound, deviceUID, "changeRingerDeviceUID:");
}

std::string SoundHelper::_getAudioDeviceName(bool output)
{
    WJCoreLogger::logTraceInMethod("_getAudioDeviceName:deviceScope:", "CALLED.\n");
    const std::string uid = _getAudioDeviceUID(output);
    std::vector<mediaengine::PulseDevice> devices;
    // The UID is the name the server knows the device by; the text returned is its description. A
    // failed listing or a default that is not in the list gives an empty string.
    if (uid.empty() || !(output ? m_connection.ListSinks(devices) : m_connection.ListSources(devices)))
        return {};
    for (const auto& d : devices)
        if (d.name == uid)
            return d.description;
    return {};
}

std::string SoundHelper::_getAudioDeviceUID(bool output)
{
    std::string sink, source;
    if (!m_connection.Defaults(sink, source))
        return {};
    return output ? sink : source;
}

std::string SoundHelper::getDefaultOutputDeviceName() { return _getAudioDeviceName(true); }
std::string SoundHelper::getDefaultInputDeviceName() { return _getAudioDeviceName(false); }
std::string SoundHelper::getDefaultOutputDeviceUID() { return _getAudioDeviceUID(true); }
std::string SoundHelper::getDefaultInputDeviceUID() { return _getAudioDeviceUID(false); }
