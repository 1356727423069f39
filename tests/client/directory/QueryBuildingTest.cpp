// The directory filters, the scope table, the search words and the translation of entries and
// labels: plain functions, checked against their expected texts. The filters are read back by
// slapd in the peer tests.

#include <gtest/gtest.h>

#include "Client/AddressBook/ABTypes.h"
#include "Client/Contacts/BaseSearchContactExecutor.h"
#include "Client/Contacts/LDAPScopeTranslator.h"
#include "Client/Contacts/LDAPSearchQueryGenerator.h"
#include "Client/Contacts/LDAPSearchResultTranslator.h"
#include "Client/Contacts/LocalABSearchElementGenerator.h"
#include "Client/Contacts/WJLDAPConnector.h"

using namespace Client;

namespace {

// Each test feeds literal input to a static function or a short-lived generator and checks what
// comes back, so there is no fixture, run loop or server and the tests share no state. Filters are
// compared as text, so the order of their clauses counts as well as their meaning. The larger
// tables run through one loop that prints the words or the stored number of a failing case. A
// FilterCase pairs the words with their filter; nullopt means that no filter is made, as for an
// empty word list.
struct FilterCase {
    std::vector<std::string> words;
    std::optional<std::string> filter;
};

// Each split point gives one clause: with "ann", "lee" both words go to the surname, then ann to
// the given name and lee to the surname, then both to the given name. Where several words share
// one attribute, their order is varied too.
TEST(DirectoryFilters, ExecutorFilterDividesTheWordsBetweenGivenNameAndSurname)
{
    // The case with a NUL passes its length of 3, because a plain literal would end after "a".
    const FilterCase cases[] = {
        {{}, std::nullopt},
        {{"ann"}, "(|(sn=ann*)(givenname=ann*))"},
        {{"ann", "lee"},
         "(|(|(sn=ann* lee*)(sn=lee* ann*))(&(givenname=ann*)(sn=lee*))(|(givenname=ann* lee*)(givenname=lee* ann*)))"},
        // Filter characters in a word are assertion text, never filter syntax.
        {{"*)(objectClass=*"}, "(|(sn=\\2a\\29\\28objectClass=\\2a*)(givenname=\\2a\\29\\28objectClass=\\2a*))"},
        {{"Back\\slash"}, "(|(sn=Back\\5cslash*)(givenname=Back\\5cslash*))"},
        {{std::string("a\0b", 3)}, "(|(sn=a\\00b*)(givenname=a\\00b*))"},
        {{"Jürgen"}, "(|(sn=Jürgen*)(givenname=Jürgen*))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LDAPSearchQueryGenerator(c.words).generateSearchQuery(), c.filter) << testing::PrintToString(c.words);

    // Three words: at split 0 all of them against the surname, each one first in turn.
    const std::string three = *LDAPSearchQueryGenerator({"a", "b", "c"}).generateSearchQuery();
    // A match at position 0 makes this a prefix check, so only the surname clause is compared. It
    // holds three orders, not all six: one word moves to the front and the others keep their
    // order.
    EXPECT_EQ(three.rfind("(|(|(sn=a* b* c*)(sn=b* a* c*)(sn=c* a* b*))", 0), 0u) << three;
}

// Unlike the generator above, this one reads at most two words, so "extra" is dropped, and it
// joins them in one order only.
TEST(DirectoryFilters, TransferWindowFilterEscapesItsTwoWords)
{
    EXPECT_EQ(WJLDAPConnector::makeQueryUsingName("ann"), "(|(givenname=ann*)(sn=ann*))");
    EXPECT_EQ(WJLDAPConnector::makeQueryUsingName("ann lee extra"),
              "(|(&(givenname=ann*)(sn=lee*))(givenname=ann* lee*)(&(sn=ann*)(givenname=lee*)))");
    // Two blanks: the empty second word matches every surname, as it always has.
    EXPECT_EQ(WJLDAPConnector::makeQueryUsingName("ann  lee"),
              "(|(&(givenname=ann*)(sn=*))(givenname=ann* *)(&(sn=ann*)(givenname=*)))");
    EXPECT_EQ(WJLDAPConnector::makeQueryUsingName("a)(uid=* x"),
              "(|(&(givenname=a\\29\\28uid=\\2a*)(sn=x*))(givenname=a\\29\\28uid=\\2a* x*)(&(sn=a\\29\\28uid=\\2a*)(givenname=x*)))");
}

TEST(DirectoryFilters, StoredScopeBecomesTheLibrarysScope)
{
    // Stored values 0 to 7 map in pairs, value / 2, so 5 gives 2; anything outside gives -1. The
    // last entry would become 0 if it were narrowed to 32 bits, and so pass for a valid scope.
    const std::pair<int64_t, int> table[] = {{-1, -1}, {0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2},
                                             {5, 2},   {6, 3}, {7, 3}, {8, -1}, {9, -1}, {1LL << 40, -1}};
    for (auto [stored, scope] : table)
        EXPECT_EQ(LDAPScopeTranslator::translateWJLDAPScopeToLDAPScope(stored), scope) << stored;
}

TEST(DirectoryFilters, SearchWordsAreTheNonBlankPiecesBetweenSingleBlanks)
{
    using W = std::vector<std::string>;
    EXPECT_EQ(BaseSearchContactExecutor::Shared::searchWords(std::nullopt), W{});
    EXPECT_EQ(BaseSearchContactExecutor::Shared::searchWords(std::string("   ")), W{});
    // Runs of blanks leave empty pieces, which are dropped here, while makeQueryUsingName keeps an
    // empty second word.
    EXPECT_EQ(BaseSearchContactExecutor::Shared::searchWords(std::string("  ann   lee  ")), (W{"ann", "lee"}));
    EXPECT_EQ(BaseSearchContactExecutor::Shared::searchWords(std::string("\tann\t")), W{"ann"});
}

TEST(DirectoryEntries, PreferredNumberIsTheFirstWorkNumberElseTheFirst)
{
    const auto preferred = [](std::vector<std::pair<std::string, std::string>> numbers) {
        LDAPEntryInformation info;
        for (auto& [label, number] : numbers)
            info.phoneNumbers.push_back(ContactNumber{number, label, false});
        // Collecting every marked number, not just the first, also proves that no second one is
        // marked.
        std::vector<std::string> marked;
        for (const auto& n : LDAPSearchResultTranslator::contactNumbersFromInfo(info).value_or(std::vector<ContactNumber>{}))
            if (n.isPreferred)
                marked.push_back(n.phoneNumber);
        return marked;
    };
    using M = std::vector<std::string>;
    EXPECT_EQ(preferred({}), M{});
    EXPECT_EQ(preferred({{"home fax", "1234"}}), M{"1234"});
    EXPECT_EQ(preferred({{"mobile", "1"}, {"work", "2"}, {"work", "3"}}), M{"2"});
    // A translated work label is not "work": the first number is preferred.
    EXPECT_EQ(preferred({{"Mobil", "1"}, {"Arbeit", "2"}}), M{"1"});
}

TEST(DirectoryEntries, EditorLabelsAndLeadingDigits)
{
    EXPECT_EQ(ContactNumberLabelTranslator::translateLabel("home fax"), kABPhoneHomeFAXLabel);
    EXPECT_EQ(ContactNumberLabelTranslator::translateLabel("other"), kABOtherLabel);
    EXPECT_EQ(ContactNumberLabelTranslator::translateLabel("Work"), "Work");
    EXPECT_TRUE(LocalABSearchElementGenerator::hasLeadingNumberInString("12 34"));
    EXPECT_FALSE(LocalABSearchElementGenerator::hasLeadingNumberInString("a12"));
    EXPECT_FALSE(LocalABSearchElementGenerator::hasLeadingNumberInString(""));
    EXPECT_FALSE(LocalABSearchElementGenerator::hasLeadingNumberInString("\xC3"));  // cut short
    // Without words the result is null, not an element that matches everyone, so a caller has to
    // expect null.
    EXPECT_EQ(LocalABSearchElementGenerator({}).generateABSearchElementForName(), nullptr);
    EXPECT_EQ(LocalABSearchElementGenerator({}).generateABSearchElementForPhone(), nullptr);
}

} // namespace
