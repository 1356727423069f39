#pragma once
// Turns the address book's change notifications on the notification centre into calls of its
// delegate: a change without lists is a restore; otherwise one call per inserted, then deleted,
// then updated unique ID, each list in its order. Main thread only.

#include "Client/Contacts/ContactsDelegate.h"
#include <string>
#include <vector>

#include "Client/platform/Notifications.h"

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
    // Null lists: the whole book may have changed.
    void AddressBookChanged(const std::vector<std::string>* inserted, const std::vector<std::string>* deleted,
                            const std::vector<std::string>* updated);

    ContactsDelegate* m_pDelegate = nullptr;
    ObserverToken m_Changed;
    ObserverToken m_ChangedExternally;
};

} // namespace Client
