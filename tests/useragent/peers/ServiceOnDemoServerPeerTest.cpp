// The user agent service over the real endpoint against the demo's own call server
// (scripts/demo/kamailio.cfg, as scripts/run starts it) on 127.0.0.1, with a phone played by sipp that
// registers as linphone-desktop does, asking for a GRUU, and answers with it as its Contact: the
// ACK of our call, our hold and our REFER reach it through the call server, and the transfer's
// NOTIFYs it sends as linphone-desktop sends them are answered and complete the transfer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CoreOnCallServer.h"
#include "../PeerWorldSupport.h"

namespace {

using ServiceTest::CRecordingDelegate;
using ServiceTest::CTestMainThread;
using Lines = std::vector<std::string>;

constexpr const char* kDomain = "orsavel.demo";

struct World {
    peertest::CoreOnCallServer core;
    CTestMainThread main;
    CRecordingDelegate delegate;
    std::unique_ptr<ServiceTest::CFileSink> log;
};

World* g_World = nullptr;

class ServiceOnDemoServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        // The demo's configuration as scripts/run fills it in, but for its users, which the test's
        // server keeps in db_text with their passwords (the demo's SQLite table holds HA1 values),
        // and for its echo, line and feature servers, which this test does not start.
        w.core.kamailio.tables = {"presentity", "active_watchers", "watchers", "xcap"};
        w.core.kamailio.markers = {{"db_sqlite.so", "db_text.so"},
                                   {"modparam(\"auth_db\", \"calculate_ha1\", 0)",
                                    "modparam(\"auth_db\", \"calculate_ha1\", 1)\n"
                                    "modparam(\"auth_db\", \"password_column\", \"password\")"},
                                   {"@REALM@", kDomain},
                                   {"@FEATURES@", "127.0.0.1:9"},
                                   {"@LINES@", "127.0.0.1:9"},
                                   {"@ECHO@", "127.0.0.1:9"}};
        if (!w.core.StartServer("orsavel-demo-server", "../../../scripts/demo/kamailio.cfg",
                                {{"alice", "s3cret"}, {"1002", "1002pw"}}))
            return;
        w.log = std::make_unique<ServiceTest::CFileSink>(w.core.home + "/core.log");
        ServiceTest::LogEverythingTo(*w.log);
        if (!w.core.StartAgent(w.main, &w.delegate, [&] {
                return w.main.RunUntil([&] { return Count("userAgentDidInitialize") > 0; }, std::chrono::seconds(60));
            }))
            return;
        // alice of the demo's domain, as the demo's account set-up has it: the server on 127.0.0.1,
        // the domain the call server's own.
        Config::CConfigurationManager::Instance()->SetParameter(Config::eDefaultSipPort, w.core.kamailio.port);
        auto account = std::make_shared<WJAccount>();
        account->setExtension("alice");
        account->setPassword("s3cret");
        account->setSipDomain(kDomain);
        account->setSipProxy("127.0.0.1");
        account->setSipTransport(0);
        w.core.agent->setAccount(account);
        if (!w.core.agent->selectNextSIPServer()) {
            w.core.failure = "no call server to select";
            return;
        }
        w.core.agent->connect();
        if (!w.main.RunUntil([&] { return Count("userLoginSuccess") > 0; }, std::chrono::seconds(30)))
            w.core.failure = "the login did not succeed: " + w.core.kamailio.Log();
    }
    static void TearDownTestSuite()
    {
        World& w = *g_World;
        w.core.Stop([&] { w.main.RunPending(); }, ::testing::UnitTest::GetInstance()->Failed());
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
    }

    static int Count(const std::string& line)
    {
        const Lines& lines = g_World->delegate.lines;
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    static size_t Mark() { return g_World->delegate.lines.size(); }
    ::testing::AssertionResult Hears(const std::string& prefix, size_t from, int seconds = 20)
    {
        const Lines& lines = g_World->delegate.lines;
        const auto heard = [&] {
            return std::any_of(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end(),
                               [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        };
        if (g_World->main.RunUntil(heard, std::chrono::seconds(seconds)))
            return ::testing::AssertionSuccess();
        std::string all;
        for (size_t i = from; i < lines.size(); ++i)
            all += "\n  " + lines[i];
        return ::testing::AssertionFailure() << "no \"" << prefix << "\" among" << all;
    }
};

// 1002 registers with its instance and asks for a GRUU; its answer to our call names the GRUU as its
// Contact. Every request of ours inside the call has that GRUU as its Request-URI, which the call
// server resolves through its location table: the phone gets the ACK, the hold and the REFER, and
// its two NOTIFYs, the last with "terminated;reason=reason=noresource", are answered 200, after
// which the transferred call ends.
TEST_F(ServiceOnDemoServer, APhoneWithAGruuGetsOurAckHoldAndReferAndItsNotifiesEndTheTransfer)
{
    const std::string uuid = "5d0c2f9e-6f4b-4b1e-9d3a-0b1f4c2e7a11";
    peertest::Sipp phone;
    phone.calls = 1;
    ASSERT_TRUE(phone.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/gruu-transferee.xml", "-s", "1002", "-key",
                             "domain", kDomain, "-key", "uuid", uuid}));
    peertest::Sipp registering;
    registering.calls = 1;
    ASSERT_TRUE(registering.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/gruu-register.xml", "-s", "1002", "-au",
                                   "1002", "-ap", "1002pw", "-key", "contact_port", std::to_string(phone.port), "-key",
                                   "domain", kDomain, "-key", "uuid", uuid,
                                   "127.0.0.1:" + std::to_string(g_World->core.kamailio.port)}));
    ASSERT_EQ(registering.Wait(20000), 0) << registering.Log() << g_World->core.kamailio.Log();

    UserAgent& agent = *g_World->core.agent;
    size_t from = Mark();
    agent.placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("1002", ""), false);
    ASSERT_TRUE(Hears("callEstablished", from)) << phone.Log() << g_World->core.kamailio.Log();
    const WJCallRef call = g_World->delegate.calls.back();
    from = Mark();
    call->holdCall();
    ASSERT_TRUE(Hears("callHeld", from)) << phone.Log() << g_World->core.kamailio.Log();
    from = Mark();
    call->transferToExtension("1003");
    EXPECT_TRUE(Hears("callEnded #" + std::to_string(call->callId()), from, 30)) << phone.Log();
    EXPECT_EQ(phone.Wait(20000), 0) << phone.Log() << g_World->core.kamailio.Log();
    // The call server put the phone's registered contact in place of the GRUU.
    const std::string messages = phone.Messages();
    EXPECT_NE(messages.find("REFER sip:1002@127.0.0.1:" + std::to_string(phone.port)), std::string::npos) << messages;
    EXPECT_FALSE(agent.hasCalls());
}

} // namespace
