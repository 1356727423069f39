// The feature manager's subscription over the real facade, adaptor and line library: alice
// registers at the registrar, which hands her feature-status SUBSCRIBE to a call server played by
// sipp; its 200 and "active" NOTIFY come back as bus events that the test hands to the manager as
// the signalling manager's listener would, the feature set is discovered and the NOTIFY's states
// reach the line's buttons and the broadcast feature list.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../peers/Registrar.h"
#include "../../peers/Sipp.h"
#include "../../runtime/RuntimeTestSupport.h"
#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../../support/EndpointCore.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "manager/signal/SignalInterface.h"
#include "manager/ztf/FeatureManager.h"
#include "message/catalogue/Devices.h"
#include "message/signal/SignalMessages.h"

// The line's presence and session managers are only held by this part of the manager.
// Named apart from the real managers, which the programs link as well.
namespace {
class StubPresenceManager : public Control::IFeaturePresence {};
class StubSessionManager : public Control::IFeatureSessionManager {};
} // namespace

namespace {

using namespace std::chrono_literals;

constexpr int kStatusSignalingManagerId = 4;

TEST(FeatureStatusPeerTest, SubscriptionThroughTheRegistrarDiscoversTheFeatureSet)
{
    if (!peertest::Registrar::Installed() || !peertest::Sipp::Installed())
        GTEST_SKIP() << "kamailio, its SQLite module, sqlite3 or sipp is not installed";
    peertest::Sipp callServer;
    callServer.calls = 1;
    callServer.timeout = "30s";
    ASSERT_TRUE(callServer.Start({"-sf", std::string(ORSAVEL_SOURCE_DIR) +
                                             "/tests/peers/sipp/registrar/feature-status-uas.xml"}))
        << callServer.Log();
    peertest::Registrar registrar;
    registrar.featureServer = "127.0.0.1:" + std::to_string(callServer.port);
    ASSERT_TRUE(registrar.Start({{"alice", "secret"}})) << registrar.Log();

    // The core as the endpoint starts it, under the test's own facade and feature manager.
    TestSupport::CEndpointCore core;
    ASSERT_TRUE(core.Start()) << core.failure;
    Config::CConfigurationManager* settings = Config::CConfigurationManager::Instance();
    settings->SetParameter(Config::eDiscoverKelvaneEnvironment, true);
    const std::wstring user = L"sip:alice@127.0.0.1:" + std::to_wstring(registrar.port);
    settings->SetParameter(Config::eSipUserAccount, user.c_str());
    {
        adaptorpeer::BusCollector bus;
        CMessageListener listener;
        ASSERT_EQ(adaptorpeer::RunListener(listener, &bus, {Msg::ctNET, Msg::ctSIG, Msg::ctFEATURE}), 0);
        {
            CSignalInterface facade;
            ASSERT_EQ(facade.InitializeSip(L"alice", L"secret", L"alice", ISignalInterface::eAdaptorTypeSip, 0,
                                           L"127.0.0.1", eTransportUDP, registrar.port, false, listener.GetQueueId()),
                      0);
            ASSERT_EQ(facade.Discover(), eSignalConnected);
            facade.Activate();
            ASSERT_EQ(facade.StartRegistration(), eSignalResultRegistrationInProgress);
            auto registered = bus.Take<Msg::CSignalRegisterResponseEvent>();
            ASSERT_NE(registered, nullptr) << registrar.Log();
            ASSERT_EQ(registered->responseCode, 200) << registrar.Log();
            facade.ProcessRegistrationUpdate(registered.get());

            StubPresenceManager presence;
            StubSessionManager sessions;
            Control::CFeatureManager manager(kStatusSignalingManagerId);
            ASSERT_TRUE(manager.Initialize(&presence, &sessions, &facade, nullptr, listener.GetQueueId()));
            manager.StartSubscription();
            ASSERT_EQ(manager.GetNumOutboundSubscriptions(), 1);

            auto response = bus.Take<Msg::CSignalSubscribeResponseEvent>();
            ASSERT_NE(response, nullptr) << registrar.Log() << callServer.Log();
            EXPECT_EQ(response->responseCode, 200);
            manager.SignalSubscriptionResponseFilter(response.get());
            auto discovered = bus.Take<Msg::CFeatureSetDiscovered>();
            ASSERT_NE(discovered, nullptr);
            EXPECT_TRUE(discovered->featureSetFound);
            EXPECT_EQ(discovered->signalingManagerIndex, kStatusSignalingManagerId);
            EXPECT_TRUE(manager.IsFeatureSetDiscovered());

            // The line's buttons, as the capabilities would give them.
            for (const wchar_t* fnu : {L"sac", L"call-forwarding-all"}) {
                Control::CBaseFeature button;
                button.SetFnu(fnu);
                button.m_sState = L"pending";
                manager.GetFeatures()->AddFeature(button, true);
            }
            auto notified = bus.Take<Msg::CSignalFeatureStatusNotificationEvent>();
            ASSERT_NE(notified, nullptr) << callServer.Log();
            EXPECT_EQ(adaptorpeer::S(notified->state), L"active");
            ASSERT_EQ(notified->attachments.GetSize(), 1u);
            EXPECT_TRUE(manager.SignalNotificationFilter(notified.get())) << adaptorpeer::S(notified->attachments[0]);
            EXPECT_EQ(callServer.Wait(10000), 0) << callServer.Log();
            std::unique_ptr<Msg::CBaseMessage> listed = bus.Take(Msg::CZTFFeaturesListEvent::kType);
            auto* list = dynamic_cast<Msg::CZTFFeaturesListEvent*>(listed.get());
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(adaptorpeer::S(list->list.state), L"full");
            ASSERT_EQ(list->list.feature.GetSize(), 2u);
            EXPECT_EQ(adaptorpeer::S(list->list.feature[0].m_sState), L"off");
            EXPECT_EQ(adaptorpeer::S(list->list.feature[1].m_sState), L"on");
            ASSERT_EQ(list->list.feature[1].m_AttributeList.GetSize(), 1u);
            EXPECT_EQ(adaptorpeer::S(list->list.feature[1].m_AttributeList[0].value), L"567");

            manager.End();
            facade.Terminate();
        }
        listener.End();
    }
    core.Stop();
}

} // namespace
