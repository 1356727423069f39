#pragma once
// The contacts interface's surroundings for its tests: a service finder whose stores, defaults
// and address book all live in a private temporary folder, with English texts and an undo stack
// standing for the main window's.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "../../support/StoreTestSupport.h"
#include "Client/AddressBook/ABAddressBook.h"
#include "Client/Contacts/AddressBookChangeRelay.h"
#include "Client/Contacts/ContactServices.h"
#include "Client/Contacts/FavoritesGateway.h"
#include "Client/Contacts/PreferredContactNumberGatway.h"
#include "Client/platform/ServiceLocator.h"

namespace ContactsTest {

using namespace Client;

class Surroundings {
public:
    explicit Surroundings(bool withMainWindow = true) : m_WithMainWindow(withMainWindow) { Open(); }
    ~Surroundings() { Close(); }
    // The finder, its stores and the address book end and are made again from the same files: a
    // restart of the application.
    void Reopen()
    {
        Close();
        Open();
    }

    // A saved person with these names and numbers (label, number).
    ABPersonRef Person(const std::string& first, const std::string& last = {},
                       std::vector<std::pair<std::string, std::string>> phones = {}, const std::string& company = {})
    {
        auto p = ABPerson::make();
        if (!first.empty())
            p->setValue(first, kABFirstNameProperty);
        if (!last.empty())
            p->setValue(last, kABLastNameProperty);
        if (!company.empty())
            p->setValue(company, kABOrganizationProperty);
        ABMutableMultiValue list;
        for (auto& [label, number] : phones)
            list.addValue(number, label);
        if (!list.empty())
            p->setValue(list, kABPhoneProperty);
        book->addRecord(p);
        EXPECT_TRUE(book->save());
        return p;
    }

    // Until the stores have written what was asked and the main thread has taken their answers.
    void Settle()
    {
        for (;;) {
            EXPECT_TRUE(worker.waitUntilIdle());
            if (loop.runPending() == 0 && worker.pendingCount() == 0)
                return;
        }
    }

    NotificationCenter& center() { return finder->notificationCenter(); }
    FavoritesGateway& favorites() { return *finder->favoritesGateway(); }
    PreferredContactNumberGatway& preferred() { return *finder->preferredContactNumberGatway(); }

    StoreTest::TempFolder dir;
    std::string favoritesPath = dir / "data/orsavel/favorites.sqlite";
    std::string preferredPath = dir / "data/orsavel/preferredNumbers.sqlite";
    std::string recentsPath = dir / "data/orsavel/recents.sqlite";
    std::string bookPath = dir / "data/orsavel/addressbook.sqlite";
    UndoStack undo;
    // What the stores register their undo with: the stand-in stack, or a real main window's.
    UndoManager* undoTarget = &undo;
    VirtualClock clock;
    RunLoop loop{clock};
    // The stores' files are written here, off the test's thread, as in the program.
    StoreWorker worker{loop};
    std::unique_ptr<ServiceFinder> finder;
    ABAddressBook* book = nullptr;
    std::unique_ptr<AddressBookChangeRelay> relay;
    // When set before a (re)open, the preferred-number store the finder makes passes through it.
    std::function<std::shared_ptr<PreferredContactNumberGatway>(std::shared_ptr<PreferredContactNumberGatway>)>
        wrapPreferred;

private:
    void Open()
    {
        ServiceFinder::Setup setup;
        setup.defaultsPath = dir / "config/orsavel/userdefaults.xml";
        setup.resourceDir = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources";
        setup.language = "en";
        ContactServices::addTo(setup, favoritesPath, preferredPath);
        if (wrapPreferred)
            setup.preferredContactNumberGatway = [wrap = wrapPreferred, made = setup.preferredContactNumberGatway](
                                                     ServiceFinder& f) { return wrap(made(f)); };
        if (m_WithMainWindow)
            setup.mainWindowUndoManager = [this] { return undoTarget; };
        setup.storeWorker = &worker;
        finder = std::make_unique<ServiceFinder>(setup);
        std::string why;
        auto opened = ABAddressBook::open(bookPath, ABAddressBook::Access::ReadWrite, &why);
        EXPECT_TRUE(opened) << why;
        book = opened.get();
        ABAddressBook::setSharedAddressBook(std::move(opened));
        relay = std::make_unique<AddressBookChangeRelay>(*book, finder->notificationCenter(), loop);
    }
    void Close()
    {
        relay.reset();
        finder.reset();
        // What the stores still had to write is in their files before they are opened again.
        EXPECT_TRUE(worker.waitUntilIdle());
        ABAddressBook::setSharedAddressBook(nullptr);
        book = nullptr;
    }
    bool m_WithMainWindow;
};

// Holds a store worker at a job of its own until released (at the latest when this goes), so that
// a test sees what the main thread does while the files have yet to be written.
class WorkerHold {
public:
    explicit WorkerHold(StoreWorker& worker)
    {
        worker.run([state = m_pState] {
            std::unique_lock<std::mutex> held(state->lock);
            state->wake.wait(held, [&] { return state->go; });
        });
    }
    ~WorkerHold() { release(); }
    WorkerHold(const WorkerHold&) = delete;
    WorkerHold& operator=(const WorkerHold&) = delete;
    void release()
    {
        {
            std::lock_guard<std::mutex> held(m_pState->lock);
            m_pState->go = true;
        }
        m_pState->wake.notify_all();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        bool go = false;
    };
    std::shared_ptr<State> m_pState = std::make_shared<State>();
};

// Counts the notifications of some names, in order, with whether each had an object.
class Recorder {
public:
    Recorder(NotificationCenter& center, std::vector<std::string> names)
    {
        for (auto& name : names)
            m_Tokens.emplace_back(center, center.addObserver(name, [this](const Notification& n) {
                                      seen.push_back(n.name + (n.object.has_value() ? "" : "(nil)"));
                                  }));
    }
    std::vector<std::string> seen;

private:
    std::vector<ObserverToken> m_Tokens;
};

} // namespace ContactsTest
