/*
 * Turns the address book's change callbacks into notifications, and makes the book look for
 * outside changes with a repeating timer. The timer only calls checkForExternalChanges(); whatever
 * the book then reports reaches Post() through the same observer as its own saves.
 */
#include "Client/Contacts/AddressBookChangeRelay.h"

#include <string_view>

#include "Client/platform/Notifications.h"

namespace Client {

// The address book layer names its changes without the notification table below it.
static_assert(std::string_view(kABDatabaseChangedNotification) == Note::ABDatabaseChangedNotification::name);
static_assert(std::string_view(kABDatabaseChangedExternallyNotification) ==
              Note::ABDatabaseChangedExternallyNotification::name);

AddressBookChangeRelay::AddressBookChangeRelay(ABAddressBook& book, NotificationCenter& center, RunLoop& loop)
    : m_Book(book), m_Center(center), m_Loop(loop)
{
    // The observer and the timer both capture this, so the destructor has to withdraw both.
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
        Note::ABDatabaseChangedExternallyNotification::post(m_Center, {.object = &m_Book});
        return;
    }
    // A save that only updated two records sets kABUpdatedRecords and leaves the inserted and
    // deleted fields untouched, so a receiver must allow for absent lists.
    Note::ABDatabaseChangedNotification::Payload payload;
    payload.object = &m_Book;
    if (!change.inserted.empty())
        payload.kABInsertedRecords = change.inserted;
    if (!change.updated.empty())
        payload.kABUpdatedRecords = change.updated;
    if (!change.deleted.empty())
        payload.kABDeletedRecords = change.deleted;
    Note::ABDatabaseChangedNotification::post(m_Center, payload);
}

} // namespace Client
