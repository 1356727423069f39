// The shared-control session against a recording stand-in for the manager: the registration
// handshake both ways, what goes to the peer, what the peer may post here, and the resend queue.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "manager/sharedcntrl/SharedControlSession.h"
#include "manager/sharedcntrl/SharedControlTables.h"
#include "message/APIMessageTypes.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"
#include "message/signal/SignalMessages.h"

namespace {

using Control::CSharedControlSession;

// Notes what the session asks of its manager and answers with values that the test sets
// beforehand. The result fields start at 0, so a test sets just the failure it needs.
class RecordingHost : public Control::ISharedControlSessionHost {
public:
    int SendSCMessage(CSharedControlSession*, const Utils::CStringW& text) override
    {
        // The text is noted before the result is chosen, so a send that is told to fail still
        // counts in sent. Results are used up from the front: {53, 1} answers 53, then 1, then 0
        // from there on.
        sent.push_back(text);
        if (!sendResults.empty()) {
            int result = sendResults.front();
            sendResults.erase(sendResults.begin());
            return result;
        }
        return 0;
    }
    int EndSession(int lineId) override
    {
        ended.push_back(lineId);
        return 0;
    }
    int AnswerCallSession(int lineId) override
    {
        answered.push_back(lineId);
        return answerResult;
    }
    int RegisterSession(CSharedControlSession*) override
    {
        // Counts the call and sends nothing, so the outbound registration request does not show up
        // in sent.
        ++registrations;
        return 0;
    }
    int ReflectMessage(int origin, Msg::etMessageCategory category, Utils::CStringW& text) override
    {
        // Keeps its own copy of the text with the origin line, which a test can hand back to the
        // session as the manager would.
        reflected.push_back({origin, category, text});
        return reflectResult;
    }
    int GetNextClientID() override { return nextClientId++; }
    // A fixed number to look for: a message posted from the peer must carry 77 as its source
    // queue.
    int GetListnerQueueID() override { return 77; }
    void BeginEventProcessing() override { ++beganProcessing; }
    // Takes ownership of the message. The unique_ptr frees it along with the host, so the pointers
    // that tests look at are valid while the host lives.
    void PostFromPeer(Msg::CBaseMessage* message) override { posted.emplace_back(message); }

    struct Reflected {
        int origin;
        Msg::etMessageCategory category;
        Utils::CStringW text;
    };
    std::vector<Utils::CStringW> sent;
    std::vector<int> sendResults;
    std::vector<int> ended;
    std::vector<int> answered;
    int answerResult = 0;
    int registrations = 0;
    std::vector<Reflected> reflected;
    int reflectResult = 0;
    int nextClientId = 1;
    int beganProcessing = 0;
    std::vector<std::unique_ptr<Msg::CBaseMessage>> posted;
};

// One line id serves both the sessions and the events delivered to them, and it is also the origin
// that the session gives when it passes a message on.
constexpr int kSessionLine = 4;

// Sends the message the way a peer does, as serialized text inside an info event, so the session
// has to recognise and parse it. The event lives on the stack and is gone when this returns.
void DeliverInfoMessage(CSharedControlSession& session, Msg::CBaseMessage& message)
{
    Msg::CSignalSCRemoteInfoEvent info;
    info.lineId = kSessionLine;
    info.text = message.Serialize();
    session.OnSignalingEvent(&info);
}

// Stands for the peer's answer to an info message sent earlier. The code decides whether the
// session goes on with its resend queue: 200 does, 486 does not.
void DeliverInfoResponse(CSharedControlSession& session, int code)
{
    Msg::CSignalSCInfoResponseEvent response;
    response.lineId = kSessionLine;
    response.responseCode = code;
    session.OnSignalingEvent(&response);
}

// Builds an answered but not yet registered session. The check is a non-fatal one because a fatal
// assertion cannot be used in a function that returns a value.
std::unique_ptr<CSharedControlSession> Inbound(RecordingHost& host)
{
    Msg::CSignalSCIncomingSessionEvent event;
    event.lineId = kSessionLine;
    event.to = L"sips:alice@example.test;kelvane-shared-control";
    Msg::CURLData contact;
    contact.url = L"sips:alice@198.51.100.7:5061;transport=tls";
    event.contacts.AddURLDataElement(contact);
    // The event is a local that ends with this function while the session lives on, so the session
    // has to keep its own copies of the URI and the contact that tests read later.
    auto session = std::make_unique<CSharedControlSession>(&host, &event);
    EXPECT_EQ(session->ProcessInboundConnect(), 0);
    return session;
}

// An outbound session whose peer has answered the INVITE and the registration.
std::unique_ptr<CSharedControlSession> RegisteredOutboundSession(RecordingHost& host)
{
    auto session = std::make_unique<CSharedControlSession>(&host, L"sips:alice@example.test;transport=tls",
                                                           L"sips:alice@198.51.100.7:5061;transport=tls", kSessionLine);
    // The connect has to come before the registration answer. It is what makes the session
    // register, and a session that has not asked ignores such an answer.
    Msg::CSignalSCRemoteConnectEvent connect;
    connect.lineId = kSessionLine;
    session->OnSignalingEvent(&connect);
    Msg::CRegisterApplicationResponse answer;
    // This id becomes the session's client id. The status code keeps its default, which the
    // session takes as consent.
    answer.clientId = 9;
    DeliverInfoMessage(*session, answer);
    // Drops what was sent during the handshake, so a test counts its own texts from zero. The
    // counters for registrations and begun processing keep their values.
    host.sent.clear();
    return session;
}

// Here the peer is the one that registers. The session takes a client id from the host, opens the
// categories asked for and answers with exactly one response.
TEST(SharedControlSession, InboundRegistrationOpensOnlyTheFlaggedCategories)
{
    RecordingHost host;
    host.nextClientId = 1;
    auto session = Inbound(host);
    EXPECT_EQ(session->GetSessionState(), CSharedControlSession::eConnected);
    EXPECT_EQ(session->GetSessionURI(), Utils::CStringW(L"sips:alice@example.test;kelvane-shared-control"));
    EXPECT_EQ(session->GetPeerContact(), Utils::CStringW(L"sips:alice@198.51.100.7:5061;transport=tls"));

    Msg::CRegisterApplicationRequest request;
    request.requestId = 31;
    request.applicationName = L"SharedControl";
    // A feature has two fields, one for being present in the message and one for its value, and a
    // category opens when both are true.
    request.hasSupportsButtonReflection = true;
    request.supportsButtonReflection = true;
    request.hasSupportsSessionReflection = true; // present but false: stays closed
    request.supportsSessionReflection = false;
    DeliverInfoMessage(*session, request);

    EXPECT_EQ(session->GetSessionState(), CSharedControlSession::eRegistered);
    EXPECT_TRUE(session->IsSharedControlEnabled());
    EXPECT_EQ(session->GetClientID(), 1);
    // ctSCCNTRL is open although no flag set in this request asks for it. ctBUTTON is open because
    // of its flag.
    for (auto category : {Msg::ctSCCNTRL, Msg::ctBUTTON})
        EXPECT_TRUE(session->SupportsMessageCategory(category)) << category;
    for (auto category : {Msg::ctSESSION, Msg::ctREG, Msg::ctCONFIG, Msg::ctFEATURE})
        EXPECT_FALSE(session->SupportsMessageCategory(category)) << category;

    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(Control::SharedControl::GetRootElementName(host.sent[0]), Utils::CStringW(L"RegisterApplicationResponse"));
    // Reading the sent text back checks what the peer would see: its own request id 31 returned,
    // and the client id 1 that the host handed out.
    Msg::CRegisterApplicationResponse answer;
    ASSERT_TRUE(answer.Deserialize(host.sent[0]));
    EXPECT_EQ(answer.requestId, 31);
    EXPECT_EQ(answer.clientId, 1);
    EXPECT_EQ(answer.statusCode, 0);
    EXPECT_TRUE(host.posted.empty()); // the handshake never reaches the local bus
}

// The inbound side never sent a request, so a response from the peer must not register it.
// Otherwise a peer could open the categories without the session having asked.
TEST(SharedControlSession, InboundSessionIgnoresAnUnaskedRegistrationResponse)
{
    RecordingHost host;
    auto session = Inbound(host);
    Msg::CRegisterApplicationResponse answer;
    answer.clientId = 5;
    DeliverInfoMessage(*session, answer);
    EXPECT_FALSE(session->IsSharedControlEnabled());
    EXPECT_EQ(session->GetSessionState(), CSharedControlSession::eConnected);
    EXPECT_EQ(host.beganProcessing, 0);
    EXPECT_FALSE(session->SupportsMessageCategory(Msg::ctCONFIG));
}

TEST(SharedControlSession, InboundAnswerFailureIsReported)
{
    RecordingHost host;
    // The host's answer result is returned unchanged and also moves the session to eAnswerFailed.
    // The event carries no contact, which gives an empty peer contact rather than an error.
    host.answerResult = 9;
    Msg::CSignalSCIncomingSessionEvent event;
    event.lineId = kSessionLine;
    CSharedControlSession session(&host, &event);
    EXPECT_EQ(session.ProcessInboundConnect(), 9);
    EXPECT_EQ(session.GetSessionState(), CSharedControlSession::eAnswerFailed);
    EXPECT_TRUE(session.GetPeerContact().IsEmpty());
}

// Connecting leads to one registration, and the peer's answer starts event processing once. The
// outbound side opens the whole registered list, which does not include ctAUDIO.
TEST(SharedControlSession, OutboundRegistersOnConnectAndTakesThePeersAnswer)
{
    RecordingHost host;
    auto session = RegisteredOutboundSession(host);
    EXPECT_EQ(host.registrations, 1);
    EXPECT_EQ(host.beganProcessing, 1);
    EXPECT_EQ(session->GetClientID(), 9);
    EXPECT_EQ(session->GetSessionState(), CSharedControlSession::eRegistered);
    EXPECT_TRUE(session->IsSharedControlEnabled());
    for (auto category : Control::SharedControl::kRegisteredCategories)
        EXPECT_TRUE(session->SupportsMessageCategory(category)) << category;
    EXPECT_FALSE(session->SupportsMessageCategory(Msg::ctAUDIO));
}

TEST(SharedControlSession, RefusedRegistrationEndsTheDialogWithoutReflecting)
{
    RecordingHost host;
    CSharedControlSession session(&host, L"sips:alice@example.test;transport=tls",
                                  L"sips:alice@198.51.100.7:5061;transport=tls", kSessionLine);
    Msg::CSignalSCRemoteConnectEvent connect;
    connect.lineId = kSessionLine;
    session.OnSignalingEvent(&connect);
    Msg::CRegisterApplicationResponse refusal;
    refusal.clientId = 9;
    // A nonzero status refuses even though a client id is given with it. The session then ends its
    // line through the host and does not begin event processing.
    refusal.statusCode = 15;
    DeliverInfoMessage(session, refusal);
    EXPECT_EQ(host.beganProcessing, 0);
    EXPECT_FALSE(session.IsSharedControlEnabled());
    EXPECT_EQ(session.GetSessionState(), CSharedControlSession::eEnded);
    EXPECT_EQ(host.ended, std::vector<int>{kSessionLine});
    host.sent.clear();
    Utils::CStringW text = L"<SessionEndedEvent/>";
    // Reflecting to a disabled session is not an error. It answers 0 and sends nothing, so a
    // manager that offers a message to several sessions need not sort out the ended ones.
    EXPECT_EQ(session.ReflectMessage(0, Msg::ctSESSION, text), 0);
    EXPECT_TRUE(host.sent.empty());
}

TEST(SharedControlSession, PeerEventIsPostedHereAndPassedOnButNotBack)
{
    RecordingHost host;
    auto session = RegisteredOutboundSession(host);
    Msg::CSessionEndedEvent ended;
    ended.clientId = 3;
    ended.cause = L"normal";
    DeliverInfoMessage(*session, ended);

    ASSERT_EQ(host.posted.size(), 1u);
    auto* posted = dynamic_cast<Msg::CSessionEndedEvent*>(host.posted[0].get());
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(posted->cause, Utils::CStringW(L"normal"));
    // The session addresses the message anew before posting it. The target becomes the active
    // manager and the source queue the host's 77, whatever the peer's text said.
    EXPECT_EQ(posted->targetId, Msg::eTargetActiveManager);
    EXPECT_EQ(posted->sourceQueueId, 77);
    ASSERT_EQ(host.reflected.size(), 1u);
    // The origin is the line the message came in on, and the session compares it with its own line
    // below to avoid an echo.
    EXPECT_EQ(host.reflected[0].origin, kSessionLine);
    EXPECT_EQ(host.reflected[0].category, Msg::ctSESSION);

    // The manager offers it to every session: the one it came from keeps it.
    Utils::CStringW text = host.reflected[0].text;
    EXPECT_EQ(session->ReflectMessage(kSessionLine, Msg::ctSESSION, text), 0);
    EXPECT_TRUE(host.sent.empty());

    // A failed relay stops this session.
    host.reflectResult = 19;
    DeliverInfoMessage(*session, ended);
    EXPECT_FALSE(session->IsSharedControlEnabled());
}

TEST(SharedControlSession, PeerMessagesOffTheAllowListOrBeforeRegistrationAreDropped)
{
    RecordingHost host;
    auto session = RegisteredOutboundSession(host);
    Msg::CSetSettingsRequest settings;
    Msg::CShutdownRequest shutdown;
    Msg::CRestartRequest restart;
    // The explicit list type lets three different message classes share one loop through their
    // base pointer. The session is registered, so the drop comes from the allow-list and not from
    // its state.
    for (Msg::CBaseMessage* message : std::initializer_list<Msg::CBaseMessage*>{&settings, &shutdown, &restart})
        DeliverInfoMessage(*session, *message);
    EXPECT_TRUE(host.posted.empty());

    // The second half turns this round: creating a session is on the allow-list, but this peer has
    // not registered yet, so its state is what stops the message.
    RecordingHost fresh;
    auto unregistered = Inbound(fresh);
    Msg::CCreateSessionRequest create;
    create.remoteAddress = L"1234";
    DeliverInfoMessage(*unregistered, create);
    EXPECT_TRUE(fresh.posted.empty());

    Msg::CSignalSCRemoteInfoEvent junk;
    junk.lineId = kSessionLine;
    // A root element that names no known message is dropped without a post.
    junk.text = L"<NoSuchMessage/>";
    session->OnSignalingEvent(&junk);
    EXPECT_TRUE(host.posted.empty());
}

TEST(SharedControlSession, ReflectsOnlyItsCategoriesWhileEnabled)
{
    RecordingHost host;
    auto session = RegisteredOutboundSession(host);
    Utils::CStringW text = L"<SessionEndedEvent/>";
    EXPECT_EQ(session->ReflectMessage(0, Msg::ctSESSION, text), 0);
    // A category the session did not open answers 0 just like a successful send. The count of one
    // below tells the two apart.
    EXPECT_EQ(session->ReflectMessage(0, Msg::ctAUDIO, text), 0);
    EXPECT_EQ(host.sent.size(), 1u);

    // Unregistering is answered first and then closes both directions. The reply is the second
    // text sent and carries back request id 12 and client id 9.
    Msg::CUnregisterApplicationRequest bye;
    bye.requestId = 12;
    bye.clientId = 9;
    DeliverInfoMessage(*session, bye);
    ASSERT_EQ(host.sent.size(), 2u);
    Msg::CUnregisterApplicationResponse answer;
    ASSERT_TRUE(answer.Deserialize(host.sent[1]));
    EXPECT_EQ(answer.requestId, 12);
    EXPECT_EQ(answer.clientId, 9);
    EXPECT_EQ(session->GetSessionState(), CSharedControlSession::eUnregistered);
    EXPECT_FALSE(session->IsSharedControlEnabled());

    // After that, neither a reflected message nor a peer event has any effect: sent stays at 2 and
    // posted stays empty.
    EXPECT_EQ(session->ReflectMessage(0, Msg::ctSESSION, text), 0);
    Msg::CSessionEndedEvent ended;
    DeliverInfoMessage(*session, ended);
    EXPECT_EQ(host.sent.size(), 2u);
    EXPECT_TRUE(host.posted.empty());
}

TEST(SharedControlSession, ResendQueueSendsOneWaitingTextPerFinalResponse)
{
    RecordingHost host;
    auto session = RegisteredOutboundSession(host);
    Utils::CStringW first = L"<A/>";
    Utils::CStringW second = L"<B/>";
    // 53 is the result for a busy line. It is returned to the caller, but the text is kept, so two
    // busy sends leave A and B waiting in that order.
    host.sendResults = {53, 53};
    EXPECT_EQ(session->ReflectMessage(0, Msg::ctSESSION, first), 53);
    EXPECT_EQ(session->ReflectMessage(0, Msg::ctSESSION, second), 53);
    EXPECT_EQ(session->GetResendQueueSize(), 2);

    DeliverInfoResponse(*session, 486); // an error keeps the texts
    EXPECT_EQ(session->GetResendQueueSize(), 2);

    host.sent.clear();
    // The first 200 takes A, meets a busy line and puts A back in front, so the size is 2 again.
    // The next 200 sends A, the one after it sends B, and the last finds nothing. That makes sent
    // A, A, B, with the busy attempt counted.
    host.sendResults = {53}; // still busy: back at the front
    DeliverInfoResponse(*session, 200);
    EXPECT_EQ(session->GetResendQueueSize(), 2);

    DeliverInfoResponse(*session, 200);
    DeliverInfoResponse(*session, 200);
    DeliverInfoResponse(*session, 200); // nothing left to send
    ASSERT_EQ(host.sent.size(), 3u);
    EXPECT_EQ(host.sent[0], first);
    EXPECT_EQ(host.sent[1], first);
    EXPECT_EQ(host.sent[2], second);
    EXPECT_EQ(session->GetResendQueueSize(), 0);
    EXPECT_TRUE(session->IsSharedControlEnabled());

    // Any other failure of a resend ends the session.
    host.sendResults = {53, 1};
    session->ReflectMessage(0, Msg::ctSESSION, first);
    DeliverInfoResponse(*session, 200);
    EXPECT_EQ(session->GetSessionState(), CSharedControlSession::eEnded);
    EXPECT_FALSE(session->IsSharedControlEnabled());
}

TEST(SharedControlSession, DisconnectsAndTerminate)
{
    // Three sessions share this host, so ended adds up over the test: 1 after the local
    // disconnect, still 1 after the remote one and 2 after Terminate.
    RecordingHost host;
    auto local = RegisteredOutboundSession(host);
    Msg::CSignalSCLocalDisconnectEvent localEvent;
    localEvent.lineId = kSessionLine;
    local->OnSignalingEvent(&localEvent);
    EXPECT_EQ(host.ended, std::vector<int>{kSessionLine});
    EXPECT_EQ(local->GetSessionState(), CSharedControlSession::eEnded);
    EXPECT_FALSE(local->IsSharedControlEnabled());

    auto remote = RegisteredOutboundSession(host);
    Msg::CSignalSCRemoteDisconnectEvent remoteEvent;
    remoteEvent.lineId = kSessionLine;
    remote->OnSignalingEvent(&remoteEvent);
    EXPECT_EQ(host.ended.size(), 1u); // the peer ended it: nothing to end here
    EXPECT_EQ(remote->GetSessionState(), CSharedControlSession::eEnded);

    auto terminated = RegisteredOutboundSession(host);
    EXPECT_EQ(terminated->Terminate(), 0);
    EXPECT_EQ(host.ended.size(), 2u);
    EXPECT_FALSE(terminated->IsSharedControlEnabled());
}

} // namespace
