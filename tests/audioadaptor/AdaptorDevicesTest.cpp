// The engine audio adaptor's second half: sounds by name through a recording sound player, the
// devices of a device module with chosen lists, volumes, DTMF on the wire, and the metrics.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>

#include "../mediaengine/AudioTestSupport.h"
#include "../runtime/RuntimeTestSupport.h"
#include "core/media/CapabilityCfg.h"
#include "core/media/CryptoParam.h"
#include "external/mediaengine/AudioDeviceModule.h"
#include "external/mediaengine/RtpPacket.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "useragent/SoundAdaptor/WebRTCAudioAdaptor.h"

namespace {

using webrtc::external::AudioDeviceKind;

// The settings live in one instance shared by the whole process, so a value a test stores here is
// the one the adaptor reads.
Config::CConfigurationManager* ConfigManager() { return Config::CConfigurationManager::Instance(); }

// The returned setup holds its own copies of kind and in, so the pointer handed to SetAudioDevice
// stays valid as long as the setup exists. An empty in is passed on as null.
CWebRTCAudioAdaptor::EngineSetup EngineDevice(AudioDeviceKind kind, std::string in = {})
{
    return [=](webrtc::VoiceEngine* engine) {
        webrtc::external::SetAudioDevice(engine, kind, in.empty() ? nullptr : in.c_str(), nullptr);
    };
}

// One request made to the player; alert tells which of the two play methods received it.
struct Played {
    std::string name, uid;
    bool alert = false, repeat = false;
};

// The adaptor takes ownership of the player, so what it records goes to a Log that the test owns
// and can still read.
class RecordingPlayer : public ISoundPlayer {
public:
    struct Log {
        std::vector<Played> played;
        std::vector<int> stopped;
        std::vector<std::string> ringerUids;
    };
    explicit RecordingPlayer(Log& log) : m_log(log) {}
    int playSoundWithFile(const std::string& name, const std::string& uid, bool repeat, float) override
    {
        m_log.played.push_back({name, uid, false, repeat});
        // The id is the number of entries after this one was added: the first play gives 1, the
        // second 2. Clearing played starts the ids at 1 again, and 0 is left to mean that nothing
        // played.
        return static_cast<int>(m_log.played.size());
    }
    int playAlertWithFile(const std::string& name, const std::string& uid, bool repeat, float) override
    {
        m_log.played.push_back({name, uid, true, repeat});
        return static_cast<int>(m_log.played.size());
    }
    void stopSound(int id) override { m_log.stopped.push_back(id); }
    void changeRingerDeviceUID(const std::string& uid) override { m_log.ringerUids.push_back(uid); }

private:
    // A reference, so the Log must outlive the player, and with it the adaptor that owns the
    // player.
    Log& m_log;
};

// A device module with the lists a test gives it; it plays and records nothing.
class ListedDevices final : public webrtc::AudioDeviceModule {
public:
    using List = std::vector<std::pair<std::string, std::string>>; // name, UID
    ListedDevices(List playout, List recording) : m_playout(std::move(playout)), m_recording(std::move(recording)) {}

    int32_t Init() override { return 0; }
    int32_t Terminate() override { return 0; }
    int32_t RegisterAudioCallback(webrtc::AudioTransport*) override { return 0; }
    // The observer is not kept, so a list changed by SetPlayout is announced to nobody; the
    // adaptor finds out when it next lists the devices.
    int32_t RegisterDeviceObserver(webrtc::AudioDeviceObserver*) override { return 0; }
    int16_t PlayoutDevices() override { return static_cast<int16_t>(m_playout.size()); }
    int16_t RecordingDevices() override { return static_cast<int16_t>(m_recording.size()); }
    int32_t PlayoutDeviceName(int index, char* name, char* guid) override { return Name(m_playout, index, name, guid); }
    int32_t RecordingDeviceName(int index, char* name, char* guid) override { return Name(m_recording, index, name, guid); }
    int32_t SetPlayoutDevice(int index) override
    {
        // Logged before the range check, so a refused index leaves an entry too, and an empty log
        // means that no switch was attempted.
        playoutSwitches.push_back(index);
        return index < static_cast<int>(m_playout.size()) ? 0 : -1;
    }
    int32_t SetRecordingDevice(int index) override
    {
        recordingSwitches.push_back(index);
        return index < static_cast<int>(m_recording.size()) ? 0 : -1;
    }
    int32_t StartPlayout() override { return 0; }
    int32_t StopPlayout() override { return 0; }
    bool Playing() const override { return false; }
    int32_t StartRecording() override { return 0; }
    int32_t StopRecording() override { return 0; }
    bool Recording() const override { return false; }
    // Levels run from 0 to 255. Above that the result is -1 and the old level stays; otherwise the
    // comma expression stores v and yields 0.
    int32_t SetSpeakerVolume(uint32_t v) override { return v > 255 ? -1 : (m_speaker = v, 0); }
    // This reads as (v = m_speaker), 0: the level goes out through the reference and the result is
    // 0.
    int32_t SpeakerVolume(uint32_t& v) override { return v = m_speaker, 0; }
    int32_t SetMicrophoneVolume(uint32_t v) override { return v > 255 ? -1 : (m_mic = v, 0); }
    int32_t MicrophoneVolume(uint32_t& v) override { return v = m_mic, 0; }

    // Replaces the list but keeps playoutSwitches, so the switches logged so far can still be
    // compared afterwards.
    void SetPlayout(List list) { m_playout = std::move(list); }
    std::vector<int> playoutSwitches, recordingSwitches;

private:
    // Serves both directions. The caller's buffers must hold kAdmMaxDeviceNameSize and
    // kAdmMaxGuidSize bytes; longer text is cut and still terminated. An index outside the list
    // gives -1 and leaves both buffers untouched.
    static int32_t Name(const List& list, int index, char* name, char* guid)
    {
        if (index < 0 || index >= static_cast<int>(list.size()))
            return -1;
        std::snprintf(name, webrtc::kAdmMaxDeviceNameSize, "%s", list[index].first.c_str());
        std::snprintf(guid, webrtc::kAdmMaxGuidSize, "%s", list[index].second.c_str());
        return 0;
    }
    List m_playout, m_recording;
    // Two different starting levels, so a test that reads 200 or 180 knows which of the two it was
    // given.
    uint32_t m_speaker = 200, m_mic = 180;
};

// Narrows character by character, which is exact for the ASCII names used in these tests and not
// for wider text. A null pointer gives an empty string.
std::string Text(const Utils::CStringW& text)
{
    std::string out;
    for (const wchar_t* p = static_cast<const wchar_t*>(text); p != nullptr && *p != 0; ++p)
        out += static_cast<char>(*p);
    return out;
}

// The adaptor is given a plain pointer to devices, and its player a reference to log. Both are
// declared before adaptor and so outlive it.
class AdaptorDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running; TearDown still runs and then
        // resets a null pointer, which does nothing.
        ASSERT_TRUE(config.ok);
        adaptor = std::make_unique<CWebRTCAudioAdaptor>(EngineDevice(AudioDeviceKind::kNone), &devices);
        adaptor->SetSoundPlayer(std::make_unique<RecordingPlayer>(log));
    }
    void TearDown() override { adaptor.reset(); }

    // Joins the stored name and UID as "name|uid". The default is empty for both, so a selection
    // never made and one that was emptied both read as "|".
    static std::string Selected(int nameId, int uidId)
    {
        return Text(ConfigManager()->GetStringParameter(nameId, L"")) + "|" + Text(ConfigManager()->GetStringParameter(uidId, L""));
    }

    RuntimeTest::CConfigHome config;
    // Two devices share the name Headset, so the name alone cannot pick one; the tests need the
    // UID or the index to tell them apart.
    ListedDevices devices{{{"Speakers", "spk"}, {"Headset", "hs-1"}, {"Headset", "hs-2"}}, {{"Built-in mic", "mic"}}};
    RecordingPlayer::Log log;
    std::unique_ptr<CWebRTCAudioAdaptor> adaptor;
};

// Runs a table of alert and tone values through the adaptor and checks the sound name, the device
// and the repeat flag that reach the player, including values that have no sound.
TEST_F(AdaptorDevices, AlertsAndTonesPlayTheirNamedSoundsOnTheirDevice)
{
    // Ringer and output get different UIDs, so the logged one shows which setting the adaptor
    // used.
    ConfigManager()->SetParameter(Config::eRingerDeviceUID, Utils::CStringW(L"ring-uid"));
    ConfigManager()->SetParameter(Config::eOutputDeviceUID, Utils::CStringW(L"out-uid"));
    struct Case {
        bool alert;
        int value;
        const char* sound; // null: nothing plays and 0 comes back
    };
    // Values without a sound stand between and beyond those that have one, as alert 8 between 7
    // and 9. The casts below also let through numbers such as -1, which must play nothing.
    const Case cases[] = {
        {true, 0, "ringinside"},   {true, 2, "ringtransfer"},  {true, 7, "ringmanual"},  {true, 8, nullptr},
        {true, 9, "incomingIM"},   {true, 11, "contactOffline"}, {true, 12, nullptr},    {true, -1, nullptr},
        {false, 0, "reorder"},     {false, 3, "dialtone"},     {false, 4, nullptr},      {false, 5, "ringback"},
        {false, 8, "errortone"},   {false, 9, nullptr},        {false, 10, "callcoverage"}, {false, 11, nullptr},
        {false, 12, nullptr},
    };
    for (const Case& c : cases) {
        // Emptying the log restarts the player's ids, which is why each row that plays expects id
        // 1.
        log.played.clear();
        // Alerts are asked to repeat and tones are not, so the one field c.alert serves below as
        // the expected value of both the alert and the repeat flag.
        const int id = c.alert ? adaptor->PlayAlert(static_cast<Media::etAlert>(c.value), true)
                               : adaptor->PlayTone(static_cast<Media::etTone>(c.value), false);
        SCOPED_TRACE(std::string(c.alert ? "alert " : "tone ") + std::to_string(c.value));
        if (c.sound == nullptr) {
            EXPECT_EQ(0, id);
            EXPECT_TRUE(log.played.empty());
            continue;
        }
        // Must be fatal: the checks below read played[0], which does not exist if nothing was
        // played.
        ASSERT_EQ(1u, log.played.size());
        EXPECT_EQ(1, id);
        EXPECT_EQ(c.sound, log.played[0].name);
        EXPECT_EQ(c.alert, log.played[0].alert);
        EXPECT_EQ(c.alert ? "ring-uid" : "out-uid", log.played[0].uid);
        EXPECT_EQ(c.alert, log.played[0].repeat);
    }

    // Feedback tones: the click and the error tone only, never both flags confused.
    log.played.clear();
    EXPECT_EQ(0, adaptor->PlayFeedbackTone(Media::eTONE_BUSY, false, 0));
    // The refused busy tone left no entry in the log, so the click gets id 1 and the error tone id
    // 2.
    EXPECT_EQ(1, adaptor->PlayFeedbackTone(Media::eTONE_BUTTON_CLICK, false, 3));
    EXPECT_EQ(2, adaptor->PlayFeedbackTone(Media::eTONE_ERROR, false, 3));
    ASSERT_EQ(2u, log.played.size());
    EXPECT_EQ("buttonclick", log.played[0].name);
    EXPECT_EQ("errortone", log.played[1].name);
}

// The stored name is looked up through the callback given to SetUserDefaults. No stored value, or
// the stored name "ringinside", leaves both rings as they are; another name, here "ringcoverage",
// is used for inside and outside alike.
TEST_F(AdaptorDevices, TheUsersRingToneReplacesBothOrdinaryRings)
{
    ConfigManager()->SetParameter(Config::eRingerDeviceUID, Utils::CStringW(L"ring-uid"));
    struct Case {
        std::optional<std::string> stored;
        const char* inside;
        const char* outside;
    };
    const Case cases[] = {
        {std::nullopt, "ringinside", "ringoutside"},
        {std::string("ringinside"), "ringinside", "ringoutside"},
        {std::string("ringcoverage"), "ringcoverage", "ringcoverage"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        // The callback writes to asked, which ends with this pass of the loop. No ordinary ring
        // may be played after that until a new callback has been set.
        adaptor->SetUserDefaults([&](const std::string& key) {
            asked.push_back(key);
            return c.stored;
        });
        log.played.clear();
        adaptor->PlayAlert(Media::eALERT_RING_INSIDE, true);
        adaptor->PlayAlert(Media::eALERT_RING_OUTSIDE, true);
        adaptor->PlayAlert(Media::eALERT_RING_PRIORITY, true); // other rings never ask
        ASSERT_EQ(3u, log.played.size());
        EXPECT_EQ(c.inside, log.played[0].name);
        EXPECT_EQ(c.outside, log.played[1].name);
        EXPECT_EQ("ringpriority", log.played[2].name);
        // Two rings, two lookups: the value is read afresh for each ordinary ring and not
        // remembered, and the priority ring adds no third entry.
        EXPECT_EQ((std::vector<std::string>{"kRingtoneSound", "kRingtoneSound"}), asked);
    }
}

TEST_F(AdaptorDevices, PlayAudioNeedsALocalOrRemoteTargetAndASelectedDevice)
{
    EXPECT_EQ(-1, adaptor->PlayAudio(L"busy", Media::ePLAY_TONE, false, true, true, false, false)); // no device yet
    ConfigManager()->SetParameter(Config::eOutputDeviceUID, Utils::CStringW(L"out-uid"));
    EXPECT_EQ(-1, adaptor->PlayAudio(L"busy", Media::ePLAY_TONE, false, false, true, false, true));
    // Both refusals must come before the player is reached; a -1 with a sound still playing would
    // fail here.
    EXPECT_TRUE(log.played.empty());
    // Remote only still plays on the local device.
    EXPECT_EQ(1, adaptor->PlayAudio(L"busy", Media::ePLAY_TONE, true, false, false, true, false));
    ASSERT_EQ(1u, log.played.size());
    EXPECT_EQ("out-uid", log.played[0].uid);

    // This is the -1 of a failed PlayAudio passed back as an unsigned id. It counts as success,
    // but must not be handed to the player.
    EXPECT_EQ(0, adaptor->StopPlay(static_cast<unsigned int>(-1)));
    EXPECT_TRUE(log.stopped.empty());
    EXPECT_EQ(0, adaptor->StopPlay(1));
    EXPECT_EQ(std::vector<int>{1}, log.stopped);
}

// Follows a selection through three places: the index given to the device module, the UID given to
// the sound player, and the name and UID stored in the configuration.
TEST_F(AdaptorDevices, ListingAndSelectingDevicesKeepsTheSelectionInTheConfiguration)
{
    Utils::CArray<Media::CAudioDevice> list;
    ASSERT_TRUE(adaptor->GetPlaybackDevices(list));
    ASSERT_EQ(3u, list.GetSize());
    EXPECT_EQ("hs-2", Text(list[2].m_strDeviceUID));
    EXPECT_EQ("", Text(adaptor->GetPlaybackDeviceName())); // nothing selected yet

    // Both values exist in the list, but on different devices, so the pair is refused before a
    // switch is attempted.
    EXPECT_FALSE(adaptor->SetPlaybackDevice(L"Headset", L"spk")); // name and UID must match one device
    EXPECT_TRUE(devices.playoutSwitches.empty());
    ASSERT_TRUE(adaptor->SetPlaybackDevice(L"Headset", L"hs-2"));
    // Index 2 is the second Headset. Matching by name alone would have stopped at index 1.
    EXPECT_EQ(std::vector<int>{2}, devices.playoutSwitches);
    EXPECT_EQ("Headset|hs-2", Selected(Config::eOutputDeviceName, Config::eOutputDeviceUID));
    EXPECT_EQ("hs-2", Text(adaptor->GetPlaybackDeviceUID()));
    EXPECT_EQ("", Text(adaptor->GetRingerDeviceUID())); // the ringer has its own selection

    // The same device again: nothing reaches the engine.
    EXPECT_TRUE(adaptor->SetPlaybackDevice(L"Headset", L"hs-2"));
    // Still a single entry: a repeated selection returns true without a second switch.
    EXPECT_EQ(std::vector<int>{2}, devices.playoutSwitches);

    // The ringer goes to the sound player, never to the engine.
    ASSERT_TRUE(adaptor->GetRingerDevices(list));
    ASSERT_TRUE(adaptor->SetRingerDevice(L"Speakers", L"spk", true));
    EXPECT_EQ(std::vector<std::string>{"spk"}, log.ringerUids);
    EXPECT_EQ(std::vector<int>{2}, devices.playoutSwitches);
    EXPECT_EQ("Speakers|spk", Selected(Config::eRingerDeviceName, Config::eRingerDeviceUID));

    ASSERT_TRUE(adaptor->GetMicrophoneDevices(list));
    ASSERT_TRUE(adaptor->SetMicrophoneDevice(L"Built-in mic", L"mic"));
    // The index counts within the recording list, where the microphone is the first and sole
    // entry.
    EXPECT_EQ(std::vector<int>{0}, devices.recordingSwitches);
    EXPECT_EQ("Built-in mic", Text(adaptor->GetMicrophoneDeviceName()));
}

// Each step changes the module's list and then lists the devices again, since it is the listing
// that makes the adaptor check its selection.
TEST_F(AdaptorDevices, AGoneDeviceIsFoundAgainByNameOrLeftUnselected)
{
    Utils::CArray<Media::CAudioDevice> list;
    ASSERT_TRUE(adaptor->GetPlaybackDevices(list));
    ASSERT_TRUE(adaptor->SetPlaybackDevice(L"Headset", L"hs-2"));

    // The UID changed (plugged in again): of two devices with the name, the one at the active index
    // is kept.
    devices.SetPlayout({{"Speakers", "spk"}, {"Headset", "hs-3"}, {"Headset", "hs-4"}});
    ASSERT_TRUE(adaptor->GetPlaybackDevices(list));
    // hs-2 was at index 2. Both hs-3 at index 1 and hs-4 at index 2 carry its name, and the index
    // decides for hs-4.
    EXPECT_EQ("hs-4", Text(adaptor->GetPlaybackDeviceUID()));
    EXPECT_EQ("Headset|hs-4", Selected(Config::eOutputDeviceName, Config::eOutputDeviceUID));

    // Only one left with the name, elsewhere in the list: that one.
    devices.SetPlayout({{"Headset", "hs-5"}, {"Speakers", "spk"}});
    ASSERT_TRUE(adaptor->GetPlaybackDevices(list));
    // The old index 2 lies outside the new list of two, so the name alone leads to hs-5 at index
    // 0.
    EXPECT_EQ("hs-5", Text(adaptor->GetPlaybackDeviceUID()));

    // Gone by name and UID: nothing selected, and the stored selection is emptied.
    devices.SetPlayout({{"Speakers", "spk"}});
    ASSERT_TRUE(adaptor->GetPlaybackDevices(list));
    EXPECT_EQ("", Text(adaptor->GetPlaybackDeviceName()));
    EXPECT_EQ("|", Selected(Config::eOutputDeviceName, Config::eOutputDeviceUID));

    // An empty listing leaves the caller's array and the lists as they were.
    devices.SetPlayout({});
    Utils::CArray<Media::CAudioDevice> kept;
    kept.Add(Media::CAudioDevice(L"mine", L"m"));
    // An empty list still counts as success, so the result does not tell a caller whether there
    // are devices.
    ASSERT_TRUE(adaptor->GetPlaybackDevices(kept));
    ASSERT_EQ(1u, kept.GetSize());
    EXPECT_EQ("mine", Text(kept[0].m_strDeviceName));
}

TEST_F(AdaptorDevices, VolumesReachTheEngineAndTheRingerSharesPlayback)
{
    EXPECT_EQ(200, adaptor->GetPlaybackVolume());
    EXPECT_EQ(180, adaptor->GetMicrophoneVolume());
    adaptor->SetPlaybackVolume(90, L"");
    adaptor->SetMicrophoneVolume(70, L"");
    // The ringer was never set here; it reads 90 because it shares the playback level.
    EXPECT_EQ(90, adaptor->GetRingerVolume());
    EXPECT_EQ(70, adaptor->GetMicrophoneVolume());
    adaptor->SetRingerVolume(40, L"");
    EXPECT_EQ(40, adaptor->GetPlaybackVolume());
    adaptor->SetPlaybackVolume(-5, L""); // refused, not wrapped to a huge volume
    adaptor->SetPlaybackVolume(300, L"");
    // -5 and 300 lie on either side of the range 0 to 255, and after both calls the 40 set through
    // the ringer remains.
    EXPECT_EQ(40, adaptor->GetPlaybackVolume());
}

// Both rules are static functions of their arguments, so no adaptor, device or configuration is
// needed.
TEST(AdaptorMetricRules, QualityAndEncryptionFollowTheirTables)
{
    struct Quality {
        int fraction, rtt, delay, want;
    };
    // The rows stand close to the limits. Fraction 7 with round trip 399 gives 4, while 8 or 400
    // gives 2; 12 with 499 and 199 still gives 2, while 13 or 500 gives 1. A delay of 120 alone
    // brings 4 down to 2, and a round trip of -1 does not lower the result.
    for (const Quality& q : {Quality{7, 399, 0, 4}, Quality{8, 100, 0, 2}, Quality{7, 400, 0, 2}, Quality{13, 450, 0, 1},
                             Quality{12, 499, 199, 2}, Quality{0, 500, 0, 1}, Quality{0, 0, 120, 2}, Quality{0, -1, 0, 4}})
        EXPECT_EQ(q.want, CWebRTCAudioAdaptor::GetAudioQuality(q.fraction, q.rtt, q.delay))
            << q.fraction << " " << q.rtt << " " << q.delay;
    // In params, 2 changes nothing: suite 1 gives 4 with 0 and with 2, and 7 with 1 and with 3.
    // Adding 1 turns 4 into 7 for suite 1 and 5 into 8 for suite 2. A 4 without the 1 gives 3,
    // both together (5) give 9, and so do suites 0 and 3.
    struct Encryption {
        int suite, params, want;
    };
    // Full protection reads as its suite whatever SRTCP does; a weakened SRTP reads as what it lost.
    for (const Encryption& e : {Encryption{1, 2, 4}, Encryption{1, 0, 4}, Encryption{2, 0, 5}, Encryption{2, 2, 5},
                                Encryption{1, 3, 7}, Encryption{1, 1, 7}, Encryption{1, 5, 9}, Encryption{2, 1, 8},
                                Encryption{1, 4, 3}, Encryption{2, 6, 3}, Encryption{0, 2, 9}, Encryption{3, 0, 9}})
        EXPECT_EQ(e.want, CWebRTCAudioAdaptor::EncryptionOf(e.suite, e.params)) << e.suite << " " << e.params;
}

// Builds a capability with one inline key. Key and salt are filled with neighbouring values, 0x11
// and 0x12 for a fill of 0x11, so two calls with different fills give the two ends different keys.
Utils::CCapabilityCfg KeyedCapability(uint8_t fill, int32_t sessionParams)
{
    uint8_t key[Utils::CKeyParam::kMasterKeyLength];
    uint8_t salt[Utils::CKeyParam::kMasterSaltLength];
    std::fill(std::begin(key), std::end(key), fill);
    std::fill(std::begin(salt), std::end(salt), static_cast<uint8_t>(fill + 1));
    Utils::CCapabilityCfg config;
    config.SetIndex(1);
    config.SetMediaProtocol(Utils::MEDIA_PROTOCOL_RTP_SAVP);
    Utils::CCryptoParam crypto(Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, Utils::KEY_METHOD_INLINE, key, salt, 0, 0, 0, 0,
                               1, 1);
    crypto.SetSessionParams(sessionParams);
    config.AddCryptoParam(crypto);
    return config;
}

// One call of the adaptor on a WAV device, sending a tone to a socket of the test.
class AdaptorCallOnTheWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        const std::string in = dir.Path() + "/in.wav";
        metest::SaveWav(in, metest::ToneSamples(1000, -12, 16000, 1000), 16000);
        adaptor = std::make_unique<CWebRTCAudioAdaptor>(EngineDevice(AudioDeviceKind::kWavFile, in));
        adaptor->SetLocalIPAddress(L"127.0.0.1");
        static std::mt19937 random(std::random_device{}());
        // Gives an even base from 20000 to 39998, so the range ends at 40038 at most and fits an
        // unsigned short. RTP by custom takes the even port and RTCP the next. The random start
        // makes a clash with ports still in use unlikely.
        const int base = 20000 + 2 * static_cast<int>(random() % 10000);
        adaptor->SetMediaPortRange(Utils::CPortRange(static_cast<unsigned short>(base), static_cast<unsigned short>(base + 40)));
        ASSERT_EQ(0, adaptor->Initialize());
        session.SetMediaResourceId(1);
        session.SetCallId(101);
        ASSERT_EQ(0, adaptor->CreateSession(session));
        Utils::CAudioConnection* audio = session.GetAudioConnection();
        // The far end is the test's own socket, so what the adaptor sends can be read from peer.
        audio->SetRemoteAddress(Utils::CTransportAddress(L"127.0.0.1", static_cast<unsigned short>(peer.Port())));
        // The format goes to the far end and to the local side, as a call needs one in common.
        // 8000 samples a second in packets of 20 ms make 160 samples, one byte each in G.711, and
        // about 50 packets a second.
        for (bool farEnd : {true, false})
            audio->AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 20, 160, 1), farEnd);
    }
    // session is declared after adaptor and would be destroyed before it; resetting here ends the
    // adaptor while the session still exists.
    void TearDown() override { adaptor.reset(); }
    // Takes the setter as a member pointer and starts from a fresh state, so nothing of the
    // earlier direction remains. The tests call StartSession afterwards to put it into effect.
    void Direction(void (Utils::CMediaState::*set)(bool))
    {
        Utils::CMediaState state;
        (state.*set)(true);
        session.GetAudioConnection()->SetMediaState(state);
    }
    // Payload types of the RTP packets arriving within the time.
    std::vector<int> Arriving(int ms = 500)
    {
        // Drained first, so packets that queued up before this call are not counted as new.
        peer.Drain(10);
        std::vector<int> types;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            auto bytes = peer.Receive(50);
            webrtc::RtpPacket rtp;
            // Datagrams that do not parse as RTP are passed over, so an empty result means no RTP,
            // not that nothing arrived.
            if (!bytes.empty() && rtp.Parse(bytes.data(), bytes.size()))
                types.push_back(rtp.PayloadType());
        }
        return types;
    }
    static size_t Count(const std::vector<int>& types, int type) { return std::count(types.begin(), types.end(), type); }

    RuntimeTest::CConfigHome config;
    metest::TempDir dir;
    metest::UdpSocket peer;
    std::unique_ptr<CWebRTCAudioAdaptor> adaptor;
    Utils::CMediaSession session{Utils::MEDIA_TYPE_AUDIO};
};

TEST_F(AdaptorCallOnTheWire, DeviceSwitchResumesOnlyWhatTheCallHadStarted)
{
    Utils::CArray<Media::CAudioDevice> list;
    ASSERT_TRUE(adaptor->GetPlaybackDevices(list));
    ASSERT_EQ(1u, list.GetSize());

    Direction(&Utils::CMediaState::SetSendRecv);
    ASSERT_EQ(0, adaptor->StartSession(session));
    ASSERT_TRUE(adaptor->SetPlaybackDevice(list[0].m_strDeviceName, list[0].m_strDeviceUID));
    // At 20 ms a packet, 500 ms hold about 25; asking for more than 10 leaves room for the restart
    // and a slow machine.
    EXPECT_GT(Count(Arriving(), 0), 10u); // still talking after the switch

    // Held by the far end: receiving only. A switch must not start sending again.
    Direction(&Utils::CMediaState::SetRecvOnly);
    // Starting the running session again applies the new direction to the same call.
    ASSERT_EQ(0, adaptor->StartSession(session));
    ConfigManager()->SetParameter(Config::eOutputDeviceName, Utils::CStringW(L"")); // make the next switch real
    ASSERT_TRUE(adaptor->SetPlaybackDevice(list[0].m_strDeviceName, list[0].m_strDeviceUID));
    // Checks for packets of whatever payload type, since a held call must send nothing at all.
    EXPECT_TRUE(Arriving().empty());
    EXPECT_EQ(0, adaptor->EndSession(session, false));
}

// Payload type 101 marks digits sent as events and type 0 the G.711 audio, so counting the types
// shows which way a digit went.
TEST_F(AdaptorCallOnTheWire, DtmfGoesOutAsEventsOrInBand)
{
    Utils::CAudioConnection* audio = session.GetAudioConnection();
    for (bool farEnd : {true, false})
        audio->AddFormat(Utils::CAudioFormat(101, Utils::CODEC_DTMF, 8000, 20, 160, 1), farEnd);
    ASSERT_EQ(0, adaptor->StartSession(session));
    EXPECT_TRUE(adaptor->SendDTMF(Media::eDTMF_POUND)); // without events negotiated: in band
    EXPECT_EQ(0u, Count(Arriving(300), 101));

    // Switched on during the call; the next digit goes out as events without the session being
    // started again.
    adaptor->SetRFC2833DTMFSupported(true);
    EXPECT_TRUE(adaptor->SendDTMF(Media::eDTMF5));
    EXPECT_GT(Count(Arriving(400), 101), 2u);

    // Events wanted, but the call has no event format: the digit goes in band on that call.
    audio->GetFarEndCapabilities().RemoveAllFormats();
    // Both sides are emptied and then given G.711 alone, so that the call keeps its audio format
    // and loses the event format.
    audio->GetLocalCapabilities().RemoveAllFormats();
    for (bool farEnd : {true, false})
        audio->AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 20, 160, 1), farEnd);
    // Copied after the formats were changed, so the restart sees a call without events.
    Utils::CMediaSession withoutEvents(session);
    ASSERT_EQ(0, adaptor->StartSession(withoutEvents));
    EXPECT_TRUE(adaptor->SendDTMF(Media::eDTMF1));
    // One capture serves both checks: no events, and audio still flowing. Without the second, a
    // silent call would pass as well.
    const auto after = Arriving(400);
    EXPECT_EQ(0u, Count(after, 101));
    EXPECT_GT(Count(after, 0), 5u);
    EXPECT_EQ(0, adaptor->EndSession(session, false));
    EXPECT_TRUE(adaptor->SendDTMF(Media::eDTMF1)); // no call: nothing to send, and no failure
}

TEST_F(AdaptorCallOnTheWire, MetricsReportTheRunningCallAndTheEncryptionApplied)
{
    Media::CAudioMediaMetrics metrics;
    EXPECT_FALSE(adaptor->GetCurrentSessionAudioMetrics(metrics)); // reserved, not running
    ASSERT_EQ(0, adaptor->StartSession(session));
    // Used as a wait: 400 ms give about 20 packets, enough for the counts above 10 expected below.
    // The returned types are not needed.
    Arriving(400);
    ASSERT_TRUE(adaptor->GetCurrentSessionAudioMetrics(metrics));
    EXPECT_GT(metrics.txMetrics.packetCount, 10);
    EXPECT_GT(metrics.txMetrics.bytesCount, 10 * 160);
    EXPECT_EQ(2, metrics.txMetrics.mediaState);
    EXPECT_EQ(peer.Port(), metrics.txMetrics.destAddr.GetPort());
    EXPECT_EQ(session.GetAudioConnection()->GetLocalAddress().GetPort(), metrics.rxMetrics.srcAddr.GetPort());
    EXPECT_EQ(0, metrics.txMetrics.encryption); // in clear
    EXPECT_EQ(CIPCall::kNotSet, metrics.VLAN);
    EXPECT_EQ(CIPCall::kNotSet, metrics.txMetrics.rtpDSCPVal);
    // The test socket never sends, so nothing can have been received.
    EXPECT_EQ(0, metrics.rxMetrics.packetCount);
    ASSERT_NE(nullptr, metrics.txMetrics.GetMediaFormat());

    Utils::CAudioConnection* audio = session.GetAudioConnection();
    audio->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_SAVP);
    // Each direction has a key of its own, and both ends need one before the session is started
    // again with SRTP.
    audio->GetLocalCapabilities().AddSRTPCapCfg(KeyedCapability(0x11, 0));
    audio->GetFarEndCapabilities().AddSRTPCapCfg(KeyedCapability(0x22, 0));
    ASSERT_EQ(0, adaptor->StartSession(session));
    ASSERT_TRUE(adaptor->GetCurrentSessionAudioMetrics(metrics));
    // The same 4 that the table above gives for suite 1 with params 0, now read from a running
    // call in both directions.
    EXPECT_EQ(4, metrics.rxMetrics.encryption);
    EXPECT_EQ(4, metrics.txMetrics.encryption);
    EXPECT_EQ(0, adaptor->EndSession(session, false));
}

} // namespace
