// The server contact list against the scripted profile server: the download and its id map, the
// changes as the server receives them, the offline change cache and its replay, and the search.

#include "RDXAdaptorTestSupport.h"

using namespace rdxadaptortest;
using RDXA = RDX::CRDXDataAdaptor;

namespace {

// Only the quote, the backslash and the newline are escaped, so a"b becomes "a\"b" with its outer
// quotes added. Other control characters, such as a tab, pass through raw and would make the
// script invalid JSON, so keep them out of scripted answers.
std::string ContactJson(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        // A newline matches neither character of the test above, so it arrives here unescaped. The
        // continue keeps the raw newline from being appended after its two-character escape.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The content goes in as raw XML, without escaping, so callers must pass well-formed markup. The
// operation names both the opening and the closing element: "getContactList" gives
// ns1:getContactListResponse.
std::string Envelope(const std::string& operation, const std::string& content)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
           "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><ns1:" +
           operation + "Response xmlns:ns1=\"urn:rdx\">" + content + "</ns1:" + operation +
           "Response></soapenv:Body></soapenv:Envelope>";
}

// A contact list answer from <item> texts.
std::string ContactList(const std::vector<std::string>& items)
{
    // Each text is wrapped in its own item element exactly as given, which lets a test pass broken
    // or partial records. An empty vector gives a valid answer with no records.
    std::string content = "<ContactList><ContactInfo>";
    for (const std::string& item : items)
        content += "<item>" + item + "</item>";
    return Envelope("getContactList", content + "</ContactInfo></ContactList>");
}

// The result is a single member of the "ops" object, not a whole script, so each test adds the
// outer braces itself. The body is escaped here; passing text that has already gone through
// ContactJson would escape it twice.
std::string Step(const std::string& operation, const std::string& body)
{
    return "\"" + operation + "\": [{\"body\": \"text\", \"text\": " + ContactJson(body) + "}]";
}

// Wide strings are narrowed so that they compare with plain literals and print readably when an
// expectation fails.
std::string S(const Utils::CStringW& text) { return EventLog::Narrow(text); }

class RDXContacts : public AdaptorTest {
protected:
    // The order matters: the server must be running before Make creates the adaptor, and
    // availability is set on the finished adaptor. The assertions are fatal, so a failure here
    // skips the test body instead of letting it use a missing adaptor. Tests of the offline cache
    // switch availability off again themselves.
    void SetUp() override
    {
        AdaptorTest::SetUp();
        ASSERT_TRUE(StartServer());
        ASSERT_EQ(Make(1, 1, 1), eRC_SUCCESS);
        adaptor->SetServiceAvailabilityStatus(true);
    }
    std::string CacheFile() { return CacheFolder() + "/ContactCache.xml"; }
    // Only the names and the address are filled in. Id, group, primary number and number list keep
    // their defaults, so a test that needs them sets them afterwards.
    static Msg::CContact Person(const wchar_t* first, const wchar_t* last, const wchar_t* uri)
    {
        Msg::CContact contact;
        contact.firstName = first;
        contact.lastName = last;
        contact.URI = uri;
        return contact;
    }
    // Each pending change is flattened to "message address", so a test can check content and order
    // in one comparison. An entry without an address keeps the separating space, which is why the
    // delete-all entry reads "DeleteAllContactRequest " with a space at its end.
    std::vector<std::string> CachedMessages()
    {
        std::vector<std::string> out;
        const Msg::CContactListRequest cache = adaptor->GetPendingContactChanges();
        for (unsigned int i = 0; i < cache.contactrequest.GetSize(); ++i)
            out.push_back(S(cache.contactrequest[i].message) + " " + S(cache.contactrequest[i].contact.URI));
        return out;
    }
    // As a member it exists before SetUp runs, so it is in place before the adaptor is made. Tests
    // poll it through Eventually instead of reading it once, because an event need not have
    // arrived when the call that raised it returns.
    EventLog events{Msg::ctCONTACTS};
};

// Ids follow the order of distinct addresses in the answer, not the order of returned records. The
// five items with an address take ids 1, 2, 3, 4 and 4, while the two items holding only a group
// take none.
TEST_F(RDXContacts, DownloadGivesRecordsIdsAndEmptyGroups)
{
    server.Script("{\"ops\": {" +
                  Step("getContactList",
                       ContactList({
                           // artificial address, alias with a comma, one work number
                           "<Address>ep__1300000000@example.com</Address><Alias>Smith, John</Alias><Group>top</Group>"
                           "<ContactPhones><item><PhoneNumber>4001</PhoneNumber><Type>Work</Type></item></ContactPhones>",
                           // only an address: the user part names it
                           "<Address>2001@example.com;kvext=2001</Address><Group>Top</Group>",
                           // nothing to name it by: skipped, yet it takes an id
                           "<Address>ep__1300000001@example.com</Address><Group>top</Group>",
                           // the same address twice: one id, the later group
                           "<Address>bob@example.com</Address><Name>Bob Ray Jones</Name><Group>A</Group>"
                           "<ContactPhones><item><PhoneNumber>5</PhoneNumber><Type>MOBILE</Type></item>"
                           "<item><PhoneNumber>6</PhoneNumber><Type>fax</Type><Category>6</Category></item>"
                           "<item><PhoneNumber></PhoneNumber><Type>home</Type></item></ContactPhones>",
                           "<Address>bob@example.com</Address><Name>Bob</Name><Group>B</Group>",
                           // a group without members, and one that has a member above
                           "<Group>Empty</Group>", "<Group>A</Group>",
                       })) +
                  "}}");
    Utils::CArray<Msg::CContact> contacts;
    ASSERT_EQ(adaptor->GetContacts(contacts, 0, -1), eRC_SUCCESS);
    // Seven items give four records: the nameless one and the two group-only items drop out, while
    // the repeated address yields a record each time.
    ASSERT_EQ(contacts.GetSize(), 4u);

    EXPECT_EQ(contacts[0].id, 1);
    // The artificial address is kept from the caller, who sees an empty URI, although the record
    // still has its id.
    EXPECT_EQ(S(contacts[0].URI), "");
    EXPECT_EQ(S(contacts[0].firstName), "John");
    EXPECT_EQ(S(contacts[0].lastName), "Smith");
    // Group "top" in lower case means no group and comes back empty. The match is case-sensitive:
    // "Top" on the next record stays an ordinary group name.
    EXPECT_EQ(S(contacts[0].group), "");
    ASSERT_EQ(contacts[0].numberList.GetSize(), 1u);
    EXPECT_EQ(static_cast<int>(contacts[0].numberList[0].type), 0);
    EXPECT_EQ(S(contacts[0].primary), "4001");

    EXPECT_EQ(contacts[1].id, 2);
    EXPECT_EQ(S(contacts[1].URI), "2001@example.com");
    EXPECT_EQ(S(contacts[1].firstName), "2001");
    EXPECT_EQ(S(contacts[1].group), "Top");
    EXPECT_EQ(S(contacts[1].primary), "2001"); // from the kvext part of the address

    EXPECT_EQ(contacts[2].id, 4); // id 3 went to the nameless record
    EXPECT_EQ(S(contacts[2].firstName), "Bob Ray");
    EXPECT_EQ(S(contacts[2].lastName), "Jones");
    ASSERT_EQ(contacts[2].numberList.GetSize(), 2u); // the empty number is skipped
    EXPECT_EQ(static_cast<int>(contacts[2].numberList[0].type), 2);
    // An unknown type text gives -1, but the number itself is kept.
    EXPECT_EQ(static_cast<int>(contacts[2].numberList[1].type), -1);
    // The primary number is the second one, the only entry here that carries a Category, and not
    // simply the first in the list.
    EXPECT_EQ(S(contacts[2].primary), "6");
    EXPECT_EQ(contacts[3].id, 4);

    // The map also knows records that the returned list leaves out, so this address still
    // resolves.
    EXPECT_EQ(adaptor->GetIdFromURI(L"ep__1300000001@example.com"), 3);
    EXPECT_EQ(S(adaptor->GetURIFromId(4)), "bob@example.com");
    const Utils::CArray<Utils::CStringW> groups = adaptor->GetEmptyGroups();
    // Group "A" also arrived as an item of its own, but Bob's first record belongs to it, so only
    // "Empty" counts as empty.
    ASSERT_EQ(groups.GetSize(), 1u);
    EXPECT_EQ(S(groups[0]), "Empty");
    EXPECT_TRUE(adaptor->IsEmptyGroup(L"Empty"));
    // Adding a group already known to be empty succeeds locally. The total of one request below is
    // the download alone.
    EXPECT_EQ(adaptor->AddGroup(L"Empty", L""), 0);
    EXPECT_EQ(server.Count("addGroup"), 0);
    EXPECT_EQ(server.Requests().size(), 1u);

    // A failed download empties the map.
    server.Script(R"({"ops": {"getContactList": [{"body": "fault", "status": 500, "fault": {"code": "x", "string": "boom"}}]}})");
    // The array still holds the four earlier records when it is passed in, so the size check below
    // proves that a failed download clears the caller's list as well as the map.
    EXPECT_NE(adaptor->GetContacts(contacts, 0, -1), eRC_SUCCESS);
    EXPECT_EQ(contacts.GetSize(), 0u);
    EXPECT_EQ(adaptor->GetIdFromURI(L"bob@example.com"), -1);
    EXPECT_EQ(S(adaptor->GetURIFromId(1)), "");
}

TEST_F(RDXContacts, ChangesReachTheServerIntact)
{
    server.Script("{\"ops\": {" +
                  Step("getContactList", ContactList({"<Address>carol@example.com</Address><Group>Team</Group>"})) +
                  "}}");
    Utils::CArray<Msg::CContact> contacts;
    ASSERT_EQ(adaptor->GetContacts(contacts, 0, -1), eRC_SUCCESS);
    ASSERT_EQ(contacts.GetSize(), 1u);

    // Add: a bare extension gets the account's domain; the answer's handles complete the address
    // and the handle-type number.
    Msg::CContact bob = Person(L"B<o>b & ]]>", L"Jones", L"bob");
    // A number of type 3 travels differently from a phone number: its type is sent as "handle" and
    // its value goes into Category, as the checks on the request show.
    Msg::CContactNumber handle;
    handle.type = static_cast<Msg::etCONTACT_NUMBER_TYPE>(3);
    handle.data = L"+441234567890";
    bob.numberList.Add(handle);
    bob.primary = L"+441234567890";
    // AddContact writes to its argument. The id, the completed address and the completed number
    // are read back from the same object that was passed in.
    ASSERT_EQ(adaptor->AddContact(bob), eRC_SUCCESS);
    // Carol took id 1 in the download, so the new contact gets the next one.
    EXPECT_EQ(bob.id, 2);
    EXPECT_EQ(S(bob.URI), "sip:bob@example.com");
    EXPECT_EQ(S(bob.numberList[0].data), "tel:+441234567890");
    const std::string add = server.Last("addContact");
    EXPECT_EQ(ProfileServer::Value(add, "Contact/Address"), "bob@example.com");
    // The name goes out as "last, first". Its angle brackets, ampersand and "]]>" would break the
    // request if they were written unescaped, either as plain text or inside a CDATA section, so
    // reading them back unchanged proves the encoding.
    EXPECT_EQ(ProfileServer::Value(add, "Contact/Name"), "Jones, B<o>b & ]]>");
    EXPECT_EQ(ProfileServer::Value(add, "Contact/Alias"), "Jones, B<o>b & ]]>");
    EXPECT_EQ(ProfileServer::Value(add, "Contact/Group"), "top");
    EXPECT_EQ(ProfileServer::Value(add, "Contact/ContactPhones/item/Type"), "handle");
    EXPECT_EQ(ProfileServer::Value(add, "Contact/ContactPhones/item/Category"), "+441234567890");
    EXPECT_EQ(ProfileServer::Value(add, "Handle"), "alice@example.com");

    // Without an address it is stored under an artificial one, and the server's first handle names it.
    Msg::CContact nameless = Person(L"Nina", L"Null", L"");
    ASSERT_EQ(adaptor->AddContact(nameless), eRC_SUCCESS);
    EXPECT_EQ(S(nameless.URI), "sip:bob@example.com");
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // "begins with ep__". The artificial address is what was sent, even though the caller gets the
    // server's handle back.
    EXPECT_EQ(ProfileServer::Value(server.Last("addContact"), "Contact/Address").rfind("ep__", 0), 0u);
    EXPECT_EQ(nameless.id, 3);

    // Update: the old address and group travel with the new record; no group is "top".
    Msg::CContact carol = contacts[0];
    carol.URI = L"carol2@example.com";
    carol.group = L"";
    // The record is found by its id, 1, which the copy kept from the download. That is how the old
    // address and group can be sent although the caller has already overwritten both.
    ASSERT_EQ(adaptor->UpdateContact(carol), eRC_SUCCESS);
    const std::string update = server.Last("updateContact");
    EXPECT_EQ(ProfileServer::Value(update, "OldAddress"), "carol@example.com");
    EXPECT_EQ(ProfileServer::Value(update, "OldGroupName"), "Team");
    EXPECT_EQ(ProfileServer::Value(update, "Contact/Address"), "carol2@example.com");
    EXPECT_EQ(ProfileServer::Value(update, "Contact/Group"), "top");
    EXPECT_EQ(ProfileServer::Value(update, "Contact/Alias"), "<none>");
    EXPECT_EQ(adaptor->GetIdFromURI(L"carol2@example.com"), 1); // ids stay until the next download

    Msg::CContact nobody = Person(L"No", L"Body", L"x@example.com");
    // No download or add has given out id 99. Update and delete report an unknown id with
    // different codes, so callers cannot test for just one of them.
    nobody.id = 99;
    EXPECT_EQ(adaptor->UpdateContact(nobody), RDXA::kRC_NoSuchContact);
    EXPECT_EQ(adaptor->DeleteContact(99), RDXA::kRC_NotFound);

    // A server fault is answered, not cached.
    server.Script(R"({"ops": {"addContact": [{"body": "fault", "status": 500, "fault": {"code": "soapenv:Server", "string": "DuplicateContact"}}]}})");
    Msg::CContact again = Person(L"Carol", L"", L"carol2@example.com");
    EXPECT_EQ(adaptor->AddContact(again), eRC_REMOTE_FUNCTION_NOT_SUPPORTED);
    EXPECT_TRUE(CachedMessages().empty());
    // The three are bob, the nameless contact and this refused one. A repeat after the fault would
    // make it four.
    EXPECT_EQ(server.Count("addContact"), 3); // never repeated

    // Id 1 now stands for the updated address, so that is the one sent. A successful delete also
    // removes the entry from the map.
    ASSERT_EQ(adaptor->DeleteContact(1), eRC_SUCCESS);
    EXPECT_EQ(ProfileServer::Value(server.Last("deleteContact"), "Address"), "carol2@example.com");
    EXPECT_EQ(adaptor->GetIdFromURI(L"carol2@example.com"), -1);
    ASSERT_EQ(adaptor->DeleteAllContacts(), eRC_SUCCESS);
    EXPECT_EQ(ProfileServer::Value(server.Last("deleteContact"), "Address"), "bob@example.com");
    // The delete-all before it emptied the map, so a second one finds nothing to delete and says
    // so.
    EXPECT_EQ(adaptor->DeleteAllContacts(), RDXA::kRC_NotFound);
}

TEST_F(RDXContacts, UnreachableServerCachesChangesAndReplaysThemInOrder)
{
    adaptor->SetServiceAvailabilityStatus(false);
    Msg::CContact first = Person(L"Ann", L"Lee", L"");
    ASSERT_EQ(adaptor->AddContact(first), RDXA::kRC_Cached);
    // A change that is only cached gets no id.
    EXPECT_EQ(first.id, -1);
    Msg::CContact twin = Person(L"Zed", L"Twin", L"twin@example.com");
    // The copy is taken before the first call because AddContact may change its argument. Both
    // calls therefore start from identical input, which is what the duplicate check needs.
    Msg::CContact twinAgain = twin;
    ASSERT_EQ(adaptor->AddContact(twin), RDXA::kRC_Cached);
    ASSERT_EQ(adaptor->AddContact(twinAgain), RDXA::kRC_Cached); // identical: one entry
    std::vector<std::string> cached = CachedMessages();
    ASSERT_EQ(cached.size(), 2u);
    // The artificial address is already chosen when the change is cached, not first when it is
    // sent.
    EXPECT_EQ(cached[0].rfind("AddContactRequest ep__", 0), 0u) << cached[0];
    EXPECT_EQ(ModeOf(CacheFile()), 0600u);
    EXPECT_TRUE(server.Requests().empty());

    // Two entries are already cached, so these 22 bring the total to 24, one short of the point
    // where the cache reports itself full.
    for (int i = 3; i <= 24; ++i) {
        Msg::CContact c = Person(L"P", L"Q", (L"p" + std::to_wstring(i) + L"@example.com").c_str());
        ASSERT_EQ(adaptor->AddContact(c), RDXA::kRC_Cached) << i;
    }
    // This is entry 25. It is still answered as an ordinary cached change, and the full event is
    // the only sign that the limit has been reached.
    Msg::CContact c25 = Person(L"P", L"Q", L"p25@example.com");
    EXPECT_EQ(adaptor->AddContact(c25), RDXA::kRC_Cached);
    EXPECT_TRUE(Eventually([&] { return !events.All<Msg::CContactCacheFullEvent>().empty(); }));
    Msg::CContact c26 = Person(L"P", L"Q", L"p26@example.com");
    // Past the limit the return code changes, but the change is stored all the same: the count of
    // 26 below includes it.
    EXPECT_EQ(adaptor->AddContact(c26), RDXA::kRC_CachedFull);
    EXPECT_EQ(CachedMessages().size(), 26u);

    // The server returns: a download with a replay requested sends every change, oldest first.
    adaptor->SetServiceAvailabilityStatus(true);
    // The replay happens as part of the download only because it is requested here. The flag is
    // cleared once the replay is done, as checked further down.
    adaptor->SetContactCacheLoadRequired(true);
    Utils::CArray<Msg::CContact> contacts;
    ASSERT_EQ(adaptor->GetContacts(contacts, 0, -1), eRC_SUCCESS);
    std::vector<std::string> sent;
    // The request log also holds the download itself, so only the add requests are collected.
    for (const std::string& line : server.Requests())
        if (ProfileServer::Value(line, "operation") == "addContact")
            sent.push_back(ProfileServer::Value(line, "Contact/Address"));
    // Positions follow the order of caching: the addressless contact is at 0, the twin at 1, and
    // p3 to p26 at 2 to 25.
    ASSERT_EQ(sent.size(), 26u);
    EXPECT_EQ(sent[0].rfind("ep__", 0), 0u);
    EXPECT_EQ(sent[1], "twin@example.com");
    EXPECT_EQ(sent[25], "p26@example.com");
    EXPECT_TRUE(CachedMessages().empty());
    // Once every entry has been sent the file is removed, not left behind empty.
    EXPECT_FALSE(std::filesystem::exists(CacheFile()));
    EXPECT_FALSE(adaptor->IsContactCacheLoadRequired());
    EXPECT_TRUE(Eventually([&] { return !events.All<Msg::CRefreshContactsEvent>().empty(); }));
}

TEST_F(RDXContacts, PendingChangeBlocksAnotherAndRetriesEnd)
{
    server.Script("{\"ops\": {" +
                  Step("getContactList", ContactList({"<Address>dan@example.com</Address><Name>Dan</Name>"})) + "}}");
    Utils::CArray<Msg::CContact> contacts;
    ASSERT_EQ(adaptor->GetContacts(contacts, 0, -1), eRC_SUCCESS);
    adaptor->SetServiceAvailabilityStatus(false);
    // A cached delete leaves the contact in the map. The two calls below therefore still find id 1
    // and answer that a change is pending, not that the contact is unknown.
    ASSERT_EQ(adaptor->DeleteContact(1), RDXA::kRC_Cached);
    Msg::CContact dan = contacts[0];
    EXPECT_EQ(adaptor->UpdateContact(dan), RDXA::kRC_PendingInCache);
    EXPECT_EQ(adaptor->DeleteContact(1), RDXA::kRC_PendingInCache);

    // Replays that still find the server unreachable count up; the fourth drops the entry.
    for (int replay = 1; replay <= 3; ++replay) {
        adaptor->LoadContactData();
        const Msg::CContactListRequest cache = adaptor->GetPendingContactChanges();
        ASSERT_EQ(cache.contactrequest.GetSize(), 1u) << replay;
        // The counter reads 2, 3 and 4 after the first, second and third replay. The entry stays
        // both in memory and on disk until the fourth.
        EXPECT_EQ(cache.contactrequest[0].retries, replay + 1);
        EXPECT_TRUE(std::filesystem::exists(CacheFile()));
    }
    adaptor->LoadContactData();
    EXPECT_TRUE(CachedMessages().empty());
    EXPECT_FALSE(std::filesystem::exists(CacheFile()));
    // The entry was dropped without any delete request having reached the server.
    EXPECT_EQ(server.Count("deleteContact"), 0);
}

TEST_F(RDXContacts, CacheLeftByAnEarlierRunIsKept)
{
    adaptor->SetServiceAvailabilityStatus(false);
    Msg::CContact earlier = Person(L"Eve", L"Old", L"eve@example.com");
    ASSERT_EQ(adaptor->AddContact(earlier), RDXA::kRC_Cached);
    // Destroying the adaptor discards its list in memory, so the next one can know Eve's change
    // only from the file.
    adaptor.reset();

    ASSERT_EQ(Make(1, 1, 1), eRC_SUCCESS);
    Msg::CContact later = Person(L"Fay", L"New", L"fay@example.com");
    ASSERT_EQ(adaptor->AddContact(later), RDXA::kRC_Cached); // not primary-available yet
    const std::vector<std::string> cached = CachedMessages();
    // The new adaptor's first write must not replace the file with its own single entry. It takes
    // up the earlier entries first and puts its own after them, which keeps the order of replay.
    ASSERT_EQ(cached.size(), 2u);
    EXPECT_EQ(cached[0], "AddContactRequest eve@example.com");
    EXPECT_EQ(cached[1], "AddContactRequest fay@example.com");
    Msg::CContactListRequest onDisk;
    // The file is parsed directly, to show that both entries were written and not merely held in
    // memory.
    ASSERT_TRUE(onDisk.Deserialize(CW(ReadAll(CacheFile()))));
    EXPECT_EQ(onDisk.contactrequest.GetSize(), 2u);

    // A successful change replays them.
    adaptor->SetServiceAvailabilityStatus(true);
    Msg::CContact now = Person(L"Gil", L"Now", L"gil@example.com");
    ASSERT_EQ(adaptor->AddContact(now), eRC_SUCCESS);
    std::vector<std::string> sent;
    for (const std::string& line : server.Requests())
        sent.push_back(ProfileServer::Value(line, "Contact/Address"));
    // The change that succeeded goes out first, and the cached ones follow in the order they were
    // made. Comparing the whole log also shows that no other request was sent.
    EXPECT_EQ(sent, (std::vector<std::string>{"gil@example.com", "eve@example.com", "fay@example.com"}));
}

// A change whose cache write failed stays pending: a replay that finds no readable file keeps it,
// and the next write carries it.
TEST_F(RDXContacts, ChangeWhoseWriteFailedIsKept)
{
    adaptor->SetServiceAvailabilityStatus(false);
    std::filesystem::create_directory(CacheFile()); // a folder where the file belongs: writes fail
    Msg::CContact first = Person(L"Ann", L"A", L"ann@example.com");
    ASSERT_EQ(adaptor->AddContact(first), RDXA::kRC_Cached);
    adaptor->LoadContactData();
    // The replay finds no readable file here. Taking that for an empty cache would lose Ann's
    // change, which exists only in memory.
    EXPECT_EQ(CachedMessages(), std::vector<std::string>{"AddContactRequest ann@example.com"});

    // Removing the folder, which is still empty, frees the path so that the next write can
    // succeed.
    std::filesystem::remove(CacheFile());
    Msg::CContact second = Person(L"Ben", L"B", L"ben@example.com");
    ASSERT_EQ(adaptor->AddContact(second), RDXA::kRC_Cached);
    Msg::CContactListRequest onDisk;
    ASSERT_TRUE(onDisk.Deserialize(CW(ReadAll(CacheFile()))));
    ASSERT_EQ(onDisk.contactrequest.GetSize(), 2u);
    // The entry whose write failed keeps its place ahead of the later one.
    EXPECT_EQ(S(onDisk.contactrequest[0].contact.URI), "ann@example.com");
}

TEST_F(RDXContacts, ClearAllIsCachedAlone)
{
    server.Script("{\"ops\": {" +
                  Step("getContactList", ContactList({"<Address>dan@example.com</Address><Name>Dan</Name>"})) + "}}");
    Utils::CArray<Msg::CContact> contacts;
    ASSERT_EQ(adaptor->GetContacts(contacts, 0, -1), eRC_SUCCESS);
    adaptor->SetServiceAvailabilityStatus(false);
    adaptor->SetPushClearAllContacts(true);
    Msg::CContact one = Person(L"One", L"X", L"one@example.com");
    ASSERT_EQ(adaptor->AddContact(one), RDXA::kRC_Cached);
    // The delete-all takes the place of the add cached just before it, since sending that add
    // first would be pointless.
    EXPECT_EQ(adaptor->DeleteAllContacts(), RDXA::kRC_Cached);
    EXPECT_EQ(CachedMessages(), (std::vector<std::string>{"DeleteAllContactRequest "}));

    // Done on the server, a delete-all discards what the cache held.
    adaptor->SetServiceAvailabilityStatus(true);
    EXPECT_EQ(adaptor->DeleteAllContacts(), eRC_SUCCESS);
    // The single request belongs to the direct call. The cached delete-all is discarded with the
    // rest of the cache and is not sent as well.
    EXPECT_EQ(server.Count("deleteContact"), 1);
    EXPECT_FALSE(std::filesystem::exists(CacheFile()));
    EXPECT_TRUE(CachedMessages().empty());
}

TEST_F(RDXContacts, SearchMergesBothAnswersAndStaysOutOfTheMap)
{
    // The second item has no handle and is dropped, so each use of this answer contributes two
    // results.
    const std::string answer = Envelope(
        "searchContact", "<SearchContactsResult><SearchResultsInfo>"
                         "<item><PrimaryHandle>smith@example.com</PrimaryHandle><FirstName>Smi</FirstName>"
                         "<Address1>1 Road</Address1><City>x</City><State>ST</State></item>"
                         "<item><FirstName>NoHandle</FirstName></item>"
                         "<item><PrimaryHandle>jo@example.com</PrimaryHandle><LastName>Smit</LastName></item>"
                         "</SearchResultsInfo></SearchContactsResult>");
    server.Script("{\"ops\": {" + Step("searchContact", answer) + "}}");
    CContactSearchParams params;
    params.name = L"Smi";
    params.searchAllSources = true;
    Utils::CArray<Msg::CContact> results;
    // A name that could be first or last is searched in two requests, last name first. The limit
    // of -1 sets no cut on the merged list, and the request then asks for 50 entries from position
    // 0.
    ASSERT_EQ(adaptor->SearchContacts(results, params, -1, 7), eRC_SUCCESS);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(ProfileServer::Value(requests[0], "SearchQuery/LastName"), "Smi*");
    EXPECT_EQ(ProfileServer::Value(requests[0], "SearchQuery/FirstName"), "<none>");
    EXPECT_EQ(ProfileServer::Value(requests[1], "SearchQuery/FirstName"), "Smi*");
    EXPECT_EQ(ProfileServer::Value(requests[1], "Start"), "0");
    EXPECT_EQ(ProfileServer::Value(requests[1], "Limit"), "50");
    // Both requests receive the same scripted answer, so the count of four also shows that equal
    // results are not merged into one. The order is the reverse of the sending order.
    ASSERT_EQ(results.GetSize(), 4u); // two of each answer, first-name matches first
    EXPECT_EQ(S(results[0].URI), "smith@example.com");
    EXPECT_EQ(S(results[0].notes), "Address:1 RoadCity:State:STZip:Country:");
    EXPECT_TRUE(results[0].hasDataSource);
    EXPECT_EQ(static_cast<int>(results[0].dataSource), 2);
    // Search results get no id in the contact map, so looking one up by address answers -1.
    EXPECT_EQ(adaptor->GetIdFromURI(L"smith@example.com"), -1);

    // A limit cuts the merged list; a search by names goes out once.
    results.RemoveAll();
    params.name = L"";
    params.firstName = L"Jo";
    // The answer again holds two usable records, and the limit of 1 keeps just the first.
    ASSERT_EQ(adaptor->SearchContacts(results, params, 1, 8), eRC_SUCCESS);
    EXPECT_EQ(results.GetSize(), 1u);
    EXPECT_EQ(ProfileServer::Value(server.Last("searchContact"), "SearchQuery/FirstName"), "Jo*");
    // With only a first name given, the last name is sent as a bare wildcard.
    EXPECT_EQ(ProfileServer::Value(server.Last("searchContact"), "SearchQuery/LastName"), "*");
    EXPECT_EQ(server.Count("searchContact"), 3);

    // Refused without the server.
    CContactSearchParams empty;
    empty.searchAllSources = true;
    // Three inputs are refused before any request goes out: no name at all, a limit of 0, and a
    // search that does not cover all sources. The request count stays at 3. A limit of 0 is thus
    // not the same as -1, which was accepted above.
    EXPECT_EQ(adaptor->SearchContacts(results, empty, 10, 9), RDXA::kRC_NoSuchContact);
    EXPECT_EQ(adaptor->SearchContacts(results, params, 0, 9), RDXA::kRC_NoSuchContact);
    params.searchAllSources = false;
    EXPECT_EQ(adaptor->SearchContacts(results, params, 10, 9), RDXA::kRC_NoSuchContact);
    EXPECT_EQ(server.Count("searchContact"), 3);

    Msg::CContactDataRules rules;
    adaptor->GetContactDataRules(rules);
    EXPECT_EQ(rules.maxContacts, 250);
    EXPECT_EQ(rules.maxContactNumbers, 6);
    EXPECT_EQ(S(adaptor->GetDirectoryName()), "RDX");
}

// The name splitter is a static function, so this test needs neither server nor adaptor and stays
// outside the fixture.
TEST(RDXContactNames, FirstAndLastNames)
{
    struct Case {
        const wchar_t* name;
        const char* first;
        const char* last;
    };
    // With a comma, the text before it is the last name: "Doe," gives "Doe" and an empty first
    // name. Without one, the final word is the last name and everything before it the first, so
    // "Mary Ann Smith" splits into "Mary Ann" and "Smith".
    for (const Case& c : {Case{L"Smith, John", "John", "Smith"}, Case{L"John Smith", "John", "Smith"},
                          Case{L"Mary Ann Smith", "Mary Ann", "Smith"},
                          Case{L"Cher", "Cher", "kept"}, Case{L"Doe,", "", "Doe"}}) {
        Utils::CStringW first;
        // The preset value shows whether the function writes to it. A single word such as "Cher"
        // fills only the first name and leaves the last name as the caller had it.
        Utils::CStringW last = L"kept";
        RDXA::GetFirstLastName(c.name, first, last);
        EXPECT_EQ(S(first), c.first) << S(c.name);
        EXPECT_EQ(S(last), c.last) << S(c.name);
    }
}

} // namespace

namespace {

// Answers no server should give: a list far beyond the server's own limit, records without an
// address or a name, and values of the wrong type.
TEST_F(RDXContacts, HostileListsGiveDefinedResults)
{
    std::string items;
    // The longest item is 50 characters, so 60 for each avoids regrowing the string while it is
    // built.
    items.reserve(100000 * 60);
    for (int i = 0; i < 100000; ++i)
        items += "<item><Address>u" + std::to_string(i) + "@example.com</Address></item>";
    WriteAll(home.root + "big.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
             "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><ns1:getContactListResponse "
             "xmlns:ns1=\"urn:rdx\"><ContactList><ContactInfo>" +
                 items + "</ContactInfo></ContactList></ns1:getContactListResponse></soapenv:Body></soapenv:Envelope>");
    server.Script("{\"ops\": {\"getContactList\": [{\"body\": \"text\", \"text\": " +
                  ContactJson(ReadAll(home.root + "big.xml")) + "}]}}");
    Utils::CArray<Msg::CContact> contacts;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(adaptor->GetContacts(contacts, 0, -1), eRC_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    // Addresses are numbered from 0, so the record at index 1999 is u1999 and u2000 is the first
    // one cut. The lookup below shows that cut records do not enter the map either.
    ASSERT_EQ(contacts.GetSize(), 2000u); // the first ones, in order; the rest is cut
    EXPECT_EQ(S(contacts[1999].URI), "u1999@example.com");
    EXPECT_EQ(adaptor->GetIdFromURI(L"u2000@example.com"), -1);

    server.Script("{\"ops\": {" +
                  Step("getContactList",
                       ContactList({"<Name>No Address</Name>", "<Address></Address><Alias>Empty</Alias>",
                                    "<Address>ep__1@example.com</Address><IsBuddy>maybe</IsBuddy>",
                                    "<Address>w@example.com</Address><IsBuddy>TRUE</IsBuddy><ContactPhones><item>"
                                    "<PhoneNumber>7</PhoneNumber><SpeedDialEnable>yes</SpeedDialEnable><Type>12</Type>"
                                    "</item></ContactPhones>",
                                    "<Address><b>nested</b></Address>", "text only"})) +
                  "}}");
    ASSERT_EQ(adaptor->GetContacts(contacts, 0, -1), eRC_SUCCESS);
    // Of the six items only the fourth survives. The others have no address, an empty one, an
    // artificial one without a name, markup where the address text belongs, or no elements at all.
    // The array held 2000 records before the call, so it is replaced and not appended to.
    ASSERT_EQ(contacts.GetSize(), 1u);
    EXPECT_EQ(S(contacts[0].URI), "w@example.com");
    // "TRUE" is accepted in upper case, whereas "yes" is not a recognised value and leaves the
    // speed dial flag false.
    EXPECT_TRUE(contacts[0].isBuddy);
    ASSERT_EQ(contacts[0].numberList.GetSize(), 1u);
    EXPECT_FALSE(contacts[0].numberList[0].speedDial);
    // A number in place of a type name is treated like any unknown type and gives -1.
    EXPECT_EQ(static_cast<int>(contacts[0].numberList[0].type), -1);

    // Not a contact list at all.
    server.Script(R"({"ops": {"getContactList": [{"body": "html"}]}})");
    // An answer that is not a contact list counts as a failed download, so it also clears the
    // record left from the call before.
    EXPECT_NE(adaptor->GetContacts(contacts, 0, -1), eRC_SUCCESS);
    EXPECT_EQ(contacts.GetSize(), 0u);
}

} // namespace
