// What a slow or hostile peer costs the line library's input, the CPU time of the receiving
// thread, as the program feeds it (the library started with the caller's transport, bytes entered
// where the socket callback enters them):
// - a stream's framing: 96 KB of header lines that never end (dropped at the largest message) and
//   a 64 KB message (decoded by the stack), each in reads of 10, 100 and 1,460 bytes; the figure
//   is the CPU per byte at 10-byte reads over that at 1,460-byte reads (goal at most 2), both for
//   the framing alone (the message wrapper that holds a connection's bytes) and for the whole
//   input (its hand-off lock, the pending list); and the CPU per byte in 10-byte reads of 96 KB
//   over that of 16 KB (1 when a read costs the same however much is held);
// - an SDP offer of 2,000 video formats in 16 lines with an "a=rtcp-fb" line for each (58 KB), read
//   as the line library reads a received offer, over the same offer without those lines (goal at
//   most 2).
// The sizes of one round run one after another in a turning order.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "com/kelvane/sip/message/Message.h"
#include "external/nqsip/Source/APIs/DataControl.h"
#include "external/nqsip/Source/APIs/EventControl.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Managers/LMSdp.h"
#include "external/nqsip/Source/Managers/LMSipMessage.h"
#include "external/nqsip/Source/Utilities/Errors.h"

namespace {

double ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int Discard(const char*, int length, sLMTranspAddr*) { return length; }
void* Open(const char*, int, int, int, int) { return reinterpret_cast<void*>(0x10); }
int Close(void*) { return 0; }

// The library for client 0 over callbacks that send nowhere.
class Library {
public:
    Library()
    {
        NQSIP::CreateErrorObject();
        DataManagerStart(0);
        EventManagerStart(0);
        m_callbacks.pfnSend = &Discard;
        m_callbacks.pfnOpen = &Open;
        m_callbacks.pfnClose = &Close;
        char agent[] = "Orsavel/1", address[] = "127.0.0.1";
        m_started = LineManagerStart(agent, 3002, address, 5070, &m_callbacks, 0, 0) == NQSIP::kSuccess;
    }
    ~Library()
    {
        if (m_started)
            LineManagerStop(0);
        EventManagerStop(0);
        DataManagerStop(0);
    }
    bool Started() const { return m_started; }

private:
    sLMNetworkInterface m_callbacks{};
    bool m_started = false;
};

// 96 KB of header lines after a request line, with no blank line to end them; or their first
// 16 KB.
const std::string& UnendedHeaders(bool whole = true)
{
    static const std::string text = [] {
        std::string t = "OPTIONS sip:alice@127.0.0.1:5070 SIP/2.0\r\n";
        for (int i = 0; t.size() < 96 * 1024; ++i)
            t += "X-Filler-" + std::to_string(i) + ": " + std::string(48, 'f') + "\r\n";
        return t.substr(0, 96 * 1024);
    }();
    static const std::string start = text.substr(0, 16 * 1024);
    return whole ? text : start;
}

// A whole response with a 64 KB body, which no transaction claims: the stack decodes and drops it.
const std::string& LargeMessage()
{
    static const std::string text = [] {
        const std::string body(64 * 1024, 'b');
        return "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1:5099;branch=z9hG4bKbench\r\n"
               "From: <sip:alice@127.0.0.1>;tag=a\r\nTo: <sip:bob@127.0.0.1>;tag=b\r\nCall-ID: bench@127.0.0.1\r\n"
               "CSeq: 1 OPTIONS\r\nContent-Type: text/plain\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    return text;
}

sLMTranspAddr Source(int connection)
{
    sLMTranspAddr from{};
    std::strcpy(from.addr, "127.0.0.1");
    from.port = 5099;
    from.transport = 313;
    from.connection = reinterpret_cast<void*>((uintptr_t)(0x1000 + connection));
    return from;
}

// The CPU nanoseconds of feeding the text in reads of the size, on a connection of its own:
// through the line library's input (layer 1), or to the message wrapper that frames a
// connection's bytes alone, as the input hands each read to it (layer 0).
double Feed(const std::string& text, int readSize, int connection, int layer)
{
    sLMTranspAddr from = Source(connection);
    std::string copy = text;
    CSipMessage framing;
    const double start = ThreadCpuNs();
    for (size_t at = 0; at < copy.size(); at += (size_t)readSize) {
        const int n = (int)std::min<size_t>((size_t)readSize, copy.size() - at);
        if (layer == 1) {
            InputNetworkBuffer(copy.data() + at, n, &from);
        } else {
            int next = -1;
            if (framing.ParseSipBuffer(copy.data() + at, n, 98304, next, &from) != 0)
                break;
        }
    }
    const double spent = ThreadCpuNs() - start;
    if (layer == 1)
        DropNetworkInput(from.connection);
    return spent;
}

// Arguments: the text (0 the unended header lines, 1 the 64 KB message) and the layer fed.
void BM_StreamFraming(benchmark::State& state)
{
    Library library;
    if (!library.Started()) {
        state.SkipWithError("the line library did not start");
        return;
    }
    const std::string& text = state.range(0) == 0 ? UnendedHeaders() : LargeMessage();
    const int layer = (int)state.range(1);
    const int sizes[] = {10, 100, 1460};
    double spent[3] = {0, 0, 0};
    long rounds = 0;
    int connection = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            const int i = (int)((rounds + k) % 3);
            spent[i] += Feed(text, sizes[i], ++connection, layer);
        }
        ++rounds;
    }
    const double bytes = (double)text.size() * (double)rounds;
    state.counters["ns_per_byte_10"] = spent[0] / bytes;
    state.counters["ns_per_byte_100"] = spent[1] / bytes;
    state.counters["ns_per_byte_1460"] = spent[2] / bytes;
    state.counters["ratio_10_per_1460"] = spent[0] / spent[2];
    state.SetBytesProcessed((int64_t)(bytes * 3));
}
BENCHMARK(BM_StreamFraming)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The CPU per byte of 96 KB of unended header lines over that of their first 16 KB, both in
// 10-byte reads through the line library's input: 1 when a read costs the same however much is
// held before it.
void BM_HeldFragmentGrowth(benchmark::State& state)
{
    Library library;
    if (!library.Started()) {
        state.SkipWithError("the line library did not start");
        return;
    }
    double spent[2] = {0, 0};
    long rounds = 0;
    int connection = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const int i = (int)((rounds + k) % 2);
            spent[i] += Feed(UnendedHeaders(i == 0), 10, ++connection, 1);
        }
        ++rounds;
    }
    const double perByte96 = spent[0] / ((double)UnendedHeaders().size() * (double)rounds);
    const double perByte16 = spent[1] / ((double)UnendedHeaders(false).size() * (double)rounds);
    state.counters["ns_per_byte_96k"] = perByte96;
    state.counters["ns_per_byte_16k"] = perByte16;
    state.counters["ratio_96k_per_16k"] = perByte96 / perByte16;
}
BENCHMARK(BM_HeldFragmentGrowth)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// An offer of 2,000 video formats in 16 lines of 125 (a line may name at most 128), each with its
// "a=rtcp-fb" line when asked for, in an INVITE.
std::string Offer(bool feedback)
{
    std::string media;
    for (int line = 0; line < 16; ++line) {
        std::string formats, lines;
        for (int pt = line * 125; pt < (line + 1) * 125; ++pt) {
            formats += " " + std::to_string(pt);
            if (feedback)
                lines += "a=rtcp-fb:" + std::to_string(pt) + " nack pli\r\n";
        }
        media += "m=video " + std::to_string(5006 + 2 * line) + " RTP/AVP" + formats + "\r\n" + lines;
    }
    const std::string sdp = "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media;
    return "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bKoffer\r\n"
           "From: <sip:bob@127.0.0.1>;tag=b\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: offer@127.0.0.1\r\n"
           "CSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// The CPU nanoseconds of reading the offer as the line library reads one it received: the stack's
// parse of the message and its SDP, then the line library's media lines from it.
double ReadOffer(const std::string& wire, size_t& formats)
{
    const double start = ThreadCpuNs();
    auto* handle = new com::kelvane::sip::Message();
    handle->Parse(wire.data(), (long)wire.size());
    CSipMessage message(handle);
    CSdp sdp;
    message.ExtractSDP(sdp, kLMSdpOffer);
    const double spent = ThreadCpuNs() - start;
    formats = 0;
    for (int m = 0; m < sdp.GetMediaCount(nullptr); ++m)
        for (const sLMVideoFormat& f : sdp.GetMediaConnection(m)->mVideoFormats)
            formats += (f.nRtcpFeedback & kLMRtcpFeedbackPli) != 0 ? 1 : 0;
    return spent;
}

void BM_OfferWithFeedback(benchmark::State& state)
{
    const std::string with = Offer(true), without = Offer(false);
    double spent[2] = {0, 0};
    size_t formats[2] = {0, 0};
    long rounds = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const int i = (int)((rounds + k) % 2);
            spent[i] += ReadOffer(i == 0 ? with : without, formats[i]);
        }
        ++rounds;
    }
    state.counters["offer_bytes"] = (double)with.size();
    state.counters["formats_with_pli"] = (double)formats[0];
    state.counters["ms_with"] = spent[0] / 1e6 / (double)rounds;
    state.counters["ms_without"] = spent[1] / 1e6 / (double)rounds;
    state.counters["with_per_without"] = spent[0] / spent[1];
}
BENCHMARK(BM_OfferWithFeedback)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    // Freed blocks stay with the allocator, as in a program that runs for long: each fresh
    // connection's buffer would otherwise be mapped and faulted in again, a cost of the C library's
    // trimming of an otherwise idle heap, not of the framing.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
