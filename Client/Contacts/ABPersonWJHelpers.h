#pragma once
// What every list asks of an address book person: its names, sort keys and order, picture, and
// the identifiers of its phone entries. Trimming is RemoveCharacters::trim (blanks at both ends).

#include <optional>
#include <string>
#include <vector>

#include "Client/AddressBook/ABPerson.h"

namespace Client {

// A person's picture: its own bytes, or the application image that stands for none.
struct ContactImage {
    std::optional<std::vector<uint8_t>> data;
    std::string name; // the application image's name when there is no data
    bool operator==(const ContactImage&) const = default;
};

class ABPersonWJHelpers {
public:
    static constexpr const char* kNoPictureImage = "image_75x75";

    static ContactImage image(const ABPerson& person);
    static std::optional<std::string> firstName(const ABPerson& person);
    // "First Last", the first or the last name alone, else the organisation; trimmed, never
    // none, possibly empty.
    static std::string fullName(const ABPerson& person);
    static std::string fullNameWithPersonAndPhoneNumber(const ABPerson& person, const std::string&) { return fullName(person); }
    // "Name (label)" for the phone entry of that identifier; "Name ()" for no identifier; none when
    // the person has no phone entry of that identifier.
    static std::optional<std::string> fullNameWithIdentifier(const ABPerson& person,
                                                             const std::optional<std::string>& identifier);
    // The organisation, or the empty text.
    static std::string companyName(const ABPerson& person);
    static std::string nameForComparisionByLastName(const ABPerson& person);
    static std::string nameForComparisionByFirstName(const ABPerson& person);
    // <0, 0 or >0: by the one key, then by the other; case-insensitive, digit runs as numbers.
    static int compareLastName(const ABPerson& person, const ABPerson& other);
    static int compareFirstName(const ABPerson& person, const ABPerson& other);
    // Into compareLastName's order, ties kept as they were.
    static void sortByLastName(std::vector<ABPersonRef>& people);
    // The first phone entry whose number equals the given one, special characters aside.
    static std::optional<std::string> identifierOfPhoneNumber(const ABPerson& person, const std::string& number);
    static std::optional<std::string> identifierOfFirstPhoneNumber(const ABPerson& person);

    // Two texts compared regardless of case, with runs of digits compared by their value.
    static int compareCaseInsensitiveNumeric(const std::string& a, const std::string& b);
    static ABMultiValue phones(const ABPerson& person);
    static std::optional<std::string> text(const ABRecord& record, const char* property);

private:
    // compareCaseInsensitiveNumeric of texts already folded.
    static int CompareFoldedNumeric(const std::string& x, const std::string& y);
};

} // namespace Client
