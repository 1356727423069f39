// The local contact list "contacts.xml": ids, the file's round trip and the unsupported searches.
#include "LocalDataTestSupport.h"

using namespace LocalDataTest;

namespace {

// Builds one entry for a contact's number list. The favorite mark is text, not a bool, so "true",
// "false" and an empty string are three different values that the restart test sends through the
// file.
Msg::CContactNumber Number(const wchar_t* data, Msg::etCONTACT_NUMBER_TYPE type, bool speedDial, const wchar_t* fnKey,
                           const wchar_t* favorite)
{
    Msg::CContactNumber n;
    n.data = data;
    n.type = type;
    n.speedDial = speedDial;
    n.fnKey = fnKey;
    n.favorite = favorite;
    return n;
}

} // namespace

// Each row: the ids of the file read first, the changes made, the id the next add receives.
TEST(LocalContactList, NextContactIds)
{
    // An empty fileIds means that no file is written at all, and a null change means that the list
    // goes straight from the read to the add.
    struct Case {
        const char* name;
        std::vector<int> fileIds;
        std::function<void(CLocalDataAdaptor&)> change;
        // The order in the file does not matter: 7, 2, 5 gives 8. Gaps are not filled: 0, 2, 3
        // gives 4 although 1 is free, and deleting 1 from 1, 2 still gives 3. Only an emptied list
        // starts again at 1.
        int expected;
    } cases[] = {
        {"no file", {}, nullptr, 1},
        {"7, 2, 5", {7, 2, 5}, nullptr, 8},
        {"3, 9, 4", {3, 9, 4}, nullptr, 10},
        {"1, 2, delete 1", {1, 2}, [](CLocalDataAdaptor& a) { EXPECT_EQ(a.DeleteContact(1), eRC_SUCCESS); }, 3},
        {"after delete all", {4, 5}, [](CLocalDataAdaptor& a) { EXPECT_EQ(a.DeleteAllContacts(), eRC_SUCCESS); }, 1},
        {"candidate skips held ids", {0, 2, 3}, nullptr, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempFolder folder;
        if (!c.fileIds.empty()) {
            std::string text = "<Contactlist xmlns=\"x\">";
            for (int id : c.fileIds)
                text += "<Contact><id>" + std::to_string(id) + "</id></Contact>";
            WriteAll(folder.File("contacts.xml"), text + "</Contactlist>");
        }
        CLocalDataAdaptor adaptor(folder.Path());
        Utils::CArray<Msg::CContact> list;
        ASSERT_EQ(adaptor.GetContacts(list, 0, -1), eRC_SUCCESS);
        // In the "no file" row this expects 0 contacts after a successful read: an absent file
        // counts as an empty list, not as a failure.
        EXPECT_EQ(list.GetSize(), c.fileIds.size());
        // A std::function made from nullptr tests false; calling it would throw
        // std::bad_function_call.
        if (c.change)
            c.change(adaptor);
        Msg::CContact added;
        added.lastName = L"new";
        // AddContact writes the id it chose back into its argument, which is how the next line can
        // check it.
        ASSERT_EQ(adaptor.AddContact(added), eRC_SUCCESS);
        EXPECT_EQ(added.id, c.expected);
    }
}

TEST(LocalContactList, ContactsSurviveARestart)
{
    CTempFolder folder;
    Msg::CContact full;
    full.lastName = L"O'Brien & <Sons>";
    full.firstName = L"J\u00fcrgen \U0001F600";
    full.group = L"Friends \"close\"";
    full.isBuddy = true;
    full.URI = L"sip:ob@example.com";
    full.displayName = L"not kept";
    full.ringToneFilePath = L"/r/ring.wav";
    full.imageFilePath = L"/i/me.png";
    // Written raw, this text would close its own element early and cut the notes down to nothing.
    full.notes = L"</notes> inside";
    full.primary = L"work";
    full.numberList.Add(Number(L"+1 555 0100", Msg::eCONTACT_NUMBER_TYPE_WORK, true, L"F1", L"true"));
    full.numberList.Add(Number(L"555-0101", Msg::eCONTACT_NUMBER_TYPE_MOBILE, false, L"", L"false"));
    full.numberList.Add(Number(L"ob@example.com", Msg::eCONTACT_NUMBER_TYPE_EMAIL, true, L"F3", L""));
    // Only the last name is set, so the defaults of the other fields and an empty number list make
    // the round trip too.
    Msg::CContact bare;
    bare.lastName = L"Bare";
    {
        // The block destroys this adaptor before the next one is made, so the second can know the
        // contacts only from the file.
        CLocalDataAdaptor adaptor(folder.Path());
        Utils::CArray<Msg::CContact> list;
        ASSERT_EQ(adaptor.GetContacts(list, 0, -1), eRC_SUCCESS);
        ASSERT_EQ(adaptor.AddContact(full), eRC_SUCCESS);
        ASSERT_EQ(adaptor.AddContact(bare), eRC_SUCCESS);
        EXPECT_EQ(full.id, 1);
        EXPECT_EQ(bare.id, 2);
        // The update finds its contact by id, so it has to follow the add that put 2 into bare.
        bare.notes = L"changed";
        ASSERT_EQ(adaptor.UpdateContact(bare), eRC_SUCCESS);
        // An unknown id changes nothing and still succeeds.
        Msg::CContact unknown;
        unknown.id = 42;
        EXPECT_EQ(adaptor.UpdateContact(unknown), eRC_SUCCESS);
        EXPECT_EQ(adaptor.DeleteContact(42), eRC_SUCCESS);
    }
    EXPECT_EQ(ModeOf(folder.File("contacts.xml")), 0600u);
    CLocalDataAdaptor adaptor(folder.Path());
    Utils::CArray<Msg::CContact> list;
    ASSERT_EQ(adaptor.GetContacts(list, 0, -1), eRC_SUCCESS);
    ASSERT_EQ(list.GetSize(), 2u);
    // The display name is not stored, so it is cleared here before the comparison; the id 1 that
    // the add gave is left in place.
    full.displayName = L"";
    EXPECT_TRUE(list[0] == full);
    EXPECT_TRUE(list[1] == bare);
    ASSERT_EQ(list[0].numberList.GetSize(), 3u);
    EXPECT_EQ(list[0].numberList[2].type, Msg::eCONTACT_NUMBER_TYPE_EMAIL);
    EXPECT_EQ(W(list[0].lastName), L"O'Brien & <Sons>");
    // A second read does not repeat the numbers of the contacts read over.
    ASSERT_EQ(adaptor.GetContacts(list, 0, -1), eRC_SUCCESS);
    // The same list object is passed in again, already filled; appending to its old entries would
    // give 6 numbers here.
    EXPECT_EQ(list[0].numberList.GetSize(), 3u);
}

TEST(LocalContactList, SearchesUnsupportedRulesAndDefaults)
{
    CTempFolder folder;
    CLocalDataAdaptor adaptor(folder.Path());
    Msg::CContact contact;
    Utils::CArray<Msg::CContact> results;
    CContactSearchParams params;
    params.lastName = L"x";
    EXPECT_EQ(adaptor.FindContact(contact), eRC_METHOD_NOT_SUPPORTED);
    EXPECT_EQ(adaptor.SearchContacts(results, params, 10, 1), eRC_METHOD_NOT_SUPPORTED);
    // Empty search parameters get the same answer as filled ones, and neither call adds to the
    // results.
    EXPECT_EQ(adaptor.SearchContacts(results, CContactSearchParams(), 10, 1), eRC_METHOD_NOT_SUPPORTED);
    EXPECT_EQ(results.GetSize(), 0u);
    Msg::CContactDataRules rules;
    adaptor.GetContactDataRules(rules);
    EXPECT_EQ(rules.maxContacts, 250);
    EXPECT_EQ(rules.maxContactNumbers, 6);
    IContactDataAdaptor& side = adaptor;
    // No contact 1 exists here, yet both calls report success, so their result says nothing about
    // whether an id is known.
    EXPECT_EQ(side.FavorContact(1, true), eRC_SUCCESS);
    EXPECT_EQ(side.GetContactById(1), eRC_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(folder.File("contacts.xml")));
}

TEST(LocalContactList, UnreadableFileGivesFailure)
{
    CTempFolder folder;
    // A directory under the file's name exists but cannot be read as a file, even by root, whom
    // permission bits would not stop.
    std::filesystem::create_directory(folder.File("contacts.xml"));
    CLocalDataAdaptor adaptor(folder.Path());
    Utils::CArray<Msg::CContact> list;
    EXPECT_EQ(adaptor.GetContacts(list, 0, -1), eRC_FAILED);
    Msg::CContact contact;
    // A list that could not be read takes no change: it would be written over the file.
    EXPECT_EQ(adaptor.AddContact(contact), eRC_FAILED);
    // A failed add hands out no id.
    EXPECT_EQ(contact.id, -1);
    // The entry that could not be read is neither replaced nor moved away.
    EXPECT_TRUE(std::filesystem::is_directory(folder.File("contacts.xml")));
}
