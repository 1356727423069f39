/*
 * Looks up people for the calls interface in the address book and in the company directory, and
 * returns both kinds as plain ContactRecord values. An address book search runs in two stages:
 * candidates builds a deliberately wide query for the store, then matches applies the exact rules
 * to each person found. The two must change together, because a person the query leaves out never
 * reaches the second stage. Directory searches go through WJLDAPConnector with credentials fetched
 * anew for each search.
 */
#include "Client/Calls/CallContactStores.h"

#include <cctype>

#include "Client/AddressBook/ABTextFold.h"
#include "Client/Contacts/ABAddressBookWJHelpers.h"
#include "Client/Contacts/ABPersonWJHelpers.h"
#include "Client/Contacts/LDAPCredentials.h"
#include "Client/Contacts/WJLDAPConnector.h"
#include "Client/platform/Localizer.h"
#include "useragent/StringExtensions.h"

namespace Client::Calls {

namespace {

using Element = std::shared_ptr<ABSearchElement>;

Element Compare(const char* property, ABValue value, ABSearchComparison comparison)
{
    return ABPerson::searchElementForProperty(property, "", "", std::move(value), comparison);
}
Element Prefix(const char* property, const std::string& text)
{
    return Compare(property, text, kABPrefixMatchCaseInsensitive);
}
// Narrows by display kind inside the store; matches later compares the masked flags exactly.
Element ShownAs(int64_t showAs) { return Compare(kABPersonFlags, showAs, kABBitsInBitFieldMatch); }
Element All(std::vector<Element> children) { return ABSearchElement::searchElementForConjunction(kABSearchAnd, std::move(children)); }
Element Any(std::vector<Element> children) { return ABSearchElement::searchElementForConjunction(kABSearchOr, std::move(children)); }

// A missing property reads as empty text, so callers need no separate case for it, and an empty
// name fails any non-empty prefix.
std::string Text(const ABPerson& person, const char* property)
{
    return ABPersonWJHelpers::text(person, property).value_or("");
}
// Both sides are folded before the length is taken, since folding may change the number of bytes.
// With "smi" against "Smith", the first three folded characters are compared and match. A value
// shorter than the prefix fails, and an empty prefix matches everything.
bool StartsWithFolded(const std::string& value, const std::string& prefix)
{
    const std::string v = ABTextFold::fold(value), p = ABTextFold::fold(prefix);
    return v.compare(0, p.size(), p) == 0;
}
bool EqualFolded(const std::string& a, const std::string& b) { return ABTextFold::fold(a) == ABTextFold::fold(b); }

// The text's splits at single blanks: the words before each blank but the last, and the rest.
std::vector<std::pair<std::string, std::string>> Splits(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> out;
    // "Anna Maria Smith" gives ("Anna", "Maria Smith") and ("Anna Maria", "Smith"), so names of
    // several words are tried at each boundary. "Anna " gives ("Anna", ""), the empty rest that
    // callers treat specially. Text without a blank gives no split.
    for (size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + 1))
        out.emplace_back(text.substr(0, at), text.substr(at + 1));
    return out;
}

} // namespace

// Copies everything out, so the record stays usable after the person is released.
ContactRecord contactRecordOf(const ABPerson& person, bool withPicture)
{
    ContactRecord record;
    record.firstName = Text(person, kABFirstNameProperty);
    record.lastName = Text(person, kABLastNameProperty);
    record.organization = Text(person, kABOrganizationProperty);
    record.note = Text(person, kABNoteProperty);
    record.personFlags = int(person.fields().flags);
    const ABMultiValue phones = ABPersonWJHelpers::phones(person);
    // Labels and values are paired by index. A missing one becomes empty text instead of being
    // skipped, so the record keeps as many phone entries as the person has.
    for (size_t i = 0; i < phones.count(); ++i)
        record.phones.push_back({ABAddressBookWJHelpers::localizedLabel(phones.labelAtIndex(i).value_or("")),
                                 phones.valueAtIndex(i).value_or("")});
    if (withPicture)
        if (auto picture = person.imageData())
            record.picture = std::move(*picture);
    return record;
}

// An absent book and an unknown number look the same to the caller. The picture is loaded here
// because a single person is returned.
std::optional<ContactRecord> AddressBookCallSearch::contactWithPhoneNumber(const std::string& number)
{
    ABAddressBook* book = m_Book ? m_Book() : nullptr;
    if (!book)
        return std::nullopt;
    ABPersonRef person = ABAddressBookWJHelpers::contactWithPhoneNumber(*book, number);
    if (!person)
        return std::nullopt;
    return contactRecordOf(*person, true);
}

// Joins the alternatives of matches with OR: whole text as first or last name, each split in both
// name orders, company name, and phone number. It may return too many people but must not miss one
// that matches would accept.
std::shared_ptr<ABSearchElement> AddressBookCallSearch::candidates(const std::string& text)
{
    if (text.empty())
        return Any({});
    std::vector<Element> any;
    any.push_back(All({Prefix(kABFirstNameProperty, text), ShownAs(kABShowAsPerson)}));
    any.push_back(All({Prefix(kABLastNameProperty, text), ShownAs(kABShowAsPerson)}));
    for (const auto& [head, rest] : Splits(text)) {
        // Equal names are found among those that begin so; an empty rest asks nothing of the other.
        any.push_back(All({Prefix(kABFirstNameProperty, head), rest.empty() ? nullptr : Prefix(kABLastNameProperty, rest),
                           ShownAs(kABShowAsPerson)}));
        any.push_back(All({Prefix(kABLastNameProperty, head), rest.empty() ? nullptr : Prefix(kABFirstNameProperty, rest),
                           ShownAs(kABShowAsPerson)}));
    }
    any.push_back(All({Prefix(kABOrganizationProperty, text), ShownAs(kABShowAsCompany)}));
    // A number's formatting is passed over, which the store cannot do: a text that can begin a
    // number asks for every person with a number.
    const bool number = std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '+' || text[0] == '(';
    // With "(555) 0100" stored and "5550" typed, a prefix query on the typed text would miss the
    // person, so the query asks for an empty prefix and matches does the real comparison. The cast
    // to unsigned char is needed because isdigit is undefined for negative values, which the first
    // byte of a non-ASCII letter can be.
    any.push_back(Prefix(kABPhoneProperty, number ? std::string() : text));
    return Any(std::move(any));
}

// Gives the final verdict on one person. Name rules apply only to entries shown as a person and
// the organisation rule only to companies, while phone numbers count for both.
bool AddressBookCallSearch::matches(const ABPerson& person, const std::string& text)
{
    const int64_t showAs = person.fields().flags & kABShowAsMask;
    const std::string first = Text(person, kABFirstNameProperty), last = Text(person, kABLastNameProperty);
    if (showAs == kABShowAsPerson) {
        // The undivided text is tried first, which covers names that contain a blank themselves,
        // such as "Anna Maria" in the first name.
        if (StartsWithFolded(first, text) || StartsWithFolded(last, text))
            return true;
        for (const auto& [head, rest] : Splits(text)) {
            // For "Anna S" the first name must equal "Anna" in full and the last name begin with
            // "S", so "Annabel Smith" does not match. For "Anna " any non-empty last name will do.
            const bool firstThenLast = EqualFolded(first, head) && (rest.empty() ? !last.empty() : StartsWithFolded(last, rest));
            const bool lastThenFirst = EqualFolded(last, head) && (rest.empty() ? !first.empty() : StartsWithFolded(first, rest));
            if (firstThenLast || lastThenFirst)
                return true;
        }
    }
    if (showAs == kABShowAsCompany && StartsWithFolded(Text(person, kABOrganizationProperty), text))
        return true;
    const ABMultiValue phones = ABPersonWJHelpers::phones(person);
    for (size_t i = 0; i < phones.count(); ++i) {
        const std::string phone = phones.valueAtIndex(i).value_or("");
        // Only the stored number is stripped, never the typed text: "(555" can match the number as
        // stored, and "5550" its stripped form.
        if (phone.compare(0, text.size(), text) == 0 ||
            RemoveCharacters::removeSpecialCharacters(phone).compare(0, text.size(), text) == 0)
            return true;
    }
    return false;
}

// Keeps the order in which the store returns people. Pictures are left out, since a search can
// yield many records and each picture would be a separate read.
std::vector<ContactRecord> AddressBookCallSearch::peopleMatching(const std::string& text)
{
    ABAddressBook* book = m_Book ? m_Book() : nullptr;
    if (!book || text.empty())
        return {};
    std::vector<ContactRecord> out;
    for (const ABPersonRef& person : book->recordsMatchingSearchElement(*candidates(text)))
        if (person && matches(*person, text))
            out.push_back(contactRecordOf(*person, false));
    return out;
}

std::string DirectoryCallConnector::makeQueryUsingName(const std::string& name)
{
    return WJLDAPConnector::makeQueryUsingName(name);
}

// Results and error are independent: a search that fails partway can return the records the
// connector delivered along with an error text. On success error is left untouched, so the caller
// should pass it in empty.
std::vector<ContactRecord> DirectoryCallConnector::searchWithQuery(const std::string& query, std::string& error)
{
    const LDAPCredentials* credentials = m_Credentials ? m_Credentials() : nullptr;
    if (!credentials) {
        error = "No directory settings";
        return {};
    }
    ContactSearchError failure;
    std::vector<ContactRecord> out;
    for (const ABPersonRef& person : WJLDAPConnector::searchWithQuery(query, &failure, *credentials, m_Texts))
        if (person)
            out.push_back(contactRecordOf(*person, false));
    if (failure.code != 0)
        error = failure.localizedDescription;
    return out;
}

} // namespace Client::Calls
