// A login whose SIP controller comes from the profile server, from bus messages alone: the user's
// configured controller (a first Kamailio registrar) takes the first REGISTER; the call server
// behind it reports the feature set, on which the master's profile-server data manager has the
// real profile-server adaptor download the home server, the capabilities, the endpoint
// configuration and the access list from the scripted profile server. The capabilities name a
// second registrar; the server selection of the user agent turns the configuration's
// "SipControllerList" into the controller in use, and the next login registers there, through the
// master's own reading of the configuration. A second run with the profile server stopped finds
// that controller again in the cached answers.

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../../msm/peers/EndpointWorld.h"
#include "../../rdx/adaptor/RDXAdaptorTestSupport.h"
#include "../Registrar.h"
#include "../Sipp.h"
#include "config/ConfigParameters.h"
#include "useragent/ServerSelectionManager.h"
#include "useragent/WJSIPProxyServer.h"
#include "useragent/WJSIPServerConfigurationInteractor.h"

using namespace std::chrono_literals;

namespace {

const std::string kScenarios = std::string(ORSAVEL_SOURCE_DIR) + "/tests/peers/sipp/registrar/";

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
        if (c != '\r')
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

class ProfileLoginPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!peertest::Registrar::Installed() || !peertest::Sipp::Installed())
            GTEST_SKIP() << "kamailio, its SQLite module, sqlite3 or sipp is not installed";
        callServer.timeout = "60s";
        ASSERT_TRUE(callServer.Start({"-sf", kScenarios + "feature-status-uas.xml"})) << callServer.Log();
        configured.featureServer = "127.0.0.1:" + std::to_string(callServer.port);
        ASSERT_TRUE(configured.Start({{"alice", "secret"}})) << configured.Log();
        ASSERT_TRUE(fromProfile.Start({{"alice", "secret"}})) << fromProfile.Log();
        ASSERT_TRUE(profile.Start(folder.root));
        ScriptProfileServer();

        const std::wstring profileServer = L"127.0.0.1:" + std::to_wstring(profile.Port());
        const std::wstring controller = L"127.0.0.1:" + std::to_wstring(configured.port) + L";transport=udp";
        TestSupport::CEndpointCore::Options options;
        options.intSettings = {{Config::eDiscoverKelvaneEnvironment, 1},
                               {Config::eEnableRdxSipProxy, 1},
                               {Config::eSipSignalTransportType, 0}, // UDP
                               {Config::eRDSInitialRetryAttempts, 1},
                               {Config::eRDSInitialRetryTime, 2}};
        options.textSettings = {{Config::eSipDomain, L"127.0.0.1"},
                                {Config::eConfigurationServerList, profileServer},
                                {Config::eSipControllerList, controller}};
        // The master reads its controllers from the configuration and downloads through the
        // profile-server adaptor the adaptor manager registered, as in the product.
        world = std::make_unique<msmpeer::CEndpointWorld>(options);
        ASSERT_TRUE(world->started) << world->core.failure;
        events = std::make_unique<rdxadaptortest::EventLog>();
        config = Config::CConfigurationManager::Instance();
        selection = std::make_unique<ServerSelectionManager>(std::make_shared<WJSIPServerConfigurationInteractor>(config));
    }
    void TearDown() override
    {
        selection.reset();
        events.reset();
        world.reset();
    }
    // The home server names no other profile server; the capabilities' SIP proxy service is the
    // second registrar on UDP.
    void ScriptProfileServer()
    {
        const std::string data = ORSAVEL_RDX_DATA;
        const std::string home =
            Replace(Replace(rdxadaptortest::ReadAll(data + "/getHomeServer.xml"), "https://rdx.example.com/profile", ""),
                    "sip1.example.com", "127.0.0.1");
        const std::string capabilities =
            Replace(Replace(rdxadaptortest::ReadAll(data + "/getHomeCapabilities.xml"), "sip1.example.com", "127.0.0.1"),
                    "<transportName>tcp</transportName>\n        <transportPort>5060</transportPort>",
                    "<transportName>udp</transportName>\n        <transportPort>" + std::to_string(fromProfile.port) +
                        "</transportPort>");
        profile.Script("{\"ops\": {\"getHomeServer\": [{\"body\": \"text\", \"text\": " + JsonText(home) +
                       "}], \"getHomeCapabilities\": [{\"body\": \"text\", \"text\": " + JsonText(capabilities) +
                       "}]}}");
    }
    // The next server of the user agent's selection, as it writes it into the configuration.
    std::string SelectNext()
    {
        const WJSIPProxyServerRef server = selection->selectNextServer();
        return server ? server->sipProxyServerConfig() : std::string("none");
    }
    std::string InUse() { return rdxadaptortest::EventLog::Narrow(config->GetStringParameter(Config::eSipProxyServerInUse, L"")); }
    std::string FromProfileServer(int parameter)
    {
        Utils::CStringW value;
        config->GetParameterBySource(parameter, eRDX, value);
        return rdxadaptortest::EventLog::Narrow(value);
    }
    // The ended events of the profile server's downloads, "Kind status", in order (the contact
    // manager's refresh of the local contacts reports as a download of its own).
    std::vector<std::string> Ended()
    {
        std::vector<std::string> out;
        for (const std::string& line : events->Summary())
            if (line.rfind("317 ", 0) == 0 && line.rfind("317 ContactsList ", 0) != 0)
                out.push_back(line.substr(4));
        return out;
    }
    // In service since the latest login started (a login may report its service more than once).
    bool LoggedIn()
    {
        return rdxadaptortest::Eventually(
            [&] {
                const std::vector<std::string> texts = world->Texts();
                const auto started = std::find(texts.rbegin(), texts.rend(), "LoginStarted");
                return started != texts.rend() &&
                       std::find(texts.rbegin(), started, "ServiceStatus(3,primary)") != started;
            },
            20s);
    }
    void Logoff()
    {
        const int before = world->CountOf("LogoffResponse(0)");
        world->Logoff(false, true);
        ASSERT_TRUE(rdxadaptortest::Eventually([&] { return world->CountOf("LogoffResponse(0)") > before; }));
        world->Settle();
        selection->userLoggedOff();
    }

    peertest::Sipp callServer;
    peertest::Registrar configured;
    peertest::Registrar fromProfile;
    rdxadaptortest::TempFolder folder;
    rdxadaptortest::ProfileServer profile;
    std::unique_ptr<msmpeer::CEndpointWorld> world;
    // On the core's bus, so made after it and gone before it.
    std::unique_ptr<rdxadaptortest::EventLog> events;
    Config::CConfigurationManager* config = nullptr;
    std::unique_ptr<ServerSelectionManager> selection;
};

TEST_F(ProfileLoginPeerTest, ControllerFromTheProfileServerTakesTheNextLoginAndComesBackFromTheCache)
{
    const std::string first = "127.0.0.1:" + std::to_string(configured.port) + ";transport=udp";
    const std::string second = "127.0.0.1:" + std::to_string(fromProfile.port) + ";transport=udp";
    ASSERT_EQ(SelectNext(), first);
    ASSERT_EQ(InUse(), first);

    world->Login(L"alice", L"secret");
    ASSERT_TRUE(LoggedIn()) << configured.Log() << callServer.Log();
    ASSERT_TRUE(rdxadaptortest::Eventually([&] { return Ended().size() >= 4; }, 20s)) << ::testing::PrintToString(Ended());
    EXPECT_EQ(Ended(), (std::vector<std::string>{"HomeServer 0", "ServerCapabilities 0", "EndpointInfo 0",
                                                 "AccessControlList 0"}));
    EXPECT_EQ(world->Only("FeatureSet"), (std::vector<std::string>{"FeatureSet(0,found)"}));
    EXPECT_EQ(FromProfileServer(Config::eSipControllerList).find("127.0.0.1:" + std::to_string(fromProfile.port)), 0u)
        << FromProfileServer(Config::eSipControllerList);
    EXPECT_EQ(FromProfileServer(Config::eSipDomain), "example.com");

    // Logged off, the selection reads the list afresh: the profile server's controller comes first.
    Logoff();
    ASSERT_EQ(SelectNext(), second);
    ASSERT_EQ(InUse(), second);
    configured.Stop(); // only the profile server's registrar can answer now
    world->Login(L"alice", L"secret");
    ASSERT_TRUE(LoggedIn()) << fromProfile.Log();
    EXPECT_EQ(world->CountOf("LoginResponse(0)"), 2);

    // As after a restart: the handed-over values gone, the profile server down. The configured
    // registrar takes the login again, the downloads fail, and the cached answers name the
    // second registrar once more.
    Logoff();
    profile.Stop();
    config->ClearParameterFromSource(Config::eSipControllerList, eRDX);
    ASSERT_EQ(FromProfileServer(Config::eSipControllerList), "");
    ASSERT_TRUE(configured.Restart()) << configured.Log();
    ASSERT_EQ(SelectNext(), first);
    const size_t endedBefore = Ended().size();
    world->Login(L"alice", L"secret");
    ASSERT_TRUE(LoggedIn()) << configured.Log() << callServer.Log();
    ASSERT_TRUE(rdxadaptortest::Eventually(
        [&] { return FromProfileServer(Config::eSipControllerList).find("127.0.0.1:" + std::to_string(fromProfile.port)) == 0; },
        30s))
        << ::testing::PrintToString(Ended());
    ASSERT_TRUE(rdxadaptortest::Eventually([&] { return Ended().size() >= endedBefore + 4; }, 30s));
    const std::vector<std::string> ended = Ended();
    for (size_t i = endedBefore; i < ended.size(); ++i)
        EXPECT_EQ(ended[i].find(" 0"), std::string::npos) << "the server was down: " << ended[i];

    Logoff();
    ASSERT_EQ(SelectNext(), second);
    configured.Stop();
    world->Login(L"alice", L"secret");
    ASSERT_TRUE(LoggedIn()) << fromProfile.Log();
}

} // namespace
