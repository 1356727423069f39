// The presence list subscriber on a recording facade, the contact store and the bus: where it
// subscribes in each environment, its answers to the SUBSCRIBE responses, multipart NOTIFYs of
// RLMI and PIDF parts, text parts of ended resources, XPIDF parts, the end and the pruning of
// records whose contact is gone; and the two tuple mappings as tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PresenceSubscriberTestSupport.h"
#include "manager/presence/PresenceListSubscriber.h"
#include "manager/presence/PresenceTupleMapping.h"

using namespace PresenceTest;

namespace {

constexpr int kListSignalingManagerId = 2;
constexpr int kListQueueId = 42;

class CListRecordingObserver : public Control::IPresenceSubsystemObserver {
public:
    void OnSubsystemShutdown(Control::etPresenceSubsystem subsystem) override { shutdowns.push_back(subsystem); }
    void OnLocalPresenceUpdated() override { ++localUpdates; }
    void OnListSubscriptionNotSupported() override { ++notSupported; }
    std::vector<int> shutdowns;
    int localUpdates = 0;
    int notSupported = 0;
};

class PresenceListSubscriberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        Settings()->SetParameter(Config::eSipUserAccount, Utils::CStringW(L"alice@corp.example"));
        Settings()->SetParameter(Config::ePrimaryProxyEnvironment, 2);
        bob = AddContact("bob@corp.example", true);
        carol = AddContact("carol@corp.example", true);
        dave = AddContact("dave@corp.example", false);
        ASSERT_TRUE(subscriber.Initialize(&facade, kListQueueId));
        subscriber.SetRegistrationState(Control::eRegistrationRegistering);
    }
    void TearDown() override { Contacts::CContactManager::Destroy(); }

    void Subscribed()
    {
        ASSERT_TRUE(subscriber.StartSubscription());
        ASSERT_NE(subscriber.GetLineId(), 0u);
    }
    bool Notify(std::vector<Utils::CStringW> parts, const wchar_t* state = L"active",
                const wchar_t* from = L"list-alice@corp.example")
    {
        Msg::CSignalPresenceListNotificationEvent event;
        event.lineId = static_cast<int>(subscriber.GetLineId());
        event.from = from;
        event.to = L"alice@corp.example";
        event.state = state;
        event.package = subscriber.GetEventPackage();
        for (const Utils::CStringW& part : parts)
            event.attachments.Add(part);
        return subscriber.SignalNotificationFilter(&event);
    }
    bool Respond(int code, int expires, int minExpires = -1, int line = -1)
    {
        Msg::CSignalSubscribeResponseEvent response;
        response.lineId = line >= 0 ? line : static_cast<int>(subscriber.GetLineId());
        response.responseCode = code;
        response.expires = expires;
        response.minExpires = minExpires;
        return subscriber.OnSignalSubscriptionResponse(&response);
    }
    std::string RecordUser(int index)
    {
        const Control::CPresenceInfo* record = subscriber.GetPresenceRecord(index);
        return record != nullptr ? Narrow(record->m_PresenceData.userId) : "";
    }

    RuntimeTest::CConfigHome config;
    SubscribeTest::CVirtualClock clock;
    CPresenceBus bus;
    CSubscribingFacade facade;
    CListRecordingObserver observer;
    Control::CPresenceListSubscriber subscriber{&observer, kListSignalingManagerId};
    int bob = 0, carol = 0, dave = 0;
};

struct TargetCase {
    const char* name;
    int environment;
    const wchar_t* server;
    const char* uri;
    const char* package;
};

TEST_F(PresenceListSubscriberTest, SubscribesTheListOfEachEnvironment)
{
    const TargetCase cases[] = {
        {"list URI at the account's domain", 2, L"0.0.0.0", "list-alice@corp.example", "presence"},
        {"list URI at the presence server", 2, L"10.0.0.5", "list-alice@10.0.0.5", "presence"},
        {"older list URI", 0, L"0.0.0.0", "alice_list@corp.example", "presence.list"},
        {"older list URI, XPIDF", 1, L"0.0.0.0", "alice_list@corp.example", "presence.list"},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        Settings()->SetParameter(Config::ePrimaryProxyEnvironment, c.environment);
        Settings()->SetParameter(Config::ePresenceServerInUse, Utils::CStringW(c.server));
        Control::CPresenceListSubscriber fresh(&observer, kListSignalingManagerId);
        ASSERT_TRUE(fresh.Initialize(&facade, kListQueueId));
        fresh.SetRegistrationState(Control::eRegistrationRegistering);
        facade.subscriptions.clear();
        ASSERT_TRUE(fresh.StartSubscription());
        ASSERT_EQ(facade.subscriptions.size(), 1u);
        EXPECT_EQ(facade.subscriptions[0].uri, c.uri);
        EXPECT_EQ(facade.subscriptions[0].package, c.package);
        EXPECT_EQ(facade.subscriptions[0].duration, 86400);
        EXPECT_TRUE(fresh.IsRegistered());
        // Registered: the same call refreshes on the line held.
        ASSERT_TRUE(fresh.StartSubscription());
        EXPECT_EQ(facade.subscriptions.size(), 1u);
        ASSERT_FALSE(facade.refreshes.empty());
        EXPECT_EQ(facade.refreshes.back().lineIn, fresh.GetLineId());
    }
}

TEST_F(PresenceListSubscriberTest, RefusedSubscribeLeavesTheStateAsItWas)
{
    facade.subscribeResults.push_back(1);
    EXPECT_FALSE(subscriber.StartSubscription());
    EXPECT_EQ(subscriber.GetRegistrationState(), Control::eRegistrationRegistering);
    EXPECT_EQ(clock.ArmedFor(subscriber.ListTimer()), nullptr);
}

TEST_F(PresenceListSubscriberTest, AnswersToTheSubscribe)
{
    Subscribed();
    EXPECT_FALSE(Respond(200, 3600, -1, 77)); // another line: nothing
    EXPECT_EQ(subscriber.GetLineId(), 9u);
    EXPECT_TRUE(observer.shutdowns.empty());

    // 423: subscribe again with the server's minimum on a fresh line.
    subscriber.SetRegistrationState(Control::eRegistrationRegistering);
    facade.subscriptions.clear();
    EXPECT_FALSE(Respond(423, 3600, 7200));
    ASSERT_EQ(facade.subscriptions.size(), 1u);
    EXPECT_EQ(facade.subscriptions[0].duration, 7200);
    // Without a Min-Expires the duration would be 0, an unsubscription: the list timer tries again.
    subscriber.SetRegistrationState(Control::eRegistrationRegistering);
    Subscribed();
    facade.subscriptions.clear();
    facade.refreshes.clear();
    EXPECT_FALSE(Respond(423, 3600, 0));
    EXPECT_TRUE(facade.subscriptions.empty());
    EXPECT_TRUE(facade.refreshes.empty());
    EXPECT_EQ(subscriber.GetDuration(), 7200);
    EXPECT_EQ(subscriber.GetLineId(), 0u);
    EXPECT_NE(clock.ArmedFor(subscriber.ListTimer()), nullptr);
    Subscribed();

    EXPECT_FALSE(Respond(500, 3600));
    EXPECT_EQ(subscriber.GetLineId(), 0u);
    EXPECT_NE(clock.ArmedFor(subscriber.ListTimer()), nullptr);
    // The timer's attempt subscribes anew.
    facade.subscriptions.clear();
    subscriber.OnPresenceListSubscriptionTimerExpired();
    EXPECT_EQ(facade.subscriptions.size(), 1u);
    EXPECT_NE(subscriber.GetLineId(), 0u);

    EXPECT_FALSE(Respond(404, 3600));
    EXPECT_EQ(observer.notSupported, 1);
    EXPECT_EQ(subscriber.GetLineId(), 0u);
    EXPECT_TRUE(observer.shutdowns.empty());

    subscriber.SetRegistrationState(Control::eRegistrationRegistering);
    Subscribed();
    EXPECT_FALSE(Respond(200, 0));
    EXPECT_EQ(observer.shutdowns, std::vector<int>{0});
    EXPECT_EQ(observer.notSupported, 1);
}

TEST_F(PresenceListSubscriberTest, MultipartNotifyGivesOneEventPerKnownBuddy)
{
    Subscribed();
    bus.Clear();
    std::vector<Utils::CStringW> parts = {
        Part("application/rlmi+xml", "rlmi@x",
             Rlmi("sip:list-alice@corp.example",
                  {{"sip:bob@corp.example", "b@x"}, {"sip:eve@corp.example", "e@x"}, {"sip:carol@corp.example", "c@x"}})),
        Part("application/pidf+xml", "b@x",
             Pidf("pres:bob@corp.example", Tuple("Phone", "open", "sip:bob@corp.example", "on-a-call"), Person("busy"))),
        Part("application/pidf+xml", "e@x", Pidf("pres:eve@corp.example", Tuple("Phone", "open", "sip:eve@corp.example"))),
        Part("application/pidf+xml", "c@x",
             Pidf("pres:carol@corp.example", Tuple("Phone", "closed", "sip:carol@corp.example", "onhook") +
                                                Tuple("video", "closed", "sip:carol@corp.example"))),
    };
    EXPECT_TRUE(Notify(parts));
    const std::vector<Msg::CPresenceData> items = bus.PresenceItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(Narrow(items[0].userId), "bob@corp.example");
    EXPECT_EQ(items[0].contactId, bob);
    EXPECT_TRUE(items[0].hasContactId);
    EXPECT_EQ(Channels(items[0]), std::vector<std::string>{"Voice/OnPhoneCall"});
    ASSERT_TRUE(items[0].hasPersonData);
    EXPECT_EQ(items[0].personData.state, Msg::ePRESENCE_STATE_BUSY);
    EXPECT_EQ(Narrow(items[1].userId), "carol@corp.example");
    EXPECT_EQ(items[1].contactId, carol);
    // A closed phone reads "Unknown" through its phone state; a closed video "Offline".
    EXPECT_EQ(Channels(items[1]), (std::vector<std::string>{"Voice/Unknown", "Video/Offline"}));
    ASSERT_EQ(subscriber.GetNumOutboundSubscriptions(), 2);
    EXPECT_EQ(RecordUser(0), "bob@corp.example");
    EXPECT_EQ(RecordUser(1), "carol@corp.example");

    // The next NOTIFY updates the same records.
    bus.Clear();
    EXPECT_TRUE(Notify({Part("application/pidf+xml", "b@x",
                             Pidf("pres:bob@corp.example", Tuple("Phone", "open", "sip:bob@corp.example", "onhook")))}));
    ASSERT_EQ(bus.PresenceItems().size(), 1u);
    EXPECT_EQ(subscriber.GetNumOutboundSubscriptions(), 2);
    EXPECT_EQ(Channels(subscriber.GetPresenceRecord(0)->m_PresenceData), std::vector<std::string>{"Voice/Online"});
}

TEST_F(PresenceListSubscriberTest, TextPartsOfEndedResources)
{
    Subscribed();
    bus.Clear();
    EXPECT_TRUE(Notify({Part("text/plain", "", "Subscription-State: terminated\r\nResource-URI: sip:BOB@Corp.Example"),
                        Part("text/plain", "", "Subscription-State: terminated"),
                        Part("text/plain", "", "Subscription-State: active\r\nResource-URI: sip:carol@corp.example")}));
    const std::vector<Msg::CPresenceData> items = bus.PresenceItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(Narrow(items[0].userId), "bob@corp.example");
    EXPECT_EQ(items[0].contactId, bob);
    EXPECT_EQ(Channels(items[0]), std::vector<std::string>{"Voice/Offline"});
    EXPECT_EQ(subscriber.GetNumOutboundSubscriptions(), 1);
}

TEST_F(PresenceListSubscriberTest, XpidfPartsInTheOlderEnvironment)
{
    Settings()->SetParameter(Config::ePrimaryProxyEnvironment, 1);
    Subscribed();
    bus.Clear();
    EXPECT_TRUE(Notify({Part("application/xpidf+xml", "", Xpidf("sip:carol@corp.example", "busy")),
                        Part("application/xpidf+xml", "", "<presence>not a document"),
                        Part("application/xpidf+xml", "", Xpidf("sip:eve@corp.example", "online"))}));
    const std::vector<Msg::CPresenceData> items = bus.PresenceItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(Narrow(items[0].userId), "carol@corp.example");
    EXPECT_EQ(Channels(items[0]), std::vector<std::string>{"Voice/Busy"});
}

TEST_F(PresenceListSubscriberTest, TerminatedListNotify)
{
    Subscribed();
    EXPECT_TRUE(Notify({}, L"terminated", L"alice_list@corp.example"));
    EXPECT_EQ(subscriber.GetLineId(), 9u);
    EXPECT_TRUE(observer.shutdowns.empty());
    EXPECT_TRUE(Notify({}, L"terminated"));
    EXPECT_EQ(subscriber.GetLineId(), 0u);
    EXPECT_EQ(observer.shutdowns, std::vector<int>{0});
    // The resubscription timer subscribes the list anew.
    facade.subscriptions.clear();
    subscriber.OnResubscriptionExpired();
    ASSERT_EQ(facade.subscriptions.size(), 1u);
    EXPECT_EQ(facade.subscriptions[0].lineIn, 0u);
}

TEST_F(PresenceListSubscriberTest, EndReportsEveryBuddyOfflineAndUnsubscribesOnce)
{
    Subscribed();
    EXPECT_TRUE(Notify({Part("application/pidf+xml", "", Pidf("pres:bob@corp.example", Tuple("Phone", "open", "sip:bob@corp.example"))),
                        Part("application/pidf+xml", "", Pidf("pres:carol@corp.example", Tuple("Phone", "open", "sip:carol@corp.example")))}));
    bus.Clear();
    subscriber.SetRegistrationState(Control::eRegistrationUnregistering); // as the presence manager does
    EXPECT_TRUE(subscriber.EndSubscription());
    const auto events = bus.Of<Msg::CPresenceEvent>();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].presData.GetSize(), 2u);
    EXPECT_EQ(Channels(events[0].presData[1]), std::vector<std::string>{"All/Offline"});
    EXPECT_EQ(subscriber.GetNumOutboundSubscriptions(), 0);
    ASSERT_EQ(facade.unsubscriptions.size(), 1u);
    EXPECT_EQ(facade.unsubscriptions[0].uri, "list-alice@corp.example");
    EXPECT_TRUE(subscriber.IsUnregistering());
    // The server's final NOTIFY ends the logoff's wait.
    EXPECT_TRUE(Notify({}, L"terminated"));
    EXPECT_TRUE(subscriber.IsUnregistered());
}

TEST_F(PresenceListSubscriberTest, EndWithoutSubscriptionKeepsTheRecords)
{
    Control::CPresenceInfo record;
    record.m_sRemoteUser = L"bob@corp.example";
    record.m_sEventPackage = L"presence";
    record.m_PresenceData.userId = L"bob@corp.example";
    subscriber.AddOutboundSubscriptionInfo(record);
    EXPECT_TRUE(subscriber.EndSubscription());
    EXPECT_EQ(subscriber.GetNumOutboundSubscriptions(), 1);
    EXPECT_TRUE(facade.unsubscriptions.empty());
}

TEST_F(PresenceListSubscriberTest, ContactChangesPruneRecordsOfContactsGone)
{
    Subscribed();
    for (int contactId : {12345, carol, -1}) {
        Control::CPresenceInfo record;
        record.m_sRemoteUser = Utils::CStringW(std::to_wstring(contactId).c_str());
        record.m_sEventPackage = L"presence";
        record.m_PresenceData.userId = record.m_sRemoteUser;
        record.m_PresenceData.contactId = contactId;
        subscriber.AddOutboundSubscriptionInfo(record);
    }
    subscriber.OnContactsUpdated(nullptr);
    ASSERT_EQ(subscriber.GetNumOutboundSubscriptions(), 1);
    EXPECT_EQ(subscriber.GetPresenceRecord(0)->m_PresenceData.contactId, carol);
    EXPECT_FALSE(facade.refreshes.empty());
}

TEST_F(PresenceListSubscriberTest, NoBuddiesEndsTheListAndWaitsForTheTimer)
{
    Subscribed();
    Contacts::CContactManager::Instance()->ClearCache();
    AddContact("dave@corp.example", false);
    subscriber.OnContactsUpdated(nullptr);
    EXPECT_EQ(facade.unsubscriptions.size(), 1u);
    EXPECT_NE(clock.ArmedFor(subscriber.ListTimer()), nullptr);
}

// ---- the two tuple mappings ----

struct PersonCase {
    int activity; // -1: no activity
    int state;    // -1: unchanged
};

TEST(PresenceTupleMapping, PersonActivityGivesTheState)
{
    const PersonCase cases[] = {
        {eUnavailable, Msg::ePRESENCE_STATE_NOTAVAILABLE}, {eAvailable, Msg::ePRESENCE_STATE_ONLINE},
        {eAppointment, Msg::ePRESENCE_STATE_BUSY},         {eBusy, Msg::ePRESENCE_STATE_BUSY},
        {eWorking, Msg::ePRESENCE_STATE_BUSY},             {eAway, Msg::ePRESENCE_STATE_AWAY},
        {eHoliday, Msg::ePRESENCE_STATE_ONVACATION},       {eVacation, Msg::ePRESENCE_STATE_ONVACATION},
        {eMeeting, Msg::ePRESENCE_STATE_INMEETING},        {eOnThePhone, Msg::ePRESENCE_STATE_ONPHONECALL},
        {ePermanentAbsence, Msg::ePRESENCE_STATE_OUTOFOFFICE}, {ePresentation, Msg::ePRESENCE_STATE_PRESENTATION},
        {eUnknownActivity, Msg::ePRESENCE_STATE_OFFLINE},  {eDinner, Msg::ePRESENCE_STATE_UNKNOWN},
        {-1, -1},
    };
    for (const PersonCase& c : cases) {
        SCOPED_TRACE(c.activity);
        SipEvents::CPresenceTuple tuple;
        tuple.m_strClass = L"person";
        if (c.activity >= 0)
            tuple.m_arrActivities.Add(static_cast<etPresenceState>(c.activity));
        Msg::CPresenceElement element;
        Control::GetPersonElementFromTuple(tuple, element);
        EXPECT_EQ(element.state, c.state);
        EXPECT_EQ(element.channel, -1);
    }
}

struct DeviceCase {
    const wchar_t* cls;
    int basic;
    int phoneState;
    const char* expected; // "Channel/State"; channel "" when unchanged
};

TEST(PresenceTupleMapping, DeviceClassStatusAndPhoneStateGiveChannelAndState)
{
    const DeviceCase cases[] = {
        {L"Phone", 1, 0, "Voice/Unknown"},          {L"phone", 1, 1, "Voice/Online"},
        {L"Phone", 1, 2, "Voice/Busy"},             {L"Phone", 1, 3, "Voice/OnPhoneCall"},
        {L"Phone", 1, 4, "Voice/OnConferenceCall"}, {L"Phone", 0, 3, "Voice/Unknown"},
        {L"video", 0, 0, "Video/Offline"},          {L"Video", 1, 3, "Video/Online"},
        {L"Enterprise IM", 1, 0, "EnterpriseIM/Online"}, {L"internet im", 0, 0, "IM/Offline"},
        {L"pager", 1, 0, "/Online"},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(Narrow(c.cls) + " " + std::to_string(c.basic) + " " + std::to_string(c.phoneState));
        SipEvents::CPresenceTuple tuple;
        tuple.m_strClass = c.cls;
        tuple.m_nBasicStatus = c.basic;
        tuple.m_nPhoneState = c.phoneState;
        tuple.m_strNote = L"back at 3";
        Msg::CPresenceElement element;
        Control::GetPresenceElementFromTuple(tuple, element);
        EXPECT_EQ(Narrow(GetPresenceChannelNameFromType(element.channel)) + "/" +
                      Narrow(GetPresenceStateNameFromType(element.state)),
                  c.expected);
        EXPECT_EQ(Narrow(element.message), "back at 3");
    }
}

} // namespace

namespace {

struct SplitCase {
    const char* name;
    const char* body;
    std::vector<std::string> parts;
};

// A list server's multipart/related body that arrives whole is split at its boundary, each part
// keeping its headers; any other body stays one part.
TEST(PresenceBodyParts, MultipartBodiesAreSplitAtTheirBoundary)
{
    const SplitCase cases[] = {
        {"CRLF lines", "--b1\r\nContent-ID: <a>\r\n\r\n<x/>\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b1--\r\n",
         {"Content-ID: <a>\r\n\r\n<x/>", "Content-Type: text/plain\r\n\r\nhi"}},
        {"LF lines, blank lines before", "\n\n--b2\nA: 1\n\n<y/>\n--b2--\n", {"A: 1\n\n<y/>"}},
        {"no closing delimiter", "--b3\r\nA: 1\r\n\r\n<z/>", {"A: 1\r\n\r\n<z/>"}},
        {"a plain document", "<?xml version=\"1.0\"?><presence/>", {"<?xml version=\"1.0\"?><presence/>"}},
        {"a bare delimiter", "--", {"--"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Utils::CArray<Utils::CStringW> attachments;
        attachments.Add(Utils::ConvertToUnicode(c.body));
        const Utils::CArray<Utils::CStringW> parts = Control::CBasePresenceSubscriber::BodyParts(attachments);
        std::vector<std::string> got;
        for (unsigned i = 0; i < parts.GetSize(); ++i)
            got.push_back(Narrow(parts[i]));
        EXPECT_EQ(got, c.parts);
    }
}

} // namespace
