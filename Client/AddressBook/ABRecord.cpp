/*
 * Runs an edit in two steps: the derived class's Assign checks and stores the value, and only if
 * it succeeds is the book told.
 */
#include "Client/AddressBook/ABRecord.h"

#include "Client/AddressBook/ABAddressBook.h"

namespace Client {

bool ABRecord::setValue(const ABValue& value, const std::string& property, ABError* error)
{
    std::string why;
    if (!Assign(value, property, &why)) {
        if (error != nullptr)
            *error = ABError{0, why};
        return false;
    }
    MarkChanged();
    return true;
}

void ABRecord::MarkChanged()
{
    m_Changed = true;
    if (m_pBook != nullptr)
        m_pBook->RecordChanged(*this);
}

} // namespace Client
