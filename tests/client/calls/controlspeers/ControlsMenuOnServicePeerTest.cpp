// The Controls menu on Qt's offscreen platform, driven by its keys, over the real user agent service
// and core, against a baresip call through Kamailio on 127.0.0.1: Ctrl+H holds the call and resumes
// it (the re-INVITEs as baresip's SIP trace shows them), Ctrl+M mutes and unmutes it, and on an audio
// call the video items stay disabled and carry no key, so Ctrl+P does nothing; on a video call to
// baresip Ctrl+P pauses our video (the re-INVITE's video direction in its trace) and resumes it;
// the camera paused stays paused, so the next video call begins with our video paused.
// With a held call, the Transfer item's submenu transfers the picked one.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <any>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../../../peers/BaresipConsole.h"
#include "../../../peers/BaresipPhone.h"
#include "../../../peers/RegisterContact.h"
#include "../peers/ServiceOnCallServer.h"
#include "../../views/QtOffscreen.h"
#include "../CallsTestSupport.h"
#include "Client/Calls/CallModelAccess.h"
#include "Client/Calls/ControlsMenu.h"
#include "Client/view/qt/QtViews.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/Calls/WJCall.h"

namespace {

peertest::ServiceOnCallServer* g_World = nullptr;

// Runs the interface's loop and Qt's until the condition holds; false after the bound.
bool Until(const std::function<bool()>& done, double seconds = 20)
{
    return g_World->Poll(done, seconds, [] { QApplication::processEvents(QEventLoop::AllEvents, 5); });
}

bool Heard(const std::string& name, size_t from) { return g_World->Heard(name, from); }

class ControlsMenuOnService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_World = new peertest::ServiceOnCallServer();
        g_World->runUntil = Until;
        // Video on, for the video call to baresip.
        g_World->beforeAgent = [] {
            Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
            config->SetParameter(Config::eEnableVideo, true);
            config->SetParameter(Config::eUserEnableVideo, true);
            config->SetParameter(Config::eVideoPreferredCamera, L"AUTO");
        };
        g_World->Start("orsavel-controls", "../../../useragent/peers/service-kamailio.cfg",
                       {{"alice", "s3cret"}, {"grace", "gracepw"}, {"erin", "erinpw"}, {"frank", "frankpw"},
                        {"carol", "carolpw"}},
                       {"kCallEstablished", "kCallEnded", "kCallOnHold", "kCallAudioMuted", "kCallAudioUnMuted",
                        "kVideoIsPaused", "kVideoIsUnPaused", "kVideoMidCallActionNotAllowedAtMoment", "kLoginSuccess",
                        "kUserAgentDidInitialize"});
    }
    static void TearDownTestSuite()
    {
        // A failed suite's home stays, with the core's log, for its reader.
        g_World->Stop(!::testing::UnitTest::GetInstance()->Passed());
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (!W().core.missing.empty())
            GTEST_SKIP() << W().core.missing;
        if (access("/usr/bin/baresip", X_OK) != 0)
            GTEST_SKIP() << "baresip is not installed";
        ASSERT_TRUE(W().core.failure.empty()) << W().core.failure;
        env.center = &W().center;
        env.loop = &W().loop;
        env.agent = W().core.agent.get();
        env.texts = &texts;
        env.views = &views;
        env.mainWindow = window.get();
        env.calls = &model;
        env.addressBook = &addressBook;
        env.directory = &directory;
    }
    void TearDown() override
    {
        if (call && call->stateCall() != WJCall::kStateEnded)
            EndCall();
    }
    static peertest::ServiceOnCallServer& W() { return *g_World; }
    // Ctrl with the key, where Qt sends it: to the focused widget of the active window.
    static void Press(Qt::Key key)
    {
        QWidget* target = QApplication::activeWindow();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target->focusWidget() ? target->focusWidget() : target, key, Qt::ControlModifier);
        QApplication::processEvents();
    }
    static Client::View::IMenuItem& Item(Client::View::IMenu& menu, const std::string& name)
    {
        Client::View::IMenuItem* item = menu.findByAccessibleName(name);
        if (item == nullptr)
            throw std::runtime_error("no item " + name);
        return *item;
    }
    // The SIP trace of baresip after `from`: true once an INVITE that carries the direction arrives.
    bool ReInviteWith(size_t from, const std::string& direction)
    {
        return Until([&] {
            const std::string log = baresip.Log();
            if (log.size() <= from)
                return false;
            const size_t invite = log.find("INVITE sip:", from);
            return invite != std::string::npos && log.find("a=" + direction, invite) != std::string::npos;
        });
    }

    // Ends the call under test; true once the core reports it ended.
    bool EndCall()
    {
        const size_t from = W().heard.size();
        W().core.agent->endCall(call);
        return Heard("kCallEnded", from);
    }
    void PlaceVideoCall(Client::View::IMenu& menu, peertest::Baresip& carol);
    void CallAndPauseByKey(Client::View::IMenu& menu, peertest::Baresip& carol);
    void ResumeByKey(Client::View::IMenu& menu, peertest::Baresip& carol);
    bool PressPUntil(Client::View::IMenu& menu, const std::string& item, const std::string& done,
                     peertest::Baresip& carol, size_t& trace);

    Client::Localizer texts{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources", "en"};
    Client::View::QtViewFactory views;
    std::unique_ptr<Client::View::IWindow> window = views.makeWindow("Orsavel");
    Client::Calls::WJCallModel model;
    CallsTest::RecordingAddressBook addressBook;
    CallsTest::RecordingDirectory directory;
    Client::Calls::CallsEnvironment env;
    peertest::BaresipConsole baresip;
    WJCallRef call;
};

TEST_F(ControlsMenuOnService, CtrlHHoldsAndResumesCtrlMMutesAndAnAudioCallHasNoVideoKey)
{
    window->addButton("Call");
    Client::View::IMenu& menu = window->addMenu("Controls");
    Client::Calls::ControlsMenuController controls(env, menu);
    window->show();
    baresip.arguments = {"-s"};
    ASSERT_TRUE(baresip.Start(W().core.kamailio.port, "grace", "gracepw", ";regint=60;answermode=auto",
                              "grace@127.0.0.1: {0/UDP/v4} 200 OK"))
        << baresip.Log();

    size_t from = W().heard.size();
    W().core.agent->placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("grace", ""), false);
    ASSERT_TRUE(Heard("kCallEstablished", from)) << baresip.Log();
    call = W().lastCall;
    ASSERT_EQ(controls.currentCall(), call);

    // Hold: baresip is sent a re-INVITE that only sends, and the key passes to Resume.
    size_t trace = baresip.Log().size();
    Press(Qt::Key_H);
    ASSERT_TRUE(Until([&] { return call->isOnHold(); })) << baresip.Log();
    EXPECT_TRUE(ReInviteWith(trace, "sendonly")) << baresip.Log().substr(trace);
    EXPECT_TRUE(Item(menu, "Resume").isEnabled());
    EXPECT_EQ(Item(menu, "Resume").keyEquivalent(), "h");
    EXPECT_EQ(Item(menu, "Hold").keyEquivalent(), "");

    trace = baresip.Log().size();
    Press(Qt::Key_H);
    ASSERT_TRUE(Until([&] { return call->isStateOnCall(); })) << baresip.Log();
    EXPECT_TRUE(ReInviteWith(trace, "sendrecv")) << baresip.Log().substr(trace);
    EXPECT_EQ(Item(menu, "Hold").keyEquivalent(), "h");

    // Mute and unmute through the one key; the menu follows the engine's report.
    from = W().heard.size();
    Press(Qt::Key_M);
    ASSERT_TRUE(Heard("kCallAudioMuted", from)) << ::testing::PrintToString(W().heard);
    EXPECT_TRUE(call->isAudioMuted());
    EXPECT_EQ(Item(menu, "Unmute").keyEquivalent(), "m");
    EXPECT_EQ(Item(menu, "Mute").keyEquivalent(), "");
    from = W().heard.size();
    Press(Qt::Key_M);
    ASSERT_TRUE(Heard("kCallAudioUnMuted", from)) << ::testing::PrintToString(W().heard);
    EXPECT_FALSE(call->isAudioMuted());
    EXPECT_EQ(Item(menu, "Mute").keyEquivalent(), "m");
    EXPECT_EQ(Item(menu, "Unmute").keyEquivalent(), "");

    // An audio call: nothing to pause, no item carries Ctrl+P, and the key changes nothing.
    for (const char* name : {"Pause Video", "Resume Video"}) {
        EXPECT_FALSE(Item(menu, name).isEnabled()) << name;
        EXPECT_EQ(Item(menu, name).keyEquivalent(), "") << name;
    }
    // Requests leave in order, so a re-INVITE of Ctrl+P's would come before the hold's.
    trace = baresip.Log().size();
    Press(Qt::Key_P);
    Press(Qt::Key_H);
    ASSERT_TRUE(Until([&] { return call->isOnHold(); })) << baresip.Log();
    ASSERT_TRUE(ReInviteWith(trace, "sendonly")) << baresip.Log().substr(trace);
    const std::string since = baresip.Log().substr(trace);
    const size_t first = since.find("INVITE sip:");
    EXPECT_EQ(since.rfind("INVITE sip:"), first) << since;
}

// The direction attribute of a media section ("" without one).
std::string Direction(const std::string& section)
{
    for (const char* d : {"sendrecv", "sendonly", "recvonly", "inactive"})
        if (section.find(std::string("a=") + d) != std::string::npos)
            return d;
    return "";
}

// The direction attribute of the video section of the first re-INVITE in the SIP trace after `from`,
// once baresip has handled it ("" without one, "none" while there is no such re-INVITE yet).
std::string VideoDirectionOfReInvite(const std::string& log, size_t from)
{
    const size_t invite = log.find("INVITE sip:", from);
    if (invite == std::string::npos)
        return "none";
    // baresip logs its handling of the offer after the message's trace.
    const size_t video = log.find("m=video", invite);
    const size_t handled = log.find("got re-INVITE", invite);
    if (video == std::string::npos || handled == std::string::npos || handled < video)
        return "none";
    return Direction(log.substr(video, handled - video));
}

// The direction attribute of the video section of the first INVITE in the SIP trace after `from`,
// read up to the next message baresip sends ("none" while there is no such INVITE yet).
std::string VideoDirectionOfInvite(const std::string& log, size_t from)
{
    const size_t invite = log.find("INVITE sip:", from);
    const size_t video = invite == std::string::npos ? invite : log.find("m=video", invite);
    const size_t next = video == std::string::npos ? video : log.find("SIP/2.0 ", video);
    if (next == std::string::npos)
        return "none";
    return Direction(log.substr(video, next - video));
}

} // namespace

// A video call to carol's running baresip, placed and waited for until its video runs.
void ControlsMenuOnService::PlaceVideoCall(Client::View::IMenu& menu, peertest::Baresip& carol)
{
    const size_t from = W().heard.size();
    W().core.agent->placeVideoCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("carol", ""), false);
    ASSERT_TRUE(Heard("kCallEstablished", from)) << carol.Log();
    call = W().lastCall;
    // The engine's first report of the call's video carries our video's state.
    ASSERT_TRUE(Until([&] { return call->hasVideo() && call->videoActive(); })) << carol.Log();
    const char* offered = call->isLocalVideoPaused() ? "Resume Video" : "Pause Video";
    ASSERT_TRUE(Until([&] { return Item(menu, offered).isEnabled(); })) << offered;
    EXPECT_EQ(Item(menu, offered).keyEquivalent(), "p");
}

// A video call to carol's baresip (with its SIP trace), our video then paused by Ctrl+P: baresip is
// sent a re-INVITE whose video only receives, and the key passes to Resume Video. The camera stays off from one call to the next,
// so a call that begins paused (a case before ended its call so) is resumed first.
void ControlsMenuOnService::CallAndPauseByKey(Client::View::IMenu& menu, peertest::Baresip& carol)
{
    carol.video = true;
    carol.arguments = {"-s"};
    ASSERT_TRUE(carol.Start(W().core.home + "/carol", W().core.kamailio.port, "carol", "carolpw")) << carol.Log();
    ASSERT_NO_FATAL_FAILURE(PlaceVideoCall(menu, carol));
    if (call->isLocalVideoPaused()) {
        ASSERT_NO_FATAL_FAILURE(ResumeByKey(menu, carol));
    }
    EXPECT_EQ(Item(menu, "Pause Video").keyEquivalent(), "p");
    EXPECT_FALSE(Item(menu, "Resume Video").isEnabled());

    size_t trace = 0;
    ASSERT_TRUE(PressPUntil(menu, "Pause Video", "kVideoIsPaused", carol, trace)) << carol.Log().substr(trace);
    std::string direction;
    EXPECT_TRUE(Until([&] { return (direction = VideoDirectionOfReInvite(carol.Log(), trace)) != "none"; }));
    EXPECT_EQ(direction, "recvonly") << carol.Log().substr(trace);
    ASSERT_TRUE(Until([&] { return Item(menu, "Resume Video").isEnabled(); }));
    EXPECT_EQ(Item(menu, "Resume Video").keyEquivalent(), "p");
    EXPECT_EQ(Item(menu, "Pause Video").keyEquivalent(), "");
}

// Ctrl+P on the item until the core does it. While our request for a key frame (an INFO) is still
// unanswered the line takes no re-INVITE: the core puts our video back and refuses the change for
// the moment, and the user presses again. `trace` is where baresip's SIP trace stood before the
// press that did it.
bool ControlsMenuOnService::PressPUntil(Client::View::IMenu& menu, const std::string& item, const std::string& done,
                                        peertest::Baresip& carol, size_t& trace)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (!Until([&] { return Item(menu, item).isEnabled(); }))
            return false;
        trace = carol.Log().size();
        const size_t from = W().heard.size();
        Press(Qt::Key_P);
        const auto heard = [&](const char* name) {
            return std::find(W().heard.begin() + long(from), W().heard.end(), name) != W().heard.end();
        };
        if (!Until([&] { return heard(done.c_str()) || heard("kVideoMidCallActionNotAllowedAtMoment"); }))
            return false;
        if (heard(done.c_str()))
            return true;
    }
    return false;
}

// Ctrl+P on Resume Video sends our video again: baresip is sent a re-INVITE whose video sends again.
void ControlsMenuOnService::ResumeByKey(Client::View::IMenu& menu, peertest::Baresip& carol)
{
    size_t trace = 0;
    ASSERT_TRUE(PressPUntil(menu, "Resume Video", "kVideoIsUnPaused", carol, trace)) << carol.Log().substr(trace);
    std::string direction;
    EXPECT_TRUE(Until([&] { return (direction = VideoDirectionOfReInvite(carol.Log(), trace)) != "none"; }));
    EXPECT_TRUE(direction == "" || direction == "sendrecv") << carol.Log().substr(trace);
    ASSERT_TRUE(Until([&] { return Item(menu, "Pause Video").isEnabled(); }));
    EXPECT_EQ(Item(menu, "Pause Video").keyEquivalent(), "p");
    EXPECT_FALSE(call->isLocalVideoPaused());
}

TEST_F(ControlsMenuOnService, CtrlPPausesOurVideoOnAVideoCall)
{
    if (!peertest::Baresip::HasVideo())
        GTEST_SKIP() << "baresip's avcodec module (baresip-ffmpeg) is not installed";
    window->addButton("Call");
    Client::View::IMenu& menu = window->addMenu("Controls");
    Client::Calls::ControlsMenuController controls(env, menu);
    window->show();
    peertest::Baresip carol;
    ASSERT_NO_FATAL_FAILURE(CallAndPauseByKey(menu, carol));
    EXPECT_TRUE(EndCall()) << carol.Log();
    carol.Stop();
}

TEST_F(ControlsMenuOnService, CtrlPResumesOurPausedVideo)
{
    if (!peertest::Baresip::HasVideo())
        GTEST_SKIP() << "baresip's avcodec module (baresip-ffmpeg) is not installed";
    window->addButton("Call");
    Client::View::IMenu& menu = window->addMenu("Controls");
    Client::Calls::ControlsMenuController controls(env, menu);
    window->show();
    peertest::Baresip carol;
    ASSERT_NO_FATAL_FAILURE(CallAndPauseByKey(menu, carol));
    ASSERT_NO_FATAL_FAILURE(ResumeByKey(menu, carol));

    EXPECT_TRUE(EndCall()) << carol.Log();
    carol.Stop();
}

// Our camera paused stays paused: a call that ends so leaves the next video call beginning with our
// video paused, which the core reports, the offer carries and the menu shows (Resume Video on
// Ctrl+P); Ctrl+P sends it.
TEST_F(ControlsMenuOnService, AVideoCallAfterOneEndedPausedBeginsPausedAndCtrlPResumes)
{
    if (!peertest::Baresip::HasVideo())
        GTEST_SKIP() << "baresip's avcodec module (baresip-ffmpeg) is not installed";
    window->addButton("Call");
    Client::View::IMenu& menu = window->addMenu("Controls");
    Client::Calls::ControlsMenuController controls(env, menu);
    window->show();
    peertest::Baresip carol;
    ASSERT_NO_FATAL_FAILURE(CallAndPauseByKey(menu, carol));
    ASSERT_TRUE(EndCall()) << carol.Log();

    const size_t from = W().heard.size();
    const size_t trace = carol.Log().size();
    ASSERT_NO_FATAL_FAILURE(PlaceVideoCall(menu, carol));
    EXPECT_TRUE(call->isLocalVideoPaused());
    // baresip is told so too: our offer's video only receives.
    EXPECT_EQ(VideoDirectionOfInvite(carol.Log(), trace), "recvonly") << carol.Log().substr(trace);
    EXPECT_TRUE(Heard("kVideoIsPaused", from)) << ::testing::PrintToString(W().heard);
    EXPECT_FALSE(Item(menu, "Pause Video").isEnabled());
    ASSERT_NO_FATAL_FAILURE(ResumeByKey(menu, carol));

    EXPECT_TRUE(EndCall()) << carol.Log();
    carol.Stop();
}

// Two calls through the call server, the first held: the Transfer item's submenu lists the held
// call, and picking it transfers that call to the active one (both end, the REFER carried out).
TEST_F(ControlsMenuOnService, TransferOffersTheHeldCallAndTransfersThePickedOne)
{
    Client::View::IMenu& menu = window->addMenu("Controls");
    Client::Calls::ControlsMenuController controls(env, menu);
    window->show();
    const std::string scenarios = std::string(ORSAVEL_SOURCE_DIR) + "/tests/";
    peertest::Sipp transferee;
    transferee.calls = 1;
    ASSERT_TRUE(transferee.Start({"-sf", scenarios + "msm/peers/xfer-attended-held.xml"}));
    std::string log;
    ASSERT_TRUE(peertest::RegisterContact("erin", "erinpw", transferee.port, W().core.kamailio.port, &log)) << log;
    peertest::Sipp target;
    target.calls = 1;
    ASSERT_TRUE(target.Start({"-sf", scenarios + "signal/peers/call-uas.xml"}));
    ASSERT_TRUE(peertest::RegisterContact("frank", "frankpw", target.port, W().core.kamailio.port, &log)) << log;

    size_t from = W().heard.size();
    W().core.agent->placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("erin", ""), false);
    ASSERT_TRUE(Heard("kCallEstablished", from)) << transferee.Log();
    const WJCallRef first = W().lastCall;
    Press(Qt::Key_H);
    ASSERT_TRUE(Heard("kCallOnHold", from)) << transferee.Log();
    from = W().heard.size();
    W().core.agent->placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("frank", ""), false);
    ASSERT_TRUE(Heard("kCallEstablished", from)) << target.Log();
    ASSERT_EQ(controls.currentCall(), W().lastCall);

    Client::View::IMenu* submenu = Item(menu, "Transfer").submenu();
    ASSERT_NE(submenu, nullptr);
    Client::View::IMenuItem* pick = submenu->findByAccessibleName("Held call " + std::to_string(first->callId()));
    ASSERT_NE(pick, nullptr);
    from = W().heard.size();
    pick->activate();
    ASSERT_TRUE(Until([&] { return std::count(W().heard.begin() + long(from), W().heard.end(), "kCallEnded") >= 2; }))
        << transferee.Log() << target.Log();
    EXPECT_EQ(transferee.Wait(10000), 0) << transferee.Log();
    EXPECT_EQ(target.Wait(10000), 0) << target.Log();
    EXPECT_NE(transferee.Messages().find("REFER "), std::string::npos);
}
