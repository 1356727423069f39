#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "../../runtime/RuntimeTestSupport.h"
#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../../support/EndpointCore.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "manager/signal/SignalInterface.h"
#include "message/signal/SignalMessages.h"

namespace {

using namespace adaptorpeer;

// The facade as the signalling manager owns it; notes the order in which the adaptor reports.
class CObservedFacade : public CSignalInterface {
public:
    void OnSipSignalEvent(Msg::CSignalBaseEvent* event) override
    {
        if (event != nullptr) {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Reported.push_back(event->messageType);
        }
        CSignalInterface::OnSipSignalEvent(event);
    }
    std::vector<int> Reported()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Reported;
    }

private:
    std::mutex m_Lock;
    std::vector<int> m_Reported;
};

TEST(SignalInterfacePeerTest, RegistrationThroughTheFacadeReachesTheBusInOrder)
{
    if (!Kamailio::Installed())
        GTEST_SKIP() << "kamailio is not installed";
    // The core as the endpoint starts it (its SIP listen port any free one); it stops when the
    // test's own listeners have ended.
    TestSupport::CEndpointCore core;
    ASSERT_TRUE(core.Start()) << core.failure;

    Kamailio kamailio;
    kamailio.configFile = "../../signal/peers/adaptor-kamailio.cfg";
    ASSERT_TRUE(kamailio.Start({{"alice", "secret"}}, false)) << kamailio.Log();

    BusCollector manager;
    CMessageListener listener;
    ASSERT_EQ(RunListener(listener, &manager, {Msg::ctNET, Msg::ctSIG}), 0);
    RuntimeTest::CBusCollector observer({Msg::ctSIG}, L"tSignalObserver");
    {
        CObservedFacade facade;
        ASSERT_EQ(facade.InitializeSip(L"alice", L"secret", L"alice", ISignalInterface::eAdaptorTypeSip, 0,
                                       L"127.0.0.1", eTransportUDP, kamailio.port, false, listener.GetQueueId()),
                  0);
        ASSERT_NE(facade.GetSignalAdaptor(), nullptr);
        ASSERT_EQ(facade.Discover(), eSignalConnected);
        facade.Activate();

        ASSERT_EQ(facade.StartRegistration(), eSignalResultRegistrationInProgress);
        std::unique_ptr<Msg::CSignalRegisterResponseEvent> registered =
            manager.Take<Msg::CSignalRegisterResponseEvent>();
        ASSERT_NE(registered, nullptr) << kamailio.Log();
        EXPECT_EQ(registered->responseCode, 200);
        EXPECT_EQ(facade.ProcessRegistrationUpdate(registered.get()), 0);
        EXPECT_FALSE(facade.GetCurrentContactAddress().IsEmpty());

        ASSERT_EQ(facade.StartUnregistration(), eSignalResultUnregistrationInProgress);
        ASSERT_NE(manager.Take<Msg::CSignalUnregisterResponseEvent>(), nullptr) << kamailio.Log();
        EXPECT_EQ(facade.PostUnregistration(), 0);

        // Every event the adaptor reported reached the test's queue, in the order reported.
        const std::vector<int> reported = facade.Reported();
        ASSERT_GE(reported.size(), 2u);
        ASSERT_TRUE(observer.WaitUntil([&](const auto& messages) { return messages.size() >= reported.size(); }));
        std::vector<int> seen;
        observer.WaitUntil([&](const auto& messages) {
            for (const auto& message : messages)
                seen.push_back(message->messageType);
            return true;
        });
        EXPECT_EQ(seen, reported);

        EXPECT_EQ(facade.Terminate(), 0);
        EXPECT_EQ(facade.GetSignalAdaptor(), nullptr);
        EXPECT_EQ(facade.StartRegistration(), 1);
    }
    listener.End();
}

} // namespace
