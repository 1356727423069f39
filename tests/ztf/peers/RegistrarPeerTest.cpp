// The login tests' peers proving themselves: the registrar with digest users from its table over
// UDP and TCP (sipp as the user), a refused password challenged twice, TLS registration through
// our adaptor on a core started as the endpoint will start it, one of two registrars stopped and
// started again, and the registrar answers that sipp plays, read off the wire.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../peers/Registrar.h"
#include "../../peers/Sipp.h"
#include "../../runtime/RuntimeTestSupport.h"
#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../../support/EndpointCore.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "message/catalogue/Calls.h"
#include "message/signal/SignalMessages.h"

namespace {

using peertest::Registrar;
using peertest::Sipp;

// The trailing slash matters because scenario file names are appended directly.
const std::string kScenarios = std::string(ORSAVEL_SOURCE_DIR) + "/tests/peers/sipp/registrar/";

bool PeersInstalled() { return Registrar::Installed() && Sipp::Installed(); }

// sipp registering alice at the registrar with the password; its exit status (0: the scenario ran).
int SippRegister(const Registrar& registrar, const std::string& scenario, const std::string& password, bool tcp,
                 std::string& log)
{
    // A start failure returns -2 before log is written, so a caller that reuses its string still
    // sees the previous run's text. Otherwise log is replaced with this run's output, whatever the
    // exit status.
    Sipp sipp;
    sipp.calls = 1;
    sipp.tcp = tcp;
    sipp.timeout = "8s";
    // The -au and -ap values are what sipp computes its digest answer from, and -key makes the
    // registrar's realm available to the scenario under the keyword "realm".
    if (!sipp.Start({"127.0.0.1:" + std::to_string(registrar.port), "-sf", kScenarios + scenario, "-s", "alice",
                     "-au", "alice", "-ap", password, "-key", "realm", registrar.realm}))
        return -2;
    // The 15 s wait is longer than the 8 s timeout given to sipp above, so a scenario that hangs
    // is normally ended by sipp itself and still yields an exit status.
    int status = sipp.Wait(15000);
    log = sipp.Log();
    return status;
}

TEST(RegistrarPeerTest, DigestUsersFromTheTableOverUdpAndTcp)
{
    if (!PeersInstalled())
        GTEST_SKIP() << "kamailio, its SQLite module, sqlite3 or sipp is not installed";
    Registrar registrar;
    // The apostrophe in alice's password is deliberate: it would end an SQL string literal early
    // if it were pasted unquoted into a statement.
    ASSERT_TRUE(registrar.Start({{"alice", "s3cret'pw"}, {"bob", "other"}})) << registrar.Log();
    // The table keeps the digest hash only, never the password.
    const std::string table = peertest::ReadFile(registrar.dir + "/users.sqlite");
    // The database is searched as raw bytes, which works because SQLite stores text values
    // unencoded in its file.
    EXPECT_NE(table.find(registrar.Ha1({"alice", "s3cret'pw"})), std::string::npos);
    // Only the part before the apostrophe is searched for, so a password stored with its quote
    // doubled or escaped would still be found.
    EXPECT_EQ(table.find("s3cret"), std::string::npos);

    struct Case {
        const char* name;
        const char* scenario;
        const char* password;
        bool tcp;
    };
    // The refused scenarios are also expected to exit with 0, since their success is seeing the
    // refusal. "other" is bob's valid password offered for alice, so the third case shows that a
    // password counts only for its own user; "wrong" belongs to nobody.
    for (const Case& c : {Case{"UDP, right password", "register-digest-uac.xml", "s3cret'pw", false},
                          Case{"TCP, right password", "register-digest-uac.xml", "s3cret'pw", true},
                          Case{"UDP, another user's password: 401 twice", "register-refused-uac.xml", "other", false},
                          Case{"TCP, wrong password: 401 twice", "register-refused-uac.xml", "wrong", true}}) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_EQ(SippRegister(registrar, c.scenario, c.password, c.tcp, log), 0) << log << registrar.Log();
    }
}

// Both registrars know the same user, so a registration that fails at one and succeeds at the
// other can be put down to the stopped server and not to the credentials.
TEST(RegistrarPeerTest, OneOfTwoStopsAndComesBackOnItsPorts)
{
    if (!PeersInstalled())
        GTEST_SKIP() << "kamailio, its SQLite module, sqlite3 or sipp is not installed";
    Registrar primary, secondary;
    ASSERT_TRUE(primary.Start({{"alice", "secret"}})) << primary.Log();
    ASSERT_TRUE(secondary.Start({{"alice", "secret"}})) << secondary.Log();
    ASSERT_NE(primary.port, secondary.port);
    std::string log;
    EXPECT_EQ(SippRegister(primary, "register-digest-uac.xml", "secret", false, log), 0) << log;

    primary.Stop();
    EXPECT_FALSE(primary.Running());
    // Over UDP there is no refused connection to end the attempt quickly, so this step can last
    // until sipp's own timeout.
    EXPECT_NE(SippRegister(primary, "register-digest-uac.xml", "secret", false, log), 0) << "nobody answers";
    EXPECT_EQ(SippRegister(secondary, "register-digest-uac.xml", "secret", false, log), 0) << log;

    // The port is copied before Restart so that the comparison afterwards does not read the same,
    // possibly rewritten, field twice.
    const int port = primary.port;
    ASSERT_TRUE(primary.Restart()) << primary.Log();
    EXPECT_EQ(primary.port, port);
    // This run uses TCP where the earlier ones used UDP, so the restarted server must be listening
    // on that transport again too.
    EXPECT_EQ(SippRegister(primary, "register-digest-uac.xml", "secret", true, log), 0) << log;
}

// ---- the registrar's answers, played by sipp ----

// One REGISTER over UDP from a socket of our own; the answer's text, empty when none came in time.
class RawUser {
public:
    // Binding with port 0 lets the kernel pick a free one, and getsockname reads it back. The
    // number has to be known before the first request because Via, Contact and Call-ID all carry
    // it.
    RawUser()
    {
        m_Socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_Socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        getsockname(m_Socket, reinterpret_cast<sockaddr*>(&local), &length);
        m_Port = ntohs(local.sin_port);
    }
    ~RawUser() { close(m_Socket); }

    // Sends one request and waits for one datagram, with no retransmission. Call-ID and From tag
    // stay the same for the life of the object while cseq changes the branch, so a second call
    // with a higher cseq is a new transaction in the same registration sequence.
    std::string Register(int to, int cseq, int expires, int waitMs)
    {
        const std::string me = "127.0.0.1:" + std::to_string(m_Port);
        const std::string request =
            "REGISTER sip:127.0.0.1:" + std::to_string(to) + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me +
            ";branch=z9hG4bK-raw" + std::to_string(cseq) + "\r\nFrom: <sip:alice@127.0.0.1>;tag=raw\r\n" +
            "To: <sip:alice@127.0.0.1>\r\nCall-ID: raw-register@" + me + "\r\nCSeq: " + std::to_string(cseq) +
            " REGISTER\r\nContact: <sip:alice@" + me + ">\r\nExpires: " + std::to_string(expires) +
            "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(to));
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_Socket, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
        pollfd ready{m_Socket, POLLIN, 0};
        // poll gives 0 on timeout and -1 on error; both come back as an empty string, which
        // callers read as no answer.
        if (poll(&ready, 1, waitMs) <= 0)
            return "";
        char buffer[4096];
        // One recv takes one whole datagram; anything past 4096 bytes would be cut off. The text
        // is built from the count because the buffer has no terminating zero.
        const ssize_t count = recv(m_Socket, buffer, sizeof buffer, 0);
        return count > 0 ? std::string(buffer, static_cast<size_t>(count)) : "";
    }

private:
    int m_Socket;
    int m_Port = 0;
};

TEST(RegistrarPeerTest, AnswersSippPlaysAsTheRegistrar)
{
    if (!Sipp::Installed())
        GTEST_SKIP() << "sipp is not installed";
    struct Case {
        const char* scenario;
        // Flat list of keyword, value, keyword, value; an empty list passes no keywords.
        std::vector<std::string> keys;
        // Lines the answer holds (its status line first); empty: no answer at all.
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"503-retry-after.xml", {"retry_after", "30"}, {"SIP/2.0 503 Service Unavailable", "Retry-After: 30"}},
        {"503-system-busy.xml", {}, {"SIP/2.0 503 Service Unavailable - System Busy"}},
        {"500-foreign-domain.xml", {}, {"SIP/2.0 500 foreign domain"}},
        {"302-contacts.xml",
         {"contact1", "alice@127.0.0.2:5070", "contact2", "alice@127.0.0.3:5080"},
         {"SIP/2.0 302 Moved Temporarily",
          "Contact: <sip:alice@127.0.0.2:5070>;q=0.9, <sip:alice@127.0.0.3:5080>;q=0.5"}},
        {"423-min-expires.xml", {"min_expires", "3600"}, {"SIP/2.0 423 Interval Too Brief", "Min-Expires: 3600"}},
        {"no-answer.xml", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        Sipp sipp;
        sipp.calls = 1;
        std::vector<std::string> args{"-sf", kScenarios + c.scenario};
        // Turns the pairs into options: {"retry_after", "30"} becomes -key retry_after 30. Testing
        // i + 1 keeps the loop from running on an empty list or reading past an unpaired last
        // entry.
        for (size_t i = 0; i + 1 < c.keys.size(); i += 2)
            args.insert(args.end(), {"-key", c.keys[i], c.keys[i + 1]});
        ASSERT_TRUE(sipp.Start(args)) << sipp.Log();
        RawUser user;
        // The silent case always spends its full wait, so that is kept to 1.5 s; the 5 s for the
        // others is only an upper limit, as poll returns once the answer arrives. The 60 s asked
        // for is below the 3600 minimum, which is what the 423 case needs.
        const std::string answer = user.Register(sipp.port, 1, 60, c.lines.empty() ? 1500 : 5000);
        if (c.lines.empty()) {
            EXPECT_EQ(answer, "");
            // This also skips the Wait below, so sipp's exit status plays no part in the silent
            // case.
            continue;
        }
        ASSERT_FALSE(answer.empty()) << sipp.Log();
        EXPECT_EQ(answer.compare(0, c.lines[0].size(), c.lines[0]), 0) << answer;
        // The line end is part of the search, so "Retry-After: 30" is not satisfied by
        // "Retry-After: 300".
        for (const std::string& line : c.lines)
            EXPECT_NE(answer.find(line + "\r\n"), std::string::npos) << line << "\n" << answer;
        if (std::string(c.scenario) == "423-min-expires.xml") {
            // The REGISTER that asks for the minimum is granted it.
            const std::string granted = user.Register(sipp.port, 2, 3600, 5000);
            // 14 is the length of "SIP/2.0 200 OK".
            EXPECT_EQ(granted.compare(0, 14, "SIP/2.0 200 OK"), 0) << granted << sipp.Log();
            EXPECT_NE(granted.find(";expires=3600"), std::string::npos) << granted;
        }
        EXPECT_EQ(sipp.Wait(5000), 0) << sipp.Log();
    }
}

// ---- TLS through our adaptor, on the core the endpoint starts ----

TEST(RegistrarPeerTest, TlsRegistrationThroughTheAdaptor)
{
    // sipp is not required here because the adaptor itself is the registering user.
    if (!Registrar::Installed() || access(Registrar::kOpenSsl, X_OK) != 0)
        GTEST_SKIP() << "kamailio, its SQLite module, sqlite3 or openssl is not installed";
    Registrar registrar;
    ASSERT_TRUE(registrar.MakeCertificates("IP:127.0.0.1")) << peertest::ReadFile(registrar.dir + "/openssl.log");
    ASSERT_TRUE(registrar.Start({{"alice", "secret"}}, true)) << registrar.Log();
    // A CA of its own that signed nothing the registrar shows.
    Registrar stranger;
    // This one is never started; only its ca.pem is used, in the second round below.
    ASSERT_TRUE(stranger.MakeCertificates("IP:127.0.0.1"));

    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "the registrar's CA trusted" : "only another CA trusted");
        TestSupport::CEndpointCore core;
        {
            // Only the CA changes between the rounds. The phone's certificate and key come from
            // the registrar's directory both times, so a different outcome follows from trust in
            // the server alone.
            const TestSupport::CEndpointCore::Tls tls{
                peertest::ReadFile((trusted ? registrar.dir : stranger.dir) + "/ca.pem"),
                peertest::ReadFile(registrar.dir + "/phone.pem"), peertest::ReadFile(registrar.dir + "/phone.key")};
            TestSupport::CEndpointCore::Options options;
            // The options hold a pointer, not a copy, so tls has to be alive when the core starts.
            options.tls = &tls;
            ASSERT_TRUE(core.Start(options)) << core.failure;

            adaptorpeer::BusCollector collector;
            CMessageListener listener;
            // The listener must be running before the adaptor is initialised, since the adaptor is
            // given its queue id.
            ASSERT_EQ(adaptorpeer::RunListener(listener, &collector, {Msg::ctNET, Msg::ctSIG}), 0);
            adaptorpeer::BusFacade facade;
            adaptorpeer::ConfigureAlice(facade.config, 2, registrar.tlsPort);
            {
                CNQSIPAdaptor adaptor(&facade, &facade, 0);
                ASSERT_EQ(adaptor.Initialize(listener.GetQueueId()), 0);
                const int result = adaptor.Discover();
                // 0 and 2 are accepted in both rounds, 1 only when the CA is not trusted. After 2
                // the outcome is still to come as a message, which is taken from the collector and
                // handed to the adaptor by the test.
                ASSERT_TRUE(result == 0 || result == 2 || (!trusted && result == 1)) << result;
                // The connector's outcome reaches the manager's queue over the bus, as the poster carries it.
                std::unique_ptr<Msg::CBaseMessage> outcome;
                if (result == 2) {
                    outcome = collector.Take(static_cast<int>(Msg::CSocketConnectionEvent::kType));
                    ASSERT_NE(outcome, nullptr) << registrar.Log();
                    adaptor.OnMessageReceived(outcome.get());
                }
                if (!trusted) {
                    if (outcome) {
                        // A nonzero event type is the failed connection here; the line manager
                        // must stay uninitialised whether or not an event came.
                        EXPECT_NE(static_cast<int>(dynamic_cast<Msg::CSocketConnectionEvent&>(*outcome).eventType), 0);
                    }
                    EXPECT_FALSE(adaptor.IsLineManagerInitialized());
                } else {
                    ASSERT_TRUE(adaptor.IsLineManagerInitialized());
                    adaptor.Activate();
                    // The call only reports that registration is under way; the registrar's
                    // verdict arrives later as a bus message.
                    ASSERT_EQ(adaptor.StartRegistration(), eSignalResultRegistrationInProgress);
                    std::unique_ptr<Msg::CBaseMessage> response =
                        collector.Take(Msg::CSignalRegisterResponseEvent::kMessageType);
                    ASSERT_NE(response, nullptr) << registrar.Log();
                    auto* registered = dynamic_cast<Msg::CSignalRegisterResponseEvent*>(response.get());
                    ASSERT_NE(registered, nullptr);
                    EXPECT_EQ(registered->responseCode, 200) << registrar.Log();
                    // The response is fed back to the adaptor before unregistering, as nothing
                    // else in this test passes it on.
                    EXPECT_EQ(adaptor.ProcessRegistrationUpdate(registered), 0);
                    ASSERT_EQ(adaptor.StartUnregistration(), eSignalResultUnregistrationInProgress);
                    EXPECT_NE(collector.Take(Msg::CSignalUnregisterResponseEvent::kMessageType), nullptr);
                    // Called only after the unregister response has been taken off the bus.
                    adaptor.PostUnregistration();
                }
                // Teardown runs inside out: the adaptor ends and is destroyed while the listener
                // still runs, then the listener ends, and the core stops last. The nested scopes
                // enforce this order.
                adaptor.Terminate();
            }
            listener.End();
        }
        core.Stop();
    }
}

} // namespace
