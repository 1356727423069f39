/*
 * Keeps a group's members as a list of unique IDs and turns them into person objects through the
 * book only when asked. A change of name comes through ABRecord::setValue into Assign, while
 * membership changes edit the list directly; both end in MarkChanged, which tells the book.
 * Without a book, members cannot be resolved to persons, added or removed.
 */
#include "Client/AddressBook/ABGroup.h"

#include <algorithm>

#include "Client/AddressBook/ABAddressBook.h"

namespace Client {

ABGroup::ABGroup(std::string uniqueId) : ABRecord(std::move(uniqueId)) {}

std::shared_ptr<ABGroup> ABGroup::make() { return std::make_shared<ABGroup>(ABMultiValue::makeIdentifier()); }

ABValue ABGroup::valueForProperty(const std::string& property) const
{
    if (property == kABGroupNameProperty && m_Name)
        return ABValue(*m_Name);
    if (property == kABModificationDateProperty && m_Modified > 0)
        return ABValue(ABDate{m_Modified});
    return ABValue();
}

bool ABGroup::Assign(const ABValue& value, const std::string& property, std::string* why)
{
    // The modification date is refused here too: it can be read by name but not set.
    if (property != kABGroupNameProperty)
        return *why = "a group has no property " + property, false;
    if (std::holds_alternative<std::monostate>(value))
        m_Name.reset();
    else if (const auto* s = std::get_if<std::string>(&value))
        m_Name = *s;
    else
        return *why = property + " takes a text", false;
    return true;
}

std::vector<ABPersonRef> ABGroup::members() const
{
    std::vector<ABPersonRef> people;
    ABAddressBook* book = addressBook();
    if (book == nullptr)
        return people;
    // IDs that give no record, or a record that is no person, are skipped but stay in m_Members,
    // so the result can be shorter than memberIds().
    for (const auto& id : m_Members)
        if (auto record = book->recordForUniqueId(id); record && record->isPerson())
            people.push_back(std::static_pointer_cast<ABPerson>(record));
    return people;
}

bool ABGroup::addMember(const ABPersonRef& person)
{
    ABAddressBook* book = addressBook();
    // The order matters: person and book are dereferenced only after their own null tests.
    if (!person || book == nullptr || person->addressBook() != book || book->IsRemoved(uniqueId()) ||
        book->IsRemoved(person->uniqueId()))
        return false;
    // A repeat returns before MarkChanged, so it leaves the group unchanged.
    if (std::find(m_Members.begin(), m_Members.end(), person->uniqueId()) != m_Members.end())
        return false;
    m_Members.push_back(person->uniqueId());
    MarkChanged();
    return true;
}

bool ABGroup::removeMember(const ABPersonRef& person)
{
    ABAddressBook* book = addressBook();
    if (!person || book == nullptr)
        return false;
    auto it = std::find(m_Members.begin(), m_Members.end(), person->uniqueId());
    if (it == m_Members.end())
        return false;
    m_Members.erase(it);
    MarkChanged();
    return true;
}

} // namespace Client
