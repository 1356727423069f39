#pragma once
// Turns the address book's change notifications on the notification centre into calls of its
// delegate: a change without lists is a restore; otherwise one call per inserted, then deleted,
// then updated unique ID, each list in its order. Main thread only.

#include "Client/Contacts/ContactsDelegate.h"
#include "Client/platform/NotificationCenter.h"

namespace Client {

class ContactsInteractor {
public:
    explicit ContactsInteractor(NotificationCenter& center);
    ContactsInteractor(const ContactsInteractor&) = delete;
    ContactsInteractor& operator=(const ContactsInteractor&) = delete;

    // Not owned; null for none.
    void setDelegate(ContactsDelegate* delegate) { m_pDelegate = delegate; }
    ContactsDelegate* delegate() const { return m_pDelegate; }

private:
    void AddressBookChanged(const Notification& notification);

    ContactsDelegate* m_pDelegate = nullptr;
    ObserverToken m_Changed;
    ObserverToken m_ChangedExternally;
};

} // namespace Client
