/*
 * Builds one address book file through `ABAddressBook` and lets the same file be searched in two
 * ways. `TheStore()` fills and saves the book on its first use, then opens a second, read-only
 * SQLite connection on it. `PlainQuery` prepares its statements on that connection and gathers the
 * joined rows into one `PlainPerson` each. A name search exists twice, as `NameElement` for the
 * layer and as `NamePatterns` with `kNameCondition` for plain SQL. The two forms must be changed
 * together, or the sides no longer find the same persons.
 */
#pragma once
// The address book of the benchmarks: 10,000 persons (names, companies, two numbers and a mail
// address each) in a test folder, made once per program, and the same searches as plain prepared
// SQLite statements on the same file.

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/AddressBook/ABTextFold.h"

namespace AddressBookBench {

using namespace Client;

inline constexpr int kPersons = 10000;

// The draws take their range from the array's size, so names can be added freely, though this
// changes which persons are drawn. Several names here and below begin with "An", so short prefixes
// of that kind have many hits.
inline const char* const kFirst[] = {"Ann", "Anna", "Andreas", "Annette", "Bob", "Bettina", "Carl", "Clara", "Dieter", "Dora",
                              "Émile", "Élodie", "Frank", "Frieda", "Gustav", "Greta", "Hans", "Hanna", "Ingo", "Irene",
                              "Jörg", "Jana", "Karl", "Käthe", "Lars", "Lena", "Marc", "Maria", "Nils", "Nora",
                              "Otto", "Olga", "Paul", "Petra", "Rolf", "Rita", "Sven", "Sara", "Tom", "Tanja",
                              "Uwe", "Ute", "Volker", "Vera", "Walter", "Wiebke", "Zoë", "Zacharias"};
inline const char* const kLast[] = {"Lee", "Andersen", "Anker", "Bauer", "Becker", "Braun", "Dietrich", "Engel", "Fischer",
                             "Friedrich", "Großmann", "Günther", "Hartmann", "Hoffmann", "Jung", "Keller", "König",
                             "Krause", "Lange", "Lehmann", "Meier", "Müller", "Neumann", "Otto", "Peters", "Richter",
                             "Schäfer", "Schmidt", "Schneider", "Schulz", "Vogel", "Wagner", "Weber", "Wolf", "Zimmer"};
inline const char* const kCompanies[] = {"Acme", "Annex Logistics", "Brightline", "Nordwerk", "Anderson & Söhne", "Zenit"};

// `book` is the layer's way into the file and `plain` the direct one. `formatted[i]` is the mobile
// number of the i-th person made, kept so that a look-up can ask for a number that surely exists.
struct Store {
    std::string dir;
    std::string path;
    std::unique_ptr<ABAddressBook> book;
    sqlite3* plain = nullptr;
    std::vector<std::string> formatted; // a stored number as written, per person
};

inline Store& TheStore()
{
    // The store is allocated and never deleted, because the exit handler below still reads `dir`
    // from it when static objects may already be gone.
    static Store* store = [] {
        auto* s = new Store;
        // `mkdtemp` writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/orsavel-abbench-XXXXXX";
        s->dir = ::mkdtemp(tmpl);
        s->path = s->dir + "/addressbook.sqlite";
        s->book = ABAddressBook::open(s->path, ABAddressBook::Access::ReadWrite);
        std::mt19937 random(90);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        for (int i = 0; i < kPersons; ++i) {
            auto p = ABPerson::make();
            // About one record in ten is a company. It gets an organisation and the company flag
            // but no first or last name, so only the organisation branch of the name search can
            // find it.
            if (pick(10) == 0) {
                p->setValue(std::string(kCompanies[pick(int(std::size(kCompanies)))]) + " " + std::to_string(i),
                            kABOrganizationProperty);
                p->setValue(kABShowAsCompany, kABPersonFlags);
            } else {
                p->setValue(std::string(kFirst[pick(int(std::size(kFirst)))]), kABFirstNameProperty);
                p->setValue(std::string(kLast[pick(int(std::size(kLast)))]), kABLastNameProperty);
            }
            char number[32];
            // The result has 17 characters, such as "+1 (234) 567-8901", and fits the buffer with
            // its terminator.
            std::snprintf(number, sizeof number, "+1 (%03d) %03d-%04d", 200 + pick(800), pick(1000), pick(10000));
            s->formatted.push_back(number);
            ABMutableMultiValue phones;
            phones.addValue(number, kABPhoneMobileLabel);
            // The work numbers run from 40000 to 49999 while every mobile number begins with "+".
            // A number prefix therefore has a known count of persons: "4" finds 10,000, "41"
            // 1,000, "412" 100 and "4123" 10.
            phones.addValue(std::to_string(40000 + i), kABPhoneWorkLabel);
            p->setValue(phones, kABPhoneProperty);
            ABMutableMultiValue mails;
            mails.addValue("person" + std::to_string(i) + "@example.org", kABWorkLabel);
            p->setValue(mails, kABEmailProperty);
            s->book->addRecord(p);
        }
        // The save must come before the plain connection is used, which sees only what has been
        // written to the file. A failed save stops the program, since there would be nothing to
        // compare.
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

// NULL becomes an empty string, so the two cannot be told apart afterwards. The length comes from
// SQLite, which keeps text with an embedded zero byte whole.
inline std::string Column(sqlite3_stmt* s, int i)
{
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, i))) : std::string();
}

// `Run` reads these columns by position, 0 to 11, so a change here must be made there too. The
// LEFT JOIN keeps a person without entries, as one row whose entry columns are NULL.
inline constexpr const char* kColumns =
    "SELECT p.id, p.uid, p.first_name, p.last_name, p.organization, p.note, p.flags, p.modified, e.property, "
    "e.identifier, e.label, e.value FROM persons p LEFT JOIN entries e ON e.person = p.id WHERE ";
// Ordering by person first puts all rows of a person next to each other, which `Run` needs to
// gather them.
inline constexpr const char* kOrder = " ORDER BY p.id, e.property, e.position";

class PlainQuery {
public:
    // The condition is put in unchanged after WHERE; searched texts belong in its parameters ?1,
    // ?2 and so on. The statement is compiled once here and reused by every `Run`.
    explicit PlainQuery(const std::string& condition)
    {
        std::string sql = std::string(kColumns) + condition + kOrder;
        sqlite3_prepare_v2(TheStore().plain, sql.c_str(), int(sql.size()), &m_Statement, nullptr);
    }
    ~PlainQuery() { sqlite3_finalize(m_Statement); }
    std::vector<PlainPerson> Run(const std::vector<std::string>& texts)
    {
        // `texts[i]` goes to parameter i + 1. SQLITE_STATIC makes no copy, which holds because
        // `texts` outlives the stepping. The old bindings point to texts that may be gone by the
        // next call, so each call must supply every parameter.
        for (size_t i = 0; i < texts.size(); ++i)
            sqlite3_bind_text(m_Statement, int(i + 1), texts[i].data(), int(texts[i].size()), SQLITE_STATIC);
        std::vector<PlainPerson> people;
        while (sqlite3_step(m_Statement) == SQLITE_ROW) {
            int64_t id = sqlite3_column_int64(m_Statement, 0);
            // A new person starts when the id changes: rows with the ids 5, 5, 6 give two persons,
            // the first with two entries.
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
            // A NULL property marks the row of a person without entries, which must add none.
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
inline std::shared_ptr<ABSearchElement> NameElement(const std::string& word)
{
    // The leading space finds the word at the start of a later word: "lo" does not begin "Annex
    // Logistics", but " lo" occurs in it.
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
    // Only records shown as a company are searched by organisation, so a person is not found by
    // the name of an employer.
    auto company = ABSearchElement::searchElementForConjunction(kABSearchAnd,
                                                                {part(kABOrganizationProperty), flag(kABShowAsCompany)});
    return ABSearchElement::searchElementForConjunction(kABSearchOr, {fullName, company});
}

inline std::vector<std::string> NamePatterns(const std::string& word)
{
    // Folding comes first and escaping second, so the only wildcards are the % signs added below.
    // For "an" the patterns are "an%" for the start of the name and "% an%" for a later word, in
    // the order of ?1 and ?2.
    std::string folded = ABTextFold::escapeLike(ABTextFold::fold(word));
    return {folded + "%", "% " + folded + "%"};
}

// The plain form of `NameElement`, with the flag tests written as (p.flags & 7) = 0 for a person
// and 1 for a company. The numbered parameters repeat, so two bound texts serve all six LIKE
// tests. The doubled backslash reaches SQL as one.
inline constexpr const char* kNameCondition =
    "(((p.last_folded LIKE ?1 ESCAPE '\\' OR p.last_folded LIKE ?2 ESCAPE '\\') AND (p.flags & 7) = 0) OR "
    "((p.first_folded LIKE ?1 ESCAPE '\\' OR p.first_folded LIKE ?2 ESCAPE '\\') AND (p.flags & 7) = 0)) OR "
    "((p.organization_folded LIKE ?1 ESCAPE '\\' OR p.organization_folded LIKE ?2 ESCAPE '\\') AND (p.flags & 7) = 1)";

} // namespace AddressBookBench
