// Calls between the line manager and sipp on 127.0.0.1 where messages repeat or get lost: a
// 200 that sipp sends again is acknowledged again, and so is a 486 to a re-INVITE repeated after
// its transaction ended; a BYE sent again gets its 200 again, 200
// calls each way at 10 % loss all end cleanly, and the checks of received requests (420 for
// an unknown required extension, 500 for a CSeq below the last, Allow in the 200 to OPTIONS).
// Each case runs over UDP on the library's own socket, over UDP on the caller's socket (the
// send callback and InputNetworkBuffer), and over TCP; the repeated 200 also through Kamailio.
// Over UDP sipp is pointed at the phone's listening port for what it sends first.

#include <set>

#include "LineSetPeerSupport.h"

using namespace linesetpeer;

namespace {

enum class Mode { kUdpOwn, kUdpCaller, kTcp };

std::string ModeName(const ::testing::TestParamInfo<Mode>& info)
{
    switch (info.param) {
    case Mode::kUdpOwn:
        return "UdpOwnSocket";
    case Mode::kUdpCaller:
        return "UdpCallerSocket";
    default:
        return "Tcp";
    }
}

// The caller's UDP socket: what the library sends goes out of it, what arrives on it is handed
// to the library. One at a time, reached by the library's callbacks.
class CallerSocket {
public:
    static constexpr uintptr_t kConnection = 0x7100;

    bool Open()
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_socket, (sockaddr*)&a, sizeof a) != 0)
            return false;
        socklen_t len = sizeof a;
        getsockname(m_socket, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
        s_active.store(this);
        return true;
    }
    void StartReading() { m_reader = std::thread([this] { Read(); }); }
    // Stops reading; the library must be stopped after this, never before.
    void Close()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
    }
    ~CallerSocket()
    {
        Close();
        s_active.store(nullptr);
        if (m_socket >= 0)
            close(m_socket);
    }

    static int Send(const char* bytes, int length, sLMTranspAddr* to)
    {
        CallerSocket* self = s_active.load();
        if (!self || !to)
            return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)to->port);
        if (inet_pton(AF_INET, to->addr, &a.sin_addr) != 1)
            return 0;
        const std::string text(bytes, (size_t)length);
        if (text.rfind("SIP/2.0 200", 0) == 0 && Contains(text, " INVITE\r\n"))
            ++self->okToInvite;
        return (int)sendto(self->m_socket, bytes, (size_t)length, 0, (sockaddr*)&a, sizeof a);
    }
    static void* OpenConnection(const char*, int, int, int, int) { return reinterpret_cast<void*>(kConnection); }
    static int CloseConnection(void*) { return 0; }

    int port = 0;
    // 200s to an INVITE sent so far.
    std::atomic<int> okToInvite{0};

private:
    void Read()
    {
        std::vector<char> buffer(65536);
        while (!m_stop) {
            pollfd p{m_socket, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(m_socket, buffer.data(), buffer.size(), 0, (sockaddr*)&from, &len);
            if (n <= 0)
                continue;
            sLMTranspAddr source{};
            inet_ntop(AF_INET, &from.sin_addr, source.addr, sizeof source.addr);
            source.port = ntohs(from.sin_port);
            source.transport = 414;
            source.connection = reinterpret_cast<void*>(kConnection);
            InputNetworkBuffer(buffer.data(), (int)n, &source);
        }
    }

    static inline std::atomic<CallerSocket*> s_active{nullptr};
    int m_socket = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

class CallRetransmission : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        if (!Sipp::Installed())
            GTEST_SKIP() << "sipp not installed";
        NQSIP::CreateErrorObject();
        ASSERT_EQ(DataManagerStart(0), NQSIP::kSuccess);
        ASSERT_EQ(EventManagerStart(0), NQSIP::kSuccess);
        m_tcp = GetParam() == Mode::kTcp;
        sippPort = peertest::FreePort(m_tcp ? SOCK_STREAM : SOCK_DGRAM);
        ASSERT_NE(sippPort, 0);
        if (GetParam() == Mode::kUdpCaller) {
            ASSERT_TRUE(m_caller.Open());
            sLMNetworkInterface callbacks;
            callbacks.pfnSend = &CallerSocket::Send;
            callbacks.pfnOpen = &CallerSocket::OpenConnection;
            callbacks.pfnClose = &CallerSocket::CloseConnection;
            ASSERT_EQ(LineManagerStart(T("Orsavel/1"), 3002, T("127.0.0.1"), m_caller.port, &callbacks, 0, 0),
                      NQSIP::kSuccess);
            port = m_caller.port;
            m_caller.StartReading();
        } else {
            for (int tries = 0; tries < 10 && port == 0; ++tries) {
                const int candidate = FreeUdpPort();
                if (LineManagerStart(T("Orsavel/1"), 3002, T("127.0.0.1"), candidate, nullptr, 0, 0) ==
                    NQSIP::kSuccess)
                    port = candidate;
            }
            ASSERT_NE(port, 0);
        }
        int types[] = {3002};
        ASSERT_EQ(CreateEventQueue(0, types, 1, 1024, &m_queue), NQSIP::kSuccess);
        const int transport = m_tcp ? 313 : 414;
        name = "sip:alice@127.0.0.1:" + std::to_string(port);
        ASSERT_EQ(InitializeLineSet(T("127.0.0.1"), name.data(), transport, T("Orsavel/1"), 3002, 0, 0, port, 1),
                  NQSIP::kSuccess);
        // sipp stands where the proxy would: the phone's calls go to it.
        std::string proxy = "127.0.0.1:" + std::to_string(sippPort);
        ASSERT_EQ(SetDefaultProxy(name.data(), T(""), proxy.data(), 0), NQSIP::kSuccess);
        m_agent = std::thread([this] { RunAgent(); });
    }
    void TearDown() override
    {
        m_stopAgent = true;
        if (m_agent.joinable())
            m_agent.join();
        m_caller.Close();
        StopLineManager(m_queue);
    }

    // sipp's options for 200 calls at 10 % loss. A stream loses nothing, and sipp resends nothing
    // over one: over TCP the calls run without loss.
    std::vector<std::string> Lossy(std::vector<std::string> args) const
    {
        if (!m_tcp)
            args.insert(args.end(), {"-lost", "10", "-max_invite_retrans", "10", "-max_non_invite_retrans", "10"});
        return args;
    }

    // sipp with a scenario against the phone; the phone's listening port is [$phone], and over
    // UDP sipp answers there rather than to the source port of the phone's requests.
    bool StartSipp(Sipp& sipp, const char* scenario, std::vector<std::string> extra)
    {
        std::vector<std::string> args{"127.0.0.1:" + std::to_string(port), "-sf", Scenario(scenario), "-set", "phone",
                                      std::to_string(port)};
        if (!m_tcp) {
            args.push_back("-set");
            args.push_back("udp");
            args.push_back("1");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        sipp.tcp = m_tcp;
        sipp.timeout = "60s";
        sipp.traceMessages = false;
        return sipp.Start(args, sippPort);
    }

    // Places a call to sipp on a new line; the line id, or -1.
    int Call()
    {
        int id = -1;
        if (LineReserve(name.data(), &id, nullptr, T("Alice"), 0) != NQSIP::kSuccess)
            return -1;
        const std::string target = "sip:bob@127.0.0.1:" + std::to_string(sippPort);
        Audio audio;
        if (LineMakeCall(name.data(), id, T(target.c_str()), &audio.media, 1, nullptr, 0, -1, nullptr, nullptr,
                         nullptr, 0, 0, false, false, 0, false, false) != NQSIP::kSuccess)
            return -1;
        m_placed.push_back(id);
        return id;
    }

    int Count(const std::string& eventName)
    {
        std::lock_guard<std::mutex> hold(m_eventsLock);
        int n = 0;
        for (auto& e : m_events)
            n += e.first == eventName;
        return n;
    }
    // Until that many events of the name were taken (the agent takes them a moment after sipp ends).
    bool Reaches(const std::string& eventName, int n)
    {
        return nqsiptest::WaitFor([&] { return Count(eventName) >= n; }, 5000) && Count(eventName) == n;
    }
    std::string Events()
    {
        std::lock_guard<std::mutex> hold(m_eventsLock);
        std::string out = "events:";
        for (auto& e : m_events)
            out += " " + e.first + "/" + std::to_string(e.second);
        return out;
    }
    // Lines still held of those the test placed or was told of, asked through the function
    // interface (under the line manager's lock): a line that is gone is an invalid line number.
    int Lines()
    {
        std::set<int> ids(m_placed.begin(), m_placed.end());
        {
            std::lock_guard<std::mutex> hold(m_eventsLock);
            for (auto& e : m_events)
                if (e.second > 0)
                    ids.insert(e.second);
        }
        int left = 0;
        for (int id : ids) {
            Audio audio;
            left += LineGetMediaConnection(name.data(), id, 0, &audio.media, 0) != LMError(11);
        }
        return left;
    }
    bool NoLineLeft(int milliseconds) { return nqsiptest::WaitFor([&] { return Lines() == 0; }, milliseconds); }

    std::string name;
    int port = 0;
    int sippPort = 0;
    CallerSocket m_caller;

private:
    // Takes every event of the line manager and answers each incoming call at once.
    void RunAgent()
    {
        while (!m_stopAgent) {
            std::string taken, payload;
            if (!TakeEvent(m_queue, taken, payload)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const size_t at = payload.find("lineNumber=");
            const int line = at == std::string::npos ? -1 : std::atoi(payload.c_str() + at + 11);
            {
                std::lock_guard<std::mutex> hold(m_eventsLock);
                m_events.emplace_back(taken, line);
            }
            if (taken == "INCOMING_CALL") {
                Audio audio;
                LineAnswer(name.data(), line, T("Alice"), &audio.media, 1, nullptr, 0, false);
            }
        }
    }

    bool m_tcp = false;
    void* m_queue = nullptr;
    std::thread m_agent;
    std::atomic<bool> m_stopAgent{false};
    std::vector<int> m_placed;
    std::mutex m_eventsLock;
    std::vector<std::pair<std::string, int>> m_events;
};

} // namespace

TEST_P(CallRetransmission, RepeatedOkIsAcknowledgedEachTime)
{
    Sipp sipp;
    ASSERT_TRUE(StartSipp(sipp, "Retrans-uas-ok-repeated.xml", {"-m", "1"})) << sipp.Log();
    ASSERT_GT(Call(), 0);
    // sipp sends its 200 eleven times and waits for an ACK after each, then hangs up.
    EXPECT_EQ(sipp.Wait(40000), 0) << sipp.Log() << Events();
    EXPECT_TRUE(Reaches("REMOTE_CONNECT", 1)) << Events();
    EXPECT_TRUE(Reaches("REMOTE_DISCONNECT", 1)) << Events();
    EXPECT_TRUE(NoLineLeft(5000));
}

// sipp refuses the phone's re-INVITE with 486 and sends the 486 ten times more after the
// transaction has ended, which over TCP is at its ACK: each repeat is acknowledged from the line's
// dialog with the re-INVITE's branch and CSeq (sipp checks both), only the first is reported, and
// the call goes on until sipp hangs up. Over UDP the transaction answers repeats itself for 32 s,
// and sipp takes each ACK, the same bytes as the one before, for a retransmission of it: over
// TCP only.
class CallRetransmissionOverTcp : public CallRetransmission {};

TEST_P(CallRetransmissionOverTcp, RepeatedRefusalOfAReInviteIsAcknowledgedEachTime)
{
    Sipp sipp;
    ASSERT_TRUE(StartSipp(sipp, "Retrans-uas-reinvite-486-repeated.xml", {"-m", "1", "-set", "pause", "200"}))
        << sipp.Log();
    const int id = Call();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(nqsiptest::WaitFor([&] { return Count("REMOTE_CONNECT") == 1; }, 10000)) << Events();
    Audio hold;
    hold.media.nDirection = 401;
    ASSERT_EQ(LineRenegotiateMedia(name.data(), id, &hold.media, 1, nullptr, 0, false), NQSIP::kSuccess);
    EXPECT_EQ(sipp.Wait(90000), 0) << sipp.Log() << Events();
    EXPECT_TRUE(Reaches("REMOTE_ERROR", 1)) << Events();
    EXPECT_TRUE(Reaches("REMOTE_DISCONNECT", 1)) << Events();
    EXPECT_TRUE(NoLineLeft(5000));
}

TEST_P(CallRetransmission, OkIsResentUntilTheLateAck)
{
    Sipp sipp;
    ASSERT_TRUE(StartSipp(sipp, "Retrans-uac-late-ack.xml", {"-m", "1"})) << sipp.Log();
    EXPECT_EQ(sipp.Wait(40000), 0) << sipp.Log() << Events();
    EXPECT_TRUE(Reaches("REMOTE_CONNECT_ACK", 1)) << Events();
    EXPECT_TRUE(Reaches("REMOTE_DISCONNECT", 1)) << Events();
    EXPECT_TRUE(NoLineLeft(5000));
    if (GetParam() == Mode::kUdpCaller) {
        // What the phone sent is seen here: the 200 went out again (at 1 and 2 s), and the ACK
        // stopped it for the 2.5 s until the BYE (a resend every 4 s would give 4 or more).
        EXPECT_GE(m_caller.okToInvite.load(), 2) << sipp.Log();
        EXPECT_LE(m_caller.okToInvite.load(), 3) << sipp.Log();
    }
}

TEST_P(CallRetransmission, RepeatedByeGetsTheSameOk)
{
    Sipp sipp;
    ASSERT_TRUE(StartSipp(sipp, "Retrans-uac-bye-repeated.xml", {"-m", "1"})) << sipp.Log();
    EXPECT_EQ(sipp.Wait(40000), 0) << sipp.Log() << Events();
    // The repeat went no further than the BYE's transaction: one end of the call is reported.
    EXPECT_TRUE(Reaches("REMOTE_DISCONNECT", 1)) << Events();
    EXPECT_TRUE(NoLineLeft(5000));
}

TEST_P(CallRetransmission, CallsFromThePeerUnderLossAllEnd)
{
    Sipp sipp;
    ASSERT_TRUE(StartSipp(sipp, "Retrans-uac-bye-repeated.xml", Lossy({"-m", "200", "-r", "50", "-l", "40"})))
        << sipp.Log();
    EXPECT_EQ(sipp.Wait(90000), 0) << sipp.Log() << Events();
    // Every call the phone took part in ended with its BYE; none waits for an ACK.
    EXPECT_TRUE(NoLineLeft(5000)) << Lines() << " lines left; " << Events();
    // A call whose ACK was lost ends by the BYE that overtakes the resent 200.
    EXPECT_TRUE(Reaches("INCOMING_CALL", 200)) << Events();
    EXPECT_TRUE(Reaches("REMOTE_DISCONNECT", 200)) << Events();
    EXPECT_EQ(Count("REMOTE_ERROR"), 0) << Events();
}

TEST_P(CallRetransmission, CallsToThePeerUnderLossAllEnd)
{
    Sipp sipp;
    ASSERT_TRUE(StartSipp(sipp, "Retrans-uas-lossy.xml", Lossy({"-m", "200"})))
        << sipp.Log();
    for (int i = 0; i < 200; ++i) {
        ASSERT_GT(Call(), 0) << i << " " << Events();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(sipp.Wait(90000), 0) << sipp.Log() << Events();
    EXPECT_TRUE(NoLineLeft(5000)) << Lines() << " lines left; " << Events();
    EXPECT_TRUE(Reaches("REMOTE_CONNECT", 200)) << Events();
    EXPECT_TRUE(Reaches("REMOTE_DISCONNECT", 200)) << Events();
}

TEST_P(CallRetransmission, ChecksOfReceivedRequests)
{
    Sipp sipp;
    ASSERT_TRUE(StartSipp(sipp, "Retrans-uac-checks.xml", {"-m", "1"})) << sipp.Log();
    // Allow in the 200 to OPTIONS, 420 naming the unknown extension, 500 for the lower CSeq.
    EXPECT_EQ(sipp.Wait(40000), 0) << sipp.Log() << Events();
    EXPECT_TRUE(Reaches("INCOMING_CALL", 1)) << Events();
    EXPECT_TRUE(NoLineLeft(5000));
}

INSTANTIATE_TEST_SUITE_P(Transports, CallRetransmission,
                         ::testing::Values(Mode::kUdpOwn, Mode::kUdpCaller, Mode::kTcp), ModeName);
INSTANTIATE_TEST_SUITE_P(Transports, CallRetransmissionOverTcp, ::testing::Values(Mode::kTcp), ModeName);

namespace {

// The phone's calls through Kamailio as its proxy, with sipp answering behind it.
class CallRetransmissionThroughProxy : public LineManagerPeer {};

} // namespace

TEST_F(CallRetransmissionThroughProxy, RepeatedOkIsAcknowledgedThroughTheProxy)
{
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("Retrans-uas-ok-repeated.xml"), "-m", "1", "-set", "phone",
                           std::to_string(port)}));
    int id = -1;
    ASSERT_EQ(LineReserve(name.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    Audio audio;
    ASSERT_EQ(MakeCall(id, "sip:far@127.0.0.1:" + std::to_string(far.port), &audio.media), NQSIP::kSuccess);
    EXPECT_FALSE(WaitEvent("REMOTE_CONNECT").empty()) << seen << far.Log() << kamailio.Log();
    // The proxy passes each repeated 200 on; the phone's ACK for each goes back through it.
    EXPECT_EQ(far.Wait(30000), 0) << far.Log() << kamailio.Log();
    EXPECT_FALSE(WaitEvent("REMOTE_DISCONNECT").empty()) << seen << far.Log();
}
