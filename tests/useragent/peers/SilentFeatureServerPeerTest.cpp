// The user agent service over the real endpoint against a Kamailio that relays the feature-status
// SUBSCRIBE to a feature server that has died (a socket that never answers), while registrations
// and calls are served: calls go out at once after the login, while the subscription waits, and
// when the SUBSCRIBE ends unanswered only it has failed: two calls (one held) and the registration
// stay, and an incoming call still reaches the line.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CoreOnCallServer.h"
#include "../../peers/RegisterContact.h"
#include "../PeerWorldSupport.h"

namespace {

using ServiceTest::CRecordingDelegate;
using ServiceTest::CTestMainThread;
using Lines = std::vector<std::string>;

std::string Scenario(const char* folder, const char* name)
{
    return std::string(ORSAVEL_TEST_DIR) + "/../../" + folder + "/" + name;
}

class Sipp : public peertest::Sipp {
public:
    Sipp() { calls = 1; }
};

// A UDP socket on 127.0.0.1 that is never read: the dead server keeps its port, so nothing (not
// even an ICMP error) answers what is sent to it.
struct DeadServer {
    DeadServer()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
    }
    ~DeadServer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Whether a datagram has come (it stays unread).
    bool Received() const
    {
        char byte;
        return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }
    int fd = -1;
    int port = 0;
};

struct World {
    DeadServer features;
    peertest::CoreOnCallServer core;
    CTestMainThread main;
    CRecordingDelegate delegate;
    std::unique_ptr<ServiceTest::CFileSink> log;
};

World* g_World = nullptr;

class SilentFeatureServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        w.core.kamailio.markers = {{"@FEATURESERVER@", "127.0.0.1:" + std::to_string(w.features.port)}};
        if (!w.core.StartServer("orsavel-silent-features", "feature-server-kamailio.cfg",
                                {{"alice", "s3cret"}, {"bob", "bobpw"}, {"carol", "carolpw"}}))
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
        if (w.log)
            Utils::CLogger::Instance().RemoveAdaptor(w.log.get());
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (!g_World->core.missing.empty())
            GTEST_SKIP() << g_World->core.missing;
        ASSERT_GT(g_World->features.port, 0);
        ASSERT_TRUE(g_World->core.failure.empty()) << g_World->core.failure;
        g_World->delegate.ignored = {"videoSupportChanged", "voiceMailNumberChanged", "connectionEstablishedToSIPServer"};
    }

    static World& W() { return *g_World; }
    static UserAgent& Agent() { return *g_World->core.agent; }
    static int Count(const std::string& line)
    {
        const Lines& lines = g_World->delegate.lines;
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    static size_t Mark() { return W().delegate.lines.size(); }
    // The lines from `from` on that begin with the prefix.
    static std::vector<std::string> Since(size_t from, const std::string& prefix)
    {
        std::vector<std::string> found;
        const Lines& lines = W().delegate.lines;
        for (size_t i = std::min(from, lines.size()); i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0)
                found.push_back(lines[i]);
        return found;
    }
    ::testing::AssertionResult Hears(const std::string& prefix, size_t from, int seconds = 20)
    {
        if (W().main.RunUntil([&] { return !Since(from, prefix).empty(); }, std::chrono::seconds(seconds)))
            return ::testing::AssertionSuccess();
        std::string all;
        for (size_t i = from; i < W().delegate.lines.size(); ++i)
            all += "\n  " + W().delegate.lines[i];
        return ::testing::AssertionFailure() << "no \"" << prefix << "\" among" << all;
    }
    void Register(const std::string& user, const Sipp& answering)
    {
        std::string log;
        ASSERT_TRUE(peertest::RegisterContact(user, user + "pw", answering.port, W().core.kamailio.port, &log)) << log;
    }
    WJCallRef Call(const std::string& number, size_t* from)
    {
        *from = Mark();
        Agent().placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension(number, ""), false);
        const ::testing::AssertionResult established = Hears("callEstablished", *from);
        EXPECT_TRUE(established) << W().core.kamailio.Log();
        return established ? W().delegate.calls.back() : nullptr;
    }
};

TEST_F(SilentFeatureServer, AnUnansweredSubscribeEndsOnlyItself)
{
    Sipp held, active;
    ASSERT_TRUE(held.Start({"-sf", Scenario("signal/peers", "call-uas-hold.xml")}));
    ASSERT_TRUE(active.Start({"-sf", Scenario("signal/peers", "call-uas.xml")}));
    Register("bob", held);
    Register("carol", active);

    ASSERT_TRUE(W().core.SelectAlice(0));
    const size_t login = Mark();
    Agent().connect();
    ASSERT_TRUE(Hears("userLoginSuccess", login, 30)) << W().core.kamailio.Log();
    // The SUBSCRIBE is out and waits; the line takes calls all the same.
    ASSERT_TRUE(W().main.RunUntil([] { return W().features.Received(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(Since(login, "features").empty()) << "the subscription was answered";
    size_t from = 0;
    const WJCallRef first = Call("bob", &from);
    ASSERT_NE(first, nullptr) << held.Log();
    EXPECT_TRUE(Since(from, "failedCall").empty());
    from = Mark();
    first->holdCall();
    ASSERT_TRUE(Hears("callHeld", from));
    const WJCallRef second = Call("carol", &from);
    ASSERT_NE(second, nullptr) << active.Log();
    EXPECT_TRUE(Since(login, "errorOccurred").empty());

    // Our transaction for the SUBSCRIBE ends unanswered (the proxy waits longer).
    from = Mark();
    ASSERT_TRUE(Hears("featuresUnAvailable", login, 60));
    EXPECT_TRUE(Since(login, "connectionLostToSIPServer").empty());
    EXPECT_TRUE(Since(login, "callEnded").empty());
    EXPECT_EQ(Agent().findAllCalls().size(), 2u);
    EXPECT_EQ(first->stateCall(), WJCall::kStateOnHold);
    EXPECT_EQ(second->stateCall(), WJCall::kStateOnCall);

    // The registration stands: a caller reaches the line through the proxy.
    Sipp caller;
    from = Mark();
    ASSERT_TRUE(caller.Start({"-sf", Scenario("signal/peers", "call-uac.xml"), "-s", "alice",
                              "127.0.0.1:" + std::to_string(W().core.kamailio.port)}));
    EXPECT_TRUE(Hears("incomingCall", from)) << caller.Log();

    for (const WJCallRef& call : Agent().findAllCalls())
        call->endCall();
    EXPECT_TRUE(W().main.RunUntil([] { return Agent().findAllCalls().empty(); }, std::chrono::seconds(20)));
}

} // namespace
