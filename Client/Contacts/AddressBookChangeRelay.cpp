#include "Client/Contacts/AddressBookChangeRelay.h"

namespace Client {

AddressBookChangeRelay::AddressBookChangeRelay(ABAddressBook& book, NotificationCenter& center, RunLoop& loop)
    : m_Book(book), m_Center(center), m_Loop(loop)
{
    m_Observer = book.addChangeObserver([this](const ABDatabaseChange& change) { Post(change); });
    m_Timer = loop.scheduleTimer(kPollSeconds, true, [this] { m_Book.checkForExternalChanges(); });
}

AddressBookChangeRelay::~AddressBookChangeRelay()
{
    m_Loop.invalidateTimer(m_Timer);
    m_Book.removeChangeObserver(m_Observer);
}

void AddressBookChangeRelay::Post(const ABDatabaseChange& change)
{
    if (change.external) {
        m_Center.post(kABDatabaseChangedExternallyNotification, &m_Book);
        return;
    }
    UserInfo info;
    if (!change.inserted.empty())
        info[kABInsertedRecords] = change.inserted;
    if (!change.updated.empty())
        info[kABUpdatedRecords] = change.updated;
    if (!change.deleted.empty())
        info[kABDeletedRecords] = change.deleted;
    m_Center.post(kABDatabaseChangedNotification, &m_Book, std::move(info));
}

} // namespace Client
