// SDP reading and writing: INVITEs whose bodies are read through to the media
// descriptions, and the bodies alone, measured beside sofia-sip's SDP parser and printer
// on the same texts in the same program.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "com/kelvane/sip/message/Message.h"
#include "com/kelvane/sip/sdp/SessionDescription.h"

#ifdef ORSAVEL_HAVE_SOFIA
#include <sofia-sip/msg.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/sip_header.h>
#endif

using namespace com::kelvane::sip;

namespace {

// Puts a CR before each LF that has none and leaves existing CR LF pairs alone, so running it
// twice changes nothing more: the 5 characters "a\nb\r\n" become the 6 of "a\r\nb\r\n".
std::string crlf(std::string const& aText) {
    std::string out;
    for (char c : aText) {
        // The test looks at the output's last character; out.empty() comes first because back() on
        // an empty string is undefined, and it also gives a leading LF its CR.
        if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        out += c;
    }
    return out;
}

// The example bodies of the SDP tests, each with CR LF line ends.
std::vector<std::string> const& bodies() {
    // The folder is read once, on the first call; later calls return the same vector, so
    // references into it stay good until the program ends.
    static std::vector<std::string> out = [] {
        std::vector<std::string> texts;
        std::string dir = ORSAVEL_SIPSTACK_DATA "/sdp";
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                // The size test keeps n.size() - 4 from wrapping round on short names such as "."
                // and also drops a file called just ".sdp".
                if (n.size() > 4 && n.substr(n.size() - 4) == ".sdp") names.push_back(n);
            }
            closedir(d);
        }
        // readdir promises no order; sorting gives every run the same sequence, and so the same
        // branch number for each body in invites().
        std::sort(names.begin(), names.end());
        for (auto const& n : names) {
            std::ifstream f(dir + "/" + n, std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            texts.push_back(crlf(ss.str()));
        }
        if (texts.empty()) std::fprintf(stderr, "SdpParseBench: no bodies found under %s\n", dir.c_str());
        return texts;
    }();
    return out;
}

// Each body as the offer of an INVITE.
std::vector<std::string> const& invites() {
    static std::vector<std::string> out = [] {
        std::vector<std::string> msgs;
        int n = 0;
        for (auto const& b : bodies()) {
            ++n;
            // The Content-Length counts the body after crlf() has added its CRs, so it matches the
            // bytes appended behind the blank line. The running number ends the Via branch, which
            // makes it differ from message to message.
            msgs.push_back("INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP client.atlanta.example.com:5060;branch=z9hG4bK74bf9" + std::to_string(n) +
                           "\r\nMax-Forwards: 70\r\n"
                           "From: Alice <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
                           "To: Bob <sip:bob@biloxi.example.com>\r\n"
                           "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
                           "CSeq: 1 INVITE\r\nContact: <sip:alice@client.atlanta.example.com;transport=udp>\r\n"
                           "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b);
        }
        return msgs;
    }();
    return out;
}

// aCount is the number of texts in one iteration: 8 texts over 1000 iterations in 2 seconds show
// as 4000 items/s. Failures are a total over all iterations, so one text that fails each time
// shows as 1000 there.
void report(benchmark::State& state, size_t aCount, long failures) {
    state.counters["items/s"] = benchmark::Counter((double)state.iterations() * (double)aCount,
                                                   benchmark::Counter::kIsRate);
    state.counters["failures"] = (double)failures;
}

// Touches every format, so that what was read is used.
long walk(SessionDescription* aSdp) {
    long n = 0;
    for (long i = 0; i < aSdp->getMediaDescriptionCount(); ++i) {
        MediaDescription* m = aSdp->getMediaDescription(i);
        n += m->getPort();
        for (long j = 0; j < m->getCodecCount(); ++j) n += m->getCodec(j)->getClockRate();
    }
    return n;
}

void Ours_InviteToMedia(benchmark::State& state) {
    long failures = 0;
    for (auto _ : state) {
        for (auto const& m : invites()) {
            Message msg;
            // Only a Parse result of 2 counts as a message read; for any other result msg-> is not
            // touched and the null sdp falls into the failure branch below.
            SessionDescription* sdp = msg.Parse(m.data(), (long)m.size()) == 2 ? msg->getSessionDescription() : nullptr;
            if (!sdp || sdp->getMediaDescriptionCount() == 0) {
                ++failures;
                continue;
            }
            benchmark::DoNotOptimize(walk(sdp));
        }
    }
    report(state, invites().size(), failures);
}
BENCHMARK(Ours_InviteToMedia);

// The bodies alone are read into a message store without header slots: nothing but
// the description lives there.
void Ours_SdpParse(benchmark::State& state) {
    long failures = 0;
    for (auto _ : state) {
        for (auto const& b : bodies()) {
            // A new store for each body keeps one description from building on the last, and puts
            // the cost of creating it inside the measured time.
            Message msg = Message::Create(16384, 0);
            SessionDescription* sdp = msg->createSessionDescription();
            Parser p;
            p.Init(b.data(), (long)b.size(), 0);
            if (!sdp || !sdp->Parse(p)) ++failures;
            benchmark::DoNotOptimize(sdp);
        }
    }
    report(state, bodies().size(), failures);
}
BENCHMARK(Ours_SdpParse);

void Ours_SdpParsePrint(benchmark::State& state) {
    long failures = 0;
    // Static, so the 64 KB stay off the stack; each body's Builder is set up over this same
    // buffer.
    static char out[65536];
    for (auto _ : state) {
        for (auto const& b : bodies()) {
            Message msg = Message::Create(16384, 0);
            SessionDescription* sdp = msg->createSessionDescription();
            Parser p;
            p.Init(b.data(), (long)b.size(), 0);
            if (!sdp || !sdp->Parse(p)) {
                ++failures;
                // A description that did not read is not written, so the body counts as one
                // failure.
                continue;
            }
            Builder w(out, sizeof out);
            w.setNoGrow(true);
            sdp->Build(w);
            benchmark::DoNotOptimize(w.getLength());
        }
    }
    report(state, bodies().size(), failures);
}
BENCHMARK(Ours_SdpParsePrint);

#ifdef ORSAVEL_HAVE_SOFIA
void Sofia_InviteToMedia(benchmark::State& state) {
    long failures = 0;
    for (auto _ : state) {
        for (auto const& m : invites()) {
            msg_t* msg = msg_make(sip_default_mclass(), 0, m.data(), (ssize_t)m.size());
            sip_t* sip = msg ? sip_object(msg) : nullptr;
            if (!sip || sip->sip_error || !sip->sip_payload) {
                ++failures;
                msg_destroy(msg);
                continue;
            }
            // The parser takes its memory from the message's home and reads the message's payload,
            // so it is freed before msg_destroy below.
            sdp_parser_t* parser = sdp_parse(msg_home(msg), sip->sip_payload->pl_data,
                                             (issize_t)sip->sip_payload->pl_len, 0);
            sdp_session_t* s = sdp_session(parser);
            // No early continue here: the loop below copes with a null session, and the parser and
            // message must still be released.
            if (!s || !s->sdp_media) ++failures;
            long n = 0;
            // Sums ports and clock rates as walk() does, so both sides visit the same kind of
            // fields.
            for (sdp_media_t* md = s ? s->sdp_media : nullptr; md; md = md->m_next) {
                n += (long)md->m_port;
                for (sdp_rtpmap_t* r = md->m_rtpmaps; r; r = r->rm_next) n += (long)r->rm_rate;
            }
            benchmark::DoNotOptimize(n);
            sdp_parser_free(parser);
            msg_destroy(msg);
        }
    }
    report(state, invites().size(), failures);
}
BENCHMARK(Sofia_InviteToMedia);

void Sofia_SdpParse(benchmark::State& state) {
    long failures = 0;
    for (auto _ : state) {
        for (auto const& b : bodies()) {
            // With no home passed in, the parser stands alone without a message around it.
            sdp_parser_t* parser = sdp_parse(nullptr, b.data(), (issize_t)b.size(), 0);
            // The session belongs to the parser: it is null when the text did not parse, and is
            // released with the parser, not by itself.
            if (!sdp_session(parser)) ++failures;
            sdp_parser_free(parser);
        }
    }
    report(state, bodies().size(), failures);
}
BENCHMARK(Sofia_SdpParse);

void Sofia_SdpParsePrint(benchmark::State& state) {
    long failures = 0;
    static char out[65536];
    for (auto _ : state) {
        for (auto const& b : bodies()) {
            sdp_parser_t* parser = sdp_parse(nullptr, b.data(), (issize_t)b.size(), 0);
            sdp_session_t* s = sdp_session(parser);
            if (!s) {
                ++failures;
                sdp_parser_free(parser);
                continue;
            }
            // The printer writes into the fixed buffer; sdp_message returns null when printing
            // failed, for instance because the text did not fit. The session must still exist
            // here, so the parser is freed only afterwards.
            sdp_printer_t* printer = sdp_print(nullptr, s, out, sizeof out, 0);
            if (!sdp_message(printer)) ++failures;
            benchmark::DoNotOptimize(sdp_message_size(printer));
            sdp_printer_free(printer);
            sdp_parser_free(parser);
        }
    }
    report(state, bodies().size(), failures);
}
BENCHMARK(Sofia_SdpParsePrint);
#endif

} // namespace

// Runs whatever the BENCHMARK lines registered during static initialisation; the Sofia ones are
// among them only when ORSAVEL_HAVE_SOFIA is defined.
BENCHMARK_MAIN();
