// Instant messages of a line registered at Kamailio, both ways through the whole core: sipp pages
// alice (her answer, the session the user interface learns of, the bodies refused, a crowd of
// senders kept to a bound), and alice's pager-mode texts to sipp come back answered, refused or
// unanswered.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "core/Sanitizers.h"
#if defined(ORSAVEL_ASAN)
// The bytes the AddressSanitizer's allocator has handed out and not had back (its runtime's own).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../MsmTestSupport.h"
#include "MsmLineOnKamailio.h"
#include "PeerFiles.h"

using msmpeer::Here;

namespace {

using namespace std::chrono_literals;

// A sipp injection file of senders, one "user;display name" line each, in a file of its own.
class CSenders {
public:
    CSenders(const std::string& prefix, int count)
    {
        char name[] = "/tmp/im-senders-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
        std::ofstream out(path);
        out << "SEQUENTIAL\n";
        for (int i = 0; i < count; ++i)
            out << prefix << i << ";Sender " << i << "\n";
    }
    ~CSenders() { std::remove(path.c_str()); }
    std::string path;
};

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
    const CSenders senders("carol", 0);
    std::ofstream(senders.path) << "SEQUENTIAL\ncarol;Carol\n";
    ASSERT_TRUE(carol.Start({"-sf", Here("im-uac-carol.xml"), "-inf", senders.path, "-s", "alice", "-key",
                             "long_text", std::string(20000, 'x'), "127.0.0.1:" + std::to_string(kamailio.port)}));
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

// 150 senders page alice: the line keeps 100 IM sessions, ending the 50 idle longest with their
// session-ended events as the later senders come, and its memory does not grow with a second crowd of
// as many new senders. An end request ends one of the sessions kept.
TEST_F(MsmInstantMessagePeerTest, ACrowdOfSendersLeavesAHundredSessions)
{
    const auto crowd = [&](const std::string& prefix) {
        const CSenders senders(prefix, 150);
        adaptorpeer::Sipp sipp;
        sipp.calls = 150;
        sipp.timeout = "120s";
        ASSERT_TRUE(sipp.Start({"-sf", Here("im-uac-carol.xml"), "-inf", senders.path, "-s", "alice", "-key",
                                "long_text", std::string(20000, 'x'), "-r", "50", "-l", "20",
                                "127.0.0.1:" + std::to_string(kamailio.port)}));
        EXPECT_EQ(sipp.Wait(120000), 0) << sipp.Log().substr(0, 4000) << kamailio.Log();
        EXPECT_EQ(WaitOf<Msg::CIMMessageReceivedEvent>(300, 60s).size(), 300u);
        world->Settle();
    };
#ifdef ORSAVEL_ASAN
    // What the heap holds once the line library has let go of the MESSAGE transactions (after their
    // timer, about 32 s): a value at or below the level that a second later is still the same, or
    // the last seen.
    const auto settled = [&](size_t level) {
        size_t previous = 0;
        size_t now = __sanitizer_get_current_allocated_bytes();
        for (int i = 0; i < 180 && (now > level || now != previous); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            world->collector.Clear();
            previous = now;
            now = __sanitizer_get_current_allocated_bytes();
        }
        return now;
    };
    world->collector.Clear();
    const size_t start = __sanitizer_get_current_allocated_bytes();
#endif
    ASSERT_NO_FATAL_FAILURE(crowd("sender"));
    Control::CSessionList& list = world->msm->GetSessionList();
    EXPECT_EQ(list.GetNumIMSessions(), 100);
    std::set<int> opened;
    for (const auto& incoming : world->collector.Of<Msg::CIncomingSessionEvent>())
        opened.insert(incoming.connectionId);
    EXPECT_EQ(opened.size(), 150u);
    std::set<int> ended;
    for (const auto& event : world->collector.Of<Msg::CSessionEndedEvent>())
        ended.insert(event.connectionId);
    EXPECT_EQ(ended.size(), 50u);
    for (int id : ended) {
        EXPECT_EQ(opened.count(id), 1u) << id;
        EXPECT_EQ(list.FindIMSession(id, false), nullptr) << id;
    }

#ifdef ORSAVEL_ASAN
    // A second crowd of as many new senders leaves the heap where the first left it.
    const size_t first = settled(start + 4 * 1024 * 1024);
    ASSERT_NO_FATAL_FAILURE(crowd("newcomer"));
    EXPECT_EQ(list.GetNumIMSessions(), 100);
    const size_t second = settled(first + 32 * 1024);
    EXPECT_LE(second, first + 32 * 1024) << start << " -> " << first << " -> " << second;
#endif

    const int kept = list.m_aIMSessions[0]->GetSessionID();
    Msg::CEndSessionRequest end;
    end.targetId = Msg::eTargetAllManagers;
    end.connectionId = kept;
    end.requestId = 72;
    world->Post(end);
    world->Settle();
    std::vector<int> statuses;
    for (const auto& response : world->collector.Of<Msg::CEndSessionResponse>())
        if (response.requestId == 72)
            statuses.push_back(response.statusCode);
    EXPECT_EQ(statuses, std::vector<int>{0});
    EXPECT_EQ(list.FindIMSession(kept, false), nullptr);
    EXPECT_EQ(list.GetNumIMSessions(), 99);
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
