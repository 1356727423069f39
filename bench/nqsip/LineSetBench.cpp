// Line sets against a Kamailio on 127.0.0.1 that this program starts: the time from a new
// line set to its registered event (digest challenge included), beside the same registration
// done by baresip against the same server; and the calls per second a line set completes
// with a sipp answerer through the proxy, none failing.

#include <benchmark/benchmark.h>

#include "../../tests/peers/BaresipRegistration.h"
#include "LineSetPeerSupport.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Managers/LineManager.h"
#include "external/nqsip/Source/Utilities/Errors.h"

using namespace linesetpeer;

namespace {

// Borrowed from main, which sets it once the server has started and clears it after the
// benchmarks; they read it without a check.
Kamailio* gKamailio = nullptr;

// One registration from a fresh line set until the registered event.
void BM_LineSetRegistration(benchmark::State& state)
{
    int failed = 0;
    for (auto _ : state) {
        // Held by pointer so that the phone can be torn down while the timer is paused; its
        // construction is timed.
        auto owned = std::make_unique<Phone>("alice", gKamailio->port);
        Phone& phone = *owned;
        sLMContact contact = ContactFor(phone, "alice", 60);
        const std::string registrar = "sip:127.0.0.1:" + std::to_string(gKamailio->port);
        phone.Call([&](CLineSet& s) {
            return s.Register("alice", "alice", "s3cret", registrar.c_str(), 414, &contact, nullptr, 32, 0);
        });
        Phone::Event e;
        // The first REGISTER_RESPONSE decides: a timeout or a payload without code 200 counts as
        // failed, and the time spent waiting stays in the result.
        if (!phone.WaitEvent("REGISTER_RESPONSE", &e, 5000) || e.payload.find("&responseCode=200") == std::string::npos)
            ++failed;
        state.PauseTiming();
        owned.reset();
        state.ResumeTiming();
    }
    state.counters["failed"] = failed;
}
BENCHMARK(BM_LineSetRegistration)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// For API parameters of type char* that are only read: writing to a string literal through the
// result would be undefined behaviour.
char* T(const char* text) { return const_cast<char*>(text); }

// From the line manager's start to the registered event, through its own transport and stack.
void BM_LineManagerRegistration(benchmark::State& state)
{
    int failed = 0;
    void* queue = nullptr;
    int types[] = {kEventType};
    CreateEventQueue(0, types, 1, 64, &queue);
    const std::string registrar = "sip:127.0.0.1:" + std::to_string(gKamailio->port);
    for (auto _ : state) {
        int port = 0;
        // A port found free can be taken before the line manager binds it, so a failed start tries
        // another, up to ten times. The port leaves 0 only on success, which ends the loop.
        for (int tries = 0; tries < 10 && port == 0; ++tries) {
            const int candidate = FreeUdpPort();
            if (LineManagerStart(T("Orsavel/1"), kEventType, T("127.0.0.1"), candidate, nullptr, 0, 0) ==
                NQSIP::kSuccess)
                port = candidate;
        }
        InitializeRegLineSet(T("127.0.0.1"), kEventType, 0, 0, port, 1);
        sLMContact contact;
        std::snprintf(contact.szAddress, sizeof contact.szAddress, "sip:alice@127.0.0.1");
        contact.nPort = port;
        std::strcpy(contact.szQValue, "1");
        contact.nExpires = 60;
        RegisterUser(T("alice"), T("alice"), T("s3cret"), T(registrar.c_str()), 414, 0, &contact, nullptr, 32, 0);
        bool registered = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!registered && std::chrono::steady_clock::now() < end) {
            int count = 0;
            // Peeking first keeps GetEvent to a queue that holds something, so the loop gets back
            // to its deadline check. An event can go unseen for the 200 microseconds or so of the
            // sleep, which is part of the measured time.
            CEventManager::Slot().Use()->PeekEvents(queue, &count);
            sAPIevent e;
            if (count <= 0 || GetEvent(queue, &e) != NQSIP::kSuccess) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            char buffer[CDataManager::kMaxDataLength];
            // Goes in as the buffer's capacity and comes back as the payload's length, so it must
            // be set anew for each event.
            int length = sizeof buffer;
            // The name is compared last, so the data of other events is consumed as well. A
            // response without code 200 leaves the loop running until the deadline.
            if (e.dataId != 0 && ConsumeDataTuple(e.dataId, buffer, &length) == NQSIP::kSuccess &&
                std::string(e.eventName) == "REGISTER_RESPONSE")
                registered = std::string(buffer, (size_t)length).find("&responseCode=200") != std::string::npos;
        }
        if (!registered)
            ++failed;
        state.PauseTiming();
        LineManagerStop(0);
        state.ResumeTiming();
    }
    DestroyEventQueue(queue);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_LineManagerRegistration)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// Whether bob is registered: an OPTIONS through the proxy reaches his agent.
bool BobAnswers(int socketFd, int cseq)
{
    // The cseq goes into the branch, Call-ID and CSeq, so a probe with a new number is a new
    // transaction rather than a retransmission of the last.
    const std::string ping = nqsiptest::Crlf(
        "OPTIONS sip:bob@127.0.0.1:" + std::to_string(gKamailio->port) +
        " SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-probe" + std::to_string(cseq) +
        "\nFrom: <sip:probe@127.0.0.1>;tag=p\nTo: <sip:bob@127.0.0.1>\nCall-ID: probe-" + std::to_string(cseq) +
        "\nCSeq: " + std::to_string(cseq) + " OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)gKamailio->port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The probe's Via names its own socket, so the answer comes back to it.
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // The socket must be bound already: an unbound one would report port 0, and the answer could
    // not find its way back.
    getsockname(socketFd, (sockaddr*)&local, &len);
    std::string wire = ping;
    // The semicolon keeps the search on the Via: with the server on port 9060, the request line
    // also holds the address followed by a 9, but no semicolon right after it.
    const std::string placeholder = "127.0.0.1:9;";
    wire.replace(wire.find(placeholder), placeholder.size(), "127.0.0.1:" + std::to_string(ntohs(local.sin_port)) + ";");
    sendto(socketFd, wire.data(), wire.size(), 0, (sockaddr*)&to, sizeof to);
    pollfd p{socketFd, POLLIN, 0};
    // Fifty milliseconds without an answer, or a poll error, counts as not registered.
    if (poll(&p, 1, 50) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = recv(socketFd, buffer, sizeof buffer, 0);
    // The length test comes first, so a failed recv (-1) is never turned into a huge size; rfind
    // from 0 matches only at the start.
    return n > 12 && std::string(buffer, (size_t)n).rfind("SIP/2.0 200", 0) == 0;
}

// The same registration by baresip: from its start until the server routes to it.
void BM_BaresipRegistration(benchmark::State& state)
{
    peertest::TimeBaresipRegistration(state, gKamailio->port, FreeUdpPort(), "/tmp/linesets-baresip-", BobAnswers);
}
BENCHMARK(BM_BaresipRegistration)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Calls placed one after the other to a sipp answerer through the proxy: each is answered,
// acknowledged and hung up before the next starts.
void BM_LineSetCalls(benchmark::State& state)
{
    const int calls = (int)state.range(0);
    int failed = 0, completed = 0;
    for (auto _ : state) {
        Sipp far;
        // The -m option makes sipp exit after that many calls, which the Wait below relies on.
        far.Start({"-sf", Scenario("LineSet-uas.xml"), "-m", std::to_string(calls)});
        Phone phone("alice", gKamailio->port);
        sLMAudioFormat format;
        std::strcpy(format.szId, "0");
        std::strcpy(format.szName, "PCMU");
        format.nClockRate = 8000;
        sLMMediaConn media;
        std::strcpy(media.szMediaType, "audio");
        std::strcpy(media.szAddress, "127.0.0.1");
        media.nPort = 40000;
        std::strcpy(media.szTransport, "RTP/AVP");
        media.nFormats = 1;
        media.pFormats = &format;
        const std::string target = "sip:far@127.0.0.1:" + std::to_string(far.port);
        for (int i = 0; i < calls; ++i) {
            // Captured by reference: the line reserved in the lambda is named again below to hang
            // it up or destroy it.
            int id = -1;
            phone.Call([&](CLineSet& s) {
                s.Reserve(id, nullptr, nullptr);
                return s.NewOutgoingCall(id, target.c_str(), &media, 1, nullptr, 0, -1, nullptr, nullptr, nullptr, 0, 0,
                                         false, false, nullptr, false, false);
            });
            if (!phone.WaitEvent("REMOTE_CONNECT", nullptr, 5000)) {
                ++failed;
                phone.Call([&](CLineSet& s) { return s.DestroyLine(id); });
                continue;
            }
            phone.Call([&](CLineSet& s) { return s.Hangup(id, false); });
            if (phone.WaitEvent("LOCAL_DISCONNECT", nullptr, 5000))
                ++completed;
            else
                ++failed;
        }
        // A nonzero result adds one failure on top of the calls' own, so 200 calls can report up
        // to 201.
        if (far.Wait(10000) != 0)
            ++failed;
    }
    state.counters["failed"] = failed;
    // Only completed calls count, over wall-clock time that includes starting sipp and the phone:
    // 200 calls in 4 seconds give 50.
    state.counters["calls_per_second"] = benchmark::Counter(completed, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LineSetCalls)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!Kamailio::Installed() || !Sipp::Installed()) {
        fprintf(stderr, "kamailio and sipp are needed\n");
        return 1;
    }
    NQSIP::CreateErrorObject();
    DataManagerStart(0);
    EventManagerStart(0);
    Kamailio kamailio;
    // The password for alice must match the one the registrations give, or the server's challenge
    // is not met.
    if (!kamailio.Start({{"alice", "s3cret"}, {"bob", "b0b"}})) {
        fprintf(stderr, "kamailio did not start:\n%s\n", kamailio.Log().c_str());
        return 1;
    }
    gKamailio = &kamailio;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gKamailio = nullptr;
    EventManagerStop(0);
    DataManagerStop(0);
    return 0;
}
