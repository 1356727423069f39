// Configuration events on the real bus: login and logoff, capabilities and the signalling environment.

#include "ConfigRequestsSupport.h"
#include "../runtime/RuntimeTestSupport.h"

namespace {

class ConfigEvents : public ConfigRequests {
protected:
    // The endpoint-information request is answered after everything posted before it.
    std::unique_ptr<Msg::CGetEndpointInfoResponse> Barrier()
    {
        Msg::CGetEndpointInfoRequest request;
        return client.Ask<Msg::CGetEndpointInfoResponse>(request);
    }
    void Post(Msg::CBaseMessage& message)
    {
        message.sourceQueueId = client.QueueId();
        CCoreMsgManager::Instance()->PutMessage(&message, 0);
    }
    Msg::CLoginStatusEvent Login(bool registered, const wchar_t* version, const wchar_t* phone)
    {
        Msg::CLoginStatusEvent event;
        event.registered = registered;
        event.serverVersion = version;
        event.phoneName = phone;
        return event;
    }
    CRequester client;
};

TEST_F(ConfigEvents, LoginAndLogoffInOrder)
{
    ASSERT_TRUE(Start());
    auto before = Barrier();
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->hasData);
    EXPECT_FALSE(before->data.registered);
    EXPECT_EQ(W(before->data.serverAddress), L""); // "0.0.0.0" is no server
    EXPECT_EQ(W(before->data.softwareVersion), L"2.0.1.1 (QZT2.0.1.1-6) ");
    EXPECT_EQ(W(before->data.currentState), L"");
    EXPECT_FALSE(before->data.updatePending);

    // Only the first of two logins counts.
    ASSERT_EQ(manager->SetParameter(Config::eSipUserAccount, L"4711@corp.test"), 0);
    auto first = Login(true, L"sv-1", L"desk-1");
    auto second = Login(true, L"sv-2", L"desk-2");
    Post(first);
    Post(second);
    auto in = Barrier();
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->data.registered);
    EXPECT_EQ(W(in->data.serverVersion), L"sv-1");
    EXPECT_EQ(W(in->data.phoneName), L"desk-1");
    EXPECT_EQ(W(in->data.registeredUsername), L"4711");
    ASSERT_EQ(manager->SetParameter(Config::eSipProxyServerInUse, L"sip.corp.test"), 0);
    EXPECT_EQ(W(Barrier()->data.serverAddress), L"sip.corp.test");

    // A logoff-bound change waits while logged in and takes effect with the logout.
    int held = -1;
    for (int id = 0; id < Config::eCONFIG_PARAMETER_COUNT && held < 0; ++id)
        if (manager->GetRequiredAction(id) == Config::eREQUIRED_ACTION_LOGOFF && !manager->IsNumeric(id) &&
            !manager->IsSecure(id) && manager->SetParameter(id, L"after.test") == 0)
            held = id;
    ASSERT_GE(held, 0);
    EXPECT_NE(W(manager->GetStringParameter(held, L"")), L"after.test");
    auto out = Login(false, L"", L"");
    Post(out);
    auto after = Barrier();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->data.registered);
    EXPECT_EQ(W(manager->GetStringParameter(held, L"")), L"after.test");
    EXPECT_FALSE(manager->IsLoggedIn());
}

TEST_F(ConfigEvents, CapabilitiesAndSignallingEnvironment)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ(manager->SetParameter(Config::eConferenceServerUri, L"conf.test"), 0);
    ASSERT_EQ(manager->SetParameter(Config::eMaxLocalConferenceParties, 4), 0);

    Msg::CCapabilitiesUpdatedEvent caps;
    caps.hasMaxConferenceParties = true;
    caps.maxConferenceParties = 1;
    caps.hasConferenceServerAvailable = true;
    caps.conferenceServerAvailable = false;
    Msg::CProxyServer proxy;
    proxy.serviceVersion = L"x-zqm-7";
    caps.proxyServices.Add(proxy);
    caps.shortFormUserID = L"sip:4711@corp.test";
    caps.longFormUserID = L"sip:+4930123@corp.test";
    caps.e164UserID = L"tel:+4930123";
    Post(caps);
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(W(manager->GetStringParameter(Config::eConferenceServerUri, L"x")), L"");
    EXPECT_EQ(manager->GetIntParameter(Config::eMaxLocalConferenceParties, -1), 6);
    EXPECT_EQ(W(manager->GetStringParameter(Config::eProxyServiceVersion, L"")), L"x-zqm-7");
    EXPECT_EQ(manager->GetIntParameter(Config::ePrimaryProxyEnvironment, -1), 2);
    EXPECT_EQ(W(manager->GetCurrentUserShortFormURI()), L"sip:4711@corp.test");
    EXPECT_EQ(W(manager->GetCurrentUserLongFormURI()), L"sip:+4930123@corp.test");
    EXPECT_EQ(W(manager->GetCurrentUserE164URI()), L"tel:+4930123");

    // Logoff clears the environment; upper-case letters do not mark the environment.
    Msg::CLogoffStartedEvent logoff;
    Post(logoff);
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(manager->GetIntParameter(Config::ePrimaryProxyEnvironment, -1), 0);
    EXPECT_EQ(W(manager->GetStringParameter(Config::eProxyServiceVersion, L"x")), L"");
    Msg::CCapabilitiesUpdatedEvent upper;
    proxy.serviceVersion = L"X-ZQM-7";
    upper.proxyServices.Add(proxy);
    Post(upper);
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(manager->GetIntParameter(Config::ePrimaryProxyEnvironment, -1), 0);
    EXPECT_EQ(W(manager->GetCurrentUserE164URI()), L"");
    EXPECT_EQ(W(manager->GetStringParameter(Config::eShortFormUserId, L"")), L"sip:4711@corp.test");

    // The profile-server adaptor follows the signalling service and the feature-set discovery.
    Msg::CSignalingServiceStatusEvent acquiring;
    acquiring.status = static_cast<decltype(acquiring.status)>(1);
    Post(acquiring);
    ASSERT_TRUE(Barrier());
    EXPECT_FALSE(rdx.IsEnabled());
    Msg::CFeatureSetDiscovered found(0, true);
    Post(found);
    ASSERT_TRUE(Barrier());
    EXPECT_TRUE(rdx.IsEnabled());
    EXPECT_EQ(manager->GetIntParameter(Config::ePrimaryProxyEnvironment, -1), 1);
    Msg::CFeatureSetDiscovered missing(0, false);
    Post(missing);
    ASSERT_TRUE(Barrier());
    EXPECT_FALSE(rdx.IsEnabled());
    Msg::CSignalingServiceStatusEvent available;
    available.status = static_cast<decltype(available.status)>(3);
    Post(available);
    ASSERT_TRUE(Barrier());
    EXPECT_FALSE(rdx.IsEnabled());
}

// The manager's two download events reach every other listener of the configuration's category in
// the order sent, with their type; the ended one without a status of its own or a reason.
TEST_F(ConfigEvents, RemoteDataDownloadStartedAndEndedReachTheListeners)
{
    ASSERT_TRUE(Start());
    RuntimeTest::CBusCollector listener({Msg::ctCONFIG}, L"tDownloadListener");
    manager->SendRemoteDataDownloadStartedEvent(L"ContactsList");
    manager->SendRemoteDataDownloadEndedEvent(L"ContactsList");
    manager->SendRemoteDataDownloadStartedEvent(L"Configuration");
    std::vector<std::string> seen;
    ASSERT_TRUE(listener.WaitUntil([&seen](const auto& messages) {
        seen.clear();
        for (const auto& m : messages) {
            if (auto* started = dynamic_cast<const Msg::CRemoteDataDownloadStartedEvent*>(m.get()))
                seen.push_back("started " + RuntimeTest::Narrow(started->type));
            else if (auto* ended = dynamic_cast<const Msg::CRemoteDataDownloadEndedEvent*>(m.get()))
                seen.push_back("ended " + RuntimeTest::Narrow(ended->type) + " " + std::to_string(ended->statusCode) +
                               " '" + RuntimeTest::Narrow(ended->reason) + "'");
        }
        return seen.size() >= 3;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"started ContactsList", "ended ContactsList -1 ''", "started Configuration"}));
}

} // namespace
