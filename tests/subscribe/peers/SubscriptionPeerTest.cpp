// A small subscription owner on the real facade, adaptor and line library, against Kamailio's
// presence server and against sipp playing the notifier, on 127.0.0.1. The bus's messages are
// handed to the owner on the test's thread, as the signalling manager's listener would.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../runtime/RuntimeTestSupport.h"
#include "../../sigctl/FixedNetworkAdaptor.h"
#include "../../signal/peers/AdaptorPeerSupport.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "adaptor/signalapi/SignalAdaptorFactory.h"
#include "manager/config/ConfigurationManager.h"
#include "manager/message/CoreMsgManager.h"
#include "manager/message/MessageListener.h"
#include "manager/message/SocketConnectionEventPoster.h"
#include "manager/network/NetworkManager.h"
#include "manager/signal/SignalInterface.h"
#include "manager/sipevents/RegistrationStateEvent.h"
#include "manager/subscribe/SubscriptionMgr.h"
#include "message/signal/SignalMessages.h"

namespace {

using namespace adaptorpeer;
using namespace std::chrono_literals;

constexpr int kSignalingManagerId = 3;

// An owner as a line manager is: it keeps what the NOTIFYs carried and counts the hooks.
class CPeerOwner : public Control::CSubscriptionMgr {
public:
    CPeerOwner() : CSubscriptionMgr(kSignalingManagerId) {}

    void SetRegistrationState(int state) { m_nRegistrationState = state; }
    void InitializeResubscriptionTimer() override
    {
        m_ResubscriptionTimer.SetInfo(12, m_nQueueId, 0, L"Resubscription Timer", m_nSignalingManagerId);
    }
    bool StartSubscription() override
    {
        ++startSubscriptionCalls;
        return true;
    }
    bool OnSignalNotification(Msg::CBaseMessage* event) override
    {
        if (auto* notification = dynamic_cast<Msg::CSignalRemoteNotificationEvent*>(event)) {
            states.push_back(S(notification->state));
            bodies.push_back(notification->attachments.GetSize() > 0 ? notification->attachments[0]
                                                                       : Utils::CStringW());
        }
        return true;
    }
    bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event) override
    {
        responseCodes.push_back(event->responseCode);
        return true;
    }

    int startSubscriptionCalls = 0;
    std::vector<std::wstring> states;
    std::vector<Utils::CStringW> bodies;
    std::vector<int> responseCodes;
};

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits on a condition with a generous bound; the machine may be loaded.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = 20000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The signalling side of one user: the adaptor installed through its factory, the facade
// initialised against a server port, the listener whose messages the test takes.
class SubscriptionPeer : public ::testing::Test {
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
        ASSERT_EQ(RunListener(listener, &bus, {Msg::ctNET, Msg::ctSIG}), 0);
        m_Running = true;
    }
    void TearDown() override
    {
        if (!m_Running)
            return;
        owner.reset();
        if (facade) {
            facade->Terminate();
            facade.reset();
        }
        CUANetworkInterface::Instance()->Terminate();
        listener.End();
        SetSipSignalAdaptorFactory(nullptr);
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(-1);
        CCoreMsgManager::Destroy();
    }

    // The facade against the server at port, its owner initialised on the listener's queue.
    void Connect(int port)
    {
        facade = std::make_unique<CSignalInterface>();
        ASSERT_EQ(facade->InitializeSip(L"alice", L"secret", L"alice", ISignalInterface::eAdaptorTypeSip, 0,
                                        L"127.0.0.1", eTransportUDP, port, false, listener.GetQueueId()),
                  0);
        ASSERT_EQ(facade->Discover(), eSignalConnected);
        facade->Activate();
        owner = std::make_unique<CPeerOwner>();
        ASSERT_TRUE(owner->Initialize(facade.get(), listener.GetQueueId()));
        owner->SetRegistrationState(Control::eRegistrationRegisteredActive);
    }

    // The next SUBSCRIBE response through the owner's filter; its code, -1 when none came.
    int NextResponse(std::chrono::milliseconds limit = 20000ms)
    {
        std::unique_ptr<Msg::CSignalSubscribeResponseEvent> response =
            bus.Take<Msg::CSignalSubscribeResponseEvent>(limit);
        if (!response)
            return -1;
        owner->SignalSubscriptionResponseFilter(response.get());
        return response->responseCode;
    }

    // Hands every NOTIFY of the class to the owner until one body satisfies the reader.
    template <class Notification, class Reader>
    bool NotifiedUntil(Reader&& read, std::chrono::milliseconds limit = 20000ms)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::unique_ptr<Notification> notified = bus.Take<Notification>(2000ms);
            if (!notified)
                continue;
            owner->SignalNotificationFilter(notified.get());
            if (read(owner->bodies.back()))
                return true;
        }
        return false;
    }

    RuntimeTest::CConfigHome home;
    BusCollector bus;
    CMessageListener listener;
    std::unique_ptr<CSignalInterface> facade;
    std::unique_ptr<CPeerOwner> owner;

private:
    bool m_Running = false;
};

// Registration information: pua_reginfo publishes alice's registration to the presence server,
// whose NOTIFY the reginfo reader reads; the refresh on the same line and the unsubscription
// reach the server.
TEST_F(SubscriptionPeer, RegistrationInformationFromThePresenceServer)
{
    Kamailio kamailio;
    kamailio.configFile = "../../subscribe/peers/presence-kamailio.cfg";
    kamailio.tables = {"presentity", "active_watchers", "watchers", "xcap", "pua"};
    ASSERT_TRUE(kamailio.Start({{"alice", "secret"}})) << kamailio.Log();
    Connect(kamailio.port);

    ASSERT_EQ(facade->StartRegistration(), eSignalResultRegistrationInProgress);
    std::unique_ptr<Msg::CSignalRegisterResponseEvent> registered = bus.Take<Msg::CSignalRegisterResponseEvent>();
    ASSERT_NE(registered, nullptr) << kamailio.Log();
    ASSERT_EQ(registered->responseCode, 200);
    facade->ProcessRegistrationUpdate(registered.get());

    const Utils::CStringW target = Utils::CStringW((L"sip:alice@127.0.0.1:" + std::to_wstring(kamailio.port)).c_str());
    ASSERT_TRUE(owner->Subscribe(target, L"reg", 120, 0, 0));
    ASSERT_EQ(owner->GetNumOutboundSubscriptions(), 1);
    const int line = owner->GetOutboundSubscription(0)->m_nLineNumber;
    EXPECT_EQ(NextResponse(), 200) << kamailio.Log();

    SipEvents::CRegistrationStateEvent reginfo;
    ASSERT_TRUE(NotifiedUntil<Msg::CSignalRegistrationStateNotificationEvent>([&](const Utils::CStringW& body) {
        reginfo = SipEvents::CRegistrationStateEvent();
        return reginfo.Parse(body) && reginfo.m_Registration.m_Contacts.GetSize() > 0;
    })) << kamailio.Log();
    EXPECT_EQ(S(reginfo.m_Registration.m_sAOR), L"sip:alice@127.0.0.1");
    EXPECT_EQ(reginfo.m_Registration.m_nState, 2); // active
    const SipEvents::CRegistrationContact& contact = reginfo.m_Registration.m_Contacts[0];
    EXPECT_EQ(contact.m_nState, 1); // active
    EXPECT_NE(S(contact.m_sURI).find(L"sip:alice@127.0.0.1:"), std::wstring::npos) << S(contact.m_sURI);
    EXPECT_GT(contact.m_nExpires, 0);
    EXPECT_EQ(owner->states.back(), L"active");

    // A second Subscribe refreshes on the line it holds.
    ASSERT_TRUE(owner->Subscribe(target, L"reg", 120, 0, 0));
    EXPECT_EQ(owner->GetOutboundSubscription(0)->m_nLineNumber, line);
    EXPECT_EQ(NextResponse(), 200) << kamailio.Log();
    EXPECT_TRUE(Eventually([&] { return Count(kamailio.Log(), "SUBSCRIBE-SEEN event=reg expires=120") >= 2; }))
        << kamailio.Log();

    EXPECT_EQ(owner->Unsubscribe(target, L"reg", 0), 0);
    EXPECT_TRUE(Eventually([&] { return Count(kamailio.Log(), "SUBSCRIBE-SEEN event=reg expires=0") == 1; }))
        << kamailio.Log();
    EXPECT_EQ(owner->responseCodes.front(), 200);
}

} // namespace
