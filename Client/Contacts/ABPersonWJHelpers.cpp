/*
 * Derives from a person's stored fields the texts by which contacts are shown and sorted. Names
 * and sort keys fall back from one name to the other and then to the organisation. The pairwise
 * compares and the list sort both take their keys from SortKeys() and end in
 * CompareFoldedNumeric(), which expects folded text; keep them on the same path, or their orders
 * will drift apart.
 */
#include "Client/Contacts/ABPersonWJHelpers.h"

#include <algorithm>

#include "Client/AddressBook/ABTextFold.h"
#include "Client/Contacts/ABAddressBookWJHelpers.h"
#include "useragent/StringExtensions.h"

namespace Client {

namespace {

// Read in place: the lists make these texts for thousands of persons at a time.
std::string Trimmed(const ABPerson& person, const char* property)
{
    // There are two ways to have no text, a null pointer and an unset value; both become the empty
    // string.
    const std::optional<std::string>* text = person.textField(property);
    return text && *text ? RemoveCharacters::trim(**text) : std::string();
}

// The keys by last and by first name: the first of (last, first, organisation), or of (first,
// last, organisation), that is not blank, without special characters and trimmed; each name
// trimmed once for both.
struct NameKeys {
    std::string byLast, byFirst;
};

NameKeys SortKeys(const ABPerson& person)
{
    const std::string first = Trimmed(person, kABFirstNameProperty), last = Trimmed(person, kABLastNameProperty);
    // With first name "Ann" and a blank last name, both pointers lead to "Ann". If one of them is
    // null, so is the other, as both names are then blank.
    const std::string* byLast = !last.empty() ? &last : !first.empty() ? &first : nullptr;
    const std::string* byFirst = !first.empty() ? &first : !last.empty() ? &last : nullptr;
    std::string organization;
    if (byLast == nullptr) {
        organization = Trimmed(person, kABOrganizationProperty);
        byLast = byFirst = &organization;
    }
    auto key = [](const std::string& value) {
        return value.empty() ? std::string() : RemoveCharacters::trim(RemoveCharacters::removeSpecialCharacters(value));
    };
    NameKeys keys;
    keys.byLast = key(*byLast);
    // The addresses are compared, not the texts: when both keys come from the same string, it is
    // cleaned once.
    keys.byFirst = byFirst == byLast ? keys.byLast : key(*byFirst);
    return keys;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<std::string> ABPersonWJHelpers::text(const ABRecord& record, const char* property)
{
    // A null pointer here means the property is not held as a text field, and the general look-up
    // below is tried. A field that exists but is unset returns no text at once.
    if (record.isPerson())
        if (const auto* field = static_cast<const ABPerson&>(record).textField(property))
            return *field;
    auto value = record.valueForProperty(property);
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    return std::nullopt;
}

ABMultiValue ABPersonWJHelpers::phones(const ABPerson& person)
{
    auto value = person.valueForProperty(kABPhoneProperty);
    if (const auto* m = std::get_if<ABMultiValue>(&value))
        return *m;
    return ABMultiValue();
}

ContactImage ABPersonWJHelpers::image(const ABPerson& person)
{
    auto data = person.imageData();
    if (data)
        return ContactImage{std::move(data), {}};
    return ContactImage{std::nullopt, kNoPictureImage};
}

std::optional<std::string> ABPersonWJHelpers::firstName(const ABPerson& person) { return text(person, kABFirstNameProperty); }

std::string ABPersonWJHelpers::fullName(const ABPerson& person)
{
    std::string first = Trimmed(person, kABFirstNameProperty);
    std::string last = Trimmed(person, kABLastNameProperty);
    if (!first.empty()) {
        if (!last.empty())
            first.append(1, ' ').append(last);
        return first;
    }
    if (!last.empty())
        return last;
    return Trimmed(person, kABOrganizationProperty);
}

std::optional<std::string> ABPersonWJHelpers::fullNameWithIdentifier(const ABPerson& person,
                                                                     const std::optional<std::string>& identifier)
{
    // No identifier gives the name with empty parentheses, whereas an identifier the person's
    // phones do not have gives no text at all.
    if (!identifier)
        return fullName(person) + " ()";
    ABMultiValue list = phones(person);
    auto index = list.indexForIdentifier(*identifier);
    if (!index)
        return std::nullopt;
    return fullName(person) + " (" + ABAddressBookWJHelpers::localizedLabel(*list.labelAtIndex(*index)) + ")";
}

std::string ABPersonWJHelpers::companyName(const ABPerson& person)
{
    return text(person, kABOrganizationProperty).value_or(std::string());
}

std::string ABPersonWJHelpers::nameForComparisionByLastName(const ABPerson& person)
{
    return SortKeys(person).byLast;
}

std::string ABPersonWJHelpers::nameForComparisionByFirstName(const ABPerson& person)
{
    return SortKeys(person).byFirst;
}

int ABPersonWJHelpers::compareCaseInsensitiveNumeric(const std::string& a, const std::string& b)
{
    return CompareFoldedNumeric(ABTextFold::fold(a), ABTextFold::fold(b));
}

void ABPersonWJHelpers::sortByLastName(std::vector<ABPersonRef>& people)
{
    // The keys are made and folded once per person, not at every comparison.
    struct Keyed {
        std::string last, first;
        ABPersonRef person;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(people.size());
    for (ABPersonRef& p : people) {
        // The keys are made before the person is moved out of the list. Entries must not be null,
        // as they are dereferenced here.
        NameKeys keys = SortKeys(*p);
        keyed.push_back({ABTextFold::fold(keys.byLast), ABTextFold::fold(keys.byFirst), std::move(p)});
    }
    // Pointers are sorted, not the keys themselves: a merge moves every element many times.
    std::vector<Keyed*> order;
    order.reserve(keyed.size());
    // Pointers are taken once all elements are in place, since growth of the vector would
    // invalidate them.
    for (Keyed& k : keyed)
        order.push_back(&k);
    // Equal last-name keys are decided by the first-name keys, as in compareLastName(); persons
    // equal in both keep their earlier order.
    std::stable_sort(order.begin(), order.end(), [](const Keyed* a, const Keyed* b) {
        const int c = CompareFoldedNumeric(a->last, b->last);
        return c != 0 ? c < 0 : CompareFoldedNumeric(a->first, b->first) < 0;
    });
    for (size_t i = 0; i < order.size(); ++i)
        people[i] = std::move(order[i]->person);
}

int ABPersonWJHelpers::CompareFoldedNumeric(const std::string& x, const std::string& y)
{
    // The equal start is passed at once, back to the start of a digit run it ends in (the bytes
    // before are the same in both): a sorted list compares many equal and near-equal names.
    size_t start = 0;
    const size_t common = std::min(x.size(), y.size());
    while (start < common && x[start] == y[start])
        ++start;
    if (start == x.size() && start == y.size())
        return 0;
    // "Room 19" and "Room 108" first differ at index 6, where 9 against 08 would put 19 after 108.
    // Going back to index 5 compares the whole numbers, and 19 comes first.
    while (start > 0 && IsDigit(x[start - 1]))
        --start;
    size_t i = start, j = start;
    while (i < x.size() && j < y.size()) {
        if (IsDigit(x[i]) && IsDigit(y[j])) {
            // Runs of digits compare by value: without leading zeros, the longer is the larger.
            size_t si = i, sj = j;
            while (si < x.size() && x[si] == '0')
                ++si;
            while (sj < y.size() && y[sj] == '0')
                ++sj;
            size_t ei = si, ej = sj;
            while (ei < x.size() && IsDigit(x[ei]))
                ++ei;
            while (ej < y.size() && IsDigit(y[ej]))
                ++ej;
            // "007" against "12" leaves one digit against two, so it is smaller. Nothing is
            // converted to a number, so long runs cannot overflow.
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            if (int c = x.compare(si, ei - si, y, sj, ej - sj); c != 0)
                return c < 0 ? -1 : 1;
            // The runs may differ in length, as "7" and "007" do, so the two positions move on
            // separately. Such texts can compare as equal without being identical.
            i = ei;
            j = ej;
            continue;
        }
        // Compared as unsigned bytes, so that those above 127 sort after ASCII whether or not char
        // is signed.
        unsigned char cx = static_cast<unsigned char>(x[i]), cy = static_cast<unsigned char>(y[j]);
        if (cx != cy)
            return cx < cy ? -1 : 1;
        ++i;
        ++j;
    }
    // One text has run out: the one with something left is the larger, so "Ann" comes before
    // "Anna".
    if (i < x.size())
        return 1;
    if (j < y.size())
        return -1;
    return 0;
}

int ABPersonWJHelpers::compareLastName(const ABPerson& person, const ABPerson& other)
{
    // Keys are built and folded anew at each call, which suits a single comparison; for whole
    // lists sortByLastName() does that once per person.
    int c = compareCaseInsensitiveNumeric(nameForComparisionByLastName(person), nameForComparisionByLastName(other));
    return c != 0 ? c
                  : compareCaseInsensitiveNumeric(nameForComparisionByFirstName(person), nameForComparisionByFirstName(other));
}

int ABPersonWJHelpers::compareFirstName(const ABPerson& person, const ABPerson& other)
{
    int c = compareCaseInsensitiveNumeric(nameForComparisionByFirstName(person), nameForComparisionByFirstName(other));
    return c != 0 ? c
                  : compareCaseInsensitiveNumeric(nameForComparisionByLastName(person), nameForComparisionByLastName(other));
}

std::optional<std::string> ABPersonWJHelpers::identifierOfPhoneNumber(const ABPerson& person, const std::string& number)
{
    ABMultiValue list = phones(person);
    // Formatting is ignored in the match, and if several entries match, the first in the list
    // wins.
    for (const auto& entry : list.entries())
        if (RemoveCharacters::isEqualToStringIgnoringSpecialCharacters(number, entry.value))
            return entry.identifier;
    return std::nullopt;
}

std::optional<std::string> ABPersonWJHelpers::identifierOfFirstPhoneNumber(const ABPerson& person)
{
    return phones(person).identifierAtIndex(0);
}

} // namespace Client
