// The watcher-information subscriber on a recording facade: the "presence.winfo" subscription and
// its responses, the NOTIFYs with their documents, the "presence.wauth" PUBLISHes of the pending
// watchers, and the end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "../sipevents/SipEventsTestSupport.h"
#include "PresenceTestSupport.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/presence/WatcherInfoSubscriber.h"
#include "message/signal/SignalMessages.h"

using Control::CWatcherInfoSubscriber;
using PresenceTest::CPresenceFacade;

namespace {

class CShutdowns : public Control::IPresenceSubsystemObserver {
public:
    void OnSubsystemShutdown(Control::etPresenceSubsystem subsystem) override { reported.push_back(subsystem); }
    void OnLocalPresenceUpdated() override {}
    void OnListSubscriptionNotSupported() override {}
    std::vector<int> reported;
};

class WatcherInfoSubscriberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        Settings()->SetParameter(Config::eSipUserAccount, Utils::CStringW(L"alice@corp.example"));
        subscriber.Initialize(&facade, 42);
    }
    static Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }

    bool Response(int code, int expires, int minExpires = -1, int line = 9)
    {
        Msg::CSignalSubscribeResponseEvent event;
        event.lineId = line;
        event.responseCode = code;
        event.expires = expires;
        event.minExpires = minExpires;
        return subscriber.OnSignalSubscriptionResponse(&event);
    }
    bool Notify(const std::string& body, const wchar_t* state = L"active")
    {
        Msg::CSignalPresenceWatcherInfoNotificationEvent event;
        event.lineId = 9;
        event.state = state;
        event.package = L"presence.winfo";
        if (!body.empty())
            event.attachments.Add(sipevents_test::Bytes(body));
        return subscriber.SignalNotificationFilter(&event);
    }
    static std::string Doc(const std::string& lists)
    {
        return "<?xml version=\"1.0\"?><watcherinfo xmlns=\"urn:ietf:params:xml:ns:watcherinfo\" version=\"2\" "
               "state=\"full\">" + lists + "</watcherinfo>";
    }
    static std::string List(const std::string& watchers)
    {
        return "<watcher-list resource=\"sip:alice@corp.example\" package=\"presence\">" + watchers + "</watcher-list>";
    }
    static std::string Watcher(const std::string& id, const std::string& status)
    {
        return "<watcher id=\"" + id + "\" status=\"" + status + "\" event=\"subscribe\">sip:" + id +
               "@corp.example</watcher>";
    }

    RuntimeTest::CConfigHome config;
    SubscribeTest::CVirtualClock clock;
    CPresenceFacade facade;
    CShutdowns shutdowns;
    CWatcherInfoSubscriber subscriber{&shutdowns, 2};
};

TEST_F(WatcherInfoSubscriberTest, SubscribesToTheUsersOwnWatcherInformation)
{
    EXPECT_EQ(subscriber.ResubscriptionTimer().GetMessageId(), CWatcherInfoSubscriber::kResubscriptionTimerId);
    ASSERT_TRUE(subscriber.StartSubscription());
    EXPECT_EQ(facade.calls, (std::vector<std::string>{"StartSubscription 0"}));
    EXPECT_EQ(PresenceTest::Narrow(subscriber.GetSubscriptionURI()), "alice@corp.example");
    EXPECT_EQ(subscriber.GetDuration(), 86400);
    EXPECT_EQ(subscriber.GetLineNumber(), 9);
    EXPECT_TRUE(subscriber.IsRegistered());

    // 423: at once again on the same line with Min-Expires.
    EXPECT_FALSE(Response(423, 60, 3600));
    EXPECT_EQ(facade.calls.back(), "StartSubscription 9");
    EXPECT_EQ(subscriber.GetDuration(), 3600);
    EXPECT_FALSE(Response(200, 3600, -1, 8)); // another line: nothing
    EXPECT_FALSE(Response(202, 3600));
    EXPECT_EQ(subscriber.GetLineNumber(), 9);
    EXPECT_TRUE(shutdowns.reported.empty());

    // When the line takes no second SUBSCRIBE (the line library resets a refused one), the
    // subscription starts again on a fresh line.
    facade.calls.clear();
    facade.subscribeResults = {1, 0};
    facade.nextLine = 10;
    EXPECT_FALSE(Response(423, 60, 7200));
    EXPECT_EQ(facade.calls, (std::vector<std::string>{"StartSubscription 9", "StartSubscription 0"}));
    EXPECT_EQ(subscriber.GetLineNumber(), 10);
    EXPECT_EQ(subscriber.GetDuration(), 7200);

    // A configured presence server is the host.
    Settings()->SetParameter(Config::ePresenceServerInUse, Utils::CStringW(L"10.0.0.5"));
    facade.subscribeResults.push_back(1);
    EXPECT_FALSE(subscriber.StartSubscription());
    EXPECT_EQ(PresenceTest::Narrow(subscriber.GetSubscriptionURI()), "alice@10.0.0.5");
}

TEST_F(WatcherInfoSubscriberTest, ResponsesThatEndTheSubscription)
{
    struct Case {
        const char* name;
        int code;
        int expires;
        bool reported;
    } cases[] = {
        {"404 with expires", 404, 3600, false},
        {"404 without expires", 404, 0, true},
        {"423 without expires", 423, 0, true},
    };
    for (const Case& c : cases) {
        shutdowns.reported.clear();
        facade.calls.clear();
        subscriber.StartSubscription();
        ASSERT_EQ(subscriber.GetLineNumber(), 9) << c.name;
        EXPECT_FALSE(Response(c.code, c.expires, 3600)) << c.name;
        EXPECT_EQ(subscriber.GetLineNumber(), 0) << c.name;
        EXPECT_EQ(shutdowns.reported, c.reported ? std::vector<int>{2} : std::vector<int>{}) << c.name;
        EXPECT_EQ(facade.calls.size(), 1u) << c.name; // no new SUBSCRIBE
    }
}

TEST_F(WatcherInfoSubscriberTest, PendingWatchersReportedWithAnEmptyAuthorisationPublish)
{
    // Before the subscription is started a NOTIFY is refused.
    EXPECT_FALSE(Notify(Doc(List(Watcher("a", "pending")))));
    subscriber.StartSubscription();

    ASSERT_TRUE(Notify(Doc(List(Watcher("a", "active") + Watcher("b", "pending")))));
    ASSERT_EQ(facade.publishes.size(), 1u);
    const PresenceTest::Publish& p = facade.publishes[0];
    EXPECT_EQ(p.target, "alice@corp.example");
    EXPECT_EQ(p.package, "presence.wauth");
    EXPECT_EQ(p.expires, 0);
    EXPECT_EQ(p.contentType, "application/watcherinfo+xml");
    EXPECT_EQ(p.lineIn, -1);
    EXPECT_NE(p.body.find("<watcher id=\"b\" event=\"approved\" status=\"pending\">sip:b@corp.example</watcher>"),
              std::string::npos)
        << p.body;
    EXPECT_EQ(p.body.find("sip:a@corp.example"), std::string::npos);

    // All active: none. Two lists with a pending watcher in the second: one per list, each on a new line.
    facade.publishes.clear();
    ASSERT_TRUE(Notify(Doc(List(Watcher("a", "active")))));
    EXPECT_TRUE(facade.publishes.empty());
    ASSERT_TRUE(Notify(Doc(List(Watcher("a", "active")) + List(Watcher("c", "pending")))));
    ASSERT_EQ(facade.publishes.size(), 2u);
    EXPECT_EQ(facade.publishes[0].body, facade.publishes[1].body);
    EXPECT_EQ(facade.publishes[0].lineIn, -1);
    EXPECT_EQ(facade.publishes[1].lineIn, -1);
    EXPECT_NE(facade.publishes[0].lineOut, facade.publishes[1].lineOut);
    EXPECT_EQ(subscriber.GetWatcherLists().GetSize(), 2u);

    // A partial document replaces the lists; a broken one leaves them; no body changes nothing.
    ASSERT_TRUE(Notify("<watcherinfo version=\"3\" state=\"partial\">" + List(Watcher("d", "active")) + "</watcherinfo>"));
    EXPECT_EQ(subscriber.GetWatcherLists().GetSize(), 1u);
    EXPECT_FALSE(Notify("<watcherinfo version=\"3\" state=\"partial\"><watcher-list"));
    EXPECT_FALSE(Notify("<watcherinfo state=\"partial\"/>"));
    EXPECT_TRUE(Notify(""));
    EXPECT_EQ(subscriber.GetWatcherLists().GetSize(), 1u);
    EXPECT_EQ(subscriber.GetWatcherLists()[0].m_arrWatchers[0].m_strId, L"d");
}

TEST_F(WatcherInfoSubscriberTest, TerminatedNotifyAndEnd)
{
    // Ending without a subscription asks nothing of the facade.
    EXPECT_TRUE(subscriber.EndSubscription());
    EXPECT_TRUE(facade.calls.empty());

    subscriber.StartSubscription();
    EXPECT_TRUE(Notify("", L"terminated"));
    EXPECT_EQ(subscriber.GetLineNumber(), 0);
    EXPECT_EQ(shutdowns.reported, std::vector<int>{2});
    EXPECT_NE(clock.ArmedFor(subscriber.ResubscriptionTimer()), nullptr);

    subscriber.StartSubscription();
    facade.calls.clear();
    EXPECT_TRUE(subscriber.End());
    EXPECT_EQ(facade.calls, (std::vector<std::string>{"StartUnsubscription 9"}));
    EXPECT_EQ(subscriber.GetLineNumber(), 9); // kept until the server's final answer
    EXPECT_EQ(clock.ArmedFor(subscriber.ResubscriptionTimer()), nullptr);
    // The logoff waits for the end of the subscription, which the terminated NOTIFY brings.
    EXPECT_TRUE(subscriber.IsUnregistering());
    EXPECT_TRUE(Notify("", L"terminated"));
    EXPECT_TRUE(subscriber.IsUnregistered());

    subscriber.StartSubscription();
    facade.unsubscribeResults.push_back(1);
    EXPECT_FALSE(subscriber.EndSubscription());
    EXPECT_EQ(subscriber.GetLineNumber(), 0);
    EXPECT_TRUE(subscriber.IsUnregistered()); // nothing left to wait for
}

} // namespace
