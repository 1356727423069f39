// Feature invocation over the real facade, adaptor and line library: alice registers at the
// registrar, her feature-status subscription is answered by one sipp call server and her feature
// calls by another, which answers each feature in its own way (answered, busy, silent, ringing
// until cancelled) and checks the request URI. The test hands the line events to the manager as
// the session manager would and reads the requester's answers from the bus.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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
#include "manager/signal/SignalInterface.h"
#include "manager/ztf/FeatureManager.h"
#include "manager/ztf/FeatureSubscriptionTables.h"
#include "message/catalogue/Devices.h"
#include "message/signal/SignalMessages.h"

namespace {

using namespace std::chrono_literals;

constexpr int kInvokeSignalingManagerId = 5;

class CPresence : public Control::IFeaturePresence {};
class CSessions : public Control::IFeatureSessionManager {};

Msg::CZTFFeatureButton Button(const wchar_t* fnu, int location)
{
    Msg::CZTFFeatureButton button;
    button.type = Msg::eZTF_FEATURE_BUTTON_TYPE_FNU;
    button.FNUType = fnu;
    button.location = location;
    button.hasLocation = true;
    return button;
}

// What one press brought: the line events handed to the manager and the answer.
struct Outcome {
    std::vector<int> lineEvents;
    std::unique_ptr<Msg::CZTFFeatureInvocationResponse> answer;
};

class Line {
public:
    Line(adaptorpeer::BusCollector& bus, Control::CFeatureManager& manager, int queueId)
        : m_bus(bus), m_manager(manager), m_queueId(queueId)
    {
    }

    // An invocation request as the user interface posts it; its request id.
    int Press(const wchar_t* fnu, std::vector<std::pair<const wchar_t*, const wchar_t*>> attributes)
    {
        Msg::CZTFFeatureInvocationRequest request;
        request.sourceQueueId = m_queueId;
        request.requestId = ++m_nLastRequest;
        request.feature.m_sFnu = fnu;
        for (const auto& [name, value] : attributes) {
            Msg::CZTFFeatureAttribute attribute;
            attribute.name = name;
            attribute.value = value;
            request.feature.m_AttributeList.Add(attribute);
        }
        m_manager.OnMessageReceived(&request);
        return m_nLastRequest;
    }

    // Hands the line events to the manager until the request's answer comes, or until the limit
    // (then without an answer); stopAt ends the wait at that line event.
    Outcome Run(int requestId, std::chrono::milliseconds limit, int stopAt = -1)
    {
        Outcome outcome;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::unique_ptr<Msg::CBaseMessage> message = m_bus.TakeIf(
                [requestId](const Msg::CBaseMessage& m) {
                    if (dynamic_cast<const Msg::CSignalLineEvent*>(&m) != nullptr)
                        return true;
                    auto* answer = dynamic_cast<const Msg::CZTFFeatureInvocationResponse*>(&m);
                    return answer != nullptr && answer->requestId == requestId;
                },
                100ms);
            if (message == nullptr)
                continue;
            if (auto* line = dynamic_cast<Msg::CSignalLineEvent*>(message.get())) {
                outcome.lineEvents.push_back(line->messageType);
                m_manager.OnSignalingEvent(line);
                if (line->messageType == stopAt)
                    return outcome;
                continue;
            }
            outcome.answer.reset(static_cast<Msg::CZTFFeatureInvocationResponse*>(message.release()));
            return outcome;
        }
        return outcome;
    }

    // The last "partial" list event so far, as "fnu=state"; empty when none.
    std::string LastPartial()
    {
        std::string last;
        while (auto message = m_bus.TakeIf(
                   [](const Msg::CBaseMessage& m) {
                       auto* list = dynamic_cast<const Msg::CZTFFeaturesListEvent*>(&m);
                       return list != nullptr && list->list.state == L"partial";
                   },
                   200ms)) {
            auto* list = static_cast<Msg::CZTFFeaturesListEvent*>(message.get());
            last = RuntimeTest::Narrow(list->list.feature[0].m_sFnu) + "=" +
                   RuntimeTest::Narrow(list->list.feature[0].m_sState);
        }
        return last;
    }

private:
    adaptorpeer::BusCollector& m_bus;
    Control::CFeatureManager& m_manager;
    int m_queueId;
    int m_nLastRequest = 0;
};

bool Has(const std::vector<int>& events, int type)
{
    return std::find(events.begin(), events.end(), type) != events.end();
}

TEST(FeatureInvokePeerTest, FeatureCallsAreAnsweredByTheCallServer)
{
    if (!peertest::Registrar::Installed() || !peertest::Sipp::Installed())
        GTEST_SKIP() << "kamailio, its SQLite module, sqlite3 or sipp is not installed";
    const std::string scenarios = std::string(ORSAVEL_SOURCE_DIR) + "/tests/peers/sipp/registrar/";
    peertest::Sipp statusServer;
    statusServer.calls = 1;
    statusServer.timeout = "60s";
    ASSERT_TRUE(statusServer.Start({"-sf", scenarios + "feature-status-uas.xml"})) << statusServer.Log();
    peertest::Sipp callServer;
    callServer.calls = 5;
    callServer.timeout = "60s";
    ASSERT_TRUE(callServer.Start({"-sf", scenarios + "feature-call-uas.xml"})) << callServer.Log();
    peertest::Registrar registrar;
    registrar.featureServer = "127.0.0.1:" + std::to_string(statusServer.port);
    registrar.featureCallServer = "127.0.0.1:" + std::to_string(callServer.port);
    ASSERT_TRUE(registrar.Start({{"alice", "secret"}})) << registrar.Log();

    // The core as the endpoint starts it, under the test's own facade and feature manager.
    TestSupport::CEndpointCore core;
    ASSERT_TRUE(core.Start()) << core.failure;
    Config::CConfigurationManager* settings = Config::CConfigurationManager::Instance();
    settings->SetParameter(Config::eDiscoverKelvaneEnvironment, true);
    // The invocation check at its shortest.
    settings->SetParameter(Config::eZTFFeatureTimeoutValue, 5);
    settings->SetParameter(Config::ePeriodicCheckForZTFFeatureTimeout, 5);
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

            CPresence presence;
            CSessions sessions;
            Control::CFeatureManager manager(kInvokeSignalingManagerId);
            ASSERT_TRUE(manager.Initialize(&presence, &sessions, &facade, nullptr, listener.GetQueueId()));
            manager.StartSubscription();
            auto response = bus.Take<Msg::CSignalSubscribeResponseEvent>();
            ASSERT_NE(response, nullptr) << registrar.Log() << statusServer.Log();
            manager.SignalSubscriptionResponseFilter(response.get());
            auto notified = bus.Take<Msg::CSignalFeatureStatusNotificationEvent>();
            ASSERT_NE(notified, nullptr) << statusServer.Log();
            EXPECT_TRUE(manager.SignalNotificationFilter(notified.get()));
            EXPECT_TRUE(manager.IsFeatureSetDiscovered());

            // The buttons come with the capabilities.
            Msg::CCapabilitiesUpdatedEvent capabilities;
            for (auto [fnu, location] : {std::pair{L"sac", 1}, std::pair{L"call-forwarding-all", 2},
                                         std::pair{L"call-park", 3}, std::pair{L"mct", 4},
                                         std::pair{L"transfer-to-voicemail", 5}})
                capabilities.ztfFeatureButtons.Add(Button(fnu, location));
            manager.OnMessageReceived(&capabilities);
            ASSERT_EQ(manager.GetFeatures()->GetSize(), 5u);
            Line line(bus, manager, listener.GetQueueId());

            // Answered: ringing, then success; the feature call is ended with a BYE.
            int id = line.Press(L"sac", {{L"kelvane-zj-action", L"on"}});
            Outcome answered = line.Run(id, 15s);
            ASSERT_NE(answered.answer, nullptr) << callServer.Log();
            EXPECT_EQ(answered.answer->statusCode, 0);
            EXPECT_EQ(adaptorpeer::S(answered.answer->fnu), L"sac");
            EXPECT_TRUE(Has(answered.lineEvents, Msg::CSignalRemoteAlertEvent::kMessageType));
            // The server reported send-all-calls: the button keeps the server's state, shown while
            // ringing, until the server's next notification says otherwise.
            EXPECT_EQ(line.LastPartial(), "sac=pending");
            EXPECT_EQ(manager.GetFeatureState(L"sac"), L"off");

            // Busy: failure 1, the button back at the server's state; the typed destination reaches
            // the URI escaped.
            id = line.Press(L"call-forwarding-all",
                            {{L"kelvane-zj-action", L"on"}, {L"kelvane-zj-destination", L"sip:8;x=1@corp.example"}});
            Outcome busy = line.Run(id, 15s);
            ASSERT_NE(busy.answer, nullptr) << callServer.Log();
            EXPECT_EQ(busy.answer->statusCode, 1);
            EXPECT_EQ(adaptorpeer::S(busy.answer->reason), L"failed");
            EXPECT_EQ(line.LastPartial(), "call-forwarding-all=on");

            // Silent: the invocation check answers 5 once five seconds have passed since the press was
            // taken, which the feature stamps in whole seconds of the wall clock: a check 5 s after it
            // (and the coarse clock's step, which time() reads) answers; one less than 4 s after the
            // press cannot have seen five whole seconds pass.
            EXPECT_EQ(manager.FeatureInvocationTimer().GetTimerValue(), 5000u);
            const auto before = std::chrono::system_clock::now();
            id = line.Press(L"call-park", {{L"kelvane-zj-action", L"on"}});
            const auto taken = std::chrono::system_clock::now();
            EXPECT_EQ(line.Run(id, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       before + 3800ms - std::chrono::system_clock::now()))
                          .answer,
                      nullptr);
            manager.OnTimerExpired(Control::eFeatureInvocationTimerId);
            const bool early = std::chrono::system_clock::now() < before + 4s;
            Outcome silent = line.Run(id, 200ms);
            if (early)
                EXPECT_EQ(silent.answer, nullptr) << "the check answered before five seconds had passed";
            if (silent.answer == nullptr) {
                timespec step{};
                clock_getres(CLOCK_REALTIME_COARSE, &step);
                std::this_thread::sleep_until(taken + 5s + std::chrono::nanoseconds(step.tv_nsec));
                manager.OnTimerExpired(Control::eFeatureInvocationTimerId);
                // The answer that one check posted, however long the bus takes to bring it.
                silent = line.Run(id, 30s);
            }
            ASSERT_NE(silent.answer, nullptr);
            EXPECT_EQ(silent.answer->statusCode, 5);
            EXPECT_EQ(adaptorpeer::S(silent.answer->reason), L"timed out");
            // Its call is still up; ending it sends the CANCEL that the call server waits for.
            manager.CancelInvokeFeature(L"call-park", L"");

            // A second press while the call server rings: CANCEL, and both requests are answered.
            int first = line.Press(L"mct", {});
            Outcome ringing = line.Run(first, 15s, Msg::CSignalRemoteAlertEvent::kMessageType);
            EXPECT_EQ(ringing.answer, nullptr);
            EXPECT_EQ(line.LastPartial(), "mct=pending");
            int second = line.Press(L"mct", {});
            Outcome cancelledFirst = line.Run(first, 5s);
            ASSERT_NE(cancelledFirst.answer, nullptr);
            EXPECT_EQ(cancelledFirst.answer->statusCode, 1);
            Outcome cancelledSecond = line.Run(second, 5s);
            ASSERT_NE(cancelledSecond.answer, nullptr);
            EXPECT_EQ(cancelledSecond.answer->statusCode, 0);
            EXPECT_EQ(manager.PendingRequestCount(), 0u);

            // Transfer to voice mail succeeds and its button goes back to off; its call stays
            // until ended.
            id = line.Press(L"transfer-to-voicemail", {{L"kelvane-zj-action", L"on"}});
            Outcome voicemail = line.Run(id, 15s);
            ASSERT_NE(voicemail.answer, nullptr) << callServer.Log();
            EXPECT_EQ(voicemail.answer->statusCode, 0);
            EXPECT_EQ(line.LastPartial(), "transfer-to-voicemail=off");
            EXPECT_EQ(manager.CancelInvokeFeature(L"transfer-to-voicemail", L""), eRC_SUCCESS);

            // Every feature call went as the call server expected, its URI checks included.
            EXPECT_EQ(callServer.Wait(15000), 0) << callServer.Log();
            manager.End();
            facade.Terminate();
        }
        listener.End();
    }
    core.Stop();
}

} // namespace
