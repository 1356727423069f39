#include "Client/Contacts/AddressBookReads.h"

#include <memory>

#include "useragent/WJCoreLogger.h"

namespace Client::AddressBookReads {

namespace {

struct Rows {
    std::vector<ABAddressBook::PersonRow> people;
    bool hasGroups = false;
};

void Read(StoreWorker& worker, IMainThread* main, std::function<Rows(ABAddressBook&)> read, Everyone done)
{
    ABAddressBook* shared = ABAddressBook::sharedAddressBook();
    if (!shared) {
        done({}, false);
        return;
    }
    // The answer is for the book that asked: one put in its place meanwhile reads again itself.
    std::weak_ptr<void> asker = shared->lifetime();
    worker.run(
        main,
        [path = shared->path(), read = std::move(read)]() -> Rows {
            std::string why;
            std::unique_ptr<ABAddressBook> book = ABAddressBook::open(path, ABAddressBook::Access::ReadOnly, &why);
            if (!book) {
                WJCoreLogger::logErrorInMethod("AddressBookReads", "No address book: %s\n", why.c_str());
                return {};
            }
            return read(*book);
        },
        [asker, done = std::move(done)](Rows rows) {
            ABAddressBook* book = ABAddressBook::sharedAddressBook();
            if (!book || asker.expired() || book->lifetime().lock() != asker.lock()) {
                done({}, false);
                return;
            }
            done(book->personsFromRows(std::move(rows.people)), rows.hasGroups);
        });
}

} // namespace

void people(StoreWorker& worker, IMainThread* main, Everyone done)
{
    Read(
        worker, main, [](ABAddressBook& book) { return Rows{book.peopleRows(), !book.groups().empty()}; },
        std::move(done));
}

void persons(StoreWorker& worker, IMainThread* main, std::vector<std::string> uniqueIds, People done)
{
    Read(
        worker, main, [ids = std::move(uniqueIds)](ABAddressBook& book) { return Rows{book.personRows(ids), false}; },
        [done = std::move(done)](std::vector<ABPersonRef> people, bool) { done(std::move(people)); });
}

} // namespace Client::AddressBookReads
