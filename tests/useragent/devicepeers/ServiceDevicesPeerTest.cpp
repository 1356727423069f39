// The user agent service over the real endpoint, started once for the suite over a private
// PulseAudio daemon with null sinks: the core's device lists as the caches hold them, sinks loaded
// and unloaded by pactl while the service runs, selections confirmed and refused by the core,
// preferences by name; the test-pattern camera, the camera choice outside calls, and the local
// picture given to a frame counter and withdrawn while frames flow; a call through Kamailio to
// baresip on 127.0.0.1 with its mute, DTMF, metric and quality events; and a video call to baresip
// with its escalation, the far end's picture, both pauses, the camera changed and a camera list
// without names; the far end's audio mute, heard as silence and told to nobody; the ring of an
// incoming call from sipp on the sink, from the program's sound folder, until the call is answered,
// refused or given up; and a call arriving during a call, told to the interface while the sink of the
// call hears a short beep well below that ring.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../mediaengine/MediaTestSupport.h"
#include "../../peers/BaresipPhone.h"
#include "../../peers/Kamailio.h"
#include "../../peers/PulseDaemon.h"
#include "../../peers/SinkMonitor.h"
#include "../../peers/Sipp.h"
#include "../../sigctl/FixedNetworkAdaptor.h"
#include "../PeerWorldSupport.h"
#include "external/mediaengine/ExternalMedia.h"
#include "external/mediaengine/VideoRender.h"
#include "bus/CoreMsgManager.h"
#include "manager/network/NetworkManager.h"
#include "message/catalogue/Media.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/Endpoint/Endpoint.h"
#include "useragent/Endpoint/UserAgentFactory.h"
#include "useragent/WJAudioDevice.h"

namespace {

using ServiceTest::CRecordingDelegate;
using ServiceTest::CTestMainThread;
using Lines = std::vector<std::string>;


struct World {
    std::string home;
    std::unique_ptr<peertest::PulseDaemon> pulse;
    peertest::Kamailio kamailio;
    std::string noCallServer;
    CTestMainThread main;
    CRecordingDelegate delegate;
    std::unique_ptr<UserAgent> agent;
    std::unique_ptr<ServiceTest::CFileSink> log;
    std::string missing;
    std::string failure;
};

World* g_World = nullptr;

std::string Text(const WJAudioDeviceRef& device)
{
    return device ? device->deviceName() + "/" + device->deviceUID() : std::string("none");
}

WJAudioDeviceRef WithUid(const WJAudioDeviceList& devices, const std::string& uid)
{
    for (const WJAudioDeviceRef& device : devices)
        if (device->deviceUID() == uid)
            return device;
    return nullptr;
}

class ServiceDevices : public ServiceTest::CPeerSuite<ServiceDevices> {
public:
    static World& W() { return *g_World; }

protected:
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        if (access("/usr/bin/pulseaudio", X_OK) != 0 || access("/usr/bin/pactl", X_OK) != 0) {
            w.missing = "pulseaudio is not installed";
            return;
        }
        w.home = ServiceTest::MakePrivateHome("orsavel-devices");
        w.pulse = std::make_unique<peertest::PulseDaemon>();
        if (!w.pulse->Start()) {
            w.failure = "pulseaudio did not start: " + w.pulse->Log();
            return;
        }
        w.kamailio.configFile = "../peers/service-kamailio.cfg";
        if (!peertest::Kamailio::Installed() || access("/usr/bin/baresip", X_OK) != 0)
            w.noCallServer = "kamailio or baresip is not installed";
        else if (!w.kamailio.Start({{"alice", "s3cret"}, {"bob", "bobpw"}, {"carol", "carolpw"}}))
            w.noCallServer = "kamailio did not start: " + w.kamailio.Log();
        w.log = std::make_unique<ServiceTest::CFileSink>(w.home + "/core.log");
        ServiceTest::LogEverythingTo(*w.log);
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(
            std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(0);
        CEndpoint::Instance()->SetEngineSetup([](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kPulseAudio);
        });
        // The sounds where the program finds them: its data folder's (the build folder's here).
        CEndpoint::Instance()->SetSoundFolder(std::string(ORSAVEL_DATA_DIR) + "/sounds/");
        w.agent = UserAgentFactory::createUserAgent(w.main, {});
        // The interface takes every callback, the optional ones too (the video window's answer).
        w.delegate.respondsToAll = true;
        w.agent->setDelegate(&w.delegate);
        w.agent->initialize();
        const auto started = [&] {
            return Count("userAgentDidInitialize") > 0 && Count("audioDeviceListInitialized") > 0 &&
                   std::any_of(w.delegate.lines.begin(), w.delegate.lines.end(),
                               [](const std::string& line) { return line.rfind("videoDevicesUpdated", 0) == 0; });
        };
        if (!w.main.RunUntil(started, std::chrono::seconds(60)))
            w.failure = "the core did not start with its device and camera lists";
    }
    static void TearDownTestSuite()
    {
        World& w = *g_World;
        if (w.agent) {
            w.agent->terminate();
            w.main.RunPending();
            w.agent.reset();
        }
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
        w.kamailio.Stop();
        if (w.log)
            Utils::CLogger::Instance().RemoveAdaptor(w.log.get());
        w.pulse.reset();
        std::error_code ignored;
        if (!w.home.empty() && !::testing::UnitTest::GetInstance()->Failed())
            std::filesystem::remove_all(w.home, ignored);
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (!g_World->missing.empty())
            GTEST_SKIP() << g_World->missing;
        ASSERT_TRUE(g_World->failure.empty()) << g_World->failure;
        g_World->delegate.ignored = {"videoSupportChanged", "voiceMailNumberChanged"};
    }
    // A case that failed midway leaves its calls ended and alice logged off, so that the next one
    // starts from a log-off as the others do.
    void TearDown() override
    {
        if (!g_World->agent)
            return;
        for (const WJCallRef& call : Agent().findAllCalls()) {
            const size_t from = Mark();
            call->endCall();
            EXPECT_TRUE(Hears("callEnded #" + std::to_string(call->callId()) + "/", from));
        }
        if (m_loggedIn) {
            const size_t from = Mark();
            Agent().userDisconnect();
            EXPECT_TRUE(Hears("userLogoffSuccess", from));
        }
    }

    static UserAgent& Agent() { return *g_World->agent; }
    // alice logged in at Kamailio (from a log-off).
    void LogIn()
    {
        Config::CConfigurationManager::Instance()->SetParameter(Config::eDefaultSipPort, W().kamailio.port);
        Agent().setAccount(ServiceTest::AliceAccount("s3cret"));
        ASSERT_TRUE(Agent().selectNextSIPServer());
        const size_t from = Mark();
        Agent().connect();
        m_loggedIn = true;
        ASSERT_TRUE(Hears("userLoginSuccess", from, 30)) << W().kamailio.Log();
    }
    // Our video paused or resumed as a user does it: while our key-frame INFO is unanswered the core
    // refuses the change for the moment, and it is asked again.
    static ::testing::AssertionResult PausedOrResumed(const WJCallRef& call, bool pause)
    {
        const std::string done = pause ? "videoIsPaused" : "videoIsUnPaused";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            const size_t from = Mark();
            if (pause)
                call->pauseVideo();
            else
                call->unPauseVideo();
            const auto answered = [&] {
                return !Since(from, done).empty() || !Since(from, "videoMidCallActionNotAllowedAtMoment").empty();
            };
            if (!W().main.RunUntil(answered, std::chrono::seconds(20)))
                return ::testing::AssertionFailure() << "neither " << done << " nor a refusal";
            if (!Since(from, done).empty())
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "refused for 20 s";
    }
    // The call ended, then the log-off.
    void EndCallAndLogOff(const WJCallRef& call)
    {
        size_t from = Mark();
        call->endCall();
        ASSERT_TRUE(Hears("callEnded #" + std::to_string(call->callId()) + "/", from));
        from = Mark();
        Agent().userDisconnect();
        m_loggedIn = false;
        EXPECT_TRUE(Hears("userLogoffSuccess", from));
    }
    // A call to the user, established; null (with a failure) when it was not.
    WJCallRef PlaceCall(const std::string& user, bool video, const std::string& peerLog)
    {
        // The login is reported before the line's registration has been answered: a call placed in
        // between is refused as not registered (15) or in the wrong state (17), and placed again.
        for (int attempt = 0; attempt < 10; ++attempt) {
            const size_t from = Mark();
            const AddressOfRecordRef address = AddressOfRecord::addressOfRecordWithExtension(user, "");
            if (video)
                Agent().placeVideoCallWithAddress(address, false);
            else
                Agent().placeAudioCallWithAddress(address, false);
            W().main.RunUntil(
                [&] { return !Since(from, "callEstablished").empty() || !Since(from, "errorOccurred").empty(); },
                std::chrono::seconds(30));
            if (!Since(from, "callEstablished").empty())
                return Delegate().calls.back();
            const Lines errors = Since(from, "errorOccurred");
            if (errors.empty() || (errors[0] != "errorOccurred !15" && errors[0] != "errorOccurred !17")) {
                ADD_FAILURE() << "the call was not established\n" << peerLog;
                return nullptr;
            }
            W().main.RunUntil([] { return false; }, std::chrono::milliseconds(500));
        }
        ADD_FAILURE() << "the call was refused ten times\n" << peerLog;
        return nullptr;
    }
    // A null sink of the daemon, loaded now; its module index.
    std::string LoadSink(const std::string& name, const std::string& description)
    {
        std::string module;
        EXPECT_EQ(0, W().pulse->Pactl({"load-module", "module-null-sink", "sink_name=" + name,
                                       "sink_properties=device.description=" + description},
                                      &module));
        module.erase(std::remove(module.begin(), module.end(), '\n'), module.end());
        return module;
    }
    void Unload(const std::string& module) { EXPECT_EQ(0, W().pulse->Pactl({"unload-module", module})); }
    // The name of the sink that the daemon's one playback stream plays on; empty when there is none.
    static std::string PlayingSink()
    {
        std::string inputs, sinks;
        W().pulse->Pactl({"list", "short", "sink-inputs"}, &inputs);
        W().pulse->Pactl({"list", "short", "sinks"}, &sinks);
        std::istringstream input(inputs);
        std::string index, on;
        if (!(input >> index >> on))
            return "";
        std::istringstream lines(sinks);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string number, name;
            if (words >> number >> name && number == on)
                return name;
        }
        return "";
    }
    // The sink that the ring's stream (the sound player's, "Orsavel sounds") plays on; empty when
    // no such stream plays.
    static std::string RingSink()
    {
        std::string inputs, sinks;
        W().pulse->Pactl({"list", "sink-inputs"}, &inputs);
        std::string onSink, found;
        std::istringstream lines(inputs);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Sink Input #", 0) == 0)
                onSink.clear();
            else if (const size_t at = line.find("Sink: "); at != std::string::npos && onSink.empty())
                onSink = line.substr(at + 6);
            else if (line.find("application.name = \"Orsavel sounds\"") != std::string::npos)
                found = onSink;
        }
        if (found.empty())
            return "";
        W().pulse->Pactl({"list", "short", "sinks"}, &sinks);
        std::istringstream rows(sinks);
        for (std::string row; std::getline(rows, row);) {
            std::istringstream words(row);
            std::string number, name;
            if (words >> number >> name && number == found)
                return name;
        }
        return "";
    }
    // The core gathers the daemon's changes into one device-status event after its timer.
    ::testing::AssertionResult ChangedUntil(size_t from, const std::function<bool()>& done)
    {
        if (W().main.RunUntil([&] { return !Since(from, "audioDeviceListChanged").empty() && done(); },
                              std::chrono::seconds(20)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no device change as awaited";
    }

private:
    // Whether this case has connected and not logged off yet.
    bool m_loggedIn = false;
};

TEST_F(ServiceDevices, TheFirstListsHoldTheDaemonsSinksWithTheDefaultFirst)
{
    const WJAudioDeviceList speakers = Agent().availableSpeakers();
    ASSERT_FALSE(speakers.empty());
    EXPECT_TRUE(speakers.front()->isDefault());
    EXPECT_EQ(std::count_if(speakers.begin(), speakers.end(), [](const WJAudioDeviceRef& d) { return d->isDefault(); }),
              1);
    EXPECT_NE(WithUid(speakers, "orsavel_a"), nullptr);
    EXPECT_NE(WithUid(speakers, "orsavel_b"), nullptr);
    EXPECT_EQ(Agent().defaultSpeaker(), speakers.front());
    EXPECT_FALSE(Agent().availableRingers().empty());
    EXPECT_FALSE(Agent().availableMicrophones().empty());
    EXPECT_TRUE(Agent().defaultMicrophone()->isDefault());
}

TEST_F(ServiceDevices, ASinkLoadedAndUnloadedIsReportedOnceEach)
{
    size_t from = Mark();
    const std::string module = LoadSink("orsavel_c", "Desk-speaker");
    ASSERT_TRUE(ChangedUntil(from, [] { return WithUid(Agent().availableSpeakers(), "orsavel_c") != nullptr; }));
    ASSERT_TRUE(Hears("speakerAdded", from));
    EXPECT_EQ(Since(from, "speakerAdded"), Lines{"speakerAdded Desk-speaker/orsavel_c"});

    from = Mark();
    Unload(module);
    ASSERT_TRUE(ChangedUntil(from, [] { return WithUid(Agent().availableSpeakers(), "orsavel_c") == nullptr; }));
    ASSERT_TRUE(Hears("speakerRemoved", from));
    EXPECT_EQ(Since(from, "speakerRemoved"), Lines{"speakerRemoved Desk-speaker/orsavel_c"});
    EXPECT_TRUE(Since(from, "speakerAdded").empty());
}

TEST_F(ServiceDevices, ASelectionIsConfirmedByTheCoreAndARefusalNamesTheDevice)
{
    const WJAudioDeviceRef b = WithUid(Agent().availableSpeakers(), "orsavel_b");
    ASSERT_NE(b, nullptr);
    size_t from = Mark();
    Agent().selectSpeaker(b);
    ASSERT_TRUE(Hears("speakerSelection", from));
    EXPECT_EQ(Since(from, "speakerSelection"), Lines{"speakerSelectionChanged " + Text(b) + "*"});
    EXPECT_EQ(Text(Agent().selectedSpeaker()), Text(b));

    from = Mark();
    Agent().selectSpeaker(std::make_shared<WJAudioDevice>("Gone-speaker", "orsavel_gone"));
    ASSERT_TRUE(Hears("speakerSelection", from));
    EXPECT_EQ(Since(from, "speakerSelection"), Lines{"speakerSelectionFailed Gone-speaker/orsavel_gone"});
    EXPECT_EQ(Text(Agent().selectedSpeaker()), Text(b));
}

TEST_F(ServiceDevices, APreferenceByNameCoversTwoDevicesOfThatNameAndComesBack)
{
    size_t from = Mark();
    const std::string first = LoadSink("orsavel_t1", "Twin");
    const std::string second = LoadSink("orsavel_t2", "Twin");
    ASSERT_TRUE(ChangedUntil(from, [] {
        const WJAudioDeviceList speakers = Agent().availableSpeakers();
        return WithUid(speakers, "orsavel_t1") && WithUid(speakers, "orsavel_t2");
    }));
    Agent().setPreferredSpeaker(WithUid(Agent().availableSpeakers(), "orsavel_t2"));
    EXPECT_EQ(ServiceTest::N(Config::CConfigurationManager::Instance()->GetStringParameter(
                  Config::eUserPreferredPlaybackDeviceName, L"")),
              "Twin");
    EXPECT_EQ(Agent().preferredSpeaker()->deviceName(), "Twin");
    EXPECT_TRUE(Agent().isPreferredSpeakerAvailable());
    // The name is the preference, whichever device gave it: the next list marks the first device of
    // that name only.
    from = Mark();
    const std::string other = LoadSink("orsavel_t0", "Other");
    ASSERT_TRUE(ChangedUntil(from, [] { return WithUid(Agent().availableSpeakers(), "orsavel_t0") != nullptr; }));
    EXPECT_TRUE(WithUid(Agent().availableSpeakers(), "orsavel_t1")->preferred());
    EXPECT_FALSE(WithUid(Agent().availableSpeakers(), "orsavel_t2")->preferred());
    EXPECT_FALSE(WithUid(Agent().availableSpeakers(), "orsavel_t0")->preferred());
    Unload(other);

    from = Mark();
    Unload(first);
    Unload(second);
    ASSERT_TRUE(ChangedUntil(from, [] { return !Agent().isPreferredSpeakerAvailable(); }));
    EXPECT_EQ(Agent().preferredSpeaker()->deviceName(), "Twin");

    from = Mark();
    const std::string back = LoadSink("orsavel_t3", "Twin");
    ASSERT_TRUE(ChangedUntil(from, [] { return Agent().isPreferredSpeakerAvailable(); }));
    const WJAudioDeviceRef returned = WithUid(Agent().availableSpeakers(), "orsavel_t3");
    ASSERT_NE(returned, nullptr);
    EXPECT_TRUE(returned->preferred());
    Agent().setPreferredSpeaker(nullptr);
    EXPECT_TRUE(Agent().isPreferredSpeakerAvailable());
    Unload(back);
}

TEST_F(ServiceDevices, TheTestPatternCameraAndTheChoiceOutsideCalls)
{
    EXPECT_TRUE(Agent().isVideoAllowed());
    EXPECT_FALSE(Since(0, "videoDevicesUpdated Test pattern").empty());
    Agent().changeCamera("Test pattern");
    EXPECT_EQ(Agent().preferredCamera(), "Test pattern");
    EXPECT_EQ(ServiceTest::N(Config::CConfigurationManager::Instance()->GetStringParameter(
                  Config::eVideoPreferredCamera, L"")),
              "Test pattern");
}

// The preview of the acquired camera drawn into a registered frame counter, then both views
// withdrawn while frames flow: after the answer no frame reaches the sink, and the registry's is
// the last reference.
TEST_F(ServiceDevices, TheLocalPictureGivenAndWithdrawnWhileFramesFlow)
{
    auto counter = std::make_shared<webrtc::external::FrameCounterSink>();
    void* handle = webrtc::external::RegisterRenderSink(counter);
    size_t from = Mark();
    Agent().setVideoWindowsWithLocalView(handle, nullptr);
    ASSERT_TRUE(Hears("videoWindowSet", from));
    Agent().setCameraAcquireMode(true);
    ASSERT_TRUE(W().main.RunUntil([&] { return counter->Frames() >= 10; }, std::chrono::seconds(20)));

    from = Mark();
    Agent().setVideoWindowsWithLocalView(nullptr, nullptr);
    ASSERT_TRUE(Hears("videoWindowSet", from));
    const unsigned int counted = counter->Frames();
    webrtc::external::UnregisterRenderSink(handle);
    EXPECT_EQ(counter.use_count(), 1);
    // The camera goes on capturing: its picture reaches no withdrawn sink.
    W().main.RunUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(counter->Frames(), counted);

    from = Mark();
    Agent().setCameraAcquireMode(false);
    EXPECT_TRUE(Hears("cameraSelectionChanged", from));
}

using peertest::Baresip;

// An incoming call rings: the ring of the program's sound folder plays on the chosen ringer and is
// heard there at its level; it stops, and the sink stays silent for longer than the ring's pause,
// once the call is answered (while the call goes on), refused by the user, or given up by the caller.
TEST_F(ServiceDevices, TheRingPlaysUntilTheCallIsAnsweredRefusedOrGivenUp)
{
    if (!W().noCallServer.empty())
        GTEST_SKIP() << W().noCallServer;
    LogIn();
    // The ringer as the interface chooses it, a sink other than the default one.
    const WJAudioDeviceRef ringer = WithUid(Agent().availableRingers(), "orsavel_b");
    ASSERT_NE(ringer, nullptr);
    const size_t selected = Mark();
    Agent().selectRinger(ringer);
    ASSERT_TRUE(Hears("ringerSelection", selected));
    enum class End { Answer, Refuse, GiveUp };
    const std::string calls = std::string(ORSAVEL_SOURCE_DIR) + "/tests/";
    const struct {
        const char* what;
        End end;
        std::vector<std::string> args;
    } cases[] = {
        {"answered", End::Answer,
         {"-sf", calls + "client/calls/contactpeers/call-from-contact.xml", "-key", "caller", "3005", "-d", "15000"}},
        {"refused", End::Refuse, {"-sf", std::string(ORSAVEL_TEST_DIR) + "/ring-refused-uac.xml"}},
        {"given up", End::GiveUp, {"-sf", std::string(ORSAVEL_TEST_DIR) + "/ring-cancel-uac.xml", "-d", "8000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peertest::Sipp caller;
        caller.calls = 1;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-s", "alice", "127.0.0.1:" + std::to_string(W().kamailio.port)});
        size_t from = Mark();
        ASSERT_TRUE(caller.Start(args)) << caller.Log();
        ASSERT_TRUE(Hears("incomingCall", from, 30)) << caller.Log();
        const WJCallRef call = Delegate().calls.back();
        std::string sink;
        ASSERT_TRUE(W().main.RunUntil([&] { return !(sink = RingSink()).empty(); }, std::chrono::seconds(20)))
            << "no ring stream plays";
        EXPECT_EQ(sink, "orsavel_b");
        // -10 dBFS in the file; heard at no less than -20 dBFS (a peak of 3277).
        peertest::SinkMonitor monitor(sink + ".monitor", 3277);
        ASSERT_TRUE(W().main.RunUntil([&] { return monitor.First().has_value(); }, std::chrono::seconds(20)))
            << "the ring is not heard on " << sink;
        int peak = 0;
        for (int16_t sample : monitor.Recorded())
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        EXPECT_GT(peak, 3277) << "the ring's level";
        from = Mark();
        if (c.end == End::Answer) {
            call->answerCallWithAudio();
            ASSERT_TRUE(Hears("callEstablished #" + std::to_string(call->callId()) + "/", from)) << caller.Log();
        } else if (c.end == End::Refuse) {
            call->endCall();
        }
        EXPECT_TRUE(W().main.RunUntil([&] { return RingSink().empty(); }, std::chrono::seconds(20)))
            << "the ring's stream stays";
        // Longer than the ring's pause of three seconds.
        EXPECT_TRUE(W().main.RunUntil([&] { return monitor.SilentFor(4500); }, std::chrono::seconds(20)))
            << "the ring goes on";
        if (c.end == End::Answer)
            EXPECT_TRUE(Since(from, "callEnded").empty()) << "the call ended before the silence was heard";
        EXPECT_TRUE(Hears("callEnded #" + std::to_string(call->callId()) + "/", from, 30)) << caller.Log();
        EXPECT_EQ(caller.Wait(20000), 0) << caller.Log();
    }
}

// How long (ms) the samples are louder than the level, counted in 10 ms pieces by their peak.
int LoudFor(const std::vector<int16_t>& samples, int level)
{
    constexpr size_t kPiece = peertest::SinkMonitor::kRate / 100;
    int loud = 0;
    for (size_t at = 0; at + kPiece <= samples.size(); at += kPiece) {
        int peak = 0;
        for (size_t i = at; i < at + kPiece; ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        loud += peak > level ? 10 : 0;
    }
    return loud;
}

// The loudest 100 ms of the samples, as their root mean square.
double LoudestTenth(const std::vector<int16_t>& samples)
{
    constexpr size_t kWindow = peertest::SinkMonitor::kRate / 10;
    double loudest = 0;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow / 10) {
        double sum = 0;
        for (size_t i = at; i < at + kWindow; ++i)
            sum += double(samples[i]) * samples[i];
        loudest = std::max(loudest, std::sqrt(sum / kWindow));
    }
    return loudest;
}

// A call that arrives while the user talks in another: the interface is told of it (its alert) while
// the first call goes on, and the sink the first call plays on (the ringer too, as on a desk with
// one speaker) hears a short beep, well below the ring that the same call brings when nothing else
// goes on, and nothing of it after the first second; the caller gives up and the first call stays.
TEST_F(ServiceDevices, ACallArrivingDuringACallBeepsOnItsSinkInsteadOfRinging)
{
    if (!W().noCallServer.empty())
        GTEST_SKIP() << W().noCallServer;
    // The far end sends silence (its own bridge would send back what it hears, the beep too).
    Baresip bob;
    bob.toneFile = W().home + "/silence.wav";
    metest::SaveWav(bob.toneFile, std::vector<int16_t>(8000 * 120, 0), 8000);
    ASSERT_TRUE(bob.Start(W().home + "/baresip-waiting", W().kamailio.port)) << bob.Log();
    LogIn();
    const std::string gives = std::string(ORSAVEL_TEST_DIR) + "/ring-cancel-uac.xml";
    const std::string kamailio = "127.0.0.1:" + std::to_string(W().kamailio.port);
    const auto until = [&](const std::function<bool()>& done, int seconds = 20) {
        return W().main.RunUntil(done, std::chrono::seconds(seconds));
    };
    // A caller that gives up after `pause` ms of ringing; the samples the sink heard from its call
    // to its end.
    const auto ringsAndGivesUp = [&](int pause, peertest::SinkMonitor& monitor) {
        peertest::Sipp caller;
        caller.calls = 1;
        size_t from = Mark();
        const size_t heardFrom = monitor.Samples();
        EXPECT_TRUE(caller.Start({"-sf", gives, "-d", std::to_string(pause), "-s", "alice", kamailio})) << caller.Log();
        EXPECT_TRUE(Hears("incomingCall", from, 30)) << caller.Log();
        const WJCallRef alerting = Delegate().calls.back();
        EXPECT_TRUE(alerting->isAlerting());
        EXPECT_TRUE(Hears("callEnded #" + std::to_string(alerting->callId()) + "/", from, 30)) << caller.Log();
        EXPECT_EQ(caller.Wait(20000), 0) << caller.Log();
        // What was read since the alert, of the last half minute kept.
        const std::vector<int16_t> kept = monitor.Recorded();
        const size_t since = std::min(kept.size(), monitor.Samples() - heardFrom);
        return std::vector<int16_t>(kept.end() - static_cast<std::ptrdiff_t>(since), kept.end());
    };

    // One sink for the calls and the ring, as the interface selects them; the call the user talks in
    // plays there.
    const WJAudioDeviceRef speaker = Agent().availableSpeakers().front();
    const std::string sink = speaker->deviceUID();
    size_t from = Mark();
    Agent().selectSpeaker(speaker);
    ASSERT_TRUE(Hears("speakerSelection", from));
    const WJAudioDeviceRef ringer = WithUid(Agent().availableRingers(), sink);
    ASSERT_NE(ringer, nullptr) << sink;
    from = Mark();
    Agent().selectRinger(ringer);
    ASSERT_TRUE(Hears("ringerSelection", from));
    const WJCallRef talking = PlaceCall("bob", false, bob.Log());
    ASSERT_NE(talking, nullptr);
    std::string playing;
    ASSERT_TRUE(until([&] { return !(playing = PlayingSink()).empty(); })) << "no playback stream";
    EXPECT_EQ(playing, sink);
    peertest::SinkMonitor monitor(sink + ".monitor", 300);
    ASSERT_TRUE(until([&] { return monitor.Reading(); })) << "parec reads nothing from " << sink;

    // During the call: the alert, and a beep at most, for six seconds of ringing.
    from = Mark();
    const std::vector<int16_t> during = ringsAndGivesUp(6000, monitor);
    EXPECT_TRUE(talking->isStateOnCall()) << "the call the user talks in was disturbed";
    EXPECT_TRUE(Since(from, "callEnded #" + std::to_string(talking->callId()) + "/").empty());

    // The same caller with no call going on: its ring on the same sink, the level to compare with.
    from = Mark();
    talking->endCall();
    ASSERT_TRUE(Hears("callEnded #" + std::to_string(talking->callId()) + "/", from));
    const std::vector<int16_t> alone = ringsAndGivesUp(3000, monitor);
    const double ring = LoudestTenth(alone);
    ASSERT_GT(ring, 2000) << "the ring is not heard on " << sink;

    const double beep = LoudestTenth(during);
    EXPECT_LT(beep, ring / 2) << "the ring (" << ring << ") sounds over the call: " << beep;
    EXPECT_GT(beep, 300) << "no call-waiting beep is heard";
    // Short: the double beep sounds for 300 ms, once; the ring sounds for a second at each turn.
    EXPECT_GT(LoudFor(alone, 300), 700) << "the ring's length";
    EXPECT_LT(LoudFor(during, 300), 600) << "the beep sounds too long";
    bob.Stop();
}

TEST_F(ServiceDevices, MuteDigitsMetricsAndQualityOfACallWithBaresip)
{
    if (!W().noCallServer.empty())
        GTEST_SKIP() << W().noCallServer;
    Baresip bob;
    ASSERT_TRUE(bob.Start(W().home + "/baresip", W().kamailio.port)) << bob.Log();
    LogIn();
    const WJCallRef call = PlaceCall("bob", false, bob.Log());
    ASSERT_NE(call, nullptr);
    const std::string id = " #" + std::to_string(call->callId()) + "/";

    size_t from = Mark();
    call->muteAudio();
    ASSERT_TRUE(Hears("callAudioMuted" + id, from));
    EXPECT_EQ(call->audioState(), 1);
    from = Mark();
    call->unmuteAudio();
    ASSERT_TRUE(Hears("callAudioUnMuted" + id, from));
    EXPECT_EQ(call->audioState(), 0);

    // A key pressed in the call goes out as a tone; the core tells which digit it delivered.
    from = Mark();
    Agent().digitPressed(5);
    ASSERT_TRUE(Hears("postDTMFDigitSent '5'", from));

    // The quality window's subscription: an event every five seconds, each the catalogue's XML of
    // the whole event, which reads back into an equal event.
    from = Mark();
    const size_t texts = Delegate().texts.size();
    Agent().startAudioVideoMetricSubscription();
    ASSERT_TRUE(Hears("mediaMetricUpdated", from, 20));
    const auto first = std::chrono::steady_clock::now();
    const size_t second = Mark();
    ASSERT_TRUE(Hears("mediaMetricUpdated", second, 20));
    const double apart = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    EXPECT_GT(apart, 4.0);
    EXPECT_LT(apart, 8.0);
    Agent().endAudioVideoMetricSubscription();
    std::string xml;
    for (size_t i = texts; i < Delegate().texts.size(); ++i)
        if (Delegate().texts[i].find("<") != std::string::npos)
            xml = Delegate().texts[i];
    ASSERT_FALSE(xml.empty());
    Msg::CMediaMetricEvent event;
    ASSERT_TRUE(event.Deserialize(Utils::UTF8ToUnicode(xml.c_str())));
    EXPECT_TRUE(event.hasAudioMediaMetrics);
    Msg::CMediaMetricEvent again;
    ASSERT_TRUE(again.Deserialize(event.Serialize()));
    EXPECT_TRUE(again == event);

    // The quality indicator, another client of the core, subscribes to the quality every second:
    // each report sets the active call's quality and is told for it.
    Msg::CStartMetricMonitorRequest quality;
    quality.XPathQuery = L"audioQualityMetrics";
    quality.eventFrequency = static_cast<Msg::etMETRIC_SUB_FREQUENCY>(1);
    quality.clientId = 4242;
    from = Mark();
    CCoreMsgManager::Instance()->PutMessage(&quality, 0);
    ASSERT_TRUE(Hears("callQualityUpdated" + id, from, 10));
    const size_t reported = Mark();
    ASSERT_TRUE(Hears("callQualityUpdated" + id, reported, 10));
    EXPECT_EQ(Since(from, "callQualityUpdated"), Lines(Since(from, "callQualityUpdated").size(), "callQualityUpdated" + id + "0 no"));
    EXPECT_NE(call->quality(), -1);
    Msg::CEndMetricMonitorRequest unsubscribe;
    unsubscribe.XPathQuery = quality.XPathQuery;
    unsubscribe.eventFrequency = quality.eventFrequency;
    unsubscribe.clientId = quality.clientId;
    CCoreMsgManager::Instance()->PutMessage(&unsubscribe, 0);

    EndCallAndLogOff(call);
    bob.Stop();
}

// The far end mutes its audio and unmutes it (baresip's /mute): baresip tells nothing in SIP and
// goes on sending RTP, silence while muted, so the call's tone falls silent on our speaker and comes
// back, and the delegate hears nothing of it: no mute callback, no state of the call changed.
TEST_F(ServiceDevices, TheFarEndsAudioMuteIsHeardAsSilenceAndTellsTheDelegateNothing)
{
    if (!W().noCallServer.empty())
        GTEST_SKIP() << W().noCallServer;
    Baresip bob;
    bob.toneFile = W().home + "/tone.wav";
    metest::Tone tone(1000, -12, 8000);
    std::vector<int16_t> pcm(8000 * 120);
    tone.Next(pcm.data(), pcm.size());
    metest::SaveWav(bob.toneFile, pcm, 8000);
    ASSERT_TRUE(bob.Start(W().home + "/baresip-tone", W().kamailio.port)) << bob.Log();
    LogIn();
    const WJCallRef call = PlaceCall("bob", false, bob.Log());
    ASSERT_NE(call, nullptr);
    const auto until = [&](const std::function<bool()>& done) {
        return W().main.RunUntil(done, std::chrono::seconds(20));
    };
    // The sink our call plays on: the one playback stream's.
    std::string sink;
    ASSERT_TRUE(until([&] { return !(sink = PlayingSink()).empty(); })) << "no playback stream";
    peertest::SinkMonitor heard(sink + ".monitor");
    ASSERT_TRUE(until([&] { return heard.First().has_value(); })) << "the tone is not heard\n" << bob.Log();

    const size_t from = Mark();
    const int audioState = call->audioState(), remoteVideoState = call->remoteVideoState();
    bob.Command("/mute");
    ASSERT_TRUE(until([&] { return heard.SilentFor(500); })) << "the far end's mute is not heard\n" << bob.Log();
    heard.Arm();
    bob.Command("/mute");
    ASSERT_TRUE(until([&] { return heard.First().has_value(); })) << "the far end's unmute is not heard\n" << bob.Log();
    for (const char* told : {"callAudioMuted", "callAudioUnMuted", "callsAreMuted", "callsAreUnMuted",
                             "remoteVideoIsPaused", "remoteVideoIsUnPaused", "callUpdated", "callEnded"})
        EXPECT_EQ(Since(from, told), Lines{}) << told;
    EXPECT_EQ(call->audioState(), audioState);
    EXPECT_EQ(call->remoteVideoState(), remoteVideoState);

    EndCallAndLogOff(call);
    bob.Stop();
}

// A call to baresip with video through Kamailio, escalated from audio: the far end's picture in the
// remote window's sink, its pause and resume, the camera changed during the call, and a camera
// list without names dropping the call back to audio.
TEST_F(ServiceDevices, AVideoCallWithBaresip)
{
    if (!W().noCallServer.empty())
        GTEST_SKIP() << W().noCallServer;
    if (!Baresip::HasVideo())
        GTEST_SKIP() << "baresip's avcodec module (baresip-ffmpeg) is not installed";
    Baresip carol;
    carol.video = true;
    ASSERT_TRUE(carol.Start(W().home + "/carol", W().kamailio.port, "carol", "carolpw")) << carol.Log();
    auto local = std::make_shared<webrtc::external::FrameCounterSink>();
    auto remote = std::make_shared<webrtc::external::FrameCounterSink>();
    void* localHandle = webrtc::external::RegisterRenderSink(local);
    void* remoteHandle = webrtc::external::RegisterRenderSink(remote);
    size_t from = Mark();
    Agent().setVideoWindowsWithLocalView(localHandle, remoteHandle);
    ASSERT_TRUE(Hears("videoWindowSet", from));
    LogIn();
    const WJCallRef call = PlaceCall("carol", false, carol.Log());
    ASSERT_NE(call, nullptr);
    const std::string id = " #" + std::to_string(call->callId()) + "/";
    EXPECT_FALSE(call->hasVideo());

    // Escalated: the far end takes the video; a second escalation meanwhile is not allowed.
    from = Mark();
    Agent().escalateCalltoVideo(call);
    Agent().escalateCalltoVideo(call);
    ASSERT_TRUE(Hears("videoCallActivity" + id, from, 30)) << carol.Log();
    EXPECT_EQ(Since(from, "callEscalationToVideoInitiated"), Lines{"callEscalationToVideoInitiated" + id + "0"});
    EXPECT_FALSE(Since(from, "videoMidCallActionNotAllowedAtMoment" + id).empty());
    EXPECT_TRUE(call->hasVideo());
    EXPECT_TRUE(call->videoActive());
    ASSERT_TRUE(W().main.RunUntil([&] { return remote->Frames() >= 10; }, std::chrono::seconds(20)))
        << remote->Frames() << " frames\n" << carol.Log();

    // Our picture paused and resumed.
    ASSERT_TRUE(PausedOrResumed(call, true)) << carol.Log();
    EXPECT_TRUE(call->isLocalVideoPaused());
    ASSERT_TRUE(PausedOrResumed(call, false)) << carol.Log();
    EXPECT_TRUE(call->isLocalVideoActive());

    // The far end stops sending its picture, then sends it again.
    from = Mark();
    carol.Command("/video_dir recvonly");
    ASSERT_TRUE(Hears("remoteVideoIsPaused" + id, from, 20)) << carol.Log();
    EXPECT_TRUE(call->isRemoteVideoPaused());
    from = Mark();
    carol.Command("/video_dir sendrecv");
    ASSERT_TRUE(Hears("remoteVideoIsUnPaused" + id, from, 20)) << carol.Log();
    const unsigned int before = remote->Frames();
    // The picture comes back with the far end's next key frame, later on a busy machine.
    EXPECT_TRUE(W().main.RunUntil([&] { return remote->Frames() >= before + 10; }, std::chrono::seconds(60)));

    // The camera chosen during the call goes to the core, which pauses the picture it sends while
    // it switches, then stores the choice and resumes; the local picture goes on.
    Config::CConfigurationManager::Instance()->SetParameter(Config::eVideoPreferredCamera, L"AUTO");
    from = Mark();
    Agent().changeCamera("Test pattern");
    ASSERT_TRUE(Hears("videoIsPaused", from)) << carol.Log();
    ASSERT_TRUE(Hears("videoIsUnPaused", from)) << carol.Log();
    EXPECT_EQ(Agent().preferredCamera(), "Test pattern");
    const unsigned int drawn = local->Frames();
    EXPECT_TRUE(W().main.RunUntil([&] { return local->Frames() >= drawn + 10; }, std::chrono::seconds(20)))
        << drawn << " then " << local->Frames();

    // The camera list empties: the call drops its video and goes on as audio.
    from = Mark();
    Msg::CGetVideoCameraInfoResponse cameras;
    CCoreMsgManager::Instance()->PutMessage(&cameras, 0);
    ASSERT_TRUE(Hears("videoDevicesUpdated", from));
    EXPECT_TRUE(Hears("callDeEscalationToAudioInitiated" + id, from)) << carol.Log();
    EXPECT_TRUE(Hears("videoRemoved" + id, from, 30)) << carol.Log();
    EXPECT_FALSE(call->hasVideo());
    EXPECT_TRUE(Since(from, "callEnded").empty());

    from = Mark();
    Agent().setVideoWindowsWithLocalView(nullptr, nullptr);
    ASSERT_TRUE(Hears("videoWindowSet", from));
    webrtc::external::UnregisterRenderSink(localHandle);
    webrtc::external::UnregisterRenderSink(remoteHandle);
    // The camera is back for the tests after this one.
    from = Mark();
    Agent().getCaptureDevices();
    EXPECT_TRUE(Hears("videoDevicesUpdated Test pattern", from));
    EndCallAndLogOff(call);
    carol.Stop();
}

} // namespace
