/*
 * Feeds event names and text payloads about presence, subscriptions and publications into
 * CUAEventHandler and checks the typed events that come out; it also checks the presence XML the
 * adaptor builds. The handler passes each finished event to the observer it was constructed with,
 * which stores a clone for the test to inspect. Every dispatch empties that store first, so a test
 * sees the result of its latest call only. The document tests parse the built XML back before
 * comparing, and the last test checks the results of operations that are refused.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SignalTestSupport.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UAEventHandler.h"
#include "core/Markup.h"
#include "message/signal/SignalMessages.h"

namespace {

using signaltest::S;

// Keeps a copy of every event the handler delivers.
class CKeepingObserver : public IUAEventHandlerObserver {
public:
    void OnSipSignalEvent(Msg::CSignalBaseEvent* event) override
    {
        // Holding a clone keeps the test independent of how long the handler keeps its own event
        // alive.
        events.emplace_back(static_cast<Msg::CSignalBaseEvent*>(event->Clone()));
    }
    void OnRawSipMessageSent(const char*, int, const char*, unsigned short) override {}
    void OnRawSipMessageReceived(const char*, int, const char*, unsigned short) override {}
    std::vector<std::unique_ptr<Msg::CSignalBaseEvent>> events;
};

class PresenceEventsTest : public ::testing::Test {
protected:
    int Dispatch(const char* name, const char* payload)
    {
        // Destroys the events of the previous dispatch, so a pointer taken from the list must not
        // be used after the next call.
        observer.events.clear();
        return signaltest::Dispatch(handler, name, payload);
    }

    CKeepingObserver observer;
    // Declared after the observer because members are initialised in order and the handler takes
    // the observer's address. The 7 comes back as targetId in the events.
    CUAEventHandler handler{&observer, nullptr, 7};
};

TEST_F(PresenceEventsTest, SubscriptionAndPublicationEvents)
{
    struct {
        const char* name;
        const char* payload;
        // Expected messageType. For REMOTE_SUBSCRIBE the package decides it, and case matters:
        // presence gives 787, while dialog and the capitalised Presence give 786. REMOTE_PUBLISH
        // and PUBLISH_RESPONSE share 790.
        int type;
    } cases[] = {
        // A watcher of the user's presence is told apart from every other subscriber.
        {"REMOTE_SUBSCRIBE", "lineSetName=L&lineNumber=3&from=sip:bob@corp.example:5070;transport=tcp&to=sip:alice@corp.example&expires=600&package=presence", 787},
        {"REMOTE_SUBSCRIBE", "lineSetName=L&lineNumber=3&from=sip:bob@corp.example&to=sip:alice@corp.example&package=dialog", 786},
        {"REMOTE_SUBSCRIBE", "lineSetName=L&lineNumber=3&from=sip:bob@corp.example&package=Presence", 786},
        {"SUBSCRIBER_TERMINATED", "lineSetName=L&lineNumber=3", 788},
        {"SUBSCRIBE_RESPONSE", "lineSetName=L&lineNumber=4&responseCode=423&expires=60&minExpires=1800&reason=Interval Too Brief", 789},
        {"REMOTE_PUBLISH", "lineSetName=L&lineNumber=5&responseCode=200&expires=3600", 790},
        {"PUBLISH_RESPONSE", "lineSetName=L&lineNumber=5&responseCode=412&reason=Conditional Request Failed&expires=0", 790},
    };
    for (auto& c : cases) {
        ASSERT_EQ(Dispatch(c.name, c.payload), 1) << c.payload;
        // Has to stop the test on failure, since element 0 is read right below.
        ASSERT_EQ(observer.events.size(), 1u) << c.payload;
        auto* event = static_cast<Msg::CSignalLineEvent*>(observer.events[0].get());
        EXPECT_EQ(event->messageType, c.type) << c.payload;
        EXPECT_EQ(event->targetId, 7);
        EXPECT_EQ(S(event->lineSetName), L"L");
        EXPECT_GT(event->lineId, 2);
    }

    Dispatch("REMOTE_SUBSCRIBE", cases[0].payload);
    // The dynamic cast proves the concrete class, which the type number checked above does not.
    auto* subscribe = dynamic_cast<Msg::CSignalRemoteSubscribeEvent*>(observer.events[0].get());
    ASSERT_NE(subscribe, nullptr);
    EXPECT_EQ(S(subscribe->from), L"bob@corp.example");
    EXPECT_EQ(S(subscribe->to), L"alice@corp.example");
    EXPECT_EQ(subscribe->expires, 600);
    EXPECT_EQ(S(subscribe->package), L"presence");
    Dispatch("REMOTE_SUBSCRIBE", cases[1].payload);
    // This payload has no expires; -1 keeps a missing value distinct from an explicit 0.
    EXPECT_EQ(static_cast<Msg::CSignalRemoteSubscribeEvent*>(observer.events[0].get())->expires, -1);

    Dispatch("SUBSCRIBE_RESPONSE", cases[4].payload);
    auto* response = dynamic_cast<Msg::CSignalSubscribeResponseEvent*>(observer.events[0].get());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->responseCode, 423);
    // The two intervals differ in the payload (60 and 1800), so a mix-up of the fields would show.
    EXPECT_EQ(response->expires, 60);
    EXPECT_EQ(response->minExpires, 1800);
    EXPECT_EQ(S(response->reason), L"Interval Too Brief");

    Dispatch("PUBLISH_RESPONSE", cases[6].payload);
    auto* publish = dynamic_cast<Msg::CSignalPublishResponseEvent*>(observer.events[0].get());
    ASSERT_NE(publish, nullptr);
    EXPECT_EQ(publish->responseCode, 412);
    // An explicit expires=0 stays 0, while minExpires, which the payload lacks, reads -1.
    EXPECT_EQ(publish->expires, 0);
    EXPECT_EQ(publish->minExpires, -1);
    EXPECT_EQ(S(publish->reason), L"Conditional Request Failed");
}

TEST_F(PresenceEventsTest, NotificationsByPackage)
{
    struct {
        const char* package;
        // presence and presence.list share 792 but presence.winfo has 793, so matching on the
        // prefix alone would give wrong types.
        int type;
    } cases[] = {
        {"presence", 792},          {"presence.list", 792}, {"presence.winfo", 793},
        {"message-summary", 794},   {"kelvane-wqs-profile", 800}, {"refer", 795},
        {"kelvane-zj-feature-status", 797}, {"conference", 801}, {"dialog", 802},
        {"reg", 803},
    };
    for (auto& c : cases) {
        // The package comes last so that one common text can be completed for each case. The port
        // and the tag are there to be stripped from the addresses.
        std::string payload = std::string("lineSetName=L&lineNumber=6&from=sip:bob@corp.example:5080&to=sip:"
                                          "alice@corp.example;tag=x&state=active&responseCode=180&package=") +
                              c.package;
        ASSERT_EQ(Dispatch("REMOTE_NOTIFICATION", payload.c_str()), 1) << c.package;
        ASSERT_EQ(observer.events.size(), 1u) << c.package;
        auto* event = dynamic_cast<Msg::CSignalRemoteNotificationEvent*>(observer.events[0].get());
        ASSERT_NE(event, nullptr) << c.package;
        EXPECT_EQ(event->messageType, c.type) << c.package;
        EXPECT_EQ(event->targetId, 7);
        EXPECT_EQ(event->lineId, 6);
        EXPECT_EQ(S(event->from), L"bob@corp.example");
        EXPECT_EQ(S(event->to), L"alice@corp.example");
        EXPECT_EQ(S(event->state), L"active");
        // Widening char by char is correct because these package names are plain ASCII.
        EXPECT_EQ(S(event->package), std::wstring(c.package, c.package + std::strlen(c.package)));
        EXPECT_EQ(event->attachments.GetSize(), 0u);
        // The payload carries responseCode=180 for every package, but only the refer event is
        // checked for it; for other classes the cast yields null.
        if (auto* refer = dynamic_cast<Msg::CSignalReferNotificationEvent*>(event)) {
            EXPECT_EQ(refer->responseCode, 180);
        }
    }

    // Packages are compared exactly; unusable payloads build nothing and reach no observer.
    for (const char* payload : {"lineSetName=L&lineNumber=6&package=Presence", "lineSetName=L&lineNumber=6&package=ua-profile",
                                "lineSetName=L&lineNumber=6&state=active", "lineSetName=L&package=a&package=b"}) {
        // In turn: a package in the wrong case, one without an event type, no package, and a
        // package given twice.
        EXPECT_EQ(Dispatch("REMOTE_NOTIFICATION", payload), 0) << payload;
        EXPECT_TRUE(observer.events.empty()) << payload;
    }
    for (const char* name : {"REMOTE_SUBSCRIBE", "SUBSCRIBE_RESPONSE", "PUBLISH_RESPONSE", "SUBSCRIBER_TERMINATED"}) {
        // A repeated key spoils the whole payload: neither lineNumber 1 nor 2 is picked.
        EXPECT_EQ(Dispatch(name, "lineSetName=L&lineNumber=1&lineNumber=2"), 0) << name;
        EXPECT_TRUE(observer.events.empty()) << name;
    }
}

TEST_F(PresenceEventsTest, UnsolicitedNotifications)
{
    struct {
        const char* package;
        int type; // 0: no event, the line is released all the same
    } cases[] = {{"message-summary", 794}, {"reg", 803}, {"presence", 0}, {"dialog", 0}};
    for (auto& c : cases) {
        std::string payload = std::string("lineSetName=L&lineNumber=2&from=sip:vm@corp.example&to=sip:"
                                          "alice@corp.example&state=active&package=") +
                              c.package;
        // The result is 1 even for presence and dialog, which deliver nothing, so it cannot
        // replace the check of the event count.
        EXPECT_EQ(Dispatch("REMOTE_UNSOLICITED_NOTIFY", payload.c_str()), 1) << c.package;
        ASSERT_EQ(observer.events.size(), c.type != 0 ? 1u : 0u) << c.package;
        if (c.type != 0) {
            auto* event = static_cast<Msg::CSignalRemoteNotificationEvent*>(observer.events[0].get());
            EXPECT_EQ(event->messageType, c.type);
            EXPECT_EQ(S(event->from), L"vm@corp.example");
            EXPECT_EQ(S(event->state), L"active");
        }
    }
    // A missing package is an error and gives 0, unlike a package that is merely not delivered.
    EXPECT_EQ(Dispatch("REMOTE_UNSOLICITED_NOTIFY", "lineSetName=L&lineNumber=2&state=active"), 0);
    EXPECT_TRUE(observer.events.empty());
}

// Reads a built document back with the core's XML reader.
struct ReadDocument {
    // Walks the elements in document order, going one level down at each IntoElem. FindElem
    // searches forward from the current position, so the calls cannot be reordered. Once ok is
    // false it stays false, which makes one check by the caller enough.
    explicit ReadDocument(const Utils::CStringW& text)
    {
        std::wstring all = S(text);
        // The DOCTYPE line does not match, as its presence has no angle bracket directly before
        // it. If there is no root, prolog takes the whole text, and the npos test below must come
        // before substr(root), which would throw.
        size_t root = all.find(L"<presence");
        prolog = all.substr(0, root);
        ok = root != std::wstring::npos && xml.SetDoc(all.substr(root).c_str()) && xml.FindElem(L"presence");
        if (!ok)
            return;
        xml.IntoElem();
        ok = xml.FindElem(L"presentity");
        presentity = S(xml.GetAttrib(L"uri"));
        ok = ok && xml.FindElem(L"atom");
        atom = xml.GetAttribAsInt(L"id");
        xml.IntoElem();
        ok = ok && xml.FindElem(L"address");
        address = S(xml.GetAttrib(L"uri"));
        priority = S(xml.GetAttrib(L"priority"));
        xml.IntoElem();
        ok = ok && xml.FindElem(L"status");
        status = S(xml.GetAttrib(L"status"));
        ok = ok && xml.FindElem(L"msnsubstatus");
        substatus = S(xml.GetAttrib(L"substatus"));
    }
    XML::CMarkup xml;
    bool ok = false;
    std::wstring prolog, presentity, address, priority, status, substatus;
    int atom = -1;
};

TEST(PresenceDocumentTest, StatusAndAddresses)
{
    struct {
        Msg::etPRESENCE_STATE state;
        // Only ONLINE is open. The others are closed and differ by substatus, with IDLE and
        // DONOTDISTURB both folded into offline.
        const wchar_t* status;
        const wchar_t* substatus;
    } cases[] = {
        {Msg::ePRESENCE_STATE_ONLINE, L"open", L"online"},
        {Msg::ePRESENCE_STATE_AWAY, L"closed", L"away"},
        {Msg::ePRESENCE_STATE_ONPHONECALL, L"closed", L"onthephone"},
        {Msg::ePRESENCE_STATE_ONCONFERENCECALL, L"closed", L"onaconferencecall"},
        {Msg::ePRESENCE_STATE_BUSY, L"closed", L"busy"},
        {Msg::ePRESENCE_STATE_IDLE, L"closed", L"offline"},
        {Msg::ePRESENCE_STATE_DONOTDISTURB, L"closed", L"offline"},
        {Msg::ePRESENCE_STATE_OFFLINE, L"closed", L"offline"},
    };
    int lastAtom = -1;
    for (auto& c : cases) {
        // One call covers both scheme rules: alice has none and gets sip:, while the sips: already
        // on bob is kept.
        ReadDocument doc(CNQSIPAdaptor::BuildPresenceDocument(Utils::CStringW(L"alice@corp.example"),
                                                              Utils::CStringW(L"sips:bob@corp.example"), 0.8f, c.state));
        ASSERT_TRUE(doc.ok) << doc.substatus;
        EXPECT_EQ(doc.prolog, L"<?xml version=\"1.0\"?>\n<!DOCTYPE presence\n"
                              L"PUBLIC \"-//IETF//DTD RFCxxxx XPIDF 1.0//EN\" \"xpidf.dtd\">\n");
        // The presentity element names the watcher, the address names the user.
        EXPECT_EQ(doc.presentity, L"sips:bob@corp.example;method=SUBSCRIBE");
        EXPECT_EQ(doc.address, L"sip:alice@corp.example;user=ip");
        // Six decimals, so the rounding error of 0.8f (about 0.00000001) does not show.
        EXPECT_EQ(doc.priority, L"0.800000");
        EXPECT_EQ(doc.status, c.status);
        EXPECT_EQ(doc.substatus, c.substatus);
        // Every document numbers its atom anew.
        EXPECT_NE(doc.atom, lastAtom);
        // Only the previous number is kept, so the comparison covers neighbouring documents.
        lastAtom = doc.atom;
    }
    // An empty address still names a scheme; markup in an address stays inside its attribute.
    ReadDocument hostile(CNQSIPAdaptor::BuildPresenceDocument(Utils::CStringW(), Utils::CStringW(L"bob\"/><x a=\"<&"),
                                                              0.8f, Msg::ePRESENCE_STATE_ONLINE));
    ASSERT_TRUE(hostile.ok);
    EXPECT_EQ(hostile.address, L"sip:;user=ip");
    // Reading the same characters back proves they were escaped on writing; a raw quote would have
    // closed the attribute early.
    EXPECT_EQ(hostile.presentity, L"sip:bob\"/><x a=\"<&;method=SUBSCRIBE");
    EXPECT_EQ(hostile.status, L"open");
}

TEST(PresenceOperationsTest, RefusedWithoutALineOrAState)
{
    CNQSIPAdaptor adaptor(nullptr, nullptr, 2);
    // No Subscription-State text for these states: nothing is sent.
    EXPECT_EQ(adaptor.SendPresenceNotification(3, eSubscriptionTimedOut, Utils::CStringW(L"alice@corp.example"),
                                               Utils::CStringW(L"bob@corp.example"), Msg::ePRESENCE_STATE_ONLINE),
              1);
    // Without a running line library: failures, and a line asked for stays unassigned.
    EXPECT_EQ(adaptor.CancelPresenceSubscription(3), 1);
    // Starts as no line. A failed publish must leave it so, or the caller would go on to use a
    // line it never got.
    int line = -1;
    EXPECT_EQ(adaptor.SendPublish(Utils::CStringW(L"alice"), Utils::CStringW(L"presence"), 3600,
                                  Utils::CStringW(L"application/pidf+xml"), Utils::CStringW(L"<presence/>"), line),
              1);
    EXPECT_EQ(line, -1);
}

} // namespace
