// The endpoint started in a child process of its own, without peers: the steps of the start in
// their order, one "started", the core answering on the bus, the debug logs as DebugEnabled says,
// the start-up failures, and a stop that leaves no thread and no sanitizer report.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "EndpointChildSupport.h"

namespace {

using endpointtest::CEndpointChild;
using endpointtest::DataFolder;
using endpointtest::WriteLocalConfiguration;
using namespace std::chrono_literals;

unsigned int ModeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The endpoint's step lines ("log CEndpoint::Initialize() : Adaptor Manager"), as "phase: step".
std::vector<std::string> Steps(CEndpointChild& child)
{
    std::vector<std::string> steps;
    for (const std::string& line : child.Lines()) {
        for (const char* phase : {"Initialize()", "Start()", "CompleteInitialization()"}) {
            const std::string prefix = std::string("log CEndpoint::") + phase + " : ";
            const std::string step = line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : "";
            if (!step.empty() && step != "Invoked." && step != "Completed.")
                steps.push_back(std::string(phase) + ": " + step);
        }
    }
    return steps;
}

// Starts the child's endpoint and waits for the start's two results and, when they are expected,
// the start-up status.
void StartAndWait(CEndpointChild& child, bool expectStarted = true)
{
    child.Send("start");
    ASSERT_FALSE(child.WaitFor("start ").empty()) << child.Transcript();
    if (expectStarted) {
        ASSERT_EQ(child.WaitFor("initialize "), "initialize 1") << child.Transcript();
        ASSERT_EQ(child.WaitFor("start "), "start 1") << child.Transcript();
        ASSERT_EQ(child.WaitFor("startup "), "startup started") << child.Transcript();
    }
}

// Stops the core: no thread of it is left, and the child ends cleanly without a sanitizer report.
void TerminateAndFinish(CEndpointChild& child)
{
    EXPECT_EQ(child.Ask("terminate", "terminated ", 60s), "terminated 1") << child.Transcript();
    EXPECT_EQ(child.Finish(), 0) << child.Transcript();
    EXPECT_EQ(child.Errors().find("Sanitizer"), std::string::npos) << child.Errors();
    EXPECT_EQ(child.Errors().find("runtime error"), std::string::npos) << child.Errors();
}

TEST(EndpointStart, StepsRunInOrderAndOneStartedCompletesIt)
{
    CEndpointChild child;
    ASSERT_TRUE(child.Start());
    StartAndWait(child);
    if (HasFatalFailure())
        return;
    // The log "Log" update and everything else the completion caused has been handled once the
    // endpoint has answered a barrier after it.
    ASSERT_FALSE(child.Ask("barrier", "log CEndpoint::OnMessageReceived: received eMSG_LOGIN_STATUS_EVENT").empty())
        << child.Transcript();
    const std::vector<std::string> expected = {
        "Initialize(): Platform set-up",
        "Initialize(): Own MessageListener",
        "Initialize(): Installation and data paths",
        "Initialize(): HTTP client",
        "Initialize(): Adaptor Manager",
        "Initialize(): Configuration Manager",
        "Initialize(): Media Manager instantiation",
        "Initialize(): Log settings",
        "Initialize(): Media engine folders",
        "Initialize(): Torvix Logger",
        "Initialize(): QoS Manager",
        "Initialize(): Configuration overrides",
        "Initialize(): Account",
        "Start(): AdaptorManager AssignAdaptors",
        "Start(): Contact Manager",
        "Start(): Network Manager",
        "Start(): Media Manager",
        "Start(): Audio RTP port",
        "Start(): Security Manager",
        "Start(): Network start-up",
        "CompleteInitialization(): Configuration completion",
        "CompleteInitialization(): QoS media source",
        "CompleteInitialization(): Transport Manager",
        "CompleteInitialization(): Certificates",
        "CompleteInitialization(): Master Signaling Manager",
    };
    EXPECT_EQ(Steps(child), expected) << child.Transcript();
    const std::vector<std::string> lines = child.Lines();
    const auto at = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    EXPECT_LT(at("log CEndpoint::Initialize() Called."), at("log CEndpoint::Initialize() Completed."));
    EXPECT_LT(at("log CEndpoint::Initialize() Completed."), at("log CEndpoint::Start() Invoked."));
    EXPECT_LT(at("log CEndpoint::Start() : Network start-up"),
              at("log CEndpoint::OnMessageReceived: received eMSG_NETWORK_STATUS_EVENT, ready"));
    EXPECT_LT(at("log CEndpoint::CompleteInitialization() : Invoked."),
              at("log CEndpoint::CompleteInitialization() : Completed."));
    EXPECT_EQ(child.CountOf("startup "), 1) << child.Transcript();
    EXPECT_EQ(child.CountOf("network ready"), 1);
    // Nothing was configured to enrol or to download.
    EXPECT_EQ(child.Ask("certtask", "certtask "), "certtask 0");
    // The codec, SRTP, sound-server, audio processing, HTTP, Unicode and regular-expression
    // libraries and what they bind wait for their first use, not for the start.
    EXPECT_EQ(child.Ask("lazylibraries", "lazylibraries "), "lazylibraries none");
    TerminateAndFinish(child);
}

// The core the start built answers on the bus: the contact manager lists its contacts, the
// connector reports a refused connect as a socket connection event, and the engine writes below
// the configuration's log folder.
TEST(EndpointStart, TheStartedCoreAnswersOnTheBus)
{
    CEndpointChild child;
    ASSERT_TRUE(child.Start());
    StartAndWait(child);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(child.Ask("contacts", "contacts "), "contacts 0 0") << child.Transcript();

    const std::string connecting = child.Ask("connect " + std::to_string(peertest::FreePort(SOCK_STREAM)), "connecting ");
    ASSERT_NE(connecting, "connecting -1") << child.Transcript();
    const std::string handle = connecting.substr(std::string("connecting ").size());
    // eSOCKET_CONNECTION_EVENT_TYPE_DISCONNECTED: the connect was refused.
    EXPECT_EQ(child.WaitFor("socket " + handle + " "), "socket " + handle + " 3") << child.Transcript();

    const std::string folders = child.Ask("folders", "folders ");
    std::istringstream words(folders.substr(std::string("folders ").size()));
    std::string engine, logs, data;
    words >> engine >> logs >> data;
    EXPECT_EQ(logs, child.home + "/logs/");
    EXPECT_EQ(data, DataFolder(child.home));
    EXPECT_EQ(engine.rfind(logs, 0), 0u) << "the engine's folder " << engine << " lies below " << logs;
    TerminateAndFinish(child);
}

// The configuration the first run leaves in its data folder is what a second run starts with:
// the start-up's clearing of the configuration touches nothing stored.
TEST(EndpointStart, ASecondRunReadsTheConfigurationCacheBack)
{
    std::string home;
    {
        CEndpointChild first;
        ASSERT_TRUE(first.Start());
        home = first.home;
        StartAndWait(first);
        if (HasFatalFailure())
            return;
        // DialPlanAreaCode: stored and cached at once.
        EXPECT_EQ(first.Ask("set 462 0711", "set "), "set 0");
        // The built-in roots were decoded ahead; the device's certificate is made during this start.
        EXPECT_EQ(first.Ask("shared", "shared "), "shared 3 0");
        EXPECT_EQ(first.Ask("terminate", "terminated ", 60s), "terminated 1") << first.Transcript();
        EXPECT_EQ(first.Finish(), 0) << first.Transcript();
        ASSERT_TRUE(Exists(DataFolder(home) + "configcache.xml"));

        CEndpointChild second(home);
        ASSERT_TRUE(second.Start());
        StartAndWait(second);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(second.Ask("get 462", "value "), "value 0711") << second.Transcript();
        // The next start finds the stored certificate and decodes it ahead too.
        EXPECT_EQ(second.Ask("shared", "shared "), "shared 3 1");
        TerminateAndFinish(second);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

// ---- the debug logs ---------------------------------------------------------------------------

// With DebugEnabled off nothing is opened at the start; a "Log" update of DebugEnabled then
// attaches the main log (in a folder of the user's own), the engine trace, the profile-server and
// the SIP message logs (these two write once the profile server or a line is in use), and the next
// one ends them all.
TEST(EndpointLogging, DebugEnabledSwitchesTheLogs)
{
    struct SRow {
        bool atStart;
        std::vector<const char*> updates; // the values DebugEnabled takes one after the other
        const char* state;                // the four logs once the last update was applied
        bool mainLog;                     // whether a main log was opened at all
    };
    for (const SRow& row : {SRow{false, {}, "logstate 0000", false}, SRow{false, {"1"}, "logstate 1111", true},
                            SRow{false, {"1", "0"}, "logstate 0000", true}, SRow{true, {}, "logstate 1111", true}}) {
        SCOPED_TRACE(std::string("at start ") + (row.atStart ? "on" : "off") + ", updates " +
                     std::to_string(row.updates.size()));
        CEndpointChild child;
        WriteLocalConfiguration(child.home, {{"DebugEnabled", row.atStart ? "1" : "0"}});
        ASSERT_TRUE(child.Start());
        StartAndWait(child);
        if (HasFatalFailure())
            return;
        for (const char* value : row.updates) {
            EXPECT_EQ(child.Ask(std::string("set 333 ") + value, "set "), "set 0");
            const std::string wanted = std::string(value) == "1" ? "logstate 1111" : "logstate 0000";
            // The update reaches the endpoint's thread on its own time.
            for (int i = 0; i < 400 && child.Ask("logstate", "logstate ") != wanted; ++i)
                std::this_thread::sleep_for(5ms);
        }
        if (row.atStart)
            for (int i = 0; i < 400 && child.Ask("logstate", "logstate ") != row.state; ++i)
                std::this_thread::sleep_for(5ms);
        EXPECT_EQ(child.Ask("logstate", "logstate "), row.state);
        const std::string logs = child.home + "/logs/";
        if (std::string(row.state) == "logstate 1111") {
            EXPECT_EQ(ModeOf(logs), 0700u);
            EXPECT_EQ(ModeOf(logs + "backup"), 0700u);
            EXPECT_EQ(ModeOf(logs + "EndpointLog.txt"), 0600u);
            EXPECT_EQ(ModeOf(logs + "WebRTCAdaptorTrace.txt"), 0600u);
        }
        // Once stopped, everything the start and the updates caused has happened.
        TerminateAndFinish(child);
        EXPECT_EQ(Exists(logs + "EndpointLog.txt"), row.mainLog);
        if (row.mainLog) {
            EXPECT_NE(endpointtest::ReadFile(logs + "EndpointLog.txt").find("Torvix Logging now enabled."),
                      std::string::npos);
        }
    }
}

// Only a "Log" update that names DebugEnabled re-applies the log settings: one for another
// parameter of the group, or of another group for the same parameter, leaves the logger as it is.
TEST(EndpointLogging, OnlyTheLogUpdateOfDebugEnabledReappliesTheSettings)
{
    CEndpointChild child;
    ASSERT_TRUE(child.Start());
    StartAndWait(child);
    if (HasFatalFailure())
        return;
    // The settings the completion applied are in place once the endpoint has handled what came
    // before a barrier.
    ASSERT_FALSE(child.Ask("barrier", "log CEndpoint::OnMessageReceived: received eMSG_LOGIN_STATUS_EVENT").empty());
    const std::string before = child.Ask("loglevel", "loglevel ");
    ASSERT_EQ(before.substr(0, 10), "loglevel 7") << before;
    // LocalLogLevel changed: its own announcement (Log, 336) comes from the configuration.
    EXPECT_EQ(child.Ask("set 336 6", "set "), "set 0");
    struct SRow {
        const char* type;
        int param;
    };
    for (const SRow& row : {SRow{"Log", 336}, SRow{"Video", 333}, SRow{"Log", -1}}) {
        SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.param));
        child.Send(std::string("announce ") + row.type + " " + std::to_string(row.param));
        ASSERT_FALSE(child.Ask("barrier", "log CEndpoint::OnMessageReceived: received eMSG_LOGIN_STATUS_EVENT").empty());
        EXPECT_EQ(child.Ask("loglevel", "loglevel "), before);
    }
    child.Send("announce Log 333");
    // At level 6 the barrier's debug line no longer passes; the level shows the update applied.
    for (int i = 0; i < 400 && child.Ask("loglevel", "loglevel ").substr(0, 10) != "loglevel 6"; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(child.Ask("loglevel", "loglevel ").substr(0, 10), "loglevel 6");
    TerminateAndFinish(child);
}

// The category list as the logger gets it: an empty list enables every category.
TEST(EndpointLogging, AnEmptyCategoryListLogsAll)
{
    struct SRow {
        const char* list;
        bool all;
    };
    for (const SRow& row : {SRow{"", true}, SRow{"UI", false}}) {
        SCOPED_TRACE(std::string("LogCategoryList \"") + row.list + "\"");
        CEndpointChild child;
        ASSERT_TRUE(child.Start());
        StartAndWait(child);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(child.Ask(std::string("set 337 ") + row.list, "set "), "set 0");
        // Applied at the next update of DebugEnabled.
        child.Send("announce Log 333");
        ASSERT_FALSE(child.Ask("barrier", "log CEndpoint::OnMessageReceived: received eMSG_LOGIN_STATUS_EVENT").empty());
        const std::string level = child.Ask("loglevel", "loglevel ");
        const int categories = std::stoi(level.substr(level.rfind(' ') + 1));
        EXPECT_EQ(categories, row.all ? 62 : 1) << level;
        TerminateAndFinish(child);
    }
}

// "Log" updates of DebugEnabled arriving on the listener thread while the main thread still runs
// the start's logging steps: the two never meet on the same state unguarded.
TEST(EndpointLogging, UpdatesDuringInitializeAreSerialised)
{
    CEndpointChild child;
    ASSERT_TRUE(child.Start({"--log-storm"}));
    StartAndWait(child);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(child.Ask("logstate", "logstate "), "logstate 1111");
    TerminateAndFinish(child);
}

// ---- failures ---------------------------------------------------------------------------------

// A log folder that cannot be made leaves the main log off and ends the first step at the logger:
// neither the QoS manager nor the overrides nor the account are reached.
TEST(EndpointFailures, NoLogFolderEndsInitializeAtTheLogger)
{
    CEndpointChild child;
    std::ofstream(child.home + "/plain-file") << "not a folder";
    ASSERT_TRUE(child.Start({"--logs", child.home + "/plain-file/logs/", "--uas-port", "5999", "--user", "alice"}));
    child.Send("start");
    EXPECT_EQ(child.WaitFor("initialize "), "initialize 0") << child.Transcript();
    EXPECT_FALSE(child.WaitFor("log CEndpoint::Start(): - Torvix Logger not initialized.").empty());
    ASSERT_FALSE(child.WaitFor("start ").empty());
    const std::vector<std::string> steps = Steps(child);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "Initialize(): QoS Manager"), 0);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "Initialize(): Configuration overrides"), 0);
    EXPECT_EQ(child.Ask("overrides", "overrides "), "overrides -1");
    EXPECT_EQ(child.Ask("credentials", "credentials "), "credentials [] nopassword");
    TerminateAndFinish(child);
}

// An audio adaptor that does not initialise: no media manager, so Initialize fails at its step and
// Start at the media manager's, before the network is started; nothing crashes and no "started"
// ever comes.
TEST(EndpointFailures, AnAudioAdaptorThatFailsLeavesTheStartUnfinished)
{
    CEndpointChild child;
    ASSERT_TRUE(child.Start({"--failing-audio"}));
    child.Send("start");
    EXPECT_EQ(child.WaitFor("initialize "), "initialize 0") << child.Transcript();
    EXPECT_EQ(child.WaitFor("start "), "start 0") << child.Transcript();
    EXPECT_FALSE(child.WaitFor("log CEndpoint::InstantiateMediaManager: - Audio Adaptor initialized failed.").empty());
    EXPECT_FALSE(child.WaitFor("log CEndpoint::Start(): - Media Manager not initialized.").empty());
    const std::vector<std::string> steps = Steps(child);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "Start(): Network start-up"), 0);
    // Once stopped, nothing is left that could still announce the start.
    TerminateAndFinish(child);
    EXPECT_EQ(child.CountOf("startup "), 0) << child.Transcript();
}

// The start-up record's credentials: a user name alone hands an empty password, a password alone
// hands nothing; the password never reaches a log.
TEST(EndpointFailures, CredentialsAreHandedOnlyWithAUserName)
{
    struct SRow {
        std::vector<std::string> arguments;
        std::string handed;
    };
    const std::string password = "Ov3rride-Secret";
    for (const SRow& row : {SRow{{"--user", "alice"}, "credentials [alice] nopassword"},
                            SRow{{"--password", password}, "credentials [] nopassword"},
                            SRow{{"--user", "alice", "--password", password}, "credentials [alice] password"}}) {
        SCOPED_TRACE(row.handed);
        CEndpointChild child;
        ASSERT_TRUE(child.Start(row.arguments));
        StartAndWait(child);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(child.Ask("credentials", "credentials "), row.handed);
        EXPECT_EQ(child.CoreLog().find(password), std::string::npos);
        EXPECT_EQ(endpointtest::ReadFile(child.home + "/logs/EndpointLog.txt").find(password), std::string::npos);
        TerminateAndFinish(child);
    }
}

} // namespace
