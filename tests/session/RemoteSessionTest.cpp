// The remote-session manager on the real bus: dialog-info documents of the user's shared and bridged
// lines read into remote sessions and their events (hostile documents among them), the ringing of
// a bridged call by the session manager of the same line, and the dialog subscription's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "SessionTestSupport.h"
#include "config/ConfigurationManager.h"
#include "manager/session/RemoteSessionManager.h"
#include "manager/session/TelecommuterSession.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Settings.h"
#include "message/signal/SignalMessages.h"

namespace {

using namespace SessionTest;
using Control::CRemoteSession;
using Control::CRemoteSessionManager;

// Subscribes on line 9 and records the durations asked for.
class CSubscribingFacade : public CLineFacade {
public:
    int StartSubscription(const Utils::CStringW&, const Utils::CStringW& package, int duration,
                          unsigned int& line) override
    {
        subscriptions.push_back(RuntimeTest::Narrow(package) + " " + std::to_string(duration));
        if (line == 0)
            line = 9;
        return 0;
    }
    int StartUnsubscription(const Utils::CStringW&, const Utils::CStringW&, unsigned int) override
    {
        ++unsubscriptions;
        return 0;
    }
    int AnswerCallSession(Utils::CStringW requestUri, Utils::CStringW toUri, int, Utils::CStringW callId,
                          Utils::CStringW fromTag, Utils::CStringW toTag, int lineAppearance, Utils::CStringW ownerUri,
                          int, const CMediaConnectionList&) override
    {
        dialogs.push_back("answer " + Dialog(requestUri, toUri, callId, fromTag, toTag, lineAppearance, ownerUri));
        return answerResult;
    }
    int JoinCallSession(Utils::CStringW requestUri, Utils::CStringW toUri, int, Utils::CStringW callId,
                        Utils::CStringW fromTag, Utils::CStringW toTag, int lineAppearance, Utils::CStringW ownerUri,
                        int, const CMediaConnectionList&, bool) override
    {
        dialogs.push_back("join " + Dialog(requestUri, toUri, callId, fromTag, toTag, lineAppearance, ownerUri));
        return answerResult;
    }
    // The call to the telecommuter phone goes out, unless the line refuses it.
    int StartCallSession(Utils::CStringW, unsigned int, int, const CMediaConnectionList&, bool, int, bool, bool, bool,
                         bool) override
    {
        return startResult;
    }
    static std::string Dialog(const Utils::CStringW& requestUri, const Utils::CStringW& toUri,
                              const Utils::CStringW& callId, const Utils::CStringW& fromTag,
                              const Utils::CStringW& toTag, int line, const Utils::CStringW& owner)
    {
        using RuntimeTest::Narrow;
        return Narrow(requestUri) + " " + Narrow(toUri) + " " + Narrow(callId) + " from " + Narrow(fromTag) + " to " +
               Narrow(toTag) + " line " + std::to_string(line) + " " + Narrow(owner);
    }
    std::vector<std::string> subscriptions;
    std::vector<std::string> dialogs;
    int unsubscriptions = 0;
    int answerResult = 0;
    int startResult = 0;
};

// One dialog of a document; the local party carries the line number as the call server sends it.
std::wstring Dialog(const std::wstring& id, const std::wstring& state, int line, const std::wstring& owner,
                    const std::wstring& extra = L"", const std::wstring& direction = L"recipient",
                    const std::wstring& remote = L"sip:carol@example.com",
                    const std::wstring& target = L"sip:carol@10.0.0.7")
{
    return L"<dialog id=\"" + id + L"\" call-id=\"c-" + id + L"\" local-tag=\"lt\" remote-tag=\"rt\" direction=\"" +
           direction + L"\"><state>" + state + L"</state>" + extra + L"<local><identity>" + owner +
           L"</identity><target uri=\"" + owner + L"\"><param pname=\"+kelvane-zj-line\" pval=\"" +
           std::to_wstring(line) + L"\"/></target></local><remote><identity display=\"Carol\">" + remote +
           L"</identity><target uri=\"" + target + L"\"/></remote></dialog>";
}

std::wstring Document(const std::wstring& entity, const std::wstring& dialogs)
{
    return L"<?xml version=\"1.0\"?><dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
           L"xmlns:kv=\"urn:x-kv\" version=\"1\" state=\"partial\" entity=\"" +
           entity + L"\">" + dialogs + L"</dialog-info>";
}

const std::wstring kBob = L"sip:bob@example.com";

class RemoteSessionTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        if (HasFatalFailure())
            return;
        Config::CConfigurationManager::Instance()->SetParameter(Config::eSipUserAccount,
                                                                Utils::CStringW(L"sip:alice@example.com"));
        Config::CConfigurationManager::Instance()->SetParameter(Config::eOutboundSubscriptionRequestDuration, 600);
        // The line's calls and its subscription go through one facade, as on a real line.
        manager = std::make_unique<Control::CSessionManager>(kManagerId);
        ASSERT_TRUE(manager->Initialize(L"alice", &subscribing, &media, &features, &list, L"example.com",
                                        collector->QueueId(), nullptr));
        remote = std::make_unique<CRemoteSessionManager>(kManagerId);
        ASSERT_TRUE(remote->Initialize(manager.get(), &subscribing, &list, collector->QueueId()));
        manager->SetRemoteSessionManager(remote.get());
        Appearances({{1, L"bob@example.com", 3}, {2, L"bob@example.com", 4}});
        ASSERT_TRUE(remote->StartSubscription());
    }
    void TearDown() override
    {
        if (remote != nullptr) {
            manager->SetRemoteSessionManager(nullptr);
            remote->End();
            remote.reset();
        }
        SessionFixture::TearDown();
    }
    void Appearances(std::vector<std::tuple<int, const wchar_t*, int>> rows)
    {
        Msg::CCapabilitiesUpdatedEvent caps;
        for (auto [id, owner, location] : rows) {
            Msg::CLineAppearance appearance;
            appearance.id = id;
            appearance.owner = owner;
            appearance.location = location;
            caps.lineAppearance.Add(appearance);
        }
        remote->OnMessageReceived(&caps);
    }
    bool Notify(const std::vector<std::wstring>& bodies, const wchar_t* state = L"active")
    {
        Msg::CSignalDialogStateNotificationEvent event;
        event.state = state;
        for (const std::wstring& body : bodies)
            event.attachments.Add(Utils::CStringW(body.c_str()));
        return remote->SignalNotificationFilter(&event);
    }
    bool Notify(const std::wstring& body) { return Notify(std::vector<std::wstring>{body}); }
    // The session events so far, as "type id" texts (with "missed"/"remote" marks where they matter).
    std::vector<std::string> Events()
    {
        Settled<Msg::CSessionEndedEvent>(); // everything posted so far has arrived
        std::vector<std::string> out;
        collector->WaitUntil([&](const auto& messages) {
            for (const auto& message : messages) {
                const Msg::CBaseMessage* m = message.get();
                if (auto* e = dynamic_cast<const Msg::CIncomingSessionEvent*>(m))
                    out.push_back("incoming " + std::to_string(e->connectionId));
                else if (auto* c = dynamic_cast<const Msg::CSessionCreatedEvent*>(m))
                    out.push_back("created " + std::to_string(c->connectionId) + " " + RuntimeTest::Narrow(c->subject));
                else if (auto* d = dynamic_cast<const Msg::CSessionEndedEvent*>(m))
                    out.push_back("ended " + std::to_string(d->connectionId) + (d->missed ? " missed" : ""));
                else if (auto* h = dynamic_cast<const Msg::CHeldEvent*>(m))
                    out.push_back("held " + std::to_string(h->connectionId));
                else if (auto* u = dynamic_cast<const Msg::CUnheldEvent*>(m))
                    out.push_back("unheld " + std::to_string(u->connectionId));
                else if (auto* x = dynamic_cast<const Msg::CEstablishedEvent*>(m))
                    out.push_back("established " + std::to_string(x->connectionId));
                else if (auto* p = dynamic_cast<const Msg::CSessionUpdatedEvent*>(m))
                    out.push_back("updated " + std::to_string(p->connectionId));
            }
            return true;
        });
        std::vector<std::string> fresh(out.begin() + static_cast<long>(std::min(m_Consumed, out.size())), out.end());
        m_Consumed = out.size();
        return fresh;
    }
    int OnlyId()
    {
        EXPECT_EQ(remote->GetNumSessions(), 1);
        CRemoteSession* first = remote->GetIncomingSession();
        if (first == nullptr) {
            Utils::CStringW any;
            first = remote->GetSessionFromLineInfo(1, any);
        }
        return first != nullptr ? first->GetID() : -1;
    }

    CSubscribingFacade subscribing;
    std::unique_ptr<CRemoteSessionManager> remote;

private:
    size_t m_Consumed = 0;
};

// Documents one at a time into a fresh manager: what each leaves listed and announces. Hostile
// and broken documents leave nothing behind.
TEST_F(RemoteSessionTest, DocumentsAsATable)
{
    std::wstring many;
    for (int i = 0; i < 1001; ++i)
        many += Dialog(L"m" + std::to_wstring(i), L"early", 1, L"sip:bob@example.com");
    struct Case {
        const char* name;
        std::wstring body;
        int sessions;
        std::vector<std::string> kinds; // event kinds in order
    };
    const std::vector<Case> cases = {
        {"early on a bridged line rings", Document(kBob, Dialog(L"d1", L"early", 1, kBob)), 1, {"incoming"}},
        {"trying is the principal's own call", Document(kBob, Dialog(L"d1", L"trying", 1, kBob)), 1, {"created"}},
        {"confirmed answered by the bridged user", Document(kBob, Dialog(L"d1", L"confirmed", 1, kBob)), 1,
         {"created"}},
        {"confirmed soft-held shows held",
         Document(kBob, Dialog(L"d1", L"confirmed", 1, kBob, L"<kv:hold-state>soft-held</kv:hold-state>")), 1,
         {"created", "held"}},
        {"terminated of nothing changes nothing", Document(kBob, Dialog(L"d1", L"terminated", 1, kBob)), 0, {}},
        {"no state is skipped", Document(kBob, L"<dialog id=\"d1\"><local><identity>" + kBob +
                                                   L"</identity></local></dialog>"),
         0, {}},
        {"unknown state word is skipped", Document(kBob, Dialog(L"d1", L"ringing-ish", 1, kBob)), 0, {}},
        {"own line by the own address", Document(L"sip:alice@example.com", Dialog(L"d1", L"trying", 5,
                                                                                   L"sip:alice@example.com")),
         1, {"created"}},
        {"unknown entity is refused", Document(L"sip:mallory@evil.example", Dialog(L"d1", L"early", 1, kBob)), 0, {}},
        {"a call from ourselves does not ring",
         Document(kBob, Dialog(L"d1", L"early", 1, kBob, L"", L"recipient", L"sip:alice@example.com")), 0, {}},
        {"not xml", L"<dialog-info entity=\"sip:bob@example.com\"><dialog", 0, {}},
        {"another document", L"<?xml version=\"1.0\"?><presence entity=\"sip:bob@example.com\"/>", 0, {}},
        {"more dialogs than the bound is refused whole", Document(kBob, many), 0, {}},
        {"empty body", L"", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remote->RemoveAll();
        Events();
        EXPECT_TRUE(Notify(c.body));
        EXPECT_EQ(remote->GetNumSessions(), c.sessions);
        std::vector<std::string> kinds;
        for (const std::string& e : Events())
            if (e.rfind("ended", 0) != 0)
                kinds.push_back(e.substr(0, e.find(' ')));
        EXPECT_EQ(kinds, c.kinds);
    }
}

// The far party's address as the remote session shows it: without scheme, and a target without a
// user part made anonymous.
TEST_F(RemoteSessionTest, AddressesAreNormalised)
{
    const std::pair<std::wstring, std::wstring> targets[] = {
        {L"5551234", L"sip:anonymous@5551234"},
        {L"sip:gateway.example.com", L"sip:anonymous@gateway.example.com"},
        {L"sip:carol@10.0.0.7", L"sip:carol@10.0.0.7"},
    };
    for (const auto& [target, expected] : targets) {
        remote->RemoveAll();
        ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"confirmed", 1, kBob, L"", L"recipient",
                                                 L"sip:carol@example.com", target))));
        Utils::CStringW owner = L"bob@example.com";
        CRemoteSession* session = remote->GetSessionFromLineInfo(1, owner);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(RuntimeTest::Narrow(session->GetDialogInfo().m_Remote.m_sTarget), RuntimeTest::Narrow(expected.c_str()));
        EXPECT_EQ(RuntimeTest::Narrow(session->GetRemoteUserURI()), "carol@example.com");
        EXPECT_EQ(RuntimeTest::Narrow(session->GetRemoteUserDisplayName()), "Carol");
    }
    // Entities of a document type are not expanded (no growth from a small body).
    remote->RemoveAll();
    EXPECT_TRUE(Notify(L"<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                       L"\"&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><dialog-info "
                       L"entity=\"sip:bob@example.com\"><dialog id=\"&c;\"><state>early</state></dialog></dialog-info>"));
    for (int i = 0; i < remote->GetNumSessions(); ++i) {
        CRemoteSession* session = remote->GetIncomingSession();
        ASSERT_NE(session, nullptr);
        EXPECT_LT(session->GetDialogInfo().m_sId.GetLength(), 100);
    }
    // A dialog without a line number is the same session at its next report, and its end ends it.
    remote->RemoveAll();
    const std::wstring lineless = L"<dialog id=\"x1\"><state>trying</state><local><identity>" + kBob +
                                  L"</identity></local></dialog>";
    ASSERT_TRUE(Notify(Document(kBob, lineless)));
    ASSERT_TRUE(Notify(Document(kBob, lineless)));
    EXPECT_EQ(remote->GetNumSessions(), 1);
    std::wstring ended = lineless;
    ended.replace(ended.find(L"trying"), 6, L"terminated");
    ASSERT_TRUE(Notify(Document(kBob, ended)));
    EXPECT_EQ(remote->GetNumSessions(), 0);

    // However many calls the notifier names across its documents, the list stays bounded.
    remote->RemoveAll();
    for (int part = 0; part < 2; ++part) {
        std::wstring dialogs;
        for (int i = 0; i < 600; ++i) {
            const int line = part * 600 + i;
            dialogs += Dialog(L"b" + std::to_wstring(line), L"trying", line, kBob);
        }
        ASSERT_TRUE(Notify(Document(kBob, dialogs)));
    }
    EXPECT_EQ(remote->GetNumSessions(), CRemoteSessionManager::kMaxSessions);
    Events();

    // A body that does not parse is skipped; the next body of the same notification still counts.
    remote->RemoveAll();
    EXPECT_TRUE(Notify({L"<broken", Document(kBob, Dialog(L"d2", L"trying", 2, kBob))}));
    EXPECT_EQ(remote->GetNumSessions(), 1);
}

// A bridged call's life: it rings (the session manager plays its alert), is answered elsewhere
// (tone stopped, established and updated), held, resumed and ended.
TEST_F(RemoteSessionTest, BridgedCallRingsIsAnsweredHeldAndEnds)
{
    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"early", 1, kBob, L"<kv:alert-info>external</kv:alert-info>"))));
    const int id = OnlyId();
    std::vector<Msg::CIncomingSessionEvent> incoming = WaitFor<Msg::CIncomingSessionEvent>(1);
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_TRUE(incoming[0].remoteSession);
    EXPECT_EQ(incoming[0].ringMode, 1);
    EXPECT_EQ(incoming[0].lineAppearanceId, 1);
    EXPECT_EQ(RuntimeTest::Narrow(incoming[0].lineAppearanceOwner), "bob@example.com");
    EXPECT_EQ(incoming[0].targetId, kManagerId);
    // The session manager of the line rings for it, as the bus hands it the event.
    manager->OnMessageReceived(&incoming[0]);
    EXPECT_EQ(media.audio.calls, (std::vector<std::string>{"PlayAlert 1 true"}));
    EXPECT_EQ(remote->GetSessionFromSessionId(id)->GetState(), eSS_INCOMING_RINGING);
    const int tone = remote->GetSessionFromSessionId(id)->GetToneId();
    Events();

    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"confirmed", 1, kBob))));
    EXPECT_EQ(Events(), (std::vector<std::string>{"established " + std::to_string(id), "updated " + std::to_string(id)}));
    EXPECT_EQ(media.audio.calls.back(), "StopPlay " + std::to_string(tone));
    EXPECT_EQ(remote->GetSessionFromSessionId(id)->GetState(), eSS_ACTIVE);

    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"confirmed", 1, kBob, L"<kv:hold-state>held</kv:hold-state>"))));
    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"confirmed", 1, kBob, L"<kv:hold-state>not-held</kv:hold-state>"))));
    EXPECT_EQ(Events(), (std::vector<std::string>{"held " + std::to_string(id), "unheld " + std::to_string(id)}));

    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"terminated", 1, kBob))));
    EXPECT_EQ(Events(), (std::vector<std::string>{"ended " + std::to_string(id)}));
    EXPECT_EQ(remote->GetNumSessions(), 0);
}

// The principal takes a ringing call back: the ringing one is missed, a new one (new id) is created.
TEST_F(RemoteSessionTest, EarlyTurningTryingReplacesTheSession)
{
    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"early", 1, kBob))));
    const int id = OnlyId();
    Events();
    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"trying", 1, kBob))));
    const int next = OnlyId();
    EXPECT_NE(next, id);
    EXPECT_EQ(Events(), (std::vector<std::string>{"ended " + std::to_string(id) + " missed",
                                                  "created " + std::to_string(next) +
                                                      " session created by principal on bridged line appearance"}));
}

// A dialog on a line where a call of ours is going on: while ours rings the early dialog adds
// nothing and the confirmed one marks ours answered elsewhere, silently; any other call of ours
// keeps the line to itself.
TEST_F(RemoteSessionTest, LocalCallOnTheLine)
{
    CFakeCall* ringing = AddCall(eSS_INCOMING_RINGING, 3, nullptr, Control::eSK_INCOMING_CALL);
    ringing->SetLineAppearanceId(1);
    ringing->SetLineAppearanceOwner(L"bob@example.com");
    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"early", 1, kBob))));
    EXPECT_EQ(remote->GetNumSessions(), 0);
    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"confirmed", 1, kBob))));
    EXPECT_EQ(remote->GetNumSessions(), 1);
    EXPECT_TRUE(ringing->IsCallAnsweredRemotely());
    EXPECT_TRUE(Events().empty());

    remote->RemoveAll();
    Events();
    ringing->SetStateQuietly(eSS_ACTIVE);
    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"confirmed", 1, kBob))));
    EXPECT_EQ(remote->GetNumSessions(), 0);
    EXPECT_TRUE(Events().empty());

    // Answered here after all, the call no longer shows as a bridged call on its appearance.
    ringing->SetStateQuietly(eSS_INCOMING_RINGING);
    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"confirmed", 1, kBob))));
    ASSERT_EQ(remote->GetNumSessions(), 1);
    manager->AnswerCallSession(ringing->GetSessionID(), 1); // the fake call may be gone afterwards
    EXPECT_EQ(remote->GetNumSessions(), 0);
}

// Notifications outside the subscription, and the notifier ending it.
TEST_F(RemoteSessionTest, SubscriptionStateGatesNotifications)
{
    EXPECT_FALSE(Notify({Document(kBob, Dialog(L"d1", L"early", 1, kBob))}, L"terminated"));
    EXPECT_EQ(remote->GetNumSessions(), 0);
    EXPECT_EQ(remote->GetRegistrationState(), 0);
    // Phase 0 now: a later notification is ignored.
    EXPECT_FALSE(Notify(Document(kBob, Dialog(L"d1", L"early", 1, kBob))));
    EXPECT_EQ(remote->GetNumSessions(), 0);
}

// The configured duration, a 423's Min-Expires on the next SUBSCRIBE, and the unsubscription.
TEST_F(RemoteSessionTest, SubscribeAnswers)
{
    EXPECT_EQ(subscribing.subscriptions, (std::vector<std::string>{"dialog 600"}));
    Msg::CSignalSubscribeResponseEvent brief;
    brief.lineId = 9;
    brief.responseCode = 423;
    brief.minExpires = 1800;
    remote->SignalSubscriptionResponseFilter(&brief);
    EXPECT_EQ(subscribing.subscriptions, (std::vector<std::string>{"dialog 600", "dialog 1800"}));
    Msg::CSignalSubscribeResponseEvent ok;
    ok.lineId = 9;
    ok.responseCode = 200;
    remote->SignalSubscriptionResponseFilter(&ok);
    ASSERT_TRUE(remote->EndSubscription());
    EXPECT_EQ(subscribing.unsubscriptions, 1);
    remote->SignalSubscriptionResponseFilter(&ok);
    EXPECT_EQ(remote->GetRegistrationState(), 0);
    EXPECT_EQ(remote->GetNumOutboundSubscriptions(), 0);
}

// Which bridged lines ring: all without a ringer list; with one, only listed appearances set "On".
TEST_F(RemoteSessionTest, RingerListAndAppearances)
{
    EXPECT_TRUE(remote->IsRingerOnForBridgeUser(L"bob", 1));
    Msg::CRingerOnOffListUpdatedEvent ringers;
    Msg::CRingerOnOffData on;
    on.address = L"bob";
    on.buttonNumber = 3;
    on.onOffSet = L"On";
    ringers.ringerOnOffList.Add(on);
    Msg::CRingerOnOffData off = on;
    off.buttonNumber = 4;
    off.onOffSet = L"Off";
    ringers.ringerOnOffList.Add(off);
    remote->OnMessageReceived(&ringers);
    EXPECT_TRUE(remote->IsRingerOnForBridgeUser(L"bob", 1));
    EXPECT_FALSE(remote->IsRingerOnForBridgeUser(L"bob", 2));
    EXPECT_FALSE(remote->IsRingerOnForBridgeUser(L"bob", 7)) << "no such appearance";
    EXPECT_TRUE(remote->IsRingerOnForBridgeUser(L"bob", -1));
    // An empty list keeps the last one.
    Msg::CRingerOnOffListUpdatedEvent empty;
    remote->OnMessageReceived(&empty);
    EXPECT_FALSE(remote->IsRingerOnForBridgeUser(L"bob", 2));
    // A ringer that is off rings silently.
    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"early", 2, kBob))));
    std::vector<Msg::CIncomingSessionEvent> incoming = WaitFor<Msg::CIncomingSessionEvent>(1);
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(incoming[0].ringMode, 8);

    // The user's own appearances are no bridged lines; an own address with "+" is listed twice.
    Config::CConfigurationManager::Instance()->SetParameter(Config::eSipUserAccount,
                                                            Utils::CStringW(L"sip:+4930123@example.com"));
    Appearances({{1, L"+4930123@example.com", 1}});
    EXPECT_EQ(remote->GetLineAppearances().GetSize(), 0u);
    ASSERT_EQ(remote->GetBridgedUsers().GetSize(), 2u);
    EXPECT_EQ(RuntimeTest::Narrow(remote->GetBridgedUsers()[1]), "4930123@example.com");
    const unsigned before = static_cast<unsigned>(subscribing.subscriptions.size());
    Msg::CRemoteDataDownloadEndedEvent ended;
    ended.type = L"EndpointInfo";
    remote->OnMessageReceived(&ended);
    EXPECT_EQ(subscribing.subscriptions.size(), before) << "no bridged appearance: no subscription";
}

// The line's session manager rings for the first ringing bridged call when nothing else goes on,
// stops it with the other ringing, and an incoming call of ours on the same appearance replaces it.
TEST_F(RemoteSessionTest, SessionManagerRingsForBridgedCalls)
{
    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"early", 1, kBob, L"<kv:alert-info>priority</kv:alert-info>"))));
    const int id = OnlyId();
    manager->StartRinging();
    EXPECT_EQ(media.audio.calls, (std::vector<std::string>{"PlayAlert 3 true"}));
    EXPECT_EQ(remote->GetSessionFromSessionId(id)->GetState(), eSS_INCOMING_RINGING);
    const int tone = remote->GetSessionFromSessionId(id)->GetToneId();
    manager->StopRinging();
    EXPECT_EQ(media.audio.calls.back(), "StopPlay " + std::to_string(tone));
    EXPECT_EQ(remote->GetSessionFromSessionId(id)->GetState(), eSS_INACTIVE);
    EXPECT_EQ(remote->GetSessionFromSessionId(id)->GetToneId(), -1);

    // With a call of ours going on, it does not ring over it.
    media.audio.calls.clear();
    AddCall(eSS_ACTIVE, 4);
    manager->StartRinging();
    EXPECT_TRUE(media.audio.calls.empty());
    // Its alert arriving then beeps once on the call's device instead of ringing, and the tone is
    // the bridged call's to stop; with its ringer off it stays silent.
    for (const auto& [ringMode, heard] : {std::pair{3, std::vector<std::string>{"PlayTone 10"}},
                                          {8, std::vector<std::string>{}}}) {
        SCOPED_TRACE(ringMode);
        media.audio.calls.clear();
        Msg::CIncomingSessionEvent alerting;
        alerting.connectionId = id;
        alerting.ringMode = ringMode;
        alerting.hasRingMode = true;
        manager->OnMessageReceived(&alerting);
        EXPECT_EQ(media.audio.calls, heard);
        EXPECT_EQ(remote->GetSessionFromSessionId(id)->GetToneId(), heard.empty() ? -1 : media.audio.nextPlayId - 1);
    }
    // Ending the sessions announces the bridged call as ended and missed.
    Events();
    manager->EndSessions();
    EXPECT_EQ(remote->GetNumSessions(), 0);
    std::vector<std::string> after = Events();
    EXPECT_NE(std::find(after.begin(), after.end(), "ended " + std::to_string(id) + " missed"), after.end());
}

// Answering a bridged call here picks up its dialog (tags by the dialog's direction), keeps the
// connection id, stops its ringing, and the remote session gives way once the call is established.
TEST_F(RemoteSessionTest, AcceptPicksUpTheBridgedCall)
{
    ASSERT_TRUE(manager->Start(false));
    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"early", 1, kBob))));
    const int id = OnlyId();
    manager->StartRinging();
    Msg::CAcceptSessionRequest accept;
    accept.connectionId = id;
    Ask(accept);
    const auto answers = Settled<Msg::CAcceptSessionResponse>();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].statusCode, 0);
    ASSERT_EQ(subscribing.dialogs.size(), 1u);
    EXPECT_EQ(subscribing.dialogs[0].rfind("answer sip:carol@10.0.0.7 carol@example.com c-d1 from rt to lt line 1 ", 0),
              0u)
        << subscribing.dialogs[0];
    EXPECT_NE(subscribing.dialogs[0].find("bob@example.com"), std::string::npos);
    Control::CCallSession* call = list.FindCallSession(id, false);
    ASSERT_NE(call, nullptr) << "the new call keeps the connection id";
    EXPECT_EQ(media.audio.calls.back().rfind("StopPlay", 0), 0u) << "ringing stopped";
    EXPECT_TRUE(Settled<Msg::CEstablishedEvent>().empty()) << "not established yet";

    manager->SessionEstablished(*call, 1);
    EXPECT_EQ(remote->GetNumSessions(), 0);
    std::vector<std::string> after = Events();
    const auto updated = std::find(after.begin(), after.end(), "updated " + std::to_string(id));
    const auto established = std::find(after.begin(), after.end(), "established " + std::to_string(id));
    ASSERT_NE(updated, after.end());
    ASSERT_NE(established, after.end());
    EXPECT_LT(updated, established);
}

// Joining a call on a bridged appearance (the barge): its dialog's tags by direction, a bridge join;
// a join that cannot be sent answers 18 and the bridged call goes; a dialog without a target 18.
// The line, idle before, reports itself on a call once.
TEST_F(RemoteSessionTest, JoinBargesIntoTheBridgedCall)
{
    ASSERT_TRUE(manager->Start(false));
    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"confirmed", 1, kBob, L"", L"initiator"))));
    const int id = OnlyId();
    Msg::CJoinSessionRequest join;
    join.connectionId = id;
    Ask(join);
    ASSERT_EQ(subscribing.dialogs.size(), 1u);
    EXPECT_EQ(subscribing.dialogs[0].rfind("join sip:carol@10.0.0.7 carol@example.com c-d1 from lt to rt line 1 ", 0),
              0u)
        << subscribing.dialogs[0];
    Control::CCallSession* call = list.FindCallSession(id, false);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(RuntimeTest::Narrow(call->GetPropertyValue(L"sipJoinType", L"")), "bridge");
    EXPECT_EQ(Settled<Msg::CCallStateActiveEvent>().size(), 1u);

    struct Row {
        const char* name;
        std::wstring dialog;
        int facade;
        int code;
    } rows[] = {
        {"refused join", Dialog(L"d2", L"confirmed", 2, kBob), 1, 18},
        {"no target", Dialog(L"d3", L"confirmed", 2, kBob, L"", L"recipient", L"sip:carol@example.com", L""), 0, 18},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Utils::CStringW owner = L"bob@example.com";
        if (CRemoteSession* old = remote->GetSessionFromLineInfo(2, owner))
            remote->RemoveSession(old->GetID());
        ASSERT_TRUE(Notify(Document(kBob, row.dialog)));
        CRemoteSession* bridged = remote->GetSessionFromLineInfo(2, owner);
        ASSERT_NE(bridged, nullptr);
        const int bridgedId = bridged->GetID();
        subscribing.answerResult = row.facade;
        Msg::CJoinSessionRequest again;
        again.connectionId = bridgedId;
        Ask(again);
        const auto responses = Settled<Msg::CJoinSessionResponse>();
        ASSERT_FALSE(responses.empty());
        EXPECT_EQ(responses.back().statusCode, row.code);
        EXPECT_EQ(remote->GetSessionFromSessionId(bridgedId), nullptr);
        EXPECT_EQ(list.FindCallSession(bridgedId, false), nullptr);
    }
    Msg::CJoinSessionRequest unknown;
    unknown.connectionId = 99999;
    Ask(unknown);
    EXPECT_EQ(Settled<Msg::CJoinSessionResponse>().back().statusCode, 7);
}

// What stands in the way of a barge: the line's call limit, and an active call that will not go on
// hold. A refused join sends nothing and the bridged call goes; an allowed one holds the active call.
TEST_F(RemoteSessionTest, JoinRespectsTheCallLimitAndHoldsTheActiveCall)
{
    ASSERT_TRUE(manager->Start(false));
    auto* config = Config::CConfigurationManager::Instance();
    struct Row {
        const char* name;
        int limit;
        int holdResult;
        int code;
        size_t holds;
    } rows[] = {
        {"limit reached", 1, 0, 527, 0},
        {"active call will not hold", 5, 1, 18, 1},
        {"active call held, join sent", 5, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        list.RemoveAll();
        subscribing.dialogs.clear();
        config->SetParameter(Config::eMaxSessionAppearances, row.limit);
        CFakeCall* active = AddCall(eSS_ACTIVE, 6, &subscribing);
        active->holdResult = row.holdResult;
        Utils::CStringW owner = L"bob@example.com";
        if (CRemoteSession* old = remote->GetSessionFromLineInfo(1, owner))
            remote->RemoveSession(old->GetID());
        ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"confirmed", 1, kBob))));
        const int id = remote->GetSessionFromLineInfo(1, owner)->GetID();
        Msg::CJoinSessionRequest join;
        join.connectionId = id;
        Ask(join);
        EXPECT_EQ(Settled<Msg::CJoinSessionResponse>().back().statusCode, row.code);
        EXPECT_EQ(active->holds.size(), row.holds);
        EXPECT_EQ(subscribing.dialogs.size(), row.code == 0 ? 1u : 0u);
        EXPECT_EQ(remote->GetSessionFromSessionId(id) != nullptr, row.code == 0);
        EXPECT_EQ(list.FindCallSession(id, false) != nullptr, row.code == 0);
    }
    EXPECT_TRUE(Settled<Msg::CCallStateActiveEvent>().empty()) << "the line was on a call already";
}

// In telecommuter mode the join waits, unanswered, for the call to the other phone; once that call
// is up the kept join is carried out linked to it, answered, and forgotten. A client that may
// encrypt media joins the secure target even though the line does not signal over TLS.
TEST_F(RemoteSessionTest, TelecommuterJoinIsKeptUntilThePhoneAnswers)
{
    auto* config = Config::CConfigurationManager::Instance();
    config->SetParameter(Config::eSipSignalTransportType, static_cast<int>(eTransportTLS));
    config->SetParameter(Config::eMediaEncryptionParameters, L"1");
    config->SetParameter(Config::eMaxSessionAppearances, 5);
    config->SetParameter(Config::eLoginMode, 3);
    config->SetParameter(Config::eTelecommuteNumber, L"5551234");
    ASSERT_TRUE(manager->Start(false));
    ASSERT_TRUE(Notify(Document(kBob, Dialog(L"d1", L"confirmed", 1, kBob, L"", L"initiator"))));
    const int id = OnlyId();
    Msg::CJoinSessionRequest join;
    join.connectionId = id;
    Ask(join);
    EXPECT_TRUE(Settled<Msg::CJoinSessionResponse>().empty()) << "no answer before the phone is up";
    Control::CTelecommuterSession* tc = manager->GetTelecommuterSession();
    ASSERT_NE(tc, nullptr);
    ASSERT_NE(tc->GetTCSession(), nullptr);
    EXPECT_EQ(tc->GetJoinSessionRequest()->connectionId, id);
    EXPECT_TRUE(subscribing.dialogs.empty());

    manager->TelecommuterTCEstablished(tc->GetTCSession());
    const auto answers = Settled<Msg::CJoinSessionResponse>();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].statusCode, 0);
    EXPECT_EQ(answers[0].connectionId, id);
    ASSERT_EQ(subscribing.dialogs.size(), 1u);
    // The tags follow the dialog's direction.
    EXPECT_EQ(subscribing.dialogs[0].rfind("join sips:carol@10.0.0.7 carol@example.com c-d1 from lt to rt line 1 ", 0),
              0u)
        << subscribing.dialogs[0];
    Control::CCallSession* call = list.FindCallSession(id, false);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->GetLinkedSession(), tc->GetTCSession());
    EXPECT_EQ(tc->GetTCSession()->GetLinkedSession(), call);
    EXPECT_EQ(tc->GetJoinSessionRequest()->connectionId, -1);

    // A kept join whose appearance has gone meanwhile is answered 7.
    Msg::CJoinSessionRequest stale;
    stale.connectionId = 4242;
    stale.sourceQueueId = collector->QueueId();
    tc->SetJoinSessionRequest(&stale);
    manager->TelecommuterTCEstablished(tc->GetTCSession());
    EXPECT_EQ(Settled<Msg::CJoinSessionResponse>().back().statusCode, 7);
    EXPECT_EQ(tc->GetJoinSessionRequest()->connectionId, -1);
    config->SetParameter(Config::eLoginMode, 1);
}

// The telecommuter join's other outcomes: a join the line refuses once the phone answered, a phone
// that cannot be called, and a phone that is up already (no further report comes for it).
TEST_F(RemoteSessionTest, TelecommuterJoinRefusedUncalledOrOnAPhoneAlreadyUp)
{
    auto* config = Config::CConfigurationManager::Instance();
    config->SetParameter(Config::eMaxSessionAppearances, 5);
    config->SetParameter(Config::eLoginMode, 3);
    config->SetParameter(Config::eTelecommuteNumber, L"5551234");
    ASSERT_TRUE(manager->Start(false));
    auto join = [&](const wchar_t* dialog, int line) {
        Utils::CStringW owner = L"bob@example.com";
        EXPECT_TRUE(Notify(Document(kBob, Dialog(dialog, L"confirmed", line, kBob))));
        CRemoteSession* appearance = remote->GetSessionFromLineInfo(line, owner);
        EXPECT_NE(appearance, nullptr);
        Msg::CJoinSessionRequest request;
        request.connectionId = appearance != nullptr ? appearance->GetID() : -1;
        Ask(request);
        return request.connectionId;
    };
    // The phone answers by the line's connect event, as on a real line.
    auto answerPhone = [&] {
        Msg::CSignalRemoteConnectEvent connect;
        connect.lineId = manager->GetTelecommuterSession()->GetTCSession()->GetUALineID();
        manager->DispatchSignalingEvent(&connect);
    };

    // Refused once the phone answered: the appearance goes, and so does the arrangement that now has
    // no participant, with nothing left pointing at the refused call.
    subscribing.answerResult = 1;
    int id = join(L"d1", 1);
    ASSERT_NE(manager->GetTelecommuterSession(), nullptr);
    answerPhone();
    EXPECT_EQ(Settled<Msg::CJoinSessionResponse>().back().statusCode, 18);
    EXPECT_EQ(remote->GetSessionFromSessionId(id), nullptr);
    EXPECT_EQ(list.FindCallSession(id, false), nullptr);
    EXPECT_EQ(manager->GetTelecommuterSession(), nullptr);
    subscribing.answerResult = 0;

    // The phone cannot be called: answered at once, nothing kept.
    subscribing.startResult = 1;
    id = join(L"d2", 2);
    auto answers = Settled<Msg::CJoinSessionResponse>();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers.back().statusCode, 18);
    EXPECT_EQ(answers.back().connectionId, id);
    EXPECT_EQ(remote->GetSessionFromSessionId(id), nullptr);
    ASSERT_NE(manager->GetTelecommuterSession(), nullptr);
    EXPECT_EQ(manager->GetTelecommuterSession()->GetJoinSessionRequest()->connectionId, -1);
    subscribing.startResult = 0;

    // The phone answers after the kept join's appearance went: answered 7, the phone stays up.
    id = join(L"d3", 1);
    remote->RemoveSession(id);
    answerPhone();
    EXPECT_EQ(Settled<Msg::CJoinSessionResponse>().back().statusCode, 7);
    Control::CTelecommuterSession* tc = manager->GetTelecommuterSession();
    ASSERT_NE(tc, nullptr);
    ASSERT_NE(tc->GetTCSession(), nullptr);

    // With the phone up, the next join is carried out and answered without waiting.
    id = join(L"d4", 2);
    answers = Settled<Msg::CJoinSessionResponse>();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers.back().statusCode, 0);
    EXPECT_EQ(answers.back().connectionId, id);
    ASSERT_EQ(subscribing.dialogs.size(), 2u) << "the refused join and this one";
    Control::CCallSession* call = list.FindCallSession(id, false);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->GetLinkedSession(), tc->GetTCSession());
    EXPECT_EQ(tc->GetNumberOfParticipants(), 1);
    EXPECT_EQ(tc->GetJoinSessionRequest()->connectionId, -1);
    config->SetParameter(Config::eLoginMode, 1);
}

} // namespace
