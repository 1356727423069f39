// The searches a keystroke starts over 10,000 persons (a name prefix and a number prefix) and the
// far party's look-up (up to three exact number searches), through the address book layer beside
// the same queries as plain prepared SQLite statements on the same file, in the same run. Each
// pair runs in one loop with the order swapped every round; `ours_per_plain` is the layer's time
// over the plain statements' (the goal is 1.5 or less).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/AddressBook/ABTextFold.h"
#include "Client/Contacts/ABAddressBookWJHelpers.h"

using namespace Client;

namespace {

constexpr int kPersons = 10000;

const char* const kFirst[] = {"Ann", "Anna", "Andreas", "Annette", "Bob", "Bettina", "Carl", "Clara", "Dieter", "Dora",
                              "Émile", "Élodie", "Frank", "Frieda", "Gustav", "Greta", "Hans", "Hanna", "Ingo", "Irene",
                              "Jörg", "Jana", "Karl", "Käthe", "Lars", "Lena", "Marc", "Maria", "Nils", "Nora",
                              "Otto", "Olga", "Paul", "Petra", "Rolf", "Rita", "Sven", "Sara", "Tom", "Tanja",
                              "Uwe", "Ute", "Volker", "Vera", "Walter", "Wiebke", "Zoë", "Zacharias"};
const char* const kLast[] = {"Lee", "Andersen", "Anker", "Bauer", "Becker", "Braun", "Dietrich", "Engel", "Fischer",
                             "Friedrich", "Großmann", "Günther", "Hartmann", "Hoffmann", "Jung", "Keller", "König",
                             "Krause", "Lange", "Lehmann", "Meier", "Müller", "Neumann", "Otto", "Peters", "Richter",
                             "Schäfer", "Schmidt", "Schneider", "Schulz", "Vogel", "Wagner", "Weber", "Wolf", "Zimmer"};
const char* const kCompanies[] = {"Acme", "Annex Logistics", "Brightline", "Nordwerk", "Anderson & Söhne", "Zenit"};

struct Store {
    std::string dir;
    std::string path;
    std::unique_ptr<ABAddressBook> book;
    sqlite3* plain = nullptr;
    std::vector<std::string> formatted; // a stored number as written, per person
};

Store& TheStore()
{
    static Store* store = [] {
        auto* s = new Store;
        char tmpl[] = "/tmp/orsavel-abbench-XXXXXX";
        s->dir = ::mkdtemp(tmpl);
        s->path = s->dir + "/addressbook.sqlite";
        s->book = ABAddressBook::open(s->path, ABAddressBook::Access::ReadWrite);
        std::mt19937 random(90);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        for (int i = 0; i < kPersons; ++i) {
            auto p = ABPerson::make();
            if (pick(10) == 0) {
                p->setValue(std::string(kCompanies[pick(int(std::size(kCompanies)))]) + " " + std::to_string(i),
                            kABOrganizationProperty);
                p->setValue(kABShowAsCompany, kABPersonFlags);
            } else {
                p->setValue(std::string(kFirst[pick(int(std::size(kFirst)))]), kABFirstNameProperty);
                p->setValue(std::string(kLast[pick(int(std::size(kLast)))]), kABLastNameProperty);
            }
            char number[32];
            std::snprintf(number, sizeof number, "+1 (%03d) %03d-%04d", 200 + pick(800), pick(1000), pick(10000));
            s->formatted.push_back(number);
            ABMutableMultiValue phones;
            phones.addValue(number, kABPhoneMobileLabel);
            phones.addValue(std::to_string(40000 + i), kABPhoneWorkLabel);
            p->setValue(phones, kABPhoneProperty);
            ABMutableMultiValue mails;
            mails.addValue("person" + std::to_string(i) + "@example.org", kABWorkLabel);
            p->setValue(mails, kABEmailProperty);
            s->book->addRecord(p);
        }
        if (!s->book->save())
            std::abort();
        sqlite3_open_v2(s->path.c_str(), &s->plain, SQLITE_OPEN_READONLY, nullptr);
        std::atexit([] { std::filesystem::remove_all(TheStore().dir); });
        return s;
    }();
    return *store;
}

// What the plain statements read of a person: the same columns, the entries gathered per person.
struct PlainPerson {
    int64_t id = 0;
    std::string uid, first, last, org, note;
    int64_t flags = 0;
    double modified = 0;
    struct Entry {
        std::string property, identifier, label, value;
    };
    std::vector<Entry> entries;
};

std::string Column(sqlite3_stmt* s, int i)
{
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, i))) : std::string();
}

constexpr const char* kColumns =
    "SELECT p.id, p.uid, p.first_name, p.last_name, p.organization, p.note, p.flags, p.modified, e.property, "
    "e.identifier, e.label, e.value FROM persons p LEFT JOIN entries e ON e.person = p.id WHERE ";
constexpr const char* kOrder = " ORDER BY p.id, e.property, e.position";

class PlainQuery {
public:
    explicit PlainQuery(const std::string& condition)
    {
        std::string sql = std::string(kColumns) + condition + kOrder;
        sqlite3_prepare_v2(TheStore().plain, sql.c_str(), int(sql.size()), &m_Statement, nullptr);
    }
    ~PlainQuery() { sqlite3_finalize(m_Statement); }
    std::vector<PlainPerson> Run(const std::vector<std::string>& texts)
    {
        for (size_t i = 0; i < texts.size(); ++i)
            sqlite3_bind_text(m_Statement, int(i + 1), texts[i].data(), int(texts[i].size()), SQLITE_STATIC);
        std::vector<PlainPerson> people;
        while (sqlite3_step(m_Statement) == SQLITE_ROW) {
            int64_t id = sqlite3_column_int64(m_Statement, 0);
            if (people.empty() || people.back().id != id) {
                PlainPerson p;
                p.id = id;
                p.uid = Column(m_Statement, 1);
                p.first = Column(m_Statement, 2);
                p.last = Column(m_Statement, 3);
                p.org = Column(m_Statement, 4);
                p.note = Column(m_Statement, 5);
                p.flags = sqlite3_column_int64(m_Statement, 6);
                p.modified = sqlite3_column_double(m_Statement, 7);
                people.push_back(std::move(p));
            }
            if (sqlite3_column_type(m_Statement, 8) != SQLITE_NULL)
                people.back().entries.push_back({Column(m_Statement, 8), Column(m_Statement, 9), Column(m_Statement, 10),
                                                 Column(m_Statement, 11)});
        }
        sqlite3_reset(m_Statement);
        return people;
    }

private:
    sqlite3_stmt* m_Statement = nullptr;
};

// The search of one typed word among names, as the address book search builds it: the word begins
// the first name, the last name, or (for a company) the organisation, or any later word of them.
std::shared_ptr<ABSearchElement> NameElement(const std::string& word)
{
    auto part = [&](const char* property) {
        return ABSearchElement::searchElementForConjunction(
            kABSearchOr, {ABPerson::searchElementForProperty(property, {}, {}, word, kABPrefixMatchCaseInsensitive),
                          ABPerson::searchElementForProperty(property, {}, {}, " " + word,
                                                             kABContainsSubStringCaseInsensitive)});
    };
    auto flag = [](int64_t value) {
        return ABPerson::searchElementForProperty(kABPersonFlags, {}, {}, value, kABBitsInBitFieldMatch);
    };
    auto person = [&](const char* property) {
        return ABSearchElement::searchElementForConjunction(kABSearchAnd, {part(property), flag(kABShowAsPerson)});
    };
    auto fullName = ABSearchElement::searchElementForConjunction(kABSearchOr, {person(kABLastNameProperty),
                                                                               person(kABFirstNameProperty)});
    auto company = ABSearchElement::searchElementForConjunction(kABSearchAnd,
                                                                {part(kABOrganizationProperty), flag(kABShowAsCompany)});
    return ABSearchElement::searchElementForConjunction(kABSearchOr, {fullName, company});
}

std::vector<std::string> NamePatterns(const std::string& word)
{
    std::string folded = ABTextFold::escapeLike(ABTextFold::fold(word));
    return {folded + "%", "% " + folded + "%"};
}

constexpr const char* kNameCondition =
    "(((p.last_folded LIKE ?1 ESCAPE '\\' OR p.last_folded LIKE ?2 ESCAPE '\\') AND (p.flags & 7) = 0) OR "
    "((p.first_folded LIKE ?1 ESCAPE '\\' OR p.first_folded LIKE ?2 ESCAPE '\\') AND (p.flags & 7) = 0)) OR "
    "((p.organization_folded LIKE ?1 ESCAPE '\\' OR p.organization_folded LIKE ?2 ESCAPE '\\') AND (p.flags & 7) = 1)";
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
