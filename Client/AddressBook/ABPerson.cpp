/*
 * Serves a person's properties by name from one Fields structure and loads two parts late: phones
 * and e-mails through EnsureEntries, the picture through imageData. Each part has a flag that
 * tells whether memory already holds it, and these flags are mutable so that const readers can do
 * the loading. Edits by name reach Assign through ABRecord::setValue, while setImageData stores a
 * picture directly; both routes end in MarkChanged.
 */
#include "Client/AddressBook/ABPerson.h"

#include "Client/AddressBook/ABAddressBook.h"

namespace Client {

namespace {

// Reading and assigning share this one mapping, so a new text property is added here once for
// both. The pointer leads into f and is valid only as long as f; null tells the caller to try the
// other kinds of property.
std::optional<std::string>* TextField(ABPerson::Fields& f, std::string_view property)
{
    if (property == kABFirstNameProperty)
        return &f.firstName;
    if (property == kABLastNameProperty)
        return &f.lastName;
    if (property == kABOrganizationProperty)
        return &f.organization;
    if (property == kABNoteProperty)
        return &f.note;
    return nullptr;
}

} // namespace

ABPerson::ABPerson(std::string uniqueId) : ABRecord(std::move(uniqueId)) {}

std::shared_ptr<ABPerson> ABPerson::make() { return std::make_shared<ABPerson>(ABMultiValue::makeIdentifier()); }

const std::optional<std::string>* ABPerson::textField(std::string_view property) const
{
    // The cast only lets the const reader share the lookup; the result goes out as a pointer to
    // const.
    return TextField(const_cast<Fields&>(m_Fields), property);
}

void ABPerson::EnsureEntries() const
{
    if (m_bEntriesKnown)
        return;
    // Persons are only ever made non-const (make_shared), so the cast writes a writable object.
    ABAddressBook* book = addressBook();
    // Without a book there is no store to ask, so what is in memory counts as complete. When
    // ReadEntries returns false the flag stays false, and the next call tries again.
    if (book == nullptr || book->ReadEntries(const_cast<ABPerson&>(*this)))
        m_bEntriesKnown = true;
}

const ABPerson::Fields& ABPerson::fields() const
{
    EnsureEntries();
    return m_Fields;
}

ABValue ABPerson::valueForProperty(const std::string& property) const
{
    // The test is on the optional, not on the string: a stored empty text comes back as a text, a
    // missing one as no value.
    if (auto* text = TextField(const_cast<Fields&>(m_Fields), property))
        return *text ? ABValue(**text) : ABValue();
    if (property == kABPersonFlags)
        return ABValue(m_Fields.flags);
    if (property == kABModificationDateProperty)
        return m_Fields.modified > 0 ? ABValue(ABDate{m_Fields.modified}) : ABValue();
    // Only the two lists can need the store, so reading a name, the flags or the date causes no
    // read.
    if (property == kABPhoneProperty || property == kABEmailProperty)
        EnsureEntries();
    // An empty list is reported as no value, so callers cannot tell it from a missing one.
    if (property == kABPhoneProperty)
        return m_Fields.phones.empty() ? ABValue() : ABValue(m_Fields.phones);
    if (property == kABEmailProperty)
        return m_Fields.emails.empty() ? ABValue() : ABValue(m_Fields.emails);
    return ABValue();
}

bool ABPerson::Assign(const ABValue& value, const std::string& property, std::string* why)
{
    // An edit starts from the whole person, numbers included.
    EnsureEntries();
    // Refuses every property, even a name, while the entries are unread, so that no edit marks a
    // person changed whose lists are incomplete.
    if (!m_bEntriesKnown)
        return *why = "the address book could not be read", false;
    bool none = std::holds_alternative<std::monostate>(value);
    if (auto* text = TextField(m_Fields, property)) {
        if (none)
            text->reset();
        else if (const auto* s = std::get_if<std::string>(&value))
            *text = *s;
        else
            return *why = property + " takes a text", false;
        return true;
    }
    // Flags are never absent: removing them restores kABShowAsPerson, the value a new person
    // starts with.
    if (property == kABPersonFlags) {
        if (none)
            m_Fields.flags = kABShowAsPerson;
        else if (const auto* n = std::get_if<int64_t>(&value))
            m_Fields.flags = *n;
        else
            return *why = property + " takes a number", false;
        return true;
    }
    if (property == kABPhoneProperty || property == kABEmailProperty) {
        // The list is replaced whole, with the identifiers the given one carries. To keep them,
        // edit a copy of the current list instead of building a new one.
        ABMultiValue& list = property == kABPhoneProperty ? m_Fields.phones : m_Fields.emails;
        if (none)
            list = ABMultiValue();
        else if (const auto* m = std::get_if<ABMultiValue>(&value))
            list = *m;
        else
            return *why = property + " takes a multi-value", false;
        return true;
    }
    if (property == kABModificationDateProperty)
        return *why = property + " is kept by the address book", false;
    return *why = "a person has no property " + property, false;
}

std::optional<std::vector<uint8_t>> ABPerson::imageData() const
{
    // The flag is set whatever ReadImage returns, and without a book too, so having no picture is
    // remembered like having one.
    if (!m_bImageKnown) {
        if (ABAddressBook* book = addressBook())
            m_Image = book->ReadImage(*this);
        m_bImageKnown = true;
    }
    return m_Image;
}

void ABPerson::setImageData(std::optional<std::vector<uint8_t>> data)
{
    // Marking the picture as known stops a later imageData from replacing it with the stored one.
    // All three members are set before MarkChanged, because that hands the record to the book at
    // once.
    m_Image = std::move(data);
    m_bImageKnown = true;
    m_bImageChanged = true;
    MarkChanged();
}

} // namespace Client
