// Parse and parse+rebuild throughput of the SIP stack over a corpus of real-shaped
// messages, measured beside two other SIP parsers fed the same corpus in the same program.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "com/kelvane/sip/message/Message.h"

#ifdef ORSAVEL_HAVE_OSIP
#include <osipparser2/osip_parser.h>
#endif
#ifdef ORSAVEL_HAVE_SOFIA
#include <sofia-sip/msg.h>
#include <sofia-sip/msg_mime.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>
#include <sofia-sip/su_string.h>
#endif

using namespace com::kelvane::sip;

namespace {

// The corpus is the test data folder: call flows, registrations with challenges,
// multipart and message-summary bodies, header-rich requests.
std::vector<std::string> const& corpus() {
    static std::vector<std::string> messages = [] {
        std::vector<std::string> out;
        std::string dir = ORSAVEL_SIPSTACK_DATA;
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() > 4 && n.substr(n.size() - 4) == ".sip") names.push_back(n);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (auto const& n : names) {
            std::ifstream f(dir + "/" + n, std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            out.push_back(ss.str());
        }
        if (out.empty()) std::fprintf(stderr, "SipParseBench: no corpus found under %s\n", dir.c_str());
        return out;
    }();
    return messages;
}

void report(benchmark::State& state, long failures) {
    if (corpus().empty()) state.SkipWithError("no corpus");
    state.counters["msgs/s"] = benchmark::Counter((double)state.iterations() * (double)corpus().size(),
                                                  benchmark::Counter::kIsRate);
    state.counters["failures"] = (double)failures;
}

void Ours_Parse(benchmark::State& state) {
    long failures = 0;
    for (auto _ : state) {
        for (auto const& m : corpus()) {
            Message msg;
            int r = msg.Parse(m.data(), (long)m.size());
            if (r != 2) ++failures;
            benchmark::DoNotOptimize(r);
        }
    }
    report(state, failures);
}
BENCHMARK(Ours_Parse);

void Ours_ParseBuild(benchmark::State& state) {
    long failures = 0;
    static char out[65536];
    for (auto _ : state) {
        for (auto const& m : corpus()) {
            Message msg;
            if (msg.Parse(m.data(), (long)m.size()) != 2) ++failures;
            Builder b(out, sizeof out);
            b.setNoGrow(true);
            if (!msg->Build(&b)) ++failures;
            benchmark::DoNotOptimize(b.getLength());
        }
    }
    report(state, failures);
}
BENCHMARK(Ours_ParseBuild);

#ifdef ORSAVEL_HAVE_OSIP
void Osip_Parse(benchmark::State& state) {
    static int once = parser_init();
    (void)once;
    long failures = 0;
    for (auto _ : state) {
        for (auto const& m : corpus()) {
            osip_message_t* sip = nullptr;
            osip_message_init(&sip);
            if (osip_message_parse(sip, m.data(), m.size()) != 0) ++failures;
            osip_message_free(sip);
        }
    }
    report(state, failures);
}
BENCHMARK(Osip_Parse);

void Osip_ParseBuild(benchmark::State& state) {
    static int once = parser_init();
    (void)once;
    long failures = 0;
    for (auto _ : state) {
        for (auto const& m : corpus()) {
            osip_message_t* sip = nullptr;
            osip_message_init(&sip);
            if (osip_message_parse(sip, m.data(), m.size()) != 0) ++failures;
            // Without this it would hand back its copy of the received text.
            osip_message_force_update(sip);
            char* text = nullptr;
            size_t len = 0;
            if (osip_message_to_str(sip, &text, &len) != 0) ++failures;
            osip_free(text);
            osip_message_free(sip);
        }
    }
    report(state, failures);
}
BENCHMARK(Osip_ParseBuild);
#endif

#ifdef ORSAVEL_HAVE_SOFIA
// One round of sofia-sip's parse, then aBodies(msg) for the body work (its failures counted).
template <class Bodies>
void sofiaParse(benchmark::State& state, Bodies aBodies) {
    long failures = 0;
    for (auto _ : state) {
        for (auto const& m : corpus()) {
            msg_t* msg = msg_make(sip_default_mclass(), 0, m.data(), (ssize_t)m.size());
            if (!msg || !sip_object(msg) || sip_object(msg)->sip_error)
                ++failures;
            else
                failures += aBodies(msg);
            msg_destroy(msg);
        }
    }
    report(state, failures);
}

// The same with the message written again after the body work.
template <class Bodies>
void sofiaParseBuild(benchmark::State& state, Bodies aBodies) {
    long failures = 0;
    for (auto _ : state) {
        for (auto const& m : corpus()) {
            msg_t* msg = msg_make(sip_default_mclass(), 0, m.data(), (ssize_t)m.size());
            if (!msg) {
                ++failures;
                continue;
            }
            failures += aBodies(msg);
            msg_serialize(msg, nullptr);
            size_t len = 0;
            char* text = msg_as_string(msg_home(msg), msg, nullptr, 0, &len);
            if (!text) ++failures;
            benchmark::DoNotOptimize(text);
            msg_destroy(msg);
        }
    }
    report(state, failures);
}

int noBodies(msg_t*) { return 0; }

void Sofia_Parse(benchmark::State& state) { sofiaParse(state, noBodies); }
BENCHMARK(Sofia_Parse);

void Sofia_ParseBuild(benchmark::State& state) { sofiaParseBuild(state, noBodies); }
BENCHMARK(Sofia_ParseBuild);

// Our Parse reads the body as well (an SDP body into its fields, a multipart body into
// its parts); sofia-sip's message parse keeps it as payload. The same work on its side:
// every SDP body, alone or as a part of a multipart body, read with sdp_parse (and, for
// the rebuild, written again with sdp_print). Message-summary and sipfrag bodies, which
// it has no reader for, are left as payload.
template <class Each>
int sofiaEachSdp(msg_t* aMsg, Each aEach) {
    sip_t* sip = sip_object(aMsg);
    if (!sip || !sip->sip_payload || !sip->sip_content_type || !sip->sip_content_type->c_type) return 0;
    char const* type = sip->sip_content_type->c_type;
    int failures = 0;
    if (su_casematch(type, "application/sdp")) {
        failures += aEach(sip->sip_payload->pl_data, (isize_t)sip->sip_payload->pl_len);
    } else if (su_casenmatch(type, "multipart/", 10)) {
        msg_multipart_t* mp = msg_multipart_parse(msg_home(aMsg), sip->sip_content_type, sip->sip_payload);
        if (!mp) return 1;
        for (; mp; mp = mp->mp_next)
            if (mp->mp_content_type && mp->mp_payload && su_casematch(mp->mp_content_type->c_type, "application/sdp"))
                failures += aEach(mp->mp_payload->pl_data, (isize_t)mp->mp_payload->pl_len);
    }
    return failures;
}

void Sofia_ParseBodies(benchmark::State& state) {
    sofiaParse(state, [](msg_t* msg) {
        return sofiaEachSdp(msg, [&](char const* aText, isize_t aLength) {
            sdp_parser_t* p = sdp_parse(msg_home(msg), aText, aLength, 0);
            int bad = !sdp_session(p);
            sdp_parser_free(p);
            return bad;
        });
    });
}
BENCHMARK(Sofia_ParseBodies);

void Sofia_ParseBodiesBuild(benchmark::State& state) {
    sofiaParseBuild(state, [](msg_t* msg) {
        return sofiaEachSdp(msg, [&](char const* aText, isize_t aLength) {
            sdp_parser_t* p = sdp_parse(msg_home(msg), aText, aLength, 0);
            sdp_printer_t* out = sdp_print(msg_home(msg), sdp_session(p), nullptr, 0, 0);
            int bad = !sdp_message(out);
            benchmark::DoNotOptimize(sdp_message(out));
            sdp_printer_free(out);
            sdp_parser_free(p);
            return bad;
        });
    });
}
BENCHMARK(Sofia_ParseBodiesBuild);
#endif

} // namespace

BENCHMARK_MAIN();
