// The calls interface's address book over a real store: the caller's picture by the dialled number
// exactly, and the transfer sheet's people and their completions (names, split names in either
// order, a company, a number); the directory connector's refusal of missing settings.

#include <gtest/gtest.h>

#include <filesystem>

#include "CallsTestSupport.h"
#include "Client/AddressBook/ABAddressBook.h"
#include "Client/Calls/CallContactStores.h"
#include "Client/Calls/CallDisplay.h"
#include "Client/Calls/Transfer.h"
#include "Client/Contacts/LDAPCredentials.h"
#include "Client/platform/UserDefaults.h"

namespace {

using namespace Client;
using Client::Calls::AddressBookCallSearch;
using Client::Calls::DirectoryCallConnector;

// Each test gets a fresh store in a directory of its own. The search keeps a callback instead of
// the book, so it can be a member built before SetUp has opened one, and it asks for the current
// pointer through it.
class CallContactStores : public CallsTest::CallsBench {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/orsavel-callbook-XXXXXX";
        dir = ::mkdtemp(pattern);
        book = ABAddressBook::open(dir + "/addressbook.sqlite", ABAddressBook::Access::ReadWrite);
        ASSERT_TRUE(book);
    }
    void TearDown() override
    {
        // The book goes first, so that the directory is not removed under a store that is still
        // open.
        book.reset();
        std::filesystem::remove_all(dir);
    }
    // Saves one person and hands the record back. An empty first name, last name or company leaves
    // its property unset instead of storing an empty text, and an empty picture sets no image.
    ABPersonRef Add(const char* first, const char* last, const char* company, std::vector<std::pair<std::string, std::string>> phones,
                    int64_t showAs = kABShowAsPerson, std::vector<uint8_t> picture = {})
    {
        auto person = ABPerson::make();
        if (*first)
            person->setValue(std::string(first), kABFirstNameProperty);
        if (*last)
            person->setValue(std::string(last), kABLastNameProperty);
        if (*company)
            person->setValue(std::string(company), kABOrganizationProperty);
        person->setValue(showAs, kABPersonFlags);
        ABMultiValue numbers;
        // The pairs are written label first, while addValue takes the number first and the label
        // second.
        for (auto& [label, number] : phones)
            numbers.addValue(number, label);
        person->setValue(numbers, kABPhoneProperty);
        if (!picture.empty())
            person->setImageData(picture);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a helper that
        // returns a person cannot do.
        EXPECT_TRUE(book->addRecord(person));
        EXPECT_TRUE(book->save());
        return person;
    }
    // Writes each match as first|last|company, so that an empty part stays visible: a company
    // without a person's name reads "||Acme". The search's order is kept, so the comparisons check
    // it too.
    std::vector<std::string> Names(const std::string& text)
    {
        std::vector<std::string> out;
        for (const auto& r : search.peopleMatching(text))
            out.push_back(r.firstName + "|" + r.lastName + "|" + r.organization);
        return out;
    }
    std::string dir;
    std::unique_ptr<ABAddressBook> book;
    AddressBookCallSearch search{[this] { return book.get(); }};
};

TEST_F(CallContactStores, TheCallersPictureIsFoundByTheDialledNumberAsWritten)
{
    const std::vector<uint8_t> picture = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 7};
    Add("Lena", "Berg", "", {{kABPhoneMobileLabel, "20002"}}, kABShowAsPerson, picture);
    Add("Omar", "Nil", "", {{kABPhoneWorkLabel, "20003"}});
    Calls::CallFacts call;
    call.remoteDialedNumber = "20002";
    EXPECT_EQ(Calls::CallerProfile(call, model, &search).callerImage(), (Calls::CallerImage{{}, picture}));
    auto lena = search.contactWithPhoneNumber("20002");
    ASSERT_TRUE(lena);
    EXPECT_EQ(lena->firstName, "Lena");
    // Stored under kABPhoneMobileLabel, the label has to arrive as the readable word, the same one
    // the transfer sheet puts in brackets.
    EXPECT_EQ(lena->phones.at(0).label, "mobile");
    call.remoteDialedNumber = "20003"; // a contact without a picture
    EXPECT_FALSE(Calls::CallerProfile(call, model, &search).callerImage());
    // The same digits as Lena's number but with a dash, so no match: this lookup compares the text
    // as written, while peopleMatching passes over formatting.
    EXPECT_FALSE(search.contactWithPhoneNumber("2000-2"));
    // An empty number, as from a caller who sends none, must not pick out some contact.
    EXPECT_FALSE(search.contactWithPhoneNumber(""));
    // No book open: nobody is found, nothing breaks.
    AddressBookCallSearch none([] { return static_cast<ABAddressBook*>(nullptr); });
    EXPECT_FALSE(none.contactWithPhoneNumber("20002"));
    EXPECT_TRUE(none.peopleMatching("Lena").empty());
}

TEST_F(CallContactStores, PeopleMatchTheirNamesSplitNamesCompanyOrNumber)
{
    // "John" is a first name here, a last name in the next record and the beginning of "Johnny" in
    // the third, so one typed text can tell the matching rules apart.
    Add("John", "Smith", "", {{kABPhoneMobileLabel, "(555) 123-4567"}});
    Add("Mary", "John", "", {{kABPhoneWorkLabel, "4711"}});
    Add("Johnny", "", "", {{kABPhoneHomeLabel, "4712"}});
    Add("", "", "Acme", {{kABPhoneMainLabel, "5550100"}}, kABShowAsCompany);
    Add("Acme", "Person", "Acme", {{kABPhoneMainLabel, "5550101"}});
    Add("Ann", "Lee Brown", "", {{kABPhoneWorkLabel, "4800"}});
    // The expected lists follow the order in which the people were added, and the comparison
    // depends on it.
    struct Case {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {"jo", {"John|Smith|", "Mary|John|", "Johnny||"}},
        {"john smi", {"John|Smith|"}},
        {"smith j", {"John|Smith|"}},       // last name, then the first
        {"john ", {"John|Smith|", "Mary|John|"}}, // an empty rest: the other name only has to be there
        {"johnny x", {}},                   // the first name equal, the last name does not begin so
        {"ac", {"||Acme", "Acme|Person|Acme"}}, // the company by its organisation, the person by name
        {"ann lee b", {"Ann|Lee Brown|"}},
        {"555", {"John|Smith|", "||Acme", "Acme|Person|Acme"}}, // a number's formatting passed over
        {"(555", {"John|Smith|"}},
        {"47", {"Mary|John|", "Johnny||"}},
        {"zz", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Names(c.text), c.want) << c.text;
}

// The sheet's completions over the store, with the address book's localised labels.
TEST_F(CallContactStores, TheSheetCompletesFromTheBook)
{
    Add("John", "Smith", "", {{kABPhoneMobileLabel, "(555) 123-4567"}});
    Add("", "", "Acme", {{kABPhoneMainLabel, "5550100"}}, kABShowAsCompany);
    // The sources are set before the search is built from env. With no directory, what it finds
    // can come from the book alone, hence "- Local" on each entry.
    env.addressBook = &search;
    env.directory = nullptr;
    Calls::TransferWindowSearch sheet(env);
    // An entry led by the number drops brackets and dash but keeps the blank: "(555) 123-4567"
    // becomes "555 1234567". The entry led by the name keeps the number as stored.
    EXPECT_EQ(sheet.performSearch("555"), (std::vector<std::string>{"555 1234567 (John Smith) [mobile] - Local",
                                                                    "Smith John <(555) 123-4567> [mobile] - Local",
                                                                    "5550100 (Acme) [main] - Local"}));
    // The typed capitalisation leads the first completion.
    EXPECT_EQ(sheet.performSearch("smith j"), std::vector<std::string>{"smith john <(555) 123-4567> [mobile] - Local"});
    EXPECT_EQ(sheet.performSearch("ac"), std::vector<std::string>{"acme <5550100> [main] - Local"});
}

TEST_F(CallContactStores, TheDirectoryWithoutSettingsAnswersNothingAndSaysWhy)
{
    // The settings file lies in the test's new directory, so no server has been set in it.
    UserDefaults defaults(dir + "/userdefaults.xml");
    LDAPCredentials credentials(defaults);
    DirectoryCallConnector directory([&] { return &credentials; }, texts);
    std::string error;
    EXPECT_TRUE(directory.searchWithQuery(directory.makeQueryUsingName("ann"), error).empty());
    EXPECT_EQ(error, "LDAP server not specified");
    DirectoryCallConnector none([] { return static_cast<const LDAPCredentials*>(nullptr); }, texts);
    // Cleared so that the message of the first search cannot satisfy the check after the second.
    error.clear();
    EXPECT_TRUE(none.searchWithQuery("(sn=a*)", error).empty());
    EXPECT_FALSE(error.empty());
    // Building the filter needs no settings. Two words give three alternatives: "ann" as given
    // name with "lee" as surname, the whole text as a given name, and the two words swapped. Each
    // part ends in a star, so beginnings are enough.
    EXPECT_EQ(directory.makeQueryUsingName("ann lee"),
              "(|(&(givenname=ann*)(sn=lee*))(givenname=ann* lee*)(&(sn=ann*)(givenname=lee*)))");
}

} // namespace
