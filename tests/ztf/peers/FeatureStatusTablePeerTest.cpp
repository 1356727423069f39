// The call server's feature-status NOTIFYs as a table, over the real facade, adaptor and line
// library: sipp, behind the registrar, sends one document per row; the test hands each NOTIFY to
// the manager as the signalling manager's listener would and checks the list event, the buttons
// and the side effects on presence, pickup alerting and the active call.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../../peers/Registrar.h"
#include "../../peers/Sipp.h"
#include "../../runtime/RuntimeTestSupport.h"
#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../../support/EndpointCore.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "manager/session/CallSession.h"
#include "manager/signal/SignalInterface.h"
#include "manager/ztf/FeatureManager.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Directory.h"
#include "message/catalogue/Media.h"
#include "message/signal/SignalMessages.h"

namespace {

using namespace std::chrono_literals;
using RuntimeTest::Narrow;

// Handed to the manager's constructor; its own value, 6, keeps this test's manager apart from
// those of the two sibling tests, which use 4 and 5.
constexpr int kTableSignalingManagerId = 6;

// Adds nothing to the interface: presence changes are checked through the requests on the bus, not
// through this object.
class CPresence : public Control::IFeaturePresence {};

// Plays both session roles the manager asks for, so one object is passed twice to Initialize. It
// reports an active and a ringing outgoing call at all times; the two sessions are members, so
// what the manager writes into one can still be read after the last row.
class CSessions : public Control::IFeatureSessionManager, public Control::IFeatureSessionList {
public:
    // Counts the calls only; the session passed in is not looked at.
    void SessionUpdated(const Control::CBaseSession&) override { ++updates; }
    bool HasCallSessions() const override { return true; }
    Control::CCallSession* GetRingingOutgoingCallSession() override { return &ringing; }
    // The flag is ignored and the same session is returned either way.
    Control::CCallSession* GetActiveCallSession(bool) override { return &active; }
    bool HasActiveCallSession() override { return true; }
    Control::CCallSession ringing;
    Control::CCallSession active;
    int updates = 0;
};

// Builds a button as the capabilities carry it. An empty address stands for the user's own
// feature, a filled one for another person's, as with bob's forwarding. The parameter is a
// "name=value" string, and without one FNUData stays empty.
Msg::CZTFFeatureButton Button(const wchar_t* fnu, int location, const wchar_t* address = L"",
                              const wchar_t* parameter = nullptr)
{
    Msg::CZTFFeatureButton button;
    button.type = Msg::eZTF_FEATURE_BUTTON_TYPE_FNU;
    button.FNUType = fnu;
    button.location = location;
    button.hasLocation = true;
    button.address = address;
    if (parameter != nullptr)
        button.FNUData.Add(parameter);
    return button;
}

TEST(FeatureStatusTablePeerTest, NotificationsOfTheCallServerReachButtonsAndSideEffects)
{
    if (!peertest::Registrar::Installed() || !peertest::Sipp::Installed())
        GTEST_SKIP() << "kamailio, its SQLite module, sqlite3 or sipp is not installed";
    peertest::Sipp callServer;
    // The single call is the subscription dialog, and it carries the NOTIFYs of all rows.
    callServer.calls = 1;
    callServer.timeout = "60s";
    ASSERT_TRUE(callServer.Start({"-sf", std::string(ORSAVEL_SOURCE_DIR) +
                                             "/tests/peers/sipp/registrar/feature-status-table-uas.xml"}))
        << callServer.Log();
    peertest::Registrar registrar;
    // The registrar gets the call server's port as a setting before it starts, so sipp is started
    // first.
    registrar.featureServer = "127.0.0.1:" + std::to_string(callServer.port);
    ASSERT_TRUE(registrar.Start({{"alice", "secret"}})) << registrar.Log();

    // The core as the endpoint starts it, under the test's own facade and feature manager.
    TestSupport::CEndpointCore core;
    ASSERT_TRUE(core.Start()) << core.failure;
    Config::CConfigurationManager* settings = Config::CConfigurationManager::Instance();
    settings->SetParameter(Config::eDiscoverKelvaneEnvironment, true);
    settings->SetParameter(Config::eCallPickupIndication, 3);
    const std::wstring user = L"sip:alice@127.0.0.1:" + std::to_wstring(registrar.port);
    settings->SetParameter(Config::eSipUserAccount, user.c_str());
    {
        // Declared before the listener, which is given its address, so that it is destroyed after
        // the listener.
        adaptorpeer::BusCollector bus;
        CMessageListener listener;
        ASSERT_EQ(adaptorpeer::RunListener(listener, &bus,
                                           {Msg::ctNET, Msg::ctREG, Msg::ctSIG, Msg::ctFEATURE, Msg::ctPRESENCE, Msg::ctMEDIA}),
                  0);
        // The bus does not hand a request back to the queue that sent it: presence is read apart.
        RuntimeTest::CBusCollector presenceBus{Msg::ctPRESENCE};
        {
            // Lives in an inner scope: the facade and the manager both hold the listener's queue
            // id and are gone before the listener ends.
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
            // The test passes the 200 on to the facade by hand, before the manager subscribes
            // through it.
            facade.ProcessRegistrationUpdate(registered.get());

            CPresence presence;
            CSessions sessions;
            // The same party that the busy indicator watches; the row about our own ringing call
            // relies on this destination to expect no alert request.
            sessions.ringing.SetDestinationURL(L"sip:carol@127.0.0.1");
            Control::CFeatureManager manager(kTableSignalingManagerId);
            ASSERT_TRUE(manager.Initialize(&presence, &sessions, &facade, &sessions, listener.GetQueueId()));
            manager.StartSubscription();
            auto response = bus.Take<Msg::CSignalSubscribeResponseEvent>();
            ASSERT_NE(response, nullptr) << registrar.Log() << callServer.Log();
            EXPECT_EQ(response->responseCode, 200);
            manager.SignalSubscriptionResponseFilter(response.get());

            // The order of adding fixes the indexes used by the rows: location 3, bob's
            // forwarding, is index 2. The call-pickup button starts without an address; the rows
            // expect "call-pickup@dave", so that address has to come from a NOTIFY.
            Msg::CCapabilitiesUpdatedEvent capabilities;
            capabilities.ztfFeatureButtons.Add(Button(L"sac", 1));
            capabilities.ztfFeatureButtons.Add(Button(L"call-forwarding-all", 2));
            capabilities.ztfFeatureButtons.Add(Button(L"call-forwarding-all", 3, L"bob"));
            capabilities.ztfFeatureButtons.Add(Button(L"busy-indicator", 4, L"", L"kelvane-zj-destination=carol"));
            capabilities.ztfFeatureButtons.Add(Button(L"call-pickup", 5));
            capabilities.ztfFeatureButtons.Add(Button(L"call-park", 6));
            manager.OnMessageReceived(&capabilities);
            ASSERT_EQ(manager.GetFeatures()->GetSize(), 6u);

            // What each NOTIFY brought, read up to a marker put on the bus after it.
            auto effects = [&bus, &presenceBus]() {
                Msg::CSubscriptionActivityEvent marker;
                // The name tells the marker from subscription activity events that the manager
                // itself may post; those are taken and dropped, and the loop goes on.
                marker.ManagerName = L"drain";
                CCoreMsgManager::Instance()->PutMessage(&marker, 0);
                std::vector<std::string> seen;
                // The filter leaves status notifications alone: the NOTIFY of the next row may
                // already be waiting and must stay there for that row's Take. Five seconds without
                // a match also end the loop.
                while (auto message = bus.TakeIf(
                           [](const Msg::CBaseMessage& m) {
                               return dynamic_cast<const Msg::CSubscriptionActivityEvent*>(&m) != nullptr ||
                                      dynamic_cast<const Msg::CZTFFeaturesListEvent*>(&m) != nullptr ||
                                      dynamic_cast<const Msg::CPlayAlertRequest*>(&m) != nullptr;
                           },
                           5s)) {
                    if (auto* activity = dynamic_cast<Msg::CSubscriptionActivityEvent*>(message.get())) {
                        if (activity->ManagerName == L"drain")
                            break;
                    } else if (auto* list = dynamic_cast<Msg::CZTFFeaturesListEvent*>(message.get())) {
                        // For example "features full 6": the list's state and its number of
                        // entries, here one for each button.
                        seen.push_back("features " + Narrow(list->list.state) + " " +
                                       std::to_string(list->list.feature.GetSize()));
                    } else if (auto* alert = dynamic_cast<Msg::CPlayAlertRequest*>(message.get())) {
                        // Starting and stopping the pickup alert use the same request type and
                        // differ in the id alone, so the id is recorded as it is.
                        seen.push_back(Narrow(alert->alertId));
                    }
                }
                // Presence went out before the list event; a marker request of our own ends it.
                Msg::CSetLocalUserPresenceRequest presenceMarker;
                // An id that serves to recognise the marker, both in the wait and when the results
                // are gathered.
                presenceMarker.requestId = -77;
                CCoreMsgManager::Instance()->PutMessage(&presenceMarker, 0);
                EXPECT_TRUE(presenceBus.WaitUntil([](const auto& messages) {
                    auto* last = messages.empty() ? nullptr
                                                  : dynamic_cast<const Msg::CBaseRequest*>(messages.back().get());
                    return last != nullptr && last->requestId == -77;
                }));
                std::vector<std::string> presence;
                // The marker is skipped by its id before channelData is read, as its own
                // channelData was never filled.
                for (const auto& request : presenceBus.Of<Msg::CSetLocalUserPresenceRequest>())
                    if (request.requestId != -77)
                        presence.push_back("presence " + std::to_string(request.presence.channelData[0].state));
                // Emptied after copying, so that the next row does not count these requests again.
                presenceBus.Clear();
                // The two collectors give no common order, so presence is put in front by rule; a
                // row that expects both has to list presence first.
                seen.insert(seen.begin(), presence.begin(), presence.end());
                return seen;
            };
            // Gives a button as "fnu@address=state", leaving out "@address" when it is empty, for
            // example "call-forwarding-all@bob=on" or "sac=on". It reads the manager's list at
            // each call and so sees the latest state.
            auto button = [&manager](int index) {
                const Control::CBaseFeature& f = (*manager.GetFeatures())[index];
                return Narrow(f.m_sFnu) + (f.m_sAddress.IsEmpty() ? "" : "@" + Narrow(f.m_sAddress)) + "=" +
                       Narrow(f.m_sState);
            };
            // Discards what the subscription and the capabilities have already put on the bus,
            // which would otherwise be counted in the first row.
            effects();
            const std::string busy = std::to_string(Msg::ePRESENCE_STATE_BUSY);
            const std::string online = std::to_string(Msg::ePRESENCE_STATE_ONLINE);
            // One NOTIFY and what it must cause. The button is an index into the manager's feature
            // list, one less than its location.
            struct Row {
                const char* what;
                int environment;
                std::vector<std::string> effects;
                int button; // the button the row changes
                std::string state;
            };
            // The rows follow the order in which sipp sends its documents and build on each other.
            // In the pickup rows the button goes to alerting with a play request, stays there
            // without a second one, turns on silently, and the stop request comes with off.
            const std::vector<Row> rows = {
                {"own send-all-calls on, environment 1", 1, {"presence " + busy, "features full 6"}, 0, "sac=on"},
                {"a colleague's forwarding on his button; his send-all-calls leaves our presence", 1,
                 {"features full 6"}, 2, "call-forwarding-all@bob=on"},
                {"busy indicator", 1, {"features full 6"}, 3, "busy-indicator=on"},
                {"group pickup alerting", 1, {"PlayCallPickupAlerting", "features full 6"}, 4,
                 "call-pickup@dave=alerting"},
                {"alerting for the party our own call rings", 1, {"features full 6"}, 4, "call-pickup@dave=alerting"},
                {"group pickup on", 1, {"features full 6"}, 4, "call-pickup@dave=on"},
                {"group pickup off", 1, {"StopCallPickupAlerting", "features full 6"}, 4, "call-pickup@dave=off"},
                {"call-park on", 1, {"features full 6"}, 5, "call-park=on"},
                {"own send-all-calls off, environment 2", 2, {"presence " + online, "features full 6"}, 0, "sac=off"},
            };
            for (const Row& row : rows) {
                SCOPED_TRACE(row.what);
                // Set before the NOTIFY is handed over, so that the manager handles it under the
                // row's environment.
                settings->SetParameter(Config::ePrimaryProxyEnvironment, row.environment);
                auto notified = bus.Take<Msg::CSignalFeatureStatusNotificationEvent>();
                ASSERT_NE(notified, nullptr) << callServer.Log();
                // The call returns before effects() posts its markers, so what the manager posts
                // during it lies ahead of them.
                EXPECT_TRUE(manager.SignalNotificationFilter(notified.get()))
                    << adaptorpeer::S(notified->attachments[0]);
                // A mismatch here does not end the test, so later NOTIFYs still meet their own
                // rows.
                EXPECT_EQ(effects(), row.effects);
                EXPECT_EQ(button(row.button), row.state);
            }
            // The colleague's call-park was dropped; ours went onto the active call.
            EXPECT_EQ(manager.GetReportedFeatures()->FindFeature(Utils::CStringW(L"call-park"))->m_sState, L"on");
            EXPECT_TRUE(sessions.active.IsPropertyInSession(L"call-park"));
            // Over all nine NOTIFYs the session manager is told of a change once.
            EXPECT_EQ(sessions.updates, 1);
            // Zero is sipp's exit code when its call went through the whole scenario successfully.
            EXPECT_EQ(callServer.Wait(10000), 0) << callServer.Log();

            // The manager uses the facade, so it ends first.
            manager.End();
            facade.Terminate();
        }
        listener.End();
    }
    core.Stop();
}

} // namespace
