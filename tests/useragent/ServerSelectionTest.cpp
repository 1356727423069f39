// SIP servers from their text forms, and the server selection walking lists read from a real
// configuration whose controller entries come from several data sources.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../config/ConfigTestSupport.h"
#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "useragent/ServerSelectionManager.h"
#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"
#include "useragent/WJSIPProxyServer.h"
#include "useragent/WJSIPServerConfigurationInteractor.h"

namespace {

// Each row is parsed, compared with its expected parts, then written out and parsed again, so the
// table covers reading and writing together. A row whose host is null expects the parser to return
// null.
TEST(WJSIPProxyServerText, ServersFromTheirTextForms)
{
    struct Case {
        const char* text;
        const char* host; // null: refused
        int port;
        // Numbered as in the name table of the next test: 0 udp, 1 tcp, 2 tls, 3 auto.
        int transport;
    };
    // A bare host gets TLS and 5061. With a transport tag and no port, or port 0, the rows expect
    // 5060 for udp, tcp and auto. An explicit port without a tag keeps TLS, so [::1]:5070 gives
    // 5070 and 2. The _sips prefix implies TLS, while _sip gives TCP even when the name goes on
    // with _udp.
    const Case cases[] = {
        {"_sips._tcp.example.test", "_sips._tcp.example.test", 5061, 2},
        {"_sip._udp.example.test", "_sip._udp.example.test", 5060, 1},
        {"_sip._udp.example.test;transport=tcp", "_sip._udp.example.test", 5060, 1},
        {"_sip._udp.example.test;transport=tls", nullptr, 0, 0}, // contradicts the SRV prefix
        {"_sips.example.test;transport=udp", nullptr, 0, 0},
        {"10.0.0.5:5070;transport=udp", "10.0.0.5", 5070, 0},
        {"proxy.example.test", "proxy.example.test", 5061, 2},
        {"proxy.example.test;transport=auto", "proxy.example.test", 5060, 3},
        {"proxy.example.test;transport=TLS", nullptr, 0, 0}, // names are lower case
        {"proxy.example.test;lr", nullptr, 0, 0},            // a semicolon without the tag
        {"proxy.example.test:0", "proxy.example.test", 5061, 2},
        {"proxy.example.test:0;transport=tcp", "proxy.example.test", 5060, 1},
        // Malformed: refused rather than taken with another port.
        {"proxy.example.test:5070:1", nullptr, 0, 0},
        {"proxy.example.test:99999;transport=udp", nullptr, 0, 0},
        {"proxy.example.test:;transport=udp", nullptr, 0, 0},
        {"[::1;transport=udp", nullptr, 0, 0},
        {"[::1]x;transport=udp", nullptr, 0, 0},
        {":5070;transport=udp", "0.0.0.0", 5070, 0},
        // IPv6 literals keep their brackets and every colon inside them.
        {"[::1]:5060;transport=tcp", "[::1]", 5060, 1},
        {"[2001:db8::1]", "[2001:db8::1]", 5061, 2},
        {"[2001:db8::1];transport=udp", "[2001:db8::1]", 5060, 0},
        {"[::1]:5070", "[::1]", 5070, 2},
        {"[::1]:0;transport=tcp", "[::1]", 5060, 1},
        {"proxy.example.test:5062;transport=tcp", "proxy.example.test", 5062, 1},
        {"", nullptr, 0, 0},
        {" \t ", nullptr, 0, 0},
    };
    // The logger is reached through static calls, so its state outlives a test. A failed ASSERT
    // leaves the function before the last reset, which is why the state is also reset here.
    WJCoreLogger::resetForTesting();
    WJCoreLogger::setUseNSLogFallbackLogging(false);
    for (const Case& c : cases) {
        const WJSIPProxyServerRef server = WJSIPProxyServer::sipProxyConfigStringToSIPProxyServer(c.text);
        // Refused rows stop here because the checks below dereference the server.
        if (c.host == nullptr) {
            EXPECT_EQ(server, nullptr) << c.text;
            continue;
        }
        // ASSERT rather than EXPECT: the next lines read through the pointer, and a null one would
        // crash the run instead of failing it.
        ASSERT_NE(server, nullptr) << c.text;
        EXPECT_EQ(server->server(), c.host) << c.text;
        EXPECT_EQ(server->port(), c.port) << c.text;
        EXPECT_EQ(server->transport(), c.transport) << c.text;
        // What the text form writes reads back as the same server.
        const WJSIPProxyServerRef again = WJSIPProxyServer::sipProxyConfigStringToSIPProxyServer(server->sipProxyServerConfig());
        // For proxy.example.test:0 the server holds 5061 and TLS, so the second parse reads
        // proxy.example.test:5061;transport=tls and must give an equal server.
        ASSERT_NE(again, nullptr) << server->sipProxyServerConfig();
        EXPECT_TRUE(again->isEqualToSipProxyServer(server.get())) << server->sipProxyServerConfig();
    }
    WJCoreLogger::resetForTesting();
}

TEST(WJSIPProxyServerText, TextFormEqualityAndTransportNames)
{
    // Port 0 and transport -1 stand for values not given. The transport becomes TLS first, and the
    // port then follows from it as 5061.
    const WJSIPProxyServer tls("proxy.example.test", 0, -1);
    EXPECT_EQ(tls.sipProxyServerConfig(), "proxy.example.test:5061;transport=tls");
    // An empty host is written as 0.0.0.0. Port 0 with udp becomes 5060, so the default port
    // depends on the transport.
    const WJSIPProxyServer none("", 0, 0);
    EXPECT_EQ(none.sipProxyServerConfig(), "0.0.0.0:5060;transport=udp");

    // The parsed server is a temporary that lives until the comparison has returned, so the raw
    // pointer from get stays valid for the call.
    EXPECT_TRUE(tls.isEqualToSipProxyServer(WJSIPProxyServer::sipProxyConfigStringToSIPProxyServer(
                                                tls.sipProxyServerConfig())
                                                .get()));
    // Each of these three differs from the TLS server in one part: letter case of the host, port,
    // or transport. One difference is enough to be unequal, and host names are compared with their
    // case.
    const WJSIPProxyServer upper("Proxy.example.test", 5061, 2);
    const WJSIPProxyServer otherPort("proxy.example.test", 5062, 2);
    const WJSIPProxyServer otherTransport("proxy.example.test", 5061, 1);
    EXPECT_FALSE(tls.isEqualToSipProxyServer(&upper));
    EXPECT_FALSE(tls.isEqualToSipProxyServer(&otherPort));
    EXPECT_FALSE(tls.isEqualToSipProxyServer(&otherTransport));
    // Null compares as unequal, so callers can pass a missing server without a check of their own.
    EXPECT_FALSE(tls.isEqualToSipProxyServer(nullptr));

    const char* names[] = {"udp", "tcp", "tls", "auto"};
    // The index in the table is the transport number itself, so this loop pins both the numbers
    // and the spelling in both directions.
    for (int type = 0; type < 4; ++type) {
        EXPECT_STREQ(WJTransport::transportTypeToString(type), names[type]);
        EXPECT_EQ(WJTransport::stringToTransportType(names[type]), type);
    }
    // Numbers outside 0 to 3 give a null pointer, not an empty text, so a caller has to check
    // before building a string from it.
    EXPECT_EQ(WJTransport::transportTypeToString(4), nullptr);
    EXPECT_EQ(WJTransport::transportTypeToString(-1), nullptr);
    // An unknown name gives -1, the same value that the constructor above turned into TLS. The
    // parser therefore has to refuse such a name itself, as the transport=TLS row shows.
    EXPECT_EQ(WJTransport::stringToTransportType("Udp"), -1);
    EXPECT_EQ(WJTransport::stringToTransportType(""), -1);
}

// A written server carries a port and a transport, so the word none cannot be mistaken for one.
std::string ServerText(const WJSIPProxyServerRef& server)
{
    return server ? server->sipProxyServerConfig() : "none";
}

// Order and repeats are kept, so comparing the result with a list also checks precedence and the
// removal of duplicates.
std::vector<std::string> ServerTexts(const WJSIPProxyServerList& servers)
{
    std::vector<std::string> texts;
    for (const auto& server : servers)
        texts.push_back(ServerText(server));
    return texts;
}

// The configuration manager over a profile-server source and a local file source, with the
// application's own writes as a third.
class ServerSelection : public ::testing::Test, protected ConfigTest::CManagerOverFakes {
protected:
    // The manager is not started here, because each test first chooses what the local file holds
    // and then calls StartWith.
    void SetUp() override
    {
        WJCoreLogger::resetForTesting();
        WJCoreLogger::setUseNSLogFallbackLogging(false);
    }
    // The selector was built on the interactor and the interactor on the manager, so they are
    // released in reverse order before the manager stops. The message manager is destroyed after
    // that.
    void TearDown() override
    {
        selector.reset();
        interactor.reset();
        Stop();
        CCoreMsgManager::Destroy();
        WJCoreLogger::resetForTesting();
    }
    // The local file's controllers are read when the manager starts.
    void StartWith(const wchar_t* localControllers)
    {
        // Null leaves the local source without a controller record, which differs from storing an
        // empty list.
        if (localControllers != nullptr)
            local.SetStored(ConfigTest::Record({{L"SipControllerList", localControllers}}));
        ASSERT_TRUE(Start());
        interactor = std::make_shared<WJSIPServerConfigurationInteractor>(manager);
        selector = std::make_unique<ServerSelectionManager>(interactor);
    }
    void ProfileServerControllers(const wchar_t* controllers)
    {
        // The record has the same name as the local file's, so both sources compete for one
        // parameter. It can be delivered again later in a test to change the list during a walk.
        rdx.Deliver(ConfigTest::Record({{L"SipControllerList", controllers}}));
    }
    // SetParameter returns 0 on success. The value is written as the application's own.
    void Preferred(const wchar_t* server) { ASSERT_EQ(manager->SetParameter(Config::eUserPreferredSipController, server), 0); }
    std::string InUse()
    {
        return CString::stringWithSCString(manager->GetStringParameter(Config::eSipProxyServerInUse, L""));
    }
    // The next selections as text forms ("none" for null).
    std::vector<std::string> Walk(int steps)
    {
        // Walking is not a mere query: each step advances the selector and writes the chosen
        // server as the one in use. Asking for one step more than the list is long shows the none
        // at its end.
        std::vector<std::string> walk;
        for (int i = 0; i < steps; ++i)
            walk.push_back(ServerText(selector->selectNextServer()));
        return walk;
    }

    ConfigTest::CTempHome home;
    std::shared_ptr<WJSIPServerConfigurationInteractor> interactor;
    std::unique_ptr<ServerSelectionManager> selector;
};

// These are the written forms of bare host names, which take TLS and port 5061.
const std::string A = "a.example.test:5061;transport=tls";
const std::string B = "b.example.test:5061;transport=tls";
const std::string C = "c.example.test:5061;transport=tls";
const std::string D = "d.example.test:5061;transport=tls";

// The local file's server c never appears, because a list from the profile server is used alone.
TEST_F(ServerSelection, TheProfileServerListReplacesTheOthersAndEachChoiceIsWrittenAsTheServerInUse)
{
    StartWith(L"c.example.test");
    ProfileServerControllers(L"a.example.test, b.example.test:5070;transport=udp");
    EXPECT_EQ(ServerTexts(interactor->sipControllerListFromRDX()),
              (std::vector<std::string>{A, "b.example.test:5070;transport=udp"}));
    EXPECT_EQ(InUse(), "0.0.0.0");
    EXPECT_EQ(interactor->sipServerInUse(), nullptr); // the default reads as none

    // The parameter is written as part of the selection, so it can be checked straight after each
    // step.
    EXPECT_EQ(ServerText(selector->selectNextServer()), A);
    EXPECT_EQ(InUse(), A);
    EXPECT_EQ(ServerText(selector->selectNextServer()), "b.example.test:5070;transport=udp");
    EXPECT_EQ(InUse(), "b.example.test:5070;transport=udp");
    EXPECT_EQ(ServerText(interactor->sipServerInUse()), "b.example.test:5070;transport=udp");
    // The third step on a list of two ends the walk and clears the current server. The parameter
    // still names b, so the two differ here, and the next step starts again at a.
    EXPECT_EQ(selector->selectNextServer(), nullptr);
    EXPECT_EQ(selector->currentServer(), nullptr);
    EXPECT_EQ(InUse(), "b.example.test:5070;transport=udp"); // nothing written for none
    EXPECT_EQ(ServerText(selector->selectNextServer()), A);
}

// Repeats are found by host alone. The application's list comes first, so the local a at 5070 and
// b at 5061 are dropped in favour of its own entries, and the local d is refused by the parser
// because of its lr suffix.
TEST_F(ServerSelection, WithoutAProfileServerListTheSourcesJoinByPrecedenceWithRepeatedHostsRemoved)
{
    StartWith(L"a.example.test:5070;transport=udp, b.example.test, d.example.test;lr");
    // The application's own value outranks the local file's.
    ASSERT_EQ(manager->SetParameter(Config::eSipControllerList, L"b.example.test:5080;transport=tcp, c.example.test, a.example.test"), 0);
    // The expected order rests on the application outranking the local file, so that is checked
    // first; the greater number wins.
    ASSERT_GT(manager->GetDataSourcePriority(Config::eSipControllerList, eINTERNAL),
              manager->GetDataSourcePriority(Config::eSipControllerList, eCONFIG_XML));
    const std::vector<std::string> expected = {"b.example.test:5080;transport=tcp", C, A};
    EXPECT_EQ(ServerTexts(interactor->sipControllerAggregateList()), expected);
    EXPECT_EQ(ServerText(interactor->firstSIPController()), expected[0]);
    EXPECT_TRUE(interactor->sipControllerListFromRDX().empty());
    EXPECT_EQ(Walk(4), (std::vector<std::string>{expected[0], C, A, "none"}));
}

// Controller entries with IPv6 literals pass the configuration's records whole.
TEST_F(ServerSelection, IPv6LiteralsAndNamesFromTheConfigurationAreWalkedWhole)
{
    // The last entry repeats the host [::1] and is dropped although its port and transport differ,
    // which leaves three servers. Colons inside the brackets belong to the host.
    StartWith(L"[::1]:5060;transport=tcp, [2001:db8::1], c.example.test, [::1]:5070;transport=udp");
    const std::vector<std::string> expected = {"[::1]:5060;transport=tcp", "[2001:db8::1]:5061;transport=tls", C};
    EXPECT_EQ(ServerTexts(interactor->sipControllerAggregateList()), expected);
    EXPECT_EQ(Walk(4), (std::vector<std::string>{expected[0], expected[1], C, "none"}));
}

// The preferred server a stands at index 0, so the walk goes on at index 1. Without that step a
// server that had just been tried would be tried again at once.
TEST_F(ServerSelection, UserPreferredServerFirstInTheListMovesTheWalkToTheSecond)
{
    StartWith(nullptr);
    ProfileServerControllers(L"a.example.test,b.example.test,c.example.test");
    Preferred(L"a.example.test");
    EXPECT_EQ(ServerText(selector->selectUserPreferredServer()), A);
    EXPECT_EQ(InUse(), A);
    EXPECT_EQ(selector->nextServerIndex(), 1);
    EXPECT_EQ(Walk(4), (std::vector<std::string>{B, C, "none", A}));
}

// The preferred d is used although no list names it. With no position to continue from, the index
// stays 0, and d does not appear in the walk.
TEST_F(ServerSelection, UserPreferredServerNotInTheListLeavesTheWalkAtTheTop)
{
    StartWith(nullptr);
    ProfileServerControllers(L"a.example.test,b.example.test");
    Preferred(L"d.example.test");
    EXPECT_EQ(ServerText(selector->selectUserPreferredServer()), D);
    EXPECT_EQ(InUse(), D);
    EXPECT_EQ(selector->nextServerIndex(), 0);
    EXPECT_EQ(Walk(3), (std::vector<std::string>{A, B, "none"}));
}

TEST_F(ServerSelection, TheNilServerAndNoListsGiveNoServer)
{
    StartWith(nullptr);
    Preferred(L"0.0.0.0");
    EXPECT_EQ(interactor->userPreferredSIPServer(), nullptr);
    EXPECT_EQ(selector->selectUserPreferredServer(), nullptr);
    EXPECT_EQ(InUse(), "0.0.0.0");
    EXPECT_EQ(Walk(2), (std::vector<std::string>{"none", "none"}));

    // Only a user-preferred server: it is the whole list.
    Preferred(L"d.example.test");
    // The walk above ran before d was preferred, so the selector is told to read the lists again.
    selector->reloadServerList();
    EXPECT_EQ(Walk(2), (std::vector<std::string>{D, "none"}));
}

// Follows one selector through login, redirect, logoff and a changed list. Each step depends on
// the position left by the one before.
TEST_F(ServerSelection, LoginRepositionsAndAfterLogoffTheListIsReadAfresh)
{
    StartWith(nullptr);
    ProfileServerControllers(L"a.example.test,b.example.test,c.example.test");
    EXPECT_EQ(ServerText(selector->selectNextServer()), A);
    selector->userLoggedIn(); // logged in at the first: failover starts at the second
    EXPECT_EQ(selector->nextServerIndex(), 1);
    EXPECT_EQ(ServerText(selector->selectNextServer()), B);
    selector->userRedirected(); // now at another server: failover starts at the top again
    EXPECT_EQ(selector->nextServerIndex(), 0);

    // Logging off drops the cached list as well as the current server. The empty optional means
    // not loaded, which differs from a loaded list with no entries.
    selector->userLoggedOff();
    EXPECT_EQ(selector->currentServer(), nullptr);
    EXPECT_FALSE(selector->serverList().has_value());
    ProfileServerControllers(L"d.example.test,a.example.test");
    EXPECT_EQ(Walk(3), (std::vector<std::string>{D, A, "none"}));

    // A change of the controller list while walking: loaded again and repositioned.
    EXPECT_EQ(ServerText(selector->selectNextServer()), D);
    // The current server d is still at index 0 of the new list, so the walk goes on at index 1
    // with c. Starting over would have given d a second time.
    ProfileServerControllers(L"d.example.test,c.example.test");
    selector->sipServerConfigUpdated();
    EXPECT_EQ(Walk(2), (std::vector<std::string>{C, "none"}));
}

TEST_F(ServerSelection, ResettingTheControllerListLeavesOnlyTheGivenServer)
{
    StartWith(L"c.example.test");
    ProfileServerControllers(L"a.example.test");
    // Port 0 and transport -1 are filled in as 5061 and TLS, which gives D. Both the local c and
    // the profile server's a are gone afterwards.
    interactor->resetSIPControllerListToServer(std::make_shared<WJSIPProxyServer>("d.example.test", 0, -1));
    EXPECT_TRUE(interactor->sipControllerListFromRDX().empty());
    EXPECT_EQ(ServerTexts(interactor->sipControllerAggregateList()), (std::vector<std::string>{D}));

    interactor->setUserPrefferedSIPServer(std::make_shared<WJSIPProxyServer>("b.example.test", 5070, 0));
    EXPECT_EQ(CString::stringWithSCString(manager->GetStringParameter(Config::eUserPreferredSipController, L"")),
              "b.example.test:5070;transport=udp");
    // Null is ignored rather than clearing the preference, so b at 5070 is still read back.
    interactor->setUserPrefferedSIPServer(nullptr); // nothing to write
    EXPECT_EQ(ServerText(interactor->userPreferredSIPServer()), "b.example.test:5070;transport=udp");
}

} // namespace
