// The line library's own sockets against real peers on 127.0.0.1: TCP calls that the far end
// (sipp) hangs up, the answering scenarios over UDP with sipp answering the port a request came
// from, SUBSCRIBE and un-SUBSCRIBE over TCP against Kamailio's presence module, and a connect to
// a destination that drops SYNs while another line registers over UDP, a peer that accepts and
// never reads while another line registers and calls over TCP, and sipp's requests without the
// headers a transaction needs.
#include <gtest/gtest.h>

#include "../../core/LogCapture.h"
#include "../../peers/PythonPeer.h"
#include "LineSetPeerSupport.h"
#include "StreamListener.h"
#include "com/kelvane/sip/stack/TransactionContext.h"
#include "external/nqsip/Source/Managers/LMSipServer.h"

using namespace linesetpeer;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class OwnTransportPeer : public LineManagerPeer {
protected:
    explicit OwnTransportPeer(bool registration = false) : LineManagerPeer(registration) {}

    static CSIPServer* Server() { return CLineManager::GetMgrInstance()->GetSIPServer(); }

    // A line set of its own on the manager's port, for one transport, with its proxy.
    std::string AddLineSet(const std::string& user, int transport, const std::string& proxyUri)
    {
        std::string set = "sip:" + user + "@127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(InitializeLineSet(T("127.0.0.1"), set.data(), transport, T("Orsavel/1"), 3002, 0, 0, port, 1),
                  NQSIP::kSuccess);
        EXPECT_EQ(SetDefaultProxy(set.data(), T(""), T(proxyUri.c_str()), 0), NQSIP::kSuccess);
        return set;
    }
    // A call from a reserved line of the set: its line id, or -1.
    int Call(std::string& set, const std::string& target)
    {
        int id = -1;
        if (LineReserve(set.data(), &id, nullptr, T("Alice"), 0) != NQSIP::kSuccess)
            return -1;
        const uint32_t made = LineMakeCall(set.data(), id, T(target.c_str()), &audio.media, 1, nullptr, 0, -1, nullptr,
                                           nullptr, nullptr, 0, 0, false, false, 0, false, false);
        return made == NQSIP::kSuccess ? id : -1;
    }
    // Events of these names whose payloads hold the texts, in any order, each once; false when
    // not all come in time. Other events are passed over.
    bool WaitEvents(std::vector<std::pair<std::string, std::string>> wanted, int seconds = 10)
    {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        std::string taken, payload;
        while (!wanted.empty() && NextEvent(taken, payload, end)) {
            for (size_t i = 0; i < wanted.size(); ++i) {
                if (taken == wanted[i].first && Contains(payload, wanted[i].second)) {
                    wanted.erase(wanted.begin() + (std::ptrdiff_t)i);
                    break;
                }
            }
        }
        return wanted.empty();
    }

    Audio audio;
};

class OwnTransportRegistrationPeer : public OwnTransportPeer {
protected:
    OwnTransportRegistrationPeer() : OwnTransportPeer(true) {}
};

} // namespace

// The far end hangs up a TCP call ten times in a row: every BYE is taken without the line
// manager stalling (the next call is placed at once), and no connection is left behind.
TEST_F(OwnTransportPeer, TcpCallsHungUpByTheFarEnd)
{
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet-uas-bye.xml"), "-t", "t1", "-m", "10"}));
    std::string set = AddLineSet("tcpcaller", 313, "sip:127.0.0.1:" + std::to_string(far.port) + ";transport=tcp");
    const std::string target = "sip:far@127.0.0.1:" + std::to_string(far.port) + ";transport=tcp";
    for (int round = 0; round < 10; ++round) {
        const auto start = Clock::now();
        ASSERT_GT(Call(set, target), 0) << round << seen;
        ASSERT_FALSE(WaitEvent("REMOTE_CONNECT").empty()) << round << seen << far.Log();
        ASSERT_FALSE(WaitEvent("REMOTE_DISCONNECT").empty()) << round << seen << far.Log();
        EXPECT_LT(SecondsSince(start), 5.0) << round;
    }
    EXPECT_EQ(far.Wait(15000), 0) << far.Log();
    // The manager answers at once after the last teardown.
    const auto start = Clock::now();
    int id = -1;
    EXPECT_EQ(LineReserve(set.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_TRUE(nqsiptest::WaitFor([] { return Server()->GetConnectionCount() == 0; }))
        << Server()->GetConnectionCount();
}

// sipp answers a UDP request to the address and port it came from: each answering scenario
// completes, so requests leave from the port the Via names.
TEST_F(OwnTransportPeer, AnsweringScenariosOverUdpToTheSourcePort)
{
    const struct {
        const char* scenario;
        const char* first;  // the event the call reaches
        bool hangUp;        // the application ends it then
        const char* last;   // the event that ends it, if any
    } cases[] = {
        {"LineSet-uas.xml", "REMOTE_CONNECT", true, "LOCAL_DISCONNECT"},
        {"LineSet-uas-bye.xml", "REMOTE_CONNECT", false, "REMOTE_DISCONNECT"},
        {"LineSet-uas-cancel.xml", "REMOTE_ALERT", true, nullptr},
        {"LineSet-uas-403.xml", "REMOTE_ERROR", false, nullptr},
        {"LineSet-uas-302.xml", "REMOTE_REDIRECT", false, nullptr},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        Sipp far;
        ASSERT_TRUE(far.Start({"-sf", Scenario(c.scenario), "-m", "1"})) << far.Log();
        std::string set =
            AddLineSet("udpcaller" + std::to_string(row++), 414, "sip:127.0.0.1:" + std::to_string(far.port));
        const int id = Call(set, "sip:far@127.0.0.1:" + std::to_string(far.port));
        ASSERT_GT(id, 0) << seen;
        ASSERT_FALSE(WaitEvent(c.first).empty()) << seen << far.Log();
        if (c.hangUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(LineHangup(set.data(), id, 0, false), NQSIP::kSuccess);
        }
        if (c.last != nullptr) {
            EXPECT_FALSE(WaitEvent(c.last).empty()) << seen << far.Log();
        }
        EXPECT_EQ(far.Wait(10000), 0) << far.Log();
    }
}

// sipp sends a request without From and one whose Via has no branch, over UDP and over TCP: it
// reads the stack's 400 to each (on its TCP connection, or at the port the Via names), and the
// stack keeps no transaction for either.
TEST_F(OwnTransportPeer, RequestsWithoutTransactionHeadersAreRefusedToSipp)
{
    const int contexts = com::kelvane::sip::TransactionContext::mObjectCount.load();
    for (const char* transport : {"u1", "t1"}) {
        SCOPED_TRACE(transport);
        Sipp near;
        ASSERT_TRUE(near.Start({"-sf", Scenario("LineSet-uac-missing-headers.xml"), "127.0.0.1:" + std::to_string(port),
                                "-t", transport, "-m", "1"}))
            << near.Log();
        EXPECT_EQ(near.Wait(10000), 0) << near.Log();
    }
    EXPECT_EQ(com::kelvane::sip::TransactionContext::mObjectCount.load(), contexts);
}

// Twenty rounds of SUBSCRIBE and un-SUBSCRIBE over TCP to Kamailio's presence module, whose
// terminated NOTIFY comes on a connection of its own and may be handled before the 200: every
// un-SUBSCRIBE's 200 is reported, and the connections closed meanwhile free nothing in use.
TEST_F(OwnTransportPeer, SubscriptionsOverTcpEndWithTheirAnswerReported)
{
    Kamailio presence;
    presence.configFile = "subscribe-tcp-kamailio.cfg";
    presence.tcp = true;
    presence.tables = {"presentity", "active_watchers", "watchers"};
    ASSERT_TRUE(presence.Start({})) << presence.Log();
    const std::string server = "sip:127.0.0.1:" + std::to_string(presence.port) + ";transport=tcp";
    std::string set = AddLineSet("watcher", 313, server);
    std::string target = "sip:mailbox@127.0.0.1:" + std::to_string(presence.port) + ";transport=tcp";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        int id = -1;
        ASSERT_EQ(LineReserve(set.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
        ASSERT_EQ(LineSubscribe(set.data(), id, target.data(), T("message-summary"), 600, nullptr, 0, 0, 16),
                  NQSIP::kSuccess);
        ASSERT_TRUE(WaitEvents({{"SUBSCRIBE_RESPONSE", "&responseCode=200&"},
                                {"REMOTE_NOTIFICATION", "&state=active"}}))
            << seen << presence.Log();
        ASSERT_EQ(LineSubscribe(set.data(), id, target.data(), T("message-summary"), 0, nullptr, 0, 0, 16),
                  NQSIP::kSuccess);
        ASSERT_TRUE(WaitEvents({{"SUBSCRIBE_RESPONSE", "&responseCode=200&expires=0"}})) << seen << presence.Log();
        seen.clear();
    }
}

// A registrar that drops SYNs (a listening socket whose accept queue is full) holds up neither
// the caller of RegisterUser nor another user registering over UDP meanwhile; the connect fails
// once its time-out has passed.
TEST_F(OwnTransportRegistrationPeer, BlackholedConnectHoldsUpNothing)
{
    nqsiptest::StreamListener hole(true);
    ASSERT_TRUE(hole.DropsSyns());

    Server()->SetConnectTimeout(3);
    sLMContact contact = ContactFor(port, "bob", 60);
    const std::string registrar = "sip:127.0.0.1:" + std::to_string(hole.port) + ";transport=tcp";
    const auto start = Clock::now();
    ASSERT_EQ(RegisterUser(T("bob"), T("bob"), T("pw"), T(registrar.c_str()), 313, 0, &contact, nullptr, 32, 0),
              NQSIP::kSuccess);
    EXPECT_LT(SecondsSince(start), 0.5);
    EXPECT_EQ(Server()->GetPendingConnectCount(), 1);
    ASSERT_NO_FATAL_FAILURE(Register());
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_EQ(Server()->GetPendingConnectCount(), 1);
    ASSERT_TRUE(nqsiptest::WaitFor([] { return Server()->GetPendingConnectCount() == 0; }, 5000));
    const double failedAfter = SecondsSince(start);
    EXPECT_GE(failedAfter, 2.8);
    EXPECT_LT(failedAfter, 4.5);
}

namespace {

std::string StalledListenerScript() { return std::string(ORSAVEL_TEST_DIR) + "/../../peers/stalled_listener.py"; }

} // namespace

// A peer that accepts TCP and never reads (each page goes on a connection of its own, its bytes
// kept while the connect is under way), with the streams' system buffers kept small so that the
// peer's socket soon takes no more. With a bound of 16 KB a page of 64 KB goes without the sender
// waiting, and its connection is closed and logged once it is connected; with the 1 MB bound a
// page of 64 KB waits for the writer, and its connection is closed once the peer has taken
// nothing for the stall time. Meanwhile a second line registers at Kamailio over TCP and calls
// sipp over TCP, each within a second.
TEST_F(OwnTransportRegistrationPeer, PeerThatStopsReadingStallsOnlyItsOwnConnection)
{
    peertest::PythonPeer stalled;
    ASSERT_TRUE(stalled.Start(StalledListenerScript(), {})) << stalled.Log();
    Kamailio registrar;
    registrar.configFile = "locate-kamailio.cfg";
    registrar.tcp = true;
    ASSERT_TRUE(registrar.Start({})) << registrar.Log();
    Sipp far;
    far.tcp = true;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet-uas-bye.xml"), "-m", "1"})) << far.Log();
    TestSupport::CapturedLog log;

    const std::string sink = "sip:sink@127.0.0.1:" + std::to_string(stalled.port) + ";transport=tcp";
    std::string pager = AddLineSet("pager", 313, sink);
    auto sendPage = [&](size_t bytes) {
        std::string page(bytes, 'x');
        sLMContent text{};
        std::strcpy(text.contentType, "text/plain");
        text.data = page.data();
        text.length = (int32_t)page.size();
        int id = -1;
        EXPECT_EQ(LineReserve(pager.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
        const auto before = Clock::now();
        EXPECT_EQ(LinePageMessage(pager.data(), id, T(sink.c_str()), &text, 1, 0), NQSIP::kSuccess);
        EXPECT_LT(SecondsSince(before), 0.5) << bytes;
    };

    constexpr int kSmallBuffer = 4096;
    Server()->SetSendBounds(16 * 1024, 30000, kSmallBuffer);
    sendPage(64 * 1024);
    ASSERT_TRUE(stalled.WaitFor("accepted 1")) << stalled.Log();
    ASSERT_TRUE(stalled.WaitFor("closed 1")) << stalled.Log();
    EXPECT_TRUE(nqsiptest::WaitFor(
        [&] { return log.sink.Contains(L"does not take its data (more waits for it than the bound allows)"); }));

    Server()->SetSendBounds(NQSIP::CTCPSocket::kMaxUnsentBytes, 2000, kSmallBuffer);
    sendPage(64 * 1024);
    ASSERT_TRUE(stalled.WaitFor("accepted 2")) << stalled.Log();
    const auto stalledFrom = Clock::now();

    // Meanwhile: a registration over TCP and a call over TCP, each within a second.
    const std::string proxyTcp = "sip:127.0.0.1:" + std::to_string(registrar.port) + ";transport=tcp";
    sLMContact contact = ContactFor(port, "alice", 60);
    auto step = Clock::now();
    ASSERT_EQ(RegisterUser(T("alice"), T("alice"), T("s3cret"), T(proxyTcp.c_str()), 313, 0, &contact, nullptr, 32, 0),
              NQSIP::kSuccess);
    ASSERT_TRUE(WaitEvents({{"REGISTER_RESPONSE", "&responseCode=200&"}})) << seen << registrar.Log();
    EXPECT_LT(SecondsSince(step), 1.0);
    std::string caller =
        AddLineSet("tcpcaller", 313, "sip:127.0.0.1:" + std::to_string(far.port) + ";transport=tcp");
    step = Clock::now();
    ASSERT_GT(Call(caller, "sip:far@127.0.0.1:" + std::to_string(far.port) + ";transport=tcp"), 0) << seen;
    ASSERT_TRUE(WaitEvents({{"REMOTE_CONNECT", ""}})) << seen << far.Log();
    EXPECT_LT(SecondsSince(step), 1.0);
    EXPECT_TRUE(WaitEvents({{"REMOTE_DISCONNECT", ""}})) << seen << far.Log();
    EXPECT_EQ(far.Wait(10000), 0) << far.Log();

    ASSERT_TRUE(stalled.WaitFor("closed 2", 1, 10000)) << stalled.Log();
    EXPECT_GE(SecondsSince(stalledFrom), 1.5);
    EXPECT_TRUE(nqsiptest::WaitFor([&] { return log.sink.Contains(L"does not take its data (it has taken nothing for the stall time)"); }));
}
