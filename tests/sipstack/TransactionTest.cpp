// The transaction layer on a virtual clock and a recording network: every transaction
// kind's timers, retransmissions, absorbed repeats, CANCEL, PRACK and the map's limits.
#include <gtest/gtest.h>

#include <memory>

#include "StackTestUtil.h"

using namespace com::kelvane::sip;
using namespace stacktest;

namespace {

// The tests swap timers by address, some with a local object of their own, so this file-wide set
// is what SetUp and TearDown go back to. Without that, values changed in one test would leak into
// the next, since the setter is static and not tied to a stack.
TransactionTimers const kDefaults(500, 5000);

// Members are built in the order they are declared and destroyed in reverse, and that order
// matters: net is built from timers, the stack takes the addresses of timers, net and user, and
// src takes that of srcStore. A new member that the stack refers to has to be declared before it.
class TxnTest : public ::testing::Test {
public:
    // 3000 entries leave plenty of room, so tests that use this stack do not run into the map's
    // limits. The tests about limits call makeStack again with a small size.
    void SetUp() override {
        TransactionContext::setTransactionTimers(&kDefaults);
        makeStack(3000);
    }
    // The contexts go before the stack because a stored context leaves the transaction map as it
    // is destroyed, and that map is reached through the stack. With the order reversed, deleteAll
    // would work on a map that is already gone.
    void TearDown() override {
        user.deleteAll();
        stack.reset();
        TransactionContext::setTransactionTimers(&kDefaults);
    }
    // Replaces the stack in the middle of a test. The old contexts are deleted first, for the same
    // reason as in TearDown. The clock, the recorded sends and the recorded events are left alone,
    // so callers clear what they want to count afresh.
    void makeStack(long aSize) {
        user.deleteAll();
        stack.reset(new SipStack(&timers, &net, aSize));
        // One recorder plays all three roles, so its single event list also shows the order
        // between transaction events, new requests and stray messages.
        stack->setDefaultTransactionListener(&user);
        stack->setRequestHandler(&user);
        stack->setIgnorableMessageListener(&user);
    }
    int receive(std::string const& aText) { return stack->decodeMessage(aText.data(), aText.size(), src); }
    // The parsed request is a local handle, gone when this returns, so later resends depend on
    // what the context keeps. Exceptions from sendRequest pass through to the caller, and several
    // tests catch them.
    void send(TransactionContext* aContext, std::string const& aText) {
        Request r = parse(aText);
        stack->sendRequest(r, aContext);
    }
    void answer(TransactionContext* aContext, std::string const& aText) {
        Response r = parse(aText);
        stack->sendResponse(r, aContext);
    }
    // First lines of all that went out, requests and responses alike, in sending order. Clear
    // net.m_sent first to look at one stage only.
    std::vector<std::string> sentLines() const {
        std::vector<std::string> out;
        for (auto const& s : net.m_sent) out.push_back(s.firstLine());
        return out;
    }

    FakeTimers timers;
    FakeNet net{timers};
    Recorder user;
    std::unique_ptr<SipStack> stack;
    RStoreBase srcStore{64};
    NetAddress src{"10.0.0.2", 5070, Transport(Transport::UDP), &srcStore};
};

// Turns the gaps between sends into times on the clock, starting with the first send at 0: {500,
// 1000, 2000} becomes {0, 500, 1500, 3500}. It fits only a transaction whose first send happens at
// time 0, so before the test has advanced the clock.
std::vector<long> cumulative(std::vector<int> const& aSteps) {
    std::vector<long> out{0};
    for (int s : aSteps) out.push_back(out.back() + s);
    return out;
}

} // namespace

TEST(TransactionTimersTest, ValuesDeriveFromT1AndT4) {
    struct Case {
        long t1, t4;
        long expect[TransactionTimers::COUNT_];
    } cases[] = {
        {500, 5000, {500, 4000, 5000, 500, 32000, 180000, 32000, 500, 32000, 500, 32000, 5000, 32000, 5000}},
        {1000, 5000, {1000, 4000, 5000, 1000, 64000, 180000, 32000, 1000, 64000, 1000, 64000, 5000, 64000, 5000}},
    };
    for (auto const& c : cases) {
        TransactionTimers t(c.t1, c.t4);
        for (int i = 0; i < TransactionTimers::COUNT_; ++i)
            EXPECT_EQ(t.get((TransactionTimers::Index)i), c.expect[i]) << "t1=" << c.t1 << " index " << i;
    }
    // toString is not told the size of the buffer, so the caller has to provide enough room for
    // the whole line.
    char text[512];
    TransactionTimers(500, 5000).toString(text);
    EXPECT_STREQ(text, "timers { T1=500, T2=4000, T4=5000, TimerA=500, TimerB=32000, TimerC=180000, TimerD=32000, "
                       "TimerE=500, TimerF=32000, TimerG=500, TimerH=32000, TimerI=5000, TimerJ=32000, TimerK=5000 }");
}

TEST(FastHashTableTest, FixedCapacityReplaceAndCollisions) {
    using Table = TFastHashTable<string8, TransactionContext*>;
    // The number of buckets is a power of two, so a hash can be reduced with a mask instead of a
    // division. It is chosen apart from the capacity: the table for 3 entries below still gets 16
    // buckets, hence the mask 15.
    EXPECT_EQ(Table::computeHeadSize(3000), 128);
    EXPECT_EQ(Table::computeHeadSize(64), 16);
    EXPECT_EQ(Table::computeHeadSize(5000), 256);
    std::unique_ptr<Table> t(Table::create(3));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getBucketMask(), 15);
    // Made-up addresses that are only stored and compared. Nothing here may dereference them.
    auto* a = (TransactionContext*)0x10;
    auto* b = (TransactionContext*)0x20;
    char const* keys[] = {"k1", "k2", "k3", "k4"};
    // Three entries fill the table although it has 16 buckets: the capacity counts entries, and a
    // fourth new key is refused rather than making the table grow.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(t->add(keys[i], a));
    EXPECT_FALSE(t->add(keys[3], a));
    // The index is noted while k2 is still stored, to show below that the next new key gets this
    // same entry.
    const long released = t->contains("k2");
    EXPECT_TRUE(t->remove("k2"));
    EXPECT_FALSE(t->remove("k2"));
    EXPECT_TRUE(t->add(keys[3], a));
    // The released entry is taken again, and its old contents are gone.
    EXPECT_EQ(t->contains(keys[3]), released);
    EXPECT_EQ(*t->getValue(released), a);
    // Indexes run from 1 to the capacity, so 4 is just past the end of this table of 3 and yields
    // null instead of reading beyond it.
    EXPECT_EQ(t->getValue(4), nullptr);
    // Every index of the capacity may be asked for its key: those never taken have none, even in a
    // block that held a full table before.
    std::vector<std::string> names;
    // The table keeps the key pointers and does not copy the text, so these strings have to
    // outlive the table that uses them.
    for (int i = 0; i < 200; ++i) names.push_back("key" + std::to_string(i));
    std::unique_ptr<Table> full(Table::create(200));
    for (const std::string& name : names) EXPECT_TRUE(full->add(name.c_str(), a));
    // Freeing the full table right before creating one of equal size gives the allocator the
    // chance to hand out the same block. Old keys left in it would then show up in the count
    // below.
    full.reset();
    std::unique_ptr<Table> fresh(Table::create(200));
    EXPECT_TRUE(fresh->add("one", a));
    int keyed = 0;
    for (long i = 1; i <= fresh->getCapacity(); ++i)
        keyed += fresh->getKey(i).isNull() ? 0 : 1;
    EXPECT_EQ(keyed, 1);
    // Replacing an existing key uses no second entry and takes the new key pointer.
    std::string again = "k1";
    // The table is full at this point with k1, k3 and k4, so this succeeds only because the entry
    // of k1 is reused. The string has the same text as the literal "k1" but another address.
    EXPECT_TRUE(t->add(again.c_str(), b));
    EXPECT_EQ(t->getEntryCount(), 3);
    EXPECT_EQ(*t->find("k1"), b);
    // Both sides are plain char pointers, so this compares addresses and not text: the entry has
    // to point at the new string.
    EXPECT_EQ(t->getKey(t->contains("k1")).toString(), again.c_str());
    EXPECT_EQ(t->find("K1"), nullptr);  // case-sensitive
    EXPECT_EQ(t->find(string8()), nullptr);

    // Two different texts of one hash ((h << 5) + c over two letters) are told apart by their text.
    std::string x = "ab", y = "bB";
    // With a = 97, b = 98 and B = 66, "ab" gives 97 * 32 + 98 = 3202 and "bB" gives 98 * 32 + 66 =
    // 3202. The check stops the test if the hash function changes, as the lines after it would
    // then no longer exercise a collision.
    ASSERT_EQ(keyHash(x.c_str()), keyHash(y.c_str()));
    std::unique_ptr<Table> u(Table::create(8));
    EXPECT_TRUE(u->add(x.c_str(), a));
    EXPECT_TRUE(u->add(y.c_str(), b));
    EXPECT_EQ(*u->find(x.c_str()), a);
    EXPECT_EQ(*u->find(y.c_str()), b);
    // Both keys sit in one bucket, so taking one out has to leave the other reachable.
    EXPECT_TRUE(u->remove(x.c_str()));
    EXPECT_EQ(*u->find(y.c_str()), b);
}

// ---- INVITE client

TEST_F(TxnTest, InviteClientOverUdpResendsUntilTimerB) {
    TransactionContext* c = user.newClientContext(Transport::UDP);
    send(c, request("INVITE", "z9hG4bKic1", 1));
    // The clock goes well past timer B at 32000, so a resend or event that came after the end
    // would be recorded too.
    timers.advance(40000);
    // The gaps start at T1 = 500 and double until they reach T2 = 4000: 500, 1000, 2000, 4000,
    // 4000 and so on. The last resend is at 31500; the next would be due at 35500, after timer B
    // has ended the transaction.
    EXPECT_EQ(net.timesOf("INVITE"), (std::vector<long>{0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
    EXPECT_EQ(timers.armedFor(Transaction::handleTimerB), std::vector<int>{32000});
    EXPECT_EQ(user.m_events, (std::vector<std::string>{"timeout INVITE", "complete"}));
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(TxnTest, InviteClientOverTcpSendsOnceAndStillTimesOut) {
    TransactionContext* c = user.newClientContext(Transport::TCP);
    send(c, request("INVITE", "z9hG4bKic2", 1, "TCP"));
    // Stopping one millisecond short and then adding the last one pins timer B to exactly 32000.
    timers.advance(31999);
    EXPECT_TRUE(user.m_events.empty());
    timers.advance(1);
    EXPECT_EQ(net.timesOf("INVITE"), std::vector<long>{0});
    EXPECT_TRUE(timers.armedFor(Transaction::handleTimerA).empty());
    EXPECT_EQ(user.m_events, (std::vector<std::string>{"timeout INVITE", "complete"}));
}

TEST_F(TxnTest, InviteClientRejectedAbsorbsRepeatsAndResendsTheUsersAck) {
    for (auto tp : {Transport::UDP, Transport::TCP}) {
        SCOPED_TRACE(tp == Transport::UDP ? "UDP" : "TCP");
        std::string via = tp == Transport::UDP ? "UDP" : "TCP";
        user.m_events.clear();
        net.m_sent.clear();
        TransactionContext* c = user.newClientContext(tp);
        std::string branch = "z9hG4bKrej" + via;
        send(c, request("INVITE", branch, 1, via));
        receive(response(180, "Ringing", branch, 1, "INVITE", "tt1", "", via));
        // A provisional response stops both the resends and the time limit, so from here on the
        // INVITE may wait for its final answer beyond 32 seconds.
        EXPECT_FALSE(timers.isPending(Transaction::handleTimerA));
        EXPECT_FALSE(timers.isPending(Transaction::handleTimerB));
        receive(response(486, "Busy Here", branch, 1, "INVITE", "tt1", "", via));
        receive(response(486, "Busy Here", branch, 1, "INVITE", "tt1", "", via));  // absorbed, no ACK yet
        EXPECT_EQ(user.m_events, (std::vector<std::string>{"resp 180", "resp 486"}));
        EXPECT_TRUE(net.timesOf("ACK").empty());
        // The ACK for a rejection comes from the user, on the INVITE's own context and branch. The
        // context keeps it for repeats of the 486.
        send(c, request("ACK", branch, 1, via, "tt1"));
        // Over TCP the ACK ends the transaction at once: there is no wait on timer D, because a
        // reliable transport brings no repeated 486 to absorb.
        if (tp == Transport::TCP) {
            EXPECT_EQ(user.m_events.back(), "complete");
            continue;
        }
        // This third 486 makes the context send the stored ACK again, giving two in all, while the
        // user still sees only one "resp 486".
        receive(response(486, "Busy Here", branch, 1, "INVITE", "tt1"));
        EXPECT_EQ(net.timesOf("ACK").size(), 2u);
        EXPECT_EQ(timers.armedFor(Transaction::handleTimerD), std::vector<int>{32000});
        timers.advance(32000);
        EXPECT_EQ(user.m_events.back(), "complete");
        EXPECT_EQ(user.count("resp 486"), 1);
    }
}

TEST_F(TxnTest, InviteClientEndsOn2xxAndAckGoesOnAFreshContext) {
    TransactionContext* c = user.newClientContext(Transport::UDP);
    send(c, request("INVITE", "z9hG4bKok1", 1));
    receive(response(180, "Ringing", "z9hG4bKok1", 1, "INVITE", "tt1"));
    receive(response(200, "OK", "z9hG4bKok1", 1, "INVITE", "tt1"));
    EXPECT_EQ(user.m_events, (std::vector<std::string>{"resp 180", "resp 200", "complete"}));
    // The 2xx has already completed the INVITE's context, so its ACK needs a context and a branch
    // of its own. That context completes as soon as the ACK is sent, since no response follows an
    // ACK.
    TransactionContext* ack = user.newClientContext(Transport::UDP);
    send(ack, request("ACK", "z9hG4bKok1ack", 1, "UDP", "tt1"));
    EXPECT_EQ(user.m_events.back(), "complete");
    EXPECT_EQ(net.timesOf("ACK").size(), 1u);
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(TxnTest, ClientContextRefusesWhatItsStateDoesNotAllow) {
    TransactionContext* c = user.newClientContext(Transport::UDP);
    send(c, request("INVITE", "z9hG4bKcx", 1));
    // Returns the text of the exception, or an empty string when the send was accepted, so one
    // comparison covers both outcomes.
    auto refused = [&](std::string const& aText) -> std::string {
        try {
            send(c, aText);
        } catch (SipException const& e) {
            return e.what();
        }
        return "";
    };
    // The same CANCEL is tried in three states: refused before a provisional response, accepted
    // after the 180, and refused again once the 487 has arrived.
    EXPECT_EQ(refused(request("CANCEL", "z9hG4bKcx", 1)), "sending CANCEL without prov. response, or after final response");
    EXPECT_EQ(refused(request("BYE", "z9hG4bKcx2", 2)), "Attempt to send request other than ACK/CANCEL/PRACK on INVITE TXN");
    receive(response(180, "Ringing", "z9hG4bKcx", 1, "INVITE", "tt1"));
    EXPECT_EQ(refused(request("CANCEL", "z9hG4bKcx", 1)), "");
    EXPECT_EQ(net.timesOf("CANCEL").size(), 1u);
    // The CANCEL shares the INVITE's branch, so its 200 is told apart by the method in CSeq. It
    // does not count as the final answer to the INVITE, and the 487 is still reported after it.
    receive(response(200, "OK", "z9hG4bKcx", 1, "CANCEL", "tt1"));
    receive(response(487, "Request Terminated", "z9hG4bKcx", 1, "INVITE", "tt1"));
    EXPECT_EQ(user.m_events, (std::vector<std::string>{"resp 180", "resp 200", "resp 487"}));
    EXPECT_EQ(refused(request("CANCEL", "z9hG4bKcx", 1)), "sending CANCEL without prov. response, or after final response");
    // A response with CSeq CANCEL on a context that never sent one is an error of the peer.
    TransactionContext* d = user.newClientContext(Transport::UDP);
    send(d, request("INVITE", "z9hG4bKcy", 1));
    receive(response(200, "OK", "z9hG4bKcy", 1, "CANCEL"));
    EXPECT_EQ(user.m_events.back(), "stray 200");
    // Through the stack the same response was only reported as stray. Handed straight to the
    // context, it raises the exception that the stack does not let out to its caller.
    Response r = parse(response(200, "OK", "z9hG4bKcy", 1, "CANCEL"));
    try {
        d->receiveResponse(r);
        ADD_FAILURE() << "no exception";
    } catch (SipException const& e) {
        EXPECT_STREQ(e.what(), "received CANCEL response without a CANCEL TXN");
    }
}

// ---- INVITE server

TEST_F(TxnTest, InviteServerAnsweredOkIsConfirmedByAckThroughTheDialog) {
    receive(request("INVITE", "z9hG4bKis1", 1));
    ASSERT_EQ(user.m_events, std::vector<std::string>{"req INVITE"});
    TransactionContext* c = user.m_lastContext;
    answer(c, response(180, "Ringing", "z9hG4bKis1", 1, "INVITE", "tt1"));
    answer(c, response(200, "OK", "z9hG4bKis1", 1, "INVITE", "tt1"));
    ASSERT_EQ(net.m_sent.size(), 2u);
    EXPECT_EQ(net.m_sent[1].host, "10.0.0.2");  // the top Via's sent-by
    EXPECT_EQ(net.m_sent[1].port, 5070);
    // The 200 arms H, the limit for waiting on the ACK, and G, which resends the 200. This layer
    // repeats 2xx answers itself, just as it does rejections.
    EXPECT_EQ(timers.armedFor(Transaction::handleTimerH), std::vector<int>{32000});
    EXPECT_EQ(timers.armedFor(Transaction::handleTimerG), std::vector<int>{500});
    // A retransmitted INVITE makes the 200 go out again.
    receive(request("INVITE", "z9hG4bKis1", 1));
    EXPECT_EQ(net.m_sent.back().firstLine(), "SIP/2.0 200 OK");
    // The ACK for a 2xx has its own branch: it finds the context by dialog id.
    receive(request("ACK", "z9hG4bKis1ack", 1, "UDP", "tt1"));
    receive(request("ACK", "z9hG4bKis1ack", 1, "UDP", "tt1"));
    EXPECT_EQ(user.m_events, (std::vector<std::string>{"req INVITE", "retrans INVITE", "req ACK", "req ACK"}));
    EXPECT_FALSE(timers.isPending(Transaction::handleTimerH));
    EXPECT_EQ(timers.armedFor(Transaction::handleTimerI), (std::vector<int>{5000, 5000}));
    timers.advance(5000);
    EXPECT_EQ(user.m_events.back(), "complete");
    EXPECT_EQ(timers.pendingCount(), 0u);
    // The dialog entry went with the context: a late ACK is stray.
    receive(request("ACK", "z9hG4bKis1ack2", 1, "UDP", "tt1"));
    EXPECT_EQ(user.m_events.back(), "stray ACK");
}

TEST_F(TxnTest, InviteServerResendsOkUntilTheAckOrGivesUpOnTimerH) {
    // No ACK: the 200 goes out again at T1 doubling to T2 until H reports the time-out.
    receive(request("INVITE", "z9hG4bKok1", 1));
    answer(user.m_lastContext, response(200, "OK", "z9hG4bKok1", 1, "INVITE", "tt1"));
    timers.advance(40000);
    // The same doubling as for a client's INVITE: sends at 0, 500, 1500, 3500 and then every 4000
    // up to 31500, before H ends it at 32000.
    EXPECT_EQ(net.timesOf("SIP/2.0 200"), cumulative({500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000, 4000}));
    EXPECT_EQ(user.m_events, (std::vector<std::string>{"req INVITE", "timeout INVITE", "complete"}));
    EXPECT_EQ(timers.pendingCount(), 0u);

    // The ACK stops the resends; over TCP there are none, and H still waits for the ACK.
    for (auto via : {"UDP", "TCP"}) {
        SCOPED_TRACE(via);
        user.m_events.clear();
        net.m_sent.clear();
        // CSeq 2 and tag tt2 keep this dialog apart from the one in the first part, and the via in
        // the branch separates the two passes.
        std::string branch = std::string("z9hG4bKok2") + via;
        receive(request("INVITE", branch, 2, via));
        answer(user.m_lastContext, response(200, "OK", branch, 2, "INVITE", "tt2", "", via));
        timers.advance(1600);
        receive(request("ACK", branch + "ack", 2, via, "tt2"));
        const size_t sent = std::string(via) == "TCP" ? 1u : 3u;  // resends at 500 and 1500 ms over UDP
        EXPECT_EQ(net.m_sent.size(), sent);
        EXPECT_FALSE(timers.isPending(Transaction::handleTimerG));
        // Long enough for timer G to fire many times and for H to run out, so an unchanged send
        // count and the missing "timeout INVITE" show that the ACK stopped both.
        timers.advance(40000);
        EXPECT_EQ(net.m_sent.size(), sent);
        EXPECT_EQ(user.m_events, (std::vector<std::string>{"req INVITE", "req ACK", "complete"}));
    }
}

TEST_F(TxnTest, InviteServerResendsRejectionUntilAckOrTimerH) {
    receive(request("INVITE", "z9hG4bKis2", 1));
    answer(user.m_lastContext, response(603, "Decline", "z9hG4bKis2", 1, "INVITE", "tt1"));
    timers.advance(40000);
    EXPECT_EQ(net.timesOf("SIP/2.0 603"), cumulative({500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000, 4000}));
    EXPECT_EQ(user.m_events, (std::vector<std::string>{"req INVITE", "timeout INVITE", "complete"}));

    // With an ACK (same branch, the ACK for a non-2xx) the resends stop and timer I ends it.
    for (auto via : {"UDP", "TCP"}) {
        SCOPED_TRACE(via);
        user.m_events.clear();
        net.m_sent.clear();
        std::string branch = std::string("z9hG4bKis3") + via;
        receive(request("INVITE", branch, 1, via));
        answer(user.m_lastContext, response(486, "Busy Here", branch, 1, "INVITE", "tt1", "", via));
        // Just past the first resend at 500 and well before the second at 1500, hence two sends
        // over UDP.
        timers.advance(600);
        receive(request("ACK", branch, 1, via, "tt1"));
        // Over TCP the ACK completes the transaction at once. Over UDP it stays for timer I,
        // another 5000 ms, so that repeated ACKs still find it.
        if (std::string(via) == "TCP") {
            EXPECT_EQ(net.m_sent.size(), 1u);
            EXPECT_EQ(user.m_events, (std::vector<std::string>{"req INVITE", "req ACK", "complete"}));
            continue;
        }
        EXPECT_EQ(net.m_sent.size(), 2u);  // one resend at 500 ms
        EXPECT_EQ(user.m_events, (std::vector<std::string>{"req INVITE", "req ACK"}));
        timers.advance(5000);
        EXPECT_EQ(net.m_sent.size(), 2u);
        EXPECT_EQ(user.m_events.back(), "complete");
    }
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(TxnTest, InviteServerRetransmissionsAndEarlyAck) {
    receive(request("INVITE", "z9hG4bKis4", 1));
    receive(request("INVITE", "z9hG4bKis4", 1));  // before any response: only reported
    EXPECT_TRUE(net.m_sent.empty());
    receive(request("ACK", "z9hG4bKis4", 1, "UDP", "tt1"));  // before a final response: ignored
    answer(user.m_lastContext, response(180, "Ringing", "z9hG4bKis4", 1, "INVITE", "tt1"));
    receive(request("INVITE", "z9hG4bKis4", 1));
    // The first 180 is the user's answer and the second is the stack's own reply to the repeated
    // INVITE. The ACK in between leaves no trace in the events either.
    EXPECT_EQ(sentLines(), (std::vector<std::string>{"SIP/2.0 180 Ringing", "SIP/2.0 180 Ringing"}));
    EXPECT_EQ(user.m_events, (std::vector<std::string>{"req INVITE", "retrans INVITE", "retrans INVITE"}));
}

TEST_F(TxnTest, CancelFindsTheInviteByItsBranch) {
    receive(request("INVITE", "z9hG4bKcn1", 1));
    TransactionContext* c = user.m_lastContext;
    answer(c, response(180, "Ringing", "z9hG4bKcn1", 1, "INVITE", "tt1"));
    receive(request("CANCEL", "z9hG4bKcn1", 1));
    EXPECT_EQ(user.m_events, (std::vector<std::string>{"req INVITE", "req CANCEL"}));
    // The CANCEL is delivered on the INVITE's context rather than a new one, so the user answers
    // both requests there. The method in the CSeq of each response says which request it belongs
    // to.
    EXPECT_EQ(user.m_lastContext, c);
    answer(c, response(200, "OK", "z9hG4bKcn1", 1, "CANCEL", "tt1"));
    answer(c, response(487, "Request Terminated", "z9hG4bKcn1", 1, "INVITE", "tt1"));
    receive(request("CANCEL", "z9hG4bKcn1", 1));  // repeated CANCEL: its 200 again
    // The repeated CANCEL gets its 200 although the 487 was sent later, so the context has to keep
    // the last answer to the CANCEL apart from the one to the INVITE.
    EXPECT_EQ(sentLines(), (std::vector<std::string>{"SIP/2.0 180 Ringing", "SIP/2.0 200 OK", "SIP/2.0 487 Request Terminated",
                                                      "SIP/2.0 200 OK"}));
    receive(request("ACK", "z9hG4bKcn1", 1, "UDP", "tt1"));
    timers.advance(40000);
    EXPECT_EQ(user.m_events.back(), "complete");
    // The recorder lets go of a context once it completes, so an empty set means that none was
    // left behind.
    EXPECT_EQ(user.m_live.size(), 0u);
}

// ---- non-INVITE

TEST_F(TxnTest, NonInviteClientResendsUntilTimerF) {
    TransactionContext* c = user.newClientContext(Transport::UDP);
    send(c, request("BYE", "z9hG4bKnc1", 2, "UDP", "tt1"));
    timers.advance(40000);
    // The resends follow the same steps as an INVITE's, from T1 doubling up to T2, and timer F
    // cuts them off at 32000.
    EXPECT_EQ(net.timesOf("BYE"), cumulative({500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000, 4000}));
    EXPECT_EQ(timers.armedFor(Transaction::handleTimerF), std::vector<int>{32000});
    EXPECT_EQ(user.m_events, (std::vector<std::string>{"timeout BYE", "complete"}));
}

TEST_F(TxnTest, NonInviteClientFinalResponseArmsKOrEndsOverTcp) {
    for (auto tp : {Transport::UDP, Transport::TCP}) {
        std::string via = tp == Transport::UDP ? "UDP" : "TCP";
        SCOPED_TRACE(via);
        user.m_events.clear();
        TransactionContext* c = user.newClientContext(tp);
        std::string branch = "z9hG4bKnc2" + via;
        send(c, request("BYE", branch, 2, via, "tt1"));
        receive(response(100, "Trying", branch, 2, "BYE", "tt1", "", via));
        receive(response(200, "OK", branch, 2, "BYE", "tt1", "", via));
        if (tp == Transport::TCP) {
            EXPECT_EQ(user.m_events, (std::vector<std::string>{"resp 100", "resp 200", "complete"}));
            continue;
        }
        // The final response stops the resends and the time limit, and timer K then keeps the
        // context for 5000 ms to absorb late repeats. Over TCP the context has already completed
        // by this point.
        EXPECT_FALSE(timers.isPending(Transaction::handleTimerE));
        EXPECT_FALSE(timers.isPending(Transaction::handleTimerF));
        EXPECT_EQ(timers.armedFor(Transaction::handleTimerK), std::vector<int>{5000});
        receive(response(200, "OK", branch, 2, "BYE", "tt1"));  // absorbed during K
        EXPECT_EQ(user.m_events, (std::vector<std::string>{"resp 100", "resp 200"}));
        timers.advance(5000);
        EXPECT_EQ(user.m_events.back(), "complete");
    }
    // A writer's timer F (a registration time-out) is what the next REGISTER uses.
    TransactionTimers reg(500, 5000);
    // Replaces timer F alone; the other values stay as they were derived from T1 and T4.
    reg.put(TransactionTimers::F_, 10000);
    TransactionContext::setTransactionTimers(&reg);
    // The loop above has armed timer F with 32000, and those entries would otherwise still be in
    // the list checked below.
    timers.clearArmed();
    send(user.newClientContext(Transport::UDP), request("REGISTER", "z9hG4bKreg", 1));
    EXPECT_EQ(timers.armedFor(Transaction::handleTimerF), std::vector<int>{10000});
}

TEST_F(TxnTest, NonInviteServerResendsItsAnswerToRepeats) {
    for (auto via : {"UDP", "TCP"}) {
        SCOPED_TRACE(via);
        user.m_events.clear();
        net.m_sent.clear();
        timers.clearArmed();
        std::string branch = std::string("z9hG4bKns1") + via;
        // Taken before the request comes in, so an equal count later means that no message of this
        // transaction is still held.
        const int messages = _Message::mObjectCount.load();
        receive(request("BYE", branch, 2, via, "tt1"));
        TransactionContext* c = user.m_lastContext;
        // The recorder keeps a handle to the last request. It is dropped here because it would
        // hold the message alive and spoil the count below.
        user.m_lastRequest = Request();
        receive(request("BYE", branch, 2, via, "tt1"));
        EXPECT_TRUE(net.m_sent.empty());
        // Over TCP as over UDP the answer is kept for J: a repeat relayed to us gets it again.
        answer(c, response(200, "OK", branch, 2, "BYE", "tt1", "", via));
        answer(c, response(200, "OK", branch, 2, "BYE", "tt1", "", via));
        // Kept as the bytes sent alone: neither the request nor the answer stays as a message.
        EXPECT_EQ(_Message::mObjectCount.load(), messages);
        receive(request("BYE", branch, 2, via, "tt1"));
        // Two sends come from the two answers given by the user and the third from the repeated
        // BYE. The second answer is sent but does not set timer J again, as the single 32000 below
        // shows.
        ASSERT_EQ(net.m_sent.size(), 3u);
        EXPECT_EQ(net.m_sent[2].text, net.m_sent[1].text);
        EXPECT_EQ(timers.armedFor(Transaction::handleTimerJ), std::vector<int>{32000});
        EXPECT_EQ(user.m_events, (std::vector<std::string>{"req BYE", "retrans BYE", "retrans BYE"}));
        timers.advance(32000);
        EXPECT_EQ(user.m_events.back(), "complete");
    }
}

// ---- reliable provisional responses

namespace {
// Require: 100rel together with an RSeq number makes a provisional response reliable, so it is
// resent until a PRACK arrives. Each line carries its own CRLF because the text is inserted among
// the other headers.
std::string const k100rel = "Require: 100rel\r\nRSeq: 1\r\n";
}

TEST_F(TxnTest, ReliableProvisionalResendScheduleFollowsT2) {
    struct Case {
        long t2;
        std::vector<long> resends;
        // These are times counted from the first send and not gaps. They double from T1, and the
        // step that would reach T2 reports the time-out instead: with T2 = 4000 the sends are at
        // 500, 1000 and 2000, and the time-out comes at 4000.
        long timeoutAt;
    } cases[] = {{4000, {500, 1000, 2000}, 4000}, {32000, {500, 1000, 2000, 4000, 8000, 16000}, 32000}};
    for (auto const& k : cases) {
        SCOPED_TRACE(k.t2);
        TransactionTimers t(500, 5000);
        t.put(TransactionTimers::T2_, k.t2);
        TransactionContext::setTransactionTimers(&t);
        user.m_events.clear();
        net.m_sent.clear();
        // The clock is not set back between the cases, so the expected times of the second one are
        // shifted by the moment it starts.
        long start = timers.now();
        std::string branch = "z9hG4bKrpr" + std::to_string(k.t2);
        // A Call-ID and branch of its own for each case keep the second INVITE from matching what
        // the first one left in the map or among the dialogs.
        receive(request("INVITE", branch, 10, "UDP", "", "", "", "call-" + branch));
        answer(user.m_lastContext, response(183, "Session Progress", branch, 10, "INVITE", "tt1", k100rel, "UDP", "call-" + branch));
        timers.advance(k.timeoutAt - 1);
        std::vector<long> expect{start};
        for (long r : k.resends) expect.push_back(start + r);
        EXPECT_EQ(net.timesOf("SIP/2.0 183"), expect);
        EXPECT_FALSE(user.has("timeout INVITE"));
        timers.advance(1);
        EXPECT_TRUE(user.has("timeout INVITE"));
        // A long run after the time-out shows that the resends have really stopped.
        timers.advance(100000);
        EXPECT_EQ(net.timesOf("SIP/2.0 183"), expect);
    }
}

TEST_F(TxnTest, PrackMatchesItsReliableResponseOnly) {
    receive(request("INVITE", "z9hG4bKpr1", 10));
    TransactionContext* c = user.m_lastContext;
    answer(c, response(183, "Session Progress", "z9hG4bKpr1", 10, "INVITE", "tt1", k100rel));
    answer(c, response(180, "Ringing", "z9hG4bKpr1", 10, "INVITE", "tt1", "Require: 100rel\r\nRSeq: 2\r\n"));
    // Another CSeq number: no match, a stray message, no transaction.
    receive(request("PRACK", "z9hG4bKpr1a", 11, "UDP", "tt1", "RAck: 1 9 INVITE\r\n"));
    // RAck names RSeq 1 and CSeq 9, while the INVITE has CSeq 10. The RSeq alone is not enough for
    // a match.
    EXPECT_EQ(user.m_events.back(), "stray PRACK");
    EXPECT_EQ(c->getPrackTransactions(), nullptr);
    // The older response's PRACK stops only its resends.
    receive(request("PRACK", "z9hG4bKpr1b", 11, "UDP", "tt1", "RAck: 1 10 INVITE\r\n"));
    // "1 10 INVITE" fits the 183 with RSeq 1 and the INVITE's CSeq 10. The 180 with RSeq 2 has a
    // schedule of its own and goes on being resent.
    EXPECT_EQ(user.m_events.back(), "req PRACK");
    // The answer to the PRACK goes out on the INVITE's context, though it carries the PRACK's
    // branch and CSeq.
    answer(c, response(200, "OK", "z9hG4bKpr1b", 11, "PRACK", "tt1"));
    EXPECT_EQ(net.m_sent.back().firstLine(), "SIP/2.0 200 OK");
    timers.advance(1600);
    EXPECT_EQ(net.timesOf("SIP/2.0 183").size(), 1u);
    EXPECT_EQ(net.timesOf("SIP/2.0 180").size(), 3u);  // 0, 500, 1500
    // The final response stops the rest.
    answer(c, response(200, "OK", "z9hG4bKpr1", 10, "INVITE", "tt1"));
    // 10000 ms is past T2, where an unacknowledged 180 would have reported its time-out, but short
    // of timer H at 32000. A "timeout INVITE" seen here could therefore only come from the
    // provisional response.
    timers.advance(10000);
    EXPECT_EQ(net.timesOf("SIP/2.0 180").size(), 3u);
    EXPECT_FALSE(user.has("timeout INVITE"));
}

TEST_F(TxnTest, ClientFiltersRepeatedReliableResponsesAndMatchesThePrackAnswer) {
    TransactionContext* c = user.newClientContext(Transport::UDP);
    send(c, request("INVITE", "z9hG4bKrc1", 10));
    receive(response(183, "Session Progress", "z9hG4bKrc1", 10, "INVITE", "AbC", k100rel));
    receive(response(183, "Session Progress", "z9hG4bKrc1", 10, "INVITE", "abc", k100rel));  // same, in other case
    receive(response(183, "Session Progress", "z9hG4bKrc1", 10, "INVITE", "abc", "Require: 100rel\r\nRSeq: 2\r\n"));
    receive(response(183, "Session Progress", "z9hG4bKrc1", 10, "INVITE", "abc", "Require: 100rel\r\n"));  // no RSeq
    receive(response(180, "Ringing", "z9hG4bKrc1", 10, "INVITE", "abc", "Require: timer\r\n"));
    // Of five responses three are reported. The second repeats RSeq 1 under the same tag in
    // another case, and the fourth requires 100rel without an RSeq, so both are dropped. The last
    // one does not ask for 100rel and passes unfiltered.
    EXPECT_EQ(user.m_events, (std::vector<std::string>{"resp 183", "resp 183", "resp 180"}));
    // The PRACK's answer carries the PRACK's own branch and is found by dialog id.
    send(c, request("PRACK", "z9hG4bKrc1p", 11, "UDP", "abc", "RAck: 2 10 INVITE\r\n"));
    receive(response(200, "OK", "z9hG4bKrc1p", 11, "PRACK", "abc"));
    EXPECT_EQ(user.m_events.back(), "resp 200");
}

// ---- map, merged requests, limits

TEST_F(TxnTest, MergedRequestsGetTheirOwnContexts) {
    // One request arriving over two paths: same Call-ID, From tag and CSeq, two branches.
    receive(request("INVITE", "z9hG4bKm1", 1));
    TransactionContext* first = user.m_lastContext;
    // The branch alone differs here, and that is enough for a separate context: the request is not
    // taken as a repeat of the first.
    receive(request("INVITE", "z9hG4bKm2", 1));
    TransactionContext* second = user.m_lastContext;
    EXPECT_NE(first, second);
    // A peer reusing a branch for another method: a second context under the same key.
    receive(request("OPTIONS", "z9hG4bKm1", 2));
    TransactionContext* options = user.m_lastContext;
    EXPECT_NE(options, first);
    EXPECT_EQ(user.count("req INVITE"), 2);
    answer(options, response(200, "OK", "z9hG4bKm1", 2, "OPTIONS"));
    answer(first, response(486, "Busy Here", "z9hG4bKm1", 1, "INVITE", "tt1"));
    // The INVITE context goes first; the entry's key moves to the OPTIONS context's copy.
    receive(request("ACK", "z9hG4bKm1", 1, "UDP", "tt1"));
    // Ends the INVITE's context through timer I. The OPTIONS context waits on timer J for 32000
    // ms, so it is still there for the repeat below.
    timers.advance(5000);
    EXPECT_EQ(user.m_live.count(first), 0u);
    net.m_sent.clear();
    receive(request("OPTIONS", "z9hG4bKm1", 2));
    EXPECT_EQ(sentLines(), std::vector<std::string>{"SIP/2.0 200 OK"});
    EXPECT_EQ(user.m_events.back(), "retrans OPTIONS");
}

TEST_F(TxnTest, FullMapRefusesWith503AndTheSenderGetsAnError) {
    // Four contexts under one key, then the fifth.
    char const* methods[] = {"INVITE", "OPTIONS", "INFO", "MESSAGE"};
    // Different methods under one branch are needed, as the same method again would count as a
    // repeat and would not take another place under the key.
    for (char const* m : methods) receive(request(m, "z9hG4bKfull", 1));
    EXPECT_EQ(user.m_live.size(), 4u);
    receive(request("NOTIFY", "z9hG4bKfull", 1));
    EXPECT_EQ(user.m_live.size(), 4u);
    ASSERT_FALSE(net.m_sent.empty());
    EXPECT_EQ(net.m_sent.back().firstLine(), "SIP/2.0 503 Service Unavailable");
    // The 503 is built from the refused request, so it has to carry that request's branch and CSeq
    // method for the peer to match it.
    Message reply = parse(net.m_sent.back().text);
    ASSERT_TRUE(reply.isResponse());
    EXPECT_STREQ(reply.get()->getViaHeader(0)->getBranch(), "z9hG4bKfull");
    EXPECT_EQ((int)reply.get()->getCSeqHeader(0)->getMethod(), Method::NOTIFY);
    EXPECT_EQ(net.m_sent.back().host, "10.0.0.2");

    // A table of two entries.
    makeStack(2);
    net.m_sent.clear();
    user.m_events.clear();
    receive(request("INVITE", "z9hG4bKt1", 1));
    // The peer's INVITE holds one of the two entries and this OPTIONS takes the other, so both the
    // next incoming request and the next one of our own find no room.
    TransactionContext* c = user.newClientContext(Transport::UDP);
    send(c, request("OPTIONS", "z9hG4bKt2", 1));
    receive(request("INVITE", "z9hG4bKt3", 1));
    EXPECT_EQ(user.count("req INVITE"), 1);
    EXPECT_EQ(net.m_sent.back().firstLine(), "SIP/2.0 503 Service Unavailable");
    TransactionContext* d = user.newClientContext(Transport::UDP);
    // The refusal has to come before anything is sent, as a request on the wire without an entry
    // in the map could not be matched to its response.
    size_t before = net.m_sent.size();
    try {
        send(d, request("OPTIONS", "z9hG4bKt4", 1));
        ADD_FAILURE() << "a full map took the request";
    } catch (SipException const& e) {
        EXPECT_STREQ(e.what(), "transaction map full");
    }
    EXPECT_EQ(net.m_sent.size(), before);
    // Once a transaction ends its entry is free again.
    receive(response(200, "OK", "z9hG4bKt2", 1, "OPTIONS"));
    // The 200 alone does not free the entry; the context holds it until timer K ends after 5000
    // ms. The same context d then succeeds, so the earlier refusal left it usable.
    timers.advance(5000);
    send(d, request("OPTIONS", "z9hG4bKt4", 1));
    EXPECT_EQ(net.m_sent.back().firstLine().substr(0, 7), "OPTIONS");
}

// The requests of peers take two thirds of the map at most: past that a new one is refused with
// 503 and nothing of it is kept, while requests of our own still find the third kept for them.
// Answers kept only for repeats give way to a new request, oldest first, over UDP as over TCP; a
// transaction still under way never does.
TEST_F(TxnTest, PeersRequestsTakeTheirShareOfTheMapAndAnswersKeptForRepeatsGiveWay) {
    for (char const* via : {"UDP", "TCP"}) {
        SCOPED_TRACE(via);
        makeStack(9);
        TransactionMap* map = stack->getTransactionManager()->getTransactionMap();
        // Two thirds of 9 entries is 6, which leaves 3 for requests of our own.
        EXPECT_EQ(map->getInboundLimit(), 6);
        for (int i = 0; i < 2; ++i) {
            std::string branch = "z9hG4bKkept" + std::to_string(i);
            receive(request("BYE", branch, 2, via, "tt1"));
            answer(user.m_lastContext, response(200, "OK", branch, 2, "BYE", "tt1", "", via));
        }
        for (int i = 0; i < 4; ++i) receive(request("INVITE", "z9hG4bKringing" + std::to_string(i), 1, via));
        // Two answered BYEs, kept only to reply to repeats, and four INVITEs still without a final
        // answer fill the peers' share exactly.
        EXPECT_EQ(map->getInboundCount(), 6);
        user.m_events.clear();
        receive(request("OPTIONS", "z9hG4bKnew0", 1, via));
        receive(request("OPTIONS", "z9hG4bKnew1", 1, via));
        // Each new OPTIONS pushes out one of the answered BYEs, whose user hears "complete" before
        // the new request is reported. The count stays at 6 throughout.
        EXPECT_EQ(user.m_events, (std::vector<std::string>{"complete", "req OPTIONS", "complete", "req OPTIONS"}));
        // What remains is four INVITEs and two OPTIONS, all unanswered. None of them may be pushed
        // out, so this request is refused.
        receive(request("MESSAGE", "z9hG4bKrefused", 1, via));
        EXPECT_EQ(net.m_sent.back().firstLine(), "SIP/2.0 503 Service Unavailable");
        EXPECT_EQ(user.m_live.size(), 6u);
        EXPECT_EQ(map->getInboundCount(), 6);
        for (int i = 0; i < 3; ++i) {
            TransactionContext* ours = user.newClientContext(Transport::UDP);
            // These three fill entries 7 to 9. Requests of our own are not held to the peers'
            // limit.
            send(ours, request("REGISTER", "z9hG4bKours" + std::to_string(i), 1));
            EXPECT_EQ(net.m_sent.back().firstLine().substr(0, 8), "REGISTER") << i;
        }
        // The peers' contexts leave the count as they go.
        user.deleteAll();
        EXPECT_EQ(map->getInboundCount(), 0);
    }
}

TEST_F(TxnTest, StrayMessagesAndMissingHandler) {
    receive(response(200, "OK", "z9hG4bKnone", 1, "BYE"));
    receive(request("ACK", "z9hG4bKnone", 1, "UDP", "tt9"));
    receive(response(200, "OK", "z9hG4bKnone", 1, "PRACK", "tt9"));
    // None of the three finds a transaction, either by branch or by dialog, so each goes to the
    // listener for ignorable messages and no context is created.
    EXPECT_EQ(user.m_events, (std::vector<std::string>{"stray 200", "stray ACK", "stray 200"}));
    std::string junk = "this is no SIP\r\n\r\n";
    EXPECT_EQ(receive(junk), 0);
    // The recorder now turns the request away, and no live context may be left over from that.
    user.m_refuse = true;
    receive(request("OPTIONS", "z9hG4bKign", 1));
    EXPECT_TRUE(user.m_live.empty());
    // Without a handler a new request cannot be given to anyone, and the exception travels out
    // through decodeMessage to whoever delivered the bytes.
    stack->setRequestHandler(nullptr);
    try {
        receive(request("OPTIONS", "z9hG4bKnoh", 1));
        ADD_FAILURE() << "no exception";
    } catch (SipException const& e) {
        EXPECT_STREQ(e.what(), "No RequestHandler defined");
    }
    Request r = parse(request("OPTIONS", "z9hG4bKnull", 1));
    // Sending without a context is tolerated for requests and responses alike; it must not throw.
    EXPECT_NO_THROW(stack->sendRequest(r, nullptr));
    Response s = parse(response(200, "OK", "z9hG4bKnull", 1, "OPTIONS"));
    EXPECT_NO_THROW(stack->sendResponse(s, nullptr));
}

// A new request without a header its transaction needs gets no context: a 400 naming the header
// where its Via says whom to answer, nothing without a Via; the request handler is never asked.
// The map does not claim to store a message that has no key.
TEST_F(TxnTest, NewRequestsWithoutTransactionHeadersGetNoContext) {
    struct Case {
        char const* name;
        std::string from;  // the line taken out of a whole request
        std::string to;
        char const* answer;
    } const cases[] = {
        {"no Via", "Via: SIP/2.0/UDP 10.0.0.2:5070;branch=z9hG4bKh\r\n", "", nullptr},
        {"no branch", ";branch=z9hG4bKh", "", "SIP/2.0 400 Bad Request (Missing Via branch)"},
        {"no From", "From: <sip:alice@10.0.0.2>;tag=ft1\r\n", "", "SIP/2.0 400 Bad Request (Missing From)"},
        {"no To", "To: <sip:bob@10.0.0.1>\r\n", "", "SIP/2.0 400 Bad Request (Missing To)"},
        {"no Call-ID", "Call-ID: call-1@10.0.0.2\r\n", "", "SIP/2.0 400 Bad Request (Missing Call-ID)"},
        {"no CSeq", "CSeq: 1 INVITE\r\n", "", "SIP/2.0 400 Bad Request (Missing CSeq)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        net.m_sent.clear();
        user.m_events.clear();
        std::string text = request("INVITE", "z9hG4bKh", 1);
        // The text to take out has to match what request() produces to the letter. If that helper
        // changes, this stops the test instead of letting it send an undamaged request.
        ASSERT_NE(text.find(c.from), std::string::npos);
        text.replace(text.find(c.from), c.from.size(), c.to);
        // The parser still accepts the message as whole. The refusal comes later, when a
        // transaction would have to be made for it.
        EXPECT_EQ(receive(text), 2);
        EXPECT_TRUE(user.m_live.empty());
        EXPECT_TRUE(user.m_events.empty());
        if (!c.answer) {
            EXPECT_TRUE(net.m_sent.empty());
            continue;
        }
        ASSERT_EQ(net.m_sent.size(), 1u);
        EXPECT_EQ(net.m_sent[0].firstLine(), c.answer);
        EXPECT_EQ(net.m_sent[0].host, "10.0.0.2");
        Message reply = parse(net.m_sent[0].text);
        ASSERT_TRUE(reply.isResponse());
        EXPECT_NE(reply.get()->getViaHeader(0), nullptr);
    }
    TransactionContext context;
    Message keyless = parse("OPTIONS sip:bob@10.0.0.1 SIP/2.0\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    // Without a Via there is no branch to build a key from. The call has to report failure and
    // leave the context without a key.
    EXPECT_FALSE(stack->getTransactionManager()->getTransactionMap()->storeTransaction(keyless, &context));
    EXPECT_TRUE(context.getTransactionKey().isNull());
}

// ---- a resend that fails inside a timer

TEST_F(TxnTest, FailedResendInATimerEndsTheTransactionWithItsTimeout) {
    struct Case {
        char const* name;
        std::function<void(TxnTest&)> start;
        char const* timeout;
    } cases[] = {
        {"A", [](TxnTest& t) { t.send(t.user.newClientContext(Transport::UDP), request("INVITE", "z9hG4bKfa", 1)); },
         "timeout INVITE"},
        {"E", [](TxnTest& t) { t.send(t.user.newClientContext(Transport::UDP), request("BYE", "z9hG4bKfe", 1, "UDP", "x")); },
         "timeout BYE"},
        {"G",
         [](TxnTest& t) {
             t.receive(request("INVITE", "z9hG4bKfg", 1));
             t.answer(t.user.m_lastContext, response(500, "Server Error", "z9hG4bKfg", 1, "INVITE", "tt1"));
         },
         "timeout INVITE"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        user.m_events.clear();
        net.m_sent.clear();
        // -1 turns failing off, so the first transmission of each case goes through and only a
        // later one can fail.
        net.m_failFrom = -1;
        c.start(*this);
        // Set to the number of sends so far, this makes the very next one fail, which is the first
        // resend at 500 ms.
        net.m_failFrom = (long)net.m_sent.size();
        // The exception of the failed send has to be dealt with inside the timer's handler, since
        // there is no user call on the stack to receive it. 600 ms is enough for the first resend
        // and far from the regular time-out at 32000.
        EXPECT_NO_THROW(timers.advance(600));
        EXPECT_TRUE(user.has(c.timeout));
        EXPECT_EQ(user.m_events.back(), "complete");
        // The timer for the time limit was still waiting when the resend failed, so ending the
        // transaction has to cancel it too.
        EXPECT_EQ(timers.pendingCount(), 0u);
    }
    net.m_failFrom = -1;
}

TEST_F(TxnTest, DestroyingContextsCancelsTheirTimers) {
    TransactionContext* c = user.newClientContext(Transport::UDP);
    send(c, request("INVITE", "z9hG4bKdel", 1));
    receive(request("INVITE", "z9hG4bKdel2", 1));
    answer(user.m_lastContext, response(183, "Session Progress", "z9hG4bKdel2", 1, "INVITE", "tt1", k100rel));
    EXPECT_GT(timers.pendingCount(), 0u);
    // The client INVITE and the reliable 183 both have timers waiting. Each context has to cancel
    // its own as it is destroyed, or a timer would later call into a deleted object.
    user.deleteAll();
    EXPECT_EQ(timers.pendingCount(), 0u);
    // A never-attached context touches no map.
    delete new TransactionContext();
    receive(request("INVITE", "z9hG4bKdel", 1));  // the key is free again
    EXPECT_EQ(user.m_live.size(), 1u);
}
