// Each flag of StartCallSession, given to the facade by its name, reaches its own place in the
// INVITE that sipp receives through Kamailio: a call placed as anonymous carries "Privacy: id" and
// the anonymous From, a conference leg marks its Contact as the focus, and so on. sipp checks the
// headers itself and fails the call when one is wrong or missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../runtime/RuntimeTestSupport.h"
#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../../signal/peers/AdaptorSippSession.h"
#include "../FixedNetworkAdaptor.h"
#include "adaptor/network/NetworkAdaptor.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "adaptor/signalapi/SignalAdaptorFactory.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "bus/SocketConnectionEventPoster.h"
#include "manager/network/NetworkManager.h"
#include "manager/signal/SignalInterface.h"

namespace {

using namespace adaptorpeer;

// A header of the INVITE and what sipp requires of it; `absent`: the pattern must not match.
struct Check {
    const char* header;
    const char* pattern;
    bool absent = false;
};

// A UAS that checks the INVITE's headers and refuses the call (486), so that nothing is left to end.
std::string Scenario(const std::vector<Check>& checks)
{
    std::string actions;
    for (const Check& check : checks) {
        actions += std::string("      <ereg regexp=\"") + check.pattern + "\" search_in=\"hdr\" header=\"" + check.header +
                   "\" check_it" + (check.absent ? "_inverse" : "") + "=\"true\" assign_to=\"seen\"/>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scenario name=\"call flags\">\n"
           "  <recv request=\"INVITE\">\n    <action>\n" +
           actions +
           "    </action>\n  </recv>\n"
           "  <Reference variables=\"seen\"/>\n"
           "  <send>\n    <![CDATA[\nSIP/2.0 486 Busy Here\n[last_Via:]\n[last_From:]\n"
           "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n"
           "    ]]>\n  </send>\n  <recv request=\"ACK\"/>\n</scenario>\n";
}

class CallFlagsPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Kamailio::Installed() || !Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp is not installed";
        ASSERT_TRUE(home.ok);
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(0);
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(
            std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
        CNQSIPAdaptor::Install();
        ASSERT_NE(CCoreMsgManager::Instance(), nullptr);
        CSocketConnectionEventPoster::Install();
        Utils::CTransportManager::Instance()->SetSocketFactory(SecurityUtils::CSocketFactory::Instance());
        Utils::CTransportManager::Instance()->Initialize();
        kamailio.configFile = "../../signal/peers/adaptor-kamailio.cfg";
        ASSERT_TRUE(kamailio.Start({{"alice", "secret"}}, false)) << kamailio.Log();
        ASSERT_EQ(RunListener(listener, &manager, {Msg::ctNET, Msg::ctSIG}), 0);
        ASSERT_EQ(facade.InitializeSip(L"alice", L"secret", L"alice", ISignalInterface::eAdaptorTypeSip, 0, L"127.0.0.1",
                                       eTransportUDP, kamailio.port, false, listener.GetQueueId()),
                  0);
        ASSERT_EQ(facade.Discover(), eSignalConnected);
        facade.Activate();
        started = true;
    }
    void TearDown() override
    {
        if (started)
            facade.Terminate();
        CUANetworkInterface::Instance()->Terminate();
        listener.End();
        SetSipSignalAdaptorFactory(nullptr);
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(-1);
        CCoreMsgManager::Destroy();
    }

    RuntimeTest::CConfigHome home;
    Kamailio kamailio;
    BusCollector manager;
    CMessageListener listener;
    CSignalInterface facade;
    bool started = false;
};

TEST_F(CallFlagsPeerTest, EveryFlagOfTheCallReachesItsOwnPlaceInTheInvite)
{
    struct Row {
        const char* name;
        bool partOfConference, privacy, autoAnswer, anonymous, adjunctOrigination;
        std::vector<Check> checks;
    };
    const Check notFocus{"Contact:", "isfocus", true};
    const Check noPrivacy{"Privacy:", "id", true};
    const Check fromAlice{"From:", "sip:alice@"};
    const Row rows[] = {
        {"placed as anonymous", false, true, false, true, false,
         {{"Privacy:", "^ *id *$"}, {"From:", "sip:anonymous@"}, notFocus}},
        {"a conference leg", true, false, false, false, false, {{"Contact:", ";isfocus"}, noPrivacy, fromAlice}},
        {"privacy alone", false, true, false, false, false, {{"Privacy:", "^ *id *$"}, fromAlice, notFocus}},
        {"on the anonymous line set alone", false, false, false, true, false,
         {{"From:", "sip:anonymous@"}, noPrivacy, notFocus}},
        {"answered automatically", false, false, true, false, false,
         {{"Answer-Mode:", "^ *Auto *$"}, noPrivacy, notFocus, fromAlice}},
        {"an adjunct origination", false, false, false, false, true,
         {{"Contact:", "adjunct-origination"}, noPrivacy, notFocus, fromAlice}},
    };
    char folder[] = "/tmp/orsavel-callflags-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string scenario = std::string(folder) + "/uas.xml";
        std::ofstream(scenario) << Scenario(row.checks);
        Sipp sipp;
        ASSERT_TRUE(sipp.Start({"-sf", scenario})) << sipp.Log();
        const int line = facade.StartSession(row.anonymous);
        ASSERT_GE(line, 0);
        auto audio = AudioAt(40000);
        CMediaConnectionList media;
        media.Add(audio.get());
        Utils::CStringW target;
        target.Format(L"sip:service@127.0.0.1:%d", sipp.port);
        ASSERT_EQ(facade.StartCallSession(target, static_cast<unsigned int>(line), -1, media, row.partOfConference, -1,
                                          row.privacy, row.autoAnswer, row.anonymous, row.adjunctOrigination),
                  0);
        EXPECT_EQ(sipp.Wait(20000), 0) << sipp.Log() << kamailio.Log();
        facade.EndSession(static_cast<unsigned int>(line), row.anonymous);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
