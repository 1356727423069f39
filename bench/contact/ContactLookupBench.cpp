// The caller's-name look-up by handle over 10,000 contacts of three numbers each: the contact
// manager beside SQLite answering the same look-up (URI user part, then a whole number, then the
// last digits of a number) from an indexed in-memory table, in the same run.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "core/StringW.h"
#include "contact/ContactManager.h"

namespace {

// The count also fixes the extensions at 20000 to 29999, so each contact has its own and all have
// five digits.
constexpr int kContacts = 10000;

// `uris[i]` and `numbers[i]` belong to the same contact. Both sides load them in this order, so
// the index i is the answer that the two look-ups are compared on.
struct Corpus {
    std::vector<std::string> uris;                  // per contact
    std::vector<std::vector<std::string>> numbers;  // per contact, as written
    std::vector<std::string> handles;               // the look-ups, a mix
};

// Keeps ASCII digits only and drops even a leading plus: "+1 (234) 567-8901" becomes
// "12345678901". Text without digits gives an empty string.
std::string Digits(const std::string& text)
{
    std::string out;
    for (char ch : text)
        if (ch >= '0' && ch <= '9')
            out += ch;
    return out;
}

const Corpus& MakeCorpus()
{
    // Built on the first call and shared from then on, so the manager, the SQL table and the
    // handles all come from the same data.
    static const Corpus corpus = [] {
        Corpus c;
        // The fixed seed makes repeated runs of one build search the same contacts for the same
        // handles. One generator serves the numbers and the picks, so an added draw changes
        // everything drawn after it.
        std::mt19937 random(40);
        std::uniform_int_distribution<int> digit(0, 9);
        auto number = [&](int length) {
            std::string out;
            for (int i = 0; i < length; ++i)
                out += static_cast<char>('0' + digit(random));
            return out;
        };
        for (int i = 0; i < kContacts; ++i) {
            c.uris.push_back("user" + std::to_string(i) + "@example.com");
            const std::string mobile = number(10);
            const std::string office = number(7);
            // Each contact gets a formatted number of eleven digits, a plain one of eleven
            // beginning with 1613, and a five-digit extension. Mobile digits "2345678901" are
            // written "+1 (234) 567-8901".
            c.numbers.push_back({"+1 (" + mobile.substr(0, 3) + ") " + mobile.substr(3, 3) + "-" + mobile.substr(6),
                                 "1613" + office, std::to_string(20000 + i)});
        }
        std::uniform_int_distribution<int> pick(0, kContacts - 1);
        // The 64 handles take the four kinds in turn, sixteen of each.
        for (int i = 0; i < 64; ++i) {
            const int n = pick(random);
            switch (i % 4) {
            case 0: // a whole number, as the digits of a formatted one
                c.handles.push_back(Digits(c.numbers[n][0]));
                break;
            case 1: // the last seven digits of a longer number
                // Cutting the four digits "1613" from "16134567890" leaves "4567890". No stored
                // number has seven digits, so the whole-number step misses and the last digits
                // must decide.
                c.handles.push_back(Digits(c.numbers[n][1]).substr(4));
                break;
            case 2: // an extension that is also a user part of nobody
                c.handles.push_back(c.numbers[n][2]);
                break;
            default: // nobody's
                // Ten digits equal no whole number here, as those have eleven or five, so this
                // kind goes through every step of the look-up before it fails.
                c.handles.push_back("9" + number(9));
                break;
            }
        }
        return c;
    }();
    return corpus;
}

Contacts::CContactManager& FilledManager()
{
    // Filled once per program: `Instance()` hands out a shared manager, and a second filling would
    // add every contact again for the next benchmark.
    static Contacts::CContactManager* manager = [] {
        Contacts::CContactManager* made = Contacts::CContactManager::Instance();
        const Corpus& c = MakeCorpus();
        for (int i = 0; i < kContacts; ++i) {
            Msg::CContact contact;
            // These ids start at 1, whereas the SQL rows start at 0. The comparison below
            // therefore expects `FindContactFromHandle` to return the place in the order of
            // adding, not this id.
            contact.id = i + 1;
            // Widening char by char is right only because the corpus is plain ASCII; text in UTF-8
            // would need a real conversion.
            contact.URI = Utils::CStringW(std::wstring(c.uris[i].begin(), c.uris[i].end()).c_str());
            for (const std::string& text : c.numbers[i]) {
                Msg::CContactNumber number;
                number.data = Utils::CStringW(std::wstring(text.begin(), text.end()).c_str());
                contact.numberList.Add(number);
            }
            int cacheId = 0;
            made->AddCachedContact(Utils::CStringW(L"rdx"), contact, cacheId);
        }
        return made;
    }();
    return *manager;
}

// The same look-up in SQL: user part of the URI, whole digits, last digits (reversed and indexed,
// so that SQLite too answers a suffix from an index), each the first contact in cache order.
class CSqlLookup {
public:
    CSqlLookup()
    {
        // The database lives in memory and belongs to this object alone, so every `CSqlLookup`
        // fills its own tables from the shared corpus.
        sqlite3_open(":memory:", &m_pDb);
        // The second column of each index is the contact. For an equality search the entries are
        // thus already in contact order, and the first one is the answer without a sort.
        Exec("CREATE TABLE contacts(id INTEGER PRIMARY KEY, user TEXT);"
             "CREATE TABLE numbers(contact INTEGER, digits TEXT, raw TEXT, reversed TEXT);"
             "CREATE INDEX contacts_user ON contacts(user, id);"
             "CREATE INDEX numbers_digits ON numbers(digits, contact);"
             "CREATE INDEX numbers_reversed ON numbers(reversed, contact);");
        const Corpus& c = MakeCorpus();
        // One transaction spans the 40,000 inserts, which would otherwise each be committed
        // separately.
        Exec("BEGIN");
        sqlite3_stmt* contact = Prepare("INSERT INTO contacts VALUES(?, ?)");
        sqlite3_stmt* number = Prepare("INSERT INTO numbers VALUES(?, ?, ?, ?)");
        for (int i = 0; i < kContacts; ++i) {
            const std::string user = c.uris[i].substr(0, c.uris[i].find('@'));
            // The zero-based index is the row id, so what `Find` returns can be compared directly
            // and -1 stays free for "none".
            sqlite3_bind_int(contact, 1, i);
            // SQLITE_TRANSIENT makes SQLite copy the text, as `user` is gone at the end of this
            // round while the statement keeps its binding.
            sqlite3_bind_text(contact, 2, user.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(contact);
            // A stepped statement takes no new bindings until it is reset, so each insert ends
            // with a reset before the next round binds.
            sqlite3_reset(contact);
            for (const std::string& text : c.numbers[i]) {
                const std::string digits = Digits(text);
                // Reversing turns "ends with" into "begins with", which an index can answer:
                // "16134567890" is stored as "09876543161", and the handle "4567890" becomes the
                // prefix "0987654".
                const std::string reversed(digits.rbegin(), digits.rend());
                sqlite3_bind_int(number, 1, i);
                sqlite3_bind_text(number, 2, digits.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(number, 3, text.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(number, 4, reversed.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(number);
                sqlite3_reset(number);
            }
        }
        sqlite3_finalize(contact);
        sqlite3_finalize(number);
        Exec("COMMIT");
        m_pByUser = Prepare("SELECT id FROM contacts WHERE user = ? ORDER BY id LIMIT 1");
        m_pByDigits = Prepare("SELECT contact FROM numbers WHERE digits = ? ORDER BY contact LIMIT 1");
        // Digits sort before ':', so [reversed, reversed + ':') holds every number ending so.
        m_pBySuffix = Prepare("SELECT contact, digits FROM numbers WHERE reversed >= ?1 AND reversed < ?2 AND "
                              "length(digits) > length(?3) ORDER BY contact");
    }
    ~CSqlLookup()
    {
        // The statements go before the connection, because `sqlite3_close` refuses to close while
        // any of them is left.
        sqlite3_finalize(m_pByUser);
        sqlite3_finalize(m_pByDigits);
        sqlite3_finalize(m_pBySuffix);
        sqlite3_close(m_pDb);
    }
    // The index of the contact, -1 for none.
    int Find(const std::string& handle)
    {
        // The steps run from the strictest match to the loosest, and a later one is tried only if
        // the earlier found nothing. The corpus handles are all digits and its user parts begin
        // with "user", so this first step always misses here.
        int found = First(m_pByUser, handle);
        if (found < 0)
            found = First(m_pByDigits, handle);
        // Handles shorter than three characters are never matched as last digits.
        if (found >= 0 || handle.size() < 3)
            return found;
        const std::string reversed(handle.rbegin(), handle.rend());
        const std::string end = reversed + ":";
        sqlite3_bind_text(m_pBySuffix, 1, reversed.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(m_pBySuffix, 2, end.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(m_pBySuffix, 3, handle.c_str(), -1, SQLITE_TRANSIENT);
        // Rows come in contact order, so the first that passes is the lowest contact. For the
        // handle "555" the number "5551555" ends rightly, but the first place found is 0 and not
        // 4, so it is passed over and the loop goes on. The query admits only numbers longer than
        // the handle, so the subtraction cannot wrap.
        while (sqlite3_step(m_pBySuffix) == SQLITE_ROW) {
            const std::string digits = reinterpret_cast<const char*>(sqlite3_column_text(m_pBySuffix, 1));
            // The handle's first place in the number must be its end.
            if (digits.find(handle) == digits.size() - handle.size()) {
                found = sqlite3_column_int(m_pBySuffix, 0);
                break;
            }
        }
        // The loop may have stopped in the middle of the rows; without the reset the next call
        // could not bind its handle.
        sqlite3_reset(m_pBySuffix);
        return found;
    }

private:
    // Runs several statements separated by semicolons, as the table set-up needs; `Prepare`
    // compiles only the first of its text.
    void Exec(const char* sql) { sqlite3_exec(m_pDb, sql, nullptr, nullptr, nullptr); }
    // The caller owns the statement and must finalize it. It is null if the SQL does not compile.
    sqlite3_stmt* Prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_pDb, sql, -1, &statement, nullptr);
        return statement;
    }
    static int First(sqlite3_stmt* statement, const std::string& key)
    {
        sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        // The queries end in LIMIT 1, so one step settles it. The column is read before the reset,
        // which ends the row.
        const int found = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
        sqlite3_reset(statement);
        return found;
    }

    sqlite3* m_pDb = nullptr;
    sqlite3_stmt* m_pByUser = nullptr;
    sqlite3_stmt* m_pByDigits = nullptr;
    sqlite3_stmt* m_pBySuffix = nullptr;
};

// The manager is given whole SIP URIs while SQLite gets the bare handle, so any taking apart of
// the URI counts in the manager's time. The order is that of `handles`, which lets the two lists
// be paired by index.
std::vector<Utils::CStringW> WideHandles()
{
    std::vector<Utils::CStringW> out;
    for (const std::string& handle : MakeCorpus().handles) {
        const std::string uri = "sip:" + handle + "@pbx.example.com";
        out.emplace_back(std::wstring(uri.begin(), uri.end()).c_str());
    }
    return out;
}

void BM_ContactManagerHandleLookup(benchmark::State& state)
{
    Contacts::CContactManager& manager = FilledManager();
    const auto handles = WideHandles();
    int found = 0;
    // One iteration looks up all 64 handles, which is why the items processed are the iterations
    // times the number of handles.
    for (auto _ : state)
        for (const Utils::CStringW& handle : handles)
            found += manager.FindContactFromHandle(handle) >= 0;
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(handles.size()));
}
BENCHMARK(BM_ContactManagerHandleLookup);

void BM_SqliteHandleLookup(benchmark::State& state)
{
    // The tables are filled before the timed loop begins, so the inserts do not count in the
    // result.
    CSqlLookup sql;
    const auto& handles = MakeCorpus().handles;
    int found = 0;
    for (auto _ : state)
        for (const std::string& handle : handles)
            found += sql.Find(handle) >= 0;
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(handles.size()));
}
BENCHMARK(BM_SqliteHandleLookup);

// Both over the same look-ups in one loop, the order swapped every round, so that the load of a
// busy machine falls on both alike; both must find the same contacts.
void BM_ContactManagerVsSqlite(benchmark::State& state)
{
    Contacts::CContactManager& manager = FilledManager();
    CSqlLookup sql;
    const auto& handles = MakeCorpus().handles;
    const auto wide = WideHandles();
    // The check runs ahead of the timing, so a disagreement ends the benchmark before any ratio is
    // reported. It also means both sides have seen every handle once when the clock starts.
    for (size_t i = 0; i < handles.size(); ++i) {
        if (manager.FindContactFromHandle(wide[i]) != sql.Find(handles[i])) {
            state.SkipWithError(("the two look-ups disagree on " + handles[i]).c_str());
            return;
        }
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration oursTime{}, sqlTime{};
    bool oursFirst = true;
    int found = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            // With `oursFirst` true the manager takes turn 0 and SQLite turn 1; with false the
            // comparison turns both round. Each side thus runs exactly once a round.
            const bool ours = (turn == 0) == oursFirst;
            const Clock::time_point start = Clock::now();
            if (ours) {
                for (const Utils::CStringW& handle : wide)
                    found += manager.FindContactFromHandle(handle) >= 0;
            } else {
                for (const std::string& handle : handles)
                    found += sql.Find(handle) >= 0;
            }
            (ours ? oursTime : sqlTime) += Clock::now() - start;
        }
        oursFirst = !oursFirst;
    }
    benchmark::DoNotOptimize(found);
    // Below 1 the manager is the faster: 2 ms against 8 ms gives 0.25. The guard avoids dividing
    // by zero.
    if (sqlTime.count() > 0)
        state.counters["contacts_per_sqlite"] =
            std::chrono::duration<double>(oursTime).count() / std::chrono::duration<double>(sqlTime).count();
}
BENCHMARK(BM_ContactManagerVsSqlite);

} // namespace

BENCHMARK_MAIN();
