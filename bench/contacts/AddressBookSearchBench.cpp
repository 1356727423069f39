// The searches a keystroke starts over 10,000 persons (a name prefix and a number prefix) and the
// far party's look-up (up to three exact number searches), through the address book layer beside
// the same queries as plain prepared SQLite statements on the same file, in the same run. Each
// pair runs in one loop with the order swapped every round; `ours_per_plain` is the layer's time
// over the plain statements' (the goal is 1.5 or less).

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "AddressBookBenchStore.h"
#include "Client/Contacts/ABAddressBookWJHelpers.h"

using namespace Client;
using namespace AddressBookBench;

namespace {

constexpr const char* kNumberPrefixCondition =
    "p.id IN (SELECT m.person FROM entries m WHERE m.property = 'phone' AND m.folded LIKE ?1 ESCAPE '\\')";
constexpr const char* kNumberCondition = "p.id IN (SELECT m.person FROM entries m WHERE m.property = 'phone' AND m.value = ?1)";

const std::vector<std::string> kKeystrokes = {"a", "an", "ann", "anne"};
const std::vector<std::string> kDigits = {"4", "41", "412", "4123"};

size_t OurNames()
{
    size_t n = 0;
    for (const auto& word : kKeystrokes)
        n += TheStore().book->recordsMatchingSearchElement(*NameElement(word)).size();
    return n;
}

size_t PlainNames(PlainQuery& query)
{
    size_t n = 0;
    for (const auto& word : kKeystrokes)
        n += query.Run(NamePatterns(word)).size();
    return n;
}

size_t OurNumbers()
{
    size_t n = 0;
    for (const auto& digits : kDigits)
        n += TheStore()
                 .book->recordsMatchingSearchElement(
                     *ABPerson::searchElementForProperty(kABPhoneProperty, {}, {}, digits, kABPrefixMatchCaseInsensitive))
                 .size();
    return n;
}

size_t PlainNumbers(PlainQuery& query)
{
    size_t n = 0;
    for (const auto& digits : kDigits)
        n += query.Run({ABTextFold::escapeLike(digits) + "%"}).size();
    return n;
}

// The far parties looked up: found at once, found without its special characters, never found.
std::vector<std::string> Parties()
{
    const auto& numbers = TheStore().formatted;
    return {numbers[17], "4-1234", "+49 (30) 999-0000"};
}

size_t OurParties()
{
    size_t found = 0;
    auto unchanged = [](const std::string& n) { return n; };
    for (const auto& number : Parties())
        found += ABAddressBookWJHelpers::contactForNumber(*TheStore().book, number, unchanged) ? 1 : 0;
    return found;
}

size_t PlainParties(PlainQuery& query)
{
    size_t found = 0;
    for (const auto& number : Parties()) {
        std::string bare;
        for (char c : number)
            if (std::string_view("(){}[]-_.;:%^$@&*!?/\\|=<>'\"").find(c) == std::string_view::npos)
                bare += c;
        for (const auto& tried : {number, bare, number})
            if (!query.Run({tried}).empty()) {
                ++found;
                break;
            }
    }
    return found;
}

template <class Ours, class Plain>
void Compare(benchmark::State& state, Ours ours, Plain plain)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration mine{}, theirs{};
    bool oursFirst = true;
    size_t a = 0, b = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        size_t first = oursFirst ? ours() : plain();
        const auto t1 = Clock::now();
        size_t second = oursFirst ? plain() : ours();
        const auto t2 = Clock::now();
        a = oursFirst ? first : second;
        b = oursFirst ? second : first;
        mine += oursFirst ? t1 - t0 : t2 - t1;
        theirs += oursFirst ? t2 - t1 : t1 - t0;
        oursFirst = !oursFirst;
    }
    if (a != b) {
        state.SkipWithError("the layer and the plain statements found different persons");
        return;
    }
    state.counters["found"] = double(a);
    if (theirs.count() > 0)
        state.counters["ours_per_plain"] =
            std::chrono::duration<double>(mine).count() / std::chrono::duration<double>(theirs).count();
}

void BM_NamePrefixVsPlain(benchmark::State& state)
{
    PlainQuery query(kNameCondition);
    Compare(state, OurNames, [&] { return PlainNames(query); });
}
BENCHMARK(BM_NamePrefixVsPlain)->Unit(benchmark::kMillisecond);

void BM_NumberPrefixVsPlain(benchmark::State& state)
{
    PlainQuery query(kNumberPrefixCondition);
    Compare(state, OurNumbers, [&] { return PlainNumbers(query); });
}
BENCHMARK(BM_NumberPrefixVsPlain)->Unit(benchmark::kMillisecond);

void BM_FarPartyVsPlain(benchmark::State& state)
{
    PlainQuery query(kNumberCondition);
    Compare(state, OurParties, [&] { return PlainParties(query); });
}
BENCHMARK(BM_FarPartyVsPlain)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
