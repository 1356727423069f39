// A login whose SIP controller comes from the profile server: the scripted profile server on
// 127.0.0.1 names a Kamailio registrar started by the test in its capabilities; the profile-server
// adaptor's downloads (home server, capabilities, endpoint configuration, access list, asked for in
// the order of a login) hand "SipControllerList" and "SipDomain" to the configuration manager, and
// the master signalling manager registers with the controller it finds there. A second run with the
// profile server stopped finds the controller again in the cached answers.

#include <gtest/gtest.h>

#include "../../rdx/adaptor/RDXAdaptorTestSupport.h"
#include "../../signal/peers/AdaptorPeerSupport.h"
#include "EndpointWorld.h"
#include "config/ConfigParameters.h"

using msmpeer::CEndpointWorld;
using namespace std::chrono_literals;
using namespace Control;

namespace {

std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\r')
            continue;
        out += c;
    }
    return out + "\"";
}

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

class MsmProfileServerPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!adaptorpeer::Kamailio::Installed())
            GTEST_SKIP() << "kamailio is not installed";
        kamailio.configFile = "../../signal/peers/adaptor-kamailio.cfg";
        ASSERT_TRUE(kamailio.Start({{"alice", "secret"}}, false)) << kamailio.Log();
        TestSupport::CEndpointCore::Options options;
        options.intSettings = {{Config::eDiscoverKelvaneEnvironment, 0},
                               {Config::eEnableRdxSipProxy, 1},
                               {Config::eSipSignalTransportType, 0}}; // UDP
        world = std::make_unique<CEndpointWorld>(options);
        ASSERT_TRUE(world->started) << world->core.failure;
        events = std::make_unique<rdxadaptortest::EventLog>();
        config = Config::CConfigurationManager::Instance();
        // The controllers are those the profile server handed to the configuration.
        world->msm->SetControllerListSource([this](Utils::CArray<Config::CSipConfigParameter>& list) {
            Utils::CStringW value;
            if (config->GetParameterBySource(Config::eSipControllerList, eRDX, value) && !value.IsEmpty())
                list.Add(Config::CSipConfigParameter(value));
        });
        ASSERT_TRUE(profile.Start(folder.root));
        ScriptProfileServer();
    }
    void TearDown() override
    {
        StopAdaptor();
        profile.Stop();
        events.reset();
        world.reset();
    }
    void ScriptProfileServer()
    {
        const std::string data = ORSAVEL_RDX_DATA;
        const std::string home =
            Replace(Replace(rdxadaptortest::ReadAll(data + "/getHomeServer.xml"), "https://rdx.example.com/profile",
                            "http://127.0.0.1/axis"),
                    "sip1.example.com", "127.0.0.1");
        const std::string capabilities =
            Replace(Replace(rdxadaptortest::ReadAll(data + "/getHomeCapabilities.xml"), "sip1.example.com", "127.0.0.1"),
                    "<transportName>tcp</transportName>\n        <transportPort>5060</transportPort>",
                    "<transportName>udp</transportName>\n        <transportPort>" + std::to_string(kamailio.port) +
                        "</transportPort>");
        profile.Script("{\"ops\": {\"getHomeServer\": [{\"body\": \"text\", \"text\": " + JsonText(home) +
                       "}], \"getHomeCapabilities\": [{\"body\": \"text\", \"text\": " + JsonText(capabilities) +
                       "}]}}");
    }
    // The downloads of a login, as the profile data manager asks for them; true once the last ended.
    bool Download()
    {
        adaptor = std::make_unique<RDX::CRDXDataAdaptor>();
        adaptor->SetRequestTimeouts(2, 3);
        Utils::CAccount account;
        account.m_strUserName = L"alice@example.com";
        account.m_strLoginName = L"alice";
        if (adaptor->Initialize(account, L"127.0.0.1", profile.Port(), false, 0, 1, 1, L"", L"Orsavel/1.0",
                                L"Kelvane Softphone", L"SP1", 0) != eRC_SUCCESS)
            return false;
        adaptor->RegisterConfigDataObserver(config);
        adaptor->BeginGetHomeServer();
        adaptor->BeginUpdateServerInfo();
        adaptor->BeginUpdateEndpointConfiguration();
        adaptor->BeginUpdateAccessControlList();
        adaptor->SetPrimary(true);
        return rdxadaptortest::Eventually([&] { return AccessListsEnded() > endedBefore; });
    }
    void StopAdaptor()
    {
        if (adaptor != nullptr) {
            adaptor->UnregisterConfigDataObserver(config);
            adaptor->Terminate();
            adaptor.reset();
        }
    }
    int AccessListsEnded()
    {
        int n = 0;
        for (const std::string& line : events->Summary())
            n += line.rfind("317 AccessControlList", 0) == 0 ? 1 : 0;
        return n;
    }
    // The profile-server adaptor's downloads that ended; the contact manager's refresh of the local
    // contacts after a login reports as a download too, of its own.
    std::vector<std::string> Ended()
    {
        std::vector<std::string> out;
        for (const std::string& line : events->Summary())
            if (line.rfind("317 ", 0) == 0 && line.rfind("317 ContactsList ", 0) != 0)
                out.push_back(line.substr(4));
        return out;
    }
    std::string Controllers()
    {
        Utils::CStringW value;
        config->GetParameterBySource(Config::eSipControllerList, eRDX, value);
        return rdxadaptortest::EventLog::Narrow(value);
    }

    adaptorpeer::Kamailio kamailio;
    std::unique_ptr<CEndpointWorld> world;
    Config::CConfigurationManager* config = nullptr;
    rdxadaptortest::TempFolder folder;
    rdxadaptortest::ProfileServer profile;
    // On the core's bus, so made after it and gone before it.
    std::unique_ptr<rdxadaptortest::EventLog> events;
    std::unique_ptr<RDX::CRDXDataAdaptor> adaptor;
    int endedBefore = 0;
};

TEST_F(MsmProfileServerPeerTest, ControllerFromTheProfileServerRegistersAndAgainFromItsCachedAnswers)
{
    ASSERT_TRUE(Download());
    EXPECT_EQ(Ended(), (std::vector<std::string>{"HomeServer 0", "ServerCapabilities 0", "EndpointInfo 0",
                                                 "AccessControlList 0"}));
    const std::string controller = "127.0.0.1:" + std::to_string(kamailio.port);
    ASSERT_TRUE(rdxadaptortest::Eventually([&] { return Controllers().find(controller) == 0; })) << Controllers();
    EXPECT_EQ(rdxadaptortest::EventLog::Narrow(config->GetStringParameter(Config::eSipDomain, L"")), "example.com");

    world->Login(L"alice", L"secret");
    ASSERT_TRUE(world->WaitFor("LoginResponse(0)")) << kamailio.Log();
    ASSERT_FALSE(world->collector.Of<Msg::CSignalRegisterResponseEvent>().empty());
    world->Logoff(false, true);
    ASSERT_TRUE(world->WaitFor("LogoffResponse(0)")) << kamailio.Log();
    world->Settle();

    // The profile server gone and the handed-over controller cleared: the next run's downloads fail,
    // and the cached answers bring the controller back.
    StopAdaptor();
    profile.Stop();
    config->ClearParameterFromSource(Config::eSipControllerList, eRDX);
    ASSERT_EQ(Controllers(), "");
    endedBefore = AccessListsEnded();
    ASSERT_TRUE(Download());
    // The access lists' end need not be the last of the run's four.
    ASSERT_TRUE(rdxadaptortest::Eventually([&] { return Ended().size() >= 8u; })) << Ended().size();
    const std::vector<std::string> ended = Ended();
    for (size_t i = 4; i < ended.size(); ++i)
        EXPECT_EQ(ended[i].find(" 0"), std::string::npos) << ended[i];
    ASSERT_TRUE(rdxadaptortest::Eventually([&] { return Controllers().find(controller) == 0; })) << Controllers();
    const size_t registered = world->collector.Of<Msg::CSignalRegisterResponseEvent>().size();
    const int loggedIn = world->CountOf("LoginResponse(0)");
    world->Login(L"alice", L"secret");
    ASSERT_TRUE(rdxadaptortest::Eventually([&] { return world->CountOf("LoginResponse(0)") > loggedIn; }, 15s))
        << kamailio.Log();
    EXPECT_GT(world->collector.Of<Msg::CSignalRegisterResponseEvent>().size(), registered);
}

} // namespace
