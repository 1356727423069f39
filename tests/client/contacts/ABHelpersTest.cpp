// What every list asks of a person, as tables: full names, sort keys and their order ("Item 2"
// before "Item 10", case aside), phone entry identifiers, the exact number look-up and the three
// tries of a far party's look-up.

#include <gtest/gtest.h>

#include <algorithm>

#include "ContactsTestSupport.h"
#include "Client/AddressBook/ABLabels.h"
#include "Client/Contacts/ABAddressBookWJHelpers.h"
#include "Client/Contacts/ABGroupWJHelpers.h"
#include "Client/Contacts/ABPersonWJHelpers.h"

using namespace Client;

namespace {

ABPersonRef Named(const char* first, const char* last, const char* org)
{
    auto p = ABPerson::make();
    if (first)
        p->setValue(std::string(first), kABFirstNameProperty);
    if (last)
        p->setValue(std::string(last), kABLastNameProperty);
    if (org)
        p->setValue(std::string(org), kABOrganizationProperty);
    return p;
}

TEST(ABPersonWJHelpers, NamesAndSortKeys)
{
    struct Case {
        const char *first, *last, *org;
        std::string fullName, byLast, byFirst;
    } cases[] = {
        {" Ann ", " Lee ", "Acme", "Ann Lee", "Lee", "Ann"},
        {"Ann", nullptr, nullptr, "Ann", "Ann", "Ann"},
        {"\t", "Lee", "Acme", "Lee", "Lee", "Lee"},
        {nullptr, nullptr, "Acme (Europe) Ltd.", "Acme (Europe) Ltd.", "Acme Europe Ltd", "Acme Europe Ltd"},
        {nullptr, nullptr, nullptr, "", "", ""},
        {" ", "", " ", "", "", ""},
        {"[Ann]", "O'Neil-Smith", nullptr, "[Ann] O'Neil-Smith", "ONeilSmith", "Ann"},
        {"Ann", "+49 Lee", nullptr, "Ann +49 Lee", "+49 Lee", "Ann"},
    };
    for (const auto& c : cases) {
        auto p = Named(c.first, c.last, c.org);
        EXPECT_EQ(ABPersonWJHelpers::fullName(*p), c.fullName);
        EXPECT_EQ(ABPersonWJHelpers::nameForComparisionByLastName(*p), c.byLast) << c.fullName;
        EXPECT_EQ(ABPersonWJHelpers::nameForComparisionByFirstName(*p), c.byFirst) << c.fullName;
    }
    EXPECT_EQ(ABPersonWJHelpers::companyName(*Named("Ann", nullptr, nullptr)), "");
    EXPECT_EQ(ABPersonWJHelpers::firstName(*Named(nullptr, "Lee", nullptr)), std::nullopt);
}

TEST(ABPersonWJHelpers, OrderByLastThenFirstNameNumbersByValue)
{
    struct Case {
        const char *a1, *a2, *b1, *b2; // first and last names of the two persons
        int byLast, byFirst;
    } cases[] = {
        {"Ann", "Lee", "Bob", "Lee", -1, -1},      // same last name: the first names decide
        {"Zed", "Adams", "Amy", "Brown", -1, 1},   // the primary key decides
        {"Item 2", nullptr, "Item 10", nullptr, -1, -1},
        {"item 10", nullptr, "Item 9", nullptr, 1, 1},
        {"ann", "LEE", "Ann", "lee", 0, 0},        // case aside they are equal
        {"Émile", nullptr, "émile", nullptr, 0, 0},
        {"File 007", nullptr, "File 7", nullptr, 0, 0},
        {"a", nullptr, "B", nullptr, -1, -1},
        {"Item 19", nullptr, "Item 100", nullptr, -1, -1}, // a digit run that starts in the equal part
        {"Item 1", nullptr, "Item 10", nullptr, -1, -1},
        {"Item 10", nullptr, "Item 010", nullptr, 0, 0},
        {"Item 1", nullptr, "Item 1a", nullptr, -1, -1},
    };
    for (const auto& c : cases) {
        auto a = Named(c.a1, c.a2, nullptr), b = Named(c.b1, c.b2, nullptr);
        EXPECT_EQ(ABPersonWJHelpers::compareLastName(*a, *b), c.byLast) << c.a1 << " / " << c.b1;
        EXPECT_EQ(ABPersonWJHelpers::compareLastName(*b, *a), -c.byLast) << c.a1 << " / " << c.b1;
        EXPECT_EQ(ABPersonWJHelpers::compareFirstName(*a, *b), c.byFirst) << c.a1 << " / " << c.b1;
    }
    std::vector<ABPersonRef> list{Named("Item 10", nullptr, nullptr), Named("item 1", nullptr, nullptr),
                                  Named("Item 2", nullptr, nullptr)};
    std::sort(list.begin(), list.end(), [](auto& x, auto& y) { return ABPersonWJHelpers::compareLastName(*x, *y) < 0; });
    EXPECT_EQ(ABPersonWJHelpers::fullName(*list[1]), "Item 2");

    // The list's own sort: last then first name, persons of equal keys kept in their order.
    std::vector<ABPersonRef> people{Named("Bob", "Lee", nullptr),     Named("ann", "lee", nullptr),
                                    Named("Zed", "Adams 10", nullptr), Named("Ann", "LEE", nullptr),
                                    Named("Amy", "Adams 9", nullptr),  Named(nullptr, nullptr, "Acme")};
    const std::vector<ABPersonRef> before = people;
    ABPersonWJHelpers::sortByLastName(people);
    const std::vector<ABPersonRef> expected{before[5], before[4], before[2], before[1], before[3], before[0]};
    EXPECT_EQ(people, expected);

    auto g1 = ABGroup::make(), g2 = ABGroup::make();
    g1->setValue(std::string("friends"), kABGroupNameProperty);
    g2->setValue(std::string("Friends"), kABGroupNameProperty);
    EXPECT_EQ(ABGroupWJHelpers::compareName(*g1, *g2), 0);
    EXPECT_LT(ABGroupWJHelpers::compareName(*ABGroup::make(), *g1), 0) << "no name is the empty text";
    EXPECT_EQ(ABGroupWJHelpers::name(*g2), "Friends");
}

TEST(ABPersonWJHelpers, PhoneEntriesAndNamesWithLabels)
{
    auto p = Named("Ann", "Lee", nullptr);
    ABMutableMultiValue phones;
    std::string work = phones.addValue("555-0100", kABPhoneWorkLabel);
    std::string mobile = phones.addValue("(555) 0100", kABPhoneMobileLabel);
    std::string plus = phones.addValue("+49 555", "Ferienhaus");
    p->setValue(phones, kABPhoneProperty);
    ABMutableMultiValue mails;
    std::string mail = mails.addValue("ann@example.org", kABWorkLabel);
    p->setValue(mails, kABEmailProperty);

    EXPECT_EQ(ABPersonWJHelpers::identifierOfFirstPhoneNumber(*p), work);
    EXPECT_EQ(ABPersonWJHelpers::identifierOfPhoneNumber(*p, "5550100"), work) << "the first of two equal";
    EXPECT_EQ(ABPersonWJHelpers::identifierOfPhoneNumber(*p, "49 555"), std::nullopt) << "a plus sign counts";
    EXPECT_EQ(ABPersonWJHelpers::identifierOfPhoneNumber(*p, "+49555"), std::nullopt) << "a blank counts";
    EXPECT_EQ(ABPersonWJHelpers::identifierOfPhoneNumber(*p, "+49 555"), plus);
    EXPECT_EQ(ABPersonWJHelpers::fullNameWithIdentifier(*p, mobile), "Ann Lee (" + ABLabels::localizedLabel(kABPhoneMobileLabel) + ")");
    EXPECT_EQ(ABPersonWJHelpers::fullNameWithIdentifier(*p, plus), "Ann Lee (Ferienhaus)");
    EXPECT_EQ(ABPersonWJHelpers::fullNameWithIdentifier(*p, std::nullopt), "Ann Lee ()");
    EXPECT_EQ(ABPersonWJHelpers::fullNameWithIdentifier(*p, mail), std::nullopt) << "an e-mail entry is no phone";
    EXPECT_EQ(ABPersonWJHelpers::fullNameWithPersonAndPhoneNumber(*p, "anything"), "Ann Lee");
    EXPECT_EQ(ABPersonWJHelpers::identifierOfFirstPhoneNumber(*Named("Bob", nullptr, nullptr)), std::nullopt);

    EXPECT_EQ(ABPersonWJHelpers::image(*p), (ContactImage{std::nullopt, "image_75x75"}));
    p->setImageData(std::vector<uint8_t>{1, 2});
    EXPECT_EQ(ABPersonWJHelpers::image(*p), (ContactImage{std::vector<uint8_t>{1, 2}, ""}));
}

TEST(ABAddressBookWJHelpers, ExactLookUpAndTheThreeTriesOfAFarParty)
{
    ContactsTest::Surroundings s;
    auto ann = s.Person("Ann", "", {{kABPhoneWorkLabel, "555-0100"}});
    auto bob = s.Person("Bob", "", {{kABPhoneWorkLabel, "4930123"}});
    auto cyd = s.Person("Cyd", "", {{kABPhoneWorkLabel, "5550199"}});
    // The E.164 form of the dialling rules, as a table of its own.
    auto e164 = [](const std::string& n) { return n == "030123" ? std::string("4930123") : n; };
    struct Case {
        const char* number;
        ABPersonRef exact, party;
    } cases[] = {
        {"555-0100", ann, ann},   // as written
        {"5550100", nullptr, nullptr}, // the hyphen counts for the exact look-up; no second try helps
        {"555-0199", nullptr, cyd},    // second try: without special characters
        {"(555) 0199", nullptr, nullptr}, // blanks are not special characters
        {"030123", nullptr, bob},     // third try: E.164
        {"", nullptr, nullptr},
        {"999", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ABAddressBookWJHelpers::contactWithPhoneNumber(*s.book, c.number), c.exact) << c.number;
        EXPECT_EQ(ABAddressBookWJHelpers::contactForNumber(*s.book, c.number, e164), c.party) << c.number;
    }
}

} // namespace
