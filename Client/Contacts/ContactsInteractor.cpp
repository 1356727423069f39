/*
 * Turns address book notifications into calls on one delegate. Both subscriptions end in
 * AddressBookChanged, where a null list means the notification did not carry that kind of change.
 */
#include "Client/Contacts/ContactsInteractor.h"

#include <string>
#include <vector>

#include "Client/AddressBook/ABTypes.h"

namespace Client {

namespace {

// Points into the notification's payload, so the result is valid only during the callback.
const std::vector<std::string>* List(const std::optional<std::vector<std::string>>& ids)
{
    return ids ? &*ids : nullptr;
}

} // namespace

ContactsInteractor::ContactsInteractor(NotificationCenter& center)
{
    m_Changed = observe<Note::ABDatabaseChangedNotification>(center, [this](const Note::ABDatabaseChangedNotification::Payload& p) {
        AddressBookChanged(List(p.kABInsertedRecords), List(p.kABDeletedRecords), List(p.kABUpdatedRecords));
    });
    // An outside change names no records; three nulls make it a restore.
    m_ChangedExternally = observe<Note::ABDatabaseChangedExternallyNotification>(
        center, [this] { AddressBookChanged(nullptr, nullptr, nullptr); });
}

void ContactsInteractor::AddressBookChanged(const std::vector<std::string>* inserted,
                                            const std::vector<std::string>* deleted,
                                            const std::vector<std::string>* updated)
{
    if (m_pDelegate == nullptr)
        return;
    // An empty list is not a null one: with inserted present but empty, the delegate hears
    // nothing.
    if (inserted == nullptr && deleted == nullptr && updated == nullptr) {
        m_pDelegate->contactsDatabaseRestored();
        return;
    }
    // The delegate may let go of this interactor in a callback; the lists are the notification's.
    ContactsDelegate* delegate = m_pDelegate;
    // Additions go first, then removals, then updates: inserted {"A"} and updated {"B"} give
    // contactAdded("A"), then contactUpdated("B").
    if (inserted)
        for (const auto& id : *inserted)
            delegate->contactAdded(id);
    if (deleted)
        for (const auto& id : *deleted)
            delegate->contactRemoved(id);
    if (updated)
        for (const auto& id : *updated)
            delegate->contactUpdated(id);
}

} // namespace Client
