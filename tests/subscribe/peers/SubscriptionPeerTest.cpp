// A small subscription owner on the real facade, adaptor and line library, against Kamailio's
// presence server and against sipp playing the notifier, on 127.0.0.1. The bus's messages are
// handed to the owner on the test's thread, as the signalling manager's listener would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../support/EndpointCore.h"
#include "../../runtime/RuntimeTestSupport.h"
#include "../../signal/peers/AdaptorPeerSupport.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "manager/signal/SignalInterface.h"
#include "message/sipevents/ConferenceEvent.h"
#include "message/sipevents/DialogStateEvent.h"
#include "message/sipevents/MWIEvent.h"
#include "message/sipevents/RegistrationStateEvent.h"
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
    // Called by the base after a 423: subscribes again for the duration the base stored.
    bool StartSubscription() override
    {
        ++startSubscriptionCalls;
        const int duration =
            Config::CConfigurationManager::Instance()->GetIntParameter(Config::eOutboundSubscriptionRequestDuration, -1);
        return !target.IsEmpty() && Subscribe(target, package, duration, 0, 0);
    }
    void OnSubscriptionEnded() override { ++subscriptionEndedCalls; }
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

    Utils::CStringW target;
    Utils::CStringW package;
    int startSubscriptionCalls = 0;
    int subscriptionEndedCalls = 0;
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

// A scenario of this folder with its markers filled in, written to the sipp's folder.
std::string Scenario(const std::string& name, const std::vector<std::pair<std::string, std::string>>& markers,
                     const std::string& folder)
{
    std::string text = ReadFile(std::string(ORSAVEL_TEST_DIR) + "/" + name);
    for (const auto& [marker, value] : markers)
        for (size_t at; (at = text.find(marker)) != std::string::npos;)
            text.replace(at, marker.size(), value);
    const std::string path = folder + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// A body of the readers' fixtures (the RFC examples), without its final line end.
std::string Fixture(const std::string& name)
{
    std::string body = ReadFile(std::string(ORSAVEL_TEST_DIR) + "/../../sipevents/data/" + name);
    while (!body.empty() && body.back() == '\n')
        body.pop_back();
    return body;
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
public:
    ~SubscriptionPeer() override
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
        listener.End();
        core.Stop();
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

    // sipp as the far end, its scenario filled in from this folder; the owner's target is sipp.
    bool StartFarEnd(Sipp& far, const std::string& scenario,
                     const std::vector<std::pair<std::string, std::string>>& markers)
    {
        if (Folder().empty())
            return false;
        far.timeout = "90s";
        if (!far.Start({"-sf", Scenario(scenario, markers, m_Folder), "-deadcall_wait", "0"}))
            return false;
        target = Utils::CStringW((L"sip:notifier@127.0.0.1:" + std::to_wstring(far.port)).c_str());
        return true;
    }

    // The test's own folder for scenarios and bodies.
    const std::string& Folder()
    {
        if (m_Folder.empty()) {
            char tmpl[] = "/tmp/subpeer-XXXXXX";
            if (mkdtemp(tmpl) != nullptr)
                m_Folder = tmpl;
        }
        return m_Folder;
    }

    // Kamailio as registrar, proxy and presence server; the owner's target is alice there.
    bool StartPresenceServer(Kamailio& kamailio)
    {
        kamailio.configFile = "presence-kamailio.cfg";
        kamailio.tables = {"presentity", "active_watchers", "watchers", "xcap", "pua"};
        if (!kamailio.Start({{"alice", "secret"}}))
            return false;
        target = Utils::CStringW((L"sip:alice@127.0.0.1:" + std::to_wstring(kamailio.port)).c_str());
        return true;
    }

    // The core as the endpoint starts it, under the test's own facade and owners.
    TestSupport::CEndpointCore core;
    Utils::CStringW target;
    BusCollector bus;
    CMessageListener listener;
    std::unique_ptr<CSignalInterface> facade;
    std::unique_ptr<CPeerOwner> owner;

private:
    bool m_Running = false;
    std::string m_Folder;
};

// Registration information: pua_reginfo publishes alice's registration to the presence server,
// whose NOTIFY the reginfo reader reads; the refresh on the same line and the unsubscription
// reach the server.
TEST_F(SubscriptionPeer, RegistrationInformationFromThePresenceServer)
{
    Kamailio kamailio;
    ASSERT_TRUE(StartPresenceServer(kamailio)) << kamailio.Log();
    ASSERT_NO_FATAL_FAILURE(Connect(kamailio.port));

    ASSERT_EQ(facade->StartRegistration(), eSignalResultRegistrationInProgress);
    std::unique_ptr<Msg::CSignalRegisterResponseEvent> registered = bus.Take<Msg::CSignalRegisterResponseEvent>();
    ASSERT_NE(registered, nullptr) << kamailio.Log();
    ASSERT_EQ(registered->responseCode, 200);
    facade->ProcessRegistrationUpdate(registered.get());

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

// A voice mail system (sipp) publishes RFC 3842's summary to presence_mwi; the NOTIFY it sends to
// the owner is read by the message-summary reader; the unsubscription reaches the server.
TEST_F(SubscriptionPeer, MessageSummaryPublishedToThePresenceServer)
{
    Kamailio kamailio;
    ASSERT_TRUE(StartPresenceServer(kamailio)) << kamailio.Log();
    Sipp publisher;
    ASSERT_TRUE(publisher.Start({"-sf",
                                 Scenario("publisher.xml",
                                          {{"@EVENT@", "message-summary"},
                                           {"@TYPE@", "application/simple-message-summary"},
                                           // presence_mwi wants every line ended, the last one too
                                           {"@BODY@", Fixture("rfc3842-summary.txt") + "\n"}},
                                          Folder()),
                                 "127.0.0.1:" + std::to_string(kamailio.port)}))
        << publisher.Log();
    ASSERT_EQ(publisher.Wait(20000), 0) << publisher.Log() << kamailio.Log();

    ASSERT_NO_FATAL_FAILURE(Connect(kamailio.port));
    ASSERT_TRUE(owner->Subscribe(target, L"message-summary", 120, 0, 0));
    EXPECT_EQ(NextResponse(), 200) << kamailio.Log();
    SipEvents::CMWIEvent summary;
    ASSERT_TRUE(NotifiedUntil<Msg::CSignalMWINotificationEvent>([&](const Utils::CStringW& body) {
        summary = SipEvents::CMWIEvent();
        return summary.ParseXML(body);
    })) << kamailio.Log();
    EXPECT_EQ(summary.GetMessageWaitingStatus(), 1);
    EXPECT_EQ(S(summary.GetMessageWaitingAccount()), L"sip:alice@vmail.example.com");

    EXPECT_EQ(owner->Unsubscribe(target, L"message-summary", 0), 0);
    EXPECT_TRUE(Eventually([&] {
        return Count(kamailio.Log(), "SUBSCRIBE-SEEN event=message-summary expires=0") == 1;
    })) << kamailio.Log();
}

// Alice calls bob through the proxy; pua_dialoginfo publishes the call to presence_dialoginfo,
// whose NOTIFYs to the owner read as alice's dialog with bob confirmed, then terminated.
TEST_F(SubscriptionPeer, DialogInformationDuringACall)
{
    Kamailio kamailio;
    ASSERT_TRUE(StartPresenceServer(kamailio)) << kamailio.Log();
    ASSERT_NO_FATAL_FAILURE(Connect(kamailio.port));
    ASSERT_TRUE(owner->Subscribe(target, L"dialog", 120, 0, 0));
    EXPECT_EQ(NextResponse(), 200) << kamailio.Log();

    Sipp callee;
    ASSERT_TRUE(callee.Start({"-sn", "uas"})) << callee.Log();
    Sipp caller;
    ASSERT_TRUE(caller.Start({"-sf",
                              Scenario("call-uac.xml",
                                       {{"@CALLEE_PORT@", std::to_string(callee.port)}, {"@HOLD_MS@", "1000"}},
                                       Folder()),
                              "127.0.0.1:" + std::to_string(kamailio.port)}))
        << caller.Log();

    auto dialogIn = [](int state, SipEvents::CDialogStateEvent& event) {
        return [state, &event](const Utils::CStringW& body) {
            event = SipEvents::CDialogStateEvent();
            return event.ParseXML(body) && event.m_Dialogs.GetSize() > 0 && event.m_Dialogs[0].m_nState == state;
        };
    };
    SipEvents::CDialogStateEvent confirmed;
    ASSERT_TRUE(NotifiedUntil<Msg::CSignalDialogStateNotificationEvent>(dialogIn(3, confirmed)))
        << kamailio.Log() << caller.Log();
    ASSERT_EQ(confirmed.m_Entities.GetSize(), 1u);
    EXPECT_EQ(S(confirmed.m_Entities[0]), L"sip:alice@127.0.0.1");
    const SipEvents::CDialogInfo& dialog = confirmed.m_Dialogs[0];
    EXPECT_EQ(dialog.m_nDirection, 1); // initiator
    EXPECT_FALSE(dialog.m_sCallId.IsEmpty());
    EXPECT_EQ(S(dialog.m_Local.m_sIdentity), L"sip:alice@127.0.0.1") << S(owner->bodies.back());
    EXPECT_NE(S(dialog.m_Local.m_sTarget).find(L"sip:alice@127.0.0.1:"), std::wstring::npos);
    // The server writes <remote> before <local>: the remote party is read all the same.
    EXPECT_EQ(S(dialog.m_Remote.m_sIdentity), L"sip:bob@127.0.0.1") << S(owner->bodies.back());
    EXPECT_EQ(dialog.m_Remote.m_nLine, -1);

    SipEvents::CDialogStateEvent ended;
    EXPECT_TRUE(NotifiedUntil<Msg::CSignalDialogStateNotificationEvent>(dialogIn(4, ended)))
        << kamailio.Log() << caller.Log();
    EXPECT_EQ(caller.Wait(20000), 0) << caller.Log();
    EXPECT_EQ(callee.Wait(20000), 0) << callee.Log();
}

// sipp notifies each package once with its RFC's example; the readers give the expected records.
// The far end is the server the facade is initialised with, so each row has a facade of its own.
struct NotifiedRow {
    const char* package;
    const char* type;
    const char* fixture;
    int notification;
    std::function<void(const Utils::CStringW&)> check;
};
const NotifiedRow kNotifiedRows[] = {
    {"reg", "application/reginfo+xml", "rfc3680-reginfo.xml", Msg::CSignalRegistrationStateNotificationEvent::kMessageType,
     [](const Utils::CStringW& body) {
         SipEvents::CRegistrationStateEvent event;
         ASSERT_TRUE(event.Parse(body)) << S(event.GetLastError());
         EXPECT_EQ(S(event.m_Registration.m_sAOR), L"sip:user@example.com");
         ASSERT_EQ(event.m_Registration.m_Contacts.GetSize(), 2u);
         EXPECT_EQ(S(event.m_Registration.m_Contacts[0].m_sURI), L"sip:user@pc887.example.com");
         EXPECT_EQ(event.m_Registration.m_Contacts[1].m_nEvent, 5); // expired
     }},
    {"message-summary", "application/simple-message-summary", "rfc3842-summary.txt",
     Msg::CSignalMWINotificationEvent::kMessageType,
     [](const Utils::CStringW& body) {
         SipEvents::CMWIEvent event;
         ASSERT_TRUE(event.ParseXML(body)) << S(event.GetLastError());
         EXPECT_EQ(event.GetMessageWaitingStatus(), 1);
         EXPECT_EQ(S(event.GetMessageWaitingAccount()), L"sip:alice@vmail.example.com");
     }},
    {"dialog", "application/dialog-info+xml", "rfc4235-dialog.xml",
     Msg::CSignalDialogStateNotificationEvent::kMessageType,
     [](const Utils::CStringW& body) {
         SipEvents::CDialogStateEvent event;
         ASSERT_TRUE(event.ParseXML(body)) << S(event.GetLastError());
         ASSERT_EQ(event.m_Dialogs.GetSize(), 2u);
         EXPECT_EQ(event.m_Dialogs[0].m_nState, 1); // trying
         EXPECT_EQ(event.m_Dialogs[1].m_nState, 3); // confirmed
         EXPECT_EQ(S(event.m_Dialogs[1].m_sRemoteTag), L"hsjh8980vhsb78");
     }},
    {"conference", "application/conference-info+xml", "rfc4575-conference.xml",
     Msg::CSignalConferenceStateNotificationEvent::kMessageType,
     [](const Utils::CStringW& body) {
         SipEvents::CConferenceEvent event;
         ASSERT_TRUE(event.ParseXML(body)) << S(event.GetLastError());
         EXPECT_EQ(S(event.m_sEntity), L"sips:conf233@example.com");
         ASSERT_EQ(event.m_Participants.GetSize(), 2u);
         ASSERT_EQ(event.m_Participants[0].m_Endpoints.GetSize(), 1u);
         EXPECT_EQ(event.m_Participants[0].m_Endpoints[0].m_nStatus, 9); // disconnected
     }},
};

class NotifiedBodiesFromSipp : public SubscriptionPeer, public ::testing::WithParamInterface<NotifiedRow> {};

TEST_P(NotifiedBodiesFromSipp, ReadIntoRecords)
{
    const NotifiedRow& row = GetParam();
    Sipp far;
    ASSERT_TRUE(StartFarEnd(far, "notifier.xml",
                            {{"@EVENT@", row.package}, {"@TYPE@", row.type}, {"@BODY@", Fixture(row.fixture)},
                             {"@MINEXPIRES@", "no"}}))
        << far.Log();
    ASSERT_NO_FATAL_FAILURE(Connect(far.port));
    const Utils::CStringW package = Utils::CStringW(std::wstring(row.package, row.package + strlen(row.package)).c_str());
    ASSERT_TRUE(owner->Subscribe(target, package, 60, 0, 0));
    EXPECT_EQ(NextResponse(), 200) << far.Log();
    std::unique_ptr<Msg::CBaseMessage> notified = bus.Take(row.notification, 20000ms);
    ASSERT_NE(notified, nullptr) << far.Log();
    owner->SignalNotificationFilter(notified.get());
    EXPECT_EQ(owner->states.back(), L"active");
    row.check(owner->bodies.back());
    EXPECT_EQ(far.Wait(20000), 0) << far.Log();
}

INSTANTIATE_TEST_SUITE_P(Packages, NotifiedBodiesFromSipp, ::testing::ValuesIn(kNotifiedRows),
                         [](const ::testing::TestParamInfo<NotifiedRow>& info) {
                             std::string name = info.param.package;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A 423 with Min-Expires: the base stores 1800 seconds and the owner subscribes again with it.
TEST_F(SubscriptionPeer, IntervalTooBriefThenAccepted)
{
    Sipp far;
    far.calls = 2;
    ASSERT_TRUE(StartFarEnd(far, "notifier.xml",
                            {{"@EVENT@", "reg"}, {"@TYPE@", "application/reginfo+xml"},
                             {"@BODY@", Fixture("rfc3680-reginfo.xml")}, {"@MINEXPIRES@", "yes"}}))
        << far.Log();
    ASSERT_NO_FATAL_FAILURE(Connect(far.port));
    owner->target = target;
    owner->package = L"reg";
    ASSERT_TRUE(owner->Subscribe(target, L"reg", 120, 0, 0));
    EXPECT_EQ(NextResponse(), 423) << far.Log();
    EXPECT_EQ(owner->startSubscriptionCalls, 1);
    EXPECT_EQ(Config::CConfigurationManager::Instance()->GetIntParameter(Config::eOutboundSubscriptionRequestDuration, -1),
              1800);
    EXPECT_EQ(NextResponse(), 200) << far.Log();
    ASSERT_NE(bus.Take<Msg::CSignalRegistrationStateNotificationEvent>(20000ms), nullptr) << far.Log();
    EXPECT_EQ(owner->GetNumOutboundSubscriptions(), 1);
    EXPECT_EQ(far.Wait(20000), 0) << far.Log();
}

// A 503 starts the resubscription timer, within 20 to 40 seconds.
TEST_F(SubscriptionPeer, ServiceUnavailableStartsTheRetryTimer)
{
    Sipp far;
    ASSERT_TRUE(StartFarEnd(far, "refuser.xml", {})) << far.Log();
    ASSERT_NO_FATAL_FAILURE(Connect(far.port));
    ASSERT_TRUE(owner->Subscribe(target, L"reg", 120, 0, 0));
    EXPECT_FALSE(owner->ResubscriptionTimer().IsPending());
    EXPECT_EQ(NextResponse(), 503) << far.Log();
    EXPECT_TRUE(owner->ResubscriptionTimer().IsPending());
    EXPECT_GE(owner->ResubscriptionTimer().GetTimerValue(), 20000u);
    EXPECT_LE(owner->ResubscriptionTimer().GetTimerValue(), 40000u);
    EXPECT_EQ(owner->startSubscriptionCalls, 0);
    owner->CancelResubscriptionTimer();
    EXPECT_EQ(far.Wait(20000), 0) << far.Log();
}

// No answer at all: the owner's guard timer expires first, giving activity 4 to the signalling
// manager and ending the subscription.
TEST_F(SubscriptionPeer, NoAnswerEndsOnTheGuardTimer)
{
    constexpr int kGuardTimerId = 30;
    RuntimeTest::CBusCollector activity({Msg::ctREG}, L"tActivityObserver");
    Sipp far;
    ASSERT_TRUE(StartFarEnd(far, "silent.xml", {})) << far.Log();
    ASSERT_NO_FATAL_FAILURE(Connect(far.port));
    owner->InitializeTransactionTimer(kGuardTimerId, L"remotesession", 3);
    ASSERT_TRUE(owner->Subscribe(target, L"reg", 120, 0, 0));
    owner->StartTransactionTimer();
    ASSERT_NE(bus.Take(kGuardTimerId, 30000ms), nullptr);
    EXPECT_EQ(bus.Take<Msg::CSignalSubscribeResponseEvent>(0ms), nullptr);
    owner->OnTimeoutSubscribe(L"remotesession");
    EXPECT_EQ(owner->subscriptionEndedCalls, 1);
    EXPECT_TRUE(activity.WaitUntil([](const auto& messages) {
        for (const auto& message : messages)
            if (auto* event = dynamic_cast<const Msg::CSubscriptionActivityEvent*>(message.get()))
                return event->state == eSubscriptionTimedOut && event->targetId == kSignalingManagerId &&
                       S(event->ManagerName) == L"remotesession";
        return false;
    }, 20000ms));
    far.Stop();
}

} // namespace
