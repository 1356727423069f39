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
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>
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
void Sofia_Parse(benchmark::State& state) {
    long failures = 0;
    for (auto _ : state) {
        for (auto const& m : corpus()) {
            msg_t* msg = msg_make(sip_default_mclass(), 0, m.data(), (ssize_t)m.size());
            if (!msg || !sip_object(msg) || sip_object(msg)->sip_error) ++failures;
            msg_destroy(msg);
        }
    }
    report(state, failures);
}
BENCHMARK(Sofia_Parse);

void Sofia_ParseBuild(benchmark::State& state) {
    long failures = 0;
    for (auto _ : state) {
        for (auto const& m : corpus()) {
            msg_t* msg = msg_make(sip_default_mclass(), 0, m.data(), (ssize_t)m.size());
            if (!msg) {
                ++failures;
                continue;
            }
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
BENCHMARK(Sofia_ParseBuild);
#endif

} // namespace

BENCHMARK_MAIN();
