#pragma once
// An address book saved on the store worker: the copy of its waiting changes is taken on the
// main thread, written on the worker over a connection of its own, and the answer comes back to
// the main thread, where the book tells its observers before the caller hears it. A save asked
// while another of the same book is under way follows it, with what waits then.

#include <functional>

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/platform/StoreWorker.h"

namespace Client {

class AddressBookSaver {
public:
    // Whether the changes were written, and why not. When the book has gone meanwhile the answer
    // says whether the write happened.
    using Done = std::function<void(bool saved, const ABError& error)>;

    // Main thread. The answer comes on `main` (the worker's own when null).
    static void save(ABAddressBook& book, StoreWorker& worker, IMainThread* main, Done done);
};

} // namespace Client
