// Messages built here, sent to a real SIP peer (sipp's built-in answering scenario) on
// 127.0.0.1, and its answers parsed back: INVITE, 180, 200 with SDP, ACK, BYE, 200.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "MessageTestUtil.h"

extern char** environ;

using namespace com::kelvane::sip;
using namespace siptest;

namespace {

class UdpSocket {
public:
    UdpSocket() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, (sockaddr*)&a, sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, (sockaddr*)&a, &len);
        m_port = ntohs(a.sin_port);
    }
    ~UdpSocket() { close(m_fd); }
    int port() const { return m_port; }
    bool send(std::string const& aText, int aPort) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)aPort);
        return sendto(m_fd, aText.data(), aText.size(), 0, (sockaddr*)&a, sizeof a) == (ssize_t)aText.size();
    }
    // One datagram, or "" after the time-out.
    std::string receive(int aMillis) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, aMillis) <= 0) return "";
        char buf[65536];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, (size_t)n) : "";
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

int freeUdpPort() {
    UdpSocket s;
    return s.port();
}

bool haveSipp() { return access("/usr/bin/sipp", X_OK) == 0; }

// Receives until a response with the given status arrives (provisional ones in between
// are parsed too); fails the test on a parse error.
bool awaitResponse(UdpSocket& aSocket, int aStatus, Message& aOut) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        std::string text = aSocket.receive(500);
        if (text.empty()) continue;
        Message m;
        EXPECT_EQ(parse(m, text), 2) << text;
        if (m.isResponse() && m->getStatusCode() == aStatus) {
            aOut = m;
            return true;
        }
    }
    return false;
}

void fillRequest(Message& aMessage, Method::Type aMethod, int aLocalPort, int aPeerPort, char const* aBranch,
                 unsigned long aCSeq, char const* aToTag) {
    aMessage->setMethod(aMethod);
    aMessage->getRequestURI()->setURI(("sip:service@127.0.0.1:" + std::to_string(aPeerPort)).c_str());
    ViaHeader* via = aMessage->createViaHeader();
    NetAddress sentBy("127.0.0.1", aLocalPort, Transport(Transport::UDP), aMessage->getStore());
    via->setSentBy(sentBy);
    via->setBranch(aBranch);
    aMessage->createMaxForwardsHeader()->setMaxForwards(70);
    FromHeader* from = aMessage->createFromHeader();
    from->setAddress(("sip:orsavel@127.0.0.1:" + std::to_string(aLocalPort)).c_str(), Scheme::SIP, "Orsavel");
    from->setTag("peer-test-1");
    ToHeader* to = aMessage->createToHeader();
    to->setAddress(("sip:service@127.0.0.1:" + std::to_string(aPeerPort)).c_str(), Scheme::SIP, nullptr);
    if (aToTag) to->setTag(aToTag);
    aMessage->createCallIdHeader()->setCallId("peer-test-call@127.0.0.1");
    CSeqHeader* cseq = aMessage->createCSeqHeader();
    cseq->setSequenceNumber(aCSeq);
    cseq->setMethod(aMethod == Method::ACK ? Method(Method::ACK) : Method(aMethod));
    ContactHeader* contact = aMessage->createContactHeader();
    URI uri(aMessage->getStore());
    uri.setURI(("sip:orsavel@127.0.0.1:" + std::to_string(aLocalPort)).c_str());
    contact->setAddress(&uri, nullptr);
}

} // namespace

TEST(MessagePeer, CallThroughSippAnsweringScenario) {
    if (!haveSipp()) GTEST_SKIP() << "sipp is not installed";
    UdpSocket sock;
    int peerPort = freeUdpPort();
    std::string port = std::to_string(peerPort);
    char const* argv[] = {"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", port.c_str(), "-m", "1",
                          "-nostdin", "-timeout", "20s", "-timeout_error", nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&pid, "sipp", &actions, nullptr, (char* const*)argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};

    // INVITE with an SDP offer, sent until the peer is up and answers.
    Message invite;
    fillRequest(invite, Method::INVITE, sock.port(), peerPort, "z9hG4bKpeer1", 1, nullptr);
    std::string sdp = "v=0\r\no=orsavel 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    ASSERT_NE(invite->createUnknownContent("application/sdp", (long)sdp.size(), sdp.data()), nullptr);
    std::string inviteText = build(invite);
    Message ringing, ok;
    bool answered = false;
    for (int attempt = 0; attempt < 10 && !answered; ++attempt) {
        ASSERT_TRUE(sock.send(inviteText, peerPort));
        std::string first = sock.receive(1000);
        if (first.empty()) continue;
        Message m;
        ASSERT_EQ(parse(m, first), 2) << first;
        if (m->getStatusCode() == 180) ringing = m;
        answered = true;
    }
    ASSERT_TRUE(answered) << "no answer from sipp";
    ASSERT_TRUE(awaitResponse(sock, 200, ok));
    EXPECT_STREQ(ok->getCallIdHeader(0)->getCallId(), "peer-test-call@127.0.0.1");
    EXPECT_STREQ(ok->getViaHeader(0)->getBranch(), "z9hG4bKpeer1");
    EXPECT_STREQ(ok->getFromHeader(0)->getTag(), "peer-test-1");
    ASSERT_TRUE(ok->getToHeader(0)->hasTag());
    ASSERT_NE(ok->getContent(), nullptr);
    EXPECT_EQ((int)ok->getContent()->getContentType(), ContentType::SDP);
    std::string toTag = (char const*)ok->getToHeader(0)->getTag();

    Message ack;
    fillRequest(ack, Method::ACK, sock.port(), peerPort, "z9hG4bKpeer2", 1, toTag.c_str());
    ASSERT_TRUE(sock.send(build(ack), peerPort));

    Message bye;
    fillRequest(bye, Method::BYE, sock.port(), peerPort, "z9hG4bKpeer3", 2, toTag.c_str());
    ASSERT_TRUE(sock.send(build(bye), peerPort));
    Message byeOk;
    ASSERT_TRUE(awaitResponse(sock, 200, byeOk));
    EXPECT_EQ((int)byeOk->getCSeqHeader(0)->getMethod(), Method::BYE);

    // sipp exits 0 when its one call went through as scripted.
    int status = -1;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
    reaper.pid = 0;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
