// Calls reaching a line whose sessions are not started yet: registered at the registrar (Kamailio
// with its table of users) while the call server holds the feature-status SUBSCRIBE, so the line's
// activation waits. An ordinary call is refused 503; an emergency call-back passes the stopped
// line (and, the line being registered, rings) only when it comes from the configured proxy.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "../../peers/ChildProcess.h"
#include "../../peers/Registrar.h"
#include "../../peers/Sipp.h"
#include "../../sigctl/FixedNetworkAdaptor.h"
#include "../../support/CoreStartup.h"
#include "../MsmTestSupport.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "manager/network/NetworkManager.h"

using MsmTest::CMsmWorld;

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

TEST(MsmStoppedLinePeerTest, OrdinaryCallRefusedAndEmergencyCallBackOnlyFromTheProxy)
{
    if (!peertest::Registrar::Installed() || !peertest::Sipp::Installed())
        GTEST_SKIP() << "kamailio, its SQLite module, sqlite3 or sipp is not installed";
    char folder[] = "/tmp/msm-stopped-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    peertest::Sipp callServer;
    ASSERT_TRUE(callServer.Start({"-sf", HoldingCallServer(dir)})) << callServer.Log();
    peertest::Registrar registrar;
    registrar.featureServer = "127.0.0.1:" + std::to_string(callServer.port);
    ASSERT_TRUE(registrar.Start({{"alice", "secret"}})) << registrar.Log();

    CMsmWorld::s_bRealTimers = true;
    auto world = std::make_unique<CMsmWorld>(std::vector<MsmTest::Controller>{},
                                             std::vector<std::pair<int, int>>{{Config::eDiscoverKelvaneEnvironment, 1},
                                                                              {Config::eAutoAnswerMode, 0}},
                                             std::vector<std::pair<int, const wchar_t*>>{{Config::eSipDomain, L"127.0.0.1"}});
    ASSERT_TRUE(world->started);
    // A known port for the caller that comes straight to the line, not through the proxy.
    const int linePort = peertest::FreeSipPort();
    Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(linePort);
    Network::CNetworkManager::Instance()->SetNetworkAdaptor(
        std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
    CNQSIPAdaptor::Install();
    TestSupport::CCoreStartup core;
    ASSERT_TRUE(core.Start());
    const int registrarPort = registrar.port;
    world->msm->SetControllerListSource([registrarPort](Utils::CArray<Config::CSipConfigParameter>& list) {
        Config::CSipConfigParameter record;
        record.SetProxyServer(L"127.0.0.1");
        record.SetTransportPort(registrarPort);
        record.SetTransportType(eTransportUDP);
        list.Add(record);
    });
    world->Login(L"alice", L"secret");
    ASSERT_TRUE(world->WaitFor("LoginStatus(registered,0)")) << registrar.Log();
    // The line waits for the call server: its sessions are not started.
    world->Settle();
    ASSERT_EQ(world->IndexOf("ActivationComplete(0)"), -1);

    // Through the proxy a 503 reaches the caller as 500: a proxy never passes a 503 on. An
    // emergency call-back is addressed to the line's anonymous identity, which the line library
    // serves beside the user's.
    const std::string lineUri = "sip:anonymous@127.0.0.1:" + std::to_string(linePort);
    struct Row {
        const char* name;
        std::string requestUri;
        const char* toUser;
        bool throughProxy;
        int code;
    } rows[] = {
        {"ordinary call through the proxy: not started", "sip:alice@127.0.0.1:" + std::to_string(registrar.port),
         "alice", true, 500},
        {"emergency call-back from the proxy: admitted, rings while registered", lineUri, "anonymous", true, 200},
        // Outside the permissive mode a new call from elsewhere is sent to the proxy.
        {"emergency call-back from elsewhere: sent to the proxy", lineUri, "anonymous", false, 305},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        world->collector.Clear();
        peertest::Sipp caller;
        const int target = row.throughProxy ? registrar.port : linePort;
        ASSERT_TRUE(caller.Start({"-sf", CallerScenario(dir, std::to_string(row.code) + row.toUser + (row.throughProxy ? "-proxy" : ""),
                                                  row.requestUri, row.toUser, row.code),
                                  "-s", "alice", "-m", "1", "127.0.0.1:" + std::to_string(target)}));
        if (row.code == 200) {
            const bool rang = world->collector.WaitUntil(
                [](const auto& messages) {
                    for (const auto& m : messages)
                        if (dynamic_cast<const Msg::CIncomingSessionEvent*>(m.get()) != nullptr)
                            return true;
                    return false;
                },
                std::chrono::seconds(10));
            ASSERT_TRUE(rang) << caller.Log() << registrar.Log();
            const auto ringing = world->collector.Of<Msg::CIncomingSessionEvent>();
            ASSERT_EQ(ringing.size(), 1u);
            Msg::CAcceptSessionRequest accept;
            accept.targetId = Msg::eTargetAllManagers;
            accept.connectionId = ringing[0].connectionId;
            world->Post(accept);
        }
        EXPECT_EQ(caller.Wait(15000), 0) << caller.Log() << registrar.Log();
        world->Settle();
        if (row.code == 200) {
            EXPECT_EQ(world->collector.Of<Msg::CEstablishedEvent>().size(), 1u);
            EXPECT_EQ(world->collector.Of<Msg::CSessionEndedEvent>().size(), 1u);
        } else {
            EXPECT_TRUE(world->collector.Of<Msg::CIncomingSessionEvent>().empty()) << "nothing rings";
            EXPECT_TRUE(world->collector.Of<Msg::CSessionCreatedEvent>().empty());
        }
        EXPECT_EQ(world->msm->GetSessionList().GetNumBasicCallSessions(), 0);
    }
    world->msm->Terminate();
    CUANetworkInterface::Instance()->Terminate();
    core.Stop();
    Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
    Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(-1);
    world.reset();
    CMsmWorld::s_bRealTimers = false;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
