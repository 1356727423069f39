// The contact store's look-ups: by handle (URI and numbers, exact and by suffix), extension, URI
// and id as one table; ranges of the contact list; an empty cache and disabled contacts; searches
// over the cache.

#include <random>

#include "ContactTestSupport.h"

namespace {

using namespace ContactTest;

// The cache of the look-up table, in this order (cache ids 1 to 7).
void FillLookupCache(Contacts::CContactManager& manager)
{
    // Order matters here, since the tables below expect the first match in cache order. Contacts 5
    // and 6 both have a number ending in 5554321, contact 3's digits end in 1234 while contact 6
    // has exactly 1234, and contact 4's number is the same three digits twice.
    const Msg::CContact contacts[] = {
        MakeContact("2001@example.com", "Ames", "Ann", {"555-0100"}, 1),
        MakeContact("2002", "Baker", "Bob", {}, 2),
        MakeContact("carol@example.com", "Cole", "Carol", {"+1 (613) 555-1234"}, 3),
        MakeContact("dave@example.com", "Dunn", "Dave", {"123123"}, 4),
        MakeContact("erin@example.com", "Eck", "Erin", {"9 555 4321"}, 5),
        MakeContact("fay@example.com", "Fox", "Fay", {"1234", "5554321"}, 6),
        MakeContact("gus@example.com", "Gray", "Gus", {"ext-77"}, 7),
    };
    // Taken by value because the array is const and the call is given a contact of its own.
    for (Msg::CContact contact : contacts) {
        int cacheId = 0;
        // A fatal assertion can stand only in a function returning void. When it fails it leaves
        // this function, not the calling test.
        ASSERT_EQ(manager.AddCachedContact(Utils::CStringW(L"rdx"), contact, cacheId), eRC_SUCCESS);
    }
}

// One row of the look-up table: which look-up to run, what to give it and which contact must come
// back. Cache ids start at 1, so 0 is free to mean that nothing is found.
struct LookupCase {
    const char* name;
    enum { Handle, Extension, Uri, Id } by;
    const char* text; // the handle, extension or URI; the id as digits
    int cacheId;      // the contact found, 0 for none
};

class Lookups : public ContactFixture, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(Lookups, FindTheContactOfTheTable)
{
    const LookupCase& c = GetParam();
    FillLookupCache(*manager);
    Msg::CContact query;
    eReturnCode result = eRC_FAILED;
    // Each look-up reads its input from another field of the query: handles and URIs from URI,
    // extensions from primary, ids from id. On success the same object is filled with the contact
    // found, whose id is compared at the end.
    switch (c.by) {
    case LookupCase::Handle:
        query.URI = Wide(c.text);
        result = manager->GetContactFromHandle(query);
        break;
    case LookupCase::Extension:
        query.primary = Wide(c.text);
        result = manager->GetContactFromExtension(query);
        break;
    case LookupCase::Uri:
        // GetContact serves both kinds of query, and an id of 0 leaves the URI to decide.
        query.id = 0;
        query.URI = Wide(c.text);
        result = manager->GetContact(query, false);
        break;
    case LookupCase::Id:
        query.id = std::stoi(c.text);
        result = manager->GetContact(query, false);
        break;
    }
    if (c.cacheId == 0) {
        EXPECT_EQ(result, eRC_NO_SUCH_CONTACT);
        return;
    }
    ASSERT_EQ(result, eRC_SUCCESS);
    EXPECT_EQ(query.id, c.cacheId);
}

const LookupCase kLookups[] = {
    {"HandleUserPartOfUri", LookupCase::Handle, "sip:2001@pbx.example.com", 1},
    {"HandleWholeUri", LookupCase::Handle, "sip:2002@pbx.example.com", 2},
    {"HandleByNumberDigits", LookupCase::Handle, "sip:5550100@pbx", 1},
    {"HandleSevenDigitSuffixOfFormattedNumber", LookupCase::Handle, "5551234", 3},
    {"HandleTwoDigitsNoSuffix", LookupCase::Handle, "34", 0},
    {"HandleTwiceWrittenNoSuffix", LookupCase::Handle, "123", 0},
    {"LaterExactWinsOverEarlierSuffix", LookupCase::Handle, "5554321", 6},
    {"SuffixWhenNoExact", LookupCase::Handle, "554321", 5},
    {"NonNumericHandleComparesAsWritten", LookupCase::Handle, "ext-77", 7},
    {"UnknownHandle", LookupCase::Handle, "sip:9999@pbx", 0},
    {"EmptyHandle", LookupCase::Handle, "", 0},
    {"ExtensionFirstMatchOfEitherKind", LookupCase::Extension, "5554321", 5},
    {"ExtensionSuffixBeforeLaterExact", LookupCase::Extension, "1234", 3},
    {"ExtensionExact", LookupCase::Extension, "123123", 4},
    {"ExtensionNone", LookupCase::Extension, "4444", 0},
    {"ExtensionEmpty", LookupCase::Extension, "", 0},
    {"UriExact", LookupCase::Uri, "carol@example.com", 3},
    {"UriNotAPrefix", LookupCase::Uri, "carol", 0},
    {"UriEmpty", LookupCase::Uri, "", 0},
    {"Id", LookupCase::Id, "4", 4},
    {"UnknownId", LookupCase::Id, "8", 0},
};
// The row's name becomes part of the test's name, so it must be unique in the table and consist of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cache, Lookups, ::testing::ValuesIn(kLookups),
                         [](const auto& info) { return std::string(info.param.name); });

class ContactStore : public ContactFixture {};

TEST_F(ContactStore, EmptyCacheAnswersNothingFound)
{
    // Carries both an id and a URI, so the misses below come from the empty cache and not from an
    // empty query.
    Msg::CContact query = MakeContact("2001@x", "", "", {}, 1);
    EXPECT_EQ(manager->GetContact(query, false), eRC_NO_SUCH_CONTACT);
    EXPECT_EQ(manager->GetContactFromHandle(query), eRC_NO_SUCH_CONTACT);
    query.primary = L"2001";
    EXPECT_EQ(manager->GetContactFromExtension(query), eRC_NO_SUCH_CONTACT);
    Utils::CArray<Msg::CContact> list;
    // Unlike the look-ups for one contact, listing an empty cache succeeds and gives an empty
    // list.
    EXPECT_EQ(manager->GetContacts(list, 0, 0), eRC_SUCCESS);
    EXPECT_EQ(list.GetSize(), 0u);
    EXPECT_EQ(manager->GetNumContacts(), 0);
    EXPECT_EQ(manager->GetTrackedContactCount(), 0);
}

TEST_F(ContactStore, ListRangesAndTrackedCount)
{
    for (int i = 0; i < 5; ++i) {
        // The ids 10 to 14 given here are not kept: the cache numbers the entries 1 to 5, as the
        // ranges below expect.
        Msg::CContact contact = MakeContact("u" + std::to_string(i) + "@x", "", "", {}, 10 + i);
        // True for i = 0, 2 and 4, which gives the tracked count of 3.
        contact.isBuddy = i % 2 == 0;
        int cacheId = 0;
        manager->AddCachedContact(Utils::CStringW(L"rdx"), contact, cacheId);
    }
    // The start is a zero-based position, not an id: start 1 with count 2 gives ids 2 and 3. A
    // count past the end is cut off, a negative start means the beginning, and count 0 means all
    // the rest. A start past the end gives an empty list and still succeeds.
    struct {
        int start, count;
        std::vector<int> ids;
    } const ranges[] = {{2, 10, {3, 4, 5}}, {-3, 0, {1, 2, 3, 4, 5}}, {1, 2, {2, 3}}, {7, 1, {}}};
    for (const auto& range : ranges) {
        Utils::CArray<Msg::CContact> list;
        // Left in the list on purpose: the ids can match only if GetContacts empties the list
        // before filling it.
        list.Add(MakeContact("stale"));
        ASSERT_EQ(manager->GetContacts(list, range.start, range.count), eRC_SUCCESS);
        std::vector<int> ids;
        for (unsigned int i = 0; i < list.GetSize(); ++i)
            ids.push_back(list[i].id);
        EXPECT_EQ(ids, range.ids) << range.start << "," << range.count;
    }
    EXPECT_EQ(manager->GetTrackedContactCount(), 3);
    EXPECT_EQ(manager->GetNumContacts(), 5);
}

TEST_F(ContactStore, DisabledContactsAnswer51)
{
    // Filled before contacts are switched off, so that contact 1 is there to be found and the
    // refusals cannot be mistaken for misses.
    FillLookupCache(*manager);
    Config::CConfigurationManager::Instance()->SetParameter(Config::eEnableContacts, 0);
    // Has to follow the parameter change, since the calls below rely on the manager having taken
    // up the new setting.
    manager->Initialize();
    Utils::CArray<Msg::CContact> list;
    list.Add(MakeContact("stale"));
    EXPECT_EQ(manager->GetContacts(list, 0, 0), eRC_CONTACTS_DISABLED);
    // The refused call still clears the caller's list, so old contacts are not taken for an
    // answer.
    EXPECT_EQ(list.GetSize(), 0u);
    Msg::CContact query = MakeContact("2001@x", "", "", {}, 1);
    EXPECT_EQ(manager->GetContact(query, false), eRC_CONTACTS_DISABLED);
    EXPECT_EQ(manager->GetContactFromHandle(query), eRC_CONTACTS_DISABLED);
    EXPECT_EQ(manager->SearchContacts(list, CContactSearchParams{}, -1, 1), eRC_CONTACTS_DISABLED);
    EXPECT_EQ(manager->FavorContact(1, true), eRC_CONTACTS_DISABLED);
}

TEST_F(ContactStore, StripNonNumericKeepsDigitsInOrder)
{
    // The digit after the x is kept like the others, so an extension written into a number ends up
    // at the end of its digits.
    EXPECT_EQ(Narrow(Contacts::CContactManager::StripNonNumeric(Utils::CStringW(L"+1 (613) 555-1234 x9"))),
              "161355512349");
    EXPECT_EQ(Narrow(Contacts::CContactManager::StripNonNumeric(Utils::CStringW(L"abc"))), "");
}

// ---- cache searches ---------------------------------------------------------------------------

struct SearchCase {
    const char* name;
    const char* uri;
    const char* nameText;
    const char* first;
    const char* last;
    const char* number;
    // The largest number of results, or -1 for no limit.
    int maximum;
    // The expected cache ids, in cache order, since the test compares the whole sequence.
    std::vector<int> ids;
};

class CacheSearches : public ContactFixture, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(CacheSearches, MatchTheContactsOfTheTable)
{
    const SearchCase& c = GetParam();
    FillLookupCache(*manager);
    CContactSearchParams params;
    params.uri = Wide(c.uri);
    params.name = Wide(c.nameText);
    params.firstName = Wide(c.first);
    params.lastName = Wide(c.last);
    params.number = Wide(c.number);
    Utils::CArray<Msg::CContact> results;
    // Searches the cache directly, without the source that SearchContacts may go on to ask.
    manager->FindContacts(results, params, c.maximum);
    std::vector<int> ids;
    for (unsigned int i = 0; i < results.GetSize(); ++i) {
        ids.push_back(results[i].id);
        EXPECT_TRUE(results[i].hasDataSource);
        // FillLookupCache stores each contact under "rdx", so each result must name that kind.
        EXPECT_EQ(results[i].dataSource, Msg::eCONTACT_DATA_SOURCE_RDX);
    }
    EXPECT_EQ(ids, c.ids);
}

// Texts match from the start and in any case: "ca" finds Carol, and "f" with "fo" needs both Fay
// and Fox. A number alone matches as a suffix, so 5554321 finds 95554321 of contact 5 as well as
// the exact number of contact 6, or as written, as with 555-0100. Beside a name the number plays
// no part, so "ann" with 999 still finds contact 1. A maximum of 1 keeps the first match in cache
// order.
const SearchCase kSearches[] = {
    {"Empty", "", "", "", "", "", -1, {}},
    {"NameMatchesFirstOrLastIgnoringCase", "", "D", "", "", "", -1, {4}},
    {"NameMatchesFirstName", "", "ca", "", "", "", -1, {3}},
    {"FirstAndLastTogether", "", "", "f", "fo", "", -1, {6}},
    {"UriPrefix", "200", "", "", "", "", -1, {1, 2}},
    {"MaximumStopsTheWalk", "200", "", "", "", "", 1, {1}},
    {"MaximumWithNumber", "", "", "", "", "5554321", 1, {5}},
    {"NumberOnlyBySuffix", "", "", "", "", "5554321", -1, {5, 6}},
    {"NumberOnlyAsWritten", "", "", "", "", "555-0100", -1, {1}},
    {"NumberOnlyNoMatch", "", "", "", "", "999", -1, {}},
    {"NumberBesideANameIsNotCompared", "", "ann", "", "", "999", -1, {1}},
};
INSTANTIATE_TEST_SUITE_P(Cache, CacheSearches, ::testing::ValuesIn(kSearches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContactStore, SearchResultsNameTheKindOfTheirSource)
{
    // A source name that is not recognised, as in the last row, counts as local.
    const struct {
        const wchar_t* source;
        Msg::etCONTACT_DATA_SOURCE kind;
    } rows[] = {{L"rdx", Msg::eCONTACT_DATA_SOURCE_RDX},
                {L"LocalData", Msg::eCONTACT_DATA_SOURCE_LOCAL},
                {L"BriskoPortalAdaptor", Msg::eCONTACT_DATA_SOURCE_PORTAL},
                {L"elsewhere", Msg::eCONTACT_DATA_SOURCE_LOCAL}};
    for (const auto& row : rows) {
        // All four rows use the same URI and id, yet AddCachedContact makes a separate entry for
        // each. The results come back in cache order, so result i belongs to row i.
        Msg::CContact contact = MakeContact("k@x", "Kind", "", {}, 5);
        int cacheId = 0;
        manager->AddCachedContact(Utils::CStringW(row.source), contact, cacheId);
    }
    CContactSearchParams params;
    params.lastName = L"kind";
    Utils::CArray<Msg::CContact> results;
    manager->FindContacts(results, params, -1);
    ASSERT_EQ(results.GetSize(), 4u);
    for (unsigned int i = 0; i < 4; ++i)
        EXPECT_EQ(results[i].dataSource, rows[i].kind) << Narrow(Utils::CStringW(rows[i].source));
}

} // namespace

namespace {

using namespace ContactTest;

// The handle look-up written out plainly: URIs in cache order, then numbers in cache order, an
// exact number at once, else the first suffix.
int PlainHandleLookup(const std::vector<Msg::CContact>& cache, const std::wstring& handle)
{
    for (size_t i = 0; i < cache.size(); ++i) {
        const std::wstring uri = static_cast<const wchar_t*>(cache[i].URI);
        if (uri.rfind(handle, 0) == 0 && (uri.size() == handle.size() || uri.find(L'@') == handle.size()))
            return static_cast<int>(i);
    }
    // Remembers the first suffix match while the walk goes on, because a later contact may still
    // have the exact number.
    int suffix = -1;
    for (size_t i = 0; i < cache.size(); ++i) {
        for (unsigned int n = 0; n < cache[i].numberList.GetSize(); ++n) {
            std::wstring digits;
            for (wchar_t ch : std::wstring(static_cast<const wchar_t*>(cache[i].numberList[n].data)))
                if (ch >= L'0' && ch <= L'9')
                    digits += ch;
            if (digits == handle)
                return static_cast<int>(i);
            // Finds the first occurrence only. For "123" in 123123 that is position 0 and not 3,
            // so the number does not count as a suffix match.
            const size_t at = digits.find(handle);
            // The length comparison stands before the subtraction because sizes are unsigned: a
            // handle longer than the number would otherwise wrap around. The test for suffix < 0
            // keeps the earliest match.
            if (suffix < 0 && handle.size() >= 3 && at != std::wstring::npos && digits.size() > handle.size() &&
                at == digits.size() - handle.size())
                suffix = static_cast<int>(i);
        }
    }
    return suffix;
}

class ContactIndex : public ContactFixture {};

// Random numbers with many shared endings, changed between look-ups, answer as the plain walk.
TEST_F(ContactIndex, AnswersAsThePlainWalkWhileTheCacheChanges)
{
    // A fixed seed gives the same sequence in each run, so a failing round can be repeated.
    std::mt19937 random(7);
    // Uses just the digits 0, 1 and 2. With 27 possible endings of three digits, many numbers
    // share one, and exact and suffix matches compete often.
    auto digits = [&](int length) {
        std::string out;
        for (int i = 0; i < length; ++i)
            out += static_cast<char>('0' + random() % 3);
        return out;
    };
    // A copy of the cache's contacts in the same order. The comparison is by position, so each
    // change to the manager's cache must be made here too.
    std::vector<Msg::CContact> cache;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 10; ++i) {
            Msg::CContact contact = MakeContact(digits(3 + random() % 3) + "@x", "", "",
                                                {digits(3 + random() % 5), "+" + digits(4 + random() % 4)},
                                                100 * round + i + 1);
            int cacheId = 0;
            manager->AddCachedContact(Utils::CStringW(L"rdx"), contact, cacheId);
            cache.push_back(contact);
        }
        // In rounds 2, 5, 8 and so on the cache is rebuilt without its first contact, which moves
        // each remaining one down a position. Anything the manager still remembered from before
        // would then point to the wrong contact. The erase is valid because ten contacts were just
        // added. After all 40 rounds, 400 added less 13 removed leaves 387.
        if (round % 3 == 2) {
            manager->ClearCache();
            cache.erase(cache.begin());
            for (const Msg::CContact& contact : cache) {
                // The call gets a copy, so the contacts in the vector stay as they are for the
                // plain walk.
                Msg::CContact copy = contact;
                int cacheId = 0;
                manager->AddCachedContact(Utils::CStringW(L"rdx"), copy, cacheId);
            }
        }
        for (int probe = 0; probe < 30; ++probe) {
            // Two to seven digits, so the probes include handles too short for a suffix match as
            // well as ones as long as the longest numbers.
            const std::string handle = digits(2 + random() % 6);
            // Widening character by character is enough, since the handle consists of plain
            // digits.
            const std::wstring wide(handle.begin(), handle.end());
            EXPECT_EQ(manager->FindContactFromHandle(Utils::CStringW(wide.c_str())), PlainHandleLookup(cache, wide))
                << handle << " round " << round;
        }
    }
}

} // namespace
