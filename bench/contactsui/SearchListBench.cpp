// From a keystroke in the search field to the address book's results shown in the list (10,000
// persons, headless views, the address book search on its worker), beside the plain prepared query
// of the address book benchmark for the same word on the same file, in the same run, the order
// swapped every round. `ours_per_plain` is the list's time over the query's (the goal is 3 or less).

#include <benchmark/benchmark.h>

#include <chrono>

#include "../contacts/AddressBookBenchStore.h"
#include "Client/Contacts/ContactServices.h"
#include "Client/Contacts/SearchContactExecutorFactory.h"
#include "Client/ContactsUI/SearchViewController.h"
#include "Client/platform/RunLoop.h"
#include "Client/view/headless/HeadlessViews.h"

using namespace Client;
using namespace AddressBookBench;

namespace {

constexpr const char* kWord = "ann";

struct Bench {
    Bench()
    {
        const std::string dir = TheStore().dir;
        ServiceFinder::Setup setup;
        setup.defaultsPath = dir + "/defaults.xml";
        ContactServices::addTo(setup, dir + "/favorites.sqlite", dir + "/preferred.sqlite");
        finder = std::make_unique<ServiceFinder>(setup);
        ABAddressBook::setSharedAddressBook(ABAddressBook::open(TheStore().path, ABAddressBook::Access::ReadWrite));
        window = views.makeWindow("Orsavel");
        SearchFieldController::Environment e;
        e.window = window.get();
        e.views = &views;
        e.center = &finder->notificationCenter();
        e.preferences = &finder->userPreferences();
        e.makeExecutor = [this](int32_t, const std::string& text) -> std::shared_ptr<SearchContactExecutor> {
            return SearchContactExecutorFactory::searchExecutorForFilterType(DirectorySearchTypeAddressBook, text,
                                                                             *finder, loop);
        };
        area = std::make_unique<Client::SearchArea>(std::move(e), loop);
        field = &area->field();
        panel = &area->panel();
        window->show();
    }
    ~Bench()
    {
        area.reset();
        window.reset();
        loop.runUntil([] { return false; }, 0.2);
        finder.reset();
        ABAddressBook::setSharedAddressBook(nullptr);
    }
    // The keystroke, then the loop until the list shows the finished search; the contact rows.
    size_t Type()
    {
        field->clearSearchField();
        field->layout().field->typeText(kWord);
        // Done when the section has ended: its contacts (or its message) shown, nothing in progress.
        loop.runUntil([this] { return !panel->searchInProgress() && panel->resultList().records().size() > 1; }, 30);
        size_t contacts = 0;
        for (const SearchRecord& r : panel->resultList().records())
            contacts += r.kind == SearchRecord::Kind::Contact;
        return contacts;
    }

    View::HeadlessViewFactory views;
    RunLoop loop;
    std::unique_ptr<ServiceFinder> finder;
    std::unique_ptr<View::IWindow> window;
    std::unique_ptr<Client::SearchArea> area;
    SearchFieldController* field = nullptr;
    SearchViewController* panel = nullptr;
};

void BM_KeystrokeToListVsPlainQuery(benchmark::State& state)
{
    Bench area;
    PlainQuery query(kNameCondition);
    using Clock = std::chrono::steady_clock;
    Clock::duration mine{}, theirs{};
    bool oursFirst = true;
    size_t shown = 0, found = 0;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const auto t0 = Clock::now();
            if ((pass == 0) == oursFirst) {
                shown = area.Type();
                mine += Clock::now() - t0;
            } else {
                found = query.Run(NamePatterns(kWord)).size();
                theirs += Clock::now() - t0;
            }
        }
        oursFirst = !oursFirst;
    }
    state.counters["shown"] = double(shown);
    state.counters["found_plain"] = double(found);
    if (theirs.count() > 0)
        state.counters["ours_per_plain"] =
            std::chrono::duration<double>(mine).count() / std::chrono::duration<double>(theirs).count();
}
BENCHMARK(BM_KeystrokeToListVsPlainQuery)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
