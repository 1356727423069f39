// The sipp helper that every peer suite starts its scenarios with: a scenario that ends before the
// helper has seen its port bound still counts as started (a loaded machine lets a short
// registration run to its end first), while a port another program holds is still refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "Sipp.h"

namespace {

const std::string kSendOnce = std::string(ORSAVEL_SOURCE_DIR) + "/tests/peers/sipp/helper/send-once.xml";

// A UDP socket of its own on 127.0.0.1, closed on the way out.
struct UdpSocket {
    UdpSocket()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port = ntohs(a.sin_port);
    }
    ~UdpSocket() { close(fd); }
    // The next datagram's text, or empty when none came within the bound.
    std::string Receive(int milliseconds) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, milliseconds) != 1)
            return {};
        char buffer[2048];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    int fd = -1;
    int port = 0;
};

TEST(SippHelper, AScenarioThatEndsAtOnceCountsAsStartedAndReportsItsStatus)
{
    if (!peertest::Sipp::Installed())
        GTEST_SKIP() << "sipp is not installed";
    UdpSocket receiver;
    ASSERT_NE(receiver.port, 0);
    // Each run is over within milliseconds, mostly before the first look at the socket tables.
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        peertest::Sipp sipp;
        sipp.calls = 1;
        ASSERT_TRUE(sipp.Start({"-sf", kSendOnce, "127.0.0.1:" + std::to_string(receiver.port)})) << sipp.Log();
        EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
        const std::string options = receiver.Receive(10000);
        EXPECT_EQ(options.rfind("OPTIONS sip:127.0.0.1:" + std::to_string(receiver.port) + " SIP/2.0", 0), 0u)
            << options;
        // Started once: no second run sent the request again.
        EXPECT_EQ(receiver.Receive(0), "");
    }
}

TEST(SippHelper, APortAnotherProgramHoldsIsNotAStart)
{
    if (!peertest::Sipp::Installed())
        GTEST_SKIP() << "sipp is not installed";
    UdpSocket holder, receiver;
    ASSERT_NE(holder.port, 0);
    peertest::Sipp sipp;
    sipp.calls = 1;
    EXPECT_FALSE(sipp.Start({"-sf", kSendOnce, "127.0.0.1:" + std::to_string(receiver.port)}, holder.port));
    EXPECT_NE(sipp.Log().find("Unable to bind main socket"), std::string::npos) << sipp.Log();
    EXPECT_EQ(receiver.Receive(0), "");
}

} // namespace
