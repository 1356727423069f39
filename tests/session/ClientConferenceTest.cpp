// The client-driven conference driven as an owner would: discovering the conference URI from the
// factory, calling it and subscribing, keeping the participants in line with full and partial
// conference-info notifications, adding, dropping, holding and the failures that end set-up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "manager/session/ClientConference.h"
#include "message/signal/SignalMessages.h"
#include "CallSessionTestSupport.h"

using CallSessionTest::Narrow;
using namespace SessionTest;
using Control::CC2CConferenceSession;

namespace {

// Runs a conference session against fakes that record what it sends and reports as strings, so a
// test compares whole ordered lists. Events reach the session synchronously by line id: 1 is the
// factory call, 2 the conference call and 40 the subscription. Tests either create a bare
// conference or start from a running one, whose set-up records are cleared first. The conference
// deletes itself when it ends, so a shared flag tells the test and the teardown whether the
// pointer may still be used.
class CFocusFacade : public CLineFacade {
public:
    std::vector<std::string> requests;
    Utils::CStringW GetURLFromSIPURL(Utils::CStringW url, bool) override { return url; }
    int StartSubscription(const Utils::CStringW& uri, const Utils::CStringW& package, int, unsigned int& id) override
    {
        requests.push_back("SUBSCRIBE " + Narrow(uri) + " " + Narrow(package));
        // The subscription's events are delivered under this id. It stays clear of the call lines,
        // which count up from 1 in the conference and run from 10 to 16 in the participant limit
        // test.
        id = 40;
        return 0;
    }
    int StartUnsubscription(const Utils::CStringW&, const Utils::CStringW&, unsigned int id) override
    {
        requests.push_back("UNSUBSCRIBE " + std::to_string(id));
        return 0;
    }
    int Refer(unsigned int, Utils::CStringW remote, Utils::CStringW target, Utils::CStringW) override
    {
        requests.push_back("REFER " + Narrow(remote) + " " + Narrow(target));
        return 0;
    }
};

// One object takes both observer roles and writes to one list, so the expected vectors also fix
// the order of the reports.
class CClientConferenceObserver : public Control::IConferenceSessionObserver, public Control::ISessionObserver {
public:
    std::vector<std::string> reports;
    void ConferenceCreationResult(eReturnCode code, int, Utils::CStringW uri) override
    {
        // The URI follows a space even when it is empty, which is why the expected failure texts
        // end in one, as in "Created 522 ".
        reports.push_back("Created " + std::to_string(code) + " " + Narrow(uri));
    }
    void ConferenceEnded(const Control::CBaseConferenceSession&) override { reports.push_back("Ended"); }
    void ConferenceParticipantJoinResult(eReturnCode code, int, int) override
    {
        reports.push_back("Join " + std::to_string(code));
    }
    void NewConferenceParticipant(const Control::CConferenceParticipant& p, int) override
    {
        reports.push_back("New " + Narrow(p.m_strHandle));
    }
    void ConferenceParticipantEnded(const Control::CConferenceParticipant& p, int) override
    {
        reports.push_back("Gone " + Narrow(p.m_strHandle));
    }
};

class CClientConferenceHelper : public Control::ISessionHelper {
public:
    explicit CClientConferenceHelper(ISignalInterface* signal) : m_pSignal(signal) {}
    ISignalInterface* GetSignalingInterface() override { return m_pSignal; }
    Media::IMediaManager* GetMediaManager() override { return nullptr; }
    bool IsKelvaneEnvironment() const override { return true; }
    bool GetActiveSessions(Control::CBaseSession*) override { return false; }
    int GetNumBasicCallSessions() override { return 0; }

private:
    ISignalInterface* m_pSignal;
};

// Places fake calls on lines 1, 2, ... (none when `refuseCalls`); tells the test when it is deleted.
class CTestConference : public CC2CConferenceSession {
public:
    CTestConference(CClientConferenceObserver* observer, Control::ISessionHelper* helper, ISignalInterface* signal,
                    bool* deleted)
        : CC2CConferenceSession(observer, observer, helper), m_pSignal(signal), m_pDeleted(deleted)
    {
    }
    // The flag belongs to the fixture and outlives the conference, so it can be read after the
    // object is gone.
    ~CTestConference() override { *m_pDeleted = true; }
    bool refuseCalls = false;
    std::vector<std::string> placed;
    int nextLine = 1;

protected:
    Control::CCallSession* CreateCall(const Utils::CStringW& address, bool) override
    {
        if (refuseCalls)
            return nullptr;
        placed.push_back(Narrow(address));
        // Lines are handed out in the order of the calls: the factory call gets 1 and the
        // conference call 2. The tests deliver their events to these numbers, so an extra call
        // placed earlier would shift them.
        auto* call = new CFakeCall(m_pSignal, eSS_RINGING, nextLine++);
        call->SetDestination(static_cast<const wchar_t*>(address));
        return call;
    }

private:
    ISignalInterface* m_pSignal;
    bool* m_pDeleted;
};

class ClientConferenceTest : public SessionFixture {
protected:
    void TearDown() override
    {
        // A conference that ended has already deleted itself, and a second delete would be a
        // double free. One that is still alive belongs to the test.
        if (!deleted)
            delete conference;
        // These calls were made by the test and stay its property. They go after the conference,
        // whose participants point at them.
        for (CFakeCall* call : calls)
            delete call;
        SessionFixture::TearDown();
    }
    void New()
    {
        // The old pointer is overwritten and the flag is left as it was. A test that makes a
        // second conference must have seen the first one deleted and must reset the flag itself.
        conference = new CTestConference(&observer, &helper, &focus, &deleted);
    }
    template <class Event>
    void Deliver(int line, Event event)
    {
        // The event is a copy, so the caller's object keeps its own line id and can be delivered
        // again elsewhere.
        event.lineId = line;
        conference->OnSignalingEvent(&event);
    }
    // A running conference: URI from the factory's Contact, conference call connected, subscribed.
    void Running()
    {
        New();
        Utils::CIPAddress local(L"127.0.0.1");
        ASSERT_EQ(conference->Start(local), 2);
        Msg::CSignalRemoteConnectEvent factory;
        Msg::CURLData contact;
        // The same contact serves both answers: in the factory's answer it supplies the address
        // the conference then calls, and in the second it comes from the conference itself.
        contact.url = L"sip:conf-9@focus.example.com";
        factory.contacts.AddURLDataElement(contact);
        Deliver(1, factory);
        ASSERT_EQ(conference->GetState(), eSS_CONF_SESSION_SETUP);
        Msg::CSignalRemoteConnectEvent answered;
        answered.contacts.AddURLDataElement(contact);
        Deliver(2, answered);
        ASSERT_EQ(conference->GetState(), eSS_CONF_EVENT_SUBSCRIPTION_SETUP);
        // The cast holds because CreateCall makes nothing but CFakeCall objects. The fake was
        // created ringing, and the test makes it active by hand.
        static_cast<CFakeCall*>(conference->GetConferenceSession())->SetStateQuietly(eSS_ACTIVE);
        Msg::CSignalSubscribeResponseEvent accepted;
        accepted.responseCode = 202;
        Deliver(40, accepted);
        ASSERT_EQ(conference->GetState(), eSS_ACTIVE);
        // Later expectations then cover only what the test itself causes. Without this the
        // SUBSCRIBE of the set-up would stand before the "UNSUBSCRIBE 40" of the last test.
        observer.reports.clear();
        focus.requests.clear();
    }
    void Notify(const std::string& state, const std::vector<std::pair<std::string, std::string>>& users)
    {
        // Text is widened character by character and put into the XML unescaped, so states,
        // addresses and statuses must be plain ASCII without markup characters. The version stays
        // 1 in each notification.
        std::wstring body = L"<conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\" "
                            L"entity=\"sip:conf-9@focus.example.com\" state=\"" +
                            std::wstring(state.begin(), state.end()) + L"\" version=\"1\"><users>";
        // Each pair is one user with a single endpoint of the same address. Repeating a pair
        // yields two separate user elements, which the duplicate-handle test relies on.
        for (const auto& [entity, status] : users)
            body += L"<user entity=\"" + std::wstring(entity.begin(), entity.end()) + L"\"><endpoint entity=\"" +
                    std::wstring(entity.begin(), entity.end()) + L"\"><status>" +
                    std::wstring(status.begin(), status.end()) + L"</status></endpoint></user>";
        body += L"</users></conference-info>";
        Msg::CSignalConferenceStateNotificationEvent notify;
        notify.state = L"active";
        notify.package = L"conference";
        notify.attachments.Add(Utils::CStringW(body.c_str()));
        Deliver(40, notify);
    }
    std::vector<std::string> Handles()
    {
        std::vector<std::string> out;
        for (unsigned int i = 0; i < conference->GetParticipants().GetSize(); ++i)
            out.push_back(Narrow(conference->GetParticipants()[i].m_strHandle));
        return out;
    }

    CFocusFacade focus;
    CClientConferenceHelper helper{&focus};
    CClientConferenceObserver observer;
    CTestConference* conference = nullptr;
    std::vector<CFakeCall*> calls;
    bool deleted = false;
};

TEST_F(ClientConferenceTest, FactoryCallThatCannotStartLeavesTheConferenceIdle)
{
    New();
    conference->refuseCalls = true;
    Utils::CIPAddress local(L"127.0.0.1");
    // The failure comes back only as the return value: the observer hears nothing and the
    // conference stays alive for its owner to delete.
    EXPECT_EQ(conference->Start(local), 522);
    EXPECT_TRUE(observer.reports.empty());
    EXPECT_EQ(conference->GetState(), eSS_INACTIVE);
    EXPECT_FALSE(deleted);
}

TEST_F(ClientConferenceTest, SetUpThroughFactoryCallAndSubscription)
{
    Running();
    // The second address is the Contact from the factory's answer, which shows that the conference
    // call goes to the discovered URI.
    EXPECT_EQ(conference->placed, (std::vector<std::string>{"", "sip:conf-9@focus.example.com"}));
    EXPECT_TRUE(conference->HasSubscriptionSession(40));
    EXPECT_TRUE(conference->HasLineID(40));
}

// How set-up ends: a factory error (404 means the server's resources are used up), a redirect
// giving the conference URI, a refused SUBSCRIBE.
TEST_F(ClientConferenceTest, SetUpOutcomes)
{
    Utils::CIPAddress local(L"127.0.0.1");
    for (int status : {404, 500}) {
        // Each pass needs a new conference because the error deletes the previous one.
        deleted = false;
        New();
        ASSERT_EQ(conference->Start(local), 2);
        Msg::CSignalRemoteErrorEvent error;
        error.responseCode = status;
        observer.reports.clear();
        Deliver(1, error);
        EXPECT_TRUE(deleted);
        // 404 maps to 529, while 500 gives 522, the same code Start returns when the factory call
        // cannot be placed.
        EXPECT_EQ(observer.reports, std::vector<std::string>{status == 404 ? "Created 529 " : "Created 522 "});
    }

    deleted = false;
    New();
    ASSERT_EQ(conference->Start(local), 2);
    Msg::CSignalRemoteRedirectEvent redirect;
    redirect.redirectUrl = L"sip:conf-3@focus.example.com";
    redirect.responseCode = 302;
    Deliver(1, redirect);
    EXPECT_EQ(conference->GetState(), eSS_CONF_SESSION_SETUP);
    EXPECT_EQ(conference->placed.back(), "sip:conf-3@focus.example.com");
    Msg::CSignalRemoteConnectEvent answered;
    Msg::CURLData contact;
    contact.url = L"sip:conf-3@focus.example.com";
    answered.contacts.AddURLDataElement(contact);
    Deliver(2, answered);
    observer.reports.clear();
    Msg::CSignalSubscribeResponseEvent refused;
    refused.responseCode = 489;
    Deliver(40, refused);
    EXPECT_TRUE(deleted);
    // A refused subscription ends the set-up even though the conference call was already answered.
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Created 1 "});
}

TEST_F(ClientConferenceTest, FullNotificationReplacesTheConferees)
{
    Running();
    // Only connected users become participants, so dave, still alerting, is neither listed nor
    // reported.
    Notify("full", {{"sip:bob@example.com", "connected"},
                    {"sip:bob@example.com", "connected"},
                    {"sip:carol@example.com", "connected"},
                    {"sip:dave@example.com", "alerting"}});
    EXPECT_EQ(Handles(), (std::vector<std::string>{"bob", "bob", "carol"})) << "two users of one handle, two participants";
    EXPECT_EQ(observer.reports, (std::vector<std::string>{"New bob", "New bob", "New carol"}));

    // A partial notification removes nobody for being absent.
    observer.reports.clear();
    Notify("partial", {{"sip:erin@example.com", "connected"}});
    EXPECT_EQ(Handles(), (std::vector<std::string>{"bob", "bob", "carol", "erin"}));

    // A full one naming nobody but one bob: every other participant without a call goes, in a row.
    observer.reports.clear();
    // One entry accounts for one participant, not for every participant of that handle. Of bob,
    // bob, carol and erin a single bob stays, and the three removals test that no neighbour is
    // skipped as the list shrinks.
    Notify("full", {{"sip:bob@example.com", "connected"}});
    EXPECT_EQ(Handles(), std::vector<std::string>{"bob"});
    EXPECT_EQ(observer.reports, (std::vector<std::string>{"Gone bob", "Gone carol", "Gone erin"}));

    observer.reports.clear();
    Notify("partial", {{"sip:bob@example.com", "disconnected"}});
    EXPECT_TRUE(Handles().empty());
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Gone bob"});
}

TEST_F(ClientConferenceTest, ParticipantsAddedDroppedAndLimited)
{
    Running();
    for (int i = 0; i < 7; ++i) {
        // The call is kept for teardown before the outcome is known, so the refused seventh is
        // freed too. Indexes 0 to 5 are accepted and index 6 gets 524.
        auto* call = new CFakeCall(&focus, eSS_ACTIVE, 10 + i);
        calls.push_back(call);
        Control::CConferenceParticipant participant;
        participant.m_pSession = call;
        participant.m_strAddress = L"sip:p@example.com";
        EXPECT_EQ(conference->AddParticipant(participant).m_eResult, i < 6 ? 0 : 524) << i;
    }
    Control::CConferenceParticipant invalid;
    EXPECT_EQ(conference->AddParticipant(invalid).m_eResult, 20);

    // A participant with a call is dropped by ending that call once. An id that no participant has
    // gives 19.
    EXPECT_EQ(conference->DropParticipant(calls[0]->GetSessionID()), 0);
    EXPECT_EQ(calls[0]->ends, 1);
    EXPECT_EQ(conference->DropParticipant(987654), 19);
}

TEST_F(ClientConferenceTest, DroppingAParticipantKnownOnlyFromANotification)
{
    Running();
    Notify("full", {{"sip:bob@example.com", "connected"}});
    ASSERT_EQ(conference->GetParticipants().GetSize(), 1u);
    // This participant has no call to end, yet it carries a session id it can be dropped by. The
    // removal goes out as a REFER with method=BYE on the participant's address, together with the
    // conference URI.
    EXPECT_EQ(conference->DropParticipant(conference->GetParticipants()[0].m_nSessionID), 0);
    EXPECT_EQ(focus.requests,
              std::vector<std::string>{"REFER sip:bob@example.com;method=BYE sip:conf-9@focus.example.com"});
}

TEST_F(ClientConferenceTest, HoldResumeAndTheSubscriptionsEnd)
{
    Running();
    // Hold and Unhold answer 1 when the conference is already in the state asked for and 0 when
    // they change it.
    EXPECT_EQ(conference->Unhold(), 1);
    EXPECT_EQ(conference->Hold(), 0);
    EXPECT_EQ(conference->Hold(), 1);
    EXPECT_EQ(conference->Unhold(), 0);

    Msg::CSignalConferenceStateNotificationEvent ended;
    // The terminated state resets the subscription id to 0, so the link failure that follows finds
    // nothing to unsubscribe.
    ended.state = L"terminated;reason=timeout";
    Deliver(40, ended);
    EXPECT_EQ(conference->GetSubscriptionID(), 0u);
    conference->SignalingLinkFailed();
    EXPECT_TRUE(focus.requests.empty()) << "no subscription left to end";
}

TEST_F(ClientConferenceTest, ConferenceCallEndingEndsTheConference)
{
    Running();
    Msg::CSignalRemoteErrorEvent failed;
    failed.responseCode = 500;
    Deliver(2, failed);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Ended"});
    EXPECT_EQ(focus.requests, std::vector<std::string>{"UNSUBSCRIBE 40"});
}

} // namespace
