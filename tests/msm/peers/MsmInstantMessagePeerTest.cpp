// Instant messages of a line registered at Kamailio, both ways through the whole core: sipp pages
// alice (her answer, the session the user interface learns of, the bodies refused), and alice's
// pager-mode texts to sipp come back answered, refused or unanswered.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../MsmTestSupport.h"
#include "MsmLineOnKamailio.h"

namespace {

using namespace std::chrono_literals;

std::string Here(const char* name) { return std::string(ORSAVEL_TEST_DIR) + "/" + name; }

class MsmInstantMessagePeerTest : public msmpeer::MsmLineOnKamailio {
protected:
    void BeforeLogin() override { msmpeer::Configuration().SetParameter(Config::eEnableIM, true); }

    // The IM session the create-session request of kind "im" opened, -1 when refused.
    int CreateIMSession(const std::wstring& address)
    {
        Msg::CCreateSessionRequest request;
        request.targetId = Msg::eTargetAllManagers;
        request.mediaType = L"im";
        request.remoteAddress = address.c_str();
        request.requestId = 71;
        world->Post(request);
        int session = -1;
        world->collector.WaitUntil([&](const auto& messages) {
            for (const auto& message : messages)
                if (auto* r = dynamic_cast<const Msg::CCreateSessionResponse*>(message.get()); r && r->requestId == 71) {
                    session = r->statusCode == 0 ? r->connectionId : -1;
                    return true;
                }
            return false;
        });
        return session;
    }
    void Send(int session, const wchar_t* text)
    {
        Msg::CSendIMMessageRequest send;
        send.targetId = Msg::eTargetAllManagers;
        send.connectionId = session;
        send.message = text;
        world->Post(send);
    }
    template <class Event>
    std::vector<Event> WaitOf(size_t count, std::chrono::milliseconds limit = 15s)
    {
        world->collector.WaitUntil(
            [count](const auto& messages) {
                size_t n = 0;
                for (const auto& message : messages)
                    n += dynamic_cast<const Event*>(message.get()) != nullptr ? 1 : 0;
                return n >= count;
            },
            limit);
        return world->collector.Of<Event>();
    }
};

// Carol's two texts open one session for her and arrive in it; her picture and her overlong text
// are refused (sipp checks 415 with the accepted types, and 413) and reach nobody. Alice's reply on
// that session goes to carol's address, which Kamailio hands to carol's registered sipp.
TEST_F(MsmInstantMessagePeerTest, MessagesFromCarolOpenOneSessionAndOddBodiesAreRefused)
{
    adaptorpeer::Sipp carolReplies;
    carolReplies.calls = 1;
    ASSERT_TRUE(carolReplies.Start({"-sf", Here("im-uas-answers.xml")}));
    adaptorpeer::Sipp carol;
    carol.calls = 1;
    ASSERT_TRUE(Register("carol", carolReplies));
    ASSERT_TRUE(carol.Start({"-sf", Here("im-uac-carol.xml"), "-s", "alice", "-key", "long_text",
                             std::string(20000, 'x'), "127.0.0.1:" + std::to_string(kamailio.port)}));
    EXPECT_EQ(carol.Wait(15000), 0) << carol.Log() << kamailio.Log();

    const auto texts = WaitOf<Msg::CIMMessageReceivedEvent>(2);
    ASSERT_EQ(texts.size(), 2u) << carol.Log();
    const auto opened = world->collector.Of<Msg::CIncomingSessionEvent>();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(adaptorpeer::S(opened[0].mediaType), L"im");
    EXPECT_EQ(adaptorpeer::S(opened[0].remoteAddress), L"carol@127.0.0.1");
    EXPECT_EQ(adaptorpeer::S(texts[0].message), L"hello alice");
    EXPECT_EQ(adaptorpeer::S(texts[1].message), L"are you there?");
    for (const auto& text : texts)
        EXPECT_EQ(text.connectionId, opened[0].connectionId);

    Send(opened[0].connectionId, L"answer 200, carol");
    EXPECT_EQ(carolReplies.Wait(15000), 0) << carolReplies.Log() << kamailio.Log();
    world->Settle();
    EXPECT_EQ(world->collector.Of<Msg::CIncomingSessionEvent>().size(), 1u);
    EXPECT_EQ(world->collector.Of<Msg::CIMMessageReceivedEvent>().size(), 2u);
    EXPECT_TRUE(world->collector.Of<Msg::CIMMessageFailedEvent>().empty());
}

// Each text goes out as a MESSAGE of its own; sipp answers it with the status the text names: a
// success is not reported, the refusals are, with their mapped codes, on the session.
TEST_F(MsmInstantMessagePeerTest, AnswersToOurMessagesReachTheirSession)
{
    adaptorpeer::Sipp bob;
    bob.calls = 4;
    ASSERT_TRUE(bob.Start({"-sf", Here("im-uas-answers.xml")}));
    const int session = CreateIMSession(L"bob@127.0.0.1:" + std::to_wstring(bob.port));
    ASSERT_GE(session, 0);
    for (const wchar_t* text : {L"answer 200", L"answer 404", L"answer 480", L"answer 486"})
        Send(session, text);
    EXPECT_EQ(bob.Wait(15000), 0) << bob.Log() << kamailio.Log();
    // Every answer reached the bus as the adaptor reported it.
    std::vector<int> answers;
    for (const auto& answer : WaitOf<Msg::CSignalIMResponseEvent>(4))
        answers.push_back(answer.responseCode);
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<int>{200, 404, 480, 486}));
    const auto failures = WaitOf<Msg::CIMMessageFailedEvent>(3);
    ASSERT_EQ(failures.size(), 3u) << bob.Log();
    std::vector<int> codes;
    for (const auto& failure : failures) {
        EXPECT_EQ(failure.connectionId, session);
        codes.push_back(failure.errorCode);
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{45, 48, 52}));
}

// A MESSAGE that nobody answers ends in 408 (the proxy gives up at 30 s, before our own 32 s),
// reported with its mapped code.
TEST_F(MsmInstantMessagePeerTest, UnansweredMessageTimesOut)
{
    adaptorpeer::Sipp silent;
    silent.timeout = "70s";
    ASSERT_TRUE(silent.Start({"-sf", Here("im-uas-silent.xml")}));
    const int session = CreateIMSession(L"nobody@127.0.0.1:" + std::to_wstring(silent.port));
    ASSERT_GE(session, 0);
    Send(session, L"hello?");
    const auto failures = WaitOf<Msg::CIMMessageFailedEvent>(1, 45s);
    ASSERT_EQ(failures.size(), 1u) << silent.Log() << kamailio.Log();
    EXPECT_EQ(failures[0].connectionId, session);
    EXPECT_EQ(failures[0].errorCode, 49);
}

} // namespace
