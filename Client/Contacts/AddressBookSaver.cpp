#include "Client/Contacts/AddressBookSaver.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace Client {

namespace {

struct Waiting {
    StoreWorker* worker;
    IMainThread* main;
    std::vector<AddressBookSaver::Done> done;
};

// The saves asked while one of the same book was under way; main thread only.
std::unordered_map<const ABAddressBook*, Waiting>& WaitingSaves()
{
    static std::unordered_map<const ABAddressBook*, Waiting> waiting;
    return waiting;
}

void Start(ABAddressBook& book, StoreWorker& worker, IMainThread* main, std::vector<AddressBookSaver::Done> done)
{
    ABError error;
    std::shared_ptr<ABAddressBook::PreparedSave> prepared = book.beginSave(&error);
    if (!prepared) {
        for (auto& d : done)
            d(false, error);
        return;
    }
    std::weak_ptr<void> alive = book.lifetime();
    ABAddressBook* at = &book;
    auto write = [prepared] {
        ABAddressBook::writeSave(*prepared);
        return 0;
    };
    auto answer = [prepared, alive, at, done = std::move(done)](int) {
        ABError error;
        if (alive.expired()) {
            const bool written = ABAddressBook::writeSucceeded(*prepared, &error);
            for (auto& d : done)
                d(written, error);
            // The saves asked of that book have no book left to save.
            if (auto next = WaitingSaves().extract(at); !next.empty())
                for (auto& d : next.mapped().done)
                    d(false, ABError{0, "the address book has closed"});
            return;
        }
        const bool saved = at->endSave(*prepared, &error);
        for (auto& d : done)
            d(saved, error);
        // What was asked meanwhile goes now, with everything that waits by then (unless an answer
        // started a save of its own, which it then follows).
        if (alive.expired() || at->isSaving())
            return;
        auto next = WaitingSaves().extract(at);
        if (!next.empty())
            Start(*at, *next.mapped().worker, next.mapped().main, std::move(next.mapped().done));
    };
    worker.run(main, std::move(write), std::move(answer));
}

} // namespace

void AddressBookSaver::save(ABAddressBook& book, StoreWorker& worker, IMainThread* main, Done done)
{
    if (book.isSaving()) {
        Waiting& waiting = WaitingSaves()[&book];
        waiting.worker = &worker;
        waiting.main = main;
        waiting.done.push_back(std::move(done));
        return;
    }
    std::vector<Done> one;
    one.push_back(std::move(done));
    Start(book, worker, main, std::move(one));
}

} // namespace Client
