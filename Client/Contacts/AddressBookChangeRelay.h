#pragma once
// Puts the address book's changes on the notification centre: a save through the book as
// kABDatabaseChangedNotification with the lists of unique IDs it inserted, updated and deleted
// (only the lists that hold any), another process's change as
// kABDatabaseChangedExternallyNotification without lists. It looks for the other processes'
// changes every second on the run loop. The object of both is the book. Main thread only.

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/platform/NotificationCenter.h"
#include "Client/platform/RunLoop.h"

namespace Client {

class AddressBookChangeRelay {
public:
    static constexpr double kPollSeconds = 1.0;

    // The book, centre and loop must outlive the relay.
    AddressBookChangeRelay(ABAddressBook& book, NotificationCenter& center, RunLoop& loop);
    ~AddressBookChangeRelay();
    AddressBookChangeRelay(const AddressBookChangeRelay&) = delete;
    AddressBookChangeRelay& operator=(const AddressBookChangeRelay&) = delete;

private:
    void Post(const ABDatabaseChange& change);

    ABAddressBook& m_Book;
    NotificationCenter& m_Center;
    RunLoop& m_Loop;
    uint64_t m_Observer;
    RunLoop::TimerId m_Timer;
};

} // namespace Client
