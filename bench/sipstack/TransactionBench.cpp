// Transaction throughput of the SIP stack: INVITE server transactions from the first
// request to their end, through a fake transport and clock; the steps that make up one
// transaction; and the call rate at which sipp's caller sees no failed call against our
// small user agent on loopback, beside sipp answering sipp in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../tests/peers/SipDriver.h"

extern char** environ;

using namespace com::kelvane::sip;

namespace {

// Timers that fire only when told to; a transaction's wait timers end it at once.
class BenchTimers : public TimerManager {
public:
    struct Pending {
        unsigned long key;
        void (*cb)(void*);
        void* arg;
    };
    void cancelTimer(unsigned long aKey) override {
        for (auto& p : m_pending)
            if (p.key == aKey) p.cb = nullptr;
    }
    unsigned long setTimer(int, void (*aCb)(void*), void* aArg) override {
        m_pending.push_back({++m_next, aCb, aArg});
        return m_next;
    }
    void fireAll() {
        std::vector<Pending> now;
        now.swap(m_pending);
        for (auto& p : now)
            if (p.cb) p.cb(p.arg);
    }

private:
    std::vector<Pending> m_pending;
    unsigned long m_next = 0;
};

class CountingNet : public NetworkInterface {
public:
    int sendToNetwork(char*, unsigned long aLength, NetAddress&) override {
        m_bytes += aLength;
        ++m_messages;
        return (int)aLength;
    }
    unsigned long m_bytes = 0, m_messages = 0;
};

Response answer(Request& aRequest, int aCode, char const* aReason) {
    Response r = Message::Create(_Message::DEFAULT_SIZE, _Message::SLOT_COUNT);
    _Message* m = r.get();
    _Message* q = aRequest.get();
    m->setStatusCode(aCode, aReason);
    m->copyHeader(q, Header::VIA, -1);
    m->copyHeader(q, Header::FROM, 0);
    ToHeader* to = (ToHeader*)m->copyHeader(q, Header::TO, 0);
    if (to && !to->hasTag()) to->setTag("uas1");
    m->copyHeader(q, Header::CALL_ID, 0);
    m->copyHeader(q, Header::CSEQ, 0);
    return r;
}

// The answering user: 180 and 200 to each INVITE, contexts deleted when they end.
class Answerer : public TransactionListener, public RequestHandler, public IgnorableMessageListener {
public:
    explicit Answerer(SipStack& aStack) : m_stack(aStack) {}
    TransactionContext* getTransactionContext(Request&, NetAddress const& aSource) override {
        auto* c = new TransactionContext();
        c->setDestinationAddress(aSource);
        return c;
    }
    void receivedRequest(Request& aRequest, TransactionContext* aContext) override {
        if (aRequest.get()->getMethod() != Method::INVITE) return;
        Response ringing = answer(aRequest, 180, "Ringing");
        m_stack.sendResponse(ringing, aContext);
        Response ok = answer(aRequest, 200, "OK");
        m_stack.sendResponse(ok, aContext);
    }
    void receivedResponse(Response&, TransactionContext*) override {}
    void requestTimeout(Request&, TransactionContext*) override {}
    void transactionComplete(TransactionContext* aContext) override {
        ++m_completed;
        delete aContext;
    }
    void receivedRetransmission(Message&, TransactionContext*) override {}
    void receivedStrayMessage(Message&, NetAddress const&) override { ++m_stray; }
    long m_completed = 0, m_stray = 0;

private:
    SipStack& m_stack;
};

std::string invite(long aN, char const* aTransport) {
    char buf[1024];
    int n = std::snprintf(buf, sizeof buf,
                          "INVITE sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/%s 127.0.0.1:5070;branch=z9hG4bK-b%ld\r\n"
                          "Max-Forwards: 70\r\nFrom: <sip:alice@127.0.0.1>;tag=f%ld\r\nTo: <sip:bob@127.0.0.1>\r\n"
                          "Call-ID: bench-%ld@127.0.0.1\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@127.0.0.1:5070>\r\n"
                          "Content-Length: 0\r\n\r\n",
                          aTransport, aN, aN, aN);
    return std::string(buf, (size_t)n);
}

std::string ack(long aN, char const* aTransport) {
    char buf[1024];
    int n = std::snprintf(buf, sizeof buf,
                          "ACK sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/%s 127.0.0.1:5070;branch=z9hG4bK-a%ld\r\n"
                          "Max-Forwards: 70\r\nFrom: <sip:alice@127.0.0.1>;tag=f%ld\r\nTo: <sip:bob@127.0.0.1>;tag=uas1\r\n"
                          "Call-ID: bench-%ld@127.0.0.1\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n",
                          aTransport, aN, aN, aN);
    return std::string(buf, (size_t)n);
}

// INVITE in, 180 and 200 out, ACK in (found by dialog), timer I: one whole server transaction.
void BM_InviteServerTransaction(benchmark::State& aState) {
    char const* transport = aState.range(0) ? "TCP" : "UDP";
    BenchTimers timers;
    CountingNet net;
    SipStack stack(&timers, &net, 3000);
    Answerer user(stack);
    stack.setDefaultTransactionListener(&user);
    stack.setRequestHandler(&user);
    stack.setIgnorableMessageListener(&user);
    RStoreBase store(64);
    NetAddress src("127.0.0.1", 5070, Transport(aState.range(0) ? Transport::TCP : Transport::UDP), &store);
    long n = 0;
    for (auto _ : aState) {
        std::string i = invite(n, transport), a = ack(n, transport);
        ++n;
        stack.decodeMessage(i.data(), i.size(), src);
        stack.decodeMessage(a.data(), a.size(), src);
        timers.fireAll();
    }
    if (user.m_completed != n || user.m_stray) aState.SkipWithError("a transaction did not complete");
    aState.SetItemsProcessed(n);
    aState.SetLabel(transport);
}
BENCHMARK(BM_InviteServerTransaction)->Arg(0)->Arg(1);

// The steps of one transaction, to show where its time goes.
void BM_StepParseInvite(benchmark::State& aState) {
    std::string text = invite(1, "UDP");
    for (auto _ : aState) {
        Message m;
        benchmark::DoNotOptimize(m.Parse(text.data(), (long)text.size()));
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_StepParseInvite);

void BM_StepBuildResponse(benchmark::State& aState) {
    std::string text = invite(1, "UDP");
    Request q;
    q.Parse(text.data(), (long)text.size());
    for (auto _ : aState) {
        Response r = answer(q, 200, "OK");
        char frame[3000];
        Builder out(frame, sizeof frame);
        r.get()->Build(&out);
        benchmark::DoNotOptimize(out.getLength());
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_StepBuildResponse);

void BM_StepBuildOnly(benchmark::State& aState) {
    std::string text = invite(1, "UDP");
    Request q;
    q.Parse(text.data(), (long)text.size());
    Response r = answer(q, 200, "OK");
    for (auto _ : aState) {
        char frame[3000];
        Builder out(frame, sizeof frame);
        r.get()->Build(&out);
        benchmark::DoNotOptimize(out.getLength());
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_StepBuildOnly);

// ---- sipp's call rate on loopback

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

pid_t spawnSipp(std::vector<std::string> aArgs) {
    aArgs.insert(aArgs.begin(), "sipp");
    std::vector<char*> argv;
    for (auto& a : aArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "sipp", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// sipp's exit status, or -1 when it had to be stopped.
int reap(pid_t aPid, int aSeconds) {
    for (int i = 0; i < aSeconds * 20; ++i) {
        int status = 0;
        if (waitpid(aPid, &status, WNOHANG) == aPid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(50000);
    }
    kill(aPid, SIGTERM);
    waitpid(aPid, nullptr, 0);
    return -1;
}

// One run of sipp's caller at a rate for three seconds against a target port: true when
// every call completed.
bool runCaller(int aTargetPort, int aRate) {
    int calls = aRate * 3;
    pid_t pid = spawnSipp({"-sn", "uac", "127.0.0.1:" + std::to_string(aTargetPort), "-i", "127.0.0.1", "-p",
                           std::to_string(freeUdpPort()), "-r", std::to_string(aRate), "-m", std::to_string(calls),
                           "-timeout", "30s", "-timeout_error", "-nostdin"});
    return pid > 0 && reap(pid, 40) == 0;
}

// The highest rate of a doubling series at which no call failed.
int highestCleanRate(int aTargetPort) {
    int best = 0;
    for (int rate = 100; rate <= 6400; rate *= 2) {
        if (!runCaller(aTargetPort, rate)) break;
        best = rate;
    }
    return best;
}

void BM_SippCallRateWithoutFailure(benchmark::State& aState) {
    if (access("/usr/bin/sipp", X_OK) != 0) {
        aState.SkipWithError("sipp is not installed");
        return;
    }
    long mapSize = aState.range(0);
    for (auto _ : aState) {
        int ours = 0, peers = 0;
        {
            sipdriver::Agent agent(mapSize);
            ours = highestCleanRate(agent.port());
        }
        int port = freeUdpPort();
        pid_t uas = spawnSipp({"-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(port), "-nostdin"});
        usleep(300000);
        peers = highestCleanRate(port);
        kill(uas, SIGTERM);
        waitpid(uas, nullptr, 0);
        aState.counters["agent_calls_per_s"] = ours;
        aState.counters["sipp_uas_calls_per_s"] = peers;
        aState.counters["ratio"] = peers ? (double)ours / peers : 0.0;
    }
}
// The system's map of 3000 entries, and one large enough that it never refuses: a BYE
// server transaction stays in the map for timer J (32 s over UDP).
BENCHMARK(BM_SippCallRateWithoutFailure)->Arg(3000)->Arg(200000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
