// Requests that a hostile peer sends to the line library as the program starts it (its transport
// callbacks, the user's line set with its proxy as the default one), over UDP and TCP: the stack
// answers or drops each without keeping anything of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "../support/HeapInUse.h"
#include "LineManagerSupport.h"
#include "com/kelvane/sip/stack/TransactionContext.h"
#include "external/nqsip/Source/Managers/UASIPStack.h"

using namespace nqsiptest;
using testheap::HeapInUse;

namespace {

int LiveContexts() { return com::kelvane::sip::TransactionContext::mObjectCount.load(); }

// The request with the first line that holds the text taken out (or just the text, when it is
// a parameter).
std::string Without(std::string request, const std::string& text)
{
    const size_t at = request.find(text);
    if (at == std::string::npos)
        return request;
    if (text[0] == ';')
        return request.erase(at, request.find_first_of(";\n", at + 1) - at);
    const size_t line = request.rfind('\n', at) + 1;
    return request.erase(line, request.find('\n', at) + 1 - line);
}

class HostileRequestTest : public LibraryTest {
protected:
    struct Variant {
        const char* name;
        const char* removed;
        const char* answer;  // the status line's start, or null when nothing is sent
    };

    // Sends the requests, each of its own, and counts the answers that start with the text as
    // they come; the log of sent messages is emptied on the way so that it holds no memory.
    int Flood(const Variant& v, int transport, int count)
    {
        const std::string via = transport == 414 ? "SIP/2.0/UDP 127.0.0.1:5099" : "SIP/2.0/TCP 127.0.0.1:5099";
        void* connection = transport == 414 ? nullptr : reinterpret_cast<void*>(0x7100);
        int answered = 0;
        auto countAnswers = [&] {
            if (v.answer)
                answered += (int)SentLog::Get().Starting(v.answer).size();
            SentLog::Get().Clear();
        };
        for (int i = 0; i < count; ++i) {
            const std::string request = Without(Request("OPTIONS", kAliceSet, "Max-Forwards: 70\n", via), v.removed);
            FeedWire(Crlf(request), transport, connection);
            if (i % 1000 == 999)
                countAnswers();
        }
        Settle();
        countAnswers();
        return answered;
    }
};

// Every request lacks a header that its transaction needs: a 400 where the Via says whom to
// answer, nothing without one, and no transaction context and no memory kept either way.
TEST_F(HostileRequestTest, RequestsWithoutTransactionHeadersLeaveNothingBehind)
{
    AddAlice(true);
    const char* many = std::getenv("ORSAVEL_HOSTILE_REQUESTS");
    const int count = many ? std::atoi(many) : 100000;
    const Variant variants[] = {
        {"no Via", "Via:", nullptr},
        {"a Via without its branch", ";branch", "SIP/2.0 400 Bad Request (Missing Via branch)"},
        {"no From", "From:", "SIP/2.0 400 Bad Request (Missing From)"},
        {"no To", "To:", "SIP/2.0 400 Bad Request (Missing To)"},
        {"no Call-ID", "Call-ID:", "SIP/2.0 400 Bad Request (Missing Call-ID)"},
        {"no CSeq", "CSeq:", "SIP/2.0 400 Bad Request (Missing CSeq)"},
    };
    for (const Variant& v : variants) {
        for (int transport : {414, 313}) {
            SCOPED_TRACE(std::string(v.name) + (transport == 414 ? " over UDP" : " over TCP"));
            // What the first requests leave (the logger's and the allocator's own buffers) is no
            // part of what the flood may keep.
            Flood(v, transport, 1000);
            const int contexts = LiveContexts();
            const size_t before = HeapInUse();
            // The variants that a 400 answers take a tenth as many, so that the table stays
            // within a test's time.
            const int n = v.answer ? count / 10 : count;
            const int answered = Flood(v, transport, n);
            const size_t after = HeapInUse();
            EXPECT_EQ(answered, v.answer ? n : 0);
            EXPECT_EQ(LiveContexts(), contexts);
            EXPECT_LT((long)after - (long)before, 1L << 20) << before << " before, " << after << " after";
        }
    }
}

// Requests that a line set answers are kept for their repeats (timer J) with the bytes of their
// answer alone, not the two messages of some 20 KB each they were read and answered with; once
// they fill the share of the map that peers' requests may take, the oldest give way to the new.
TEST_F(HostileRequestTest, AnswersKeptForRepeatsCostWhatTheyHold)
{
    AddAlice(true);
    // Whole requests from the proxy, each its own, fed as fast as the line manager answers them:
    // how many got a 200.
    auto flood = [&](int count) {
        int answered = 0;
        for (int i = 0; i < count;) {
            const int batch = std::min(64, count - i);
            for (int k = 0; k < batch; ++k, ++i)
                FeedWire(Crlf(Request("OPTIONS", kAliceSet, "Max-Forwards: 70\n")));
            EXPECT_TRUE(WaitFor([&] { return SentLog::Get().Starting("SIP/2.0 ").size() >= (size_t)batch; }));
            answered += (int)SentLog::Get().Starting("SIP/2.0 200 OK").size();
            SentLog::Get().Clear();
        }
        return answered;
    };
    flood(100);
    const int contexts = LiveContexts();
    const size_t before = HeapInUse();
    const int kept = 1500;
    EXPECT_EQ(flood(kept), kept);
    const size_t after = HeapInUse();
    EXPECT_EQ(LiveContexts() - contexts, kept);
    const long each = ((long)after - (long)before) / kept;
    EXPECT_LT(each, 4096L) << before << " bytes before, " << after << " after";
    std::printf("an answer kept for its repeats: %ld bytes\n", each);
    // Past the peers' share every request is still answered, the oldest kept ones making room.
    auto* map = CUASIPStack::Instance()->GetStack()->getTransactionManager()->getTransactionMap();
    EXPECT_EQ(flood(2 * kept), 2 * kept);
    EXPECT_EQ(map->getInboundCount(), map->getInboundLimit());
}

// Without a proxy to send a peer to, the line manager answers a request for no line set, and a
// NOTIFY of a package outside any subscription, with nothing: its transaction goes at once all the
// same, and a retransmission of it is a new request that goes the same way.
TEST_F(HostileRequestTest, RequestsLeftUnansweredLetGoOfTheirTransaction)
{
    ASSERT_EQ(InitializeLineSet(Text("127.0.0.1"), Text(kAliceSet), 414, Text("Orsavel/1"), 3002, 0, 0, 5070, 1),
              NQSIP::kSuccess);
    const int contexts = LiveContexts();
    for (int transport : {414, 313}) {
        const std::string via = transport == 414 ? "SIP/2.0/UDP 127.0.0.1:5099" : "SIP/2.0/TCP 127.0.0.1:5099";
        void* connection = transport == 414 ? nullptr : reinterpret_cast<void*>(0x7200);
        const std::string requests[] = {
            Request("OPTIONS", "sip:nobody@127.0.0.1:5070", "Max-Forwards: 70\n", via),
            Request("INVITE", "sip:nobody@127.0.0.1:5070", "Max-Forwards: 70\n", via),
            Request("NOTIFY", kAliceSet, "Max-Forwards: 70\nEvent: presence\n", via),
        };
        for (const std::string& request : requests) {
            SCOPED_TRACE(StatusLine(Crlf(request)) + (transport == 414 ? " over UDP" : " over TCP"));
            for (int copy = 0; copy < 2; ++copy) {
                ASSERT_EQ(FeedWire(Crlf(request), transport, connection), NQSIP::kSuccess);
                Settle();
                EXPECT_EQ(LiveContexts(), contexts);
            }
        }
    }
    EXPECT_TRUE(SentLog::Get().All().empty()) << SentLog::Get().All().front().text;
}

} // namespace
