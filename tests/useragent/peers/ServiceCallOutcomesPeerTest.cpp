// What becomes of the user's calls, as the user agent service over the real endpoint reports it,
// logged in as alice at a Kamailio on 127.0.0.1 that sends each of her calls to one far end (a
// sipp, tests/useragent/peers/outcomes-uas.xml) with the request URI she sent: a typed SIP address
// leaves as typed and a number with its dialling rule; a far end's refusal reaches the delegate
// with its own result code; a call that rings is delivered before it is answered; the far end's
// hold and resume are the call's held-by-other mark; and an incoming call the user rejects is
// answered 603 and ends rejected, not missed.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CoreOnCallServer.h"
#include "../PeerWorldSupport.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/dial/DialingRulesMgr.h"

namespace {

using ServiceTest::CRecordingDelegate;
using ServiceTest::CTestMainThread;
using Lines = std::vector<std::string>;

struct World {
    peertest::CoreOnCallServer core;
    peertest::Sipp farEnd;
    CTestMainThread main;
    CRecordingDelegate delegate;
    std::unique_ptr<ServiceTest::CFileSink> log;
    bool loggedIn = false;
};

World* g_World = nullptr;

class ServiceCallOutcomes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        if (!peertest::Kamailio::Installed() || !peertest::Sipp::Installed()) {
            w.core.missing = "kamailio or sipp is not installed";
            return;
        }
        // The far end serves every call of the suite.
        w.farEnd.timeout = "900s";
        if (!w.farEnd.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/outcomes-uas.xml"})) {
            w.core.failure = "the far end did not start: " + w.farEnd.Log();
            return;
        }
        w.core.kamailio.markers = {{"@FAREND@", "127.0.0.1:" + std::to_string(w.farEnd.port)}};
        if (!w.core.StartServer("orsavel-outcomes", "outcomes-kamailio.cfg", {{"alice", "s3cret"}}))
            return;
        w.log = std::make_unique<ServiceTest::CFileSink>(w.core.home + "/core.log");
        ServiceTest::LogEverythingTo(*w.log);
        w.core.StartAgent(w.main, &w.delegate, [&] {
            return w.main.RunUntil([&] { return Count("userAgentDidInitialize") > 0; }, std::chrono::seconds(60));
        });
    }
    static void TearDownTestSuite()
    {
        World& w = *g_World;
        w.core.Stop([&] { w.main.RunPending(); }, ::testing::UnitTest::GetInstance()->Failed());
        w.farEnd.Stop();
        if (w.log)
            Utils::CLogger::Instance().RemoveAdaptor(w.log.get());
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (!g_World->core.missing.empty())
            GTEST_SKIP() << g_World->core.missing;
        ASSERT_TRUE(g_World->core.failure.empty()) << g_World->core.failure;
        g_World->delegate.ignored = {"videoSupportChanged", "voiceMailNumberChanged", "connectionEstablishedToSIPServer"};
        if (!g_World->loggedIn) {
            ASSERT_TRUE(g_World->core.SelectAlice(0));
            const size_t from = Mark();
            Agent().connect();
            ASSERT_TRUE(Hears("userLoginSuccess", from, 30)) << g_World->core.kamailio.Log();
            g_World->loggedIn = true;
        }
    }

    static UserAgent& Agent() { return *g_World->core.agent; }
    static CRecordingDelegate& Delegate() { return g_World->delegate; }
    static size_t Mark() { return Delegate().lines.size(); }
    static int Count(const std::string& line)
    {
        const Lines& lines = g_World->delegate.lines;
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    static Lines Since(size_t from)
    {
        const Lines& lines = Delegate().lines;
        return Lines(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end());
    }
    static bool Heard(const std::string& prefix, size_t from)
    {
        const Lines since = Since(from);
        return std::any_of(since.begin(), since.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }
    ::testing::AssertionResult Hears(const std::string& prefix, size_t from, int seconds = 20)
    {
        if (g_World->main.RunUntil([&] { return Heard(prefix, from); }, std::chrono::seconds(seconds)))
            return ::testing::AssertionSuccess();
        std::string all;
        for (const std::string& line : Since(from))
            all += "\n  " + line;
        return ::testing::AssertionFailure() << "no \"" << prefix << "\" among" << all;
    }
    ::testing::AssertionResult Becomes(const std::function<bool()>& done, int seconds = 20)
    {
        if (g_World->main.RunUntil(done, std::chrono::seconds(seconds)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << g_World->farEnd.Log();
    }
    // Places the call as the window does with what the user typed; the call's id.
    // The sign-in is told before the line is active: a call placed in between is refused as not
    // registered (15) or in the wrong state (17), and placed again.
    int Place(const std::string& typed, size_t& from)
    {
        for (int attempt = 0;; ++attempt) {
            from = Mark();
            Agent().placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension(typed, ""), true);
            g_World->main.RunUntil([&] { return Heard("callInitiated", from) || Heard("errorOccurred", from); },
                                   std::chrono::seconds(20));
            const bool early = Heard("errorOccurred !15", from) || Heard("errorOccurred !17", from);
            if (!early || attempt == 9)
                break;
            g_World->main.RunUntil([] { return false; }, std::chrono::milliseconds(500));
        }
        if (!Hears("callInitiated", from)) {
            ADD_FAILURE() << ::testing::PrintToString(Since(from)) << g_World->core.kamailio.Log();
            return -1;
        }
        for (const WJCallRef& call : Delegate().calls)
            if (Heard("callInitiated #" + std::to_string(call->callId()) + "/", from))
                return call->callId();
        return -1;
    }
    // The refused call's failure heard; it stays listed until ended, so the user ends it, as from
    // its panel, and its end is heard.
    ::testing::AssertionResult RefusedAndEnded(int id, size_t from)
    {
        const std::string call = " #" + std::to_string(id) + "/";
        if (::testing::AssertionResult failed = Hears("failedCall" + call, from); !failed)
            return failed << g_World->farEnd.Log();
        if (const WJCallRef refused = Call(id))
            refused->endCall();
        return Hears("callEnded" + call, from);
    }
    static WJCallRef Call(int id)
    {
        for (auto it = Delegate().calls.rbegin(); it != Delegate().calls.rend(); ++it)
            if ((*it)->callId() == id)
                return *it;
        return nullptr;
    }
};

// Each typed address and the request line the far end read, in order; the far end refuses each
// with 480. The dialling rules (on here) rewrite the number only. A sips: address is not placed over UDP.
TEST_F(ServiceCallOutcomes, TypedAddressesLeaveAsTypedAndANumberWithItsDiallingRule)
{
    Config::CConfigurationManager* configuration = Config::CConfigurationManager::Instance();
    configuration->SetParameter(Config::eUserEnableDialingRules, 1);
    const std::string ruled =
        ServiceTest::N(Control::CDialingRulesMgr::Instance()->ApplyDialingRulesToNumber(L"2000"));
    const std::string port = std::to_string(g_World->farEnd.port);
    const std::vector<std::pair<std::string, std::string>> table = {
        {"sip:1003@orsavel.demo", "sip:1003@orsavel.demo"},
        {"1003@orsavel.demo", "sip:1003@orsavel.demo"},
        {"sip:1003@127.0.0.1:" + port, "sip:1003@127.0.0.1:" + port},
        {"1003@[::1]:5099", "sip:1003@[::1]:5099"},
        {"486@127.0.0.1:5099", "sip:486@127.0.0.1:5099"},
        {"2000", "sip:" + ruled + "@127.0.0.1"},
    };
    // The rules here put the outside-line code before a short number (2000 goes as 92000, 486 as
    // 9486): what the typed addresses keep clear of.
    EXPECT_NE(ruled, "2000");
    for (const auto& [typed, uri] : table) {
        SCOPED_TRACE(typed);
        size_t from = 0;
        const int id = Place(typed, from);
        ASSERT_GE(id, 0);
        ASSERT_TRUE(RefusedAndEnded(id, from));
        EXPECT_NE(g_World->farEnd.Messages().find("INVITE " + uri + " SIP/2.0\r\n"), std::string::npos)
            << g_World->farEnd.Messages().substr(g_World->farEnd.Messages().rfind("INVITE "), 200);
    }
    // A sips: address, which the line over UDP cannot reach, is refused with its own code before
    // anything is sent, and no call is made.
    const size_t from = Mark();
    const size_t sent = g_World->farEnd.Messages().size();
    Agent().placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("sips:1003@orsavel.demo", ""), true);
    EXPECT_TRUE(Hears("errorOccurred !76", from));
    EXPECT_FALSE(Heard("callInitiated", from));
    EXPECT_EQ(g_World->farEnd.Messages().find("sips:", sent), std::string::npos);
    configuration->SetParameter(Config::eUserEnableDialingRules, 0);
}

// The far end refuses before it answers: the delegate hears the call failed with the refusal's own
// result code, then, once the user ends it, ended.
TEST_F(ServiceCallOutcomes, AFarEndsRefusalReachesTheDelegateWithItsOwnCode)
{
    const std::vector<std::pair<std::string, int>> table = {
        {"603", 75}, {"486", 52}, {"600", 52}, {"404", 45}, {"604", 45}, {"480", 48},
    };
    for (const auto& [user, code] : table) {
        SCOPED_TRACE(user);
        size_t from = 0;
        const int id = Place("sip:" + user + "@127.0.0.1", from);
        ASSERT_GE(id, 0);
        const std::string call = " #" + std::to_string(id) + "/";
        ASSERT_TRUE(RefusedAndEnded(id, from));
        const Lines since = Since(from);
        EXPECT_NE(std::find(since.begin(), since.end(), "failedCall" + call + "1 !" + std::to_string(code)), since.end())
            << ::testing::PrintToString(since);
    }
}

// A call rings at the far end: delivered at its 180, still not answered; ended by the user it is
// cancelled, and nothing reports it failed.
TEST_F(ServiceCallOutcomes, ACallThatRingsIsDelivered)
{
    size_t from = 0;
    const int id = Place("sip:ringing@127.0.0.1", from);
    ASSERT_GE(id, 0);
    const std::string call = " #" + std::to_string(id) + "/";
    ASSERT_TRUE(Hears("callDelivered" + call + "1", from)) << g_World->farEnd.Log();
    const WJCallRef ringing = Call(id);
    ASSERT_NE(ringing, nullptr);
    EXPECT_TRUE(ringing->delivered());
    EXPECT_FALSE(ringing->isAnswered());
    EXPECT_TRUE(ringing->isRinging());
    ringing->endCall();
    ASSERT_TRUE(Hears("callEnded" + call, from));
    EXPECT_FALSE(Heard("failedCall" + call, from));
    EXPECT_FALSE(ringing->missed());
}

// The far end answers, then holds the call and resumes it: held by the other party while it holds,
// and never held on this side.
TEST_F(ServiceCallOutcomes, TheFarEndsHoldAndResumeMarkTheCallHeldByTheOther)
{
    size_t from = 0;
    const int id = Place("sip:hold@127.0.0.1", from);
    ASSERT_GE(id, 0);
    const std::string call = " #" + std::to_string(id) + "/";
    ASSERT_TRUE(Hears("callEstablished" + call, from)) << g_World->farEnd.Log();
    const WJCallRef held = Call(id);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->delivered());
    ASSERT_TRUE(Becomes([&] { return held->heldByOther(); }));
    EXPECT_TRUE(held->isStateOnCall());
    EXPECT_FALSE(held->isOnHold());
    ASSERT_TRUE(Becomes([&] { return !held->heldByOther(); }));
    EXPECT_TRUE(held->isStateOnCall());
    held->endCall();
    ASSERT_TRUE(Hears("callEnded" + call, from));
    EXPECT_FALSE(Heard("failedCall" + call, from));
    EXPECT_FALSE(Heard("callHeld" + call, from));
}

// A caller (sipp through Kamailio) is rejected while the call rings: it hears 603, and the call
// ends rejected, not missed.
TEST_F(ServiceCallOutcomes, ARejectedCallAnswers603AndIsNotMissed)
{
    peertest::Sipp caller;
    caller.calls = 1;
    const size_t from = Mark();
    ASSERT_TRUE(caller.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/rejected-uac.xml", "-s", "alice",
                              "127.0.0.1:" + std::to_string(g_World->core.kamailio.port)}));
    ASSERT_TRUE(Hears("incomingCall", from)) << caller.Log();
    const WJCallRef call = Delegate().calls.back();
    ASSERT_TRUE(call->incoming());
    call->endCall();
    ASSERT_TRUE(Hears("callEnded #" + std::to_string(call->callId()) + "/", from)) << caller.Log();
    EXPECT_EQ(caller.Wait(20000), 0) << caller.Log();
    EXPECT_TRUE(call->rejected());
    EXPECT_FALSE(call->missed());
}

} // namespace
