// What an offer of many formats costs, as CPU time, at 1,000, 5,000 and 12,500 formats (the largest
// fills one datagram), the sizes of a round in turning order; the goal is a cost per format within
// 2 across the sizes (`ratio_most_per_least`):
// - BM_OfferRefused: an INVITE from the proxy's address whose one audio line names that many
//   formats, fed to the line library's input as the program feeds it (over TCP, whose transactions
//   end at their answers, so that a long run never fills the transaction map), up to its 488: the
//   CPU of every thread of the program. A message costs as much again whatever its formats (its
//   headers, its transaction, the 488, the hand-over between threads), so the figure is the cost of
//   each format beyond those of the smallest offer refused (129 formats) in the same round; the
//   whole cost per format is reported too. Beside it, a normal offer (two formats) taken up to the
//   call's report to the application: `refused_12500_per_normal`, and both per byte received.
// - BM_FormatsRead/<layout>: an SDP of that many formats, each with its rtpmap, fmtp and rtcp-fb
//   lines, read by the stack and then by the line library as a received offer: all in one media
//   line (layout 0: the stack matches every line to its format; the line library refuses the
//   line unread) or in lines of 128 formats (layout 1: read whole).

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "com/kelvane/sip/message/Message.h"
#include "external/nqsip/Source/APIs/DataControl.h"
#include "external/nqsip/Source/APIs/EventControl.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Managers/EventManager.h"
#include "external/nqsip/Source/Managers/LMSdp.h"
#include "external/nqsip/Source/Managers/LMSipMessage.h"
#include "external/nqsip/Source/Utilities/Errors.h"

namespace {

constexpr int kSizes[] = {1000, 5000, 12500};
constexpr int kEventType = 3002;
const char* const kLineSet = "sip:alice@127.0.0.1:5070";

double ProcessCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

double ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

// The 488s the library sent, for the benchmark to wait on.
struct Sent {
    std::mutex lock;
    std::condition_variable changed;
    long refused = 0;
};
Sent gSent;

int Record(const char* bytes, int length, sLMTranspAddr*)
{
    if (length > 12 && std::strncmp(bytes, "SIP/2.0 488 ", 12) == 0) {
        std::lock_guard<std::mutex> g(gSent.lock);
        ++gSent.refused;
        gSent.changed.notify_all();
    }
    return length;
}
void* Open(const char*, int, int, int, int) { return reinterpret_cast<void*>(0x10); }
int Close(void*) { return 0; }

// Until the count of that kind has passed the one given.
void WaitPast(long Sent::*count, long before)
{
    std::unique_lock<std::mutex> g(gSent.lock);
    gSent.changed.wait(g, [&] { return gSent.*count > before; });
}
long Count(long Sent::*count)
{
    std::lock_guard<std::mutex> g(gSent.lock);
    return gSent.*count;
}

char* Text(const char* text) { return const_cast<char*>(text); }

// The library for client 0 with alice's line set, whose proxy is the address the offers come from,
// and a queue for the line set's events.
class Library {
public:
    Library()
    {
        NQSIP::CreateErrorObject();
        DataManagerStart(0);
        EventManagerStart(0);
        m_callbacks.pfnSend = &Record;
        m_callbacks.pfnOpen = &Open;
        m_callbacks.pfnClose = &Close;
        m_started = LineManagerStart(Text("Orsavel/1"), kEventType, Text("127.0.0.1"), 5070, &m_callbacks, 0, 0) ==
                        NQSIP::kSuccess &&
                    InitializeLineSet(Text("127.0.0.1"), Text(kLineSet), 313, Text("Orsavel/1"), kEventType, 0, 0, 5070,
                                      1) == NQSIP::kSuccess &&
                    SetDefaultProxy(Text(kLineSet), Text(""), Text("127.0.0.1:5099"), 0) == NQSIP::kSuccess &&
                    SetDefaultLineSet(Text(kLineSet), 0) == NQSIP::kSuccess;
        int types[] = {kEventType};
        m_started = m_started && CreateEventQueue(0, types, 1, 64, &m_queue) == NQSIP::kSuccess;
    }
    ~Library()
    {
        if (m_queue)
            DestroyEventQueue(m_queue);
        LineManagerStop(0);
        EventManagerStop(0);
        DataManagerStop(0);
    }
    bool Started() const { return m_started; }
    // The next event's name.
    std::string NextEvent()
    {
        sAPIevent e{};
        return GetEvent(m_queue, &e) == NQSIP::kSuccess ? e.eventName : "";
    }

private:
    sLMNetworkInterface m_callbacks{};
    void* m_queue = nullptr;
    bool m_started = false;
};

std::string Session(const std::string& media)
{
    return "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media;
}

// One audio line of that many formats, payload types taken in turn from 0 to 127 (four bytes a
// format, as in a datagram of the most a peer can send).
std::string OneLine(int formats)
{
    std::string line = "m=audio 4000 RTP/AVP";
    for (int i = 0; i < formats; ++i)
        line += " " + std::to_string(i % 128);
    return Session(line + "\r\n");
}

std::string Request(const std::string& method, int call, const std::string& sdp)
{
    const std::string id = std::to_string(call);
    std::string text = method + " sip:alice@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5099;branch=z9hG4bKf" +
                       id + "\r\nFrom: <sip:bob@127.0.0.1:5099>;tag=b" + id +
                       "\r\nTo: <sip:alice@127.0.0.1:5070>\r\nCall-ID: formats" + id + "@127.0.0.1\r\nCSeq: 1 " +
                       method + "\r\nMax-Forwards: 70\r\nContact: <sip:bob@127.0.0.1:5099>\r\n";
    if (sdp.empty())
        return text + "Content-Length: 0\r\n\r\n";
    return text + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// The ACK of a final answer other than 2xx, with the INVITE's branch, so that its transaction ends.
std::string Ack(int call)
{
    const std::string id = std::to_string(call);
    return "ACK sip:alice@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5099;branch=z9hG4bKf" + id +
           "\r\nFrom: <sip:bob@127.0.0.1:5099>;tag=b" + id + "\r\nTo: <sip:alice@127.0.0.1:5070>;tag=x\r\nCall-ID: formats" +
           id + "@127.0.0.1\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

void Feed(const std::string& wire)
{
    sLMTranspAddr from{};
    std::strcpy(from.addr, "127.0.0.1");
    from.port = 5099;
    from.transport = 313;
    from.connection = reinterpret_cast<void*>(0x20);
    std::string copy = wire;
    InputNetworkBuffer(copy.data(), (int)copy.size(), &from);
}

void BM_OfferRefused(benchmark::State& state)
{
    Library library;
    if (!library.Started()) {
        state.SkipWithError("the line library did not start");
        return;
    }
    // The sizes measured, and the smallest refused, whose cost is that of any refused message.
    const int sizes[] = {kSizes[0], kSizes[1], kSizes[2], (int)CSdp::kMaxFormatsPerMedia + 1};
    std::string offers[4];
    for (int i = 0; i < 4; ++i)
        offers[i] = OneLine(sizes[i]);
    const std::string normal = Session("m=audio 4000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n");
    double spent[4] = {0, 0, 0, 0}, normalSpent = 0;
    long rounds = 0;
    int call = 0;
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) {
            const int i = (int)((rounds + k) % 4);
            const std::string wire = Request("INVITE", ++call, offers[i]);
            const long before = Count(&Sent::refused);
            const double start = ProcessCpuNs();
            Feed(wire);
            WaitPast(&Sent::refused, before);
            spent[i] += ProcessCpuNs() - start;
            Feed(Ack(call));
        }
        // A call offered and reported, then cancelled outside the measure.
        const std::string wire = Request("INVITE", ++call, normal);
        const double start = ProcessCpuNs();
        Feed(wire);
        while (library.NextEvent() != "INCOMING_CALL") {
        }
        normalSpent += ProcessCpuNs() - start;
        Feed(Request("CANCEL", call, ""));
        while (library.NextEvent() != "REMOTE_DISCONNECT") {
        }
        Feed(Ack(call));
        ++rounds;
    }
    double least = 1e300, most = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(sizes[i]);
        state.counters["ns_per_format_" + n] = spent[i] / (double)rounds / sizes[i];
        const double added = (spent[i] - spent[3]) / (double)rounds / (sizes[i] - sizes[3]);
        state.counters["ns_per_added_format_" + n] = added;
        least = std::min(least, added);
        most = std::max(most, added);
    }
    state.counters["ratio_most_per_least"] = most / least;
    state.counters["us_refused_129"] = spent[3] / (double)rounds / 1e3;
    state.counters["us_refused_12500"] = spent[2] / (double)rounds / 1e3;
    state.counters["us_normal"] = normalSpent / (double)rounds / 1e3;
    state.counters["refused_12500_per_normal"] = spent[2] / normalSpent;
    // Per byte of the INVITE: the refusal reads the large one at a cost the normal one's bytes exceed.
    state.counters["ns_per_byte_refused_12500"] = spent[2] / (double)rounds / (double)Request("INVITE", 1, offers[2]).size();
    state.counters["ns_per_byte_normal"] = normalSpent / (double)rounds / (double)Request("INVITE", 1, normal).size();
}
BENCHMARK(BM_OfferRefused)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// That many video formats, each with its rtpmap, fmtp and rtcp-fb lines, in lines of `perLine`.
std::string Described(int formats, int perLine)
{
    std::string media;
    for (int first = 0; first < formats; first += perLine) {
        const int last = std::min(formats, first + perLine);
        std::string line = "m=video " + std::to_string(4000 + 2 * (first / perLine)) + " RTP/AVP", lines;
        for (int f = first; f < last; ++f) {
            const std::string pt = std::to_string(f % 32768);
            line += " " + pt;
            lines += "a=rtpmap:" + pt + " H264/90000\r\na=fmtp:" + pt + " profile-level-id=42e01f;packetization-mode=1\r\n"
                     "a=rtcp-fb:" + pt + " nack pli\r\n";
        }
        media += line + "\r\n" + lines;
    }
    return Request("INVITE", 1, Session(media));
}

// Arguments: the layout (0 one media line, 1 lines of 128 formats).
void BM_FormatsRead(benchmark::State& state)
{
    NQSIP::CreateErrorObject();
    const int perLine = state.range(0) == 0 ? 1 << 30 : (int)CSdp::kMaxFormatsPerMedia;
    std::string offers[3];
    for (int i = 0; i < 3; ++i)
        offers[i] = Described(kSizes[i], perLine);
    double spent[3] = {0, 0, 0};
    long rounds = 0, read = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            const int i = (int)((rounds + k) % 3);
            const double start = ThreadCpuNs();
            auto* handle = new com::kelvane::sip::Message();
            handle->Parse(offers[i].data(), (long)offers[i].size());
            CSipMessage message(handle);
            CSdp sdp;
            message.ExtractSDP(sdp, kLMSdpOffer);
            spent[i] += ThreadCpuNs() - start;
            for (int m = 0; m < sdp.GetMediaCount(nullptr); ++m)
                read += sdp.GetMediaConnection(m)->GetFormatCount();
        }
        ++rounds;
    }
    double least = 1e300, most = 0;
    for (int i = 0; i < 3; ++i) {
        const double perFormat = spent[i] / (double)rounds / kSizes[i];
        state.counters["ns_per_format_" + std::to_string(kSizes[i])] = perFormat;
        least = std::min(least, perFormat);
        most = std::max(most, perFormat);
    }
    state.counters["ratio_most_per_least"] = most / least;
    // Every format read in lines of 128; none in one line, which is refused.
    state.counters["formats_read_per_round"] = (double)read / (double)rounds;
}
BENCHMARK(BM_FormatsRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    // Freed blocks stay with the allocator, as in a program that runs for long.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
