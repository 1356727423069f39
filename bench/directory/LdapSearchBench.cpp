// A directory search of 100 entries against slapd on 127.0.0.1 (StartTLS, no bind): the directory
// executor on its worker, entries handed one by one to the main loop, beside a plain libldap loop
// (the same connection options, filter, attributes and limits, ldap_result one message at a time)
// on the same server in the same run. Both keep their connection between searches. Each round
// runs both, in swapped order every round; `ours_per_plain` is our completion time over the plain
// loop's (the goal is 1.2 or less), `first_entry_*` the time until the first entry arrived.

#include <benchmark/benchmark.h>
#include <ldap.h>

#include <chrono>
#include <filesystem>

#include "../../tests/peers/Slapd.h"
#include "Client/Contacts/ContactServices.h"
#include "Client/Contacts/LDAPCredentials.h"
#include "Client/Contacts/LDAPSearchQueryGenerator.h"
#include "Client/Contacts/SearchLDAPContactExecutor.h"
#include "Client/platform/RunLoop.h"

using namespace Client;
using Clock = std::chrono::steady_clock;

namespace {

// Times a directory search returning 100 entries through the executor against the same search
// through bare libldap, and reports means and a ratio. Setup owns the server, the folder and both
// clients; its Ours and Plain each run one search and return two times in seconds. The executor
// reports to a Delegate while the run loop is pumped, whereas Plain pulls its messages itself.
// Both clear the shared ok flag on failure, and nothing in the run sets it again, so one bad
// search marks the whole run as failed.
struct Delegate final : SearchContactExecutorDelegate {
    void updateSearchStatus(SearchContactExecutor*) override {}
    void foundContacts(SearchContactExecutor*, const std::vector<std::shared_ptr<Contact>>& c) override
    {
        // An empty batch leaves entries at 0, so the next one stamps again: the time kept is that
        // of the first batch holding a contact.
        if (entries == 0)
            first = Clock::now();
        entries += c.size();
    }
    // Sets ended as well, so that the wait in Ours stops at the error instead of running to its
    // limit.
    void didFailWithError(SearchContactExecutor*, const ContactSearchError&) override { ended = failed = true; }
    void didFinish(SearchContactExecutor*) override { ended = true; }
    size_t entries = 0;
    bool ended = false, failed = false;
    Clock::time_point first;
};

struct Setup {
    Setup()
    {
        char pattern[] = "/tmp/orsavel-ldap-bench-XXXXXX";
        // mkdtemp writes the folder's name over the X characters, so the pattern has to be a
        // writable array.
        dir = mkdtemp(pattern);
        certs = std::make_unique<peertest::TestCertificates>(dir);
        slapd = std::make_unique<peertest::Slapd>(dir + "/slapd", *certs, peertest::Slapd::Options{});
        ok = certs->ok && slapd->Start();
        ServiceFinder::Setup s;
        s.defaultsPath = dir + "/userdefaults.xml";
        s.resourceDir = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources";
        ContactServices::addTo(s, dir + "/f.sqlite", dir + "/p.sqlite");
        finder = std::make_unique<ServiceFinder>(s);
        LDAPCredentials& c = *finder->ldapCredentials();
        c.setServer("127.0.0.1");
        c.setPort(std::to_string(slapd->port));
        c.setSearchBase("ou=people,dc=example,dc=com");
        c.setSearchScope(4);
        c.setAuthType(0);
        c.setCaCertificateFile(certs->ca());
        executor = std::make_unique<SearchLDAPContactExecutor>(*finder, loop);
        executor->updateSearchText(std::string("smith"));
        OpenPlain();
    }
    ~Setup()
    {
        // The executor goes first, since it was built on the finder and the loop; slapd goes
        // before the folder it runs in is removed.
        executor.reset();
        if (plain)
            ldap_unbind_ext_s(plain, nullptr, nullptr);
        slapd.reset();
        std::error_code ignored;
        // The overload with an error code doesn't throw, which would end the process from a
        // destructor.
        std::filesystem::remove_all(dir, ignored);
    }
    void OpenPlain()
    {
        const std::string url = "ldap://127.0.0.1:" + std::to_string(slapd->port);
        ldap_initialize(&plain, url.c_str());
        const int version = 3, demand = LDAP_OPT_X_TLS_DEMAND, server = 0;
        ldap_set_option(plain, LDAP_OPT_PROTOCOL_VERSION, &version);
        ldap_set_option(plain, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        ldap_set_option(plain, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        ldap_set_option(plain, LDAP_OPT_X_TLS_CACERTFILE, certs->ca().c_str());
        // Builds a new TLS context from the options set so far, so it has to come after them; 0
        // asks for a client's context.
        ldap_set_option(plain, LDAP_OPT_X_TLS_NEWCTX, &server);
        // ldap_initialize only prepares the handle; this is the first call that connects. It is
        // skipped when ok is already false.
        ok = ok && ldap_start_tls_s(plain, nullptr, nullptr) == LDAP_SUCCESS;
    }
    // One search each; the times in seconds (first entry, completion).
    std::pair<double, double> Ours()
    {
        Delegate d;
        executor->setDelegate(&d);
        const auto start = Clock::now();
        executor->search();
        loop.runUntil([&] { return d.ended; }, 60);
        // The delegate lives on this stack frame, so the executor must let go of it before the
        // return.
        executor->setDelegate(nullptr);
        ok = ok && !d.failed && d.entries == 100;
        // Without an entry, first is still the clock's epoch and this difference means nothing; ok
        // is false by then.
        return {std::chrono::duration<double>(d.first - start).count(),
                std::chrono::duration<double>(Clock::now() - start).count()};
    }
    std::pair<double, double> Plain()
    {
        // Built once, in the warm-up call, and ahead of the start time, so that no timed round
        // pays for it.
        static const std::string filter = *LDAPSearchQueryGenerator({"smith"}).generateSearchQuery();
        char* attributes[] = {const_cast<char*>("sn"), const_cast<char*>("givenName"), const_cast<char*>("mobile"),
                              const_cast<char*>("homePhone"), const_cast<char*>("telephoneNumber"), nullptr};
        timeval limit{10, 0};
        const auto start = Clock::now();
        Clock::time_point first;
        int id = -1;
        // Only sends the request; the entries are collected below under the id it fills in.
        ldap_search_ext(plain, "ou=people,dc=example,dc=com", LDAP_SCOPE_SUBTREE, filter.c_str(), attributes, 0,
                        nullptr, nullptr, &limit, 100, &id);
        size_t entries = 0;
        for (;;) {
            // A second without a message gives rc 0 and a null m, which matches no branch below,
            // and the loop polls again.
            timeval poll{1, 0};
            LDAPMessage* m = nullptr;
            const int rc = ldap_result(plain, id, LDAP_MSG_ONE, &poll, &m);
            if (rc == LDAP_RES_SEARCH_ENTRY) {
                if (entries++ == 0)
                    first = Clock::now();
                BerElement* ber = nullptr;
                berval dn{}, name{};
                berval* values = nullptr;
                ldap_get_dn_ber(plain, m, &ber, &dn);
                // The name and the values point into the message; only the array of values is
                // allocated, so it alone is freed. A null name ends the attributes.
                while (ldap_get_attribute_ber(plain, m, ber, &name, &values) == LDAP_SUCCESS && name.bv_val) {
                    benchmark::DoNotOptimize(values);
                    ber_memfree(values);
                }
                // The 0 leaves the buffer alone, as it belongs to the message freed next.
                ber_free(ber, 0);
                ldap_msgfree(m);
            } else if (rc == LDAP_RES_SEARCH_RESULT) {
                ldap_msgfree(m);
                break;
            } else if (rc < 0) {
                ok = false;
                break;
            } else if (m) {
                ldap_msgfree(m);
            }
        }
        ok = ok && entries == 100;
        return {std::chrono::duration<double>(first - start).count(),
                std::chrono::duration<double>(Clock::now() - start).count()};
    }

    // Members are destroyed in reverse order, so the certificates outlive slapd, which was built
    // from them.
    std::string dir;
    std::unique_ptr<peertest::TestCertificates> certs;
    std::unique_ptr<peertest::Slapd> slapd;
    RunLoop loop;
    std::unique_ptr<ServiceFinder> finder;
    std::unique_ptr<SearchLDAPContactExecutor> executor;
    LDAP* plain = nullptr;
    bool ok = false;
};

void BM_DirectorySearch100(benchmark::State& state)
{
    Setup setup;
    if (!setup.ok) {
        state.SkipWithError((std::string(setup.certs->ok ? "" : "certificates not made; ") + "slapd did not start: " +
                             setup.slapd->Log().substr(0, 400)).c_str());
        return;
    }
    setup.Ours();  // both connections open and warm
    setup.Plain();
    double ours = 0, plain = 0, oursFirst = 0, plainFirst = 0;
    bool swap = false;
    for (auto _ : state) {
        std::pair<double, double> o, p;
        if (swap) {
            p = setup.Plain();
            o = setup.Ours();
        } else {
            o = setup.Ours();
            p = setup.Plain();
        }
        swap = !swap;
        oursFirst += o.first;
        ours += o.second;
        plainFirst += p.first;
        plain += p.second;
    }
    if (!setup.ok)
        state.SkipWithError("a search failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000 * ours / n;
    state.counters["plain_ms"] = 1000 * plain / n;
    state.counters["first_entry_ours_ms"] = 1000 * oursFirst / n;
    state.counters["first_entry_plain_ms"] = 1000 * plainFirst / n;
    // A ratio of sums, in which the count of rounds cancels out: 0.6 s over 0.5 s gives 1.2.
    state.counters["ours_per_plain"] = ours / plain;
}
// The library may call the function several times with growing counts to reach 2 seconds; each
// call makes its own Setup, outside the timed loop.
BENCHMARK(BM_DirectorySearch100)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

BENCHMARK_MAIN();
