// The transaction layer under a small user agent, against sipp's built-in scenarios on
// 127.0.0.1: as the answering side of sipp's caller and as the caller of sipp's answerer,
// with and without packet loss.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "SipDriver.h"

extern char** environ;

namespace {

bool haveSipp() { return access("/usr/bin/sipp", X_OK) == 0; }

int freeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr*)&a, &n);
    close(fd);
    return ntohs(a.sin_port);
}

// sipp as a child process; killed on the way out if it is still running.
class SippScenario {
public:
    explicit SippScenario(std::vector<std::string> aArgs) {
        aArgs.insert(aArgs.begin(), "sipp");
        std::vector<char*> argv;
        for (auto& a : aArgs) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, "sipp", &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SippScenario() {
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool started() const { return m_pid > 0; }
    // The exit status, or -1 when sipp did not end in time.
    int wait(int aSeconds) {
        int status = 0;
        for (int i = 0; i < aSeconds * 10; ++i) {
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(100000);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
};

// sipp's own account of failed calls, for a failing test's message.
std::string readAndRemove(std::string const& aPath) {
    std::string out;
    if (FILE* f = fopen(aPath.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0 && out.size() < 20000) out.append(buf, n);
        fclose(f);
    }
    unlink(aPath.c_str());
    return out;
}

struct Case {
    char const* name;
    int lossPercent;
};

class TransactionPeer : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(TransactionPeer, SippCallerCompletesEveryCallAgainstOurAnsweringAgent) {
    if (!haveSipp()) GTEST_SKIP() << "sipp is not installed";
    int const calls = GetParam().lossPercent ? 50 : 20;
    sipdriver::Agent agent;
    int sippPort = freeUdpPort();
    std::vector<std::string> args = {"-sn", "uac", "127.0.0.1:" + std::to_string(agent.port()), "-i", "127.0.0.1",
                                     "-p", std::to_string(sippPort), "-m", std::to_string(calls), "-r", "10",
                                     "-timeout", "90s", "-timeout_error", "-nostdin"};
    std::string errors = "/tmp/orsavel-sipp-uac-" + std::to_string(sippPort) + ".log";
    args.insert(args.end(), {"-trace_err", "-error_file", errors});
    if (GetParam().lossPercent) {
        args.push_back("-lost");
        args.push_back(std::to_string(GetParam().lossPercent));
    }
    SippScenario sipp(args);
    ASSERT_TRUE(sipp.started());
    EXPECT_EQ(sipp.wait(100), 0) << "sipp reported failed calls:\n" << readAndRemove(errors);
    readAndRemove(errors);
    EXPECT_GE(agent.answered(), calls);
    // sipp's caller takes any 200 as the answer to its BYE: when loss makes us repeat a
    // 2xx to INVITE while its BYE is lost, it ends that call without a second BYE.
    if (!GetParam().lossPercent) {
        EXPECT_GE(agent.byesAnswered(), calls);
    }
    // With loss, sipp repeated what it missed and the transactions answered the repeats.
    if (GetParam().lossPercent) {
        EXPECT_GT(agent.m_retransmissions.load(), 0);
    }
    RecordProperty("retransmissions", (int)agent.m_retransmissions.load());
}

TEST_P(TransactionPeer, OurCallerCompletesEveryCallAgainstSippAnswering) {
    if (!haveSipp()) GTEST_SKIP() << "sipp is not installed";
    int const calls = GetParam().lossPercent ? 50 : 20;
    int sippPort = freeUdpPort();
    std::vector<std::string> args = {"-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(sippPort), "-m",
                                     std::to_string(calls), "-timeout", "90s", "-timeout_error", "-nostdin"};
    std::string errors = "/tmp/orsavel-sipp-uas-" + std::to_string(sippPort) + ".log";
    args.insert(args.end(), {"-trace_err", "-error_file", errors});
    if (GetParam().lossPercent) {
        args.push_back("-lost");
        args.push_back(std::to_string(GetParam().lossPercent));
    }
    SippScenario sipp(args);
    ASSERT_TRUE(sipp.started());
    usleep(300000);  // sipp binds its port
    sipdriver::Agent agent;
    // sipp's answerer takes a BYE only after its ACK: a call stays up long enough for an
    // ACK that loss took to be sent again on the repeated 200.
    agent.setHoldTime(1500);
    for (int i = 0; i < calls; ++i) {
        ASSERT_TRUE(agent.call(sippPort));
        usleep(50000);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (agent.done() + agent.failed() < calls && std::chrono::steady_clock::now() < end) usleep(100000);
    int status = sipp.wait(30);
    std::string sippErrors = readAndRemove(errors);
    // sipp's answering scenario does not take a repeated INVITE once it has sent its 200
    // (it aborts the call "while expecting 'ACK'", also without loss): when loss took both
    // its 180 and 200, our INVITE goes out again and sipp drops that call. And it keeps a
    // call for 4 s after its 200 to BYE, while our BYE is resent for 32 s: when loss takes
    // that 200 and the repeats within 4 s, sipp counts the call complete and we time out.
    // Each such call must be accounted for by sipp itself.
    long sippAborted = 0, byeUnanswered = 0;
    std::string failures = agent.failures();
    for (size_t at = 0; (at = failures.find("timeout ", at)) != std::string::npos;) {
        at += 8;
        std::string line = failures.substr(at, failures.find('\n', at) - at);
        std::string cid = line.substr(line.find(' ') + 1);
        const bool abortedBySipp =
            sippErrors.find("Call-Id '" + cid + "': while expecting 'ACK'") != std::string::npos;
        // When sipp aborts on our repeated INVITE after its 200 reached us, our call is
        // established and it is our BYE that goes unanswered.
        if ((line.rfind("INVITE ", 0) == 0 || line.rfind("BYE ", 0) == 0) && abortedBySipp)
            ++sippAborted;
        else if (line.rfind("BYE ", 0) == 0 && sippErrors.find(cid) == std::string::npos) ++byeUnanswered;
    }
    EXPECT_EQ(agent.done() + sippAborted + byeUnanswered, calls) << failures << sippErrors;
    EXPECT_EQ(agent.failed(), sippAborted + byeUnanswered) << failures << sippErrors;
    if (!sippAborted) {
        EXPECT_EQ(status, 0) << "sipp reported failed calls:\n" << sippErrors;
    }
    if (!GetParam().lossPercent) {
        EXPECT_EQ(agent.done(), calls);
    }
    RecordProperty("bye_unanswered", (int)byeUnanswered);
    RecordProperty("sipp_aborted", (int)sippAborted);
    // With loss, our requests went out more than once per call and repeated 2xx were re-ACKed.
    if (GetParam().lossPercent) {
        EXPECT_GT(agent.transport().m_sent.load(), 3L * calls);
    }
    RecordProperty("sent", (int)agent.transport().m_sent.load());
}

INSTANTIATE_TEST_SUITE_P(Loss, TransactionPeer, ::testing::Values(Case{"clean", 0}, Case{"lost10", 10}),
                         [](auto const& aInfo) { return std::string(aInfo.param.name); });
