// The sound player of the application layer: ring tones, alerts, call-progress tones and feedback
// sounds, played as named WAV files on a chosen PulseAudio sink (the device UID is the sink's
// name). Each sound gets an identifier by which it is stopped; sounds played as alerts are kept
// apart so that the ringer device can change under them. A Bluetooth headset needs no connecting
// here: PulseAudio shows a connected one as a sink like any other.
//
// Sound names resolve only inside the sound folders: the program's own (its data folder's
// "sounds/", handed in at start), then those below the configuration manager's installation path
// and the user's own below the application data path (each "<path>sounds/"); a name with "/" or
// ".." in it resolves to nothing.
#pragma once

#include "SoundPlayer.h"
#include "external/mediaengine/PulseConnection.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SoundHelper : public ISoundPlayer, private mediaengine::PulseContextUser {
public:
    static constexpr int kNoSound = -1;
    static constexpr int kMaxIdentifier = 1000;
    // A sound file larger than this is refused unread.
    static constexpr size_t kMaxSoundFileBytes = 16 * 1024 * 1024;

    // The program's sound folder, then the sound folders from the configuration manager.
    SoundHelper();
    // The given folders, searched in their order.
    explicit SoundHelper(std::vector<std::string> soundFolders);
    ~SoundHelper() override;
    SoundHelper(const SoundHelper&) = delete;
    SoundHelper& operator=(const SoundHelper&) = delete;

    // Plays the named sound on the sink (the server's default when it is not there); volume 0.0
    // to 1.0, or negative to keep the sound's own. The identifier, or -1 when it did not start.
    int playSoundWithFile(const std::string& name, const std::string& deviceUID, bool repeatSound,
                          float volume) override;
    // The same, recorded as an alert (also when -1 is returned).
    int playAlertWithFile(const std::string& name, const std::string& deviceUID, bool repeatSound,
                          float volume) override;
    void stopSound(int identifier) override;
    void changePlaybackDeviceUID(const std::string& deviceUID);
    void changeRingerDeviceUID(const std::string& deviceUID) override;
    // Empty when there is no server or no such device.
    std::string getDefaultOutputDeviceName();
    std::string getDefaultInputDeviceName();
    std::string getDefaultOutputDeviceUID();
    std::string getDefaultInputDeviceUID();

    // The path a sound name resolves to; empty when none. For the adaptor and tests.
    std::string pathForSoundName(const std::string& name) const;
    // The number of registered sounds, and whether one is still playing. For tests.
    int numberOfActiveSounds() { return _numberOfActiveSounds(); }
    bool isPlaying(int identifier);
    // The program's own sound folder, searched first by helpers made afterwards; the application
    // sets it before the media layer starts.
    static void setProgramSoundFolder(const std::string& folder);
    // Sets the identifier counter shared by all helpers. For tests.
    static void setSoundIdCounterForTesting(int value);

private:
    class Sound;

    void Start();
    int _numberOfActiveSounds();
    int _generateSoundIdentifier();
    int _addSound(const std::shared_ptr<Sound>& sound);
    std::shared_ptr<Sound> _soundForIdentifer(int identifier);
    std::vector<std::shared_ptr<Sound>> _soundsExcludingAlertType();
    std::vector<std::shared_ptr<Sound>> _alertTypeSounds();
    void _removeSoundForIdentifer(int identifier);
    std::shared_ptr<Sound> _soundForName(const std::string& name);
    std::string _getAudioDeviceName(bool output);
    std::string _getAudioDeviceUID(bool output);
    // Moves a sound's stream to the sink, or to the default sink when that fails.
    void MoveSound(const std::shared_ptr<Sound>& sound, const std::string& deviceUID, const char* method);

    void OnContextReady(pa_context* context) override;
    void OnContextLost() override;

    std::vector<std::string> m_folders;
    mediaengine::PulseConnection m_connection;
    std::recursive_mutex m_lock; // the registry, and the device changes as a whole
    std::map<int, std::shared_ptr<Sound>> allSounds;
    std::vector<int> alertTypeSoundIds;
};
