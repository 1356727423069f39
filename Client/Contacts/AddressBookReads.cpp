/*
 * Runs address book queries on the store worker and turns their rows into persons on the main
 * thread. The public functions all end in Read(), which opens a separate book by the shared one's
 * path, runs the given query on it and passes the rows back. Only rows and plain values cross
 * between the threads, never person objects. The answer is checked against the shared book of that
 * moment before the rows enter it.
 */
#include "Client/Contacts/AddressBookReads.h"

#include <map>
#include <unordered_map>
#include <memory>

#include "Client/AddressBook/ABGroup.h"
#include "Client/Contacts/ABAddressBookWJHelpers.h"

#include "useragent/WJCoreLogger.h"

namespace Client::AddressBookReads {

namespace {

struct Rows {
    std::vector<ABAddressBook::PersonRow> people;
    bool hasGroups = false;
};

// The query runs on the worker, so it may use only the book it is given and its own captures.
// `done` is called once on every path shown here.
void Read(StoreWorker& worker, IMainThread* main, std::function<Rows(ABAddressBook&)> read, Everyone done)
{
    ABAddressBook* shared = ABAddressBook::sharedAddressBook();
    if (!shared) {
        // With no shared book the answer comes at once, before Read() returns, so callers must be
        // ready for `done` during their own call.
        done({}, false);
        return;
    }
    // The answer is for the book that asked: one put in its place meanwhile reads again itself.
    std::weak_ptr<void> asker = shared->lifetime();
    worker.run(
        main,
        [path = shared->path(), read = std::move(read)]() -> Rows {
            std::string why;
            // A book that can't be opened is logged and gives empty rows, which the caller can't
            // tell from an empty address book.
            std::unique_ptr<ABAddressBook> book = ABAddressBook::open(path, ABAddressBook::Access::ReadOnly, &why);
            if (!book) {
                WJCoreLogger::logErrorInMethod("AddressBookReads", "No address book: %s\n", why.c_str());
                return {};
            }
            return read(*book);
        },
        [asker, done = std::move(done)](Rows rows) {
            ABAddressBook* book = ABAddressBook::sharedAddressBook();
            // Lifetimes are compared rather than book addresses, because a new book could be
            // allocated where the old one was.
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

void members(StoreWorker& worker, IMainThread* main, const ABGroupRef& group, People done)
{
    // A null group becomes an empty list of IDs and still takes the way through the worker.
    std::vector<std::string> ids = group ? group->memberIds() : std::vector<std::string>{};
    persons(worker, main, ids, [ids, done = std::move(done)](std::vector<ABPersonRef> read) {
        ABAddressBook* book = ABAddressBook::sharedAddressBook();
        std::unordered_map<std::string, ABPersonRef> byId;
        for (ABPersonRef& person : read)
            byId.emplace(person->uniqueId(), std::move(person));
        std::vector<ABPersonRef> people;
        // Walking the IDs again restores the group's order and fills the gaps. With IDs A, B, C
        // where only A and C were read, B comes from the book's waiting records if it is a person
        // there, and is left out otherwise.
        for (const std::string& id : ids) {
            if (auto it = byId.find(id); it != byId.end()) {
                people.push_back(it->second);
            } else if (ABRecordRef waiting = book ? book->waitingRecord(id) : nullptr; waiting && waiting->isPerson()) {
                people.push_back(std::static_pointer_cast<ABPerson>(waiting));
            }
        }
        done(std::move(people));
    });
}

void personForNumbers(StoreWorker& worker, IMainThread* main, const std::string& dialed, const std::string& extension,
                      Person done)
{
    // Filled before the work is queued, so the worker only looks forms up. Equal numbers share one
    // entry.
    std::map<std::string, std::string> e164;
    for (const std::string& number : {dialed, extension})
        e164[number] = AddressOfRecord::normalizeAddresstoE164(number);
    Read(
        worker, main,
        [dialed, extension, e164 = std::move(e164)](ABAddressBook& book) {
            const auto toE164 = [&e164](const std::string& number) {
                auto it = e164.find(number);
                // A number other than the two prepared ones is returned as it stands, since the
                // worker must not normalise it.
                return it != e164.end() ? it->second : number;
            };
            ABPersonRef person = ABAddressBookWJHelpers::personForNumbers(book, dialed, extension, toE164);
            // The person found belongs to the worker's book, which goes away after the read, so
            // only its rows are returned.
            return Rows{person ? book.personRows({person->uniqueId()}) : std::vector<ABAddressBook::PersonRow>{}, false};
        },
        [done = std::move(done)](std::vector<ABPersonRef> people, bool) {
            done(people.empty() ? nullptr : std::move(people.front()));
        });
}

} // namespace Client::AddressBookReads
