// The one contact model: the name to show for every kind, an address book person's numbers with
// the preferred one marked, a directory result's first number, a recent call's one number, and
// the favourite state that only address book persons have.

#include <gtest/gtest.h>

#include "ContactsTestSupport.h"
#include "Client/Contacts/EnterpriseContact.h"
#include "Client/Contacts/LocalContact.h"
#include "Client/Contacts/RecentContact.h"

using namespace Client;

namespace {

TEST(ContactModel, DisplayNameOfEveryKind)
{
    ContactsTest::Surroundings s;
    struct Case {
        const char *first, *last, *company;
        std::string shown;
    } cases[] = {
        {"  Ann\t", nullptr, nullptr, "Ann"},
        {"Ann", " Lee ", "Acme", "Ann Lee"},
        {nullptr, "Lee", "Acme", "Lee"},
        {" ", "\t", " Acme ", "Acme"},
        {"", " ", "\t", "No Name"},
        {nullptr, nullptr, nullptr, "No Name"},
    };
    for (const auto& c : cases) {
        auto opt = [](const char* t) { return t ? std::optional<std::string>(t) : std::nullopt; };
        EnterpriseContact directory(*s.finder);
        directory.setFirstName(opt(c.first));
        directory.setLastName(opt(c.last));
        directory.setCompanyName(opt(c.company));
        EXPECT_EQ(directory.displayName(), c.shown);
        RecentContact recent("4001", *s.finder);
        recent.setFirstName(opt(c.first));
        recent.setLastName(opt(c.last));
        recent.setCompanyName(opt(c.company));
        EXPECT_EQ(recent.displayName(), c.shown);
        // An address book person's own names count, not the stored fields.
        auto local = LocalContact::initWithABPerson(s.Person(c.first ? c.first : "", c.last ? c.last : "", {},
                                                             c.company ? c.company : ""),
                                                    *s.finder);
        local->setFirstName(std::string("Ignored"));
        EXPECT_EQ(local->displayName(), c.shown);
    }
}

TEST(ContactModel, LocalContactNumbersWithThePreferredOneMarked)
{
    ContactsTest::Surroundings s;
    auto none = LocalContact::initWithABPerson(s.Person("Ann"), *s.finder);
    EXPECT_EQ(none->contactNumbers(), std::nullopt) << "no numbers is none, not an empty list";
    EXPECT_EQ(none->displayPreferredNumber(), " : ");

    auto person = s.Person("Bob", "", {{kABPhoneHomeLabel, "555-0100"}, {kABPhoneMobileLabel, "5550100"},
                                       {"", "+49 5550100"}, {kABPhoneWorkLabel, "555-0101"}});
    auto bob = LocalContact::initWithABPerson(person, *s.finder);
    EXPECT_TRUE(bob->isLocalContact() && !bob->isEnterpriseContact() && !bob->isRecentContact());
    EXPECT_EQ(bob->uniqueID(), person->uniqueId());
    EXPECT_EQ(bob->firstName(), "Bob");
    // Without a stored choice the first number is preferred.
    EXPECT_EQ(bob->preferredNumber(), "555-0100");
    EXPECT_EQ(bob->displayPreferredNumber(), "home : 555-0100");
    bob->setPreferredNumber(std::string("5550101"));
    auto numbers = bob->contactNumbers();
    ASSERT_TRUE(numbers);
    EXPECT_EQ(*numbers, (std::vector<ContactNumber>{{"555-0100", "home", false},
                                                    {"5550100", "mobile", false},
                                                    {"+49 5550100", "", false},
                                                    {"555-0101", "work", true}}));
    // Of two numbers equal but for special characters, only the first is marked; a plus sign counts.
    bob->setPreferredNumber(std::string("5550100"));
    numbers = bob->contactNumbers();
    EXPECT_TRUE((*numbers)[0].isPreferred);
    EXPECT_FALSE((*numbers)[1].isPreferred);
    EXPECT_FALSE((*numbers)[2].isPreferred);
    EXPECT_EQ(bob->displayPreferredNumber(), "home : 555-0100");

    EXPECT_EQ(LocalContact::initWithABPerson(nullptr, *s.finder), nullptr);
    EXPECT_EQ(LocalContact::initWithABPersonUniqueID("no such person", *s.finder), nullptr);
    auto again = LocalContact::initWithABPersonUniqueID(person->uniqueId(), *s.finder);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->person(), person);
}

TEST(ContactModel, DirectoryAndRecentContacts)
{
    ContactsTest::Surroundings s;
    EnterpriseContact empty(*s.finder);
    EXPECT_EQ(empty.preferredNumber(), std::nullopt);
    EXPECT_EQ(empty.displayPreferredNumber(), " : ");
    EXPECT_EQ(empty.contactNumbers(), std::nullopt);

    EnterpriseContact directory(*s.finder);
    directory.setContactNumbers(std::vector<ContactNumber>{{"4001", "Office", false}, {"4002", "Mobile", true}});
    EXPECT_EQ(directory.preferredNumber(), "4001") << "the search's own mark is not read";
    directory.setContactNumbers(std::vector<ContactNumber>{{"4003", "Lab", false}});
    EXPECT_EQ(directory.preferredNumber(), "4001") << "kept from the first call";
    EXPECT_EQ(directory.displayPreferredNumber(), "Lab : 4003");
    EXPECT_EQ(directory.uniqueID(), std::nullopt);

    RecentContact recent("+1 555 0100", *s.finder);
    EXPECT_EQ(recent.contactNumbers(), (std::vector<ContactNumber>{{"+1 555 0100", std::nullopt, true}}));
    EXPECT_EQ(recent.uniqueID(), std::nullopt);
    EXPECT_EQ(recent.displayPreferredNumber(), std::nullopt);
    EXPECT_EQ(recent.preferredNumber(), std::nullopt);
}

TEST(ContactModel, OnlyAddressBookPersonsBecomeFavourites)
{
    ContactsTest::Surroundings s;
    EnterpriseContact directory(*s.finder);
    RecentContact recent("4001", *s.finder);
    directory.setFavorite(true);
    recent.setFavorite(true);
    EXPECT_EQ(s.favorites().count(), 0u);
    EXPECT_FALSE(directory.isFavorite() || recent.isFavorite());

    auto person = s.Person("Ann");
    auto ann = LocalContact::initWithABPerson(person, *s.finder);
    EXPECT_FALSE(ann->isFavorite());
    ann->setFavorite(true);
    EXPECT_TRUE(ann->isFavorite());
    EXPECT_TRUE(LocalContact::initWithABPerson(person, *s.finder)->isFavorite());
    ann->setFavorite(false);
    EXPECT_FALSE(ann->isFavorite());
    EXPECT_EQ(s.favorites().count(), 0u);
}

} // namespace
