// Search elements against a small book, as a table: each element and the persons it must find.
// Texts compare on their case-folded copies (non-ASCII letters too), numbers exactly or by
// prefix, "%" and "_" literally; a long search nests without reaching SQLite's limits; the IDs alone
// come in the same order and read back as persons in any order.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "../../support/StoreTestSupport.h"
#include "AddressBookTestSupport.h"
#include "Client/AddressBook/ABAddressBook.h"
#include "Client/AddressBook/ABGroup.h"
#include "Client/AddressBook/ABSearchQuery.h"

using namespace Client;

namespace {

using AddressBookTest::Text;
using Element = std::shared_ptr<ABSearchElement>;

// Puts the value and comparison next to the property, so that the table rows read in that order,
// and leaves label and key to the end. Left empty, they do not narrow the search: "4001" without a
// label finds Ann's work number, while the home label finds nobody.
Element Is(const char* property, ABValue value, ABSearchComparison comparison, const std::string& label = {},
           const std::string& key = {})
{
    return ABPerson::searchElementForProperty(property, label, key, std::move(value), comparison);
}

// Conjunctions can hold further conjunctions and may be empty. An empty AND finds everyone, an
// empty OR nobody.
Element And(std::vector<Element> children) { return ABSearchElement::searchElementForConjunction(kABSearchAnd, std::move(children)); }
Element Or(std::vector<Element> children) { return ABSearchElement::searchElementForConjunction(kABSearchOr, std::move(children)); }

// Makes the literal a std::string before it becomes an ABValue, so that the value holds text.
std::string S(const char* text) { return text; }

// Each person carries a tag in the note, and the tests name the persons they expect by these tags.
// The tags must stay distinct, or two persons would count as one in a set.
class AddressBookSearch : public ::testing::Test {
protected:
    // Many of the persons come in near pairs, where one must be found and the other not. Adding a
    // person here changes the totals of 13 that tests below expect.
    void SetUp() override
    {
        m_Book = ABAddressBook::open(m_Dir / "addressbook.sqlite", ABAddressBook::Access::ReadWrite);
        ASSERT_TRUE(m_Book);
        Add("emile", "Émile", "Zola", "", kABShowAsPerson, {{"+33 1-23-45", kABPhoneWorkLabel}}, {"emile@example.fr"});
        // "555-1234" here and "5551234" at Jörg differ only by the hyphen: an exact search must
        // tell them apart, while the prefix "555" finds both. The second number shows that more
        // than the first is searched.
        Add("ann", "Ann", "Lee", "", kABShowAsPerson, {{"555-1234", kABPhoneMobileLabel}, {"4001", kABPhoneWorkLabel}});
        // Both words are in the first name and there is no last name. The search for first name
        // "ann" and last name "lee" must therefore pass this person over.
        Add("annlee", "Ann Lee", "", "", kABShowAsPerson, {});
        Add("leeann", "", "Lee Ann", "", kABShowAsPerson, {});
        Add("leefirst", "Lee", "Ann", "", kABShowAsPerson, {});
        Add("acme", "", "", "Acme", kABShowAsCompany, {{"4100", kABPhoneMainLabel}});
        // The organization begins with "Acme" just as the company's does, so only the flags keep
        // Bob out of the search for companies.
        Add("bob", "Bob", "Acme-Smith", "Acme Corp", kABShowAsPerson, {});
        Add("gross", "Jörg", "Großmann", "", kABShowAsPerson, {{"5551234", kABPhoneHomeLabel}});
        Add("half", "", "", "50% Off", kABShowAsCompany, {});
        // The counterpart of "50% Off": if "%" acted as a wildcard, the prefix "50%" would find
        // this one too.
        Add("fivehundred", "", "", "500 Off", kABShowAsCompany, {});
        Add("underscore", "", "", "a_b", kABShowAsCompany, {});
        // The counterpart of "a_b": if "_" stood for any character, the prefix "a_" would find
        // this one too.
        Add("axb", "", "", "axb", kABShowAsCompany, {});
        // Stored in capitals, beside "Émile" above. Both fold to the same text, so a search in
        // either case must find the two of them.
        Add("EMILE", "ÉMILE", "", "", kABShowAsPerson, {});
        ASSERT_TRUE(m_Book->save());
    }

    // Empty texts and lists are not set at all, so the person lacks that property instead of
    // holding an empty one. The record is only added; the caller has to save before a search can
    // find it.
    void Add(const std::string& tag, const std::string& first, const std::string& last, const std::string& org,
             int64_t flags, std::vector<std::pair<std::string, std::string>> phones,
             std::vector<std::string> mails = {})
    {
        auto p = ABPerson::make();
        if (!first.empty())
            p->setValue(first, kABFirstNameProperty);
        if (!last.empty())
            p->setValue(last, kABLastNameProperty);
        if (!org.empty())
            p->setValue(org, kABOrganizationProperty);
        p->setValue(flags, kABPersonFlags);
        p->setValue(tag, kABNoteProperty);
        ABMutableMultiValue list;
        for (auto& [number, label] : phones)
            list.addValue(number, label);
        if (!list.empty())
            p->setValue(list, kABPhoneProperty);
        ABMutableMultiValue mail;
        for (auto& m : mails)
            mail.addValue(m, kABWorkLabel);
        if (!mail.empty())
            p->setValue(mail, kABEmailProperty);
        m_Book->addRecord(p);
    }

    // Returns the tags as a set, so the tables need not care about order. The IDs are kept in a
    // vector, where order and repeats still count, and compared with the ID search on every call.
    std::set<std::string> Found(const ABSearchElement& element)
    {
        std::set<std::string> tags;
        std::vector<std::string> ids;
        for (const auto& p : m_Book->recordsMatchingSearchElement(element)) {
            // std::get throws when there is no text in the note, so this works only for persons
            // made by Add or given a note by the test.
            tags.insert(std::get<std::string>(p->valueForProperty(kABNoteProperty)));
            ids.push_back(p->uniqueId());
        }
        // The search for unique IDs only finds the same persons in the same order.
        EXPECT_EQ(m_Book->uniqueIdsMatchingSearchElement(element), ids);
        return tags;
    }

    // Members are destroyed in reverse order, so the book is closed before the folder object goes.
    StoreTest::TempFolder m_Dir;
    std::unique_ptr<ABAddressBook> m_Book;
};

// Every row runs through Found and so checks both kinds of search. The folded rows compare folded
// with folded: "GROSS" becomes "gross", and "Großmann" becomes "grossmann", which begins with it.
TEST_F(AddressBookSearch, ElementsFindTheirPersons)
{
    struct Case {
        const char* what;
        Element element;
        // The exact set of tags, so a person too many fails the row just as one too few does.
        std::set<std::string> found;
    } cases[] = {
        // Numbers: exact, formatting characters and all; prefixes of any of the person's numbers.
        {"number equal as written", Is(kABPhoneProperty, S("555-1234"), kABEqual), {"ann"}},
        {"number equal without its hyphen", Is(kABPhoneProperty, S("5551234"), kABEqual), {"gross"}},
        {"number equal is not a prefix", Is(kABPhoneProperty, S("555"), kABEqual), {}},
        {"second number equal", Is(kABPhoneProperty, S("4001"), kABEqual), {"ann"}},
        {"number prefix", Is(kABPhoneProperty, S("555"), kABPrefixMatchCaseInsensitive), {"ann", "gross"}},
        {"number prefix with plus", Is(kABPhoneProperty, S("+33 1"), kABPrefixMatchCaseInsensitive), {"emile"}},
        {"number prefix 4", Is(kABPhoneProperty, S("4"), kABPrefixMatchCaseInsensitive), {"ann", "acme"}},
        {"number of one label only", Is(kABPhoneProperty, S("4001"), kABEqual, kABPhoneHomeLabel), {}},
        {"number of its label", Is(kABPhoneProperty, S("4001"), kABEqual, kABPhoneWorkLabel), {"ann"}},
        {"a key matches nothing", Is(kABPhoneProperty, S("4001"), kABEqual, {}, "street"), {}},
        {"e-mail prefix in capitals", Is(kABEmailProperty, S("EMILE@"), kABPrefixMatchCaseInsensitive), {"emile"}},
        // Names, folded: any case, non-ASCII letters included; accents are letters of their own.
        {"prefix lower of É", Is(kABFirstNameProperty, S("émi"), kABPrefixMatchCaseInsensitive), {"emile", "EMILE"}},
        {"prefix upper of é", Is(kABFirstNameProperty, S("ÉMILE"), kABPrefixMatchCaseInsensitive), {"emile", "EMILE"}},
        {"no accent is another letter", Is(kABFirstNameProperty, S("emile"), kABPrefixMatchCaseInsensitive), {}},
        {"ß folds to ss", Is(kABLastNameProperty, S("GROSS"), kABPrefixMatchCaseInsensitive), {"gross"}},
        {"ß in the word", Is(kABLastNameProperty, S("großm"), kABPrefixMatchCaseInsensitive), {"gross"}},
        {"ö in any case", Is(kABFirstNameProperty, S("JÖRG"), kABPrefixMatchCaseInsensitive), {"gross"}},
        {"name equal is exact", Is(kABFirstNameProperty, S("ann"), kABEqual), {}},
        {"name equal", Is(kABFirstNameProperty, S("Ann"), kABEqual), {"ann"}},
        {"a later word of the name", Is(kABFirstNameProperty, S(" lee"), kABContainsSubStringCaseInsensitive), {"annlee"}},
        {"prefix is not contains", Is(kABLastNameProperty, S("ann"), kABPrefixMatchCaseInsensitive), {"leefirst"}},
        // Shown as a company or as a person.
        {"companies named Acme",
         And({Is(kABOrganizationProperty, S("acme"), kABPrefixMatchCaseInsensitive),
              Is(kABPersonFlags, kABShowAsCompany, kABBitsInBitFieldMatch)}),
         {"acme"}},
        {"persons with Acme in the name",
         And({Is(kABLastNameProperty, S("acme"), kABPrefixMatchCaseInsensitive),
              Is(kABPersonFlags, kABShowAsPerson, kABBitsInBitFieldMatch)}),
         {"bob"}},
        {"persons shown as persons only",
         And({Is(kABOrganizationProperty, S("acme"), kABPrefixMatchCaseInsensitive),
              Is(kABPersonFlags, kABShowAsPerson, kABBitsInBitFieldMatch)}),
         {"bob"}},
        {"bits outside the field", Is(kABPersonFlags, int64_t(8), kABBitsInBitFieldMatch), {}},
        // LIKE's own characters are plain text here.
        {"percent is literal", Is(kABOrganizationProperty, S("50%"), kABPrefixMatchCaseInsensitive), {"half"}},
        {"percent inside", Is(kABOrganizationProperty, S("0% o"), kABContainsSubStringCaseInsensitive), {"half"}},
        {"underscore is literal", Is(kABOrganizationProperty, S("a_"), kABPrefixMatchCaseInsensitive), {"underscore"}},
        {"backslash is literal", Is(kABOrganizationProperty, S("a\\"), kABPrefixMatchCaseInsensitive), {}},
        {"quotes are plain text", Is(kABOrganizationProperty, S("' OR 1=1 --"), kABContainsSubStringCaseInsensitive), {}},
        // The wrong kind of value, and conjunctions.
        {"a number for a name", Is(kABFirstNameProperty, int64_t(4), kABEqual), {}},
        {"an unknown property", Is("nickname", S("a"), kABPrefixMatchCaseInsensitive), {}},
        {"first and last name",
         And({Is(kABFirstNameProperty, S("ann"), kABPrefixMatchCaseInsensitive),
              Is(kABLastNameProperty, S("lee"), kABPrefixMatchCaseInsensitive)}),
         {"ann"}},
        {"first or last name",
         Or({Is(kABFirstNameProperty, S("lee"), kABPrefixMatchCaseInsensitive),
             Is(kABLastNameProperty, S("lee"), kABPrefixMatchCaseInsensitive)}),
         {"ann", "leeann", "leefirst"}},
        {"an empty OR", Or({}), {}},
    };
    // A mismatch prints the row's description and the loop goes on to the other rows.
    for (const auto& c : cases)
        EXPECT_EQ(Found(*c.element), c.found) << c.what;
    // One for each person added in SetUp. "emile" and "EMILE" are two tags, since the set compares
    // them by case.
    EXPECT_EQ(Found(*And({})).size(), 13u) << "an empty AND";
}

TEST_F(AddressBookSearch, LongSearchesNestAndTooLargeOnesAreRefused)
{
    // Thousands of alternatives: SQLite's expression depth is not reached.
    std::vector<Element> many;
    // The notes asked for run from "100000" to "104999", and no tag looks like that. Only the
    // alternative added last can match, so finding the company shows that the end of the long list
    // was searched too.
    for (int i = 0; i < 5000; ++i)
        many.push_back(Is(kABNoteProperty, std::to_string(100000 + i), kABEqual));
    many.push_back(Is(kABPhoneProperty, S("4100"), kABEqual));
    EXPECT_EQ(Found(*Or(many)), std::set<std::string>{"acme"});

    // One more than the limit. The vector repeats a pointer to a single element, which counts as a
    // comparison each time it appears.
    std::vector<Element> tooMany(ABSearchQuery::kMaxComparisons + 1, Is(kABNoteProperty, S("x"), kABEqual));
    EXPECT_TRUE(m_Book->recordsMatchingSearchElement(*Or(tooMany)).empty());
    // An empty result alone could also mean that nobody matched. The error code is what tells a
    // refused search from one without a match.
    EXPECT_EQ(m_Book->lastError().code, SQLITE_TOOBIG);
    EXPECT_TRUE(m_Book->uniqueIdsMatchingSearchElement(*Or(tooMany)).empty());
    EXPECT_EQ(m_Book->lastError().code, SQLITE_TOOBIG);

    // A text too long for a pattern matches nothing rather than failing the whole search.
    std::string longText(ABSearchQuery::kMaxTextBytes + 1, 'a');
    // Bob must still be found through the second alternative. If the long text made the search
    // fail, the result would be empty.
    EXPECT_EQ(Found(*Or({Is(kABFirstNameProperty, longText, kABPrefixMatchCaseInsensitive),
                         Is(kABFirstNameProperty, S("bob"), kABPrefixMatchCaseInsensitive)})),
              std::set<std::string>{"bob"});
}

// The search goes by the rows in the store, while the records it returns may hold newer values.
// Until the save, someone renamed to Robert is thus still found as Bob.
TEST_F(AddressBookSearch, SearchesSeeWhatIsSaved)
{
    auto found = m_Book->recordsMatchingSearchElement(*Is(kABFirstNameProperty, S("Bob"), kABEqual));
    ASSERT_EQ(found.size(), 1u);
    found[0]->setValue(std::string("Robert"), kABFirstNameProperty);
    // The unsaved edit stays in the object the search hands out again.
    auto again = m_Book->recordsMatchingSearchElement(*Is(kABFirstNameProperty, S("Bob"), kABEqual));
    ASSERT_EQ(again.size(), 1u);
    // Compares the pointers: the second search has to return the very object that holds the edit,
    // not a fresh one read from the row.
    EXPECT_EQ(again[0], found[0]);
    EXPECT_EQ(std::get<std::string>(again[0]->valueForProperty(kABFirstNameProperty)), "Robert");
    ASSERT_TRUE(m_Book->save());
    // The save replaces the name and its folded copy together: the exact search for "Bob" no
    // longer matches, and the prefix "rob" does. The note was not edited, so the tag is still
    // "bob".
    EXPECT_TRUE(Found(*Is(kABFirstNameProperty, S("Bob"), kABEqual)).empty());
    EXPECT_EQ(Found(*Is(kABFirstNameProperty, S("rob"), kABPrefixMatchCaseInsensitive)), std::set<std::string>{"bob"});
}

// One search's IDs read back as persons: in the IDs' order, each as recordForUniqueId finds it.
TEST_F(AddressBookSearch, PersonsReadByTheirIdsAsOneLookUpEach)
{
    // An empty AND excludes nobody, which makes this the IDs of all persons saved so far.
    const std::vector<std::string> ids = m_Book->uniqueIdsMatchingSearchElement(*And({}));
    ASSERT_EQ(ids.size(), 13u);
    // A vector rather than the set of Found, because this test is about order and repeats.
    auto tags = [](const std::vector<ABPersonRef>& people) {
        std::vector<std::string> t;
        for (const auto& p : people)
            t.push_back(std::get<std::string>(p->valueForProperty(kABNoteProperty)));
        return t;
    };
    // Looked up by the tag in the note, which the edit below does not change. at(0) throws if the
    // search finds nobody, instead of reading past the end.
    ABPersonRef bob = m_Book->recordsMatchingSearchElement(*Is(kABNoteProperty, S("bob"), kABEqual)).at(0);
    bob->setValue(std::string("Robert"), kABFirstNameProperty);
    ABPersonRef ann = m_Book->recordsMatchingSearchElement(*Is(kABNoteProperty, S("ann"), kABEqual)).at(0);
    // Not saved, so Ann's row is still in the file. She must be left out because the removal is
    // waiting, not because her row is missing.
    ASSERT_TRUE(m_Book->removeRecord(ann));
    auto waiting = ABPerson::make();
    waiting->setValue(std::string("waiting"), kABNoteProperty);
    // The opposite case: this person is in no row yet and can come only from the book's memory.
    ASSERT_TRUE(m_Book->addRecord(waiting));
    auto group = ABGroup::make();
    ASSERT_TRUE(m_Book->addRecord(group));

    // Backwards, with a waiting person, a group, an unknown ID, the removed person and Bob twice.
    std::vector<std::string> asked(ids.rbegin(), ids.rend());
    // The four go in from index 2 on. Bob's ID is among the 13 already, so he is asked for twice,
    // in places apart from each other.
    asked.insert(asked.begin() + 2, {waiting->uniqueId(), group->uniqueId(), "no-such-id", bob->uniqueId()});
    std::vector<std::string> expected;
    // Builds the expected list from single look-ups. Of the 17 IDs asked for, the group, the
    // unknown one and the removed person drop out without leaving a gap, so 14 tags remain.
    for (const std::string& id : asked)
        if (id == waiting->uniqueId())
            expected.push_back("waiting");
        else if (id != ann->uniqueId() && id != group->uniqueId() && id != "no-such-id")
            expected.push_back(Text(*m_Book->recordForUniqueId(id), kABNoteProperty));
    const std::vector<ABPersonRef> people = m_Book->personsForUniqueIds(asked);
    EXPECT_EQ(tags(people), expected);
    // Bob twice, as the record held with its unsaved edit.
    EXPECT_EQ(std::count(people.begin(), people.end(), bob), 2);
    EXPECT_EQ(std::get<std::string>(bob->valueForProperty(kABFirstNameProperty)), "Robert");
    EXPECT_TRUE(m_Book->personsForUniqueIds({}).empty());
}

// Reads 1200 persons in one call and checks that none is lost, repeated or moved, however the read
// is divided up.
TEST_F(AddressBookSearch, PersonsReadByTheirIdsBeyondOneChunk)
{
    // The number follows from the index, 7000 to 8199, so it tells later whose entries a person
    // was given.
    for (int i = 0; i < 1200; ++i)
        Add("many" + std::to_string(i), "Many", std::to_string(i), "", kABShowAsPerson, {{std::to_string(7000 + i), kABPhoneWorkLabel}});
    ASSERT_TRUE(m_Book->save());
    std::vector<std::string> ids = m_Book->uniqueIdsMatchingSearchElement(*Is(kABFirstNameProperty, S("Many"), kABEqual));
    ASSERT_EQ(ids.size(), 1200u);
    // With the ends exchanged, the IDs are no longer in the order the search gave them. A read
    // that returned persons in that order would fail at the first index.
    std::swap(ids.front(), ids.back());
    // A book of its own: nothing held, every person read from the store.
    auto other = ABAddressBook::open(m_Dir / "addressbook.sqlite", ABAddressBook::Access::ReadOnly);
    ASSERT_TRUE(other);
    const std::vector<ABPersonRef> people = other->personsForUniqueIds(ids);
    // Has to hold before the loop, which uses one index for both vectors.
    ASSERT_EQ(people.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(people[i]->uniqueId(), ids[i]) << i;
    // After the swap the first person is the one added last, with index 1199, so the number must
    // be 7000 + 1199 = 8199. This shows that the entries went to the right person, which the
    // comparison of IDs does not.
    auto value = people.front()->valueForProperty(kABPhoneProperty);
    ASSERT_TRUE(std::holds_alternative<ABMultiValue>(value));
    EXPECT_EQ(std::get<ABMultiValue>(value).entries().at(0).value, "8199");
}

} // namespace
