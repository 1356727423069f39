// Digest credentials against a real registrar on 127.0.0.1 that challenges every REGISTER.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../../peers/ChildProcess.h"
#include "SipTextSupport.h"

namespace fs = std::filesystem;
using nqsiptest::ParseSip;
using nqsiptest::ParseWire;

namespace {

const char* kKamailio = "/usr/sbin/kamailio";

class KamailioDigest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kKamailio, X_OK) != 0) GTEST_SKIP() << "kamailio not installed";
        char tmpl[] = "/tmp/nqsip-kamailio-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mRunDir = tmpl;
        mSocket = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(mSocket, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(mSocket, (sockaddr*)&local, sizeof local), 0);
        socklen_t len = sizeof local;
        getsockname(mSocket, (sockaddr*)&local, &len);
        mLocalPort = ntohs(local.sin_port);

        // A port can be taken between the probe and the start: try a few.
        for (int attempt = 0; attempt < 5 && !mReady; ++attempt) {
            mPort = peertest::FreePort(SOCK_DGRAM);
            ASSERT_GT(mPort, 0);
            Start();
            mReady = WaitReady();
            if (!mReady) Stop();
        }
        ASSERT_TRUE(mReady) << "registrar did not start:\n" << LogText();
    }

    void TearDown() override {
        Stop();
        if (mSocket >= 0) close(mSocket);
        if (!mRunDir.empty()) {
            std::error_code ec;
            fs::remove_all(mRunDir, ec);
        }
    }

    void Start() {
        mKamailio.Start({kKamailio, "-f", std::string(ORSAVEL_TEST_DIR) + "/kamailio.cfg", "-DD", "-E", "-l",
                         "udp:127.0.0.1:" + std::to_string(mPort), "-Y", mRunDir, "-P", mRunDir + "/kamailio.pid",
                         "-w", mRunDir, "-m", "32", "-M", "4"},
                        mRunDir + "/kamailio.log");
    }

    void Stop() { mKamailio.Stop(); }

    std::string LogText() const { return peertest::ReadFile(mRunDir + "/kamailio.log"); }

    bool Send(const std::string& wire) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)mPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(mSocket, wire.data(), wire.size(), 0, (sockaddr*)&to, sizeof to) == (ssize_t)wire.size();
    }

    // The next datagram within the time-out, empty when none.
    std::string Receive(int timeoutMs) {
        pollfd p{mSocket, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return std::string();
        char buf[65536];
        ssize_t n = recv(mSocket, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    }

    bool WaitReady() {
        for (int i = 0; i < 40; ++i) {
            if (!mKamailio.Running()) return false;
            Send(nqsiptest::Crlf(RegisterText(1000 + i)));
            if (!Receive(250).empty()) return true;
        }
        return false;
    }

    std::string RegisterText(int cseq) {
        std::string local = "127.0.0.1:" + std::to_string(mLocalPort);
        return "REGISTER sip:127.0.0.1:" + std::to_string(mPort) + " SIP/2.0\nVia: SIP/2.0/UDP " + local +
               ";branch=z9hG4bK-nq-" + std::to_string(cseq) +
               "\nFrom: <sip:alice@example.test>;tag=f1\nTo: <sip:alice@example.test>\nCall-ID: reg-" +
               std::to_string(mLocalPort) + "@127.0.0.1\nCSeq: " + std::to_string(cseq) +
               " REGISTER\nContact: <sip:alice@" + local + ">\nMax-Forwards: 70\nExpires: 60\nContent-Length: 0\n\n";
    }

    // Sends the request (with credentials from the record when given) and returns the
    // response to that CSeq.
    std::unique_ptr<CSipMessage> Register(int cseq, sAuthenticate* auth, const char* password) {
        auto request = ParseSip(RegisterText(cseq));
        if (!request) return nullptr;
        if (auth)
            request->SetAuthenticateInfo(auth, ("sip:127.0.0.1:" + std::to_string(mPort)).c_str(), "sip:alice",
                                         password, "REGISTER");
        std::string wire;
        if (!request->ToText(wire) || !Send(wire)) return nullptr;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string got = Receive(500);
            if (got.empty()) continue;
            auto response = ParseWire(got);
            if (response && response->GetCSeqNum() == cseq) return response;
        }
        return nullptr;
    }

    static int Code(const std::unique_ptr<CSipMessage>& m) {
        int code = 0;
        if (m) m->GetResponseCode(code);
        return code;
    }

    std::string mRunDir;
    int mSocket = -1;
    int mLocalPort = 0;
    int mPort = 0;
    peertest::Process mKamailio;
    bool mReady = false;
};

} // namespace

TEST_F(KamailioDigest, ChallengedRegisterIsAcceptedAndCountsGoOn) {
    auto challenge = Register(1, nullptr, nullptr);
    ASSERT_EQ(Code(challenge), 401) << LogText();
    EXPECT_FALSE(challenge->IncludesAuthenticateHeader(true));

    sAuthenticate auth;
    auth.expectedRealm.Copy("example.test");
    ASSERT_EQ(challenge->GetAuthInfoFromChallenge(&auth, true), 1);
    EXPECT_STREQ(auth.qop.GetBuf(), "auth");

    auto ok = Register(2, &auth, "s3cret");
    EXPECT_EQ(Code(ok), 200) << LogText();
    // The same nonce again with the next count is still good.
    auto again = Register(3, &auth, "s3cret");
    EXPECT_EQ(Code(again), 200) << LogText();
    EXPECT_EQ(auth.nonceCount, 2);

    // A wrong password is challenged afresh, not accepted.
    auto wrong = Register(4, &auth, "not-it");
    EXPECT_EQ(Code(wrong), 401) << LogText();
    EXPECT_EQ(LogText().find("s3cret"), std::string::npos);
}

TEST_F(KamailioDigest, ChallengeOfAnotherRealmGetsNoCredentials) {
    auto challenge = Register(1, nullptr, nullptr);
    ASSERT_EQ(Code(challenge), 401) << LogText();
    sAuthenticate auth;
    auth.expectedRealm.Copy("corp.example");
    EXPECT_EQ(challenge->GetAuthInfoFromChallenge(&auth, true), 0);
    auto request = ParseSip(RegisterText(2));
    request->SetAuthenticateInfo(&auth, "sip:127.0.0.1", "alice", "s3cret", "REGISTER");
    EXPECT_FALSE(request->IncludesAuthenticateHeader(true));
}
