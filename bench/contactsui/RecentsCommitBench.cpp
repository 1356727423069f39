// Fifty calls ending while the recents tab shows, over a store already at its 100 calls (so each
// addition counts, reads all, removes the oldest and inserts, in one transaction with its sync):
// the window's thread's longest stall, the longest turn of its loop from the first end to the last
// call's row on screen (`ours_longest_ms`, the goal is under 20 ms), and the longest of the turns
// in which a call ended (`ours_ending_ms`). Beside the same list writing on the window's thread
// itself (a finder without the store worker, as the list wrote before), in the same run, the order
// swapped every round; `ours_per_inline` is our longest stall over the inline one's. On the
// headless views, and on Qt Widgets (offscreen platform), where a turn also runs Qt's events: the
// rows' layout and the window's painting.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

#include <QApplication>

#include "Client/Contacts/Recents/UCRecentCallRegister.h"
#include "Client/Contacts/Recents/impl/UCSQLLiteRecentsRepository.h"
#include "Client/ContactsUI/RecentNavigationController.h"
#include "Client/platform/RunLoop.h"
#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtViews.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/Calls/WJCall.h"

using namespace Client;

namespace {

constexpr int kEnded = 50;
using Clock = std::chrono::steady_clock;

struct Folder {
    Folder()
    {
        char tmpl[] = "/tmp/orsavel-recentsbench-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~Folder() { std::filesystem::remove_all(dir); }
    std::string dir;
};

// A store at its limit: 100 calls of the last days.
void FillStore(const std::string& path)
{
    std::filesystem::remove(path);
    UCSQLLiteRecentsRepository store(path);
    UCRecentCallRegister recents(store);
    const double now = double(std::time(nullptr));
    for (int i = 0; i < int(UCRecentCallRegister::kMaxRecents); ++i) {
        UCRecentCall call;
        call.name = "Earlier " + std::to_string(i);
        call.address = std::to_string(5000 + i);
        call.recentCallState = i % 3;
        call.startTime = now - 86400 + i * 60;
        call.endTime = call.startTime + 30;
        recents.addRecent(call);
    }
}

WJCallRef EndedCall(int n)
{
    auto remote = AddressOfRecord::addressOfRecordWithExtension(std::to_string(7000 + n), "Caller " + std::to_string(n));
    remote->setDisplayNameSetByServer("Caller " + std::to_string(n));
    WJCallRef call = WJCall::createCallWithId(n + 1, remote, n % 2 == 0, false);
    call->setIsAnswered(true);
    const auto end = WJCall::Clock::now();
    call->setStartDate(end - std::chrono::seconds(5));
    call->setEndDate(end);
    return call;
}

struct Stalls {
    double longest = 0; // any turn of the loop, the list's redraw among them
    double ending = 0;  // a turn in which a call ended (translated, its commit handed on)
};

// The window's longest turns while fifty calls end, one at each turn of its loop, until the last
// one's row shows; negative when it never does.
Stalls LongestStalls(const std::string& dir, bool onWorker, bool qt)
{
    const std::string path = dir + "/recents.sqlite";
    FillStore(path);
    RunLoop loop;
    StoreWorker worker(loop);
    ServiceFinder::Setup setup;
    setup.defaultsPath = dir + "/defaults.xml";
    if (onWorker)
        setup.storeWorker = &worker;
    ServiceFinder finder(setup);
    std::unique_ptr<View::IViewFactory> factory;
    // The program's own pictures, which its rows draw.
    View::ImageDirectoryCatalog images(std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources/images");
    if (qt)
        factory = std::make_unique<View::QtViewFactory>(&images);
    else
        factory = std::make_unique<View::HeadlessViewFactory>();
    View::IViewFactory& views = *factory;
    // One turn: the loop's tasks, then (on Qt) the events they left, the layout and the painting.
    auto turn = [&] {
        const size_t ran = loop.runPending();
        if (qt)
            QCoreApplication::processEvents();
        return ran;
    };
    auto window = views.makeWindow("Orsavel");
    View::ISlideContainer& area = window->addSlideContainer("Recents");
    window->show();
    ContactScreensEnvironment env;
    env.ui = {window.get(), &views, &finder.notificationCenter(), &finder.localizer(), nullptr, &loop};
    env.services = &finder;
    env.recentsPath = path;
    env.locale = "en_US";
    env.timeZone = "UTC";
    RecentNavigationController tab(env, area);
    RecentListController& list = tab.list();
    list.view();
    list.viewWillAppear(false);
    // The list of the filled store shows first (on Qt laid out and painted, its rows' opening
    // movement over).
    loop.runUntil([&] { return list.listRecent().size() == UCRecentCallRegister::kMaxRecents; }, 30);
    const auto settle = Clock::now() + std::chrono::seconds(30);
    while ((turn() > 0 || (list.rowAnimator() && list.rowAnimator()->isAnimating())) && Clock::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    turn();

    // Each end posts the next, so that one call ends at each turn of the loop.
    int ended = 0;
    std::function<void()> endCall = [&] {
        finder.notificationCenter().post("kCallEnded", EndedCall(ended++));
        if (ended < kEnded)
            loop.post([&endCall] { endCall(); });
    };
    loop.post([&endCall] { endCall(); });
    const std::string last = "Caller " + std::to_string(kEnded - 1);
    auto done = [&] { return !list.listRecent().empty() && list.listRecent().front().name == last; };
    Stalls stalls;
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < end) {
        const int endedBefore = ended;
        const auto t0 = Clock::now();
        const size_t ran = turn();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        stalls.longest = std::max(stalls.longest, ms);
        if (ended != endedBefore)
            stalls.ending = std::max(stalls.ending, ms);
        // Idle until the worker's next answer: the loop has nothing to do meanwhile.
        if (ran == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    worker.finish();
    return done() ? stalls : Stalls{-1, -1};
}

void BM_FiftyCallsEndWhileTheRecentsShow(benchmark::State& state, bool qt)
{
    Folder folder;
    Stalls ours, inlined;
    bool oursFirst = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool worker = (pass == 0) == oursFirst;
            const Stalls round = LongestStalls(folder.dir, worker, qt);
            if (round.longest < 0) {
                state.SkipWithError("the last call's row never showed");
                return;
            }
            Stalls& into = worker ? ours : inlined;
            into.longest = std::max(into.longest, round.longest);
            into.ending = std::max(into.ending, round.ending);
        }
        oursFirst = !oursFirst;
    }
    state.counters["ours_longest_ms"] = ours.longest;
    state.counters["ours_ending_ms"] = ours.ending;
    state.counters["inline_longest_ms"] = inlined.longest;
    state.counters["inline_ending_ms"] = inlined.ending;
    if (inlined.longest > 0)
        state.counters["ours_per_inline"] = ours.longest / inlined.longest;
}
BENCHMARK_CAPTURE(BM_FiftyCallsEndWhileTheRecentsShow, headless, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FiftyCallsEndWhileTheRecentsShow, qt, true)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
