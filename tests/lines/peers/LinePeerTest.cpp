// The line's registration-state and message-waiting managers on the real facade, adaptor and line
// library, against Kamailio's presence server (pua_reginfo publishing the registrations,
// presence_mwi fed by a sipp PUBLISH), and the SUBSCRIBE answers of sipp as a notifier, on
// 127.0.0.1. The bus's messages are handed to the managers on the test's thread, as the signalling
// manager's listener would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../../support/EndpointCore.h"
#include "../../runtime/RuntimeTestSupport.h"
#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../../support/FakeProfileServerAdaptor.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "manager/msm/RegistrationManager.h"
#include "manager/msm/RegistrationStateManager.h"
#include "manager/msm/RDXDataManager.h"
#include "manager/mwi/MWIManager.h"
#include "manager/wqsprofile/WQSProfileManager.h"
#include "manager/signal/SignalInterface.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Settings.h"
#include "message/signal/SignalMessages.h"

namespace {

using namespace adaptorpeer;
using namespace std::chrono_literals;

constexpr int kSmId = 0;

std::string Scenario(const std::string& path, const std::vector<std::pair<std::string, std::string>>& markers,
                     const std::string& folder)
{
    std::string text = ReadFile(path);
    for (const auto& [marker, value] : markers)
        for (size_t at; (at = text.find(marker)) != std::string::npos;)
            text.replace(at, marker.size(), value);
    const std::string out = folder + "/" + fs::path(path).filename().string();
    std::ofstream(out) << text;
    return out;
}

const std::string kSubscribePeers = std::string(ORSAVEL_TEST_DIR) + "/../../subscribe/peers/";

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

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class LinePeer : public ::testing::Test {
public:
    ~LinePeer() override
    {
        std::error_code ec;
        if (!m_Folder.empty())
            fs::remove_all(m_Folder, ec);
    }

protected:
    void SetUp() override
    {
        if (!Kamailio::Installed() || !Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp is not installed";
        ASSERT_TRUE(core.Start()) << core.failure;
        ASSERT_EQ(RunListener(listener, &bus, {Msg::ctNET, Msg::ctSIG}), 0);
        Settings()->SetParameter(Config::eOutboundSubscriptionRequestDuration, 120);
        m_Running = true;
    }
    void TearDown() override
    {
        if (!m_Running)
            return;
        regState.reset();
        mwi.reset();
        profile.reset();
        if (facade) {
            facade->Terminate();
            facade.reset();
        }
        listener.End();
        core.Stop();
    }
    static Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }

    void Connect(int port)
    {
        facade = std::make_unique<CSignalInterface>();
        ASSERT_EQ(facade->InitializeSip(L"alice", L"secret", L"alice", ISignalInterface::eAdaptorTypeSip, 0,
                                        L"127.0.0.1", eTransportUDP, port, false, listener.GetQueueId()),
                  0);
        ASSERT_EQ(facade->Discover(), eSignalConnected);
        facade->Activate();
        user = L"sip:alice@127.0.0.1:" + std::to_wstring(port);
        Settings()->SetParameter(Config::eSipUserAccount, Utils::CStringW(user.c_str()));
    }
    void Register()
    {
        ASSERT_EQ(facade->StartRegistration(), eSignalResultRegistrationInProgress);
        std::unique_ptr<Msg::CSignalRegisterResponseEvent> registered = bus.Take<Msg::CSignalRegisterResponseEvent>();
        ASSERT_NE(registered, nullptr);
        ASSERT_EQ(registered->responseCode, 200);
        facade->ProcessRegistrationUpdate(registered.get());
    }
    // The next SUBSCRIBE answer through the owner's filter; its code, -1 when none came.
    template <class Owner>
    int NextResponse(Owner& owner, std::chrono::milliseconds limit = 20000ms)
    {
        std::unique_ptr<Msg::CSignalSubscribeResponseEvent> response =
            bus.Take<Msg::CSignalSubscribeResponseEvent>(limit);
        if (!response)
            return -1;
        owner.SignalSubscriptionResponseFilter(response.get());
        return response->responseCode;
    }
    // Hands NOTIFYs of the class to the owner until `done` holds over what the bus then carries.
    template <class Notification, class Owner>
    bool NotifyUntil(Owner& owner, const std::function<bool()>& done, std::chrono::milliseconds limit = 20000ms)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (std::unique_ptr<Notification> notified = bus.Take<Notification>(1000ms))
                owner.SignalNotificationFilter(notified.get());
            if (done())
                return true;
        }
        return false;
    }
    bool StartPresenceServer(Kamailio& kamailio)
    {
        kamailio.configFile = "../../subscribe/peers/presence-kamailio.cfg";
        kamailio.tables = {"presentity", "active_watchers", "watchers", "xcap", "pua"};
        return kamailio.Start({{"alice", "secret"}});
    }
    const std::string& Folder()
    {
        if (m_Folder.empty()) {
            char tmpl[] = "/tmp/linepeer-XXXXXX";
            if (mkdtemp(tmpl) != nullptr)
                m_Folder = tmpl;
        }
        return m_Folder;
    }
    // Activity reports of the managers, as "name state".
    std::vector<std::string> Activities()
    {
        std::vector<std::string> out;
        for (const auto& event : reports.Of<Msg::CSubscriptionActivityEvent>())
            out.push_back(RuntimeTest::Narrow(event.ManagerName) + " " + std::to_string(event.state));
        return out;
    }

    // The core as the endpoint starts it, under the test's own facade and owners.
    TestSupport::CEndpointCore core;
    BusCollector bus;
    CMessageListener listener;
    RuntimeTest::CBusCollector reports{{Msg::ctREG, Msg::ctVOICEMAIL, Msg::ctAPP, Msg::ctCONFIG}, L"tLineReports"};
    std::unique_ptr<CSignalInterface> facade;
    std::unique_ptr<Control::CRegistrationStateManager> regState;
    std::unique_ptr<Control::CMWIManager> mwi;
    std::unique_ptr<Control::CWQSProfileManager> profile;
    std::wstring user;

private:
    bool m_Running = false;
    std::string m_Folder;
};

// "reg": subscribed with the configured duration, the own contact reported registered, a second
// device on the same address reported as multiple contacts, and the unsubscription at logoff.
TEST_F(LinePeer, RegistrationStateFollowsTheRegistrar)
{
    Kamailio kamailio;
    ASSERT_TRUE(StartPresenceServer(kamailio)) << kamailio.Log();
    ASSERT_NO_FATAL_FAILURE(Connect(kamailio.port));
    ASSERT_NO_FATAL_FAILURE(Register());
    regState = std::make_unique<Control::CRegistrationStateManager>(kSmId);
    ASSERT_TRUE(regState->Initialize(facade.get(), listener.GetQueueId()));
    ASSERT_TRUE(regState->StartSubscription());
    EXPECT_EQ(NextResponse(*regState), 200) << kamailio.Log();
    EXPECT_TRUE(Eventually([&] { return Count(kamailio.Log(), "SUBSCRIBE-SEEN event=reg expires=120") == 1; }))
        << kamailio.Log();
    const std::wstring own = S(facade->GetCurrentContactAddress());
    auto ownRegistered = [&] {
        for (const auto& change : reports.Of<Msg::CRegistrationStateChangeEvent>())
            if (S(change.contact) == own && change.state == 0)
                return true;
        return false;
    };
    ASSERT_TRUE(NotifyUntil<Msg::CSignalRegistrationStateNotificationEvent>(*regState, ownRegistered))
        << kamailio.Log() << " own contact " << RuntimeTest::Narrow(own.c_str());

    // A second device registers alice from another address.
    Sipp device;
    ASSERT_TRUE(device.Start({"-sf", Scenario(std::string(ORSAVEL_TEST_DIR) + "/register.xml", {}, Folder()),
                              "127.0.0.1:" + std::to_string(kamailio.port)}))
        << device.Log();
    EXPECT_TRUE(NotifyUntil<Msg::CSignalRegistrationStateNotificationEvent>(*regState, [&] {
        for (const auto& change : reports.Of<Msg::CRegistrationStateChangeEvent>())
            if (change.MultipleContactsRegistered && change.contact.IsEmpty())
                return true;
        return false;
    })) << kamailio.Log() << device.Log();

    // Logoff: the unsubscription reaches the server and its answer ends the subscription.
    ASSERT_TRUE(regState->EndSubscription());
    EXPECT_EQ(NextResponse(*regState), 200) << kamailio.Log();
    EXPECT_TRUE(Eventually([&] { return Count(kamailio.Log(), "SUBSCRIBE-SEEN event=reg expires=0") == 1; }))
        << kamailio.Log();
    EXPECT_TRUE(reports.WaitUntil([](const auto& messages) {
        int ended = 0;
        for (const auto& message : messages)
            if (auto* a = dynamic_cast<const Msg::CSubscriptionActivityEvent*>(message.get()))
                ended += a->ManagerName == L"registration" && a->state == 2;
        return ended == 1;
    }));
    EXPECT_EQ(regState->GetRegistrationState(), 0);
}

// The registrar's "reg" notifications that end our registration reach the registration manager:
// an expired contact registers again at once; a contact on probation is unregistered until the
// retry-after has passed, and then registers again. The notifications are the
// registrar's own document for alice, changed and published again to the presence server.
TEST_F(LinePeer, ExpiredAndProbationRegisterAgain)
{
    Kamailio kamailio;
    ASSERT_TRUE(StartPresenceServer(kamailio)) << kamailio.Log();
    facade = std::make_unique<CSignalInterface>();
    ASSERT_EQ(facade->InitializeSip(L"alice", L"secret", L"alice", ISignalInterface::eAdaptorTypeSip, 0, L"127.0.0.1",
                                    eTransportUDP, kamailio.port, false, listener.GetQueueId()),
              0);
    Settings()->SetParameter(Config::eSipUserAccount,
                             Utils::CStringW((L"sip:alice@127.0.0.1:" + std::to_wstring(kamailio.port)).c_str()));
    Control::CRegistrationManager registration(kSmId);
    ASSERT_TRUE(registration.Initialize(L"alice", facade.get(), &listener));
    // The next REGISTER answer, handed to the registration manager; its code, -1 when none came.
    auto answered = [&] {
        std::unique_ptr<Msg::CSignalRegisterResponseEvent> response = bus.Take<Msg::CSignalRegisterResponseEvent>();
        if (!response)
            return -1;
        registration.OnMessageReceived(response.get());
        return response->responseCode;
    };
    ASSERT_EQ(registration.StartRegistration(), int(Control::eMsmRegistrationInProgress));
    ASSERT_EQ(answered(), 200) << kamailio.Log();
    ASSERT_TRUE(registration.IsRegistered());
    facade->Activate();

    regState = std::make_unique<Control::CRegistrationStateManager>(kSmId);
    ASSERT_TRUE(regState->Initialize(facade.get(), listener.GetQueueId()));
    ASSERT_TRUE(regState->StartSubscription());
    ASSERT_EQ(NextResponse(*regState), 200) << kamailio.Log();
    const std::wstring own = S(facade->GetCurrentContactAddress());
    // Hands "reg" NOTIFYs to the manager until a state change of ours with the contact event comes
    // (-1: registered and active); that change goes on to the registration manager.
    auto changed = [&](int contactEvent, std::string* document) {
        const std::size_t before = reports.Of<Msg::CRegistrationStateChangeEvent>().size();
        const auto end = std::chrono::steady_clock::now() + 20s;
        std::string body;
        while (std::chrono::steady_clock::now() < end) {
            std::unique_ptr<Msg::CSignalRegistrationStateNotificationEvent> notified =
                bus.Take<Msg::CSignalRegistrationStateNotificationEvent>(1000ms);
            if (notified) {
                regState->SignalNotificationFilter(notified.get());
                if (notified->attachments.GetSize() > 0)
                    body = RuntimeTest::Narrow(notified->attachments[0]);
            }
            const auto changes = reports.Of<Msg::CRegistrationStateChangeEvent>();
            for (std::size_t i = before; i < changes.size(); ++i) {
                Msg::CRegistrationStateChangeEvent change = changes[i];
                if (S(change.contact) != own || int(change.RegistrationContactEvent) != contactEvent)
                    continue;
                if (contactEvent == -1 && change.state != Msg::eREGISTRATION_STATE_REGISTEREDACTIVE)
                    continue;
                if (document != nullptr)
                    *document = body;
                registration.OnMessageReceived(&change);
                return true;
            }
        }
        return false;
    };
    std::string registered;
    ASSERT_TRUE(changed(-1, &registered)) << kamailio.Log();
    ASSERT_FALSE(registered.empty());
    auto publish = [&](const std::string& contactEvent) {
        std::string body = std::regex_replace(registered, std::regex("state=\"active\""), "state=\"terminated\"");
        body = std::regex_replace(body, std::regex("event=\"(registered|created|refreshed|shortened)\""),
                                  "event=\"" + contactEvent + "\"");
        Sipp publisher;
        ASSERT_TRUE(publisher.Start({"-sf",
                                     Scenario(kSubscribePeers + "publisher.xml",
                                              {{"@EVENT@", "reg"}, {"@TYPE@", "application/reginfo+xml"},
                                               {"@BODY@", body}},
                                              Folder()),
                                     "127.0.0.1:" + std::to_string(kamailio.port)}))
            << publisher.Log();
        ASSERT_EQ(publisher.Wait(20000), 0) << publisher.Log() << kamailio.Log();
    };

    // Expired: a fresh REGISTER at once.
    ASSERT_NO_FATAL_FAILURE(publish("expired"));
    ASSERT_TRUE(changed(Msg::eREGISTRATION_CONTACT_EVENT_EXPIRED, nullptr)) << kamailio.Log();
    EXPECT_EQ(answered(), 200) << kamailio.Log();
    EXPECT_TRUE(registration.IsRegistered());

    // Probation for two seconds: unregistered meanwhile, then the wait's end registers again.
    ASSERT_NO_FATAL_FAILURE(publish("probation\" retry-after=\"2"));
    const auto probation = std::chrono::steady_clock::now();
    ASSERT_TRUE(changed(Msg::eREGISTRATION_CONTACT_EVENT_PROBATION, nullptr)) << kamailio.Log();
    EXPECT_FALSE(registration.IsRegistered());
    std::unique_ptr<Msg::CBaseMessage> wait = bus.TakeIf(
        [](const Msg::CBaseMessage& message) {
            return message.messageCategory == Msg::ctTIMER &&
                   message.messageType == Control::CRegistrationStateManager::kReRegistrationTimerId;
        },
        10000ms);
    ASSERT_NE(wait, nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - probation, 1500ms);
    regState->StopReRegistrationTimer();
    regState->GenerateRegistrationProbationWaitCompletedEvent();
    ASSERT_TRUE(reports.WaitUntil([](const auto& messages) {
        for (const auto& message : messages)
            if (dynamic_cast<const Msg::CRegistrationProbationWaitCompletedEvent*>(message.get()) != nullptr)
                return true;
        return false;
    }));
    Msg::CRegistrationProbationWaitCompletedEvent done;
    registration.OnMessageReceived(&done);
    EXPECT_EQ(answered(), 200) << kamailio.Log();
    EXPECT_TRUE(registration.IsRegistered());

    regState.reset();
    registration.Terminate();
}

// "message-summary": a voice mail system publishes "yes" and then "no" for alice's mailbox.
TEST_F(LinePeer, MessageWaitingOnAndOff)
{
    Kamailio kamailio;
    ASSERT_TRUE(StartPresenceServer(kamailio)) << kamailio.Log();
    auto publish = [&](const std::string& waiting) {
        Sipp publisher;
        const std::string body =
            "Messages-Waiting: " + waiting + "\r\nMessage-Account: sip:alice@vmail.example.com\r\nVoice-Message: " +
            (waiting == "yes" ? "2/8 (0/2)" : "0/8 (0/0)") + "\r\n";
        ASSERT_TRUE(publisher.Start({"-sf",
                                     Scenario(kSubscribePeers + "publisher.xml",
                                              {{"@EVENT@", "message-summary"},
                                               {"@TYPE@", "application/simple-message-summary"},
                                               {"@BODY@", body}},
                                              Folder()),
                                     "127.0.0.1:" + std::to_string(kamailio.port)}))
            << publisher.Log();
        ASSERT_EQ(publisher.Wait(20000), 0) << publisher.Log() << kamailio.Log();
    };
    auto indicated = [&](bool waiting) {
        return [&, waiting] {
            for (const auto& event : reports.Of<Msg::CMessageWaitingIndicationEvent>())
                if (event.messageWaiting == waiting && event.IsPrimaryMWIaddress == 1)
                    return true;
            return false;
        };
    };
    ASSERT_NO_FATAL_FAILURE(publish("yes"));
    ASSERT_NO_FATAL_FAILURE(Connect(kamailio.port));
    Settings()->SetParameter(Config::eMessageWaitingExtension, L"alice");
    mwi = std::make_unique<Control::CMWIManager>(kSmId);
    ASSERT_TRUE(mwi->Initialize(Utils::CStringW(user.c_str()), facade.get(), listener.GetQueueId()));
    ASSERT_TRUE(mwi->StartSubscription());
    EXPECT_EQ(NextResponse(*mwi), 200) << kamailio.Log();
    ASSERT_TRUE(NotifyUntil<Msg::CSignalMWINotificationEvent>(*mwi, indicated(true))) << kamailio.Log();

    ASSERT_NO_FATAL_FAILURE(publish("no"));
    EXPECT_TRUE(NotifyUntil<Msg::CSignalMWINotificationEvent>(*mwi, indicated(false))) << kamailio.Log();
    EXPECT_FALSE(mwi->IsMessageWaiting());

    ASSERT_TRUE(mwi->EndSubscription());
    EXPECT_EQ(NextResponse(*mwi), 200) << kamailio.Log();
    EXPECT_TRUE(Eventually([&] {
        return Count(kamailio.Log(), "SUBSCRIBE-SEEN event=message-summary expires=0") == 1;
    })) << kamailio.Log();
}

// The SUBSCRIBE answers of a notifier, as the registration-state manager takes them: a 423 with
// Min-Expires subscribes again at once with it, the retried codes arm the resubscription timer
// (20 to 40 s), other refusals end the subscription, and no answer ends it on the 32 s guard.
TEST_F(LinePeer, SubscribeAnswersAsATable)
{
    struct Case {
        int code;
        const char* reason;
        const char* extra;
        bool retried;
    };
    const Case cases[] = {
        {423, "Interval Too Brief", "Min-Expires: 1800", false},
        {408, "Request Timeout", "", true},
        {480, "Temporarily Unavailable", "", true},
        {481, "Call Does Not Exist", "", true},
        {482, "Loop Detected", "", true},
        {483, "Too Many Hops", "", true},
        {500, "Server Internal Error", "", true},
        {503, "Service Unavailable", "", true},
        {504, "Server Time-out", "", true},
        {403, "Forbidden", "", false},
        {489, "Bad Event", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Settings()->SetParameter(Config::eOutboundSubscriptionRequestDuration, 120);
        Sipp far;
        far.timeout = "60s";
        ASSERT_TRUE(far.Start({"-sf",
                               Scenario(std::string(ORSAVEL_TEST_DIR) + "/answer.xml",
                                        {{"@CODE@", std::to_string(c.code)}, {"@REASON@", c.reason},
                                         {"@EXTRA@", c.extra}},
                                        Folder()),
                               "-deadcall_wait", "0"}))
            << far.Log();
        ASSERT_NO_FATAL_FAILURE(Connect(far.port));
        regState = std::make_unique<Control::CRegistrationStateManager>(kSmId);
        ASSERT_TRUE(regState->Initialize(facade.get(), listener.GetQueueId()));
        ASSERT_TRUE(regState->StartSubscription());
        EXPECT_EQ(NextResponse(*regState), c.code) << far.Log();
        if (c.code == 423) {
            EXPECT_EQ(regState->GetDuration(), 1800);
            EXPECT_EQ(Settings()->GetIntParameter(Config::eOutboundSubscriptionRequestDuration, -1), 1800);
            EXPECT_TRUE(regState->IsSubscribed()) << "subscribed again at once";
            EXPECT_TRUE(regState->TransactionTimer().IsPending());
        } else {
            EXPECT_EQ(regState->GetNumOutboundSubscriptions(), 0);
            EXPECT_EQ(regState->ResubscriptionTimer().IsPending(), c.retried);
            if (c.retried) {
                EXPECT_GE(regState->ResubscriptionTimer().GetTimerValue(), 20000u);
                EXPECT_LE(regState->ResubscriptionTimer().GetTimerValue(), 40000u);
            }
        }
        regState.reset();
        far.Stop();
        facade->Terminate();
        facade.reset();
    }
    // No answer: the 32 s guard reports activity 4 and ends the subscription.
    Sipp silent;
    ASSERT_TRUE(silent.Start({"-sf", Scenario(kSubscribePeers + "silent.xml", {}, Folder()), "-deadcall_wait", "0"}))
        << silent.Log();
    ASSERT_NO_FATAL_FAILURE(Connect(silent.port));
    regState = std::make_unique<Control::CRegistrationStateManager>(kSmId);
    ASSERT_TRUE(regState->Initialize(facade.get(), listener.GetQueueId()));
    ASSERT_TRUE(regState->StartSubscription());
    ASSERT_NE(bus.Take(Control::CRegistrationStateManager::kSubscribeTimerId, 40000ms), nullptr);
    regState->OnTimeoutSubscribe(L"registration");
    EXPECT_EQ(regState->GetNumOutboundSubscriptions(), 0);
    EXPECT_TRUE(reports.WaitUntil([](const auto& messages) {
        for (const auto& message : messages)
            if (auto* a = dynamic_cast<const Msg::CSubscriptionActivityEvent*>(message.get()))
                if (a->ManagerName == L"registration" && a->state == 4)
                    return true;
        return false;
    }));
    silent.Stop();
}

// The call server (sipp) commands the line through "kelvane-wqs-profile": each reload code reaches
// the profile-server adaptor through the profile-server data manager, the first reboot waits for
// idle and the second does not, and the status report reaches the adaptor; after the
// unsubscription the server's final NOTIFY is answered 200.
TEST_F(LinePeer, ProfileEventsFromTheCallServer)
{
    FakeProfileServerAdaptor adaptor;
    Control::CRDXDataManager data;
    ASSERT_TRUE(data.Initialize(&adaptor, listener.GetQueueId()));
    Sipp server;
    server.timeout = "60s";
    ASSERT_TRUE(server.Start({"-sf", Scenario(std::string(ORSAVEL_TEST_DIR) + "/callserver.xml", {}, Folder()),
                              "-deadcall_wait", "0"}))
        << server.Log();
    ASSERT_NO_FATAL_FAILURE(Connect(server.port));
    profile = std::make_unique<Control::CWQSProfileManager>(&adaptor, kSmId);
    ASSERT_TRUE(profile->Initialize(facade.get(), listener.GetQueueId()));
    ASSERT_TRUE(profile->StartSubscription());
    EXPECT_EQ(NextResponse(*profile), 200) << server.Log();
    auto shutdowns = [&] { return reports.Of<Msg::CShutdownRequest>().size(); };
    ASSERT_TRUE(NotifyUntil<Msg::CSignalWQSProfileUpdateEvent>(*profile, [&] {
        return shutdowns() == 2 && adaptor.Calls().size() == 8;
    })) << server.Log();
    const std::vector<Msg::CShutdownRequest> reboots = reports.Of<Msg::CShutdownRequest>();
    EXPECT_TRUE(reboots[0].waitUntilIdle && reboots[0].reboot);
    EXPECT_TRUE(!reboots[1].waitUntilIdle && reboots[1].reboot);
    const std::vector<std::string> expected = {
        "BeginUpdateEndpointConfiguration", "BeginUpdateServerInfo",        // 0
        "BeginUpdateEndpointConfiguration", "BeginUpdateServerInfo",        // 1
        "OnContactListUpdated",                                             // 2; 3 asks for nothing served
        "BeginUpdateAccessControlList", "BeginGetMaintenanceData",          // 4, 5
    };
    // The status report is made on this thread, the downloads on the data manager's.
    std::vector<std::string> calls = adaptor.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ReportStatus"), 1);
    calls.erase(std::remove(calls.begin(), calls.end(), "ReportStatus"), calls.end());
    EXPECT_EQ(calls, expected);

    ASSERT_TRUE(profile->EndSubscription());
    EXPECT_EQ(NextResponse(*profile), 200) << server.Log();
    EXPECT_EQ(profile->GetRegistrationState(), 0);
    // The server's final NOTIFY still finds the line and is answered 200 (the scenario checks it).
    std::unique_ptr<Msg::CSignalWQSProfileUpdateEvent> last = bus.Take<Msg::CSignalWQSProfileUpdateEvent>(20000ms);
    ASSERT_NE(last, nullptr) << server.Log();
    EXPECT_EQ(S(last->state), L"terminated");
    EXPECT_FALSE(profile->SignalNotificationFilter(last.get()));
    EXPECT_EQ(server.Wait(20000), 0) << server.Log();
    data.Terminate();
}

} // namespace
