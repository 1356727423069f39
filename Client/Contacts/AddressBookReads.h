#pragma once
// Address book reads the window asks for, made on the store worker: a book of the worker's own
// (a read-only connection to the same file, opened for the read) reads the persons, and the main
// thread takes them into the shared book without a read of its own. Queued after the worker's
// writes, a read sees every save asked before it.

#include <functional>
#include <string>
#include <vector>

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/platform/StoreWorker.h"

namespace Client::AddressBookReads {

using People = std::function<void(std::vector<ABPersonRef>)>;
// The persons, and whether the book holds any group.
using Everyone = std::function<void(std::vector<ABPersonRef>, bool hasGroups)>;

// Main thread. Everyone in the shared book, in people()'s order, to `done` on `main` (the
// worker's own main thread when null); none when there is no book. A book replaced meanwhile
// answers with none.
void people(StoreWorker& worker, IMainThread* main, Everyone done);
// The same for the persons of these unique IDs, in the IDs' order.
void persons(StoreWorker& worker, IMainThread* main, std::vector<std::string> uniqueIds, People done);

// A group's members (ABGroup::members()), in the order they joined: those the store holds read on
// the worker, those added and not yet saved as the book holds them.
void members(StoreWorker& worker, IMainThread* main, const ABGroupRef& group, People done);

using Person = std::function<void(ABPersonRef)>;
// The person of a call's far party (ABAddressBookWJHelpers::personForNumbers), none when nobody
// has the numbers. The E.164 forms are made here, on the main thread, where the dialling rules live.
void personForNumbers(StoreWorker& worker, IMainThread* main, const std::string& dialed, const std::string& extension,
                      Person done);

} // namespace Client::AddressBookReads
