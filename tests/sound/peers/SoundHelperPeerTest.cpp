// The sound helper on the null sinks of a private PulseAudio daemon: every generated named sound
// plays on the chosen sink, sounds stop by identifier and repeat, alerts follow the ringer device,
// identifiers wrap around the sounds still playing, names resolve only inside the sound folders.
#include "../../peers/PulseDaemon.h"

#include "useragent/SoundAdaptor/SoundHelper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <map>
#include <sstream>

namespace {

// One playback stream as Streams() reads it from pactl. The sink stays -1 and the volume empty
// until their lines have been read.
struct Stream {
    int sink = -1;
    std::string volume; // as pactl shows it, "100%"
};

// Each test runs against its own daemon with three null sinks and a helper that looks only in the
// generated sound folder. The tests drive the helper and then ask the daemon through pactl where a
// stream really sits, so the helper's own bookkeeping is never the only witness.
class SoundHelperPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed start ends SetUp here with the daemon's log as the message, and gtest then
        // skips the test body, so no test meets an empty m_helper.
        ASSERT_TRUE(m_daemon.Start()) << m_daemon.Log();
        m_helper = std::make_unique<SoundHelper>(std::vector<std::string>{ORSAVEL_SOUNDS_DIR});
    }
    // Runs before the fixture's members are destroyed, so the helper is gone while the daemon
    // object still exists.
    void TearDown() override { m_helper.reset(); }

    // Gives the index, not the name, because the listing of playback streams reports a stream's
    // sink as a number. An unknown name gives -1.
    int SinkIndex(const std::string& name)
    {
        std::string out;
        m_daemon.Pactl({"list", "short", "sinks"}, &out);
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            int index = -1;
            std::string sink;
            // The short listing puts the index first and the name second. A line that does not
            // start with a number fails the extraction and is passed over.
            if (words >> index >> sink && sink == name)
                return index;
        }
        return -1;
    }

    // The playback streams by their media name.
    std::map<std::string, Stream> Streams()
    {
        std::string out;
        m_daemon.Pactl({"list", "sink-inputs"}, &out);
        // Keyed by media name, so of two streams with one name only the later in the listing is
        // kept.
        std::map<std::string, Stream> streams;
        Stream current;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find_first_not_of(" \t");
            if (at == std::string::npos)
                continue;
            // With the indentation cut off, the prefixes below can be compared at position 0.
            line = line.substr(at);
            // The header of a block clears the record, so nothing carries over from the stream
            // before. The media name is listed among the properties after sink and volume, so the
            // record is filled by the time it is stored under that name.
            if (line.rfind("Sink Input #", 0) == 0)
                current = Stream();
            else if (line.rfind("Sink: ", 0) == 0)
                current.sink = std::stoi(line.substr(6));
            else if (line.rfind("Volume: ", 0) == 0 && line.find('%') != std::string::npos) {
                // Takes the word that ends at the first percent sign, which is the first channel's
                // volume: "Volume: mono: 65536 / 100% / 0.00 dB" gives "100%".
                const auto end = line.find('%');
                const auto start = line.rfind(' ', end);
                current.volume = line.substr(start + 1, end - start);
            } else if (line.rfind("media.name = \"", 0) == 0)
                streams[line.substr(14, line.size() - 15)] = current;
        }
        return streams;
    }

    // Relies on a stream's media name being the plain sound name. The result is -1 when no such
    // stream is listed.
    int SinkOf(const std::string& sound)
    {
        const auto streams = Streams();
        auto it = streams.find(sound);
        return it == streams.end() ? -1 : it->second.sink;
    }

    // The server removes a disconnected stream on its own time: waits, bounded, until it is gone.
    int SinkAfterStop(const std::string& sound)
    {
        // On a timeout the sink is looked up again, so the failed expectation shows where the
        // stream still plays.
        return Eventually([&] { return SinkOf(sound) == -1; }) ? -1 : SinkOf(sound);
    }

    // Tests the condition before the deadline, so one that already holds returns without a pause.
    // Otherwise it polls every 20 ms for about 15 s, on a clock that changes of the system time do
    // not move.
    static bool Eventually(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Declared before the helper and therefore destroyed after it. The tests count on the first
    // sink, orsavel_a, being the server's default.
    peertest::PulseDaemon m_daemon{{"orsavel_a", "orsavel_b", "orsavel_ring"}};
    std::unique_ptr<SoundHelper> m_helper;
};

const char* const kNamedSounds[] = {
    "ringinside",   "ringoutside",   "ringtransfer", "ringpriority", "ringcoverage", "ringintercom",
    "ringattendant", "ringmanual",   "incomingIM",   "contactOnline", "contactOffline", "reorder",
    "intercept",    "busy",          "dialtone",     "ringback",      "autoanswer",   "buttonclick",
    "errortone",    "callcoverage"};

} // namespace

TEST_F(SoundHelperPeer, EveryNamedSoundPlaysOnTheChosenSink)
{
    const int b = SinkIndex("orsavel_b");
    // SinkOf() also gives -1 for a missing stream, so without this check an absent sink would make
    // the comparison below pass in silence.
    ASSERT_GE(b, 0);
    for (const char* name : kNamedSounds) {
        // Played repeating, so that even the 20 ms buttonclick is still there when pactl lists the
        // streams. The volume -1 asks for no particular level.
        const int id = m_helper->playSoundWithFile(name, "orsavel_b", true, -1.0f);
        ASSERT_GT(id, 0) << name;
        EXPECT_EQ(b, SinkOf(name)) << name;
        m_helper->stopSound(id);
        EXPECT_EQ(-1, SinkAfterStop(name)) << name << " stopped";
    }
    EXPECT_EQ(0, m_helper->numberOfActiveSounds());
    // The feedback tones are named with their extension too.
    const int id = m_helper->playSoundWithFile("errortone.wav", "orsavel_b", false, -1.0f);
    EXPECT_GT(id, 0);
    m_helper->stopSound(id);
}

TEST_F(SoundHelperPeer, RepeatingSoundsPlayOnUntilStoppedAndOthersEnd)
{
    const int ring = m_helper->playSoundWithFile("busy", "orsavel_a", true, -1.0f);
    const int click = m_helper->playSoundWithFile("buttonclick", "orsavel_a", false, -1.0f);
    ASSERT_GT(ring, 0);
    ASSERT_GT(click, 0);
    // The wait below counts from here, so the time spent on the click is part of the 1.5 s. One
    // cycle of busy is 1000 ms, 500 of tone and 500 of silence, which puts the check in the second
    // cycle.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(Eventually([&] { return !m_helper->isPlaying(click); })) << "the click ends by itself";
    EXPECT_EQ(-1, SinkAfterStop("buttonclick"));
    // The ring must still play once more than one cycle of busy has passed.
    std::this_thread::sleep_until(started + std::chrono::milliseconds(1500));
    EXPECT_TRUE(m_helper->isPlaying(ring));
    EXPECT_EQ(SinkIndex("orsavel_a"), SinkOf("busy"));
    // A sound that ended stays registered until it is stopped.
    EXPECT_EQ(2, m_helper->numberOfActiveSounds());
    m_helper->stopSound(click);
    m_helper->stopSound(ring);
    EXPECT_EQ(-1, SinkAfterStop("busy"));
    EXPECT_EQ(0, m_helper->numberOfActiveSounds());
    m_helper->stopSound(ring); // only logged
    // Like the repeated stop above, kNoSound must be accepted without effect.
    m_helper->stopSound(SoundHelper::kNoSound);
}

TEST_F(SoundHelperPeer, AlertsFollowTheRingerDeviceAndOtherSoundsThePlaybackDevice)
{
    // Both sounds start on orsavel_a, so any later difference comes from the device changes alone.
    const int alert = m_helper->playAlertWithFile("ringinside", "orsavel_a", true, -1.0f);
    const int tone = m_helper->playSoundWithFile("dialtone", "orsavel_a", true, -1.0f);
    ASSERT_GT(alert, 0);
    ASSERT_GT(tone, 0);
    EXPECT_EQ(-1, m_helper->playAlertWithFile("nosuchsound", "orsavel_a", true, -1.0f)); // recorded as -1, skipped
    m_helper->changeRingerDeviceUID("orsavel_ring");
    // Asked once, without polling: the stream must already have moved when the change call
    // returns.
    EXPECT_EQ(SinkIndex("orsavel_ring"), SinkOf("ringinside"));
    EXPECT_EQ(SinkIndex("orsavel_a"), SinkOf("dialtone"));
    m_helper->changePlaybackDeviceUID("orsavel_b");
    EXPECT_EQ(SinkIndex("orsavel_ring"), SinkOf("ringinside"));
    EXPECT_EQ(SinkIndex("orsavel_b"), SinkOf("dialtone"));
    // A device that is not there: the server's default.
    m_helper->changeRingerDeviceUID("bluez_sink.00_11_22_33_44_55.a2dp_sink");
    // The alert leaves orsavel_ring for the default instead of staying where it was.
    EXPECT_EQ(SinkIndex("orsavel_a"), SinkOf("ringinside"));
    m_helper->stopSound(alert);
    m_helper->stopSound(tone);
}

TEST_F(SoundHelperPeer, IdentifiersWrapAroundARepeatingSoundStillPlaying)
{
    // The counter holds the last identifier given, so 998 makes the next one 999. After 1000 the
    // count goes on at 1, not 0.
    SoundHelper::setSoundIdCounterForTesting(998);
    const int ring = m_helper->playSoundWithFile("ringoutside", "orsavel_a", true, -1.0f);
    EXPECT_EQ(999, ring);
    const int thousandth = m_helper->playSoundWithFile("buttonclick", "orsavel_a", false, -1.0f);
    EXPECT_EQ(1000, thousandth);
    const int next = m_helper->playSoundWithFile("buttonclick", "orsavel_a", false, -1.0f);
    EXPECT_EQ(1, next);
    // Frees 1000 and 1 for the second round, while the ring keeps 999.
    m_helper->stopSound(thousandth);
    m_helper->stopSound(next);
    // Round again: 999 is still the ring's, so the next sound passes over it.
    SoundHelper::setSoundIdCounterForTesting(998);
    const int again = m_helper->playSoundWithFile("buttonclick", "orsavel_a", false, -1.0f);
    EXPECT_EQ(1000, again);
    m_helper->stopSound(again);
    EXPECT_TRUE(m_helper->isPlaying(ring));
    m_helper->stopSound(ring);
    EXPECT_EQ(-1, SinkAfterStop("ringoutside")) << "the ring could be stopped";
}

TEST_F(SoundHelperPeer, NamesResolveOnlyInsideTheSoundFolders)
{
    // Besides unknown and empty names, these try a path, a parent folder, a leading dot and a
    // trailing newline. "busy\n" differs from a real name by its last character only.
    for (const char* name : {"", "nosuchsound", "../sounds/busy", "sounds/busy", "..", ".hidden", "busy\n"})
        EXPECT_EQ(-1, m_helper->playSoundWithFile(name, "orsavel_a", false, -1.0f)) << name;
    EXPECT_EQ(0, m_helper->numberOfActiveSounds());
    // A link in the folder that leads out of it is not followed.
    const std::string outside = m_daemon.Dir() + "/outside.wav";
    // A real sound file, so its content cannot be the reason when the link to it is refused.
    std::filesystem::copy_file(std::string(ORSAVEL_SOUNDS_DIR) + "/busy.wav", outside);
    const std::string folder = m_daemon.Dir() + "/sounds";
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(outside, folder + "/escape.wav");
    std::filesystem::copy_file(std::string(ORSAVEL_SOUNDS_DIR) + "/busy.wav", folder + "/mine.wav");
    SoundHelper own({folder});
    EXPECT_EQ("", own.pathForSoundName("escape"));
    // A plain file in the same folder is found, which shows that the folder is searched and that
    // only the link was turned down.
    EXPECT_NE("", own.pathForSoundName("mine"));
}

TEST_F(SoundHelperPeer, SoundThatCannotStartIsNotLeftRegistered)
{
    const int ring = m_helper->playSoundWithFile("ringinside", "orsavel_a", true, -1.0f);
    ASSERT_GT(ring, 0);
    // The ring was registered while the daemon ran; from here on no new stream can be opened.
    m_daemon.Kill();
    EXPECT_EQ(-1, m_helper->playSoundWithFile("busy", "orsavel_a", true, -1.0f));
    EXPECT_EQ(1, m_helper->numberOfActiveSounds()) << "only the ring that had started";
    EXPECT_EQ("", m_helper->getDefaultOutputDeviceUID());
    // Stopping must free the entry even though the ring's server is gone.
    m_helper->stopSound(ring);
    EXPECT_EQ(0, m_helper->numberOfActiveSounds());
}

TEST_F(SoundHelperPeer, VolumesAndDefaultDevices)
{
    const int quiet = m_helper->playSoundWithFile("dialtone", "", true, 0.0f);
    const int own = m_helper->playSoundWithFile("ringback", "no_such_sink", true, -1.0f);
    ASSERT_GT(quiet, 0);
    ASSERT_GT(own, 0);
    // One listing serves both sounds. A missing stream makes at() throw, which gtest reports as a
    // failure.
    const auto streams = Streams();
    // Zero is a volume of its own, silence, and must not be taken for the negative value that
    // leaves the level at 100%.
    EXPECT_EQ("0%", streams.at("dialtone").volume);
    EXPECT_EQ("100%", streams.at("ringback").volume);
    EXPECT_EQ(SinkIndex("orsavel_a"), streams.at("ringback").sink) << "an unknown sink gives the default";
    m_helper->stopSound(quiet);
    m_helper->stopSound(own);
    EXPECT_EQ("orsavel_a", m_helper->getDefaultOutputDeviceUID());
    EXPECT_EQ("orsavel_a-device", m_helper->getDefaultOutputDeviceName());
    // PulseAudio gives a sink a monitor source, and with null sinks alone that is the input to be
    // had.
    EXPECT_EQ("orsavel_a.monitor", m_helper->getDefaultInputDeviceUID());
}
