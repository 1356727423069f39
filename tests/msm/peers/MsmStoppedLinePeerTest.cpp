// Emergency call-backs and ordinary calls reaching a line behind Kamailio (the registrar with its
// table of users, also the configured proxy): a line whose activation waits (the call server holds
// the feature-status SUBSCRIBE) and still takes calls, a line in permissive mode (no REGISTER at
// all), and an anonymous line that is active without being registered. An emergency call-back is
// one only when it comes from the proxy, and it is answered without ringing while the line is not
// registered.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../peers/ChildProcess.h"
#include "../../peers/Registrar.h"
#include "../../peers/Sipp.h"
#include "EndpointWorld.h"

using msmpeer::CEndpointWorld;

namespace {

// A call server that takes the SUBSCRIBE and never answers it.
std::string HoldingCallServer(const std::string& directory)
{
    const std::string path = directory + "/holding-call-server.xml";
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="holding call server">
  <recv request="SUBSCRIBE"/>
  <pause milliseconds="60000"/>
</scenario>
)";
    return path;
}

// A caller whose To names the given user at 127.0.0.1; it expects the code, and after a 200
// acknowledges it and hangs up.
std::string CallerScenario(const std::string& directory, const std::string& name, const std::string& requestUri,
                           const std::string& toUser, int code)
{
    const std::string path = directory + "/caller-" + name + ".xml";
    std::ofstream out(path);
    out << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="caller">
  <send retrans="500">
    <![CDATA[
INVITE )" << requestUri << R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: caller <sip:psap@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:)" << toUser << R"(@127.0.0.1>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: sip:psap@[local_ip]:[local_port]
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=psap 1 1 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000

]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
)";
    if (code == 200) {
        out << R"(  <recv response="200" rrs="true"/>
  <send>
    <![CDATA[
ACK [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: caller <sip:psap@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
[last_To:]
[routes]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
  <pause milliseconds="300"/>
  <send retrans="500">
    <![CDATA[
BYE [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: caller <sip:psap@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
[last_To:]
[routes]
Call-ID: [call_id]
CSeq: 2 BYE
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
  <recv response="200"/>
</scenario>
)";
    } else {
        out << R"(  <recv response=")" << code << R"("/>
  <send>
    <![CDATA[
ACK )" << requestUri << R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: caller <sip:psap@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
  <timewait milliseconds="300"/>
</scenario>
)";
    }
    return path;
}

// One line logged in behind a registrar, with its own port for callers that come straight to it.
struct LineBehindRegistrar {
    std::string dir;
    peertest::Registrar registrar;
    peertest::Sipp callServer;
    std::unique_ptr<CEndpointWorld> world;
    int linePort = 0;

    LineBehindRegistrar()
    {
        char folder[] = "/tmp/msm-callback-XXXXXX";
        if (mkdtemp(folder) != nullptr)
            dir = folder;
    }
    ~LineBehindRegistrar()
    {
        // Permissive mode and the rest of the configuration go with the core.
        world.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // holdActivation: a call server that never answers the feature SUBSCRIBE keeps the line stopped.
    void Start(bool holdActivation, std::vector<std::pair<int, int>> settings)
    {
        ASSERT_FALSE(dir.empty());
        if (holdActivation) {
            ASSERT_TRUE(callServer.Start({"-sf", HoldingCallServer(dir)})) << callServer.Log();
            registrar.featureServer = "127.0.0.1:" + std::to_string(callServer.port);
        }
        ASSERT_TRUE(registrar.Start({{"alice", "secret"}})) << registrar.Log();
        settings.push_back({Config::eDiscoverKelvaneEnvironment, holdActivation ? 1 : 0});
        // Callers come straight to the line at this port.
        linePort = peertest::FreeSipPort();
        TestSupport::CEndpointCore::Options options;
        options.intSettings = settings;
        options.textSettings = {{Config::eSipDomain, L"127.0.0.1"}};
        options.uasPort = linePort;
        world = std::make_unique<CEndpointWorld>(options);
        ASSERT_TRUE(world->started) << world->core.failure;
        world->Controllers({{L"127.0.0.1", registrar.port, eTransportUDP}});
    }

    struct Call {
        const char* name;
        std::string requestUri;
        const char* toUser;
        bool throughProxy;
        int code;
        // With 200: the call rings and is accepted, or it is answered at once as an emergency call.
        bool rings = true;
    };
    // Whether a message of the class has been collected, waiting up to ten seconds for one.
    template <class T>
    bool Seen()
    {
        return world->collector.WaitUntil(
            [](const auto& messages) {
                for (const auto& m : messages)
                    if (dynamic_cast<const T*>(m.get()) != nullptr)
                        return true;
                return false;
            },
            std::chrono::seconds(10));
    }
    void Place(const Call& call)
    {
        SCOPED_TRACE(call.name);
        world->collector.Clear();
        peertest::Sipp caller;
        const int target = call.throughProxy ? registrar.port : linePort;
        const std::string scenario = std::to_string(call.code) + call.toUser + (call.throughProxy ? "-proxy" : "") +
                                     (call.requestUri.find("alice") != std::string::npos ? "-alice" : "");
        ASSERT_TRUE(caller.Start({"-sf", CallerScenario(dir, scenario, call.requestUri, call.toUser, call.code), "-s",
                                  "alice", "-m", "1", "127.0.0.1:" + std::to_string(target)}));
        if (call.code == 200 && call.rings) {
            ASSERT_TRUE(Seen<Msg::CIncomingSessionEvent>()) << caller.Log() << registrar.Log();
            const auto ringing = world->collector.Of<Msg::CIncomingSessionEvent>();
            ASSERT_EQ(ringing.size(), 1u);
            Msg::CAcceptSessionRequest accept;
            accept.targetId = Msg::eTargetAllManagers;
            accept.connectionId = ringing[0].connectionId;
            world->Post(accept);
        }
        EXPECT_EQ(caller.Wait(15000), 0) << caller.Log() << registrar.Log();
        if (call.code == 200) {
            // The caller's BYE is answered before the line's session thread reports the end.
            Seen<Msg::CSessionEndedEvent>();
        }
        world->Settle();
        if (call.code == 200) {
            EXPECT_EQ(world->collector.Of<Msg::CEstablishedEvent>().size(), 1u);
            EXPECT_EQ(world->collector.Of<Msg::CSessionEndedEvent>().size(), 1u)
                << ::testing::PrintToString(world->Texts());
            if (!call.rings) {
                EXPECT_TRUE(world->collector.Of<Msg::CIncomingSessionEvent>().empty()) << "answered without ringing";
                const auto created = world->collector.Of<Msg::CSessionCreatedEvent>();
                ASSERT_EQ(created.size(), 1u);
                EXPECT_TRUE(created[0].emergencyCall);
            }
        } else {
            EXPECT_TRUE(world->collector.Of<Msg::CIncomingSessionEvent>().empty()) << "nothing rings";
            EXPECT_TRUE(world->collector.Of<Msg::CSessionCreatedEvent>().empty());
        }
        EXPECT_EQ(world->msm->GetSessionList().GetNumBasicCallSessions(), 0);
    }
    std::string AnonymousUri() const { return "sip:anonymous@127.0.0.1:" + std::to_string(linePort); }
    std::string AliceUri() const { return "sip:alice@127.0.0.1:" + std::to_string(linePort); }
};

bool PeersInstalled() { return peertest::Registrar::Installed() && peertest::Sipp::Installed(); }

TEST(MsmStoppedLinePeerTest, CallsWhileActivationWaitsAndEmergencyCallBackOnlyFromTheProxy)
{
    if (!PeersInstalled())
        GTEST_SKIP() << "kamailio, its SQLite module, sqlite3 or sipp is not installed";
    LineBehindRegistrar line;
    ASSERT_NO_FATAL_FAILURE(line.Start(true, {{Config::eAutoAnswerMode, 0}}));
    line.world->Login(L"alice", L"secret");
    ASSERT_TRUE(line.world->WaitFor("LoginStatus(registered,0)")) << line.registrar.Log();
    // The line waits for the call server, but its sessions are started: a silent feature server
    // must not keep the user's calls away.
    line.world->Settle();
    ASSERT_EQ(line.world->IndexOf("ActivationComplete(0)"), -1);

    // An emergency call-back is addressed to the line's anonymous identity, which the line library
    // serves beside the user's, or to the user's registered contact; it is answered on the line
    // set it came in on.
    const LineBehindRegistrar::Call calls[] = {
        {"ordinary call through the proxy while the activation waits: rings",
         "sip:alice@127.0.0.1:" + std::to_string(line.registrar.port), "alice", true, 200},
        {"emergency call-back from the proxy: admitted, rings while registered", line.AnonymousUri(), "anonymous", true,
         200},
        {"emergency call-back to the registered contact from the proxy: rings, answered", line.AliceUri(), "anonymous",
         true, 200},
        // Outside the permissive mode a new call from elsewhere is sent to the proxy.
        {"emergency call-back from elsewhere: sent to the proxy", line.AnonymousUri(), "anonymous", false, 305},
    };
    for (const auto& call : calls)
        line.Place(call);
}

// In permissive mode nothing is registered: the login is registered at once (no REGISTER reaches
// the registrar) and the line takes calls from anywhere. A call-back from the proxy is an
// emergency call and rings while the line counts as registered; from elsewhere it is an ordinary
// call that rings.
TEST(MsmStoppedLinePeerTest, PermissiveModeLogsInWithoutARegister)
{
    if (!PeersInstalled())
        GTEST_SKIP() << "kamailio, its SQLite module, sqlite3 or sipp is not installed";
    LineBehindRegistrar line;
    ASSERT_NO_FATAL_FAILURE(line.Start(false, {{Config::eAutoAnswerMode, 0}, {Config::eSipMode, 1}}));
    line.world->Login(L"alice", L"secret");
    ASSERT_TRUE(line.world->WaitFor("ServiceStatus(3,primary)")) << line.registrar.Log();
    line.world->Settle();
    EXPECT_GE(line.world->IndexOf("LoginStatus(registered,0)"), 0);
    EXPECT_EQ(line.world->CountOf("LoginResponse(0)"), 1);
    EXPECT_TRUE(line.world->collector.Of<Msg::CSignalRegisterResponseEvent>().empty()) << "no REGISTER was answered";

    const LineBehindRegistrar::Call calls[] = {
        {"emergency call-back from the proxy: rings while registered", line.AnonymousUri(), "anonymous", true, 200},
        {"call-back from elsewhere: an ordinary call, it rings", line.AnonymousUri(), "anonymous", false, 200},
        {"call-back to the user's contact from elsewhere: rings", line.AliceUri(), "anonymous", false, 200},
        {"ordinary call from elsewhere: rings", line.AliceUri(), "alice", false, 200},
    };
    for (const auto& call : calls)
        line.Place(call);
    line.world->Logoff();
    EXPECT_TRUE(line.world->WaitFor("LogoffResponse(0)"));
}

// An anonymous line is active without being registered: an emergency call-back from the proxy is
// answered at once, without ringing; from elsewhere it is refused outside permissive mode and an
// ordinary call that rings in it.
TEST(MsmStoppedLinePeerTest, EmergencyCallBackAnsweredWhileNotRegistered)
{
    if (!PeersInstalled())
        GTEST_SKIP() << "kamailio, its SQLite module, sqlite3 or sipp is not installed";
    for (const int permissive : {0, 1}) {
        SCOPED_TRACE(permissive ? "permissive" : "strict");
        LineBehindRegistrar line;
        ASSERT_NO_FATAL_FAILURE(line.Start(false, {{Config::eAutoAnswerMode, 0}, {Config::eSipMode, permissive}}));
        line.world->Login(L"anonymous", L"not-for-anyone");
        ASSERT_TRUE(line.world->WaitFor("ServiceStatus(3,primary)")) << line.registrar.Log();
        line.world->Settle();
        ASSERT_EQ(line.world->Only("LoginStatus").back(), "LoginStatus(unregistered,0)");
        const LineBehindRegistrar::Call calls[] = {
            {"emergency call-back from the proxy: answered at once", line.AnonymousUri(), "anonymous", true, 200,
             false},
            {"call-back from elsewhere", line.AnonymousUri(), "anonymous", false, permissive ? 200 : 305},
        };
        for (const auto& call : calls)
            line.Place(call);
    }
}

} // namespace
