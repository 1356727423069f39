#pragma once
// A group of the address book: a name and its member persons. Membership changes wait in the
// book with the group's other changes until the book saves.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Client/AddressBook/ABPerson.h"

namespace Client {

class ABGroup final : public ABRecord {
public:
    static std::shared_ptr<ABGroup> make();

    bool isPerson() const override { return false; }
    ABValue valueForProperty(const std::string& property) const override;

    // The members the book still holds, in the order they joined.
    std::vector<ABPersonRef> members() const;
    // False when the group or the person is not in a book, they are in different books, or the
    // person is a member already.
    bool addMember(const ABPersonRef& person);
    bool removeMember(const ABPersonRef& person);

    const std::vector<std::string>& memberIds() const { return m_Members; }

    explicit ABGroup(std::string uniqueId);

protected:
    bool Assign(const ABValue& value, const std::string& property, std::string* why) override;

private:
    friend class ABAddressBook;
    std::optional<std::string> m_Name;
    double m_Modified = 0;
    std::vector<std::string> m_Members; // unique IDs of persons
};

using ABGroupRef = std::shared_ptr<ABGroup>;

} // namespace Client
