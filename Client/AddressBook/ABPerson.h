#pragma once
// A person of the address book: first and last name, organisation, note, flags (shown as a
// person or as a company), the modification date, phone numbers and e-mail addresses as
// multi-values, and a picture. A person made with make() lives in memory only (a directory
// search's result, a contact about to be created) until a book adds it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Client/AddressBook/ABRecord.h"

namespace Client {

class ABSearchElement;

class ABPerson final : public ABRecord {
public:
    static std::shared_ptr<ABPerson> make();

    bool isPerson() const override { return true; }
    ABValue valueForProperty(const std::string& property) const override;
    // The stored text of a text property (names, organisation, note), read in place; null for any
    // other property.
    const std::optional<std::string>* textField(std::string_view property) const;

    // The picture's bytes; none when the person has none. Read from the store when first asked.
    std::optional<std::vector<uint8_t>> imageData() const;
    void setImageData(std::optional<std::vector<uint8_t>> data);

    // An element that matches persons whose property compares so with the value: a text for the
    // text properties and multi-values, a number for the flags. Label, when not empty, limits a
    // multi-value comparison to entries of that label; no property here has keys, so a key
    // matches nothing.
    static std::shared_ptr<ABSearchElement> searchElementForProperty(const std::string& property,
                                                                     const std::string& label,
                                                                     const std::string& key, ABValue value,
                                                                     ABSearchComparison comparison);

    struct Fields {
        std::optional<std::string> firstName, lastName, organization, note;
        int64_t flags = kABShowAsPerson;
        double modified = 0;
        ABMultiValue phones, emails;
    };
    const Fields& fields() const;

    explicit ABPerson(std::string uniqueId);

protected:
    bool Assign(const ABValue& value, const std::string& property, std::string* why) override;

private:
    friend class ABAddressBook;
    Fields m_Fields;
    // Reads the phones and e-mails that a list of everyone left in the store.
    void EnsureEntries() const;
    mutable bool m_bEntriesKnown = true; // false while the phones and e-mails are only in the store
    mutable std::optional<std::vector<uint8_t>> m_Image;
    mutable bool m_bImageKnown = true; // false while the picture is only in the store
    bool m_bImageChanged = false;
};

using ABPersonRef = std::shared_ptr<ABPerson>;

} // namespace Client
