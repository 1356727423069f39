#include "Client/Contacts/ContactsInteractor.h"

#include <string>
#include <vector>

#include "Client/AddressBook/ABTypes.h"

namespace Client {

namespace {

const std::vector<std::string>* List(const UserInfo& info, const char* key)
{
    auto it = info.find(key);
    return it == info.end() ? nullptr : std::any_cast<std::vector<std::string>>(&it->second);
}

} // namespace

ContactsInteractor::ContactsInteractor(NotificationCenter& center)
{
    auto handler = [this](const Notification& n) { AddressBookChanged(n); };
    m_Changed = ObserverToken(center, center.addObserver(kABDatabaseChangedNotification, handler));
    m_ChangedExternally = ObserverToken(center, center.addObserver(kABDatabaseChangedExternallyNotification, handler));
}

void ContactsInteractor::AddressBookChanged(const Notification& notification)
{
    if (m_pDelegate == nullptr)
        return;
    const auto* inserted = List(notification.userInfo, kABInsertedRecords);
    const auto* deleted = List(notification.userInfo, kABDeletedRecords);
    const auto* updated = List(notification.userInfo, kABUpdatedRecords);
    if (inserted == nullptr && deleted == nullptr && updated == nullptr) {
        m_pDelegate->contactsDatabaseRestored();
        return;
    }
    // The delegate may let go of this interactor in a callback; the lists are the notification's.
    ContactsDelegate* delegate = m_pDelegate;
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
