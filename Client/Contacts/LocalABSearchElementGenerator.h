#pragma once
// The address book search for the words of a search text: names, where the words in their order
// may be divided between first and last name at any point, or the company of a record shown as a
// company; or, for a text that starts with a digit, phone numbers that begin with a word.

#include <memory>
#include <string>
#include <vector>

#include "Client/AddressBook/ABSearchElement.h"

namespace Client {

class LocalABSearchElementGenerator {
public:
    explicit LocalABSearchElementGenerator(std::vector<std::string> searchWords) : m_SearchWords(std::move(searchWords)) {}

    // Null when there are no words.
    std::shared_ptr<ABSearchElement> generateABSearchElementForName() const;
    std::shared_ptr<ABSearchElement> generateABSearchElementForPhone() const;

    // Whether the text's first character is a decimal digit (ASCII, or a digit of the current
    // locale above 127).
    static bool hasLeadingNumberInString(const std::string& text);

private:
    std::shared_ptr<ABSearchElement> NameSearchElement(const char* property, size_t start, size_t end) const;
    std::shared_ptr<ABSearchElement> FullNameSearchElement() const;
    std::shared_ptr<ABSearchElement> OrganizationSearchElement() const;

    std::vector<std::string> m_SearchWords;
};

// The contact editor's label titles as the address book's labels.
class ContactNumberLabelTranslator {
public:
    // A title without a label of its own comes back unchanged (a label the user made).
    static std::string translateLabel(const std::string& title);
};

} // namespace Client
