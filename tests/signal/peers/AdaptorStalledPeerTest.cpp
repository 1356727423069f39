// A peer that stops reading, through the adaptor, over TLS and over TCP: a signalling manager whose
// server is a python listener on 127.0.0.1 that accepts (over TLS: completes the handshake) and then
// never reads. Pages of 16 KB go to it
// without the sender waiting; its connection is closed once the peer passes the bound, and the loss
// is reported as the server link's. Meanwhile a second manager registers at Kamailio over TCP and
// calls sipp through it, each within a second. And connections to the phone's own port that stop
// half-way through a ClientHello, behind which an honest peer is answered within a second.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../core/LogCapture.h"
#include "../../peers/PythonPeer.h"
#include "../../peers/tls/TlsTestSupport.h"
#include "AdaptorPeerSupport.h"

namespace stalledpeer {

using namespace adaptorpeer;
using Clock = std::chrono::steady_clock;
using TlsTest::Identity;
using TlsTest::MakeIdentity;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int kStalledManager = 1;
constexpr int kPageBytes = 16 * 1024;
// The system send buffer of the stalled stream is kept small, so that the peer soon takes no more.
constexpr int kSmallBuffer = 4096;

class AdaptorStalledPeerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!Kamailio::Installed() || !Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp is not installed";
        // Connection events of both managers reach the first facade; each names its manager.
        StartTransport(&facade);
        TlsTest::WriteFile(kamailio.dir + "/stalled.pem", pki.server.CertPem());
        TlsTest::WriteFile(kamailio.dir + "/stalled.key", pki.server.KeyPem());
        source.m_pMine = &pki.phone;
        source.m_Trusted = {&pki.ca};
        SecurityUtils::CSecurityUtils::SetCertificateSource(&source);
        SecurityUtils::CSecureNetIf::SetStartDelay(0);
        SecurityUtils::CSecureNetIf::SetTrustBuiltInRoots(false);
        SecurityUtils::CSecureNetIf::SetHandshakeTimeout(3000);
        ASSERT_TRUE(netIf.SslInitialize());
        std::vector<std::string> args;
        if (Tls())
            args = {"--tls", kamailio.dir + "/stalled.pem", kamailio.dir + "/stalled.key"};
        ASSERT_TRUE(stalled.Start(std::string(ORSAVEL_TEST_DIR) + "/../../peers/stalled_listener.py", args))
            << stalled.Log();
    }
    void TearDown() override
    {
        if (stalledAdaptor)
            stalledAdaptor->Terminate();
        stalledAdaptor.reset();
        EndAdaptor(adaptor);
        Utils::CAsyncConnector::SetEventSink(nullptr);
        netIf.End();
        SecurityUtils::CSecurityUtils::SetCertificateSource(nullptr);
        CUANetworkInterface::Instance()->SetSendBounds(CUANetworkInterface::kMaxUnsentBytes,
                                                       CUANetworkInterface::kSendStallMs, 0);
    }

    static bool Tls() { return GetParam(); }

    static void Configure(CSipSignalConfigData& config, int transport, int serverPort)
    {
        ConfigureAlice(config, transport, serverPort);
        config.m_nSipPort = 0;
        config.m_nSecureSipPort = 0;
        config.m_nFastResponseTimeout = 0;
        config.m_Account.m_strDisplayName = L"Alice";
    }

    // Discovery of a manager over a stream: the connector's event for it completes it.
    static void Discover(std::unique_ptr<CNQSIPAdaptor>& made, Facade& observer, Facade& sink, int id)
    {
        made = std::make_unique<CNQSIPAdaptor>(&observer, &observer, id);
        ASSERT_EQ(made->Initialize(-1), 0);
        const int result = made->Discover();
        ASSERT_TRUE(result == 0 || result == 2) << result;
        if (result == 2) {
            Msg::CSocketConnectionEvent connected;
            ASSERT_TRUE(sink.WaitForConnection(connected));
            ASSERT_EQ(connected.targetId, id);
            ASSERT_EQ(static_cast<int>(connected.eventType), 0);
            made->OnMessageReceived(&connected);
        }
        ASSERT_TRUE(made->IsLineManagerInitialized());
        made->Activate();
    }

    // The manager whose server is the stalled listener, its stream narrowed to the bounds.
    void StartStalled(size_t maxBytes, int stallMs)
    {
        CUANetworkInterface::Instance()->SetSendBounds(maxBytes, stallMs, kSmallBuffer);
        Configure(stalledFacade.config, Tls() ? 2 : 1, stalled.port);
        Discover(stalledAdaptor, stalledFacade, facade, kStalledManager);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(stalled.WaitFor("accepted 1")) << stalled.Log();
    }

    // One page of 16 KB to the stalled peer, which the adaptor takes without waiting for it.
    void SendPage(int index)
    {
        const int line = stalledAdaptor->StartSession(false);
        ASSERT_GE(line, 0) << index;
        Utils::CStringW target;
        target.Format(L"sip:sink@127.0.0.1:%d;transport=%ls", stalled.port, Tls() ? L"tls" : L"tcp");
        Utils::CStringW text;
        std::wstring page(kPageBytes, L'x');
        text = page.c_str();
        const auto before = Clock::now();
        stalledAdaptor->SendMsg(text, target, static_cast<unsigned int>(line), true);
        EXPECT_LT(SecondsSince(before), 0.5) << index;
    }

    struct Pki {
        Identity ca = MakeIdentity("Stalled Test CA", "", nullptr, true);
        Identity server = MakeIdentity("stalled-test-server", "IP:127.0.0.1", &ca, false);
        Identity phone = MakeIdentity("stalled-test-phone", "DNS:phone.example.test", &ca, false);
    };

    Pki pki;
    Facade facade;
    Facade stalledFacade;
    Kamailio kamailio;
    Sipp sipp;
    peertest::PythonPeer stalled;
    TlsTest::TestSource source;
    SecurityUtils::CSecureNetIf netIf;
    std::unique_ptr<CNQSIPAdaptor> adaptor;
    std::unique_ptr<CNQSIPAdaptor> stalledAdaptor;
};

// With a bound of 48 KB six pages pass it once the peer's socket takes no more: the connection is
// closed at once, not after the stall time, and its loss reported.
TEST_P(AdaptorStalledPeerTest, PeerPastTheBoundLosesItsConnectionAtOnce)
{
    TestSupport::CapturedLog log;
    StartStalled(48 * 1024, 30000);
    ASSERT_FALSE(HasFatalFailure());
    const size_t mark = stalledFacade.EventCount();
    const auto start = Clock::now();
    for (int i = 0; i < 6; ++i)
        SendPage(i);
    ASSERT_GE(stalledFacade.WaitFor(Msg::CSignalNetworkErrorEvent::kMessageType, mark), 0);
    ASSERT_TRUE(stalled.WaitFor("closed 1")) << stalled.Log();
    EXPECT_LT(SecondsSince(start), 10.0);
    RecordProperty("closed_after_ms", static_cast<int>(SecondsSince(start) * 1000));
    EXPECT_TRUE(log.sink.Contains(L"does not take its data (more waits for it than the bound allows)"));
}

// With the 1 MB bound the pages wait for the writer; the connection is closed once the peer has
// taken nothing for the stall time, while the other manager registers and calls unhindered.
TEST_P(AdaptorStalledPeerTest, StalledPeerHoldsUpNoOtherLine)
{
    TestSupport::CapturedLog log;
    constexpr int kStallMs = 3000;
    StartStalled(CUANetworkInterface::kMaxUnsentBytes, kStallMs);
    ASSERT_FALSE(HasFatalFailure());
    const size_t mark = stalledFacade.EventCount();
    // The peer's last take comes after the first page: the close comes no sooner than this.
    const auto stalledFrom = Clock::now();
    for (int i = 0; i < 8; ++i)
        SendPage(i);

    ASSERT_TRUE(kamailio.Start({{"alice", "secret"}}, false)) << kamailio.Log();
    ASSERT_TRUE(sipp.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/call-uas.xml"})) << sipp.Log();
    Configure(facade.config, 1, kamailio.port);
    Discover(adaptor, facade, facade, 0);
    ASSERT_FALSE(HasFatalFailure());

    size_t step = facade.EventCount();
    auto began = Clock::now();
    ASSERT_EQ(adaptor->StartRegistration(), eSignalResultRegistrationInProgress);
    const int registered = facade.WaitFor(Msg::CSignalRegisterResponseEvent::kMessageType, step);
    ASSERT_GE(registered, 0) << kamailio.Log();
    EXPECT_EQ(facade.EventAt(static_cast<size_t>(registered)).code, 200);
    EXPECT_LT(SecondsSince(began), 1.0);
    RecordProperty("register_ms", static_cast<int>(SecondsSince(began) * 1000));
    ASSERT_EQ(adaptor->ProcessRegistrationUpdate(&facade.lastRegister), 0);

    const int line = adaptor->StartSession(false);
    ASSERT_GE(line, 0);
    Utils::CAudioConnection audio;
    audio.SetLocalAddress(Utils::CTransportAddress(Utils::CStringW(L"127.0.0.1"), 40020));
    audio.SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_AVP);
    audio.SetTxState(Utils::MEDIA_STATE_ACTIVE, true);
    audio.SetRxState(Utils::MEDIA_STATE_ACTIVE, true);
    audio.GetLocalCapabilities().AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 50, 160, 1));
    CMediaConnectionList media;
    media.Add(&audio);
    Utils::CStringW target;
    target.Format(L"sip:service@127.0.0.1:%d", sipp.port);
    step = facade.EventCount();
    began = Clock::now();
    ASSERT_EQ(adaptor->StartCallSession(target, static_cast<unsigned int>(line), -1, media, false, -1, false, false,
                                        false, false),
              0);
    ASSERT_GE(facade.WaitFor(Msg::CSignalRemoteConnectEvent::kMessageType, step), 0) << sipp.Log() << kamailio.Log();
    EXPECT_LT(SecondsSince(began), 1.0);
    RecordProperty("call_ms", static_cast<int>(SecondsSince(began) * 1000));
    step = facade.EventCount();
    ASSERT_EQ(adaptor->EndSession(static_cast<unsigned int>(line), false), 0);
    ASSERT_GE(facade.WaitFor(Msg::CSignalLocalDisconnectEvent::kMessageType, step), 0) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();

    // The stalled link goes after the stall time, not before, and within a few seconds of it.
    ASSERT_GE(stalledFacade.WaitFor(Msg::CSignalNetworkErrorEvent::kMessageType, mark, std::chrono::milliseconds(20000)), 0);
    ASSERT_TRUE(stalled.WaitFor("closed 1", 1, 10000)) << stalled.Log();
    const double stalledFor = SecondsSince(stalledFrom);
    RecordProperty("closed_after_ms", static_cast<int>(stalledFor * 1000));
    EXPECT_GE(stalledFor, kStallMs / 1000.0 - 0.1);
    EXPECT_LT(stalledFor, kStallMs / 1000.0 + 10.0);
    EXPECT_TRUE(log.sink.Contains(L"does not take its data (it has taken nothing for the stall time)"));
    // The other manager's link stayed.
    EXPECT_EQ(facade.WaitFor(Msg::CSignalNetworkErrorEvent::kMessageType, 0, std::chrono::milliseconds(0)), -1);
}

// Twelve connections to the phone's own port that stop half-way through a ClientHello (over TCP:
// the same bytes, which frame no message): an honest peer that connects behind them has its OPTIONS
// answered within a second of its connect, the TLS handshake included, while they wait.
TEST_P(AdaptorStalledPeerTest, HalfOpenHandshakesHoldUpNoHonestPeer)
{
    StartStalled(CUANetworkInterface::kMaxUnsentBytes, 30000);
    ASSERT_FALSE(HasFatalFailure());
    CSocketContext* listening = CUANetworkInterface::Instance()->GetNetworkContext(kStalledManager)->GetServSocketContext();
    ASSERT_NE(listening, nullptr);
    ASSERT_EQ(listening->GetSocket()->GetType(), Tls() ? Utils::eSocketTypeTLS : Utils::eSocketTypeTCP);
    const unsigned short port = listening->GetSocket()->GetLocalPort();
    std::vector<int> halfOpen;
    for (int i = 0; i < 12; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << i;
        const unsigned char partial[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
        ASSERT_EQ(send(fd, partial, sizeof partial, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof partial));
        halfOpen.push_back(fd);
    }
    // Queued before the honest peer's: the listener takes them first.
    Utils::CBaseSocket* made = SecurityUtils::CSocketFactory::Instance()->Instantiate(
        Tls() ? Utils::eSocketTypeTLS : Utils::eSocketTypeTCP);
    auto* honest = static_cast<Utils::CTCPSocket*>(made);
    ASSERT_NE(honest->Create(), -1);
    if (Tls())
        static_cast<SecurityUtils::CTLSSocket*>(honest)->SetPeerName("phone.example.test");
    const auto connect = Clock::now();
    const bool connected = honest->Connect("127.0.0.1", port, false);
    std::string answer;
    if (connected) {
        const std::string transport = Tls() ? "TLS" : "TCP";
        std::string options = "OPTIONS sip:alice@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\nVia: SIP/2.0/" +
                              transport + " 127.0.0.1:9;branch=z9hG4bKhonest\r\nFrom: <sip:honest@127.0.0.1>;tag=h\r\n"
                              "To: <sip:alice@127.0.0.1>\r\nCall-ID: honest@test\r\nCSeq: 1 OPTIONS\r\n"
                              "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(honest->Send(reinterpret_cast<unsigned char*>(options.data()), static_cast<int>(options.size())),
                  static_cast<int>(options.size()));
        unsigned char buffer[4096];
        while (answer.find("\r\n\r\n") == std::string::npos && SecondsSince(connect) < 10.0) {
            const int count = honest->Receive(buffer, sizeof buffer, nullptr, nullptr);
            if (count <= 0)
                break;
            answer.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(count));
        }
    }
    const double answeredAfter = SecondsSince(connect);
    honest->Close();
    honest->DecRefCount();
    for (int fd : halfOpen)
        close(fd);
    EXPECT_TRUE(connected) << "the honest peer's connect (and handshake) failed behind 12 half-open ones";
    EXPECT_EQ(answer.rfind("SIP/2.0 ", 0), 0u) << answer.substr(0, 200);
    EXPECT_LT(answeredAfter, 1.0) << "answered " << answeredAfter << " s after the connect";
    RecordProperty("answered_ms", static_cast<int>(answeredAfter * 1000));
}

INSTANTIATE_TEST_SUITE_P(Streams, AdaptorStalledPeerTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Tcp"; });

} // namespace stalledpeer
