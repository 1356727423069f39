// The registration status strip on the headless views, following a registration machine driven by a
// scripted user agent: what each state shows, the failover countdown, the messages that other
// notifications paint, the passing pop-up item and the detail sheet.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "Client/ConnectionStatusDisplayer.h"
#include "Client/view/headless/HeadlessViews.h"
#include "MachineBench.h"
#include "useragent/MessageMapper/WJMessages.h"

using namespace Client;
using namespace ShellTest;

namespace {

// What the strip shows, as one line to compare.
struct Shown {
    std::string items;
    int selected;
    bool changeEnabled;
    bool progress;
    std::string message; // "-" while hidden
    bool messageButton;  // enabled: a coded message that opens its details
    bool alert;
    int tag;
    bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& s)
{
    return os << "{" << s.items << " #" << s.selected << (s.changeEnabled ? " enabled" : " disabled")
              << (s.progress ? " progress" : "") << " message='" << s.message << "'"
              << (s.messageButton ? " button" : "") << (s.alert ? " alert" : "") << " tag " << s.tag << "}";
}

class Strip {
public:
    Strip()
    {
        WJMessages::setTextLookup(&texts);
        window = views.makeWindow("Main window");
        strip = View::buildStatusStrip(*window);
    }
    ~Strip()
    {
        displayer.reset();
        WJMessages::setTextLookup(nullptr);
    }
    // The displayer made once the machine exists, as the main window is; made() runs first.
    void Reach(Id id, const std::function<void()>& made = {})
    {
        bench.Reach(id, [this, made] {
            if (made)
                made();
            ConnectionStatusDisplayer::Environment e;
            e.center = &bench.center;
            e.views = &views;
            e.window = window.get();
            e.strip = strip;
            e.services = {bench.machine.get(), &bench.loop, &texts, &locale};
            displayer = std::make_unique<ConnectionStatusDisplayer>(e);
        });
    }
    Shown Now() const
    {
        std::string items;
        for (const auto& i : strip.status->items())
            items += (items.empty() ? "" : "|") + i;
        return {items,
                strip.status->selectedIndex(),
                strip.status->isEnabled(),
                !strip.progress->isHidden(),
                strip.message->isHidden() ? "-" : strip.message->title(),
                strip.message->isEnabled(),
                strip.message->imageName() == "popup_alert",
                displayer->messageTag()};
    }
    bool SheetShown() { return displayer->detailSheet() && displayer->detailSheet()->isShown(); }

    Bench bench;
    Localizer texts{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources", "en"};
    LocaleInteractor locale{bench.center, texts, "en_US", [] { return 1'700'000'000.0; }, "UTC"};
    View::HeadlessViewFactory views;
    std::unique_ptr<View::IWindow> window;
    View::StatusStripLayout strip{};
    std::unique_ptr<ConnectionStatusDisplayer> displayer;
};

const char* const kNoNetwork = "No network connection.";
const char* const kUnavailable = "The call server cannot be reached. The softphone keeps trying.";
const char* const kPreserved = "Call kept without the server";

TEST(StatusStrip, EachRegistrationStateShowsItsRow)
{
    struct Case {
        Id state;
        const char* how;
        Shown shown;
        bool sheet = false;
    };
    const Case cases[] = {
        {Id::NetworkUnavailable, "", {"Offline|Online", 0, false, false, kNoNetwork, true, true, 1002}},
        {Id::ServerSelection, "failing over", {"Offline|Online", 0, true, false, "Retrying in 30s", false, true, -1}},
        {Id::LoggingIn, "at the preferred server",
         {"Offline|Online|Connecting...", 2, false, true, "-", false, false, -1}},
        {Id::LoggedIn, "", {"Offline|Online", 1, true, false, "-", false, false, -1}},
        {Id::LoggingOff, "", {"Offline|Online|Disconnecting...", 2, false, true, "-", false, false, -1}},
        {Id::ServerDeactivating, "network present",
         {"Offline|Online|Preparing to retry...", 2, false, true, kUnavailable, true, true, 1001}},
        {Id::CallPreservation, "", {"Offline|Online", 1, false, false, kPreserved, true, true, 1005}, true},
        {Id::LoggedInElseWhere, "", {"Offline|Online", 1, true, false, "-", false, false, -1}},
        {Id::LoginProbation, "", {"Offline|Online", 1, false, false, kPreserved, true, true, 1005}, true},
        {Id::SystemSleep, "", {"Offline|Online|Sleeping", 2, false, false, "-", false, false, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " state " + std::to_string(int(c.state)));
        Strip s;
        s.Reach(c.state);
        EXPECT_EQ(s.Now(), c.shown);
        EXPECT_EQ(s.SheetShown(), c.sheet);
        EXPECT_EQ(s.displayer->connectionUIState() != nullptr, true);
    }
}

// After the user-preferred server failed, the login at the next one says "Trying another server" only
// when that is another server than the one just tried: a list of one server is tried again without it.
TEST(StatusStrip, TryingAnotherServerOnlyWhenThereIsAnother)
{
    struct Case {
        const char* how;
        const char* next;  // the server of the first failover login
        const char* first; // its message
        const char* retry; // the server of the login after the countdown (the list from its top)
        const char* again; // its message
    };
    const Case cases[] = {
        {"one server", "a.example", "-", "a.example", "-"},
        {"the preferred server first of two", "b.example", "Trying another server", "a.example", "Trying another server"},
        {"a preferred server outside a list of one", "b.example", "Trying another server", "b.example", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Strip s;
        s.Reach(Id::LoggingIn, [&s] { s.bench.ua.preferredServer = "a.example"; });
        ASSERT_EQ(s.bench.ua.currentServer(), "a.example");
        s.bench.ua.nextServers = {c.next};
        s.bench.ua.nextServerAnswers = {true};
        s.bench.Fail(0);
        s.bench.Run(0.02);
        ASSERT_EQ(s.bench.Current(), "LoggingInState");
        EXPECT_EQ(s.Now().items, "Offline|Online|Connecting...");
        EXPECT_EQ(s.Now().message, c.first);
        // That one fails too and the list has run out: the countdown, then a login from the list's top.
        s.bench.Fail(0);
        s.bench.Run(0.02);
        ASSERT_EQ(s.bench.Current(), "ServerSelectionState");
        s.bench.ua.nextServers = {c.retry};
        s.bench.ua.nextServerAnswers = {true};
        s.bench.Run(31.0);
        ASSERT_EQ(s.bench.Current(), "LoggingInState");
        EXPECT_EQ(s.Now().message, c.again);
    }
}

TEST(StatusStrip, AFailoverServerShowsTryingAndTheLostNetworkShowsDisconnecting)
{
    Strip s;
    s.Reach(Id::LoggingIn, [&s] { s.bench.ua.preferredServer = "a.example"; });
    s.bench.ua.nextServers = {"b.example"};
    s.bench.ua.nextServerAnswers = {true};
    s.bench.Fail(0);
    s.bench.Run(0.02);
    ASSERT_EQ(s.bench.Current(), "LoggingInState");
    EXPECT_EQ(s.Now(), (Shown{"Offline|Online|Connecting...", 2, false, true, "Trying another server", false, false, -1}));
    s.bench.recorder.hear("kLoginSuccess");
    // The network goes: the logoff runs while the strip says it is disconnecting, with 1002.
    s.bench.interfaces->clear();
    s.bench.Run(2.0);
    ASSERT_EQ(s.bench.Current(), "ServerDeactivatingState");
    EXPECT_EQ(s.Now(), (Shown{"Offline|Online|Disconnecting...", 2, false, true, kNoNetwork, true, true, 1002}));
    EXPECT_EQ(s.displayer->connectionUIState()->name(), std::string("ServerDeactivatingUIState"));
}

TEST(StatusStrip, TheCountdownFallsEverySecondAndFollowsTheNextWait)
{
    Strip s;
    s.Reach(Id::ServerSelection);
    EXPECT_EQ(s.Now().message, "Retrying in 30s");
    s.bench.Run(1.0);
    EXPECT_EQ(s.Now().message, "Retrying in 29s");
    s.bench.Run(27.0);
    EXPECT_EQ(s.Now().message, "Retrying in 2s");
    // The timer fires, the selection fails again and the wait is 60 s: no new change of state.
    s.bench.Take();
    s.bench.Run(2.0);
    EXPECT_EQ(s.bench.Take(), Journal({"ua:selectNextSIPServer"}));
    EXPECT_EQ(s.Now().message, "Retrying in 1:00");
    s.bench.Run(1.0);
    EXPECT_EQ(s.Now().message, "Retrying in 59s");
    // A second after the next firing the countdown shows the doubled wait.
    s.bench.Run(60.0);
    EXPECT_EQ(s.Now().message, "Retrying in 1:59");
    // The texts by their length: seconds, minutes and seconds, hours.
    const std::pair<double, const char*> texts[] = {
        {0, "Retrying in 0s"}, {59, "Retrying in 59s"}, {60, "Retrying in 1:00"}, {3599, "Retrying in 59:59"},
        {3600, "Retrying in 1:00:00"}, {4000, "Retrying in 1:06:40"}};
    for (auto [seconds, text] : texts)
        EXPECT_EQ(ServerSelectionUIState::retryingMessage(seconds, s.texts, s.locale), text) << seconds;
    // Leaving the state stops the countdown and clears it.
    s.bench.recorder.hear("kUserRequestToLogin");
    auto* state = s.displayer->connectionUIState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(std::string(state->name()), "LoggingInUIState");
    EXPECT_EQ(s.Now().message, "-");
    s.bench.Run(3.0);
    EXPECT_EQ(s.Now().message, "-");
}

TEST(StatusStrip, ACredentialErrorStaysInInitUntilAStateClearsIt)
{
    Strip s;
    s.Reach(Id::LoggingIn);
    s.bench.Fail(4);
    ASSERT_EQ(s.bench.Current(), "InitState");
    const std::string refused = "Sign-in refused: check the server, extension, password and domain.";
    EXPECT_EQ(s.Now(), (Shown{"Offline|Online", 0, true, false, refused, true, true, 1003}));
    // Going online again: the selection without failover clears it.
    s.bench.recorder.hear("kUserRequestToLogin");
    EXPECT_EQ(s.Now().message, "-");
}

// Why the sign-in failed, as the core said: the countdown while failing over, or the refusal that
// leaves the machine offline, in words; the button opens the server, the transport and the last
// answer. A failure the core did not explain keeps the plain countdown and the 1003 text.
TEST(StatusStrip, AFailedSignInSaysWhyAndItsDetailsNameTheServerAndTheAnswer)
{
    using C = WJLoginFailure::Cause;
    const struct Case {
        const char* what;
        C cause;
        const char* answer;
        unsigned reason; // the delegate's reason: 1 the server not reached, 4 refused
        const char* message;
        const char* lastAnswer;
    } cases[] = {
        {"no answer", C::NoAnswer, "", 1, "No answer from the server. Retrying in 30s", "Last answer: none"},
        {"name not found", C::NameNotFound, "", 1, "The server's name was not found. Retrying in 30s",
         "Last answer: none"},
        {"certificate", C::CertificateRefused, "", 1, "The server's certificate is not trusted. Retrying in 30s",
         "Last answer: none"},
        {"connection", C::ConnectionFailed, "", 1, "The connection to the server failed. Retrying in 30s",
         "Last answer: none"},
        {"refused", C::Refused, "403 Forbidden", 4,
         "Sign-in refused: 403 Forbidden.", "Last answer: 403 Forbidden"},
        {"unexplained", C::Unknown, "", 1, "Retrying in 30s", nullptr},
        {"unexplained refusal", C::Unknown, "", 4, "Sign-in refused: check the server, extension, password and domain.",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Strip s;
        s.Reach(Id::LoggingIn);
        s.bench.ua.loginFailure = WJLoginFailure{c.cause, c.answer, "pbx.example.test:5061", "TLS", 28};
        s.bench.Fail(c.reason);
        EXPECT_EQ(s.Now().message, c.message);
        EXPECT_TRUE(s.Now().alert);
        s.strip.message->click();
        if (!c.lastAnswer) {
            EXPECT_EQ(s.Now().tag, c.reason == 4 ? 1003 : -1);
            EXPECT_EQ(s.SheetShown(), c.reason == 4) << "only the coded refusal opens its sheet";
            continue;
        }
        ASSERT_TRUE(s.SheetShown());
        EXPECT_EQ(s.Now().tag, ConnectionStatusDisplayer::kLoginFailure);
        EXPECT_EQ(s.strip.message->toolTip(), "Click for details");
        EXPECT_EQ(s.displayer->detailSheet()->title(), "Sign-in problem");
        const std::string details = s.displayer->detailSheet()->messageText();
        for (const std::string& part : {std::string("Server: pbx.example.test:5061"), std::string("Transport: TLS"),
                                        std::string(c.lastAnswer)})
            EXPECT_NE(details.find(part), std::string::npos) << details;
        // The countdown goes on with its reason.
        if (c.reason == 1) {
            s.displayer->detailSheet()->sendKey(View::Key::Return);
            s.bench.Run(1.0);
            EXPECT_NE(s.Now().message.find("Retrying in 29s"), std::string::npos);
            EXPECT_EQ(s.Now().tag, ConnectionStatusDisplayer::kLoginFailure);
        }
    }
}

TEST(StatusStrip, FeatureButtonsMissingShow3003OnlyWhileConnected)
{
    Strip s;
    s.Reach(Id::Init);
    s.bench.recorder.hear("kZTFFeaturesUnAvailable");
    EXPECT_EQ(s.Now().message, "-");
    s.bench.recorder.hear("kUserRequestToLogin");
    s.bench.Run(0.02);
    s.bench.recorder.hear("kLoginSuccess");
    s.bench.recorder.hear("kZTFFeaturesUnAvailable");
    EXPECT_EQ(s.Now(), (Shown{"Offline|Online", 1, true, false, "Limited functionality available.", true, true, 3003}));
    s.bench.recorder.hear("kZTFFeaturesAvailable");
    EXPECT_EQ(s.Now().message, "-");
    EXPECT_FALSE(s.Now().alert);
}

TEST(StatusStrip, TheDetailSheetOpensForACodedMessageOnly)
{
    Strip s;
    s.Reach(Id::NetworkUnavailable);
    EXPECT_FALSE(s.SheetShown());
    s.strip.message->click();
    ASSERT_TRUE(s.SheetShown());
    EXPECT_EQ(s.displayer->detailSheet()->title(), "Error");
    EXPECT_EQ(s.displayer->detailSheet()->messageText(), kNoNetwork);
    ASSERT_EQ(s.displayer->detailSheet()->buttons().size(), 1u);
    EXPECT_EQ(s.displayer->detailSheet()->buttons()[0]->title(), "OK");
    EXPECT_EQ(s.strip.message->toolTip(), "Click for details");
    s.displayer->detailSheet()->sendKey(View::Key::Return);
    EXPECT_FALSE(s.SheetShown());
    // A plain message is not a button.
    s.displayer->setStatusMessage("Trying another server");
    s.strip.message->click();
    EXPECT_FALSE(s.SheetShown());
    EXPECT_EQ(s.strip.message->toolTip(), "");
    // A code without a message changes nothing.
    s.displayer->setStatusMessageUsingCode(1004);
    EXPECT_EQ(s.Now().message, "Trying another server");
    EXPECT_EQ(s.Now().tag, -1);
}

TEST(StatusStrip, ThePassingItemExistsOnceAndGoesOnlineOrOffline)
{
    Strip s;
    s.Reach(Id::Init);
    s.displayer->setExtensionLabel("4001");
    // The extension's item offers the sign-in, and says the user is signed in once chosen.
    EXPECT_EQ(s.Now().items, "Offline|Sign in as 4001");
    s.displayer->setConnectionStatus("Connecting...");
    s.displayer->setConnectionStatus("Disconnecting...");
    EXPECT_EQ(s.Now().items, "Offline|Sign in as 4001|Disconnecting...");
    EXPECT_EQ(s.Now().selected, 2);
    s.displayer->setConnectionStatusOnline();
    EXPECT_EQ(s.Now().items, "Offline|Signed in as 4001");
    EXPECT_EQ(s.Now().selected, 1);
    s.displayer->setConnectionStatusOnline();
    EXPECT_EQ(s.Now().items, "Offline|Signed in as 4001");
    s.bench.recorder.hear("kUserAgentWillInitialize");
    EXPECT_EQ(s.Now(), (Shown{"Offline|Sign in as 4001|Initializing...", 2, false, true, "-", false, false, -1}));
    s.bench.recorder.hear("kUserAgentWillTerminate");
    EXPECT_EQ(s.Now().items, "Offline|Sign in as 4001|Finishing...");
    s.displayer->setConnectionStatusOffline();
    EXPECT_EQ(s.Now().items, "Offline|Sign in as 4001");
    EXPECT_EQ(s.Now().selected, 0);
}

} // namespace

namespace {

// No microphone or no speaker: the strip says so (with the alert) until the devices come; a
// message of the registration is not covered, and the note comes back once that one goes.
TEST(StatusStrip, AMissingAudioDeviceIsSaidUntilOneComes)
{
    const char* kNoAudio = "No audio device found";
    Strip s;
    s.Reach(Id::LoggedIn);
    s.bench.center.post("kAudioDevicesListInitialized");
    EXPECT_EQ(s.Now(), (Shown{"Offline|Online", 1, true, false, kNoAudio, false, true, -1}));

    ClientTest::ScriptedAudioDevices devices(s.bench.journal, s.bench.center);
    s.bench.ua.audio = &devices;
    devices.Add(::AudioDeviceRole::Microphone, "Headset", "mic-1");
    s.bench.center.post("kAudioDeviceListChanged");
    EXPECT_EQ(s.Now().message, kNoAudio); // still no speaker
    devices.Add(::AudioDeviceRole::Speaker, "Headset", "spk-1");
    s.bench.center.post("kAudioDeviceListChanged");
    EXPECT_EQ(s.Now(), (Shown{"Offline|Online", 1, true, false, "-", false, false, -1}));

    // A registration message stays over the note.
    Strip t;
    t.Reach(Id::NetworkUnavailable);
    t.bench.center.post("kAudioDevicesListInitialized");
    EXPECT_EQ(t.Now().message, kNoNetwork);
}

} // namespace
