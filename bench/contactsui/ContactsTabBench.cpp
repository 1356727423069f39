// Opening the Contacts tab on an address book of 5,000 persons (headless views): the book opened,
// the groups and all persons read, sorted by last then first name and every row of the list filled
// with its name, buttons and favourite state; beside loading the same names with one plain prepared
// statement on the same file and sorting them with QCollator, in the same run, the order swapped
// every round. `ours_per_plain` is the tab's time over the plain load's (the goal is 2 or less).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCollator>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <unistd.h>

#include "Client/Contacts/ContactServices.h"
#include "Client/ContactsUI/ContactListController.h"
#include "Client/ContactsUI/ContactsController.h"
#include "Client/platform/RunLoop.h"
#include "Client/view/headless/HeadlessViews.h"

using namespace Client;

namespace {

constexpr int kPersons = 5000;

const char* const kFirst[] = {"Ann", "anna", "Andreas", "Bob", "Bettina", "Carl", "clara", "Dieter", "Émile", "Frank",
                              "Greta", "Hans", "Irene", "Jörg", "Käthe", "Lena", "Marc", "Nora", "Otto", "Zoë"};
const char* const kLast[] = {"Lee", "andersen", "Bauer", "Becker", "Braun", "Engel", "Fischer", "Großmann", "Hartmann",
                             "Keller", "König", "Krause", "Lange", "Meier", "Müller", "Peters", "Schäfer", "Schmidt",
                             "Weber", "Wolf", "Item 9", "Item 10"};

struct Store {
    std::string dir, path;
};

const Store& TheStore()
{
    // Kept to the end: the folder goes in an exit handler, after static objects are gone.
    static const Store* store = [] {
        auto* s = new Store;
        char tmpl[] = "/tmp/orsavel-tabbench-XXXXXX";
        s->dir = ::mkdtemp(tmpl);
        s->path = s->dir + "/addressbook.sqlite";
        auto book = ABAddressBook::open(s->path, ABAddressBook::Access::ReadWrite);
        std::mt19937 random(97);
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
        for (int i = 0; i < kPersons; ++i) {
            auto p = ABPerson::make();
            p->setValue(std::string(kFirst[pick(std::size(kFirst))]), kABFirstNameProperty);
            p->setValue(std::string(kLast[pick(std::size(kLast))]) + " " + std::to_string(i % 50), kABLastNameProperty);
            ABMutableMultiValue phones;
            phones.addValue(std::to_string(40000 + i), kABPhoneWorkLabel);
            p->setValue(phones, kABPhoneProperty);
            book->addRecord(p);
        }
        auto team = ABGroup::make();
        team->setValue(std::string("Team"), kABGroupNameProperty);
        book->addRecord(team);
        if (!book->save())
            std::abort();
        std::atexit([] { std::filesystem::remove_all(TheStore().dir); });
        return s;
    }();
    return *store;
}

struct Tab {
    Tab()
    {
        const std::string dir = TheStore().dir;
        ServiceFinder::Setup setup;
        setup.defaultsPath = dir + "/defaults.xml";
        ContactServices::addTo(setup, dir + "/favorites.sqlite", dir + "/preferred.sqlite");
        finder = std::make_unique<ServiceFinder>(setup);
        window = views.makeWindow("Orsavel");
        slot = &window->addSlideContainer("Contacts");
        window->show();
    }
    ~Tab()
    {
        tab.reset();
        loop.runUntil([] { return false; }, 0.1);
        window.reset();
        finder.reset();
        ABAddressBook::setSharedAddressBook(nullptr);
    }
    // A fresh book (nothing of it read yet) and the tab made over it; the rows of all contacts.
    size_t Open()
    {
        ABAddressBook::setSharedAddressBook(ABAddressBook::open(TheStore().path, ABAddressBook::Access::ReadWrite));
        ContactsScreenEnvironment env;
        env.ui = {window.get(), &views, &finder->notificationCenter(), &finder->localizer(), nullptr, &loop};
        env.services = finder.get();
        tab = std::make_unique<ContactsController>(env, *slot);
        auto* list = dynamic_cast<ContactListController*>(tab->topViewController());
        return list ? size_t(list->peopleTableView()->numberOfRows()) : 0;
    }
    void Close()
    {
        tab.reset();
        ABAddressBook::setSharedAddressBook(nullptr);
    }

    View::HeadlessViewFactory views;
    RunLoop loop;
    std::unique_ptr<ServiceFinder> finder;
    std::unique_ptr<View::IWindow> window;
    View::ISlideContainer* slot = nullptr;
    std::unique_ptr<ContactsController> tab;
};

// The same names by one prepared statement, sorted by QCollator: last name, then first name,
// case-insensitive with digit runs by value.
size_t PlainLoad()
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(TheStore().path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT first_name, last_name FROM persons", -1, &st, nullptr);
    struct Name {
        QString first, last;
    };
    std::vector<Name> names;
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto text = [&](int i) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return t ? QString::fromUtf8(t) : QString();
        };
        names.push_back({text(0), text(1)});
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(), [&](const Name& a, const Name& b) {
        const int c = collator.compare(a.last, b.last);
        return c != 0 ? c < 0 : collator.compare(a.first, b.first) < 0;
    });
    return names.size();
}

void BM_OpenAllContactsVsPlainLoadAndCollatorSort(benchmark::State& state)
{
    TheStore();
    Tab tab;
    using Clock = std::chrono::steady_clock;
    Clock::duration mine{}, theirs{};
    bool oursFirst = true;
    size_t shown = 0, loaded = 0;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            if ((pass == 0) == oursFirst) {
                const auto t0 = Clock::now();
                shown = tab.Open();
                mine += Clock::now() - t0;
                state.PauseTiming();
                tab.Close();
                state.ResumeTiming();
            } else {
                const auto t0 = Clock::now();
                loaded = PlainLoad();
                theirs += Clock::now() - t0;
            }
        }
        oursFirst = !oursFirst;
    }
    if (shown != size_t(kPersons) || loaded != size_t(kPersons))
        state.SkipWithError("not every person was shown");
    state.counters["shown"] = double(shown);
    state.counters["loaded_plain"] = double(loaded);
    const double rounds = double(std::max<int64_t>(1, state.iterations()));
    state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(mine).count() / rounds;
    state.counters["plain_ms"] = std::chrono::duration<double, std::milli>(theirs).count() / rounds;
    if (theirs.count() > 0)
        state.counters["ours_per_plain"] =
            std::chrono::duration<double>(mine).count() / std::chrono::duration<double>(theirs).count();
}
BENCHMARK(BM_OpenAllContactsVsPlainLoadAndCollatorSort)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
