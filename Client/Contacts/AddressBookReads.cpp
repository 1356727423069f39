#include "Client/Contacts/AddressBookReads.h"

#include <memory>

#include "useragent/WJCoreLogger.h"

namespace Client::AddressBookReads {

namespace {

using Rows = std::vector<ABAddressBook::PersonRow>;

void Read(StoreWorker& worker, IMainThread* main, std::function<Rows(ABAddressBook&)> read, People done)
{
    ABAddressBook* shared = ABAddressBook::sharedAddressBook();
    if (!shared) {
        done({});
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
                done({});
                return;
            }
            done(book->personsFromRows(std::move(rows)));
        });
}

} // namespace

void people(StoreWorker& worker, IMainThread* main, People done)
{
    Read(worker, main, [](ABAddressBook& book) { return book.peopleRows(); }, std::move(done));
}

void persons(StoreWorker& worker, IMainThread* main, std::vector<std::string> uniqueIds, People done)
{
    Read(
        worker, main, [ids = std::move(uniqueIds)](ABAddressBook& book) { return book.personRows(ids); },
        std::move(done));
}

} // namespace Client::AddressBookReads
